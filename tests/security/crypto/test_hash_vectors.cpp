// SHA-1, both SHA-256 modules and MD5 on published vectors (FIPS 180, RFC 1321) and on messages whose
// final block holds 55 to 64 bytes, each fed whole, byte by byte and in uneven pieces.
#include <gtest/gtest.h>

#include <cstdio>

#include "driver/security/crypto/md5.h"
#include "driver/security/crypto/sha1.h"
#include "driver/security/crypto/sha256.h"
#include "driver/security/crypto/sha256_core.h"
#include "driver/security/crypto/sha256_ctx.h"
#include "tests/security/crypto/crypto_test_util.h"

using kxtest::Feed;
using kxtest::FeedMessage;
using kxtest::ToHex;

namespace test_hash_vectors {

// The message is `text` repeated `repeat` times. The first four are the FIPS 180 examples (the 112-byte
// one is FIPS 180-2's two-block message); the rest end in a final block of the length in their name.
// Digests of the "a" runs come from an independent implementation (Python's hashlib).
struct HashCase {
    // Appears in the failure trace only; it does not affect the message.
    const char* name;
    const char* text;
    size_t repeat;
    // Digests are lower-case hex and are compared as text with the output of ToHex, so an
    // upper-case digit in a new entry would fail. The one sha256 value serves both SHA-256
    // modules.
    const char* sha1;
    const char* sha256;
    const char* md5;
};

// The lengths surround the padding limit. A final block needs one marker byte and eight length
// bytes, so 55 message bytes just fit (55 + 1 + 8 = 64), while 56 push the length into an extra
// block. At 64 the padding takes up a block of its own. The longer entries repeat this after full
// blocks: 119 = 64 + 55 and 191 = 128 + 63.
const HashCase kHashCases[] = {
    {"empty", "", 1, "da39a3ee5e6b4b0d3255bfef95601890afd80709",
     "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855", "d41d8cd98f00b204e9800998ecf8427e"},
    {"abc", "abc", 1, "a9993e364706816aba3e25717850c26c9cd0d89d",
     "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad", "900150983cd24fb0d6963f7d28e17f72"},
    {"fips_56", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", 1,
     "84983e441c3bd26ebaae4aa1f95129e5e54670f1", "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1",
     "8215ef0796a20bcaaae116d3876c664a"},
    {"fips_112",
     "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",
     1, "a49b2446a02c645bf419f995b67091253a04a259", "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1",
     "03dd8807a93175fb062dfb55dc7d359c"},
    {"million_a", "a", 1000000, "34aa973cd4c4daa4f61eeb2bdbad27316534016f",
     "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0", "7707d6ae4e027c70eea2a935c2296f21"},
    {"final_55", "a", 55, "c1c8bbdc22796e28c0e15163d20899b65621d65a",
     "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318", "ef1772b6dff9a122358552954ad0df65"},
    {"final_56", "a", 56, "c2db330f6083854c99d4b5bfb6e8f29f201be699",
     "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a", "3b0c8ac703f828b04c6c197006d17218"},
    {"final_59", "a", 59, "dbc8b8f59ff85a2b1448ed873484b14bf0507246",
     "111bb261277afd65f0744b247cd3e47d386d71563d0ed995517807d5ebd4fba3", "762fc2665994b217c52c3c2eb7d9f406"},
    {"final_60", "a", 60, "13d956033d9af449bfe2c4ef78c17c20469c4bf1",
     "11ee391211c6256460b6ed375957fadd8061cafbb31daf967db875aebd5aaad4", "cc7ed669cf88f201c3297c6a91e1d18d"},
    {"final_63", "a", 63, "03f09f5b158a7a8cdad920bddc29b81c18a551f5",
     "7d3e74a05d7db15bce4ad9ec0658ea98e3f06eeecf16b4c6fff2da457ddc2f34", "b06521f39153d618550606be297466d5"},
    {"final_64", "a", 64, "0098ba824b5c16427bd7a1122a5a442a25ec644d",
     "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb", "014842d480b571495a4a0363793f7367"},
    {"final_55_of_two_blocks", "a", 119, "ee971065aaa017e0632a8ca6c77bb3bf8b1dfc56",
     "31eba51c313a5c08226adf18d4a359cfdfd8d2e816b13f4af952f7ea6584dcfb", "8a7bd0732ed6a28ce75f6dabc90e1613"},
    {"final_63_of_three_blocks", "a", 191, "f0d0429532d8c279879349ef6d15ec39a1f337c7",
     "311834ddbafe20677dddbf9f4beb2b5b0b9e6ee97dddb70fce4e8f62c1b7518d", "16e2824f7a3f00ef0028994182071953"},
};

const Feed kFeeds[] = {Feed::kWhole, Feed::kByteByByte, Feed::kUnevenPieces};

// Hashes with a context of its own, so nothing carries over between cases. FeedMessage cuts the
// message as `feed` says and hands the pieces to the lambda, which passes them to the context. The
// length is a signed INT here, unlike the ULONG of the other hashes.
std::string Sha1Of(const std::vector<uint8_t>& msg, Feed feed) {
    SHA1_CONTEXT ctx;
    Sha1Init(&ctx);
    FeedMessage(msg, feed, [&](const uint8_t* p, size_t n) { Sha1Update(&ctx, p, static_cast<INT>(n)); });
    UCHAR out[SHA1_DIGEST_SIZE];
    Sha1Final(&ctx, out);
    return ToHex(out, sizeof(out));
}

// Module A: the context is the last argument of the update, and the digest buffer the first
// argument of the finish call.
std::string Sha256AOf(const std::vector<uint8_t>& msg, Feed feed) {
    SHA256_CONTEXT ctx;
    Sha256Init(&ctx);
    FeedMessage(msg, feed, [&](const uint8_t* p, size_t n) { Sha256Update(p, static_cast<ULONG>(n), &ctx); });
    UCHAR out[SHA256_DIGEST_SIZE];
    Sha256Finish(out, &ctx);
    return ToHex(out, sizeof(out));
}

// Module B: the context comes first in all three calls, the reverse of module A's update and
// finish.
std::string Sha256BOf(const std::vector<uint8_t>& msg, Feed feed) {
    SHA256_DIGEST_CONTEXT ctx;
    Sha256CtxInit(&ctx);
    FeedMessage(msg, feed, [&](const uint8_t* p, size_t n) { Sha256CtxUpdate(&ctx, p, static_cast<ULONG>(n)); });
    UCHAR out[SHA256_DIGEST_SIZE];
    Sha256CtxFinal(&ctx, out);
    return ToHex(out, sizeof(out));
}

// Mixed order: the update takes the context first, but the final call takes the digest buffer
// first.
std::string Md5Of(const std::vector<uint8_t>& msg, Feed feed) {
    MD5_CONTEXT ctx;
    Md5Init(&ctx);
    FeedMessage(msg, feed, [&](const uint8_t* p, size_t n) { Md5Update(&ctx, p, static_cast<ULONG>(n)); });
    UCHAR out[MD5_DIGEST_SIZE];
    Md5Final(out, &ctx);
    return ToHex(out, sizeof(out));
}

TEST(HashVectors, EveryModuleMatchesInEveryFeed) {
    for (const HashCase& c : kHashCases) {
        // Built once per case and shared by the feeds, so a difference between feeds can come only
        // from how the message is cut, not from its content.
        const auto msg = kxtest::Repeat(c.text, c.repeat);
        for (Feed feed : kFeeds) {
            SCOPED_TRACE(std::string(c.name) + " fed " + kxtest::FeedName(feed));
            EXPECT_EQ(Sha1Of(msg, feed), c.sha1);
            EXPECT_EQ(Sha256AOf(msg, feed), c.sha256);
            EXPECT_EQ(Sha256BOf(msg, feed), c.sha256);
            EXPECT_EQ(Md5Of(msg, feed), c.md5);
        }
    }
}

// SHA-1 and SHA-256 run on the processor's SHA instructions where it has them: the same vectors through
// SHA-1 and both SHA-256 modules on the portable code and on the instructions (that case skipped on a
// processor without them).
TEST(HashVectors, ShaOnEachEngine) {
    // The portable code runs first, so it is covered even where the second pass is skipped. That
    // skip leaves the hardware setting off until the line after the loop.
    for (const bool instructions : {false, true}) {
        if (instructions && !kxcrypto::Sha256CoreHardwareAvailable()) {
            std::printf("no SHA instructions on this processor: only the portable code ran\n");
            continue;
        }
        // Set before the pass creates any context, so no message is hashed partly on one engine
        // and partly on the other. The same switch is in force for the SHA-1 and the SHA-256
        // checks.
        kxcrypto::Sha256CoreAllowHardware(instructions ? TRUE : FALSE);
        for (const HashCase& c : kHashCases) {
            const auto msg = kxtest::Repeat(c.text, c.repeat);
            for (Feed feed : {Feed::kWhole, Feed::kUnevenPieces}) {
                SCOPED_TRACE(std::string(c.name) + " fed " + kxtest::FeedName(feed) +
                             (instructions ? " on the SHA instructions" : " on the portable code"));
                EXPECT_EQ(Sha1Of(msg, feed), c.sha1);
                EXPECT_EQ(Sha256AOf(msg, feed), c.sha256);
                EXPECT_EQ(Sha256BOf(msg, feed), c.sha256);
            }
        }
    }
    // The setting outlasts this test, so it is turned on again for those that follow.
    kxcrypto::Sha256CoreAllowHardware(TRUE);
}

TEST(HashVectors, OneShotForms) {
    for (const HashCase& c : kHashCases) {
        SCOPED_TRACE(c.name);
        const auto msg = kxtest::Repeat(c.text, c.repeat);
        UCHAR a[SHA256_DIGEST_SIZE];
        UCHAR b[SHA256_DIGEST_SIZE];
        // The two one-shot calls take their arguments in opposite order: Sha256 has the digest
        // buffer first, Sha256Digest has it last.
        Sha256(a, msg.data(), static_cast<ULONG>(msg.size()));
        Sha256Digest(msg.data(), static_cast<ULONG>(msg.size()), b);
        EXPECT_EQ(ToHex(a, sizeof(a)), c.sha256);
        EXPECT_EQ(ToHex(b, sizeof(b)), c.sha256);
    }
}

// RFC 1321, appendix A.5.
TEST(HashVectors, Md5Rfc1321Suite) {
    // Two of these entries reach past one block's padding limit: the 62-character text leaves no
    // room for the length in its own block, and the 80 digits fill one block and put 16 bytes in
    // the next.
    const struct {
        const char* text;
        const char* md5;
    } kSuite[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& c : kSuite) {
        for (Feed feed : kFeeds) {
            SCOPED_TRACE(std::string(c.text) + " fed " + kxtest::FeedName(feed));
            EXPECT_EQ(Md5Of(kxtest::Bytes(c.text), feed), c.md5);
        }
    }
}

TEST(HashEdges, Sha1NonPositiveLengthAbsorbsNothing) {
    SHA1_CONTEXT ctx;
    Sha1Init(&ctx);
    Sha1Update(&ctx, "abc", 3);
    // The bytes are non-zero and follow a real message, so absorbing even one would change the
    // digest from that of "abc". A length of -5 taken as unsigned would become 4294967291 and read
    // far beyond these four bytes.
    const UCHAR junk[4] = {1, 2, 3, 4};
    Sha1Update(&ctx, junk, 0);
    Sha1Update(&ctx, junk, -5);
    UCHAR out[SHA1_DIGEST_SIZE];
    Sha1Final(&ctx, out);
    EXPECT_EQ(ToHex(out, sizeof(out)), "a9993e364706816aba3e25717850c26c9cd0d89d");
}

TEST(HashEdges, Sha1FinalLeavesAFreshContext) {
    SHA1_CONTEXT ctx;
    Sha1Init(&ctx);
    // 76 bytes are one full block plus 12 left in the buffer, so at the final call the context
    // holds a changed state, a count and buffered data, all of which must be reset.
    Sha1Update(&ctx, "some earlier message that spans more than one block of sixty-four bytes.....", 76);
    UCHAR out[SHA1_DIGEST_SIZE];
    Sha1Final(&ctx, out);
    // There is deliberately no Sha1Init before this update: the digest of "abc" comes out right
    // only if Sha1Final has restored the starting state and dropped the old count and buffer.
    Sha1Update(&ctx, "abc", 3);
    Sha1Final(&ctx, out);
    EXPECT_EQ(ToHex(out, sizeof(out)), "a9993e364706816aba3e25717850c26c9cd0d89d");
}

TEST(HashEdges, Md5FinalClearsTheContext) {
    MD5_CONTEXT ctx;
    Md5Init(&ctx);
    Md5Update(&ctx, "abc", 3);
    UCHAR out[MD5_DIGEST_SIZE];
    Md5Final(out, &ctx);
    // The comparison covers the whole structure, so any byte left over from the message or state
    // fails it. Unlike SHA-1 above, the context is not ready for reuse: all-zero chaining values
    // are not MD5's starting values, so a new message needs Md5Init.
    MD5_CONTEXT zero{};
    EXPECT_EQ(0, memcmp(&ctx, &zero, sizeof(ctx)));
}

TEST(HashEdges, Sha256FinalWritesOnlyTheAskedPrefix) {
    const char* kAbc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
    // Covers no output, a single byte, half the digest, one byte short of it and all of it.
    for (ULONG len : {0u, 1u, 16u, 31u, 32u}) {
        SCOPED_TRACE(len);
        // Larger than the digest, so that out[len] is still inside the array when len is 32. The
        // fill differs from the digest byte at each tested position below 32, so writing one byte
        // too many is noticed.
        UCHAR out[40];
        memset(out, 0xEE, sizeof(out));
        SHA256_CONTEXT ctx;
        Sha256Init(&ctx);
        Sha256Update("abc", 3, &ctx);
        Sha256Final(out, &ctx, len);
        // Each byte is two hex characters: for a length of 16, the first 32 characters of the full
        // digest are expected.
        EXPECT_EQ(ToHex(out, len), std::string(kAbc, 2 * len));
        EXPECT_EQ(out[len], 0xEE);
    }
}

// Module B keeps the unused tail of its buffer zero; its transform compresses and clears the buffer.
TEST(HashEdges, Sha256ModuleBBufferInvariant) {
    SHA256_DIGEST_CONTEXT ctx;
    Sha256CtxInit(&ctx);
    const auto msg = kxtest::Repeat("x", 100);
    Sha256CtxUpdate(&ctx, msg.data(), 100);
    // Of the 100 bytes, 64 were compressed as a full block and 36 wait in the buffer, while
    // `total` counts all of them.
    EXPECT_EQ(ctx.used, 36u);
    EXPECT_EQ(ctx.total, 100u);
    for (ULONG i = ctx.used; i < 64; ++i) ASSERT_EQ(ctx.buffer[i], 0) << i;
    // Called directly on a partly filled buffer: it must compress the 36 bytes with their zero
    // tail, then leave the buffer empty and cleared, so that the invariant also holds for the next
    // block.
    Sha256CtxTransform(&ctx);
    EXPECT_EQ(ctx.used, 0u);
    for (UCHAR b : ctx.buffer) ASSERT_EQ(b, 0);
}

// Module A's count carries into its high word when the low word wraps: a context that has seen
// 2^32 - 3 bytes (set up directly) takes 5 more and reports a 2^32 + 2 byte message length.
TEST(HashEdges, Sha256ModuleACountCarries) {
    SHA256_CONTEXT ctx{};
    Sha256Init(&ctx);
    // Written after Sha256Init, which begins a new message. The count is in bytes: 0xFFFFFFFD + 5
    // = 0x100000002, which leaves 2 in the low word and 1 in the high word. No digest is taken,
    // since the context has not really absorbed that many bytes.
    ctx.count[0] = 0xFFFFFFFD;
    Sha256Update("abcde", 5, &ctx);
    EXPECT_EQ(ctx.count[0], 2u);
    EXPECT_EQ(ctx.count[1], 1u);
}

}  // namespace test_hash_vectors
