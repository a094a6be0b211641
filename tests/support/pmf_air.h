// 802.11w on the air as the tests play it against a station, whichever driver and operating-system side run
// it: leave messages (deauthentication 12, disassociation 10) forged in the clear from the access point's
// address, broadcast ones protected with BIP (IEEE 802.11-2020 12.5.4: a Management MIC element with the key
// id, the packet number and the first 8 bytes of AES-128-CMAC over the masked frame control, the three
// addresses and the body with the MIC zeroed; the CMAC from the peers' OpenSSL code), the cases of forged
// leave messages with what the station must do with each, and the station's management frames heard.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "sim/peers/peer_crypto.h"
#include "sim/peers/radio_peer.h"

namespace kxtest {

inline constexpr uint8_t kSubtypeDisassoc = 10;
inline constexpr uint8_t kSubtypeDeauth = 12;
inline constexpr uint8_t kSubtypeAction = 13;
inline constexpr uint8_t kFcProtectedBit = 0x40;
inline constexpr uint8_t kCategorySaQuery = 8;

struct ForgedLeaveCase {
    const char* what;
    uint8_t subtype;  // 12 deauthentication, 10 disassociation
    uint16_t reason;
    bool saQuery;  // reasons 6 and 7 (class 2 or 3 frame from a station not in that state) start one
};

inline constexpr ForgedLeaveCase kForgedLeaves[] = {
    {"deauthentication, reason 6", 12, 6, true},  {"deauthentication, reason 7", 12, 7, true},
    {"disassociation, reason 6", 10, 6, true},    {"disassociation, reason 7", 10, 7, true},
    {"deauthentication, reason 1", 12, 1, false}, {"deauthentication, reason 3", 12, 3, false},
    {"disassociation, reason 8", 10, 8, false},   {"disassociation, reason 2", 10, 2, false},
};

// A deauthentication or disassociation from the access point's address (address 2 and 3) to `to`, in the
// clear, with sequence number `seq`.
inline kxpeer::Bytes LeaveFrame(uint8_t subtype, const kxpeer::Mac& to, const kxpeer::Mac& bssid, uint16_t seq,
                                uint16_t reason) {
    kxpeer::Bytes f(24, 0);
    f[0] = static_cast<uint8_t>(subtype << 4);
    std::memcpy(&f[4], to.data(), 6);
    std::memcpy(&f[10], bssid.data(), 6);
    std::memcpy(&f[16], bssid.data(), 6);
    f[22] = static_cast<uint8_t>(seq << 4);
    f[23] = static_cast<uint8_t>(seq >> 4);
    f.push_back(static_cast<uint8_t>(reason));
    f.push_back(static_cast<uint8_t>(reason >> 8));
    return f;
}

// `f` (a group-addressed management frame) with a Management MIC element appended under `igtk` with
// `keyId` (4 or 5) and packet number `ipn`.
inline kxpeer::Bytes WithMme(kxpeer::Bytes f, uint16_t keyId, uint64_t ipn, const kxpeer::Bytes& igtk) {
    f.insert(f.end(), {76, 16, static_cast<uint8_t>(keyId), static_cast<uint8_t>(keyId >> 8)});
    for (int i = 0; i < 6; ++i) f.push_back(static_cast<uint8_t>(ipn >> (8 * i)));
    f.insert(f.end(), 8, 0);
    // AAD: frame control with Retry, Power Management and More Data masked, then the three addresses.
    kxpeer::Bytes message = {f[0], static_cast<uint8_t>(f[1] & 0xC7)};
    message.insert(message.end(), f.begin() + 4, f.begin() + 22);
    message.insert(message.end(), f.begin() + 24, f.end());
    const kxpeer::Bytes mic = kxpeer::AesCmac(igtk, message);
    std::memcpy(&f[f.size() - 8], mic.data(), 8);
    return f;
}

// The same to the broadcast address, ending in a Management MIC element under `igtk` with `keyId` (4 or 5)
// and packet number `ipn`.
inline kxpeer::Bytes BipLeaveFrame(uint8_t subtype, const kxpeer::Mac& bssid, uint16_t seq, uint16_t reason,
                                   uint16_t keyId, uint64_t ipn, const kxpeer::Bytes& igtk) {
    const kxpeer::Mac broadcast = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    return WithMme(LeaveFrame(subtype, broadcast, bssid, seq, reason), keyId, ipn, igtk);
}

// A spectrum-management channel switch (category 0, action 4) from the access point's address to the
// broadcast address: a Channel Switch Announcement element (mode 1, count 0) to `channel`.
inline kxpeer::Bytes GroupChannelSwitch(const kxpeer::Mac& bssid, uint16_t seq, uint8_t channel) {
    kxpeer::Bytes f(24, 0);
    f[0] = static_cast<uint8_t>(kSubtypeAction << 4);
    std::memset(&f[4], 0xFF, 6);
    std::memcpy(&f[10], bssid.data(), 6);
    std::memcpy(&f[16], bssid.data(), 6);
    f[22] = static_cast<uint8_t>(seq << 4);
    f[23] = static_cast<uint8_t>(seq >> 4);
    f.insert(f.end(), {0, 4, 37, 3, 1, channel, 0});
    return f;
}

// The management frames of one subtype that `from` sent, among the frames heard.
inline std::vector<kxpeer::Bytes> ManagementFramesFrom(const std::vector<kxpeer::Bytes>& heard, const kxpeer::Mac& from,
                                                       uint8_t subtype) {
    std::vector<kxpeer::Bytes> out;
    for (const kxpeer::Bytes& f : heard)
        if (f.size() >= 24 && (f[0] & 0x0C) == 0 && (f[0] >> 4) == subtype &&
            std::memcmp(from.data(), f.data() + 10, 6) == 0)
            out.push_back(f);
    return out;
}

}  // namespace kxtest
