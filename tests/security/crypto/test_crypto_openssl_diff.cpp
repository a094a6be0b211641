// Differential test against OpenSSL (test-only; the driver never links it): random messages and keys
// through every hash and HMAC, random exponentiations through BigIntegerModExp, and 100 random
// Diffie-Hellman private values on the RFC 3526 group-5 prime, compared with BN_mod_exp. Skipped where
// OpenSSL is not available (the 32-bit build).
#include <gtest/gtest.h>

#include <random>

#include "driver/security/crypto/big_integer.h"
#include "driver/security/crypto/big_integer_mont.h"
#include "driver/security/crypto/dh.h"
#include "driver/security/crypto/hmac_md5.h"
#include "driver/security/crypto/hmac_sha1.h"
#include "driver/security/crypto/hmac_sha256.h"
#include "driver/security/crypto/md5.h"
#include "driver/security/crypto/sha1.h"
#include "driver/security/crypto/sha256.h"
#include "driver/security/crypto/sha256_ctx.h"
#include "tests/security/crypto/crypto_test_util.h"

#if KX_HAVE_OPENSSL
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#endif

namespace test_crypto_openssl_diff {

#if KX_HAVE_OPENSSL

using Bytes = std::vector<uint8_t>;
using kxtest::ToHex;

// Takes the low eight bits of one generator draw per byte, so the length asked for also decides
// where the shared generator stands afterwards: a changed size shifts the random input that
// follows it in the test.
Bytes RandomBytes(std::mt19937& rng, size_t n) {
    Bytes v(n);
    for (auto& b : v) b = static_cast<uint8_t>(rng());
    return v;
}

// Reference digest as hex text, to compare with ToHex of the driver's output. The check is an
// EXPECT because gtest's ASSERT macros return without a value and so do not compile in a function
// that returns a string.
std::string OpenSslDigest(const EVP_MD* md, const Bytes& msg) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EXPECT_EQ(EVP_Digest(msg.data(), msg.size(), out, &len, md, nullptr), 1);
    return ToHex(out, len);
}

std::string OpenSslHmac(const EVP_MD* md, const Bytes& key, const Bytes& msg) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    // An empty vector may return a null data(), and OpenSSL reads a null HMAC key as "no key
    // given" rather than as a key of length zero. The dummy byte supplies a valid pointer; the
    // length passed is still 0, so its value is not used.
    static const unsigned char kEmpty[1] = {0};
    EXPECT_NE(
        HMAC(md, key.empty() ? kEmpty : key.data(), static_cast<int>(key.size()), msg.data(), msg.size(), out, &len),
        nullptr);
    return ToHex(out, len);
}

// Random pieces of the message, so that every buffering state is reached.
template <class Fn>
void FeedRandomly(std::mt19937& rng, const Bytes& msg, Fn fn) {
    size_t pos = 0;
    // The body runs before the test, so an empty message still makes one update call with length
    // 0. A draw of 0 in mid-message also gives an empty piece, and the loop then just draws again.
    do {
        // Pieces run from 0 to 149 bytes, cut to what is left: with 40 bytes remaining, a draw of
        // 120 feeds 40 and ends the loop. The upper end is more than two 64-byte blocks, so one
        // piece can complete a partly filled block, pass a whole one and leave a tail.
        size_t n = std::min<size_t>(msg.size() - pos, rng() % 150);
        fn(msg.data() + pos, n);
        pos += n;
    } while (pos < msg.size());
}

TEST(OpenSslDifferential, HashesAndHmacs) {
    // The fixed seed makes a failing round repeatable. Message, key and piece lengths all come
    // from this one generator, so an added or removed draw changes the inputs of the later rounds
    // too.
    std::mt19937 rng(20240601);
    for (int round = 0; round < 200; ++round) {
        // Rounds 0 to 189 use 0 to 299 bytes, which covers the padding cases around a block end;
        // the last ten use 2000 to 4999 for long runs of blocks. Keys of 0 to 199 bytes fall on
        // both sides of the 64-byte block, above which HMAC hashes the key first.
        const size_t msgLength = round < 190 ? rng() % 300 : 2000 + rng() % 3000;
        const Bytes msg = RandomBytes(rng, msgLength);
        const Bytes key = RandomBytes(rng, rng() % 200);
        SCOPED_TRACE(testing::Message() << "round " << round << ", message " << msgLength << ", key " << key.size());

        SHA1_CONTEXT sha1;
        Sha1Init(&sha1);
        FeedRandomly(rng, msg, [&](const uint8_t* p, size_t n) { Sha1Update(&sha1, p, static_cast<INT>(n)); });
        UCHAR d1[20];
        Sha1Final(&sha1, d1);
        EXPECT_EQ(ToHex(d1, 20), OpenSslDigest(EVP_sha1(), msg));

        // The two SHA-256 modules receive the same message, cut at different random places, and
        // are compared separately with one reference, so a failure tells which module is wrong.
        // Their argument orders differ: Sha256Update takes the context last, Sha256CtxUpdate takes
        // it first.
        SHA256_CONTEXT a;
        Sha256Init(&a);
        FeedRandomly(rng, msg, [&](const uint8_t* p, size_t n) { Sha256Update(p, static_cast<ULONG>(n), &a); });
        UCHAR da[32];
        Sha256Finish(da, &a);
        SHA256_DIGEST_CONTEXT b;
        Sha256CtxInit(&b);
        FeedRandomly(rng, msg, [&](const uint8_t* p, size_t n) { Sha256CtxUpdate(&b, p, static_cast<ULONG>(n)); });
        UCHAR db[32];
        Sha256CtxFinal(&b, db);
        const std::string sha256 = OpenSslDigest(EVP_sha256(), msg);
        EXPECT_EQ(ToHex(da, 32), sha256);
        EXPECT_EQ(ToHex(db, 32), sha256);

        MD5_CONTEXT md5;
        Md5Init(&md5);
        FeedRandomly(rng, msg, [&](const uint8_t* p, size_t n) { Md5Update(&md5, p, static_cast<ULONG>(n)); });
        UCHAR dm[16];
        Md5Final(dm, &md5);
        EXPECT_EQ(ToHex(dm, 16), OpenSslDigest(EVP_md5(), msg));

        UCHAR hm[16];
        HmacMd5(key.data(), key.size(), msg.data(), msg.size(), hm);
        EXPECT_EQ(ToHex(hm, 16), OpenSslHmac(EVP_md5(), key, msg));
        UCHAR h1[20];
        // HmacSha1 takes the message before the key, while the other HMAC calls here take the key
        // first. Both are byte pointers with lengths, so a swapped pair would compile and show up
        // just as a wrong digest.
        HmacSha1(msg.data(), static_cast<ULONG>(msg.size()), key.data(), static_cast<ULONG>(key.size()), h1);
        EXPECT_EQ(ToHex(h1, 20), OpenSslHmac(EVP_sha1(), key, msg));

        const std::string hmac256 = OpenSslHmac(EVP_sha256(), key, msg);
        UCHAR ha[32];
        UCHAR hb[32];
        HmacSha256(key.data(), static_cast<ULONG>(key.size()), msg.data(), static_cast<ULONG>(msg.size()), ha, 32);
        HmacSha256Digest(key.data(), static_cast<ULONG>(key.size()), msg.data(), static_cast<ULONG>(msg.size()), hb,
                         32);
        EXPECT_EQ(ToHex(ha, 32), hmac256);
        EXPECT_EQ(ToHex(hb, 32), hmac256);

        // The streaming form with the key and the data both in random pieces.
        HMAC_SHA256_CONTEXT hc;
        // The key is fed completely before the first data byte, and no call marks the change from
        // one to the other. Key pieces must return 0, including the zero-length piece that an
        // empty key produces.
        HmacSha256Init(&hc);
        FeedRandomly(rng, key, [&](const uint8_t* p, size_t n) {
            EXPECT_EQ(HmacSha256KeyUpdate(p, static_cast<ULONG>(n), &hc), 0);
        });
        FeedRandomly(rng, msg, [&](const uint8_t* p, size_t n) { HmacSha256Update(p, static_cast<ULONG>(n), &hc); });
        UCHAR hs[32];
        HmacSha256Final(hs, 32, &hc);
        EXPECT_EQ(ToHex(hs, 32), hmac256);
    }
}

// Lets unique_ptr release OpenSSL numbers, so a failed ASSERT that returns early from a test does
// not leak them.
struct BnDeleter {
    void operator()(BIGNUM* p) const { BN_free(p); }
};
using Bn = std::unique_ptr<BIGNUM, BnDeleter>;

// Reads the bytes as a big-endian number into a new BIGNUM that the caller owns. Used as a
// temporary in a call, it lives until the end of the full expression, so passing BnFrom(x).get()
// straight to BN_mod_exp is valid.
Bn BnFrom(const Bytes& b) { return Bn(BN_bin2bn(b.data(), static_cast<int>(b.size()), nullptr)); }

// Writes the number big-endian, padded with leading zeros to exactly `length` bytes: 5 in four
// bytes becomes 00 00 00 05. The fixed width is what lets results with leading zeros be compared
// as text with BigIntegerEncode's output. A number that does not fit fails the check.
Bytes BnTo(const BIGNUM* n, size_t length) {
    Bytes out(length);
    EXPECT_EQ(BN_bn2binpad(n, out.data(), static_cast<int>(length)), static_cast<int>(length));
    return out;
}

// Every odd modulus length from one to the largest (its top digit set), with an exponent as long, on both
// product paths: the row steps of the products (single columns, a four-column step, eight-column steps)
// and the table read take every mix of lengths.
TEST(OpenSslDifferential, ModExpOfEveryLength) {
    std::mt19937 rng(79);
    BN_CTX* ctx = BN_CTX_new();
    for (int hardware = 0; hardware < 2; ++hardware) {
        kxcrypto::BigIntegerMontgomeryAllowHardware(hardware ? TRUE : FALSE);
        for (INT digits = 1; digits <= BIG_INTEGER_MAX_DIGITS; ++digits) {
            Bytes mod = RandomBytes(rng, 4 * static_cast<size_t>(digits));
            // Byte 0 is the most significant. Its top bit makes the modulus use its full digit
            // count, and the low bit of the last byte makes it odd.
            mod[0] |= 0x80;
            mod.back() |= 0x01;
            if (digits == 1) mod.back() |= 0x02;  // above 1
            Bytes base = RandomBytes(rng, 4 * static_cast<size_t>(digits));
            // With the top bit clear, the base is below 2^(32 * digits - 1), and the modulus is
            // above that. For one digit the base is at most 0x7FFFFFFF and the modulus at least
            // 0x80000001.
            base[0] &= 0x7F;  // below the modulus
            const Bytes exp = RandomBytes(rng, 4 * static_cast<size_t>(digits));
            SCOPED_TRACE(testing::Message() << digits << " digits, hardware " << hardware);

            std::vector<BIG_INTEGER_DIGIT> b(digits), c(digits), d(digits), a(digits);
            // Each digit holds four bytes, so the byte arrays fill the digit arrays exactly. Both
            // libraries start from the same big-endian bytes.
            BigIntegerDecode(b.data(), digits, base.data(), static_cast<INT>(base.size()));
            BigIntegerDecode(c.data(), digits, exp.data(), static_cast<INT>(exp.size()));
            BigIntegerDecode(d.data(), digits, mod.data(), static_cast<INT>(mod.size()));
            BigIntegerModExp(a.data(), b.data(), c.data(), digits, d.data(), digits);
            Bytes ours(mod.size());
            BigIntegerEncode(ours.data(), static_cast<INT>(ours.size()), a.data(), digits);

            Bn r(BN_new());
            ASSERT_EQ(BN_mod_exp(r.get(), BnFrom(base).get(), BnFrom(exp).get(), BnFrom(mod).get(), ctx), 1);
            EXPECT_EQ(ToHex(ours), ToHex(BnTo(r.get(), mod.size())));
        }
    }
    // The setting belongs to no context and outlasts the loop, so it is switched back on for the
    // tests that run afterwards.
    kxcrypto::BigIntegerMontgomeryAllowHardware(TRUE);
    BN_CTX_free(ctx);
}

// 1536-bit moduli (the Diffie-Hellman group's size, whose products and reductions run eight rows at a
// time over registers) with the operands that carry through every limb: all-ones limbs, the modulus minus
// one and two, runs of zero limbs, a lone top bit; on both product paths.
TEST(OpenSslDifferential, ModExp1536WithEveryCarry) {
    // 192 bytes are 1536 bits, or the 48 digits passed to the big-integer calls below.
    constexpr size_t kBytes = 192;
    const Bytes allOnes(kBytes, 0xFF);
    Bytes sparse(kBytes, 0);  // 2^1535 + 1
    sparse[0] = 0x80;
    sparse.back() = 0x01;
    Bytes group5(kBytes);
    Bn p(BN_get_rfc3526_prime_1536(nullptr));
    BN_bn2binpad(p.get(), group5.data(), static_cast<int>(kBytes));
    Bytes halfOnes(kBytes, 0);  // ones in the low half, zeros above
    for (size_t i = kBytes / 2; i < kBytes; ++i) halfOnes[i] = 0xFF;
    Bytes topBit(kBytes, 0);
    topBit[0] = 0x80;
    Bytes one(kBytes, 0);
    one.back() = 0x01;

    BN_CTX* ctx = BN_CTX_new();
    // The casts give the list one element type: allOnes is const, but sparse and group5 are not,
    // and a braced list of mixed pointer types cannot be deduced.
    for (const Bytes* modulus : {&allOnes, static_cast<const Bytes*>(&sparse), static_cast<const Bytes*>(&group5)}) {
        Bn mod(BnFrom(*modulus));
        // The subtraction works in place, so it is done on copies; `mod` itself stays intact as
        // the modulus of the reference calculation.
        Bn minusOne(BN_dup(mod.get()));
        BN_sub_word(minusOne.get(), 1);
        Bn minusTwo(BN_dup(mod.get()));
        BN_sub_word(minusTwo.get(), 2);
        // The first two bases equal -1 and -2 modulo the modulus, which gives results that can be
        // checked by hand: minus one raised to an even exponent is 1, and minus two squared is 4.
        // All five are below each of the three moduli.
        const Bytes bases[] = {BnTo(minusOne.get(), kBytes), BnTo(minusTwo.get(), kBytes), halfOnes, Bytes(kBytes, 0),
                               one};
        // The lone top bit is 2^1535, a single one followed by 1535 zero bits. The one-byte
        // exponent 2 is decoded into 48 digits as well, so its 47 upper digits are zero.
        const Bytes exponents[] = {allOnes, BnTo(minusOne.get(), kBytes), topBit, Bytes{0x02}};
        for (int hardware = 0; hardware < 2; ++hardware) {
            kxcrypto::BigIntegerMontgomeryAllowHardware(hardware ? TRUE : FALSE);
            for (size_t bi = 0; bi < sizeof(bases) / sizeof(bases[0]); ++bi) {
                const Bytes& base = bases[bi];
                for (size_t ei = 0; ei < sizeof(exponents) / sizeof(exponents[0]); ++ei) {
                    const Bytes& exp = exponents[ei];
                    SCOPED_TRACE(testing::Message() << "modulus " << ToHex(*modulus).substr(0, 16) << ", base " << bi
                                                    << ", exponent " << ei << ", hardware " << hardware);
                    // The result starts with a non-zero fill, so digits left unwritten show up.
                    // From a zeroed array, the zero base would appear to pass even if nothing had
                    // been stored.
                    std::vector<BIG_INTEGER_DIGIT> b(48), c(48), d(48), a(48, 0xDEADBEEF);
                    BigIntegerDecode(b.data(), 48, base.data(), static_cast<INT>(base.size()));
                    BigIntegerDecode(c.data(), 48, exp.data(), static_cast<INT>(exp.size()));
                    BigIntegerDecode(d.data(), 48, modulus->data(), static_cast<INT>(modulus->size()));
                    BigIntegerModExp(a.data(), b.data(), c.data(), 48, d.data(), 48);
                    Bytes ours(kBytes);
                    BigIntegerEncode(ours.data(), static_cast<INT>(kBytes), a.data(), 48);
                    Bn r(BN_new());
                    ASSERT_EQ(BN_mod_exp(r.get(), BnFrom(base).get(), BnFrom(exp).get(), mod.get(), ctx), 1);
                    EXPECT_EQ(ToHex(ours), ToHex(BnTo(r.get(), kBytes)));
                }
            }
        }
    }
    kxcrypto::BigIntegerMontgomeryAllowHardware(TRUE);
    BN_CTX_free(ctx);
}

TEST(OpenSslDifferential, ModExpOfRandomSizes) {
    std::mt19937 rng(77);
    BN_CTX* ctx = BN_CTX_new();
    for (int round = 0; round < 80; ++round) {
        // Rounds 4k and 4k + 1 (an even and an odd modulus) on the processor's multiply and carry-chain
        // instructions where it has them, 4k + 2 and 4k + 3 on the portable products.
        kxcrypto::BigIntegerMontgomeryAllowHardware((round & 2) == 0 ? TRUE : FALSE);
        const INT digits = 1 + static_cast<INT>(rng() % BIG_INTEGER_MAX_DIGITS);
        // The exponent length is drawn separately from the modulus length, so a short modulus can
        // meet a long exponent and the reverse.
        const INT expDigits = 1 + static_cast<INT>(rng() % BIG_INTEGER_MAX_DIGITS);
        Bytes mod = RandomBytes(rng, 4 * static_cast<size_t>(digits));
        mod[0] |= 0x01;                                                        // keep the top digit non-zero
        // Clears the low bit, then sets it to the parity of the round. With the top byte already
        // non-zero, even a one-digit even modulus is at least 0x01000000, so 0 and 1 cannot occur.
        mod.back() = static_cast<uint8_t>((mod.back() & 0xFE) | (round & 1));  // odd and even moduli
        // Unlike in the tests above, the base is not forced below the modulus: a base starting
        // with 0xF0 can meet a modulus starting with 0x03, and the result must still be fully
        // reduced.
        const Bytes base = RandomBytes(rng, 4 * static_cast<size_t>(digits));
        const Bytes exp = RandomBytes(rng, 4 * static_cast<size_t>(expDigits));
        SCOPED_TRACE(testing::Message() << "round " << round << ": " << digits << " digits, exponent " << expDigits);

        std::vector<BIG_INTEGER_DIGIT> b(digits), c(expDigits), d(digits), a(digits);
        BigIntegerDecode(b.data(), digits, base.data(), static_cast<INT>(base.size()));
        BigIntegerDecode(c.data(), expDigits, exp.data(), static_cast<INT>(exp.size()));
        BigIntegerDecode(d.data(), digits, mod.data(), static_cast<INT>(mod.size()));
        BigIntegerModExp(a.data(), b.data(), c.data(), expDigits, d.data(), digits);
        Bytes ours(mod.size());
        BigIntegerEncode(ours.data(), static_cast<INT>(ours.size()), a.data(), digits);

        Bn r(BN_new());
        ASSERT_EQ(BN_mod_exp(r.get(), BnFrom(base).get(), BnFrom(exp).get(), BnFrom(mod).get(), ctx), 1);
        EXPECT_EQ(ToHex(ours), ToHex(BnTo(r.get(), mod.size())));
    }
    kxcrypto::BigIntegerMontgomeryAllowHardware(TRUE);
    BN_CTX_free(ctx);
}

TEST(OpenSslDifferential, DiffieHellmanGroup5) {
    BN_CTX* ctx = BN_CTX_new();
    Bn p(BN_get_rfc3526_prime_1536(nullptr));
    // Both sides must use the same prime before any comparison of powers means something, so a
    // mismatch ends the test here.
    ASSERT_EQ(ToHex(BnTo(p.get(), DH_PRIME_LENGTH)), ToHex(DhGroup5Prime, DH_PRIME_LENGTH));
    // The group's generator is 2, so the reference public key is 2 raised to the private value,
    // modulo the prime.
    Bn two(BN_new());
    BN_set_word(two.get(), 2);

    std::mt19937 rng(4242);
    constexpr int kExponents = 100;
    // All key pairs are kept, because the second loop combines the private value of one with the
    // public key of its neighbour.
    std::vector<Bytes> priv(kExponents);
    std::vector<Bytes> pub(kExponents);
    for (int i = 0; i < kExponents; ++i) {
        priv[i] = RandomBytes(rng, 192);
        // The output is written through a raw pointer, so the vector needs its full size
        // beforehand. `len` starts at 0, which makes the check after the call prove that the
        // length was reported.
        pub[i].resize(DH_PRIME_LENGTH);
        ULONG len = 0;
        DhGeneratePublicKey(priv[i].data(), 192, pub[i].data(), &len);
        ASSERT_EQ(len, DH_PRIME_LENGTH);
        Bn r(BN_new());
        ASSERT_EQ(BN_mod_exp(r.get(), two.get(), BnFrom(priv[i]).get(), p.get(), ctx), 1);
        EXPECT_EQ(ToHex(pub[i]), ToHex(BnTo(r.get(), DH_PRIME_LENGTH))) << "exponent " << i;
    }
    // Neighbours exchange: both sides agree, and agree with OpenSSL.
    for (int i = 0; i + 1 < kExponents; i += 2) {
        // The pairs are (0, 1), (2, 3) and so on up to (98, 99). Each side raises the other's
        // public key to its own private value, and both must arrive at 2^(a * b) modulo the prime.
        UCHAR s1[DH_PRIME_LENGTH];
        UCHAR s2[DH_PRIME_LENGTH];
        ULONG len = 0;
        ASSERT_EQ(DhComputeSharedSecret(priv[i].data(), 192, pub[i + 1].data(), 192, s1, &len), STATUS_SUCCESS);
        ASSERT_EQ(DhComputeSharedSecret(priv[i + 1].data(), 192, pub[i].data(), 192, s2, &len), STATUS_SUCCESS);
        EXPECT_EQ(ToHex(s1, 192), ToHex(s2, 192)) << "pair " << i;
        // Two sides making the same mistake could still agree, so the secret is also compared with
        // OpenSSL. Checking s1 is enough, since s2 has just been compared with it.
        Bn r(BN_new());
        ASSERT_EQ(BN_mod_exp(r.get(), BnFrom(pub[i + 1]).get(), BnFrom(priv[i]).get(), p.get(), ctx), 1);
        EXPECT_EQ(ToHex(s1, 192), ToHex(BnTo(r.get(), DH_PRIME_LENGTH))) << "pair " << i;
    }
    BN_CTX_free(ctx);
}

#else

// Gives the build without OpenSSL one test that is reported as skipped, so the missing comparison
// stays visible in the results.
TEST(OpenSslDifferential, Skipped) { GTEST_SKIP() << "OpenSSL is not available in this build"; }

#endif

}  // namespace test_crypto_openssl_diff
