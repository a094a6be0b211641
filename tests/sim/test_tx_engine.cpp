// The chip's transmit parse, on transfers built byte by byte here (independently of the driver's
// descriptor writer): a well-formed transfer yields its frames and fields; each way of breaking the
// format is reported with a message naming the fault.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/device/tx_engine.h"
#include "tests/support/test_frames.h"

namespace test_tx_engine {

using kxtest::Bytes;

// Writes v least significant byte first over four bytes already present at `at`. It never grows
// the buffer, so at + 4 must not exceed b.size().
void Put32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// An aggregate that the tests fill by position, so field order matters: {frame, 26, 2} means a
// 26-byte header followed by 2 pad bytes. hdrLen must be even, because the descriptor stores it
// halved, and no larger than the frame.
struct Element {
    Bytes frame;
    uint32_t hdrLen = 24;
    uint32_t hdrPad = 0;
    bool longForm = true;
    bool kind = true;  // DW2 bits 29/31
    uint8_t packetId = 0;
    bool nextValid = false;
    bool writeCw = true;  // write the pad count into the control word
};

// One element: descriptor, frame (with header pad inserted), zero pad.
Bytes Build(const Element& e) {
    const uint32_t dlen = e.longForm ? 32 : 12;
    // The pad goes between header and body, so a 26-byte QoS header plus 2 pad bytes puts the body
    // on a 4-byte boundary.
    Bytes frame(e.frame.begin(), e.frame.begin() + e.hdrLen);
    frame.insert(frame.end(), e.hdrPad, 0);
    frame.insert(frame.end(), e.frame.begin() + e.hdrLen, e.frame.end());
    // The byte count covers the descriptor, header pad and frame but not the tail pad. A count of
    // 61 gives a pad of 3; the outer % 4 turns the 4 of an already aligned count into 0.
    const uint32_t count = dlen + static_cast<uint32_t>(frame.size());
    const uint32_t pad = (4 - count % 4) % 4;
    Bytes b(dlen, 0);
    Put32(b, 0, count | (1u << 27) | (e.nextValid ? 1u << 25 : 0));
    // The header length is in 2-byte units: 24 bytes are stored as 12, in the low five bits of
    // byte 5.
    Put32(b, 4, 1u | ((e.hdrLen / 2) << 8) | (2u << 13) | (e.longForm ? 1u << 15 : 0) | (e.hdrPad << 16));
    if (e.longForm) {
        Put32(b, 8, e.kind ? 0xA0000000u : 0);
        Put32(b, 12, 15u << 11);
        Put32(b, 20, (1u << 12) | (e.packetId ? (1u << 10) | e.packetId : 0));
    }
    // The control word is the descriptor's last word: offset 28 in the long form, offset 8 in the
    // short one. The pad count starts at bit 27, so a pad of 1 shows as 0x08 in the word's top
    // byte.
    if (e.writeCw) Put32(b, dlen - 4, pad << 27);
    b.insert(b.end(), frame.begin(), frame.end());
    b.insert(b.end(), pad, 0);
    return b;
}

// Build pads each element to a multiple of 4, so every descriptor starts aligned. The four zero
// bytes at the end stand where the next descriptor's byte count would be.
Bytes Transfer(const std::vector<Bytes>& elements) {
    Bytes t;
    for (const auto& e : elements) t.insert(t.end(), e.begin(), e.end());
    t.insert(t.end(), 4, 0);
    return t;
}

// maxStart bounds the offset at which an element may start, not the transfer's length; the default
// leaves the limit out of play for tests that don't set it.
bool Parse(const Bytes& t, std::vector<kxdev::TxFrameRecord>* frames, std::string* error, uint32_t maxStart = 30719) {
    return kxdev::ParseTxTransfer(0x06, t.data(), static_cast<uint32_t>(t.size()), maxStart, frames, error);
}

TEST(TxParse, AWellFormedTransferYieldsItsFrames) {
    Element mgmt{kxtest::ProbeRequest(1)};
    mgmt.packetId = 0x21;
    mgmt.nextValid = true;
    Element qos{kxtest::DataFrame(2, 61, 2, true, 5), 26, 2};
    qos.kind = false;
    Element shortForm{kxtest::DataFrame(3, 1500, 3)};
    shortForm.longForm = false;
    // The three elements mix both descriptor forms, with and without a header pad, so a wrong step
    // past one element would spoil the frames after it.
    const Bytes t = Transfer({Build(mgmt), Build(qos), Build(shortForm)});

    std::vector<kxdev::TxFrameRecord> frames;
    std::string error;
    ASSERT_TRUE(Parse(t, &frames, &error)) << error;
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[0].frame, mgmt.frame);
    EXPECT_TRUE(frames[0].statusReport);
    EXPECT_EQ(frames[0].packetId, 0x21);
    EXPECT_TRUE(frames[0].fixedRate);
    EXPECT_TRUE(frames[0].nextValid);
    EXPECT_EQ(frames[1].frame, qos.frame) << "the header pad is removed";
    EXPECT_FALSE(frames[1].fixedRate);
    EXPECT_EQ(frames[2].frame, shortForm.frame);
    EXPECT_FALSE(frames[2].longForm);
    for (const auto& f : frames) {
        EXPECT_EQ(f.qid, 1);
        EXPECT_EQ(f.wcid, 1);
        EXPECT_EQ(f.endpoint, 0x06);
    }
}

TEST(TxParse, SingleBufferContextWithoutControlWord) {
    // Management contexts leave the control word zero even when the frame needs pad bytes.
    Element e{kxtest::ProbeRequest(1)};
    e.writeCw = false;
    // Without this guard a probe request of another size could need no pad, and a zero control
    // word would then be correct anyway.
    ASSERT_NE((32 + e.frame.size()) % 4, 0u);
    std::vector<kxdev::TxFrameRecord> frames;
    std::string error;
    EXPECT_TRUE(Parse(Transfer({Build(e)}), &frames, &error)) << error;
    EXPECT_EQ(frames.size(), 1u);
}

TEST(TxParse, BrokenTransfersAreReportedWithWhatIsWrong) {
    const Bytes good = Transfer({Build(Element{kxtest::ProbeRequest(1)}), Build(Element{kxtest::Deauth(2)})});
    // Offset of the second element's descriptor. The byte just before it is the first element's
    // last pad byte, which the pad case overwrites.
    const size_t second = Build(Element{kxtest::ProbeRequest(1)}).size();
    struct Case {
        const char* name;
        Bytes bytes;
        const char* message;
        uint32_t maxStart = 30719;
    };
    std::vector<Case> cases;
    // Each edit works on a fresh copy of the good transfer, so a case carries one fault only and
    // its message can't come from another.
    auto with = [&](const char* name, const char* message, auto edit) {
        Bytes b = good;
        edit(b);
        cases.push_back(Case{name, b, message});
    };
    with("no end marker", "without its 4-byte zero end", [](Bytes& b) { b.resize(b.size() - 4); });
    with("end marker not zero", "not the zero end", [](Bytes& b) { b.back() = 1; });
    with("zero byte count inside", "byte count 0", [&](Bytes& b) { Put32(b, second, 0); });
    // 40 more bytes exceed what follows the element's frame: at most 3 pad bytes and the 4-byte
    // end.
    with("element past the end", "runs past the transfer's end", [&](Bytes& b) { b[second] += 40; });
    with("pad bytes not zero", "pad bytes", [&](Bytes& b) { b[second - 1] = 0x5A; });
    // Flipping 0x10 changes the pad count by 2, so it disagrees with the byte count whatever it
    // was.
    with("pad count wrong", "control word says", [&](Bytes& b) { b[28 + 3] ^= 0x10; });
    with("ring bits left", "segment bits", [&](Bytes& b) { b[28 + 3] |= 0x40; });
    // 13 units claim 26 bytes for a probe request whose header has 24.
    with("header length wrong", "header length field", [&](Bytes& b) { b[5] = (b[5] & ~0x1F) | 13; });
    with("header format wrong", "header format", [&](Bytes& b) { b[5] &= ~0x60; });
    with("last keeps next-valid", "USBNextValid", [&](Bytes& b) { b[second + 3] |= 0x02; });
    with("status without id", "status request without a packet id", [&](Bytes& b) { b[21] |= 0x04; });
    with("DW4 written", "DW4", [&](Bytes& b) { b[16] = 1; });
    // A count of 36 leaves 4 bytes after the 32-byte descriptor, too few for the 24-byte header.
    with("byte count too small", "no room for descriptor", [&](Bytes& b) { Put32(b, second, 32 + 4); });
    // The bytes stay good here; only the limit, one below the second element's start, makes the
    // parse fail.
    cases.push_back(Case{"second element beyond the full-speed limit", good, "aggregation limit",
                         static_cast<uint32_t>(second - 1)});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<kxdev::TxFrameRecord> frames;
        std::string error;
        EXPECT_FALSE(Parse(c.bytes, &frames, &error, c.maxStart));
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
    }
    // The other side of that boundary: an element starting exactly at the limit is accepted.
    std::vector<kxdev::TxFrameRecord> frames;
    std::string error;
    EXPECT_TRUE(Parse(good, &frames, &error, static_cast<uint32_t>(second))) << error;
}

TEST(TxParse, HeaderLengthsFromFrameControl) {
    // Four bytes are enough input even where the header is longer, since the length follows from
    // the frame control field. Four-address QoS data gives 24 + 6 + 2 = 32, and HT control adds 4;
    // a reserved type gives 0.
    struct {
        Bytes frame;
        uint32_t length;
    } const cases[] = {
        {kxtest::ProbeRequest(1), 24}, {kxtest::DataFrame(1, 10, 1), 24}, {kxtest::DataFrame(1, 10, 1, true), 26},
        {{0xA4, 0x10, 0, 0}, 16},  // PS-Poll
        {{0xD4, 0x00, 0, 0}, 10},  // ACK
        {{0x88, 0x03, 0, 0}, 32},  // QoS data, four addresses
        {{0x88, 0x83, 0, 0}, 36},  // ... with HT control
        {{0x0C, 0x00, 0, 0}, 0},   // reserved type
    };
    for (const auto& c : cases) {
        EXPECT_EQ(kxdev::Dot11HeaderLength(c.frame.data(), static_cast<uint32_t>(c.frame.size())), c.length);
    }
}

}  // namespace test_tx_engine
