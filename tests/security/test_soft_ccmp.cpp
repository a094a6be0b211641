// Software CCMP: the IEEE 802.11 CCMP test vector, the header and block layouts the standard fixes, the
// packet number, and agreement of the data path (its own CCM loop) with the generic CCM engine.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/security/crypto/aes.h"
#include "driver/security/crypto/aes_core.h"
#include "driver/security/crypto/ccm.h"
#include "driver/security/soft_ccmp.h"
#include "tests/security/ccmp_reference.h"
#include "tests/security/crypto/aes_engine_fixture.h"
#include "tests/security/crypto/crypto_test_util.h"

using kxtest::FromHex;
using kxtest::ToHex;

namespace test_soft_ccmp {

// Both strings are hex with the first byte first, so the packet number is given low byte first:
// "0ce7769703b5" stands for PN 0xB5039776E70C. The loops index without checking, so tk must decode
// to at least 16 bytes and pn to at least 6.
CIPHER_KEY MakeKey(const std::string& tk, const std::string& pn) {
    CIPHER_KEY k{};
    k.CipherAlg = CIPHER_AES;
    k.KeyLen = 16;
    const auto key = FromHex(tk);
    const auto tsc = FromHex(pn);
    for (int i = 0; i < 16; ++i) k.Key[i] = key[i];
    for (int i = 0; i < 6; ++i) k.TxTsc[i] = tsc[i];
    return k;
}

// The CCMP MPDU of a frame as the standard defines it: the reference nonce and AAD on the generic CCM
// engine (itself checked against RFC 3610 and OpenSSL).
std::vector<uint8_t> Reference(const std::vector<uint8_t>& header, const std::vector<uint8_t>& payload,
                               const CIPHER_KEY& key, UCHAR keyIndex, bool management) {
    // The reference reads the packet number from key.TxTsc and leaves it alone, while the encrypt
    // functions advance it. A caller must therefore build the reference before it encrypts with
    // the same key.
    const auto ref = kxtest::CcmpReference(header, key.TxTsc, management);
    const auto& aad = ref.aad;
    const auto& nonce = ref.nonce;
    AesKeySchedule ks;
    AesSetEncryptKey(key.Key, 128, &ks);
    // The 8-byte CCMP header: PN0 and PN1, a zero byte, the key octet, then PN2 to PN5. In the key
    // octet 0x20 is the Ext IV flag and the key index fills the top two bits, so index 1 gives
    // 0x60.
    std::vector<uint8_t> body = {
        key.TxTsc[0], key.TxTsc[1], 0,           static_cast<uint8_t>(0x20 | keyIndex << 6), key.TxTsc[2],
        key.TxTsc[3], key.TxTsc[4], key.TxTsc[5]};
    // The copy is encrypted in place; the 8 bytes added behind it receive the MIC. They are not
    // part of the length given to the CCM calls, which must stay the plain payload size.
    std::vector<uint8_t> data(payload);
    data.resize(payload.size() + 8);
    AesCcmContext ccm;
    AesCcmInit(&ks, nonce.data(), static_cast<USHORT>(aad.size()), aad.data(), static_cast<USHORT>(payload.size()),
               &ccm);
    AesCcmEncrypt(&ccm, static_cast<USHORT>(payload.size()), data.data());
    AesCcmFinal(&ccm, data.data() + payload.size());
    body.insert(body.end(), data.begin(), data.end());
    return body;
}

// Runs the data or management path on a buffer holding the payload at its start and CCMP_ROOM_SIZE
// spare bytes behind it; the result has the CCMP header in front and the MIC at the end. The
// length passed on is the whole buffer, room included. On success the packet number in the
// caller's key array moves on by one. EXPECT_TRUE is used because an ASSERT cannot return from a
// function with a result.
std::vector<uint8_t> Encrypt(bool management, const std::vector<uint8_t>& header, const std::vector<uint8_t>& payload,
                             CIPHER_KEY* keys, UCHAR keyIndex) {
    std::vector<uint8_t> buffer(payload);
    buffer.resize(payload.size() + CCMP_ROOM_SIZE);
    const auto fn = management ? ZPMPSoftEncryptMgmtAES : ZPMPSoftEncryptAES;
    EXPECT_TRUE(fn(header.data(), buffer.data(), static_cast<ULONG>(buffer.size()), keyIndex, keys));
    return buffer;
}

using SoftCcmpEngineTest = kxtest::AesEngineFixture;

// IEEE 802.11 CCMP test vector (a data frame with Retry set, PN 0xB5039776E70C, key index 0).
TEST_P(SoftCcmpEngineTest, Ieee80211Vector) {
    const auto header = FromHex("0848c32c0fd2e128a57c5030f1844408abaea5b8fcba8033");
    const auto plain = FromHex("f8ba1a55d02f85ae967bb62fb6cda8eb7e78a050");
    CIPHER_KEY keys[SHARE_KEY_NUM] = {};
    keys[0] = MakeKey("c97c1f67ce371185514a8a19f2bdd52f", "0ce7769703b5");
    const auto body = Encrypt(false, header, plain, keys, 0);
    // 8 header bytes, 20 bytes of ciphertext and the 8-byte MIC. The literals join before the
    // comparison, so the break in the middle of a byte does no harm.
    EXPECT_EQ(ToHex(body),
              "0ce7002076970"
              "3b5"
              "f3d0a2fe9a3dbf2342a643e43246e80c3c04d0197845ce0b16f97623");
    // The frame carries the old number and the key holds the next one: the low byte goes from 0c
    // to 0d.
    EXPECT_EQ(ToHex(keys[0].TxTsc, 6), "0de7769703b5");
}

TEST_P(SoftCcmpEngineTest, DataPathAgreesWithTheStandardConstruction) {
    // Header shapes: plain data, QoS data with TID 5 and the A-MSDU bit, a four-address QoS frame, and a
    // from-DS data frame, with odd sequence, retry, power-management and more-data bits.
    const struct {
        const char* what;
        const char* header;
    } shapes[] = {
        {"data", "0851 0000 020000000001 020000000002 020000000003 3412"},
        {"qos tid 5 amsdu", "8871 0000 020000000001 020000000002 020000000003 3412 8500"},
        {"four address qos", "8803 0000 020000000001 020000000002 020000000003 5678 020000000004 0700"},
        {"from ds", "0832 0000 020000000001 020000000002 020000000003 1000"},
    };
    for (const auto& s : shapes) {
        // Payload sizes around the 16-byte AES block: none, a partial block, exactly one, one byte
        // over, and longer runs that end in a partial block.
        for (size_t length : {size_t{0}, size_t{1}, size_t{16}, size_t{17}, size_t{100}, size_t{1500}}) {
            SCOPED_TRACE(testing::Message() << s.what << " payload " << length);
            const auto header = FromHex(s.header);
            std::vector<uint8_t> payload(length);
            // The step 13 is odd, so the byte pattern repeats only after 256 bytes, and a block
            // that is skipped or swapped with its neighbour changes the output.
            for (size_t i = 0; i < length; ++i) payload[i] = static_cast<uint8_t>(i * 13 + 5);
            CIPHER_KEY keys[SHARE_KEY_NUM] = {};
            // Just slot 1 is filled. The other slots keep KeyLen 0, so taking the key from a wrong
            // slot is refused instead of passing unnoticed.
            keys[1] = MakeKey("000102030405060708090a0b0c0d0e0f", "123456789abc");
            const auto expected = Reference(header, payload, keys[1], 1, false);
            EXPECT_EQ(ToHex(Encrypt(false, header, payload, keys, 1)), ToHex(expected));
        }
    }
}

TEST_P(SoftCcmpEngineTest, ManagementPathAgreesWithTheStandardConstruction) {
    for (const char* header : {"c000 3a01 020000000001 020000000002 020000000001 4000",     // deauthentication
                               "d008 3a01 020000000001 020000000002 020000000001 5000"}) {  // action, Retry set
        for (size_t length : {size_t{0}, size_t{2}, size_t{31}}) {
            SCOPED_TRACE(testing::Message() << header << " payload " << length);
            const auto h = FromHex(header);
            std::vector<uint8_t> payload(length, 0x07);
            CIPHER_KEY keys[SHARE_KEY_NUM] = {};
            keys[0] = MakeKey("f0e0d0c0b0a090807060504030201000", "010000000000");
            const auto expected = Reference(h, payload, keys[0], 0, true);
            EXPECT_EQ(ToHex(Encrypt(true, h, payload, keys, 0)), ToHex(expected));
        }
    }
}

// Each TEST_P above runs once with false and once with true as the fixture's parameter; the plain
// TESTs below run once.
INSTANTIATE_TEST_SUITE_P(Engines, SoftCcmpEngineTest, ::testing::Values(false, true), kxtest::AesEngineName);

// The expected length is 24, plus 6 for a fourth address when both DS bits are set, plus 2 for QoS
// control: "8803" gives 24 + 6 + 2 = 32.
TEST(CcmpParseHeader, LengthsAndFlags) {
    const struct {
        const char* fc;
        ULONG length;
        bool qos;
        bool four;
    } cases[] = {
        {"0800", 24, false, false}, {"8800", 26, true, false},  {"0803", 30, false, true},
        {"8803", 32, true, true},   {"c800", 24, false, false},  // QoS Null: subtype 12 does not count
        {"b800", 26, true, false},                               // QoS CF-Ack+CF-Poll (subtype 11) does
        {"d000", 24, false, false},                              // an action frame
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fc);
        std::vector<uint8_t> h = FromHex(c.fc);
        // The table holds just the frame control; the zero padding makes the longest header, 32
        // bytes, readable.
        h.resize(32, 0);
        ULONG length;
        BOOLEAN qos;
        BOOLEAN four;
        CcmpParseHeader(h.data(), &length, &qos, &four);
        EXPECT_EQ(length, c.length);
        EXPECT_EQ(qos != 0, c.qos);
        EXPECT_EQ(four != 0, c.four);
    }
}

TEST(CcmpBlocks, LayoutOfB0AadAndCounter) {
    // A four-address QoS frame: TID 5 with A-MSDU present, sequence control 0x1234, Retry/PM/MoreData set.
    const auto h = FromHex("8833 0000 a1a1a1a1a1a1 a2a2a2a2a2a2 a3a3a3a3a3a3 3412 a4a4a4a4a4a4 8500");
    const auto pn = FromHex("010203040506");  // PN0..PN5
    UCHAR b[16];
    CcmpBuildB0(b, TRUE, TRUE, h.data(), 0x0123, pn.data());
    EXPECT_EQ(ToHex(b, 16), "5905a2a2a2a2a2a20605040302010123");
    // 30 is the 32-byte header without the two duration bytes, which the AAD leaves out. Frame
    // control byte 0x33 loses Retry, PM and MoreData (0x38) and gains Protected (0x40), giving
    // 0x43.
    CcmpBuildAadLength(b, 32, h.data());
    EXPECT_EQ(ToHex(b, 16), "001e8843a1a1a1a1a1a1a2a2a2a2a2a2");  // 30, FC masked, Protected forced
    // Of sequence control 0x1234 just the fragment number 4 stays, and QoS byte 0x85 shrinks to
    // its TID, 5.
    CcmpBuildAad(b, h.data(), TRUE, TRUE);
    EXPECT_EQ(ToHex(b, 16), "a3a3a3a3a3a30400a4a4a4a4a4a40500");  // filled completely
    CcmpBuildCtrBlock(b, TRUE, TRUE, h.data(), pn.data(), 7);
    EXPECT_EQ(ToHex(b, 16), "0105a2a2a2a2a2a20605040302010007");
    // Without A4 the QoS control sits at offset 8 of AAD block 2.
    const auto h3 = FromHex("8801 0000 a1a1a1a1a1a1 a2a2a2a2a2a2 a3a3a3a3a3a3 3412 0300");
    // The block still holds the counter block from before, so the expected zeros at the end also
    // prove that the padding is written.
    CcmpBuildAad(b, h3.data(), FALSE, TRUE);
    EXPECT_EQ(ToHex(b, 16), "a3a3a3a3a3a304000300000000000000");
}

TEST(ZPMPSoftEncryptAES, PacketNumberAndKeyId) {
    const auto header = FromHex("0841 0000 020000000001 020000000002 020000000003 0000");
    CIPHER_KEY keys[SHARE_KEY_NUM] = {};
    // PN 0xFFFF makes the increment carry out of the two low bytes: the next number is 0x10000,
    // stored as 00 00 01 00 00 00.
    keys[2] = MakeKey("000102030405060708090a0b0c0d0e0f", "ffff00000000");
    const auto body = Encrypt(false, header, std::vector<uint8_t>(5, 1), keys, 2);
    EXPECT_EQ(ToHex(body.data(), 8), "ffff00a000000000");  // old PN, Key ID 2 with Ext IV
    EXPECT_EQ(ToHex(keys[2].TxTsc, 6), "000001000000");
    EXPECT_EQ(body.size(), 5u + 16u);
}

TEST(ZPMPSoftEncryptMgmtAES, RetryBitDoesNotChangeTheMic) {
    const auto plain = FromHex("0700");
    auto header = FromHex("c000 3a01 020000000001 020000000002 020000000001 4000");
    CIPHER_KEY keys[SHARE_KEY_NUM] = {};
    keys[0] = MakeKey("f0e0d0c0b0a090807060504030201000", "010000000000");
    const auto first = Encrypt(true, header, plain, keys, 0);
    header[1] |= 0x08;
    // The first call moved the packet number from 1 to 2. Without a fresh key the second frame
    // would differ because of its nonce, whatever the Retry bit did.
    keys[0] = MakeKey("f0e0d0c0b0a090807060504030201000", "010000000000");
    EXPECT_EQ(ToHex(Encrypt(true, header, plain, keys, 0)), ToHex(first));
}

// A refused call must return false before it writes to the buffer or uses up a packet number. Both
// paths are held to the same three cases.
TEST(SoftCcmp, RefusalsLeaveBufferAndKeyUntouched) {
    const auto header = FromHex("0841 0000 020000000001 020000000002 020000000003 0000");
    const struct {
        const char* what;
        UCHAR keyIndex;
        ULONG length;
        bool emptyKey;
    } cases[] = {{"no key", 0, 30, true}, {"length below 16", 0, 15, false}, {"key index 4", 4, 30, false}};
    for (bool management : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << c.what << (management ? " mgmt" : " data"));
            CIPHER_KEY keys[SHARE_KEY_NUM] = {};
            keys[0] = MakeKey("000102030405060708090a0b0c0d0e0f", "050000000000");
            // The key bytes and the cipher stay set, so the zero length alone has to mark the slot
            // as empty.
            if (c.emptyKey) keys[0].KeyLen = 0;
            // The buffer has 30 bytes in each case, also where the length passed is 15, so a write
            // beyond the stated length would show up in the comparison.
            std::vector<uint8_t> buffer(30, 0x3C);
            const auto fn = management ? ZPMPSoftEncryptMgmtAES : ZPMPSoftEncryptAES;
            EXPECT_FALSE(fn(header.data(), buffer.data(), c.length, c.keyIndex, keys));
            EXPECT_EQ(buffer, std::vector<uint8_t>(30, 0x3C));
            EXPECT_EQ(ToHex(keys[0].TxTsc, 6), "050000000000");
        }
    }
}

}  // namespace test_soft_ccmp
