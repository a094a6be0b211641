// What the over-the-air station tests share: the port's own address as the simulated peers see it, and a
// management frame to the access point handed to the station's management ring.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "driver/frame/ndis_common.h"
#include "sim/peers/peer_bytes.h"

namespace kxtest {

inline kxpeer::Mac OwnMac(const PORT* pPort) {
    kxpeer::Mac m;
    std::memcpy(m.data(), pPort->CurrentAddress, 6);
    return m;
}

// Header (to the BSSID, from the port, BSSID), then the body.
inline NDIS_STATUS SendMgmtToAp(PADAPTER pAd, const PORT* pPort, uint8_t fc0, const kxpeer::Mac& bssid,
                                const std::vector<uint8_t>& body) {
    std::vector<uint8_t> f = {fc0, 0, 0, 0};
    f.insert(f.end(), bssid.begin(), bssid.end());
    f.insert(f.end(), pPort->CurrentAddress, pPort->CurrentAddress + 6);
    f.insert(f.end(), bssid.begin(), bssid.end());
    f.insert(f.end(), {0, 0});
    f.insert(f.end(), body.begin(), body.end());
    return NdisCommonMiniportMMRequest(pAd, f.data(), static_cast<ULONG>(f.size()), 0);
}

}  // namespace kxtest
