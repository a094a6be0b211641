// HMAC-MD5 and HMAC-SHA1 on RFC 2202, HMAC-SHA256 (both the streaming form over module A and the
// one-shot form over module B) on RFC 4231, and the key-phase rules of the streaming form.
#include <gtest/gtest.h>

#include "driver/security/crypto/hmac_md5.h"
#include "driver/security/crypto/hmac_sha1.h"
#include "driver/security/crypto/hmac_sha256.h"
#include "driver/security/crypto/md5.h"
#include "tests/security/crypto/crypto_test_util.h"

using kxtest::Bytes;
using kxtest::FromHex;
using kxtest::ToHex;

namespace test_hmac_vectors {

// Compares MD5, SHA-1 and SHA-256 based MACs with known answers and then tries the limits of key
// length, MAC length and call order. Each table function returns a list of cases, and a test loops
// over it, computes the MAC and compares it as hex text. For SHA-256 the same case runs through
// two one-shot calls and through a streaming helper that feeds the key in pieces, so all of them
// have to agree. The streaming calls have a fixed order: init, key updates, data updates, final.
// The edge tests build their own inputs and share no state with the table tests.
struct HmacCase {
    const char* name;
    std::vector<uint8_t> key;
    std::vector<uint8_t> data;
    const char* mac;  // full-length MAC; a truncated case compares its prefix
};

std::vector<uint8_t> Fill(uint8_t byte, size_t n) { return std::vector<uint8_t>(n, byte); }
// The bytes run 1, 2, 3 and so on up to n, so Counting(25) ends in 0x19. The cast would wrap to 0
// at the 256th byte; the longest key made here has 70.
std::vector<uint8_t> Counting(size_t n) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i + 1);
    return v;
}

const std::vector<HmacCase>& Rfc2202Md5() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid while a test loops over it.
    static const std::vector<HmacCase> k = {
        {"1", Fill(0x0b, 16), Bytes("Hi There"), "9294727a3638bb1c13f48ef8158bfc9d"},
        {"2", Bytes("Jefe"), Bytes("what do ya want for nothing?"), "750c783e6ab0b503eaa86e310a5db738"},
        {"3", Fill(0xaa, 16), Fill(0xdd, 50), "56be34521d144c88dbb8c733f0e8b3f6"},
        {"4", Counting(25), Fill(0xcd, 50), "697eaf0aca3a3aea3a75164746ffaa79"},
        {"5", Fill(0x0c, 16), Bytes("Test With Truncation"), "56461ef2342edc00f9bab995690efd4c"},
        {"6", Fill(0xaa, 80), Bytes("Test Using Larger Than Block-Size Key - Hash Key First"),
         "6b1ab7fe4bd7bf8f0b62e6ce61b9d0cd"},
        {"7", Fill(0xaa, 80), Bytes("Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data"),
         "6f630fad67cda0ee1fb1f562db3aa53e"},
    };
    return k;
}

const std::vector<HmacCase>& Rfc2202Sha1() {
    static const std::vector<HmacCase> k = {
        {"1", Fill(0x0b, 20), Bytes("Hi There"), "b617318655057264e28bc0b6fb378c8ef146be00"},
        {"2", Bytes("Jefe"), Bytes("what do ya want for nothing?"), "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
        {"3", Fill(0xaa, 20), Fill(0xdd, 50), "125d7342b9ac11cd91a39af48aa17b4f63f175d3"},
        {"4", Counting(25), Fill(0xcd, 50), "4c9007f4026250c6bc8414f9bf50c86c2d7235da"},
        {"5", Fill(0x0c, 20), Bytes("Test With Truncation"), "4c1a03424b55e07fe7f27be1d58bb9324a9a5a04"},
        {"6", Fill(0xaa, 80), Bytes("Test Using Larger Than Block-Size Key - Hash Key First"),
         "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
        {"7", Fill(0xaa, 80), Bytes("Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data"),
         "e8e99d0f45237d786d6bbaa7965c7808bbff1a91"},
    };
    return k;
}

const std::vector<HmacCase>& Rfc4231() {
    // Case 5 lists 32 hex digits where the others have 64. The test takes the MAC length from the
    // string, so that entry asks for a 16-byte MAC without a flag of its own.
    static const std::vector<HmacCase> k = {
        {"1", Fill(0x0b, 20), Bytes("Hi There"), "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {"2", Bytes("Jefe"), Bytes("what do ya want for nothing?"),
         "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {"3", Fill(0xaa, 20), Fill(0xdd, 50), "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
        {"4", Counting(25), Fill(0xcd, 50), "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
        {"5", Fill(0x0c, 20), Bytes("Test With Truncation"), "a3b6167473100ee06e0c796c2955552b"},
        {"6 (131-byte key)", Fill(0xaa, 131), Bytes("Test Using Larger Than Block-Size Key - Hash Key First"),
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
        {"7 (131-byte key)", Fill(0xaa, 131),
         Bytes("This is a test using a larger than block-size key and a larger than block-size data. The key needs "
               "to be hashed before being used by the HMAC algorithm."),
         "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
    };
    return k;
}

TEST(HmacVectors, Md5Rfc2202) {
    for (const HmacCase& c : Rfc2202Md5()) {
        SCOPED_TRACE(c.name);
        UCHAR out[16];
        // The key comes first here, while HmacSha1 takes the data first. Both are byte pointers
        // with a length, so swapped arguments would still compile and show up only as a wrong MAC.
        HmacMd5(c.key.data(), c.key.size(), c.data.data(), c.data.size(), out);
        EXPECT_EQ(ToHex(out, sizeof(out)), c.mac);
    }
}

TEST(HmacVectors, Sha1Rfc2202) {
    for (const HmacCase& c : Rfc2202Sha1()) {
        SCOPED_TRACE(c.name);
        UCHAR out[20];
        HmacSha1(c.data.data(), static_cast<ULONG>(c.data.size()), c.key.data(), static_cast<ULONG>(c.key.size()), out);
        EXPECT_EQ(ToHex(out, sizeof(out)), c.mac);
    }
}

// The MAC of a case through the streaming form, with the key handed over in the given pieces.
std::string StreamingMac(const HmacCase& c, const std::vector<size_t>& keyPieces, ULONG macLength) {
    HMAC_SHA256_CONTEXT ctx;
    HmacSha256Init(&ctx);
    size_t pos = 0;
    // The pieces must not add up to more than the key. Beyond that the reads would leave the key
    // and the unsigned remainder below would wrap to a huge length.
    for (size_t piece : keyPieces) {
        // EXPECT and not ASSERT, because a fatal assertion can only be used in a function that
        // returns void.
        EXPECT_EQ(HmacSha256KeyUpdate(c.key.data() + pos, static_cast<ULONG>(piece), &ctx), 0);
        pos += piece;
    }
    // Whatever the pieces left over goes in last. Pieces of 64 and 1 from a 131-byte key leave 66
    // bytes here, and an empty list would send the whole key in this one call.
    EXPECT_EQ(HmacSha256KeyUpdate(c.key.data() + pos, static_cast<ULONG>(c.key.size() - pos), &ctx), 0);
    // The whole key has to be in before this point, because the first data update ends the key
    // phase and later key updates are refused.
    kxtest::FeedMessage(c.data, kxtest::Feed::kUnevenPieces,
                        [&](const uint8_t* p, size_t n) { HmacSha256Update(p, static_cast<ULONG>(n), &ctx); });
    // Room for a full SHA-256 MAC, so macLength must not exceed 32.
    UCHAR mac[32];
    HmacSha256Final(mac, macLength, &ctx);
    return ToHex(mac, macLength);
}

TEST(HmacVectors, Sha256Rfc4231EveryForm) {
    for (const HmacCase& c : Rfc4231()) {
        SCOPED_TRACE(c.name);
        // Two hex digits make one byte: 64 digits give 32, and the 32 digits of case 5 give 16.
        const auto macLength = static_cast<ULONG>(strlen(c.mac) / 2);
        UCHAR a[32];
        UCHAR b[32];
        HmacSha256(c.key.data(), static_cast<ULONG>(c.key.size()), c.data.data(), static_cast<ULONG>(c.data.size()), a,
                   macLength);
        HmacSha256Digest(c.key.data(), static_cast<ULONG>(c.key.size()), c.data.data(),
                         static_cast<ULONG>(c.data.size()), b, macLength);
        EXPECT_EQ(ToHex(a, macLength), c.mac);
        EXPECT_EQ(ToHex(b, macLength), c.mac);
        // The key in two pieces: split in the middle, and (for long keys) across the one-block limit.
        EXPECT_EQ(StreamingMac(c, {c.key.size() / 2}, macLength), c.mac);
        if (c.key.size() > 64) {
            // The first piece fits in the 64-byte block and the second passes its end at byte 70,
            // leaving 61 bytes for the last call.
            EXPECT_EQ(StreamingMac(c, {40, 30}, macLength), c.mac);
            // Here the first piece fills the block exactly, and the single byte after it is the
            // one that turns the key into a long key.
            EXPECT_EQ(StreamingMac(c, {64, 1}, macLength), c.mac);
        }
    }
}

TEST(HmacVectors, Sha256TruncatedMacIsThePrefix) {
    const auto key = Fill(0x0b, 20);
    UCHAR full[32];
    UCHAR half[32];
    // The marker shows whether a 16-byte request writes further: the byte just behind the MAC must
    // still be 0xEE afterwards.
    memset(half, 0xEE, sizeof(half));
    HmacSha256(key.data(), 20, "Hi There", 8, full, 32);
    HmacSha256(key.data(), 20, "Hi There", 8, half, 16);
    EXPECT_EQ(ToHex(half, 16), ToHex(full, 16));
    EXPECT_EQ(half[16], 0xEE);
}

// Keys of exactly one block are used as they are; one byte more and they are hashed first. A key in
// pieces of 40 and 30 bytes gives the MAC of the 70 bytes at once. Expected values: Python's hmac module.
TEST(HmacEdges, Sha256KeyLengthsAroundOneBlock) {
    const struct {
        size_t keyLength;
        const char* mac;
    } kCases[] = {
        {64, "768a2d8c24889887382eb05f47f29aadbad962f0c09f0b41713c90a759f21c09"},
        {65, "c9de88067c8b0ff2c6cb5c002f7d56166edea4293ea39257d3cf0fd3bcb589cd"},
        {70, "2dcd5d5a78befe3a8676c1d56036b22028fc56fa78e9d2f604090e0f5e136af1"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.keyLength);
        // The name stays empty because the streaming helper reads only the key and the data of a
        // case.
        HmacCase hc{"", Counting(c.keyLength), Bytes("sample message for keylen"), c.mac};
        UCHAR mac[32];
        HmacSha256(hc.key.data(), static_cast<ULONG>(hc.key.size()), hc.data.data(), static_cast<ULONG>(hc.data.size()),
                   mac, 32);
        EXPECT_EQ(ToHex(mac, 32), c.mac);
        EXPECT_EQ(StreamingMac(hc, {40}, 32), c.mac);
        // These pieces add up to 63, so the last call brings 1, 2 or 7 bytes: for the 64-byte key
        // it ends exactly on the block limit, for the other two it crosses it.
        EXPECT_EQ(StreamingMac(hc, {1, 1, 61}, 32), c.mac);
    }
}

TEST(HmacEdges, Sha256KeyUpdateRefusedInDataPhase) {
    HMAC_SHA256_CONTEXT ctx;
    HmacSha256Init(&ctx);
    ASSERT_EQ(HmacSha256KeyUpdate("Jefe", 4, &ctx), 0);
    HmacSha256Update("what do ya want ", 16, &ctx);
    // Taken after the first data update, so it holds the state that the refused call has to leave
    // alone.
    const HMAC_SHA256_CONTEXT before = ctx;
    EXPECT_EQ(HmacSha256KeyUpdate("more key", 8, &ctx), -1);
    EXPECT_EQ(0, memcmp(&before, &ctx, sizeof(ctx)));
    HmacSha256Update("for nothing?", 12, &ctx);
    UCHAR mac[32];
    HmacSha256Final(mac, 32, &ctx);
    // This is the value of case 2 in the SHA-256 table. The message was sent as 16 and 12 bytes
    // around the refused call, so a match shows that the stream carried on undisturbed.
    EXPECT_EQ(ToHex(mac, 32), "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
}

// Empty key and empty data still give the RFC 2104 value (expected values: Python's hmac module).
TEST(HmacEdges, EmptyKeyAndEmptyData) {
    UCHAR md5[16];
    UCHAR sha1[20];
    UCHAR a[32];
    UCHAR b[32];
    // The null pointers come with zero lengths, so the functions must get through without reading
    // from them.
    HmacMd5(nullptr, 0, nullptr, 0, md5);
    HmacSha1(nullptr, 0, nullptr, 0, sha1);
    HmacSha256(nullptr, 0, nullptr, 0, a, 32);
    HmacSha256Digest(nullptr, 0, nullptr, 0, b, 32);
    EXPECT_EQ(ToHex(md5, 16), "74e6f7298a9c2d168935f58c001bad88");
    EXPECT_EQ(ToHex(sha1, 20), "fbdb1d1b18aa6c08324b7d64b71fb76370690e1d");
    EXPECT_EQ(ToHex(a, 32), "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad");
    EXPECT_EQ(ToHex(b, 32), "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad");

    // A Final without any Update enters the data phase itself.
    HMAC_SHA256_CONTEXT ctx;
    HmacSha256Init(&ctx);
    HmacSha256KeyUpdate("Jefe", 4, &ctx);
    HmacSha256Final(a, 32, &ctx);
    // The one-shot call on an empty message supplies the reference value for the streaming result.
    HmacSha256(reinterpret_cast<const UCHAR*>("Jefe"), 4, nullptr, 0, b, 32);
    EXPECT_EQ(ToHex(a, 32), ToHex(b, 32));
}

TEST(HmacEdges, Md5KeyOf65BytesIsHashedAnd64IsNot) {
    const struct {
        size_t keyLength;
        const char* mac;
    } kCases[] = {
        {64, "97ab6e6d25a379fe68467f643cb39943"},
        {65, "01b38c2c14e287040440f49a02dcc6eb"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.keyLength);
        const auto key = Counting(c.keyLength);
        const auto data = Bytes("sample message for keylen");
        UCHAR out[16];
        HmacMd5(key.data(), key.size(), data.data(), data.size(), out);
        EXPECT_EQ(ToHex(out, 16), c.mac);
    }
    // The 65-byte key acts as its 16-byte MD5 digest would.
    const auto key = Counting(65);
    const auto data = Bytes("sample message for keylen");
    MD5_CONTEXT md5;
    UCHAR keyDigest[16];
    Md5Init(&md5);
    Md5Update(&md5, key.data(), 65);
    Md5Final(keyDigest, &md5);
    UCHAR viaLong[16];
    UCHAR viaDigest[16];
    HmacMd5(key.data(), 65, data.data(), data.size(), viaLong);
    HmacMd5(keyDigest, 16, data.data(), data.size(), viaDigest);
    // This compares two computed MACs and needs no stored constant. A 65-byte key is longer than
    // the 64-byte block and is replaced by its digest, so both calls work from the same 16 bytes.
    EXPECT_EQ(ToHex(viaLong, 16), ToHex(viaDigest, 16));
}

}  // namespace test_hmac_vectors
