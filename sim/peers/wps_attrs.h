// Wi-Fi Simple Configuration on the byte level for the simulated peers: the attribute codes and values,
// a bounded attribute builder and parser, the EAP-WSC framing (EAP expanded type 254, vendor 00-37-2A,
// vendor type 1, op-code, flags, optional message length), the EAPOL carrier and the fragmentation and
// reassembly of WSC messages. Written from the Wi-Fi Simple Configuration protocol as published; nothing
// here is shared with the driver.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sim/peers/peer_bytes.h"

namespace kxpeer::wsc {

// Attribute types (16-bit, big-endian on the wire).
enum AttrType : uint16_t {
    kAttrAssocState = 0x1002,
    kAttrAuthType = 0x1003,
    kAttrAuthTypeFlags = 0x1004,
    kAttrAuthenticator = 0x1005,
    kAttrConfigMethods = 0x1008,
    kAttrConfigError = 0x1009,
    kAttrConnTypeFlags = 0x100D,
    kAttrCredential = 0x100E,
    kAttrEncrType = 0x100F,
    kAttrEncrTypeFlags = 0x1010,
    kAttrDeviceName = 0x1011,
    kAttrDevicePasswordId = 0x1012,
    kAttrEHash1 = 0x1014,
    kAttrEHash2 = 0x1015,
    kAttrESnonce1 = 0x1016,
    kAttrESnonce2 = 0x1017,
    kAttrEncryptedSettings = 0x1018,
    kAttrEnrolleeNonce = 0x101A,
    kAttrKeyWrapAuthenticator = 0x101E,
    kAttrMacAddress = 0x1020,
    kAttrManufacturer = 0x1021,
    kAttrMsgType = 0x1022,
    kAttrModelName = 0x1023,
    kAttrModelNumber = 0x1024,
    kAttrNetworkIndex = 0x1026,
    kAttrNetworkKey = 0x1027,
    kAttrNetworkKeyIndex = 0x1028,
    kAttrOsVersion = 0x102D,
    kAttrPublicKey = 0x1032,
    kAttrRegistrarNonce = 0x1039,
    kAttrRequestType = 0x103A,
    kAttrResponseType = 0x103B,
    kAttrRfBands = 0x103C,
    kAttrRHash1 = 0x103D,
    kAttrRHash2 = 0x103E,
    kAttrRSnonce1 = 0x103F,
    kAttrRSnonce2 = 0x1040,
    kAttrSelectedRegistrar = 0x1041,
    kAttrSerialNumber = 0x1042,
    kAttrWscState = 0x1044,
    kAttrSsid = 0x1045,
    kAttrUuidE = 0x1047,
    kAttrUuidR = 0x1048,
    kAttrVendorExtension = 0x1049,
    kAttrVersion = 0x104A,
    kAttrPrimaryDeviceType = 0x1054,
};

// Message types (attribute 0x1022).
enum MsgType : uint8_t {
    kMsgM1 = 0x04,
    kMsgM2 = 0x05,
    kMsgM2D = 0x06,
    kMsgM3 = 0x07,
    kMsgM4 = 0x08,
    kMsgM5 = 0x09,
    kMsgM6 = 0x0A,
    kMsgM7 = 0x0B,
    kMsgM8 = 0x0C,
    kMsgAck = 0x0D,
    kMsgNack = 0x0E,
    kMsgDone = 0x0F,
};
// "M1", "M2D", "WSC_ACK", ...; "?" for another value.
const char* MsgTypeName(uint8_t type);

// Authentication and encryption types (single values and flag sets share the bits).
inline constexpr uint16_t kAuthOpen = 0x0001, kAuthWpaPsk = 0x0002, kAuthShared = 0x0004, kAuthWpa = 0x0008,
                          kAuthWpa2 = 0x0010, kAuthWpa2Psk = 0x0020;
inline constexpr uint16_t kEncrNone = 0x0001, kEncrWep = 0x0002, kEncrTkip = 0x0004, kEncrAes = 0x0008;
// Device password ids.
inline constexpr uint16_t kPasswordIdPin = 0x0000, kPasswordIdPushButton = 0x0004;
// Configuration errors used by the peers.
inline constexpr uint16_t kConfigErrorNone = 0, kConfigErrorDecryptionCrc = 2, kConfigErrorMultiplePbc = 12,
                          kConfigErrorPasswordAuth = 18;

// WFA vendor id of the vendor extension and of the EAP expanded type; the Version2 subelement.
inline constexpr uint8_t kWfaVendorId[3] = {0x00, 0x37, 0x2A};
inline constexpr uint8_t kWfaSubVersion2 = 0x00;
inline constexpr uint8_t kVersion1 = 0x10;  // the Version attribute's value, kept at 1.0 by WSC 2.0 devices
inline constexpr uint8_t kVersion2 = 0x20;  // the Version2 subelement's value

// Sizes of the fixed-length values.
inline constexpr size_t kNonceLength = 16, kUuidLength = 16, kPublicKeyLength = 192, kHashLength = 32,
                        kAuthenticatorLength = 8, kKeyWrapAuthLength = 8, kIvLength = 16;

// Builds a message body attribute by attribute (type, length, value; big-endian). Values longer than
// 65535 bytes are cut to that length.
class AttrWriter {
  public:
    AttrWriter& Add(uint16_t type, const Bytes& value);
    AttrWriter& Add(uint16_t type, const uint8_t* value, size_t length);
    AttrWriter& AddU8(uint16_t type, uint8_t v);
    AttrWriter& AddU16(uint16_t type, uint16_t v);
    AttrWriter& AddU32(uint16_t type, uint32_t v);
    AttrWriter& AddString(uint16_t type, const std::string& s);
    // Vendor extension 00-37-2A with the Version2 subelement (and any extra subelements, id/len/value).
    AttrWriter& AddVersion2(uint8_t version2 = kVersion2, const Bytes& extraSubelements = {});
    // Appends already-encoded attributes unchanged.
    AttrWriter& AddRaw(const Bytes& encoded);
    const Bytes& bytes() const { return out_; }
    Bytes Take() { return std::move(out_); }

  private:
    Bytes out_;
};

struct Attr {
    uint16_t type = 0;
    Bytes value;
};

// Splits a body into attributes. nullopt when an attribute's header or value runs past the end.
std::optional<std::vector<Attr>> ParseAttrs(const uint8_t* data, size_t length);
inline std::optional<std::vector<Attr>> ParseAttrs(const Bytes& b) { return ParseAttrs(b.data(), b.size()); }
// The first attribute of a type, or null.
const Attr* FindAttr(const std::vector<Attr>& attrs, uint16_t type);
// Values of fixed-size integer attributes; nullopt when absent or of another length.
std::optional<uint8_t> AttrU8(const std::vector<Attr>& attrs, uint16_t type);
std::optional<uint16_t> AttrU16(const std::vector<Attr>& attrs, uint16_t type);
// The Version2 subelement of the WFA vendor extension, if present.
std::optional<uint8_t> Version2Of(const std::vector<Attr>& attrs);
// The message type of a body, nullopt when it does not parse or has none.
std::optional<uint8_t> MessageTypeOf(const Bytes& body);
// The body without its last attribute when that is the Authenticator (the HMAC input of the current
// message), nullopt when the last attribute is something else.
std::optional<Bytes> BodyWithoutAuthenticator(const Bytes& body);

// EAP (RFC 3748) with the WSC expanded type.
enum EapCode : uint8_t { kEapRequest = 1, kEapResponse = 2, kEapSuccess = 3, kEapFailure = 4 };
inline constexpr uint8_t kEapTypeIdentity = 1, kEapTypeExpanded = 254;
inline constexpr uint32_t kWscVendorType = 1;
enum OpCode : uint8_t {
    kOpStart = 0x01,
    kOpAck = 0x02,
    kOpNack = 0x03,
    kOpMsg = 0x04,
    kOpDone = 0x05,
    kOpFragAck = 0x06,
};
inline constexpr uint8_t kFlagMore = 0x01, kFlagLength = 0x02;
inline constexpr char kIdentityEnrollee[] = "WFA-SimpleConfig-Enrollee-1-0";
inline constexpr char kIdentityRegistrar[] = "WFA-SimpleConfig-Registrar-1-0";

// One EAP packet as far as WSC needs it.
struct EapPacket {
    uint8_t code = 0;
    uint8_t id = 0;
    uint8_t type = 0;  // 0 for Success/Failure
    // Identity: the identity text. Expanded WSC type: the fields below.
    Bytes identity;
    uint8_t opCode = 0;
    uint8_t flags = 0;
    std::optional<uint16_t> messageLength;  // present when kFlagLength is set
    Bytes data;                             // the (fragment of the) WSC message
};
// Parses an EAP packet; nullopt when its length field disagrees with the bytes (shorter than the header,
// longer than given), or when an expanded type is not WSC or its fixed fields are cut.
std::optional<EapPacket> ParseEap(const uint8_t* data, size_t length);
inline std::optional<EapPacket> ParseEap(const Bytes& b) { return ParseEap(b.data(), b.size()); }
Bytes BuildEapIdentity(uint8_t code, uint8_t id, const std::string& identity);
Bytes BuildEapIdentityRequest(uint8_t id);
Bytes BuildEapSuccessFailure(uint8_t code, uint8_t id);
// An EAP-WSC packet; the length field is written when flags has kFlagLength.
Bytes BuildEapWsc(uint8_t code, uint8_t id, uint8_t opCode, uint8_t flags, uint16_t messageLength, const Bytes& data);

// EAPOL (IEEE 802.1X): version, packet type, body length, body.
inline constexpr uint8_t kEapolTypeEap = 0, kEapolTypeStart = 1;
Bytes BuildEapol(uint8_t version, uint8_t type, const Bytes& body);
struct EapolPacket {
    uint8_t version = 0;
    uint8_t type = 0;
    Bytes body;  // bounded by the length field
};
std::optional<EapolPacket> ParseEapol(const uint8_t* data, size_t length);
inline std::optional<EapolPacket> ParseEapol(const Bytes& b) { return ParseEapol(b.data(), b.size()); }

// Splits one WSC message into the data of its EAP-WSC fragments of at most `fragmentSize` data bytes. A
// message that fits goes whole with no flags; otherwise the first fragment carries kFlagLength and the
// total length, every fragment but the last kFlagMore.
struct WscFragment {
    uint8_t flags = 0;
    uint16_t messageLength = 0;
    Bytes data;
};
std::vector<WscFragment> Fragment(const Bytes& message, size_t fragmentSize);

// Reassembles fragments as they come. Bounded: a stream whose length field or total passes `maxLength`,
// whose later fragment has an op-code other than the first one's, or whose total disagrees with the
// announced length is refused and the reassembly starts over.
class Reassembler {
  public:
    explicit Reassembler(size_t maxLength = 4096) : maxLength_(maxLength) {}
    enum class Result { More, Complete, Error };
    // Takes one received EAP-WSC packet (not a FRAG_ACK). More: answer with FRAG_ACK. Complete: message()
    // and opCode() hold the whole message.
    Result Take(const EapPacket& p);
    const Bytes& message() const { return buffer_; }
    uint8_t opCode() const { return opCode_; }
    bool InProgress() const { return inProgress_; }
    void Reset();

  private:
    size_t maxLength_;
    Bytes buffer_;
    uint8_t opCode_ = 0;
    bool inProgress_ = false;
    std::optional<uint16_t> expected_;
};

}  // namespace kxpeer::wsc
