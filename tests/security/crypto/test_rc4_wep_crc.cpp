// RC4 on RFC 6229, the IEEE 802.3 CRC-32, and WEP encapsulation.
#include <gtest/gtest.h>

#include "driver/security/crypto/arc4.h"
#include "driver/security/crypto/crc32.h"
#include "driver/security/crypto/wep.h"
#include "tests/security/crypto/crypto_test_util.h"

using kxtest::FromHex;
using kxtest::ToHex;

namespace test_rc4_wep_crc {

// RFC 6229 key-stream bytes at offsets 0, 16, 240 and 256 for keys of 40, 56 and 64 bits.
struct Rc4Case {
    const char* key;
    struct {
        // Counted in bytes from the start of the key stream. The matching text holds 32 hex
        // digits, which is 16 bytes.
        ULONG offset;
        const char* stream;
    } at[4];
};

// The order of the four offsets matters: the discard check takes the last entry of each key as the
// one for offset 256.
const Rc4Case kRfc6229[] = {
    {"0102030405",
     {{0, "b2396305f03dc027ccc3524a0a1118a8"},
      {16, "6982944f18fc82d589c403a47a0d0919"},
      {240, "28cb1132c96ce286421dcaadb8b69eae"},
      {256, "1cfcf62b03eddb641d77dfcf7f8d8c93"}}},
    {"01020304050607",
     {{0, "293f02d47f37c9b633f2af5285feb46b"},
      {16, "e620f1390d19bd84e2e0fd752031afc1"},
      {240, "914f02531c9218810df60f67e338154c"},
      {256, "d0fdb583073ce85ab83917740ec011d5"}}},
    {"0102030405060708",
     {{0, "97ab8a1bf0afb96132f2f67258da15a8"},
      {16, "8263efdb45c4a18684ef87e6b19e5b09"},
      {240, "9636ebc9841926f4f7d1f362bddf6e18"},
      {256, "d0a990ff2c05fef5b90373c9ff4b870a"}}},
};

// RC4 XORs its key stream onto the input, so encrypting zeros returns the stream itself. Each call
// sets up a fresh context and therefore starts at offset 0.
std::vector<uint8_t> KeyStream(const std::vector<uint8_t>& key, size_t length) {
    Arc4Context ctx;
    Arc4Init(&ctx, key.data(), static_cast<ULONG>(key.size()));
    std::vector<uint8_t> zeros(length, 0);
    std::vector<uint8_t> out(length);
    Arc4Crypt(&ctx, out.data(), zeros.data(), static_cast<ULONG>(length));
    return out;
}

TEST(Rc4, Rfc6229KeyStream) {
    for (const Rc4Case& c : kRfc6229) {
        SCOPED_TRACE(c.key);
        const auto key = FromHex(c.key);
        // 272 is the last offset, 256, plus the 16 bytes compared there.
        const auto stream = KeyStream(key, 272);
        for (const auto& at : c.at) {
            SCOPED_TRACE(at.offset);
            EXPECT_EQ(ToHex(stream.data() + at.offset, 16), at.stream);
        }
        // Arc4Byte walks the same stream; Arc4CryptDiscard256 starts at offset 256.
        Arc4Context ctx;
        Arc4Init(&ctx, key.data(), static_cast<ULONG>(key.size()));
        for (size_t i = 0; i < 16; ++i) EXPECT_EQ(Arc4Byte(&ctx), stream[i]) << i;
        // The 16 single-byte calls have moved the state on, so the key is set up again. Without
        // that the discard would start from byte 16 instead of byte 0.
        Arc4Init(&ctx, key.data(), static_cast<ULONG>(key.size()));
        UCHAR zeros[16] = {};
        UCHAR out[16];
        Arc4CryptDiscard256(&ctx, out, zeros, 16);
        EXPECT_EQ(ToHex(out, 16), c.at[3].stream);
        EXPECT_LT(ctx.X, 256u);
        EXPECT_LT(ctx.Y, 256u);
    }
}

TEST(Rc4, CryptTwiceRestoresAndWorksInPlace) {
    const auto key = FromHex("0102030405060708");
    auto data = kxtest::Repeat("plaintext that is not a multiple of anything ", 7);
    const auto original = data;
    Arc4Context ctx;
    Arc4Init(&ctx, key.data(), 8);
    // Output and input are the same buffer, so each byte must be read before its place is
    // overwritten.
    Arc4Crypt(&ctx, data.data(), data.data(), static_cast<ULONG>(data.size()));
    // A cipher that changed nothing would also pass the final comparison; this check rules that
    // out.
    EXPECT_NE(data, original);
    // The second pass needs the same stream from its start, because only equal stream bytes cancel
    // under XOR.
    Arc4Init(&ctx, key.data(), 8);
    Arc4Crypt(&ctx, data.data(), data.data(), static_cast<ULONG>(data.size()));
    EXPECT_EQ(data, original);
}

TEST(Rc4, OneByteKeyRepeatsOverTheSchedule) {
    // The key schedule repeats a short key until 256 steps are done, so one byte, three equal
    // bytes and 256 equal bytes all set up the same state.
    EXPECT_EQ(KeyStream({0x5A}, 64), KeyStream(std::vector<uint8_t>(256, 0x5A), 64));
    EXPECT_EQ(KeyStream({0x5A}, 64), KeyStream({0x5A, 0x5A, 0x5A}, 64));
}

TEST(Crc32, CatalogueValues) {
    // The check value of CRC-32/ISO-HDLC, and values of zlib's crc32 for texts of other lengths.
    const struct {
        const char* text;
        ULONG crc;
    } kCases[] = {
        {"123456789", 0xCBF43926},
        {"", 0x00000000},
        {"a", 0xE8B7BE43},
        {"The quick brown fox jumps over the lazy dog", 0x414FA339},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.text);
        const auto msg = kxtest::Bytes(c.text);
        // Crc32Update works on the raw register, so the caller supplies the starting value of all
        // ones and inverts the result. For the empty text nothing is processed and ~0xFFFFFFFF
        // gives the 0 in the table.
        EXPECT_EQ(~Crc32Update(0xFFFFFFFF, msg.data(), static_cast<ULONG>(msg.size())), c.crc);
        // Any split, at any alignment, continues the same CRC.
        for (size_t split = 0; split <= msg.size(); ++split) {
            ULONG crc = Crc32Update(0xFFFFFFFF, msg.data(), static_cast<ULONG>(split));
            // The raw value is passed on without inversion; inverting between the parts would
            // start the second one from a wrong register. The first and last split also cover an
            // empty part.
            crc = Crc32Update(crc, msg.data() + split, static_cast<ULONG>(msg.size() - split));
            ASSERT_EQ(~crc, c.crc) << split;
        }
    }
}

// A receiver's view of a WEP body: decrypt with RC4(IV || key) and check the ICV over the plaintext.
bool WepIcvChecks(const std::vector<uint8_t>& key, const UCHAR ivField[4], const std::vector<uint8_t>& body,
                  std::vector<uint8_t>* plain) {
    // Only the first three bytes of the IV field belong to the RC4 seed. The fourth carries the
    // key index and stays out.
    std::vector<uint8_t> seed = {ivField[0], ivField[1], ivField[2]};
    seed.insert(seed.end(), key.begin(), key.end());
    Arc4Context ctx;
    Arc4Init(&ctx, seed.data(), static_cast<ULONG>(seed.size()));
    std::vector<uint8_t> clear(body.size());
    Arc4Crypt(&ctx, clear.data(), body.data(), static_cast<ULONG>(body.size()));
    // The body must hold at least the ICV, or this unsigned subtraction wraps.
    const size_t n = clear.size() - WEP_ICV_SIZE;
    const ULONG icv = ~Crc32Update(0xFFFFFFFF, clear.data(), static_cast<ULONG>(n));
    // The ICV is stored with its lowest byte first. The cast on the top byte keeps the shift by 24
    // out of the sign bit of an int.
    const ULONG got = clear[n] | (clear[n + 1] << 8) | (clear[n + 2] << 16) | (static_cast<ULONG>(clear[n + 3]) << 24);
    // The plaintext is handed back even when the ICV does not match, so a caller has to go by the
    // return value.
    plain->assign(clear.begin(), clear.begin() + static_cast<std::ptrdiff_t>(n));
    return icv == got;
}

std::vector<uint8_t> WepBody(const std::vector<uint8_t>& key, UCHAR keyIndex, const UCHAR iv[3],
                             const std::vector<uint8_t>& plain, const std::vector<size_t>& pieces, UCHAR ivField[4]) {
    WEP_WORK_STATE work;
    WepEncryptInit(&work, key.data(), keyIndex, static_cast<ULONG>(key.size()), iv, ivField);
    std::vector<uint8_t> body(plain.size() + WEP_ICV_SIZE);
    size_t pos = 0;
    for (size_t piece : pieces) {
        // Input and output advance together, since RC4 keeps the length. The pieces must not add
        // up to more than the plaintext.
        WepEncryptData(&work, plain.data() + pos, body.data() + pos, static_cast<ULONG>(piece));
        pos += piece;
    }
    WepEncryptData(&work, plain.data() + pos, body.data() + pos, static_cast<ULONG>(plain.size() - pos));
    // This has to follow the last data call: the ICV covers the whole plaintext and is encrypted
    // with the key-stream bytes that come next.
    WepAppendIcv(&work, body.data() + plain.size());
    return body;
}

TEST(Wep, PiecesEqualOnePieceAndTheIcvChecks) {
    const UCHAR iv[3] = {0xFB, 0x2C, 0x0E};
    std::vector<uint8_t> plain(132);
    // Because 7 is odd, no value repeats within the 132 bytes, so a shifted or swapped piece would
    // be noticed.
    for (size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<uint8_t>(i * 7 + 3);
    for (const char* keyHex : {"0102030405", "0102030405060708090a0b0c0d"}) {
        SCOPED_TRACE(keyHex);
        const auto key = FromHex(keyHex);
        UCHAR ivWhole[4];
        UCHAR ivPieces[4];
        const auto whole = WepBody(key, 1, iv, plain, {}, ivWhole);
        const auto pieces = WepBody(key, 1, iv, plain, {2, 2}, ivPieces);  // 2, 2 and the remaining 128
        EXPECT_EQ(whole, pieces);
        // The last byte is the key index in the top two bits: 1 * 64 is 0x40.
        EXPECT_EQ(ToHex(ivWhole, 4), "fb2c0e40");
        EXPECT_EQ(ToHex(ivPieces, 4), "fb2c0e40");

        std::vector<uint8_t> decrypted;
        EXPECT_TRUE(WepIcvChecks(key, ivWhole, whole, &decrypted));
        EXPECT_EQ(decrypted, plain);
        // One flipped bit anywhere in the body breaks the ICV.
        for (size_t bit : {0u, 9u, 8 * 131u + 7, 8 * 133u + 1}) {
            auto damaged = whole;
            // The body is 136 bytes long. The four bits lie in bytes 0, 1 and 131, the last of the
            // plaintext, and in byte 133, which is inside the ICV.
            damaged[bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
            EXPECT_FALSE(WepIcvChecks(key, ivWhole, damaged, &decrypted)) << bit;
        }
    }
}

TEST(Wep, IvFieldCarriesTheKeyIndex) {
    const UCHAR iv[3] = {1, 2, 3};
    const auto key = FromHex("0102030405");
    for (UCHAR index = 0; index < 4; ++index) {
        WEP_WORK_STATE work;
        UCHAR field[4];
        WepEncryptInit(&work, key.data(), index, 5, iv, field);
        EXPECT_EQ(field[0], 1);
        EXPECT_EQ(field[1], 2);
        EXPECT_EQ(field[2], 3);
        EXPECT_EQ(field[3], index * 64);
        EXPECT_EQ(work.Crc32Accumulator, 0xFFFFFFFFu);
    }
}

// A key longer than WEP-104 uses its first 13 bytes; nothing past the seed is read or written.
TEST(Wep, OverlongKeyUsesThirteenBytes) {
    const UCHAR iv[3] = {9, 8, 7};
    std::vector<uint8_t> key(32);
    for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(0xA0 + i);
    const std::vector<uint8_t> key13(key.begin(), key.begin() + 13);
    const auto plain = kxtest::Repeat("x", 40);
    UCHAR f1[4];
    UCHAR f2[4];
    // The two IV fields are only received here; the comparison is between the bodies.
    EXPECT_EQ(WepBody(key, 0, iv, plain, {}, f1), WepBody(key13, 0, iv, plain, {}, f2));
}

// Two working states never disturb each other: interleaving two encapsulations gives each its own body.
TEST(Wep, StatesAreIndependent) {
    const UCHAR ivA[3] = {1, 1, 1};
    const UCHAR ivB[3] = {2, 2, 2};
    const auto keyA = FromHex("1111111111");
    const auto keyB = FromHex("22222222222222222222222222");
    const auto plain = kxtest::Repeat("payload!", 10);
    UCHAR f[4];
    // Both expected bodies are made one after the other, before any interleaving starts.
    const auto expectA = WepBody(keyA, 0, ivA, plain, {}, f);
    const auto expectB = WepBody(keyB, 0, ivB, plain, {}, f);

    WEP_WORK_STATE a;
    WEP_WORK_STATE b;
    std::vector<uint8_t> outA(plain.size() + 4);
    std::vector<uint8_t> outB(plain.size() + 4);
    WepEncryptInit(&a, keyA.data(), 0, 5, ivA, f);
    WepEncryptInit(&b, keyB.data(), 0, 13, ivB, f);
    // Steps of 8 need a plaintext length divisible by 8, or the last round would read past its
    // end.
    for (size_t i = 0; i < plain.size(); i += 8) {
        WepEncryptData(&a, plain.data() + i, outA.data() + i, 8);
        WepEncryptData(&b, plain.data() + i, outB.data() + i, 8);
    }
    // The ICVs are added in the opposite order to the data calls, so the result may not depend on
    // which state finishes first.
    WepAppendIcv(&b, outB.data() + plain.size());
    WepAppendIcv(&a, outA.data() + plain.size());
    EXPECT_EQ(outA, expectA);
    EXPECT_EQ(outB, expectB);
}

}  // namespace test_rc4_wep_crc
