// One persistent group stored through the utility's table request, for the Wi-Fi Direct tests of both the
// core and the adapter on the air.
#pragma once

#include <cstring>

#include "driver/p2p/p2p_ctrl.h"
#include "driver/p2p/p2p_table.h"

namespace kxtest {

// The table holds exactly this group: this device's rule in it, the address it keeps and its SSID (at most
// 32 bytes). TRUE when the request took it.
inline BOOLEAN StoreOnePersistentGroup(PADAPTER pAd, UCHAR myRule, const UCHAR* pAddr, const char* pSsid) {
    P2P_PERSISTENT_TABLE_BUFFER buf = {};
    buf.Count = 1;
    buf.Entry[0].Valid = 1;
    buf.Entry[0].MyRule = myRule;
    std::memcpy(buf.Entry[0].Addr, pAddr, 6);
    const size_t n = std::strlen(pSsid) < 32 ? std::strlen(pSsid) : 32;
    buf.Entry[0].Profile[P2P_PERST_PROFILE_SSID_LEN] = static_cast<UCHAR>(n);
    std::memcpy(&buf.Entry[0].Profile[P2P_PERST_PROFILE_SSID], pSsid, n);
    return P2pPerstTabSet(pAd, reinterpret_cast<const UCHAR*>(&buf), sizeof(buf));
}

}  // namespace kxtest
