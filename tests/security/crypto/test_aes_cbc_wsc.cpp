// The CBC streaming contexts (pad bytes given and checked) and the WPS Encrypted Settings cipher and key
// derivation on top of them.
#include <gtest/gtest.h>

#include <vector>

#include "driver/security/crypto/aes_cbc.h"
#include "driver/security/crypto/wsc_crypto.h"
#include "platform/kernel/sim_kernel.h"
#include "tests/security/crypto/crypto_test_util.h"

using kxtest::FromHex;
using kxtest::ToHex;

namespace test_aes_cbc_wsc {

const std::vector<uint8_t> kKey = FromHex("2b7e151628aed2a6abf7158809cf4f3c");
const std::vector<uint8_t> kIv = FromHex("000102030405060708090a0b0c0d0e0f");

std::vector<uint8_t> Pattern(size_t n) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 31 + 7);
    return v;
}

// Encrypts through Update and Final; returns the bytes given out.
std::vector<uint8_t> StreamEncrypt(const std::vector<uint8_t>& plain) {
    AesCbcContext ctx;
    EXPECT_EQ(AesCbcEncryptInit(&ctx, 128, kKey.data(), kIv.data()), 0);
    std::vector<uint8_t> out(plain.size() + 32);
    ULONG n = 0;
    ULONG total = 0;
    if (AesCbcEncryptUpdate(&ctx, out.data(), &n, plain.data(), static_cast<ULONG>(plain.size())) == 1) total = n;
    if (AesCbcEncryptFinal(&ctx, out.data() + total, &n) == 1) total += n;
    out.resize(total);
    return out;
}

// Decrypts raw CBC (no pad handling) to look at what a ciphertext's last block holds.
std::vector<uint8_t> RawCbcEncrypt(const std::vector<uint8_t>& plain) {
    AesKeySchedule ks;
    AesSetEncryptKey(kKey.data(), 128, &ks);
    std::vector<uint8_t> iv(kIv);
    std::vector<uint8_t> out(plain.size());
    AesCbcCrypt(plain.data(), out.data(), static_cast<ULONG>(plain.size()), &ks, iv.data(), 1);
    return out;
}

// Decrypts through Update and Final; returns {result of Final, plaintext}.
std::pair<int, std::vector<uint8_t>> StreamDecrypt(const std::vector<uint8_t>& cipher, size_t piece) {
    AesCbcContext ctx;
    EXPECT_EQ(AesCbcDecryptInit(&ctx, 128, kKey.data(), kIv.data()), 0);
    std::vector<uint8_t> out(cipher.size() + 16);
    ULONG total = 0;
    for (size_t off = 0; off < cipher.size(); off += piece) {
        ULONG n = 0;
        const size_t len = std::min(piece, cipher.size() - off);
        AesCbcDecryptUpdate(&ctx, out.data() + total, &n, cipher.data() + off, static_cast<ULONG>(len));
        total += n;
    }
    ULONG n = 0;
    const int result = AesCbcDecryptFinal(&ctx, out.data() + total, &n);
    out.resize(result == 1 ? total + n : 0);
    return {result, out};
}

TEST(AesCbcStream, EncryptionPadsToTheNextWholeBlock) {
    const struct {
        size_t in;
        size_t out;
    } cases[] = {{1, 16}, {15, 16}, {16, 32}, {17, 32}, {100, 112}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        const auto plain = Pattern(c.in);
        const auto cipher = StreamEncrypt(plain);
        ASSERT_EQ(cipher.size(), c.out);
        // The same as raw CBC over the plaintext with PKCS#7 pad bytes appended.
        auto padded = plain;
        padded.resize(c.out, static_cast<uint8_t>(c.out - c.in));
        EXPECT_EQ(ToHex(cipher), ToHex(RawCbcEncrypt(padded)));
        const auto back = StreamDecrypt(cipher, cipher.size());
        EXPECT_EQ(back.first, 1);
        EXPECT_EQ(back.second, plain);
    }
}

TEST(AesCbcStream, RefusedCalls) {
    AesCbcContext ctx;
    ULONG n = 99;
    UCHAR out[64];
    const auto plain = Pattern(17);
    // An Update of length 0 is refused, and the Final after it has nothing to give.
    ASSERT_EQ(AesCbcEncryptInit(&ctx, 128, kKey.data(), kIv.data()), 0);
    EXPECT_EQ(AesCbcEncryptUpdate(&ctx, out, &n, plain.data(), 0), 0);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(AesCbcEncryptFinal(&ctx, out, &n), 0);
    EXPECT_EQ(n, 0u);
    // A context for the other direction refuses.
    EXPECT_EQ(AesCbcDecryptUpdate(&ctx, out, &n, plain.data(), 16), 0);
    // A piece after a partial tail would lose that tail: refused.
    ASSERT_EQ(AesCbcEncryptUpdate(&ctx, out, &n, plain.data(), 17), 1);
    EXPECT_EQ(AesCbcEncryptUpdate(&ctx, out, &n, plain.data(), 16), 0);
    // Only 128-bit keys.
    EXPECT_EQ(AesCbcEncryptInit(&ctx, 192, kKey.data(), kIv.data()), -2);
    EXPECT_EQ(AesCbcEncryptUpdate(&ctx, out, &n, plain.data(), 16), 0);
}

TEST(AesCbcStream, DecryptionChecksThePad) {
    // A last plaintext byte of 16 with a whole pad block gives nothing for that block; every malformed pad
    // fails the same way: result 0 and no bytes.
    const struct {
        const char* what;
        const char* lastBlock;
        int result;
        size_t bytes;
    } cases[] = {
        {"whole pad block", "10101010101010101010101010101010", 1, 16},
        {"one pad byte", "00112233445566778899aabbccddee01", 1, 31},
        {"pad byte 0", "00112233445566778899aabbccddee00", 0, 0},
        {"pad byte 0x11", "00112233445566778899aabbccddee11", 0, 0},
        {"pad byte 0xff", "00112233445566778899aabbccddeeff", 0, 0},
        {"pad bytes disagree", "00112233445566778899aabbcc030203", 0, 0},
        {"last byte 16, others not", "00101010101010101010101010101010", 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto plain = Pattern(16);
        const auto last = FromHex(c.lastBlock);
        plain.insert(plain.end(), last.begin(), last.end());
        const auto cipher = RawCbcEncrypt(plain);
        for (size_t piece : {size_t{16}, size_t{32}}) {
            const auto back = StreamDecrypt(cipher, piece);
            EXPECT_EQ(back.first, c.result);
            EXPECT_EQ(back.second.size(), c.bytes);
        }
    }
}

TEST(AesCbcStream, DecryptionOfPiecesKeepsEveryBlock) {
    const auto plain = Pattern(200);
    const auto cipher = StreamEncrypt(plain);
    for (size_t piece : {size_t{16}, size_t{48}, size_t{112}}) {
        SCOPED_TRACE(piece);
        const auto back = StreamDecrypt(cipher, piece);
        EXPECT_EQ(back.first, 1);
        EXPECT_EQ(back.second, plain);
    }
    // A piece that is not whole blocks spoils the context: its Final fails.
    EXPECT_EQ(StreamDecrypt(cipher, 20).first, 0);
}

class WscCrypto : public ::testing::Test {
  protected:
    void SetUp() override { kxsim::KernelStart(11); }
    void TearDown() override {
        EXPECT_EQ(kxsim::PoolOutstanding(), 0u);
        kxsim::PoolClearFaults();
        kxsim::KernelStop();
    }
    std::vector<uint8_t> Encrypt(const std::vector<uint8_t>& plain, ULONG capacity = 4096) {
        std::vector<uint8_t> out(capacity);
        ULONG n = 12345;
        WscEncryptData(nullptr, plain.data(), static_cast<ULONG>(plain.size()), kKey.data(), kIv.data(), out.data(),
                       capacity, &n);
        out.resize(n);
        return out;
    }
    std::vector<uint8_t> Decrypt(const std::vector<uint8_t>& cipher, ULONG capacity = 4096) {
        std::vector<uint8_t> out(capacity, 0xEE);
        ULONG n = 12345;
        WscDecryptData(nullptr, cipher.data(), static_cast<ULONG>(cipher.size()), kKey.data(), kIv.data(), out.data(),
                       capacity, &n);
        out.resize(n);
        return out;
    }
};

TEST_F(WscCrypto, LongSettingsRoundTrip) {
    for (size_t length : {size_t{1}, size_t{32}, size_t{1008}, size_t{1009}, size_t{2000}, size_t{2016}}) {
        SCOPED_TRACE(length);
        const auto plain = Pattern(length);
        const auto cipher = Encrypt(plain);
        EXPECT_EQ(cipher.size(), length + (16 - length % 16));
        auto padded = plain;
        padded.resize(cipher.size(), static_cast<uint8_t>(cipher.size() - length));
        EXPECT_EQ(ToHex(cipher), ToHex(RawCbcEncrypt(padded)));
        EXPECT_EQ(Decrypt(cipher), plain);
    }
}

TEST_F(WscCrypto, FailuresGiveNothing) {
    EXPECT_TRUE(Encrypt({}).empty());
    EXPECT_TRUE(Encrypt(Pattern(32), 47).empty());  // needs 48
    const auto cipher = Encrypt(Pattern(40));
    EXPECT_TRUE(Decrypt(cipher, 39).empty());  // 40 do not fit 39
    EXPECT_TRUE(Decrypt({}).empty());
    EXPECT_TRUE(Decrypt(std::vector<uint8_t>(cipher.begin(), cipher.end() - 1)).empty());
    auto bad = cipher;
    bad[bad.size() - 1] ^= 0x01;  // the pad block decrypts to garbage
    EXPECT_TRUE(Decrypt(bad).empty());
    kxsim::PoolFailTag(KxTag("32KX"), true);
    EXPECT_TRUE(Encrypt(Pattern(40)).empty());
    EXPECT_TRUE(Decrypt(cipher).empty());
}

TEST(WscDeriveKey, BitsBelowEightAreRefused) {
    const auto key = Pattern(32);
    const char label[] = "Wi-Fi Easy and Secure Key Derivation";
    UCHAR out[80];
    for (auto& b : out) b = 0xAB;
    EXPECT_EQ(WscDeriveKey(key.data(), 32, reinterpret_cast<const UCHAR*>(label), 36, out, 7), 1);
    for (auto b : out) EXPECT_EQ(b, 0xAB);
    EXPECT_EQ(WscDeriveKey(key.data(), 32, reinterpret_cast<const UCHAR*>(label), 36, out, 8), 0);
    // One iteration only: bytes 32 on are zero.
    for (int i = 32; i < 80; ++i) EXPECT_EQ(out[i], 0) << i;
}

}  // namespace test_aes_cbc_wsc
