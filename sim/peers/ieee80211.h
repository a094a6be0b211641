// 802.11 frame and element formats the peers build and parse (IEEE 802.11-2020 clause 9): frame control
// codes, the management header, the element list with bounded parsing, and the builders of the elements an
// access point, an IBSS station and a client put in their frames (SSID, rates, DS parameter, TIM, IBSS
// parameter, ERP, HT capabilities and operation, WMM parameter and information, RSN, WPA, WPS, timeout
// interval).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "sim/peers/peer_bytes.h"

namespace kxpeer {

// Byte 0 of the frame control field: type and subtype.
enum FrameKind : uint8_t {
    kAssocRequest = 0x00,
    kAssocResponse = 0x10,
    kReassocRequest = 0x20,
    kReassocResponse = 0x30,
    kProbeRequest = 0x40,
    kProbeResponse = 0x50,
    kBeacon = 0x80,
    kAtim = 0x90,
    kDisassoc = 0xA0,
    kAuth = 0xB0,
    kDeauth = 0xC0,
    kAction = 0xD0,
    kBlockAckRequest = 0x84,
    kBlockAck = 0x94,
    kPsPoll = 0xA4,
    kData = 0x08,
    kNullData = 0x48,
    kQosData = 0x88,
    kQosNull = 0xC8,
};
// Byte 1 of the frame control field.
enum FrameFlag : uint8_t {
    kToDs = 0x01,
    kFromDs = 0x02,
    kMoreFragments = 0x04,
    kRetry = 0x08,
    kPowerMgmt = 0x10,
    kMoreData = 0x20,
    kProtectedFrame = 0x40,
    kOrder = 0x80,
};
enum ElementId : uint8_t {
    kEidSsid = 0,
    kEidRates = 1,
    kEidDsParameter = 3,
    kEidTim = 5,
    kEidIbssParameter = 6,
    kEidChallenge = 16,
    kEidChannelSwitch = 37,
    kEidErp = 42,
    kEidHtCapabilities = 45,
    kEidRsn = 48,
    kEidExtRates = 50,
    kEidTimeoutInterval = 56,
    kEidHtOperation = 61,
    kEidVhtCapabilities = 191,
    kEidVhtOperation = 192,
    kEidVendor = 221,
};
// Capability information bits.
enum Capability : uint16_t {
    kCapEss = 0x0001,
    kCapIbss = 0x0002,
    kCapPrivacy = 0x0010,
    kCapShortPreamble = 0x0020,
    kCapShortSlot = 0x0400,
};
// Action categories.
enum ActionCategory : uint8_t { kCatDls = 2, kCatBlockAck = 3, kCatSaQuery = 8 };

// Cipher suite types (the last octet of a selector under 00-0F-AC or 00-50-F2).
enum Cipher : uint8_t { kCipherNone = 0, kCipherWep40 = 1, kCipherTkip = 2, kCipherCcmp = 4, kCipherWep104 = 5 };
inline constexpr uint8_t kCipherBipCmac128 = 6;
inline constexpr uint8_t kAkmPsk = 2;

inline uint8_t KindOf(const uint8_t* f) { return (f[0] & 0x0C) == 0x08 ? static_cast<uint8_t>(f[0] & 0xFC) : f[0]; }
inline bool IsData(const uint8_t* f) { return (f[0] & 0x0C) == 0x08; }
inline bool IsMgmt(const uint8_t* f) { return (f[0] & 0x0C) == 0x00; }

// A 24-byte header: frame control, duration, three addresses, sequence control (sequence number filled
// by the sender).
Bytes Header(uint8_t kind, uint8_t flags, const Mac& a1, const Mac& a2, const Mac& a3);

void PutElement(Bytes& b, uint8_t id, const Bytes& body);

// The elements of a frame body, in order.
struct Elements {
    std::vector<std::pair<uint8_t, Bytes>> list;
    const Bytes* Find(uint8_t id) const;
    // The first vendor element with this OUI and type (the body after the four bytes).
    const Bytes* FindVendor(uint32_t ouiType) const;
};
// nullopt when an element runs past the end.
std::optional<Elements> ParseElements(const uint8_t* p, size_t n);

// The rates (500 kb/s units, 0x80 marks a basic rate) split into the supported (8) and extended rates.
void PutRates(Bytes& b, const std::vector<uint8_t>& rates);
std::vector<uint8_t> RatesOf(const Elements& e);

// TIM: dtim count and period, the group bit, and the AIDs with buffered traffic.
Bytes TimBody(uint8_t dtimCount, uint8_t dtimPeriod, bool group, const std::vector<uint16_t>& aids);
// AIDs whose bit is set in a TIM body (and the group bit).
std::vector<uint16_t> TimAids(const Bytes& tim, bool* group);

Bytes HtCapabilitiesBody();
// VHT Capabilities (IEEE 802.11-2020 9.4.2.157): one spatial stream, VHT MCS 0-9 both ways, short GI at 80 MHz,
// one receive STBC stream, 3,895-octet MPDUs.
Bytes VhtCapabilitiesBody();
Bytes HtOperationBody(uint8_t primaryChannel);
Bytes WmmParameterBody();
Bytes WmmInformationBody();
// WPS: version 1.0 with the Version2 vendor extension, state configured; Selected Registrar when asked.
Bytes WpsBody(bool selectedRegistrar);

// The security element of an RSN (ID 48) or WPA (vendor 00-50-F2 type 1) network.
struct SecurityElement {
    bool wpa = false;  // the WPA vendor element, else RSN
    uint8_t group = kCipherCcmp;
    std::vector<uint8_t> pairwise;
    std::vector<uint8_t> akm;
    uint16_t capabilities = 0;  // RSN: bit 7 MFPC, bit 6 MFPR
    bool groupMgmt = false;     // RSN: group management cipher BIP-CMAC-128 follows the PMKID count
};
// The element as it stands in frames, with its ID and length.
Bytes BuildSecurityElement(const SecurityElement& s);
std::optional<SecurityElement> ParseRsn(const Bytes& body);
std::optional<SecurityElement> ParseWpa(const Bytes& body);  // the vendor body, OUI and type first
inline constexpr uint16_t kRsnCapMfpr = 0x0040;
inline constexpr uint16_t kRsnCapMfpc = 0x0080;

inline constexpr uint32_t kOuiWpa = 0x0050F201;
inline constexpr uint32_t kOuiWmm = 0x0050F202;
inline constexpr uint32_t kOuiWps = 0x0050F204;

// LLC/SNAP header with an EtherType.
Bytes Snap(uint16_t etherType);
inline constexpr uint16_t kEtherTypeEapol = 0x888E;

// The name of an IEEE 802.11 status code (clause 9.4.1.9): "AP unable to handle additional associated
// stations" for 17, "other status" for one this table lacks.
const char* StatusCodeName(uint16_t status);
// The code with its name: "status 17 (AP unable to handle additional associated stations)".
std::string StatusCodeText(uint16_t status);

}  // namespace kxpeer
