// AES and its modes against published vectors: FIPS 197 (all three forms), SP 800-38A CBC, RFC 4493
// CMAC, RFC 3394 key wrap, RFC 3610 CCM. Every vector runs through the table code and, where the
// processor has them, through the AES instructions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/security/crypto/aes.h"
#include "driver/security/crypto/aes_cbc.h"
#include "driver/security/crypto/aes_core.h"
#include "driver/security/crypto/ccm.h"
#include "driver/security/crypto/cmac.h"
#include "driver/security/crypto/keywrap.h"
#include "tests/security/crypto/aes_engine_fixture.h"
#include "tests/security/crypto/crypto_test_util.h"

using kxtest::FromHex;
using kxtest::ToHex;

namespace test_aes_vectors {

using AesEngineTest = kxtest::AesEngineFixture;

// Runs tables of known answers through the AES block functions, CBC, CMAC, key wrap and CCM,
// comparing each result as lower-case hex text. Tests on the AesEngineTest fixture run once for
// each bool given by the suite instantiation near the end, while the plain AesForms tests run
// once. The usual path is to decode the hex, expand the key, call the function and compare. Set-up
// that later steps rely on uses ASSERT and ends the test when it fails; comparisons mostly use
// EXPECT, so one mismatch does not hide the next.
struct BlockVector {
    const char* name;
    const char* key;
    const char* plain;
    const char* cipher;
};

// No entry states its key size: the test takes it from the length of the key string, so 32, 48 or
// 64 hex digits select AES-128, AES-192 or AES-256.
const BlockVector kFips197[] = {
    {"AppendixB", "2b3f4c92420bce57e3989dce43c2c7c5", "3243f6a8885a308d313198a2e0370734",
     "3925841d02dc09fbdc118597196a0b32"},
    {"C1_128", "000102030405060708090a0b0c0d0e0f", "00112233445566778899aabbccddeeff",
     "69c4e0d86a7b0430d8cdb78070b4c55a"},
    {"C2_192", "000102030405060708090a0b0c0d0e0f1011121314151617", "00112233445566778899aabbccddeeff",
     "dda97ca4864cdfe06eaf70a0ec0d7191"},
    {"C3_256", "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", "00112233445566778899aabbccddeeff",
     "8ea2b7ca516745bfeafc49904b496089"},
};

// Takes each vector through the separate key schedules and the two-way context, and 128-bit ones
// through the bytewise form too. Decryption is fed the ciphertext just produced, so a wrong
// encryption also fails the way back.
TEST_P(AesEngineTest, Fips197AllForms) {
    for (const auto& v : kFips197) {
        SCOPED_TRACE(v.name);
        const auto key = FromHex(v.key);
        const auto plain = FromHex(v.plain);
        // Bytes to bits: 16 bytes give 128, 24 give 192 and 32 give 256.
        const INT bits = static_cast<INT>(key.size() * 8);
        UCHAR out[16];
        UCHAR back[16];

        // Each direction has its own expansion function, so a schedule made for encryption is not
        // used to decrypt here.
        AesKeySchedule enc;
        AesKeySchedule dec;
        ASSERT_EQ(AesSetEncryptKey(key.data(), bits, &enc), 0);
        ASSERT_EQ(AesSetDecryptKey(key.data(), bits, &dec), 0);
        AesEncryptBlock(plain.data(), out, &enc);
        EXPECT_EQ(ToHex(out, 16), v.cipher);
        AesDecryptBlock(out, back, &dec);
        EXPECT_EQ(ToHex(back, 16), v.plain);

        // One AesContext serves both directions after a single expansion, unlike the pair of
        // schedules above.
        AesContext ctx;
        ASSERT_EQ(AesKeyExpansion(&ctx, key.data(), bits), 0);
        AesEncrypt(&ctx, plain.data(), out);
        EXPECT_EQ(ToHex(out, 16), v.cipher);
        AesDecrypt(&ctx, out, back);
        EXPECT_EQ(ToHex(back, 16), v.plain);

        // The bytewise form takes the raw key and no size, so only the two 16-byte keys, AppendixB
        // and C1_128, may reach it.
        if (bits == 128) {
            Aes128EncryptBytewise(key.data(), plain.data(), out);
            EXPECT_EQ(ToHex(out, 16), v.cipher);
            // In place.
            UCHAR inPlace[16];
            for (int i = 0; i < 16; ++i) inPlace[i] = plain[i];
            Aes128EncryptBytewise(key.data(), inPlace, inPlace);
            EXPECT_EQ(ToHex(inPlace, 16), v.cipher);
        }
    }
}

// SP 800-38A F.2.1-F.2.6.
struct CbcVector {
    const char* name;
    const char* key;
    // Four blocks, 128 hex digits; the test cuts its expected final chaining value out of this
    // string.
    const char* cipher;
};
// Kept as text and decoded again before each call, because AesCbcCrypt overwrites the IV it is
// given.
const char kSp800Iv[] = "000102030405060708090a0b0c0d0e0f";
const char kSp800Plain[] =
    "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e5130c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b"
    "17ad2b417be66c3710";
const CbcVector kSp800Cbc[] = {
    {"CBC-AES128", "2b3f4c92420bce57e3989dce43c2c7c5",
     "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b273bed6b8e3c1743b7116e69e222295163ff1caa1681fac"
     "09120eca307586e1a7"},
    {"CBC-AES192", "8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b",
     "4f021db243bc633d7178183a9fa071e8b4d9ada9ad7dedf4e5e738763f69145a571b242012fb7ae07fa9baac3df102e008b0e27988598881"
     "d920a9e64f5615cd"},
    {"CBC-AES256", "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4",
     "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d39f23369a9d9bacfa530e26304231461b2eb05e2c39be9"
     "fcda6c19078c6a9d1b"},
};

// Encrypts in place, then decrypts the result twice: first into a second buffer, so that the
// ciphertext survives, then over itself.
TEST_P(AesEngineTest, Sp800_38aCbc) {
    for (const auto& v : kSp800Cbc) {
        SCOPED_TRACE(v.name);
        const auto key = FromHex(v.key);
        const INT bits = static_cast<INT>(key.size() * 8);
        auto data = FromHex(kSp800Plain);
        auto iv = FromHex(kSp800Iv);
        AesKeySchedule ks;
        ASSERT_EQ(AesSetEncryptKey(key.data(), bits, &ks), 0);
        // The last argument picks the direction, 1 to encrypt and 0 to decrypt, and the schedule
        // must be of the matching kind.
        AesCbcCrypt(data.data(), data.data(), static_cast<ULONG>(data.size()), &ks, iv.data(), 1);
        EXPECT_EQ(ToHex(data), v.cipher);
        // Digits 96 to 127 are bytes 48 to 63. The call leaves them in iv, so a following call
        // could carry on the same chain.
        EXPECT_EQ(ToHex(iv), std::string(v.cipher).substr(96));  // the last ciphertext block

        // Without this reload the first block would be XORed with the last ciphertext block
        // instead of the IV and come out wrong.
        iv = FromHex(kSp800Iv);
        std::vector<uint8_t> plain(data.size());
        // Reuses ks for the other direction; from here on it can no longer encrypt.
        ASSERT_EQ(AesSetDecryptKey(key.data(), bits, &ks), 0);
        AesCbcCrypt(data.data(), plain.data(), static_cast<ULONG>(data.size()), &ks, iv.data(), 0);
        EXPECT_EQ(ToHex(plain), kSp800Plain);
        // Decryption in place keeps the chaining right.
        iv = FromHex(kSp800Iv);
        // Each ciphertext block is the XOR value for the block after it, so it has to be kept
        // before the plaintext is written over it.
        AesCbcCrypt(data.data(), data.data(), static_cast<ULONG>(data.size()), &ks, iv.data(), 0);
        EXPECT_EQ(ToHex(data), kSp800Plain);
    }
}

// RFC 4493 section 4.
TEST_P(AesEngineTest, Rfc4493Cmac) {
    const auto key = FromHex("2b3f4c92420bce57e3989dce43c2c7c5");
    UCHAR k1[16];
    UCHAR k2[16];
    // Each subkey is the previous value doubled, with 0x87 XORed into the last byte when a top bit
    // falls out. Here k1 starts with 0xfb, so its top bit is set, and its last byte de becomes bc
    // after the shift and 3b after the XOR, the end of k2.
    CmacGenerateSubkey(key.data(), k1, k2);
    EXPECT_EQ(ToHex(k1, 16), "fbeed618357133667c85e08f7236a8de");
    EXPECT_EQ(ToHex(k2, 16), "f7ddac306ae266ccf90bc11ee46d513b");

    const auto msg = FromHex(
        "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e5130c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b"
        "17ad2b417be66c3710");
    // Lengths 16 and 64 end on a full block and use k1. Lengths 0 and 40 (two blocks and 8 bytes)
    // end on a padded block and use k2.
    const struct {
        INT length;
        const char* mac;
    } cases[] = {
        {0, "bb1d6929e95937287fa37d129b756746"},
        {16, "070a16b46b4d4144f79bdd9dd04a287c"},
        {40, "dfa66747de9ae63030ca32611497c827"},
        {64, "51f0bebf7e3b9d92fc49741779363cfe"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        UCHAR mac[16];
        // Each case authenticates a prefix of the same 64-byte message; a length of 0 still passes
        // a valid pointer.
        AesCmac(key.data(), msg.data(), c.length, mac);
        EXPECT_EQ(ToHex(mac, 16), c.mac);
    }
}

// RFC 3394 section 4.
struct WrapVector {
    const char* name;
    const char* kek;
    const char* data;
    // Eight bytes longer than data, because the integrity value is wrapped along with the key.
    const char* wrapped;
};
const WrapVector kRfc3394[] = {
    {"4.1", "000102030405060708090a0b0c0d0e0f", "00112233445566778899aabbccddeeff",
     "1fa68b0a8112b447aef34bd8fb5a7b829d3e862371d2cfe5"},
    {"4.2", "000102030405060708090a0b0c0d0e0f1011121314151617", "00112233445566778899aabbccddeeff",
     "96778b25ae6ca435f92b5b97c050aed2468ab8a17ad84e5d"},
    {"4.3", "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", "00112233445566778899aabbccddeeff",
     "64e8c3f9ce0f5ba263e9777905818a2a93c8191e7d6e8ae7"},
    {"4.4", "000102030405060708090a0b0c0d0e0f1011121314151617", "00112233445566778899aabbccddeeff0001020304050607",
     "031d33264e15d33268f24ec260743edce1c6c7ddee725a936ba814915c6762d2"},
    {"4.5", "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
     "00112233445566778899aabbccddeeff0001020304050607",
     "a8f9bc1612c68b3ff6e6f4fbe30e71e4769c8b80a32cb8958cd5d17d6b254da1"},
    {"4.6", "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
     "00112233445566778899aabbccddeeff000102030405060708090a0b0c0d0e0f",
     "28c9f404c4b810f4cbccb35cfb87f8263f5786e2d80ed326cbc7f0e71a99f43bfb988b9b7a02dd21"},
};

// Wraps, unwraps, then damages the wrapped form. The result conventions differ: AesKeyWrap returns
// 0 on success, AesKeyUnwrapData returns true.
TEST_P(AesEngineTest, Rfc3394KeyWrap) {
    for (const auto& v : kRfc3394) {
        SCOPED_TRACE(v.name);
        const auto kek = FromHex(v.kek);
        const auto data = FromHex(v.data);
        const INT bits = static_cast<INT>(kek.size() * 8);
        std::vector<uint8_t> wrapped(data.size() + 8);
        ASSERT_EQ(AesKeyWrap(kek.data(), bits, data.data(), static_cast<ULONG>(data.size()), wrapped.data()), 0);
        EXPECT_EQ(ToHex(wrapped), v.wrapped);

        std::vector<uint8_t> back(data.size());
        // The length passed is that of the wrapped input, 24 bytes for a 16-byte key, and not that
        // of the output.
        EXPECT_TRUE(
            AesKeyUnwrapData(kek.data(), bits, wrapped.data(), static_cast<ULONG>(wrapped.size()), back.data()));
        EXPECT_EQ(ToHex(back), v.data);

        // Any changed bit breaks the integrity value; the output is cleared.
        for (size_t bit : {size_t{0}, size_t{63}, size_t{64}, wrapped.size() * 8 - 1}) {
            auto bad = wrapped;
            // Bit 63 is mask 0x80 in byte 7 and bit 64 is mask 0x01 in byte 8, so the first two
            // flips hit the leading 8-byte block and the other two the blocks behind it.
            bad[bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
            // The 0xEE fill tells an output that was cleared from one that was never written.
            std::vector<uint8_t> out(data.size(), 0xEE);
            EXPECT_FALSE(AesKeyUnwrapData(kek.data(), bits, bad.data(), static_cast<ULONG>(bad.size()), out.data()));
            EXPECT_EQ(out, std::vector<uint8_t>(data.size(), 0));
        }
    }
}

// AesKeyUnwrap takes no lengths: it reads 24 bytes and writes 16, and the output comes before the
// input in its arguments. The blob is vector 4.1.
TEST_P(AesEngineTest, SupplicantUnwrapOfOneKey) {
    const auto kek = FromHex("000102030405060708090a0b0c0d0e0f");
    auto blob = FromHex("1fa68b0a8112b447aef34bd8fb5a7b829d3e862371d2cfe5");
    UCHAR key[16];
    ASSERT_TRUE(AesKeyUnwrap(kek.data(), key, blob.data()));
    EXPECT_EQ(ToHex(key, 16), "00112233445566778899aabbccddeeff");
    // key still holds the good result of the first call, so the zeros expected below show that a
    // failed unwrap wipes it.
    blob[0] ^= 0x01;
    EXPECT_FALSE(AesKeyUnwrap(kek.data(), key, blob.data()));
    EXPECT_EQ(ToHex(key, 16), std::string(32, '0'));
}

// RFC 3610 packet vectors #1 to #6 (M = 8, L = 2), key C0..CF.
struct CcmVector {
    int packet;
    // 13 bytes, which is 15 - L for L = 2.
    const char* nonce;
    // These leading bytes are authenticated but not encrypted, so they appear unchanged at the
    // start of result.
    int headerLength;
    int totalLength;  // header + payload
    // Header, encrypted payload and 8-byte tag: packet #1 has 31 + 8 = 39 bytes, or 78 hex digits.
    const char* result;
};
const CcmVector kRfc3610[] = {
    {1, "00000003020100a0a1a2a3a4a5", 8, 31,
     "0001020304050607588c979a61c663d2f066d0c2c0f989806d5f6b61dac38417e8d12cfdf926e0"},
    {2, "00000004030201a0a1a2a3a4a5", 8, 32,
     "000102030405060772c91a36e135f8cf291ca894085c87e3cc15c439c9e43a3ba091d56e10400916"},
    {3, "00000005040302a0a1a2a3a4a5", 8, 33,
     "000102030405060751b1e5f44a197d1da46b0f8e2d282ae871e838bb64da8596574adaa76fbd9fb0c5"},
    {4, "00000006050403a0a1a2a3a4a5", 12, 31,
     "000102030405060708090a0ba28c6865939a9a79faaa5c4c2a9d4a91cdac8c96c861b9c9e61ef1"},
    {5, "00000007060504a0a1a2a3a4a5", 12, 32,
     "000102030405060708090a0bdcf1fb7b5d9e23fb9d4e131253658ad86ebdca3e51e83f077d9c2d93"},
    {6, "00000008070605a0a1a2a3a4a5", 12, 33,
     "000102030405060708090a0b6fc1b011f006568b5171a42d953d469b2570a4bd87405a0443ac91cb94"},
};

TEST_P(AesEngineTest, Rfc3610CcmPackets) {
    const auto key = FromHex("c0c1c2c3c4c5c6c7c8c9cacbcccdcecf");
    AesKeySchedule ks;
    // CCM uses the block cipher only forwards, so one encryption schedule serves all packets.
    ASSERT_EQ(AesSetEncryptKey(key.data(), 128, &ks), 0);
    for (const auto& v : kRfc3610) {
        SCOPED_TRACE(v.packet);
        std::vector<uint8_t> packet(v.totalLength);
        for (int i = 0; i < v.totalLength; ++i) packet[i] = static_cast<uint8_t>(i);
        const auto nonce = FromHex(v.nonce);
        const USHORT aadLength = static_cast<USHORT>(v.headerLength);
        const USHORT payloadLength = static_cast<USHORT>(v.totalLength - v.headerLength);
        // Whole payload in one call, and in uneven pieces (1, 15, rest) through the open-block path.
        for (int split : {0, 1}) {
            SCOPED_TRACE(split ? "pieces" : "whole");
            std::vector<uint8_t> out(packet);
            // Makes room for the tag behind the payload.
            out.resize(v.totalLength + 8);
            AesCcmContext ccm;
            // The full payload length goes in at the start because CCM authenticates it in its
            // first block; the pieces encrypted later must add up to it.
            AesCcmInit(&ks, nonce.data(), aadLength, packet.data(), payloadLength, &ccm);
            UCHAR* payload = out.data() + v.headerLength;
            if (split) {
                AesCcmEncrypt(&ccm, 1, payload);
                AesCcmEncrypt(&ccm, 15, payload + 1);
                // Pieces 1 and 15 fill exactly one block, so this one starts on a block border: 23
                // - 16 = 7 bytes for packet #1. The payload must have at least 16 bytes or the
                // subtraction would wrap; the shortest here has 19.
                AesCcmEncrypt(&ccm, static_cast<USHORT>(payloadLength - 16), payload + 16);
            } else {
                AesCcmEncrypt(&ccm, payloadLength, payload);
            }
            AesCcmFinal(&ccm, payload + payloadLength);
            EXPECT_EQ(ToHex(out), v.result);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Engines, AesEngineTest, ::testing::Values(false, true), kxtest::AesEngineName);

TEST(AesForms, KeySizeAndArgumentChecks) {
    // 32 bytes, enough for the largest key size.
    const UCHAR key[32] = {};
    AesKeySchedule ks;
    AesContext ctx;
    EXPECT_EQ(AesSetEncryptKey(key, 100, &ks), -2);
    EXPECT_EQ(AesSetDecryptKey(key, 100, &ks), -2);
    EXPECT_EQ(AesSetEncryptKey(nullptr, 128, &ks), -1);
    EXPECT_EQ(AesSetEncryptKey(key, 128, nullptr), -1);
    // A bad size gives 1 here but -2 from the two functions above, so 0 is the only value they
    // share, for success.
    EXPECT_EQ(AesKeyExpansion(&ctx, key, 100), 1);
}

TEST(AesForms, FipsKeyExpansionAndSteps) {
    // FIPS 197 A.1: the last round key of 2b7e1516...; the bytewise form reaches it by ten steps.
    auto rk = FromHex("2b3f4c92420bce57e3989dce43c2c7c5");
    // Each step replaces the round key in place, so the steps must run in order from 0 to 9.
    for (INT i = 0; i < 10; ++i) AesNextRoundKey128(rk.data(), i);
    EXPECT_EQ(ToHex(rk), "d014f9a8c9ee2589e13f0cc8b6630ca6");
    AesKeySchedule ks;
    ASSERT_EQ(AesSetEncryptKey(FromHex("2b3f4c92420bce57e3989dce43c2c7c5").data(), 128, &ks), 0);
    EXPECT_EQ(ks.Rounds, 10);
    // A 128-bit key has four words per round key, so round 10 starts at word 40. The first key
    // byte sits in the top bits of its word.
    EXPECT_EQ(ks.RoundKeys[40], 0xd014f9a8u);
    EXPECT_EQ(ks.RoundKeys[43], 0xb6630ca6u);

    // FIPS 197 B, round 1: SubBytes, ShiftRows and MixColumns of the state after the first AddRoundKey.
    const auto start = FromHex("193de3bea0f4e22b9ac68d2ae9f84808");
    UCHAR s[16];
    AesSubBytes(start.data(), s);
    EXPECT_EQ(ToHex(s, 16), "d42711aee0bf98f1b8b45de51e415230");
    // Runs in place. The state is stored column by column, so output bytes 0 to 3 come from bytes
    // 0, 5, 10 and 15: d4 bf 5d 30.
    AesShiftRows(s, s);
    EXPECT_EQ(ToHex(s, 16), "d4bf5d30e0b452aeb84111f11e2798e5");
    UCHAR m[16];
    // Takes one 4-byte column at a time: d4 bf 5d 30 becomes 04 66 81 e5.
    for (int c = 0; c < 16; c += 4) AesMixColumn(s + c, m + c);
    EXPECT_EQ(ToHex(m, 16), "046681e5e0cb199a48f8d37a2806264c");
    EXPECT_EQ(AesSubByte(0x53), 0xed);
}

}  // namespace test_aes_vectors
