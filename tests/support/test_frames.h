// Well-formed 802.11 frames for the transmit and medium tests (built by hand from the frame formats of
// IEEE 802.11-2020 clause 9): a probe request, a beacon, a deauthentication and QoS / plain data frames
// carrying an LLC/SNAP header and an opaque payload under the local experimental EtherType 0x88B5.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace kxtest {

using Bytes = std::vector<uint8_t>;
using Mac = std::array<uint8_t, 6>;

inline const Mac kBroadcast = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
inline const Mac kStation = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
inline const Mac kAccessPoint = {0x02, 0xAA, 0xBB, 0xCC, 0xDD, 0x01};

inline void Append(Bytes& b, const Mac& m) { b.insert(b.end(), m.begin(), m.end()); }

// Header of 24 bytes: frame control, duration, three addresses, sequence control.
inline Bytes Header(uint8_t fc0, uint8_t fc1, const Mac& a1, const Mac& a2, const Mac& a3, uint16_t seq) {
    Bytes b;
    b.reserve(24);
    b.assign({fc0, fc1, 0, 0});
    Append(b, a1);
    Append(b, a2);
    Append(b, a3);
    b.push_back(static_cast<uint8_t>(seq << 4));
    b.push_back(static_cast<uint8_t>(seq >> 4));
    return b;
}

inline void Ssid(Bytes& b, const std::string& s) {
    b.push_back(0);
    b.push_back(static_cast<uint8_t>(s.size()));
    b.insert(b.end(), s.begin(), s.end());
}

inline void Rates(Bytes& b) { b.insert(b.end(), {1, 8, 0x82, 0x84, 0x8B, 0x96, 0x0C, 0x12, 0x18, 0x24}); }

inline Bytes ProbeRequest(uint16_t seq, const std::string& ssid = "kx-test") {
    Bytes b = Header(0x40, 0x00, kBroadcast, kStation, kBroadcast, seq);
    Ssid(b, ssid);
    Rates(b);
    return b;
}

inline Bytes Beacon(uint16_t seq, uint8_t channel) {
    Bytes b = Header(0x80, 0x00, kBroadcast, kAccessPoint, kAccessPoint, seq);
    for (int i = 0; i < 8; ++i) b.push_back(static_cast<uint8_t>(i));  // timestamp
    b.insert(b.end(), {0x64, 0x00, 0x01, 0x04});                       // interval 100 TU; ESS, short slot
    Ssid(b, "kx-test");
    Rates(b);
    b.insert(b.end(), {3, 1, channel});  // DS parameter set
    return b;
}

inline Bytes Deauth(uint16_t seq) {
    Bytes b = Header(0xC0, 0x00, kAccessPoint, kStation, kAccessPoint, seq);
    b.insert(b.end(), {3, 0});  // reason 3: leaving
    return b;
}

// A data frame to the access point (ToDS) with LLC/SNAP and payloadLength payload bytes derived from
// seed. QoS adds the 2-byte QoS control field with the TID.
inline Bytes DataFrame(uint16_t seq, size_t payloadLength, uint32_t seed, bool qos = false, uint8_t tid = 0) {
    Bytes b = Header(qos ? 0x88 : 0x08, 0x01, kAccessPoint, kStation, kBroadcast, seq);
    if (qos) {
        b.push_back(tid);
        b.push_back(0);
    }
    b.insert(b.end(), {0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00, 0x88, 0xB5});
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < payloadLength; ++i) {
        x = x * 1103515245u + 12345u;
        b.push_back(static_cast<uint8_t>(x >> 16));
    }
    return b;
}

// The frame with its Duration field cleared: the hard transmit writes the Duration of each frame it sends,
// which tests of the USB transport leave aside.
inline Bytes NoDuration(Bytes f) {
    if (f.size() >= 4) f[2] = f[3] = 0;
    return f;
}

// The frame with sequence number seq in its sequence control field (the fragment number kept): what a
// frame given to the driver looks like once the driver numbered it.
inline Bytes WithSequence(Bytes f, uint16_t seq) {
    if (f.size() >= 24) {
        f[22] = static_cast<uint8_t>((f[22] & 0x0F) | (seq << 4));
        f[23] = static_cast<uint8_t>(seq >> 4);
    }
    return f;
}

// An address as the registry's NetworkAddress value: twelve upper-case hex digits.
inline std::string RegistryAddress(const Mac& m) {
    static const char* digits = "0123456789ABCDEF";
    std::string s;
    for (uint8_t b : m) {
        s.push_back(digits[b >> 4]);
        s.push_back(digits[b & 15]);
    }
    return s;
}

// An MSDU to the distribution system as the operating system hands it down: a to-DS data frame with an
// LLC/SNAP header of the EtherType before the payload.
inline Bytes ToDsMsdu(const Mac& bssid, const Mac& self, const Mac& da, uint16_t etherType, const Bytes& payload) {
    Bytes f = {0x08, 0x01, 0, 0};
    Append(f, bssid);
    Append(f, self);
    Append(f, da);
    f.insert(f.end(), {0, 0, 0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00, static_cast<uint8_t>(etherType >> 8),
                       static_cast<uint8_t>(etherType)});
    f.insert(f.end(), payload.begin(), payload.end());
    return f;
}

}  // namespace kxtest
