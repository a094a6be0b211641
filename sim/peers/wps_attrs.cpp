/*
 * Encodes and decodes WSC messages at three nested levels: attributes inside a message body, EAP
 * packets around the body or a piece of it, and EAPOL around the EAP packet. Outbound bytes go
 * through AttrWriter, Fragment, BuildEapWsc and BuildEapol; inbound bytes go through ParseEapol,
 * ParseEap and Reassembler::Take, then ParseAttrs. Parsers check each length before reading behind
 * it and report bad input as nullopt. Apart from the bytes an AttrWriter gathers, state between
 * calls lives only in Reassembler, which must see the fragments of a message in order.
 */
#include "sim/peers/wps_attrs.h"

#include <algorithm>

namespace kxpeer::wsc {

// Returns string literals, so the pointer stays valid for the whole run and must not be freed.
const char* MsgTypeName(uint8_t type) {
    switch (type) {
        case kMsgM1:
            return "M1";
        case kMsgM2:
            return "M2";
        case kMsgM2D:
            return "M2D";
        case kMsgM3:
            return "M3";
        case kMsgM4:
            return "M4";
        case kMsgM5:
            return "M5";
        case kMsgM6:
            return "M6";
        case kMsgM7:
            return "M7";
        case kMsgM8:
            return "M8";
        case kMsgAck:
            return "WSC_ACK";
        case kMsgNack:
            return "WSC_NACK";
        case kMsgDone:
            return "WSC_Done";
        default:
            return "?";
    }
}

AttrWriter& AttrWriter::Add(uint16_t type, const uint8_t* value, size_t length) {
    // The length field has 16 bits, so the value is cut before the length is written; header and
    // value then agree and a parser stays aligned on the next attribute.
    size_t n = std::min<size_t>(length, 0xFFFF);
    PutBe16(out_, type);
    PutBe16(out_, static_cast<uint16_t>(n));
    Put(out_, value, n);
    return *this;
}

AttrWriter& AttrWriter::Add(uint16_t type, const Bytes& value) { return Add(type, value.data(), value.size()); }

AttrWriter& AttrWriter::AddU8(uint16_t type, uint8_t v) { return Add(type, &v, 1); }

AttrWriter& AttrWriter::AddU16(uint16_t type, uint16_t v) {
    Bytes b;
    PutBe16(b, v);
    return Add(type, b);
}

AttrWriter& AttrWriter::AddU32(uint16_t type, uint32_t v) {
    Bytes b;
    // High half first keeps the value big-endian: 0x00010002 is written as 00 01 00 02.
    PutBe16(b, static_cast<uint16_t>(v >> 16));
    PutBe16(b, static_cast<uint16_t>(v));
    return Add(type, b);
}

// Writes the characters without a terminator; an empty string gives an attribute of length 0.
AttrWriter& AttrWriter::AddString(uint16_t type, const std::string& s) {
    return Add(type, reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

// With version2 0x20 and no extras the value is 00 37 2A 00 01 20: vendor id, subelement id,
// subelement length, version. Extras must already be encoded as id, length, value, because they
// are appended as they are.
AttrWriter& AttrWriter::AddVersion2(uint8_t version2, const Bytes& extraSubelements) {
    Bytes v(kWfaVendorId, kWfaVendorId + 3);
    PutBytes(v, {kWfaSubVersion2, 1, version2});
    Put(v, extraSubelements);
    return Add(kAttrVendorExtension, v);
}

AttrWriter& AttrWriter::AddRaw(const Bytes& encoded) {
    Put(out_, encoded);
    return *this;
}

// Walks the body header by header. Zero-length values, repeated types and unknown types are all
// kept in wire order, and an empty body gives an empty list, not nullopt.
std::optional<std::vector<Attr>> ParseAttrs(const uint8_t* data, size_t length) {
    std::vector<Attr> attrs;
    size_t at = 0;
    while (at < length) {
        // The loop keeps at <= length, so the subtraction cannot wrap; comparing at + 4 with
        // length could overflow for a huge length.
        if (length - at < 4) return std::nullopt;
        uint16_t type = Be16(data + at);
        uint16_t n = Be16(data + at + 2);
        at += 4;
        if (length - at < n) return std::nullopt;
        attrs.push_back({type, Bytes(data + at, data + at + n)});
        at += n;
    }
    return attrs;
}

// The result points into attrs, so it is valid only while that vector lives unchanged.
const Attr* FindAttr(const std::vector<Attr>& attrs, uint16_t type) {
    for (const auto& a : attrs)
        if (a.type == type) return &a;
    return nullptr;
}

std::optional<uint8_t> AttrU8(const std::vector<Attr>& attrs, uint16_t type) {
    const Attr* a = FindAttr(attrs, type);
    if (!a || a->value.size() != 1) return std::nullopt;
    return a->value[0];
}

std::optional<uint16_t> AttrU16(const std::vector<Attr>& attrs, uint16_t type) {
    const Attr* a = FindAttr(attrs, type);
    if (!a || a->value.size() != 2) return std::nullopt;
    return Be16(a->value.data());
}

// Scans each vendor extension, since a body may carry several from different vendors, and walks
// the subelements after the 3-byte vendor id. For 00 37 2A 00 01 20 it reads id 0 and length 1 at
// offset 3 and returns 0x20 from offset 5.
std::optional<uint8_t> Version2Of(const std::vector<Attr>& attrs) {
    for (const auto& a : attrs) {
        if (a.type != kAttrVendorExtension || a.value.size() < 3) continue;
        if (!std::equal(a.value.begin(), a.value.begin() + 3, kWfaVendorId)) continue;
        size_t at = 3;
        while (a.value.size() - at >= 2) {
            uint8_t id = a.value[at], n = a.value[at + 1];
            at += 2;
            // A subelement that runs past the value ends this extension only; a later extension
            // can still supply the version.
            if (a.value.size() - at < n) break;
            if (id == kWfaSubVersion2 && n == 1) return a.value[at];
            at += n;
        }
    }
    return std::nullopt;
}

// The whole body has to parse, so damage after the message type attribute also gives nullopt.
std::optional<uint8_t> MessageTypeOf(const Bytes& body) {
    auto attrs = ParseAttrs(body);
    if (!attrs) return std::nullopt;
    return AttrU8(*attrs, kAttrMsgType);
}

// Compares just the final 12 bytes, a 4-byte header and 8 bytes of value, with the header 10 05 00
// 08, without walking the attributes before them. The value itself is not verified here.
std::optional<Bytes> BodyWithoutAuthenticator(const Bytes& body) {
    constexpr size_t kAuthAttr = 4 + kAuthenticatorLength;
    if (body.size() < kAuthAttr) return std::nullopt;
    const uint8_t* last = body.data() + body.size() - kAuthAttr;
    if (Be16(last) != kAttrAuthenticator || Be16(last + 2) != kAuthenticatorLength) return std::nullopt;
    return Bytes(body.begin(), body.end() - kAuthAttr);
}

std::optional<EapPacket> ParseEap(const uint8_t* data, size_t length) {
    if (length < 4) return std::nullopt;
    EapPacket p;
    p.code = data[0];
    p.id = data[1];
    size_t n = Be16(data + 2);
    // The EAP length counts its own 4-byte header. Bytes beyond it are tolerated but not read, so
    // from here on n is the bound, not length.
    if (n < 4 || n > length) return std::nullopt;
    // Success and Failure consist of the header alone; a longer one is refused, and type stays 0.
    if (p.code == kEapSuccess || p.code == kEapFailure) return n == 4 ? std::optional<EapPacket>(p) : std::nullopt;
    if (p.code != kEapRequest && p.code != kEapResponse) return std::nullopt;
    if (n < 5) return std::nullopt;
    p.type = data[4];
    if (p.type == kEapTypeIdentity) {
        p.identity.assign(data + 5, data + n);
        return p;
    }
    if (p.type != kEapTypeExpanded) return std::nullopt;
    // type(1) vendor id(3) vendor type(4) op-code(1) flags(1)
    if (n < 14) return std::nullopt;
    if (!std::equal(data + 5, data + 8, kWfaVendorId)) return std::nullopt;
    // Each byte is widened before the shift; a plain uint8_t would promote to signed int, and
    // shifting a high byte by 24 could reach the sign bit.
    uint32_t vendorType = (uint32_t{data[8]} << 24) | (uint32_t{data[9]} << 16) | (uint32_t{data[10]} << 8) | data[11];
    if (vendorType != kWscVendorType) return std::nullopt;
    p.opCode = data[12];
    p.flags = data[13];
    size_t at = 14;
    // The optional message length moves the data from offset 14 to 16; the second length check is
    // needed because n >= 14 does not cover those two bytes.
    if (p.flags & kFlagLength) {
        if (n < at + 2) return std::nullopt;
        p.messageLength = Be16(data + at);
        at += 2;
    }
    p.data.assign(data + at, data + n);
    return p;
}

namespace {

// totalLength must include these 4 header bytes, as ParseEap expects.
Bytes EapHeader(uint8_t code, uint8_t id, size_t totalLength) {
    Bytes b{code, id};
    PutBe16(b, static_cast<uint16_t>(totalLength));
    return b;
}

}  // namespace

Bytes BuildEapIdentity(uint8_t code, uint8_t id, const std::string& identity) {
    Bytes b = EapHeader(code, id, 5 + identity.size());
    b.push_back(kEapTypeIdentity);
    Put(b, FromString(identity));
    return b;
}

Bytes BuildEapIdentityRequest(uint8_t id) { return BuildEapIdentity(kEapRequest, id, ""); }

Bytes BuildEapSuccessFailure(uint8_t code, uint8_t id) { return EapHeader(code, id, 4); }

// Mirrors the layout ParseEap reads. 100 data bytes with kFlagLength give a total of 14 + 2 + 100
// = 116; without the flag messageLength is ignored and the total is 114.
Bytes BuildEapWsc(uint8_t code, uint8_t id, uint8_t opCode, uint8_t flags, uint16_t messageLength, const Bytes& data) {
    size_t total = 14 + ((flags & kFlagLength) ? 2 : 0) + data.size();
    Bytes b = EapHeader(code, id, total);
    b.push_back(kEapTypeExpanded);
    Put(b, kWfaVendorId, 3);
    PutBytes(b, {0, 0, 0, static_cast<uint8_t>(kWscVendorType)});
    b.push_back(opCode);
    b.push_back(flags);
    if (flags & kFlagLength) PutBe16(b, messageLength);
    Put(b, data);
    return b;
}

Bytes BuildEapol(uint8_t version, uint8_t type, const Bytes& body) {
    Bytes b{version, type};
    PutBe16(b, static_cast<uint16_t>(body.size()));
    Put(b, body);
    return b;
}

std::optional<EapolPacket> ParseEapol(const uint8_t* data, size_t length) {
    if (length < 4) return std::nullopt;
    size_t n = Be16(data + 2);
    // Bytes after the announced body, such as link-layer padding, are left out of the body. The
    // subtraction relies on the length check above.
    if (length - 4 < n) return std::nullopt;
    EapolPacket p;
    p.version = data[0];
    p.type = data[1];
    p.body.assign(data + 4, data + 4 + n);
    return p;
}

// A size of 0 means no fragmentation. 250 bytes at size 100 give pieces of 100, 100 and 50 with
// flags 0x03, 0x01 and 0x00, and only the first carries the total 250.
std::vector<WscFragment> Fragment(const Bytes& message, size_t fragmentSize) {
    std::vector<WscFragment> out;
    if (fragmentSize == 0 || message.size() <= fragmentSize) {
        out.push_back({0, 0, message});
        return out;
    }
    for (size_t at = 0; at < message.size(); at += fragmentSize) {
        WscFragment f;
        size_t n = std::min(fragmentSize, message.size() - at);
        f.data.assign(message.begin() + static_cast<std::ptrdiff_t>(at),
                      message.begin() + static_cast<std::ptrdiff_t>(at + n));
        if (at + n < message.size()) f.flags |= kFlagMore;
        if (at == 0) {
            f.flags |= kFlagLength;
            f.messageLength = static_cast<uint16_t>(message.size());
        }
        out.push_back(std::move(f));
    }
    return out;
}

void Reassembler::Reset() {
    buffer_.clear();
    opCode_ = 0;
    inProgress_ = false;
    expected_.reset();
}

// The first packet fixes the op-code and the optional expected length; later packets must match
// the op-code, and a length field they carry is ignored. After Complete the message stays readable
// until the next Take, which clears it. Each Error path resets, so the following packet begins a
// new message.
Reassembler::Result Reassembler::Take(const EapPacket& p) {
    if (!inProgress_) {
        Reset();
        opCode_ = p.opCode;
        if (p.flags & kFlagLength) {
            expected_ = p.messageLength;
            // An announced length over the limit is refused before any data is stored.
            if (*expected_ > maxLength_) {
                Reset();
                return Result::Error;
            }
        }
    } else if (p.opCode != opCode_) {
        Reset();
        return Result::Error;
    }
    // Checked before appending, so the buffer never grows past maxLength_ or the announced length.
    if (buffer_.size() + p.data.size() > maxLength_ || (expected_ && buffer_.size() + p.data.size() > *expected_)) {
        Reset();
        return Result::Error;
    }
    Put(buffer_, p.data);
    if (p.flags & kFlagMore) {
        inProgress_ = true;
        return Result::More;
    }
    inProgress_ = false;
    // Too much data was refused above, so this catches a last fragment that arrives with bytes
    // still owing.
    if (expected_ && buffer_.size() != *expected_) {
        Reset();
        return Result::Error;
    }
    return Result::Complete;
}

}  // namespace kxpeer::wsc
