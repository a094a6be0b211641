// The key hierarchy of the supplicant and the authenticator against published vectors (the 802.11i PRF
// test vectors, RFC 2202's HMAC-MD5, RFC 3394's key wrap) and, where no published vector fits, values
// computed independently with Python's hmac/hashlib (HMAC-SHA1 under a 16-byte KCK, KDF-SHA256).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "driver/frame/port.h"
#include "driver/security/crypto/keywrap.h"
#include "driver/security/eapol_key.h"
#include "driver/security/security.h"
#include "tests/security/crypto/crypto_test_util.h"
#include "tests/support/adapter_fixture.h"

namespace kxtest {
namespace test_eapol_key {

using Bytes = std::vector<uint8_t>;

// Only reinterprets the pointer. The length does not travel with it, so callers pass strlen or a
// literal count and leave the terminator out of the hash.
const UCHAR* U(const char* s) { return reinterpret_cast<const UCHAR*>(s); }

class EapolKey : public AdapterFixture {};

struct PrfVector {
    const char* name;
    Bytes key;
    const char* label;
    const char* data;
    // Hex of 64 bytes. The shorter requests below are checked against a prefix of the same string,
    // so one vector serves three lengths.
    const char* prf512;
};

// The PRF fills its output in 20-byte HMAC-SHA1 blocks and does not cut the last one, so a
// caller's buffer must hold the requested length rounded up to a multiple of 20. The 0xEE fill
// shows where writing stopped.
TEST_F(EapolKey, PrfGivesThePublishedVectorsInWholeBlocks) {
    const PrfVector vectors[] = {
        {"case 1", Bytes(20, 0x0b), "prefix", "Hi There",
         "bcd4c650b30b9684951829e0d75f9d54b862175ed9f00606e17d8da35402ffee"
         "75df78c3d31e0f889f012120c0862beb67753e7439ae242edb8373698356cf5a"},
        {"case 2", Bytes{'J', 'e', 'f', 'e'}, "prefix-2", "what do ya want for nothing?",
         "47c4908e30c947521ad20be9053450ecbea23d3aa604b77326d8b3825ff7475c"
         "06f51fb9c5313d1e9f90d897d134b72e090fc23150bc8414382043418678e700"},
    };
    for (const auto& v : vectors) {
        SCOPED_TRACE(v.name);
        const Bytes want = FromHex(v.prf512);
        // PRF-512: four blocks, 80 bytes written; the 64 asked for are the vector.
        Bytes out(96, 0xEE);
        PRF(pAd, v.key.data(), static_cast<ULONG>(v.key.size()), U(v.label), static_cast<ULONG>(std::strlen(v.label)),
            U(v.data), static_cast<ULONG>(std::strlen(v.data)), out.data(), 64);
        EXPECT_EQ(Bytes(out.begin(), out.begin() + 64), want);
        // Bytes 64 to 79 are the rest of block four. A buffer of exactly 64 bytes would be overrun
        // by 16.
        EXPECT_NE(Bytes(out.begin() + 64, out.begin() + 80), Bytes(16, 0xEE));
        EXPECT_EQ(Bytes(out.begin() + 80, out.end()), Bytes(16, 0xEE));
        // PRF-384: three blocks (60 bytes), the vector's first 48.
        Bytes out384(64, 0xEE);
        PRF(pAd, v.key.data(), static_cast<ULONG>(v.key.size()), U(v.label), static_cast<ULONG>(std::strlen(v.label)),
            U(v.data), static_cast<ULONG>(std::strlen(v.data)), out384.data(), 48);
        EXPECT_EQ(Bytes(out384.begin(), out384.begin() + 48), Bytes(want.begin(), want.begin() + 48));
        // The guard starts at 60, not 48, because 48 bytes need three blocks and the third ends
        // there.
        EXPECT_EQ(Bytes(out384.begin() + 60, out384.end()), Bytes(4, 0xEE));
        // 32 bytes asked: two blocks, 40 bytes.
        Bytes out256(48, 0xEE);
        PRF(pAd, v.key.data(), static_cast<ULONG>(v.key.size()), U(v.label), static_cast<ULONG>(std::strlen(v.label)),
            U(v.data), static_cast<ULONG>(std::strlen(v.data)), out256.data(), 32);
        // Compares 40 bytes although 32 were asked for: the spill is the genuine continuation of
        // the stream, not padding.
        EXPECT_EQ(Bytes(out256.begin(), out256.begin() + 40), Bytes(want.begin(), want.begin() + 40));
        EXPECT_EQ(Bytes(out256.begin() + 40, out256.end()), Bytes(8, 0xEE));
    }
}

TEST_F(EapolKey, BothSidesDeriveTheSamePtkWhateverTheOrderOfAddressesAndNonces) {
    Bytes pmk(32);
    for (size_t i = 0; i < pmk.size(); ++i) pmk[i] = static_cast<uint8_t>(i * 7);
    const UCHAR lo[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x01};
    const UCHAR hi[6] = {0x02, 0xFF, 0x00, 0x00, 0x00, 0x01};
    Bytes n1(32, 0x11), n2(32, 0x11);
    // The nonces differ in their last byte alone, so an ordering that stopped early would take
    // them for equal.
    n2[31] = 0x12;
    struct Case {
        const UCHAR* aa;
        const UCHAR* sa;
        const Bytes* anonce;
        const Bytes* snonce;
    };
    // The four rows cover each combination of larger and smaller: authenticator address above or
    // below the station's, with its nonce above or below the other.
    const Case cases[] = {{hi, lo, &n2, &n1}, {lo, hi, &n1, &n2}, {hi, lo, &n1, &n2}, {lo, hi, &n2, &n1}};
    Bytes first;
    for (const Case& c : cases) {
        // 64 bytes of PTK take four 20-byte blocks, hence 80. The comparison below covers the 16
        // spilled bytes too.
        Bytes sta(80), ap(80);
        WpaDerivePtk(pAd, pPort, pmk.data(), c.anonce->data(), c.aa, c.snonce->data(), c.sa, sta.data(), 64);
        ApWpaDerivePtk(pAd, pmk.data(), c.anonce->data(), c.aa, c.snonce->data(), c.sa, ap.data(), 64);
        EXPECT_EQ(sta, ap);
        // The first row's key becomes the reference for the other three.
        if (first.empty()) first = sta;
        EXPECT_EQ(sta, first);  // swapping roles swaps nothing in the input
    }
    // Equal nonces: both sides still agree (each value is taken twice).
    Bytes sta(80), ap(80, 0x99);
    WpaDerivePtk(pAd, pPort, pmk.data(), n1.data(), hi, n1.data(), lo, sta.data(), 64);
    ApWpaDerivePtk(pAd, pmk.data(), n1.data(), hi, n1.data(), lo, ap.data(), 64);
    // The buffers began with different contents, zeros and 0x99, so agreement cannot come from
    // both derivations leaving the output untouched.
    EXPECT_EQ(Bytes(sta.begin(), sta.begin() + 64), Bytes(ap.begin(), ap.begin() + 64));
}

TEST_F(EapolKey, SmallerAndLargerCopyNothingForEqualValues) {
    // The third byte decides, 3 against 4. The fourth points the other way, 4 against 0, so a
    // comparison led by the last byte would pick wrongly.
    const UCHAR a[4] = {1, 2, 3, 4}, b[4] = {1, 2, 4, 0};
    UCHAR out[4] = {9, 9, 9, 9};
    WpaGetSmallerBytes(a, b, out, 4);
    EXPECT_EQ(Bytes(out, out + 4), Bytes(a, a + 4));
    WpaGetLargerBytes(a, b, out, 4);
    EXPECT_EQ(Bytes(out, out + 4), Bytes(b, b + 4));
    // Clears what the previous call copied, so that the 9s checked below prove that neither call
    // wrote. A caller that may pass equal values has to fill the output itself.
    std::memset(out, 9, 4);
    WpaGetSmallerBytes(a, a, out, 4);
    WpaGetLargerBytes(a, a, out, 4);
    EXPECT_EQ(Bytes(out, out + 4), Bytes(4, 9));
}

TEST_F(EapolKey, TheMicIsHmacMd5ForVersionOneAndTruncatedHmacSha1ForVersionTwo) {
    const Bytes kck(16, 0x0b);
    const char* msg = "Hi There";
    UCHAR mic[16] = {};
    ASSERT_TRUE(WpaCalculateMic(1, kck.data(), U(msg), 8, mic));
    EXPECT_EQ(ToHex(mic, 16), "9294727a3638bb1c13f48ef8158bfc9d");  // RFC 2202, HMAC-MD5 case 1
    // HMAC-SHA1 yields 20 bytes and the MIC field holds 16, so the last four are dropped.
    ASSERT_TRUE(WpaCalculateMic(2, kck.data(), U(msg), 8, mic));
    EXPECT_EQ(ToHex(mic, 16), "675b0b3a1b4ddf4e124872da6c2f632b");
    // An unsupported version is reported through the return value alone, so callers have to test
    // it before using the MIC.
    EXPECT_FALSE(WpaCalculateMic(3, kck.data(), U(msg), 8, mic));
}

TEST_F(EapolKey, AReceivedMicIsCheckedOverTheWholePacketWithItsFieldZeroed) {
    // A packet of more than 255 body bytes: every byte counts.
    Bytes pkt(4 + 300, 0);
    for (size_t i = 0; i < pkt.size(); ++i) pkt[i] = static_cast<uint8_t>(i);
    // The MIC is computed with its own field zero. Without this the counting pattern would be
    // hashed in, and the check, which zeroes the field, would not match.
    std::memset(&pkt[EAPOL_KEY_MIC], 0, 16);
    const Bytes kck(16, 0x42);
    for (UCHAR ver : {1, 2}) {
        SCOPED_TRACE(int(ver));
        Bytes p = pkt;
        // The output lies inside the hashed packet, so the digest must be finished before it is
        // stored there.
        ASSERT_TRUE(WpaCalculateMic(ver, kck.data(), p.data(), static_cast<ULONG>(p.size()), &p[EAPOL_KEY_MIC]));
        Bytes good = p;
        EXPECT_TRUE(WpaCheckMic(ver, kck.data(), good.data(), static_cast<ULONG>(good.size())));
        // Checking clears the MIC in the caller's buffer. Each check here therefore gets its own
        // copy, and a caller that still needs the received MIC must save it first.
        EXPECT_EQ(Bytes(good.begin() + EAPOL_KEY_MIC, good.begin() + EAPOL_KEY_MIC + 16), Bytes(16, 0));
        Bytes last = p;
        // The last byte is at index 303. A length cut to eight bits would be 304 - 256 = 48 and
        // would miss this change.
        last.back() ^= 1;
        EXPECT_FALSE(WpaCheckMic(ver, kck.data(), last.data(), static_cast<ULONG>(last.size())));
        Bytes mic = p;
        // Alters just the final MIC byte, so a comparison shorter than 16 bytes would wrongly
        // accept it.
        mic[EAPOL_KEY_MIC + 15] ^= 0x80;
        EXPECT_FALSE(WpaCheckMic(ver, kck.data(), mic.data(), static_cast<ULONG>(mic.size())));
    }
}

TEST_F(EapolKey, KeyWrapGivesTheRfc3394VectorAndUnwrapReversesIt) {
    const Bytes kek = FromHex("000102030405060708090a0b0c0d0e0f");
    const Bytes plain = FromHex("00112233445566778899aabbccddeeff");
    const std::string wrapped = "1fa68b0a8112b447aef34bd8fb5a7b829d3e862371d2cfe5";  // RFC 3394, 4.1
    Bytes out(24);
    // Wrapping adds one 8-byte integrity block: 16 bytes in, 24 out.
    ApWpaAesGtkkeyWrap(pAd, kek.data(), plain.data(), 16, out.data());
    EXPECT_EQ(ToHex(out), wrapped);
    UCHAR key[16] = {};
    EXPECT_TRUE(AesKeyUnwrap(kek.data(), key, FromHex(wrapped).data()));
    EXPECT_EQ(Bytes(key, key + 16), plain);
    // A blob whose integrity block does not come out right is refused.
    Bytes bad = FromHex(wrapped);
    bad[0] ^= 1;
    EXPECT_FALSE(AesKeyUnwrap(kek.data(), key, bad.data()));
    // Only whole blocks are wrapped: 26 bytes give the 32 bytes of their first 24.
    Bytes long26(26);
    for (size_t i = 0; i < long26.size(); ++i) long26[i] = static_cast<uint8_t>(0x30 + i);
    Bytes w24(40, 0xEE), w26(40, 0xEE);
    ApWpaAesGtkkeyWrap(pAd, kek.data(), long26.data(), 24, w24.data());
    // 26 / 8 gives three whole blocks, and the last two bytes are dropped without an error. A
    // caller with an odd length must pad it first or lose the tail.
    ApWpaAesGtkkeyWrap(pAd, kek.data(), long26.data(), 26, w26.data());
    EXPECT_EQ(w24, w26);
    EXPECT_EQ(Bytes(w24.begin() + 32, w24.end()), Bytes(8, 0xEE));
}

TEST_F(EapolKey, KdfSha256WritesWholeBlocks) {
    Bytes key(32);
    for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(i);
    Bytes ctx(20);
    for (size_t i = 0; i < ctx.size(); ++i) ctx[i] = static_cast<uint8_t>(0x40 + i);
    Bytes out(72, 0xEE);
    // 48 bytes need two 32-byte SHA-256 blocks, and both are written whole. The buffer must
    // therefore hold 64, and the last 8 of its 72 bytes are the guard.
    KdfSha256(key.data(), 32, U("TDLS PMK"), 8, ctx.data(), 20, out.data(), 48);
    EXPECT_EQ(ToHex(out.data(), 64),
              "74bbddeb64ae13d6f22538a735f42d5caea639259e7208b1ae6794fc9150b88f"
              "c0e6367de1f407933f101af4f3e57d0d3e584b801a8aaaa815434a0923845fcc");
    EXPECT_EQ(Bytes(out.begin() + 64, out.end()), Bytes(8, 0xEE));
}

TEST_F(EapolKey, NoncesDifferAndTheAuthenticatorsKeyCounterAdvancesWithCarry) {
    UCHAR a[32], b[32];
    WpaGenerateNonce(pAd, a);
    WpaGenerateNonce(pAd, b);
    EXPECT_NE(Bytes(a, a + 32), Bytes(b, b + 32));
    UCHAR* counter = pPort->SoftAP.KeyCounter;
    std::memset(counter, 0, 32);
    // A marker in the most significant byte, which a short carry must leave alone.
    counter[0] = 0x10;
    counter[30] = 0x01;
    // The counter is big-endian, ending in 0x01FF. One step makes that 0x0200: byte 31 wraps to
    // zero and carries into byte 30.
    counter[31] = 0xFF;
    ApWpaGenRandom(pAd, pPort, a);
    EXPECT_EQ(counter[31], 0x00);
    EXPECT_EQ(counter[30], 0x02);
    EXPECT_EQ(counter[0], 0x10);
    ApWpaGenRandom(pAd, pPort, b);
    EXPECT_NE(Bytes(a, a + 32), Bytes(b, b + 32));
}

TEST_F(EapolKey, TheSupplicantsHeaderGoesToTheDistributionSystem) {
    const UCHAR bssid[6] = {0x02, 0xAA, 0xBB, 0xCC, 0xDD, 0x01};
    const UCHAR own[6] = {0x02, 0x00, 0x4C, 0x00, 0x00, 0x07};
    const UCHAR to[6] = {0x02, 0x99, 0x88, 0x77, 0x66, 0x55};
    std::memcpy(pPort->PortCfg.Bssid, bssid, 6);
    std::memcpy(pPort->CurrentAddress, own, 6);
    // The sequence number sits above the four fragment bits and is stored low byte first: 0x123 <<
    // 4 = 0x1230, seen as 30 12 at the header's end.
    pAd->StaCfg.WpaTxSequence = 0x123;
    UCHAR h[24];
    // The fill makes a header byte left unwritten, such as the zero duration, show up in the
    // comparison.
    std::memset(h, 0xEE, sizeof(h));
    WpaMacHeaderInit(pAd, pPort, h, 1, to);
    EXPECT_EQ(ToHex(h, 24),
              "08410000"
              "029988776655"
              "02004c000007"
              "02aabbccdd01"
              "3012");
    WpaMacHeaderInit(pAd, pPort, h, 0, to);
    // With the flag at 0 the protected bit 0x40 is gone and To-DS 0x01 remains. With 1 the byte
    // was 0x41.
    EXPECT_EQ(h[1], 0x01);
}

TEST_F(EapolKey, OnlyTheFiveEapolPacketTypesMapToMessages) {
    // The supplicant's and the authenticator's machines alike: their tables have five messages.
    for (auto subst : {&WpaMsgTypeSubst, &ApWpaMsgTypeSubst}) {
        for (UCHAR t = 0; t <= 4; ++t) {
            // 99 is no valid message, so even type 0 proves that the function wrote its result.
            ULONG msg = 99;
            EXPECT_TRUE(subst(t, &msg));
            EXPECT_EQ(msg, t);
        }
        ULONG msg = 99;
        EXPECT_FALSE(subst(5, &msg));
        EXPECT_FALSE(subst(0xFF, &msg));
        // A refused type leaves the output as it was, so a caller must go by the return value and
        // not by the message number.
        EXPECT_EQ(msg, 99u);
    }
}

}  // namespace test_eapol_key
}  // namespace kxtest
