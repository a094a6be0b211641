// Software TKIP: Michael and key mixing against the IEEE 802.11 test vectors, the IV layout, the 48-bit
// sequence counter, the MPDU encapsulation (checked by taking it apart again with RC4, CRC-32 and Michael)
// and the MSDU MIC of transmit units.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/security/crypto/arc4.h"
#include "driver/security/crypto/crc32.h"
#include "driver/security/crypto/michael.h"
#include "driver/security/soft_tkip.h"
#include "tests/security/crypto/crypto_test_util.h"
#include "tests/support/adapter_fixture.h"

using kxtest::FromHex;
using kxtest::ToHex;

namespace test_soft_tkip {

// IEEE 802.11 Michael test vectors: each MIC is the key of the next case.
TEST(Michael, Ieee80211Vectors) {
    // The message lengths 0, 1, 2, 3, 4 and 7 leave every possible remainder of a four-byte word,
    // so both the padding of the last word and the step over a full word are exercised.
    const struct {
        const char* key;
        const char* message;
        const char* mic;
    } cases[] = {
        {"0000000000000000", "", "82925c1ca1d130b8"},     {"82925c1ca1d130b8", "M", "434721ca40639b3f"},
        {"434721ca40639b3f", "Mi", "e8f9becae97e5d29"},   {"e8f9becae97e5d29", "Mic", "90038fc6cf13c1db"},
        {"90038fc6cf13c1db", "Mich", "d55e100510128986"}, {"d55e100510128986", "Michael", "0a942b124ecaa546"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        const auto key = FromHex(c.key);
        const std::string msg = c.message;
        MICHAEL_STATE whole;
        MichaelInit(&whole, key.data());
        MichaelAppend(&whole, reinterpret_cast<const UCHAR*>(msg.data()), static_cast<ULONG>(msg.size()));
        MichaelFinal(&whole);
        EXPECT_EQ(ToHex(whole.Mic, 8), c.mic);

        // The same message goes in again byte by byte. It must end in the same MIC, because
        // transmit units feed Michael in pieces that need not end on a word boundary.
        MICHAEL_STATE bytes;
        MichaelInit(&bytes, key.data());
        for (char ch : msg) MichaelAppendByte(&bytes, static_cast<UCHAR>(ch));
        MichaelFinal(&bytes);
        EXPECT_EQ(ToHex(bytes.Mic, 8), c.mic);
    }
}

// Open relies on this byte order when it reads the ICV and the upper four counter bytes, so an
// error here would also show up as failures in the encapsulation tests.
TEST(Michael, WordHelpersAreLittleEndian) {
    const UCHAR b[4] = {0x01, 0x02, 0x03, 0x04};
    EXPECT_EQ(MichaelLoadU32(b), 0x04030201u);
    UCHAR out[4];
    MichaelStoreU32(0xA1B2C3D4u, out);
    EXPECT_EQ(ToHex(out, 4), "d4c3b2a1");
}

// IEEE 802.11 TKIP key-mixing test vectors (phase 1 P1K and the per-packet RC4 key).
TEST(TkipMixKey, Ieee80211Vectors) {
    // The first two cases differ only in iv16, so phase 1 gives the same p1k and only the RC4 key
    // changes. The last two step from iv16 0xFFFF to 0x0000 with iv32 one higher, which changes
    // p1k as well. The key's first three bytes come from iv16 alone: 0xFFFF gives ff, (ff | 20) &
    // 7f = 7f, ff.
    const struct {
        const char* tk;
        const char* ta;
        ULONG iv32;
        USHORT iv16;
        USHORT p1k[5];
        const char* rc4Key;
    } cases[] = {
        {"000102030405060708090a0b0c0d0e0f",
         "102233445566",
         0x00000000,
         0x0000,
         {0x3DD2, 0x016E, 0x76F4, 0x8697, 0xB2E8},
         "00200033ea8d2f60ca6d1374234a660b"},
        {"000102030405060708090a0b0c0d0e0f",
         "102233445566",
         0x00000000,
         0x0001,
         {0x3DD2, 0x016E, 0x76F4, 0x8697, 0xB2E8},
         "00200190ffdc314389a9d9d074fd20aa"},
        {"63893b250840b8ae0bd0fa7e61d2783e",
         "64f2eaeddc25",
         0x20DCFD43,
         0xFFFF,
         {0x7C67, 0x49D7, 0x9724, 0xB5E9, 0xB4F1},
         "ff7fff93810fc6e58f5dd326251544ce"},
        {"63893b250840b8ae0bd0fa7e61d2783e",
         "64f2eaeddc25",
         0x20DCFD44,
         0x0000,
         {0x5A5D, 0x73A8, 0xA859, 0x2EC1, 0xDC8B},
         "002000498ca471fcfbfaa16e3610f005"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rc4Key);
        const auto tk = FromHex(c.tk);
        const auto ta = FromHex(c.ta);
        UCHAR rc4Key[16];
        ULONG scratch[5];
        // iv16 is passed before iv32, the reverse of their order in the table. After the call,
        // scratch holds the phase 1 result, one 16-bit word in each ULONG, so the comparison also
        // requires the upper halves to be zero.
        TkipMixKey(tk.data(), ta.data(), c.iv16, c.iv32, rc4Key, scratch);
        for (int i = 0; i < 5; ++i) EXPECT_EQ(scratch[i], c.p1k[i]) << "TTAK" << i;
        EXPECT_EQ(ToHex(rc4Key, 16), ToHex(FromHex(c.rc4Key)));
    }
}

// The result is the table entry of the low byte XORed with the byte-swapped entry of the high
// byte. For 0x0100 the low byte 0 gives 0xC6A5, and the high byte 1 gives 0xF884 swapped to
// 0x84F8. Inputs 0x0001 and 0x0100 together catch a mix-up of the two halves.
TEST(TkipMixKey, SboxAndRotation) {
    EXPECT_EQ(TkipSBox(0x0000), static_cast<USHORT>(0xC6A5 ^ 0xA5C6));
    EXPECT_EQ(TkipSBox(0x0001), static_cast<USHORT>(0xF884 ^ 0xA5C6));
    EXPECT_EQ(TkipSBox(0x0100), static_cast<USHORT>(0xC6A5 ^ 0x84F8));
    // Bit 0 must wrap round to bit 15. The next input has bit 0 clear, so there it is a plain
    // shift.
    EXPECT_EQ(TkipRotR1(0x0001), 0x8000);
    EXPECT_EQ(TkipRotR1(0x8002), 0x4001);
}

TEST(TkipBuildIv, LayoutAndKeyIndex) {
    // The counter is stored lowest byte first. TSC1 is 0x92, with bit 5 clear and bit 7 set, so
    // both the OR and the AND change it: 0x92 | 0x20 = 0xB2, and & 0x7F gives 0x32.
    const UCHAR tsc[6] = {0x10, 0x92, 0x54, 0x76, 0x98, 0xBA};
    UCHAR iv[4];
    UCHAR ext[4];
    TkipBuildIv(3, tsc, iv, ext);
    EXPECT_EQ(ToHex(iv, 4), "923210e0");  // TSC1, (TSC1 | 0x20) & 0x7F, TSC0, 0x20 | 3 << 6
    EXPECT_EQ(ToHex(ext, 4), "547698ba");
    TkipBuildIv(0, tsc, iv, ext);
    // Key index 0 adds nothing to the top two bits, so only the 0x20 flag, which announces the
    // extended IV, remains.
    EXPECT_EQ(iv[3], 0x20);
}

TEST(DecodeCipherName, KnownAndUnknownCodes) {
    EXPECT_STREQ(DecodeCipherName(CIPHER_NONE), "CIPHER_NONE");
    EXPECT_STREQ(DecodeCipherName(CIPHER_TKIP), "CIPHER_TKIP");
    EXPECT_STREQ(DecodeCipherName(CIPHER_AES), "CIPHER_AES");
    EXPECT_STREQ(DecodeCipherName(CIPHER_WAPI), "CIPHER_WAPI");
    EXPECT_STREQ(DecodeCipherName(CIPHER_TKIP_NO_MIC), "CIPHER_TKIP_NO_MIC");
    // The fallback text is compared character for character, so a change to it in the driver has
    // to be made here too.
    EXPECT_STREQ(DecodeCipherName(5), "***UNKNOWN Alogorithm***");
}

// ---- the MPDU encapsulation ----

const char kTk[] = "63893b250840b8ae0bd0fa7e61d2783e";
// MakeKey puts this Michael key into the key slot and MicOf computes the expected MIC with it, so
// the two agree only while both use this constant.
const char kTxMic[] = "d55e100510128986";
// The transmitter address goes into the key mixing as a parameter of its own. It differs from all
// addresses DataHeader writes, so a mix-up between it and a header address makes Open fail.
const UCHAR kTa[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};

// tsc is six bytes, lowest first, and is the value the next frame will carry. KeyLen must not be
// zero, because the encapsulation treats a slot with length zero as having no key.
CIPHER_KEY MakeKey(const UCHAR* tsc) {
    CIPHER_KEY k{};
    k.CipherAlg = CIPHER_TKIP;
    k.KeyLen = 16;
    const auto tk = FromHex(kTk);
    const auto mic = FromHex(kTxMic);
    for (int i = 0; i < 16; ++i) k.Key[i] = tk[i];
    for (int i = 0; i < 8; ++i) k.TxMic[i] = mic[i];
    for (int i = 0; i < 6; ++i) k.TxTsc[i] = tsc[i];
    return k;
}

// A data header with the given ToDS/FromDS bits and addresses 11.., 22.., 33.., 44...
std::vector<uint8_t> DataHeader(UCHAR dsBits) {
    // The buffer has room for address 4 whatever the DS bits are, so tests can index all four
    // addresses. Type byte 0x08 is a data frame without a QoS field.
    std::vector<uint8_t> h(30, 0);
    h[0] = 0x08;
    h[1] = dsBits;
    for (int a = 0; a < 4; ++a) {
        // Addresses 1 to 3 start at 4, 10 and 16. Address 4 starts at 24, because the sequence
        // control field occupies bytes 22 and 23.
        const size_t off = a < 3 ? 4 + 6 * a : 24;
        for (int i = 0; i < 6; ++i) h[off + i] = static_cast<uint8_t>(0x11 * (a + 1));
    }
    return h;
}

// Takes a TKIP body apart independently: RC4 with the mixed key, then ICV and Michael checks.
struct Opened {
    // True when the decrypted ICV equals the CRC-32 over payload and MIC. The MIC is only
    // extracted here; the tests compare it with MicOf.
    bool icvOk;
    std::vector<uint8_t> payload;
    std::vector<uint8_t> mic;
};
// The body is 8 bytes of IV and extended IV, the payload, 8 bytes of MIC and 4 of ICV, so it must
// be at least 20 bytes long or the size arithmetic wraps. tsc must be the counter value from
// before the encapsulation advanced it.
Opened Open(const std::vector<uint8_t>& body, const UCHAR* tsc) {
    const auto tk = FromHex(kTk);
    UCHAR rc4Key[16];
    ULONG scratch[5];
    // The low two counter bytes form iv16 and the upper four iv32; counter bytes 01 00 00 00 00 00
    // give iv16 = 1 and iv32 = 0.
    TkipMixKey(tk.data(), kTa, static_cast<USHORT>(tsc[0] | tsc[1] << 8), MichaelLoadU32(tsc + 2), rc4Key, scratch);
    Arc4Context rc4;
    Arc4Init(&rc4, rc4Key, 16);
    // Only the first 8 bytes travel in clear. With a 37-byte payload the body is 57 bytes and
    // plain is 49: 37 of payload, 8 of MIC, 4 of ICV.
    std::vector<uint8_t> plain(body.size() - 8);
    Arc4Crypt(&rc4, plain.data(), body.data() + 8, static_cast<ULONG>(plain.size()));
    // Crc32Update takes the running value and does no final inversion, so the all-ones start and
    // the complement are supplied here. The last 4 bytes are the ICV itself and stay out of the
    // sum.
    const ULONG crc = ~Crc32Update(0xFFFFFFFF, plain.data(), static_cast<ULONG>(plain.size() - 4));
    const UCHAR* icv = plain.data() + plain.size() - 4;
    Opened o;
    o.icvOk = MichaelLoadU32(icv) == crc;
    o.payload.assign(plain.begin(), plain.end() - 12);
    o.mic.assign(plain.end() - 12, plain.end() - 4);
    return o;
}

// Gives the expected MIC straight from the Michael primitives: destination, source and priority
// first, then the payload. An empty payload is allowed and still yields a MIC over the addresses
// and priority.
std::string MicOf(const UCHAR* da, const UCHAR* sa, UCHAR priority, const std::vector<uint8_t>& payload) {
    MICHAEL_STATE s;
    // The vector from FromHex lives only until the end of this statement, so the key pointer is
    // valid during the call and not after it.
    MichaelStartMsdu(&s, da, sa, priority, FromHex(kTxMic).data());
    MichaelAppend(&s, payload.data(), static_cast<ULONG>(payload.size()));
    MichaelFinal(&s);
    return ToHex(s.Mic, 8);
}

TEST(ZPMPSoftEncryptTKIP, BodyOpensWithTheRightAddressesForEveryDsCombination) {
    // Bit 0 of ds is ToDS and bit 1 is FromDS. With ds 1, for example, the destination is address
    // 3 and the source is address 2; only ds 3 uses address 4.
    const struct {
        UCHAR ds;
        int daAddr;  // 1-based address number
        int saAddr;
    } cases[] = {{0, 1, 2}, {1, 3, 2}, {2, 1, 3}, {3, 3, 4}};
    // Length 0 gives the shortest body that is accepted, exactly the 20 bytes of overhead.
    for (size_t payloadLength : {size_t{0}, size_t{1}, size_t{37}}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << "ds " << int(c.ds) << " payload " << payloadLength);
            const auto header = DataHeader(c.ds);
            const UCHAR tsc[6] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00};
            CIPHER_KEY keys[SHARE_KEY_NUM] = {};
            keys[2] = MakeKey(tsc);
            std::vector<uint8_t> payload(payloadLength);
            for (size_t i = 0; i < payloadLength; ++i) payload[i] = static_cast<uint8_t>(i * 7 + 1);
            std::vector<uint8_t> buffer(payload);
            // The payload starts at the front of the buffer with the spare room behind it. The
            // encapsulation works in place and shifts the payload 8 bytes along to fit the IV, and
            // the length it is given includes the room.
            buffer.resize(payloadLength + TKIP_ROOM_SIZE);
            ASSERT_TRUE(
                ZPMPSoftEncryptTKIP(kTa, header.data(), buffer.data(), static_cast<ULONG>(buffer.size()), 5, 2, keys));
            UCHAR iv[4];
            UCHAR ext[4];
            TkipBuildIv(2, tsc, iv, ext);
            EXPECT_EQ(ToHex(buffer.data(), 8), ToHex(iv, 4) + ToHex(ext, 4));
            // One frame advances the counter by one, in the slot picked by the key index.
            EXPECT_EQ(ToHex(keys[2].TxTsc, 6), "020000000000");

            const Opened o = Open(buffer, tsc);
            EXPECT_TRUE(o.icvOk);
            EXPECT_EQ(o.payload, payload);
            // Turns a 1-based address number into its place in the header: 1, 2, 3 and 4 give
            // offsets 4, 10, 16 and 24.
            const auto addr = [&](int n) { return header.data() + (n < 4 ? 4 + 6 * (n - 1) : 24); };
            EXPECT_EQ(ToHex(o.mic), MicOf(addr(c.daAddr), addr(c.saAddr), 5, payload));
        }
    }
}

TEST(ZPMPSoftEncryptTKIP, RefusalsLeaveBufferAndKeyUntouched) {
    const auto header = DataHeader(0);
    const UCHAR tsc[6] = {0x07, 0, 0, 0, 0, 0};
    // Each case breaks a single precondition and keeps the others valid, so a refusal can be
    // traced to that one check. Length 19 is one short of the overhead.
    const struct {
        const char* what;
        UCHAR keyIndex;
        ULONG length;
        bool emptyKey;
    } cases[] = {
        {"no key", 0, 40, true},
        {"length below 20", 0, 19, false},
        {"key index 4", 4, 40, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CIPHER_KEY keys[SHARE_KEY_NUM] = {};
        keys[0] = MakeKey(tsc);
        // Only the length is cleared and the key bytes stay, so KeyLen alone must decide that the
        // slot is empty.
        if (c.emptyKey) keys[0].KeyLen = 0;
        const CIPHER_KEY before = keys[0];
        // The buffer is 40 bytes even where a length of 19 is passed, so a write beyond the stated
        // length would show as well.
        std::vector<uint8_t> buffer(40, 0x5C);
        EXPECT_FALSE(ZPMPSoftEncryptTKIP(kTa, header.data(), buffer.data(), c.length, 0, c.keyIndex, keys));
        EXPECT_EQ(buffer, std::vector<uint8_t>(40, 0x5C));
        EXPECT_EQ(ToHex(keys[0].TxTsc, 6), ToHex(before.TxTsc, 6));
    }
}

TEST(ZPMPSoftEncryptTKIP, SequenceCounterCarriesThroughAllSixBytes) {
    // The strings are in memory order, lowest byte first. "ffff00000000" is 0xFFFF, and its
    // successor 0x10000 reads "000001000000": the carry has to pass from the iv16 half into the
    // iv32 half.
    const struct {
        const char* before;
        const char* after;
    } cases[] = {
        {"0000ffffffff", "0100ffffffff"},
        {"ffff00000000", "000001000000"},
        {"ffffffffff00",
         "0000000000"
         "01"},
        {"ffffffffffff", "000000000000"},
    };
    const auto header = DataHeader(0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.before);
        const auto tsc = FromHex(c.before);
        CIPHER_KEY keys[SHARE_KEY_NUM] = {};
        keys[0] = MakeKey(tsc.data());
        // Four payload bytes of 0xA5 and the 20 bytes of overhead.
        std::vector<uint8_t> buffer(20 + 4, 0xA5);
        ASSERT_TRUE(ZPMPSoftEncryptTKIP(kTa, header.data(), buffer.data(), 24, 0, 0, keys));
        EXPECT_EQ(ToHex(keys[0].TxTsc, 6), c.after);
        // The frame carries the counter value before the advance.
        EXPECT_EQ(buffer[2], tsc[0]);
        // The IV puts TSC1 in byte 0 and TSC0 in byte 2; byte 1 is derived from TSC1.
        EXPECT_EQ(buffer[0], tsc[1]);
        EXPECT_EQ(ToHex(buffer.data() + 4, 4), ToHex(tsc.data() + 2, 4));
        // Opening with the old counter proves that the key mixing used the same value the IV
        // announces. A counter advanced too early would give another RC4 key and a wrong ICV.
        EXPECT_TRUE(Open(buffer, tsc.data()).icvOk);
    }
}

// ---- the MSDU MIC of a transmit unit ----

struct TestBuf {
    PVOID pVa;
    ULONG Length;
    PVOID pMdl;
};
// Entry 0 holds the 802.11 header, which the MIC does not cover. BufList has eight entries, the
// limit that a BufCount of 9 oversteps in the malformed units.
struct TestUnit {
    TestBuf BufList[8];
    UCHAR BufCount;
    UCHAR FrameFormat;
};

// The MSDU MIC works on the adapter's Michael state (its NIC configuration block).
class TkipMsduMic : public kxtest::AdapterFixture {
  protected:
    // Each successful computation leaves its result here and overwrites the one before, so a test
    // must read it before the next call.
    MICHAEL_STATE& State() { return pAd->pNicCfg->MichaelState; }
};

TEST_F(TkipMsduMic, NativeEthernetAndHeaderOnlyUnits) {
    const UCHAR tsc[6] = {1, 0, 0, 0, 0, 0};
    const CIPHER_KEY key = MakeKey(tsc);
    const UCHAR da[6] = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5};
    const UCHAR sa[6] = {0xB0, 0xB1, 0xB2, 0xB3, 0xB4, 0xB5};
    std::vector<uint8_t> hdr(24, 0x08);
    // Ten bytes, not a multiple of four, so a Michael word straddles the border between this entry
    // and the next.
    std::vector<uint8_t> part1 = FromHex("aaaa0300000008004500");
    std::vector<uint8_t> part2 = FromHex("0102030405060708090a0b");
    std::vector<uint8_t> eth = FromHex(
        "a0a1a2a3a4a5b0b1b2b3b4b5"
        "0800"
        "4500ffee");
    const auto llc = FromHex("aaaa03000000");

    MICHAEL_STATE& state = State();
    // Native unit: entries 1 onward, whole.
    TestUnit native{};
    native.FrameFormat = XCU_FRAME_FORMAT_80211;
    native.BufList[0] = {hdr.data(), 24, nullptr};
    native.BufList[1] = {part1.data(), static_cast<ULONG>(part1.size()), nullptr};
    native.BufList[2] = {part2.data(), static_cast<ULONG>(part2.size()), nullptr};
    native.BufCount = 3;
    // A native unit already carries its LLC/SNAP header in entry 1, so no header is passed in.
    ASSERT_TRUE(TkipComputeMsduMic(pAd, da, sa, &native, &key, 3, nullptr));
    std::vector<uint8_t> msdu = part1;
    msdu.insert(msdu.end(), part2.begin(), part2.end());
    EXPECT_EQ(ToHex(state.Mic, 8), MicOf(da, sa, 3, msdu));

    // Ethernet unit: LLC/SNAP, EtherType, the rest of entry 2, then entry 3.
    TestUnit ethernet{};
    ethernet.FrameFormat = XCU_FRAME_FORMAT_8023;
    ethernet.BufList[0] = {hdr.data(), 24, nullptr};
    // Entry 1 is empty in an Ethernet unit but still counts towards BufCount; the Ethernet frame
    // starts in entry 2.
    ethernet.BufList[1] = {nullptr, 0, nullptr};
    ethernet.BufList[2] = {eth.data(), static_cast<ULONG>(eth.size()), nullptr};
    ethernet.BufList[3] = {part2.data(), static_cast<ULONG>(part2.size()), nullptr};
    ethernet.BufCount = 4;
    ASSERT_TRUE(TkipComputeMsduMic(pAd, da, sa, &ethernet, &key, 0, llc.data()));
    // The 12 address bytes of the Ethernet header are missing here because Michael takes the
    // addresses through da and sa. The EtherType stays, after the LLC/SNAP bytes.
    std::vector<uint8_t> ethMsdu = FromHex(
        "aaaa03000000"
        "0800"
        "4500ffee");
    ethMsdu.insert(ethMsdu.end(), part2.begin(), part2.end());
    EXPECT_EQ(ToHex(state.Mic, 8), MicOf(da, sa, 0, ethMsdu));

    // A unit of only its header: the MIC of an empty MSDU, not the previous frame's MIC.
    TestUnit headerOnly{};
    headerOnly.FrameFormat = XCU_FRAME_FORMAT_80211;
    headerOnly.BufList[0] = {hdr.data(), 24, nullptr};
    headerOnly.BufCount = 1;
    ASSERT_TRUE(TkipComputeMsduMic(pAd, da, sa, &headerOnly, &key, 0, nullptr));
    EXPECT_EQ(ToHex(state.Mic, 8), MicOf(da, sa, 0, {}));
}

TEST_F(TkipMsduMic, MalformedUnitsAreRefused) {
    const UCHAR tsc[6] = {1, 0, 0, 0, 0, 0};
    const CIPHER_KEY key = MakeKey(tsc);
    const UCHAR addr[6] = {};
    std::vector<uint8_t> hdr(24, 0x08);
    // One byte short of the 14-byte Ethernet header, so the EtherType is cut in half.
    std::vector<uint8_t> shortEth(13, 0x01);
    TestUnit shortEthernet{};
    shortEthernet.FrameFormat = XCU_FRAME_FORMAT_8023;
    shortEthernet.BufList[0] = {hdr.data(), 24, nullptr};
    shortEthernet.BufList[2] = {shortEth.data(), 13, nullptr};
    shortEthernet.BufCount = 3;
    TestUnit noEthernet = shortEthernet;
    // Entry 2 is still filled in but no longer counted, so the check has to go by BufCount and not
    // by the pointer.
    noEthernet.BufCount = 2;
    TestUnit overCount{};
    overCount.FrameFormat = XCU_FRAME_FORMAT_80211;
    overCount.BufCount = 9;
    for (const TestUnit* u : {&shortEthernet, &noEthernet, &overCount}) {
        // A marker in the shared state shows that a refused unit did not get as far as writing a
        // MIC.
        State().Mic[0] = 0x77;
        EXPECT_FALSE(TkipComputeMsduMic(pAd, addr, addr, u, &key, 0, nullptr));
        EXPECT_EQ(State().Mic[0], 0x77);
        // The data paths' step copies nothing of a refused unit and leaves the lock free.
        UCHAR mic[TKIP_MIC_SIZE] = {0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55};
        EXPECT_FALSE(TkipAppendMsduMic(pAd, addr, addr, u, &key, 0, nullptr, mic));
        EXPECT_EQ(ToHex(mic, 8), "5555555555555555");
        EXPECT_EQ(pAd->pNicCfg->MichaelLock.SpinLock, 0u);
    }
    // No adapter, or one without its NIC configuration block: nothing to work on.
    TestUnit native{};
    native.FrameFormat = XCU_FRAME_FORMAT_80211;
    native.BufList[0] = {hdr.data(), 24, nullptr};
    native.BufCount = 1;
    EXPECT_FALSE(TkipComputeMsduMic(static_cast<PADAPTER>(nullptr), addr, addr, &native, &key, 0, nullptr));
    NIC_CFG* nic = pAd->pNicCfg;
    // The pointer is put back two lines down. The check between them is an EXPECT, which carries
    // on after a failure, so the fixture gets its block back either way.
    pAd->pNicCfg = nullptr;
    EXPECT_FALSE(TkipComputeMsduMic(pAd, addr, addr, &native, &key, 0, nullptr));
    pAd->pNicCfg = nic;
    // The same unit succeeds once the block is back, so the two refusals above came from the
    // adapter and not from the unit.
    EXPECT_TRUE(TkipComputeMsduMic(pAd, addr, addr, &native, &key, 0, nullptr));
}

TEST_F(TkipMsduMic, TheDataPathsStepCopiesTheMicUnderTheAdaptersLock) {
    const UCHAR tsc[6] = {1, 0, 0, 0, 0, 0};
    const CIPHER_KEY key = MakeKey(tsc);
    const UCHAR da[6] = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5};
    const UCHAR sa[6] = {0xB0, 0xB1, 0xB2, 0xB3, 0xB4, 0xB5};
    std::vector<uint8_t> hdr(24, 0x08);
    std::vector<uint8_t> body = FromHex("aaaa0300000008004500010203");
    TestUnit unit{};
    unit.FrameFormat = XCU_FRAME_FORMAT_80211;
    unit.BufList[0] = {hdr.data(), 24, nullptr};
    unit.BufList[1] = {body.data(), static_cast<ULONG>(body.size()), nullptr};
    unit.BufCount = 2;
    // Taken before the call, because the lock may raise the IRQL while it is held and must restore
    // exactly this level.
    const KIRQL before = KeGetCurrentIrql();
    UCHAR mic[TKIP_MIC_SIZE] = {};
    ASSERT_TRUE(TkipAppendMsduMic(pAd, da, sa, &unit, &key, 5, nullptr, mic));
    EXPECT_EQ(ToHex(mic, 8), MicOf(da, sa, 5, body));
    // The caller's copy and the adapter's state must hold the same MIC. The copy is what a data
    // path can keep, since the next frame overwrites the state.
    EXPECT_EQ(ToHex(State().Mic, 8), MicOf(da, sa, 5, body));
    // The lock is free again and the IRQL is back where it was.
    EXPECT_EQ(pAd->pNicCfg->MichaelLock.SpinLock, 0u);
    EXPECT_EQ(KeGetCurrentIrql(), before);
}

}  // namespace test_soft_tkip
