// Bodies (from the LLC/SNAP header on) that receive-side attacks put into data frames: an MSDU that, read as
// an A-MSDU, carries a subframe of the attacker's choosing, and an EAPOL-Key message 1 nobody asked for.
#pragma once

#include <cstdint>
#include <vector>

#include "sim/peers/ieee80211.h"
#include "sim/peers/radio_peer.h"

namespace kxtest {

// An MSDU beginning with `snap` (an LLC/SNAP header and EtherType) that, read as an A-MSDU, is a first subframe
// whose DA is the LLC header and whose SA is the EtherType and four filler bytes, padded to 32 bytes, then the
// attacker's subframe: DA `da`, SA `sa`, its own LLC/SNAP header of `etherType` and `injected`.
inline std::vector<uint8_t> AmsduCarrier(const std::vector<uint8_t>& snap, const kxpeer::Mac& da, const kxpeer::Mac& sa,
                                         uint16_t etherType, const std::vector<uint8_t>& injected) {
    constexpr uint8_t kFirstLen = 18;  // subframe 1 = 14 + 18 bytes = 32, aligned
    std::vector<uint8_t> b = snap;
    b.insert(b.end(), {0x01, 0x02, 0x03, 0x04, 0x00, kFirstLen});
    b.insert(b.end(), kFirstLen, 0x00);
    const std::vector<uint8_t> evilSnap = kxpeer::Snap(etherType);
    const size_t evilLen = evilSnap.size() + injected.size();
    b.insert(b.end(), da.begin(), da.end());
    b.insert(b.end(), sa.begin(), sa.end());
    b.push_back(static_cast<uint8_t>(evilLen >> 8));
    b.push_back(static_cast<uint8_t>(evilLen));
    b.insert(b.end(), evilSnap.begin(), evilSnap.end());
    b.insert(b.end(), injected.begin(), injected.end());
    return b;
}

// Message 1 of a four-way handshake: RSN descriptor, pairwise, ACK, a replay counter far above any
// handshake's and a nonce; no MIC (message 1 has none).
inline std::vector<uint8_t> EapolKeyMessage1() {
    std::vector<uint8_t> b = kxpeer::Snap(kxpeer::kEtherTypeEapol);
    b.insert(b.end(), {2, 3, 0, 95, 2, 0x00, 0x8A, 0x00, 16, 0, 0, 0, 0, 0, 0, 0x7F, 0x00});
    b.insert(b.end(), 32, 0x5A);                // ANonce
    b.insert(b.end(), 16 + 8 + 8 + 16 + 2, 0);  // IV, RSC, ID, MIC, key data length
    return b;
}

}  // namespace kxtest
