// The simulated peers' Wi-Fi Simple Configuration: the attribute and EAP-WSC codecs on bounded input, the
// fragmentation and reassembly, the key schedule (the DH public value and shared secret against a separate
// big-integer computation, the group prime against its published digits, the KDF written out by hand on
// OpenSSL's HMAC, HMAC-SHA-256 against RFC 4231), an enrollee against a registrar end to end in both EAP
// roles (same keys on both sides, the credential delivered, a wrong PIN half refused at the message that
// proves it), tshark dissecting the exchange carried in EAPOL over 802.11 data frames, and the simulated
// AP as registrar on the air.
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/kernel/sim_kernel.h"
#include "sim/air/medium.h"
#include "sim/air/pcap_writer.h"
#include "sim/peers/access_point.h"
#include "sim/peers/client_station.h"
#include "sim/peers/wps_attrs.h"
#include "sim/peers/wps_crypto.h"
#include "sim/peers/wps_session.h"
#include "sim/peers/wps_station.h"
#include "tests/support/tshark_oracle.h"

namespace test_wps_oracle {

using kxpeer::Bytes;
using kxpeer::FromHex;
using kxpeer::Hex;
using kxpeer::Mac;
namespace wsc = kxpeer::wsc;

// RFC 3526, 1536-bit MODP group, as printed there.
constexpr char kRfc3526Prime1536[] =
    "FFFFFFFF FFFFFFFF C90FDAA2 2168C234 C4C6628B 80DC1CD1 29024E08 8A67CC74 020BBEA6 3B139B22 514A0879 8E3404DD"
    "EF9519B3 CD3A431B 302B0A6D F25F1437 4FE1356D 6D51C245 E485B576 625E7EC6 F44C42E9 A637ED6B 0BFF5CB6 F406B7ED"
    "EE386BFB 5A899FA5 AE9F2411 7C4B1FE6 49286651 ECE45B3D C2007CB8 A163BF05 98DA4836 1C55D39A 69163FA8 FD24CF5F"
    "83655D23 DCA3AD96 1C62F356 208552BB 9ED52907 7096966D 670C354E 4ABC9804 F1746C08 CA237327 FFFFFFFF FFFFFFFF";

// 2^x mod p by plain left-to-right square-and-double on BIGNUM's schoolbook operations (no modular
// exponentiation routine), for an independent view of the public value.
Bytes PowerOfTwo(const Bytes& x, const Bytes& prime) {
    // Bits are taken from the top, so after each one r holds 2 to the power of the bits read so
    // far, mod p. For x = 0x05 the leading zeros leave r at 1, then the bits 1, 0, 1 give 2, 4 and
    // 16 * 2 = 32 = 2^5.
    BN_CTX* ctx = BN_CTX_new();
    BIGNUM* p = BN_bin2bn(prime.data(), static_cast<int>(prime.size()), nullptr);
    BIGNUM* r = BN_new();
    BIGNUM* t = BN_new();
    BN_one(r);
    for (uint8_t byte : x) {
        for (int bit = 7; bit >= 0; --bit) {
            // The square goes into t and the reduction writes it back to r. Reducing on every step
            // keeps r below p, so the numbers never grow past twice the width of the prime.
            BN_mul(t, r, r, ctx);
            BN_mod(r, t, p, ctx);
            // A set bit adds one to the exponent, which for base 2 is a plain shift. The shifted
            // value can pass p, so it is reduced again before the next square.
            if ((byte >> bit) & 1) {
                BN_lshift1(t, r);
                BN_mod(r, t, p, ctx);
            }
        }
    }
    Bytes out(192);
    // The result is left-padded with zeros to the full 192 bytes of the group. Without the padding
    // a small value such as 2 would come out as one byte and would neither compare equal to a
    // public key nor hash to the same digest.
    BN_bn2binpad(r, out.data(), 192);
    BN_free(t);
    BN_free(r);
    BN_free(p);
    BN_CTX_free(ctx);
    return out;
}

// Counts up from start and wraps after 0xFF, so long sequences repeat every 256 bytes: Seq(400, 3)
// is back at 0 at index 253. Different starts give different inputs that are the same on every
// run.
Bytes Seq(size_t n, uint8_t start) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(start + i);
    return b;
}

TEST(WpsOracleAttrs, BuilderAndParserRoundTripAndRefuseTruncation) {
    Bytes body = wsc::AttrWriter()
                     .AddU8(wsc::kAttrVersion, 0x10)
                     .AddU16(wsc::kAttrConfigMethods, 0x0084)
                     .AddString(wsc::kAttrDeviceName, "dev")
                     .AddVersion2()
                     .Take();
    // Each attribute is a two-byte type, a two-byte big-endian length and the value. The four
    // lines are 5, 6, 7 and 10 bytes, 28 in all. The last is the vendor extension that AddVersion2
    // writes, with the version byte 0x20 at its end.
    EXPECT_EQ(Hex(body),
              "104a000110"
              "100800020084"
              "10110003646576"
              "1049000600372a000120");
    auto attrs = wsc::ParseAttrs(body);
    ASSERT_TRUE(attrs);
    ASSERT_EQ(attrs->size(), 4u);
    EXPECT_EQ(wsc::AttrU16(*attrs, wsc::kAttrConfigMethods), 0x0084);
    EXPECT_EQ(wsc::Version2Of(*attrs), 0x20);
    EXPECT_FALSE(wsc::AttrU16(*attrs, wsc::kAttrVersion)) << "a one-byte value is not read as two";
    // Every cut inside an attribute is refused; cuts on attribute boundaries parse.
    for (size_t n = 0; n < body.size(); ++n) {
        // The boundaries are the running sums of the attribute sizes: 4 + 1 = 5, then 5 + 6 = 11,
        // then 11 + 7 = 18. Zero bytes parse too, as an empty list. A change to the attributes
        // built above moves these numbers.
        bool boundary = n == 0 || n == 5 || n == 11 || n == 18;
        EXPECT_EQ(wsc::ParseAttrs(body.data(), n).has_value(), boundary) << n;
    }
}

TEST(WpsOracleAttrs, EapParserBoundsEveryField) {
    const Bytes good =
        wsc::BuildEapWsc(wsc::kEapRequest, 7, wsc::kOpMsg, wsc::kFlagMore | wsc::kFlagLength, 900, Seq(10, 0));
    auto p = wsc::ParseEap(good);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->opCode, wsc::kOpMsg);
    EXPECT_EQ(p->messageLength, 900);
    EXPECT_EQ(p->data, Seq(10, 0));
    // The sum is the EAP header, the expanded type, the vendor id, the vendor type, op-code with
    // flags, the message length and the data, 26 bytes in all. The two length bytes are there only
    // because kFlagLength is set.
    EXPECT_EQ(good.size(), 4u + 1 + 3 + 4 + 2 + 2 + 10);
    // The two vendor cases and the length-flag case have a length field of 0x0e = 14 that agrees
    // with their 14 bytes, so a refusal can only come from the field the case names. FromHex skips
    // the spaces that set the flags byte apart.
    struct Case {
        const char* what;
        Bytes eap;
    } cases[] = {
        {"length field past the bytes", FromHex("01070030fe00372a00000001040000")},
        {"length field under the header", FromHex("01070003fe")},
        {"other vendor", FromHex("0107000efe0050f20000000104 00")},
        {"other vendor type", FromHex("0107000efe00372a0000000204 00")},
        {"length flag without the length", FromHex("0107000efe00372a0000000104 02")},
        {"cut before the flags", FromHex("0107000dfe00372a0000000104")},
        {"failure with a body", FromHex("0407000500")},
        {"unknown code", FromHex("0907000400")},
    };
    for (const auto& c : cases) EXPECT_FALSE(wsc::ParseEap(c.eap)) << c.what;
    // Trailing bytes after the EAP length (padding of the carrier) are not part of the packet.
    Bytes padded = good;
    padded.push_back(0xEE);
    ASSERT_TRUE(wsc::ParseEap(padded));
    EXPECT_EQ(wsc::ParseEap(padded)->data, Seq(10, 0));
    // The header announces a body of 5 bytes and only 4 follow. Unlike the extra byte above, a
    // missing one cannot be ignored.
    EXPECT_FALSE(wsc::ParseEapol(FromHex("0100000501020304"))) << "EAPOL body past the bytes";
}

TEST(WpsOracleFraming, FragmentsCarryFlagsAndLengthAndReassemble) {
    const Bytes msg = Seq(400, 3);
    // 400 bytes in pieces of 128 make three full fragments, 384 bytes, and a last one of 16. The
    // total length goes out only with the first, and the last is known by its missing More flag.
    auto frags = wsc::Fragment(msg, 128);
    ASSERT_EQ(frags.size(), 4u);
    EXPECT_EQ(frags[0].flags, wsc::kFlagMore | wsc::kFlagLength);
    EXPECT_EQ(frags[0].messageLength, 400);
    EXPECT_EQ(frags[1].flags, wsc::kFlagMore);
    EXPECT_EQ(frags[3].flags, 0);
    EXPECT_EQ(frags[3].data.size(), 400u - 3 * 128);
    EXPECT_EQ(wsc::Fragment(msg, 400).size(), 1u);
    EXPECT_EQ(wsc::Fragment(msg, 400)[0].flags, 0) << "a message that fits goes whole, no flags";

    // The bound of 1000 is well above the 400 bytes, so this run tests only the joining. Each
    // fragment is built into an EAP packet and parsed again first, so the flags and the optional
    // length must also survive the trip through bytes.
    wsc::Reassembler r(1000);
    for (size_t i = 0; i < frags.size(); ++i) {
        auto eap =
            wsc::BuildEapWsc(wsc::kEapResponse, 1, wsc::kOpMsg, frags[i].flags, frags[i].messageLength, frags[i].data);
        auto res = r.Take(*wsc::ParseEap(eap));
        EXPECT_EQ(res, i + 1 < frags.size() ? wsc::Reassembler::Result::More : wsc::Reassembler::Result::Complete);
    }
    EXPECT_EQ(r.message(), msg);
}

TEST(WpsOracleFraming, ReassemblyRefusesBadStreamsAndStartsOver) {
    // Builds a parsed packet directly, without bytes. messageLength stays empty unless the length
    // flag is set, the same state the reassembler sees for later fragments, so len is ignored in
    // those calls.
    auto packet = [](uint8_t op, uint8_t flags, uint16_t len, size_t n) {
        wsc::EapPacket p;
        p.opCode = op;
        p.flags = flags;
        if (flags & wsc::kFlagLength) p.messageLength = len;
        p.data = Bytes(n, 0x5A);
        return p;
    };
    const uint8_t mf = wsc::kFlagMore, lf = wsc::kFlagLength;
    // With the bound of 256 used below, each stream breaks one rule: 300 announced is over 256;
    // 150 + 150 = 300 is over it without an announcement; 100 + 100 = 200 is over 150 in the third
    // and under 250 in the fourth. In the last, 200 matches the announcement and only the op-code
    // is wrong.
    struct Case {
        const char* what;
        std::vector<wsc::EapPacket> stream;
    } cases[] = {
        {"announced length over the bound", {packet(wsc::kOpMsg, mf | lf, 300, 100)}},
        {"data over the bound without a length", {packet(4, mf, 0, 150), packet(4, mf, 0, 150)}},
        {"data over the announced length", {packet(4, mf | lf, 150, 100), packet(4, 0, 0, 100)}},
        {"total under the announced length", {packet(4, mf | lf, 250, 100), packet(4, 0, 0, 100)}},
        {"op-code changes inside the stream", {packet(4, mf | lf, 200, 100), packet(wsc::kOpDone, 0, 0, 100)}},
    };
    for (const auto& c : cases) {
        wsc::Reassembler r(256);
        wsc::Reassembler::Result last = wsc::Reassembler::Result::More;
        // Only the answer to the last packet counts, since the earlier ones of a stream are
        // acceptable when they arrive.
        for (const auto& p : c.stream) last = r.Take(p);
        EXPECT_EQ(last, wsc::Reassembler::Result::Error) << c.what;
        // An error must drop what was collected. If old bytes stayed, the 20-byte message that
        // follows would come out longer or be refused as well.
        EXPECT_FALSE(r.InProgress()) << c.what;
        // After the refusal a whole message goes through.
        EXPECT_EQ(r.Take(packet(4, 0, 0, 20)), wsc::Reassembler::Result::Complete) << c.what;
        EXPECT_EQ(r.message().size(), 20u) << c.what;
    }
}

TEST(WpsOracleKeys, PublicValueIsTwoToThePrivateModTheRfcPrime) {
    const Bytes prime = FromHex(kRfc3526Prime1536);
    ASSERT_EQ(prime.size(), 192u);
    EXPECT_EQ(wsc::DhPrime(), prime);
    // The private values cover a full-width number, a short one, a single byte and all ones. The
    // last is larger than the prime, so an exponent need not be reduced before use.
    const Bytes privates[] = {Seq(192, 1), Seq(20, 0x80), Bytes{0x02}, Bytes(192, 0xFF)};
    // Compared as hex so that a failure prints both values in a readable form.
    for (const auto& x : privates) EXPECT_EQ(Hex(wsc::DhPublicKey(x)), Hex(PowerOfTwo(x, prime)));
    // 2^1 = 2, left-padded.
    Bytes two(192, 0);
    two[191] = 2;
    EXPECT_EQ(wsc::DhPublicKey(Bytes{0x01}), two);
}

// HMAC-SHA-256 straight from OpenSSL's one-shot call, apart from the peers' code.
Bytes RawHmac(const Bytes& key, const Bytes& data) {
    // SHA-256 gives 32 bytes, which fills the buffer; n receives the length written. The key
    // schedule test uses this in place of wsc::HmacSha256, so an error in that function cannot
    // cancel itself out.
    unsigned char out[32];
    unsigned n = 0;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), data.data(), data.size(), out, &n);
    return Bytes(out, out + n);
}

TEST(WpsOracleKeys, KeyScheduleMatchesAComputationWrittenOutByHand) {
    // x plays the enrollee's private value and y the registrar's. Only y's public value is handed
    // to DeriveSessionKeys, while the hand computation below works from both private values.
    const Bytes x = Seq(192, 0x21), y = Seq(192, 0x63);
    const Bytes n1 = Seq(16, 0xA0), n2 = Seq(16, 0xC0);
    const Mac mac = {0x02, 0x24, 0x68, 0xAC, 0xE0, 0x13};
    const Bytes prime = FromHex(kRfc3526Prime1536);
    // g^(xy) by square-and-double twice over: (2^y)^x = 2^(xy) with the exponent multiplied out first.
    BN_CTX* ctx = BN_CTX_new();
    BIGNUM* bx = BN_bin2bn(x.data(), 192, nullptr);
    BIGNUM* by = BN_bin2bn(y.data(), 192, nullptr);
    BIGNUM* xy = BN_new();
    // The product of two 192-byte numbers needs up to 384 bytes, and PowerOfTwo takes an exponent
    // of any length. The top bytes here are 0x21 and 0x63, whose product already needs two bytes,
    // so the exponent has the full 384.
    BN_mul(xy, bx, by, ctx);
    Bytes exponent(static_cast<size_t>(BN_num_bytes(xy)));
    BN_bn2bin(xy, exponent.data());
    BN_free(xy);
    BN_free(by);
    BN_free(bx);
    BN_CTX_free(ctx);
    const Bytes secret = PowerOfTwo(exponent, prime);
    unsigned char digest[32];
    // The hash runs over the secret padded to 192 bytes. A secret with a leading zero byte would
    // give another key if that byte were dropped.
    SHA256(secret.data(), secret.size(), digest);
    const Bytes dhKey(digest, digest + 32);
    // The key derivation key covers the enrollee nonce, the enrollee's MAC address and the
    // registrar nonce in that order, 16 + 6 + 16 = 38 bytes. Both sides must put them in the same
    // order or they share no keys.
    Bytes kdkInput = n1;
    kxpeer::Put(kdkInput, mac);
    kxpeer::Put(kdkInput, n2);
    const Bytes kdk = RawHmac(dhKey, kdkInput);
    Bytes stream;
    // Each block is an HMAC over a four-byte counter that starts at 1, the label and the number of
    // bits wanted. The keys need 640 bits = 80 bytes, so three blocks of 32 give 96 and the last
    // 16 are dropped.
    for (uint8_t i = 1; i <= 3; ++i) {
        Bytes in = {0, 0, 0, i};
        kxpeer::Put(in, kxpeer::FromString("Wi-Fi Easy and Secure Key Derivation"));
        kxpeer::PutBytes(in, {0x00, 0x00, 0x02, 0x80});  // 640 bits
        kxpeer::Put(stream, RawHmac(kdk, in));
    }
    auto k = wsc::DeriveSessionKeys(x, wsc::DhPublicKey(y), n1, mac, n2);
    ASSERT_TRUE(k);
    EXPECT_EQ(Hex(k->dhKey), Hex(dhKey));
    EXPECT_EQ(Hex(k->kdk), Hex(kdk));
    // Offsets are in hex digits, two to a byte. authKey takes bytes 0 to 31, keyWrapKey bytes 32
    // to 47 and emsk bytes 48 to 79, which uses up the 80 bytes.
    EXPECT_EQ(Hex(k->authKey), Hex(stream).substr(0, 64));
    EXPECT_EQ(Hex(k->keyWrapKey), Hex(stream).substr(64, 32));
    EXPECT_EQ(Hex(k->emsk), Hex(stream).substr(96, 64));
    // The hash commitment and the Authenticator over the same key.
    const Bytes pke = wsc::DhPublicKey(x), pkr = wsc::DhPublicKey(y);
    // The commitment covers the secret nonce, the half-PIN key and both public keys, enrollee's
    // first: 16 + 16 + 192 + 192 = 416 bytes. The two 16-byte inputs differ, so swapping them
    // would show.
    Bytes commit = Seq(16, 1);
    kxpeer::Put(commit, Seq(16, 2));
    kxpeer::Put(commit, pke);
    kxpeer::Put(commit, pkr);
    EXPECT_EQ(wsc::HashCommit(k->authKey, Seq(16, 1), Seq(16, 2), pke, pkr), RawHmac(k->authKey, commit));
    Bytes both = kxpeer::FromString("previous");
    kxpeer::Put(both, kxpeer::FromString("current"));
    // The Authenticator is the HMAC over the previous message followed by the current one, cut to
    // its first 8 bytes, which are 16 hex digits.
    EXPECT_EQ(Hex(wsc::Authenticator(k->authKey, kxpeer::FromString("previous"), kxpeer::FromString("current"))),
              Hex(RawHmac(k->authKey, both)).substr(0, 16));
}

TEST(WpsOracleKeys, Sha256HmacMatchesRfc4231) {
    // The keys of these two vectors, 20 and 4 bytes, are shorter than SHA-256's 64-byte block.
    // They exercise the padding of the key, not the hashing of an overlong one.
    EXPECT_EQ(Hex(wsc::HmacSha256(Bytes(20, 0x0B), kxpeer::FromString("Hi There"))),
              "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7");
    EXPECT_EQ(Hex(wsc::HmacSha256(kxpeer::FromString("Jefe"), kxpeer::FromString("what do ya want for nothing?"))),
              "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
}

TEST(WpsOracleKeys, BothSidesDeriveTheSameKeysAndBadPublicValuesAreRefused) {
    const Bytes a = Seq(192, 9), b = Seq(192, 77);
    const Bytes n1 = Seq(16, 0x10), n2 = Seq(16, 0x20);
    const Mac mac = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
    // Each side combines its own private value with the other's public value. The nonces and the
    // MAC are passed in the same order to both calls, since the registrar derives with the
    // enrollee's address and not its own.
    auto ke = wsc::DeriveSessionKeys(a, wsc::DhPublicKey(b), n1, mac, n2);
    auto kr = wsc::DeriveSessionKeys(b, wsc::DhPublicKey(a), n1, mac, n2);
    ASSERT_TRUE(ke && kr);
    EXPECT_EQ(ke->authKey, kr->authKey);
    EXPECT_EQ(ke->keyWrapKey, kr->keyWrapKey);
    EXPECT_EQ(ke->emsk, kr->emsk);
    EXPECT_EQ(ke->authKey.size(), 32u);
    EXPECT_EQ(ke->keyWrapKey.size(), 16u);
    EXPECT_EQ(ke->emsk.size(), 32u);
    // Another nonce gives other keys.
    auto other = wsc::DeriveSessionKeys(a, wsc::DhPublicKey(b), n2, mac, n1);
    // The inputs are the same two nonces with their places swapped, so this also shows that their
    // order counts.
    EXPECT_NE(other->authKey, ke->authKey);

    Bytes pm1 = wsc::DhPrime();
    // The prime ends in 0xFF, so taking one from the last byte needs no borrow.
    pm1[191] -= 1;
    // The refused values are 0, 1, p - 1, p and one that is a byte too long. With 0 or 1 the
    // shared secret would be 0 or 1 whatever the private value, and with p - 1 it could only be 1
    // or p - 1.
    const Bytes bad[] = {Bytes(192, 0), Bytes{0x01}, pm1, wsc::DhPrime(), Bytes(193, 0x01)};
    for (const auto& y : bad) EXPECT_FALSE(wsc::DhSharedSecret(a, y)) << Hex(y).substr(370);
}

TEST(WpsOracleKeys, PinHalvesChecksumAndHashCommitments) {
    const Bytes auth = Seq(32, 0x40);
    auto k = wsc::DerivePinKeys(auth, "12345670");
    // Each half-PIN key is the first 16 bytes of an HMAC under authKey over four of the digits,
    // "1234" and "5670". The halves are therefore proved separately, which is what lets an
    // exchange fail at two different messages.
    EXPECT_EQ(Hex(k.psk1), Hex(wsc::HmacSha256(auth, kxpeer::FromString("1234"))).substr(0, 32));
    EXPECT_EQ(Hex(k.psk2), Hex(wsc::HmacSha256(auth, kxpeer::FromString("5670"))).substr(0, 32));
    // An odd length puts the extra character in the first half.
    EXPECT_EQ(Hex(wsc::DerivePinKeys(auth, "1234567").psk1),
              Hex(wsc::HmacSha256(auth, kxpeer::FromString("1234"))).substr(0, 32));
    // The checksum weighs the digits 3, 1, 3, 1 and so on, and the sum must be a multiple of 10.
    // For 12345670 it is 3 + 2 + 9 + 4 + 15 + 6 + 21 + 0 = 60; with a final 8 it is 68. Seven
    // digits or a letter are refused as well.
    const struct {
        const char* pin;
        bool valid;
    } pins[] = {{"12345670", true}, {"00000000", true}, {"12345678", false}, {"1234567", false}, {"1234567a", false}};
    for (const auto& p : pins) EXPECT_EQ(wsc::PinValid(p.pin), p.valid) << p.pin;
}

TEST(WpsOracleKeys, EncryptedSettingsRoundTripAndRefuseDamage) {
    const Bytes kwk = Seq(16, 1), auth = Seq(32, 2), iv = Seq(16, 3);
    const Bytes settings = wsc::AttrWriter().Add(wsc::kAttrESnonce1, Seq(16, 9)).Take();
    const Bytes enc = wsc::EncryptSettings(kwk, auth, settings, iv);
    // IV, then 20 + 12 bytes of attributes padded to 48.
    ASSERT_EQ(enc.size(), 16u + 48u);
    EXPECT_EQ(Bytes(enc.begin(), enc.begin() + 16), iv);
    auto plain = wsc::DecryptCbcRaw(kwk, enc);
    ASSERT_TRUE(plain);
    // The raw decryption keeps the padding: 16 bytes, each holding the count 16 = 0x10.
    // DecryptSettings below takes away the padding and the inner authenticator and returns just
    // the settings.
    EXPECT_EQ(Hex(*plain).substr(Hex(*plain).size() - 32), "10101010101010101010101010101010");
    EXPECT_EQ(wsc::DecryptSettings(kwk, auth, enc), settings);
    struct Case {
        const char* what;
        Bytes key, auth, data;
    } cases[] = {
        {"last block damaged", kwk, auth,
         [&] {
             Bytes e = enc;
             // The last ciphertext block decrypts to the padding, so this change turns the padding
             // into noise.
             e.back() ^= 1;
             return e;
         }()},
        {"inner block damaged", kwk, auth,
         [&] {
             Bytes e = enc;
             // Byte 20 lies in the first block after the IV. In CBC that garbles the first
             // plaintext block and flips one bit in the second, while the padding block stays
             // intact, so the refusal has to come from the content and not from the padding.
             e[20] ^= 1;
             return e;
         }()},
        {"other authentication key", kwk, Seq(32, 5), enc},
        {"other key wrap key", Seq(16, 7), auth, enc},
        {"not whole blocks", kwk, auth, Bytes(enc.begin(), enc.end() - 1)},
        {"IV only", kwk, auth, iv},
    };
    for (const auto& c : cases) EXPECT_FALSE(wsc::DecryptSettings(c.key, c.auth, c.data)) << c.what;
}

// The WSC message types carried by an exchange's EAP packets, in order; "FA" for a FRAG_ACK, "id" for an
// identity, "start", "fail" for EAP-Failure.
std::vector<std::string> Flow(const std::vector<std::pair<bool, Bytes>>& trace) {
    std::vector<std::string> out;
    // Each direction has its own reassembler, picked by using the bool as an index, because the
    // acknowledgements of one side come between the fragments of the other. A message is listed
    // where its last fragment arrives; earlier fragments add nothing to the list.
    wsc::Reassembler r[2] = {wsc::Reassembler(8192), wsc::Reassembler(8192)};
    for (const auto& [fromAuth, eap] : trace) {
        auto p = wsc::ParseEap(eap);
        if (!p) {
            out.push_back("bad");
            continue;
        }
        std::string dir = fromAuth ? ">" : "<";
        // The order of the tests matters. A failure has no type or op-code to look at, and a
        // FRAG_ACK has to be sorted out before Take so that it is never counted as message data.
        if (p->code == wsc::kEapFailure)
            out.push_back(dir + "fail");
        else if (p->type == wsc::kEapTypeIdentity)
            out.push_back(dir + "id");
        else if (p->opCode == wsc::kOpStart)
            out.push_back(dir + "start");
        else if (p->opCode == wsc::kOpFragAck)
            out.push_back(dir + "FA");
        else if (r[fromAuth].Take(*p) == wsc::Reassembler::Result::Complete)
            out.push_back(dir + wsc::MsgTypeName(wsc::MessageTypeOf(r[fromAuth].message()).value_or(0)));
    }
    return out;
}

std::string Join(const std::vector<std::string>& v) {
    std::string s;
    for (const auto& x : v) s += (s.empty() ? "" : " ") + x;
    return s;
}

wsc::Credential TestCredential() {
    // The authentication and encryption types keep their defaults, which the exchange test expects
    // to arrive as WPA2-PSK and AES. The network key is the passphrase the simulated AP is set up
    // with further down, so the delivered credential fits that network.
    wsc::Credential c;
    c.ssid = kxpeer::FromString("kx-wps");
    c.networkKey = kxpeer::FromString("correct horse battery");
    return c;
}

wsc::SessionConfig EnrolleeConfig() {
    // The PIN, private key and nonce are left as they are. Both sides start with the same PIN,
    // 12345670, and a session without a fixed private key or nonce draws its own, so two runs do
    // not give the same keys.
    wsc::SessionConfig c;
    c.device.mac = {0x02, 0x00, 0x00, 0x00, 0xEE, 0x01};
    c.device.uuid = Bytes(16, 0xE1);
    return c;
}

wsc::SessionConfig RegistrarConfig() {
    // Only the fields that set the registrar apart are filled in. A registrar needs an entry in
    // credentials to answer M1 with M2; a test that clears the list gets an M2D.
    wsc::SessionConfig c;
    c.device.mac = {0x02, 0x00, 0x00, 0x00, 0xAA, 0x01};
    c.device.uuid = Bytes(16, 0xA1);
    c.device.wscState = 2;
    c.credentials = {TestCredential()};
    return c;
}

TEST(WpsOracleExchange, EnrolleeGetsTheCredentialInBothEapRolesAndAnyFragmentSize) {
    // The expected flows end in EAP-Failure even on success, because this method delivers a
    // credential and never authenticates the peer. With the enrollee as authenticator there is no
    // start packet, M1 goes out at once, and WSC_Done is answered by a WSC_ACK.
    const struct {
        const char* what;
        bool registrarIsAuthenticator;
        size_t fragmentSize;
        const char* flow;
    } cases[] = {
        {"AP registrar, station enrollee", true, 1024,
         ">id <id >start <M1 >M2 <M3 >M4 <M5 >M6 <M7 >M8 <WSC_Done >fail"},
        {"AP registrar, 100-byte fragments", true, 100, nullptr},
        {"AP enrollee, external registrar station", false, 1024,
         ">id <id >M1 <M2 >M3 <M4 >M5 <M6 >M7 <M8 >WSC_Done <WSC_ACK >fail"},
        {"AP enrollee, 64-byte fragments", false, 64, nullptr},
    };
    for (const auto& c : cases) {
        auto ec = EnrolleeConfig();
        auto rc = RegistrarConfig();
        ec.fragmentSize = rc.fragmentSize = c.fragmentSize;
        // Exactly one side may be the authenticator, so the enrollee's flag and the registrar's
        // second argument come from the same field. RunExchange takes the authenticator first.
        ec.eapAuthenticator = !c.registrarIsAuthenticator;
        wsc::Enrollee e(ec);
        wsc::Registrar r(rc, !c.registrarIsAuthenticator);
        auto trace = c.registrarIsAuthenticator ? wsc::RunExchange(r, e) : wsc::RunExchange(e, r);
        auto flow = Flow(trace);
        if (c.flow)
            EXPECT_EQ(Join(flow), c.flow) << c.what;
        else {
            // Small fragments: the M1 and M2 (each with a 192-byte public key) went in several pieces.
            size_t fragAcks = 0;
            for (const auto& f : flow) fragAcks += f.find("FA") != std::string::npos;
            // The public key attribute, 196 bytes, and a nonce attribute, 20 bytes, already come
            // to 216, so M1 and M2 each need at least three pieces of 100. That is two
            // acknowledgements per message and four in all; pieces of 64 give more.
            EXPECT_GE(fragAcks, 4u) << c.what << ": " << Join(flow);
        }
        EXPECT_EQ(e.outcome(), wsc::Outcome::Success) << c.what << " " << e.failure();
        EXPECT_EQ(r.outcome(), wsc::Outcome::Success) << c.what << " " << r.failure();
        EXPECT_EQ(e.keys().authKey, r.keys().authKey) << c.what;
        EXPECT_EQ(e.keys().keyWrapKey, r.keys().keyWrapKey) << c.what;
        EXPECT_EQ(e.keys().emsk, r.keys().emsk) << c.what;
        EXPECT_EQ(e.pinKeys().psk1, r.pinKeys().psk1) << c.what;
        // An assertion that stops the test, because the next line reads element 0.
        ASSERT_EQ(e.receivedCredentials().size(), 1u) << c.what;
        const auto& got = e.receivedCredentials()[0];
        EXPECT_EQ(got.ssid, TestCredential().ssid);
        EXPECT_EQ(got.networkKey, TestCredential().networkKey);
        EXPECT_EQ(got.authType, wsc::kAuthWpa2Psk);
        EXPECT_EQ(got.encrType, wsc::kEncrAes);
        EXPECT_EQ(got.mac, ec.device.mac) << "the credential names the enrollee";
        // Every whole message has its type's attributes and the version 2 extension.
        for (const auto& m : e.messages()) {
            EXPECT_TRUE(wsc::MissingAttrs(m.body).empty()) << c.what << " " << wsc::MsgTypeName(m.type);
            EXPECT_EQ(wsc::Version2Of(*wsc::ParseAttrs(m.body)), wsc::kVersion2);
        }
    }
}

TEST(WpsOracleExchange, FixedInputsGiveTheKeysOfTheKeySchedule) {
    auto ec = EnrolleeConfig();
    auto rc = RegistrarConfig();
    // With both private keys and both nonces fixed, the whole key schedule can be computed from
    // outside the sessions and compared with what each of them holds.
    ec.privateKey = Seq(192, 1);
    ec.nonce = Seq(16, 0x31);
    rc.privateKey = Seq(192, 2);
    rc.nonce = Seq(16, 0x51);
    wsc::Enrollee e(ec);
    wsc::Registrar r(rc);
    wsc::RunExchange(r, e);
    ASSERT_EQ(e.outcome(), wsc::Outcome::Success);
    auto k = wsc::DeriveSessionKeys(ec.privateKey, wsc::DhPublicKey(rc.privateKey), ec.nonce, ec.device.mac, rc.nonce);
    ASSERT_TRUE(k);
    EXPECT_EQ(e.keys().authKey, k->authKey);
    EXPECT_EQ(r.keys().emsk, k->emsk);
    // M1 as built from the same inputs, byte for byte; M2's Authenticator over M1 || M2.
    EXPECT_EQ(*e.Message(wsc::kMsgM1), wsc::BuildM1(ec.device, ec.nonce, wsc::DhPublicKey(ec.privateKey), 0, 0));
    const Bytes& m2 = *r.Message(wsc::kMsgM2);
    // The Authenticator is the last attribute of a message and its value is 8 bytes, so it can be
    // cut from the end. It cannot cover itself, which is why the check below runs over M2 without
    // that attribute.
    Bytes m2Auth(m2.end() - 8, m2.end());
    EXPECT_EQ(m2Auth, wsc::Authenticator(k->authKey, *e.Message(wsc::kMsgM1), *wsc::BodyWithoutAuthenticator(m2)));
    // E-Hash1 of M3 is the commitment to E-S1 (sent in M5) under PSK1.
    auto m3 = *wsc::ParseAttrs(*e.Message(wsc::kMsgM3));
    auto m5 = *wsc::ParseAttrs(*e.Message(wsc::kMsgM5));
    // M5's settings are encrypted under the session's wrap key, so E-S1 becomes readable here only
    // because the keys were derived above.
    auto s = wsc::DecryptSettings(k->keyWrapKey, k->authKey, wsc::FindAttr(m5, wsc::kAttrEncryptedSettings)->value);
    ASSERT_TRUE(s);
    const Bytes es1 = wsc::FindAttr(*wsc::ParseAttrs(*s), wsc::kAttrESnonce1)->value;
    auto psk = wsc::DerivePinKeys(k->authKey, "12345670");
    EXPECT_EQ(
        wsc::FindAttr(m3, wsc::kAttrEHash1)->value,
        wsc::HashCommit(k->authKey, es1, psk.psk1, wsc::DhPublicKey(ec.privateKey), wsc::DhPublicKey(rc.privateKey)));
    // M8 opened by a holder of the keys: Authenticator over M7 || M8, the credential inside; against another
    // previous message or other keys it does not verify.
    auto m8 = wsc::OpenMessage(*r.Message(wsc::kMsgM8), *e.Message(wsc::kMsgM7), *k);
    ASSERT_TRUE(m8);
    EXPECT_EQ(m8->type, wsc::kMsgM8);
    EXPECT_TRUE(m8->authenticatorValid);
    ASSERT_EQ(m8->credentials.size(), 1u);
    EXPECT_EQ(m8->credentials[0].ssid, TestCredential().ssid);
    // The keys are right and the previous message is not, so M8 still opens and only the
    // Authenticator check fails.
    EXPECT_FALSE(wsc::OpenMessage(*r.Message(wsc::kMsgM8), *e.Message(wsc::kMsgM5), *k)->authenticatorValid);
    wsc::SessionKeys wrong = *k;
    // One bit of the wrap key is changed and authKey stays as it was, so what fails is the
    // decryption of the settings.
    wrong.keyWrapKey[0] ^= 1;
    EXPECT_FALSE(wsc::OpenMessage(*r.Message(wsc::kMsgM8), *e.Message(wsc::kMsgM7), wrong)->settings);
    // Two sessions with drawn values differ.
    wsc::Enrollee e2(EnrolleeConfig());
    wsc::Registrar r2(RegistrarConfig());
    wsc::RunExchange(r2, e2);
    ASSERT_EQ(e2.outcome(), wsc::Outcome::Success);
    EXPECT_NE(e2.publicKey(), e.publicKey());
    EXPECT_NE(e2.keys().authKey, e.keys().authKey);
}

TEST(WpsOracleExchange, ExternalRegistrarWithoutCredentialAnswersM2DAndTheAccessPointEnds) {
    auto ec = EnrolleeConfig();
    ec.eapAuthenticator = true;
    auto rc = RegistrarConfig();
    rc.credentials.clear();
    wsc::Enrollee e(ec);
    wsc::Registrar r(rc, true);
    // The enrollee is the authenticator here, so it can end the exchange with EAP-Failure as soon
    // as the M2D arrives. As EAP peer it would first have to answer with a WSC_ACK, as the failure
    // test below shows.
    EXPECT_EQ(Join(Flow(wsc::RunExchange(e, r))), ">id <id >M1 <M2D >fail");
    EXPECT_EQ(e.outcome(), wsc::Outcome::Failed);
    EXPECT_EQ(e.failedAt(), wsc::kMsgM2D);
    EXPECT_TRUE(wsc::MissingAttrs(*r.Message(wsc::kMsgM2D)).empty());
}

TEST(WpsOracleExchange, PeerAnswersARepeatedRequestAgainWithoutTakingItTwice) {
    for (bool enrolleeIsPeer : {true, false}) {
        auto ec = EnrolleeConfig();
        ec.eapAuthenticator = !enrolleeIsPeer;
        // Fragments of 100 bytes make the repeats hit single pieces and acknowledgements too. A
        // peer that took a repeated fragment twice would end up with a message of the wrong
        // length.
        ec.fragmentSize = 100;
        auto rc = RegistrarConfig();
        rc.fragmentSize = 100;
        wsc::Enrollee e(ec);
        wsc::Registrar r(rc, !enrolleeIsPeer);
        // Both sides are used through their common base, so one loop serves both role assignments.
        // The cast on one branch gives the conditional a single type.
        wsc::Session& auth = enrolleeIsPeer ? static_cast<wsc::Session&>(r) : e;
        wsc::Session& peer = enrolleeIsPeer ? static_cast<wsc::Session&>(e) : r;
        std::optional<Bytes> request = auth.Start();
        size_t requests = 0;
        // The count stops a pair that would go on answering each other for ever. The normal way
        // out is a peer with no answer, or an authenticator with no further request.
        while (request && requests++ < 100) {
            auto answer = peer.Receive(*request);
            if (!answer) break;
            // The same request is given to the peer a second time and must bring back exactly the
            // same bytes. The authenticator sees the answer once, so from its side nothing was
            // repeated.
            EXPECT_EQ(peer.Receive(*request), answer) << "request " << requests;
            request = auth.Receive(*answer);
        }
        EXPECT_EQ(e.outcome(), wsc::Outcome::Success) << enrolleeIsPeer << " " << e.failure();
        EXPECT_EQ(r.outcome(), wsc::Outcome::Success) << enrolleeIsPeer << " " << r.failure();
        EXPECT_EQ(e.receivedCredentials().size(), 1u);
    }
}

TEST(WpsOracleExchange, FailuresStopAtTheMessageThatShowsThem) {
    // 00005670 is wrong in the first half only and 12340000 in the second only. The registrar
    // reveals its secret nonces in M4 and M6, before the enrollee's in M5 and M7, so the enrollee
    // notices first. Its check has to be switched off for the registrar's own check to be reached.
    const struct {
        const char* what;
        std::string registrarPin;
        bool enrolleeSkipsHashCheck;
        uint8_t corruptEnrollee, corruptRegistrar;
        bool m2d;
        bool enrolleeDetects;
        uint8_t failedAt;
        uint16_t error;
    } cases[] = {
        {"first PIN half wrong: R-Hash1 refused at M4", "00005670", false, 0, 0, false, true, wsc::kMsgM4, 18},
        {"second PIN half wrong: R-Hash2 refused at M6", "12340000", false, 0, 0, false, true, wsc::kMsgM6, 18},
        {"first half wrong, enrollee not checking: E-Hash1 at M5", "00005670", true, 0, 0, false, false, wsc::kMsgM5,
         18},
        {"second half wrong, enrollee not checking: E-Hash2 at M7", "12340000", true, 0, 0, false, false, wsc::kMsgM7,
         18},
        {"M3 Authenticator damaged", "12345670", false, wsc::kMsgM3, 0, false, false, wsc::kMsgM3, 0},
        {"M6 Authenticator damaged", "12345670", false, 0, wsc::kMsgM6, false, true, wsc::kMsgM6, 0},
        {"registrar without credential answers M2D", "12345670", false, 0, 0, true, false, wsc::kMsgM2D, 0},
    };
    for (const auto& c : cases) {
        auto ec = EnrolleeConfig();
        auto rc = RegistrarConfig();
        rc.pin = c.registrarPin;
        ec.skipPeerHashCheck = c.enrolleeSkipsHashCheck;
        ec.corruptAuthenticatorOf = c.corruptEnrollee;
        rc.corruptAuthenticatorOf = c.corruptRegistrar;
        rc.answerWithM2D = c.m2d;
        wsc::Enrollee e(ec);
        wsc::Registrar r(rc);
        auto flow = Flow(wsc::RunExchange(r, e));
        EXPECT_EQ(flow.back(), ">fail") << c.what << ": " << Join(flow);
        EXPECT_EQ(e.outcome(), wsc::Outcome::Failed) << c.what;
        EXPECT_EQ(r.outcome(), wsc::Outcome::Failed) << c.what;
        EXPECT_TRUE(e.receivedCredentials().empty()) << c.what;
        // An M2D is a refusal by message and not a failed check, so both sides record it and no
        // NACK follows. The detector and NACK checks below do not apply to it.
        if (c.m2d) {
            EXPECT_EQ(Join(flow), ">id <id >start <M1 >M2D <WSC_ACK >fail");
            EXPECT_EQ(r.failedAt(), wsc::kMsgM2D);
            EXPECT_EQ(e.failedAt(), wsc::kMsgM2D);
            continue;
        }
        // The detector fails at the message it refused, the other side at the NACK it got for it.
        // Both must hold the same configuration error, since the NACK carries the code across.
        const wsc::Session& detector = c.enrolleeDetects ? static_cast<const wsc::Session&>(e) : r;
        const wsc::Session& other = c.enrolleeDetects ? static_cast<const wsc::Session&>(r) : e;
        EXPECT_EQ(detector.failedAt(), c.failedAt) << c.what << ": " << detector.failure();
        EXPECT_EQ(detector.configError(), c.error) << c.what;
        EXPECT_EQ(other.failedAt(), wsc::kMsgNack) << c.what;
        EXPECT_EQ(other.configError(), c.error) << c.what;
        // The flow stops right after the refused message: a NACK, and no later M-message.
        std::string refused = (c.enrolleeDetects ? ">" : "<") + std::string(wsc::MsgTypeName(c.failedAt));
        std::string nack = c.enrolleeDetects ? "<WSC_NACK" : ">WSC_NACK";
        auto it = std::find(flow.begin(), flow.end(), refused);
        ASSERT_NE(it, flow.end()) << c.what << ": " << Join(flow);
        // Makes sure that an entry follows before it is read.
        ASSERT_NE(it + 1, flow.end());
        EXPECT_EQ(*(it + 1), nack) << c.what << ": " << Join(flow);
    }
}

// An 802.11 data frame carrying an EAPOL packet (LLC/SNAP, EtherType 0x888E): from the AP (FromDS) or to it.
Bytes EapolDataFrame(bool fromAp, const Mac& ap, const Mac& sta, uint16_t seq, const Bytes& eapol) {
    Bytes f = {0x08, static_cast<uint8_t>(fromAp ? 0x02 : 0x01), 0x00, 0x00};
    // Address 1 is the receiver and address 2 the sender, so these two change places with the
    // direction. Address 3 is the AP both ways: it is the source of what it sends to the station
    // and the final destination of what the station sends to it.
    kxpeer::Put(f, fromAp ? sta : ap);
    kxpeer::Put(f, fromAp ? ap : sta);
    kxpeer::Put(f, fromAp ? ap : ap);
    // The low four bits of this field are the fragment number, here 0, so the sequence number
    // moves up by four: frame 3 is written as 0x0030.
    kxpeer::PutLe16(f, static_cast<uint16_t>(seq << 4));
    kxpeer::PutBytes(f, {0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00, 0x88, 0x8E});
    kxpeer::Put(f, eapol);
    return f;
}

// Writes the EAPOL-Start and every EAP packet of an exchange as 802.11 data frames; the station's first.
void WriteExchange(const std::string& path, const std::vector<std::pair<bool, Bytes>>& trace, const Mac& ap,
                   const Mac& sta) {
    kxsim::PcapWriter w;
    // A failed assertion leaves only this function, and the caller carries on.
    ASSERT_TRUE(w.Open(path));
    uint16_t seq = 0;
    uint64_t tsf = 1000;
    // The EAPOL-Start is not in the trace, yet it takes frame 0 of the capture. Packet i of a
    // trace is therefore frame i + 1, which the tshark tests below rely on.
    Bytes frame = EapolDataFrame(false, ap, sta, seq++, wsc::BuildEapol(2, wsc::kEapolTypeStart, {}));
    w.Write(frame.data(), frame.size(), 6, 108, -40, tsf);
    for (const auto& [fromAp, eap] : trace) {
        frame = EapolDataFrame(fromAp, ap, sta, seq++, wsc::BuildEapol(2, wsc::kEapolTypeEap, eap));
        // The time goes up before the write, so the first EAP packet is stamped 2000 after the
        // start frame's 1000, and no two frames share a time.
        w.Write(frame.data(), frame.size(), 6, 108, -40, tsf += 1000);
    }
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    // Empty lines in the middle are kept, and a newline at the end adds no extra one. The fragment
    // test needs this, since it matches output lines to frames by their number.
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// An oracle enrollee against an oracle registrar (the AP) with a fragment size; the capture of the exchange
// written to a temporary file.
struct CapturedExchange {
    // The bool is true for packets from the EAP authenticator, here the registrar, which
    // WriteExchange turns into frames sent by the AP.
    std::vector<std::pair<bool, Bytes>> trace;
    std::string path;
    bool success = false;
};
CapturedExchange CaptureExchange(size_t fragmentSize, const std::string& name) {
    auto ec = EnrolleeConfig();
    auto rc = RegistrarConfig();
    ec.fragmentSize = rc.fragmentSize = fragmentSize;
    wsc::Enrollee e(ec);
    wsc::Registrar r(rc);
    CapturedExchange x;
    x.trace = wsc::RunExchange(r, e);
    // Only the enrollee's outcome is taken; it succeeds once it has the credential.
    x.success = e.outcome() == wsc::Outcome::Success;
    x.path = ::testing::TempDir() + "wps_oracle_" + name + ".pcap";
    WriteExchange(x.path, x.trace, rc.device.mac, ec.device.mac);
    return x;
}

TEST(WpsOracleTshark, TsharkDissectsEveryWholeMessageCleanly) {
    if (!kxtest::HaveTshark()) GTEST_SKIP() << "no tshark";
    // 1400 bytes per fragment is enough for every message to go whole, so tshark can dissect each
    // one in full.
    const auto [trace, path, success] = CaptureExchange(1400, "whole");
    ASSERT_TRUE(success);
    auto frames = kxtest::Dissect(path);
    ASSERT_EQ(frames.size(), trace.size() + 1);
    for (size_t i = 0; i < frames.size(); ++i) {
        EXPECT_FALSE(frames[i].malformed) << "frame " << i;
        EXPECT_FALSE(frames[i].expertError) << "frame " << i;
    }
    // The error output is folded in, so a complaint that tshark prints there is searched for as
    // well.
    const std::string text = kxtest::RunCommand("tshark -n -V -r " + path + " 2>&1");
    EXPECT_EQ(text.find("Malformed"), std::string::npos);
    for (const char* field :
         {"Type: Start (1)", "Identity: WFA-SimpleConfig-Enrollee-1-0", "Opcode: WSC Start (1)", "UUID Enrollee",
          "Enrollee Nonce", "Public Key", "Registrar Nonce", "Enrollee Hash 1", "Registrar Hash 2",
          "Encrypted Settings", "Authenticator", "Version2: 0x20", "Device Password ID", "Opcode: WSC Done (5)"})
        EXPECT_NE(text.find(field), std::string::npos) << field;
    // The message types in order, as tshark reads them.
    std::string types;
    for (const auto& line : Lines(kxtest::RunCommand("tshark -n -r " + path + " -T fields -e wps.message_type")))
        if (!line.empty()) types += line + " ";
    // The start, identity and failure frames have no message type and give empty lines, which are
    // skipped. 0x06 is missing from the row because it is M2D, which a registrar with a credential
    // does not send.
    EXPECT_EQ(types, "0x04 0x05 0x07 0x08 0x09 0x0a 0x0b 0x0c 0x0f ");
    // The capture is removed only after a clean pass; after a failed check it stays in the
    // temporary directory and can be opened.
    if (!HasFailure()) std::remove(path.c_str());
}

// tshark reads each EAP-WSC fragment on its own (it does not put WSC messages together), so a capture with
// fragments is checked on the EAP-WSC header fields, and for clean dissection of whole packets only.
TEST(WpsOracleTshark, TsharkReadsTheFragmentHeaders) {
    if (!kxtest::HaveTshark()) GTEST_SKIP() << "no tshark";
    const auto [trace, path, success] = CaptureExchange(200, "frag");
    ASSERT_TRUE(success);
    auto frames = kxtest::Dissect(path);
    auto lines = Lines(kxtest::RunCommand("tshark -n -r " + path +
                                          " -T fields -E separator=, -e eap.code -e eap.id -e eap.wps.code "
                                          "-e eap.wps.flags -e eap.wps.msglen"));
    ASSERT_EQ(frames.size(), trace.size() + 1);
    ASSERT_EQ(lines.size(), trace.size() + 1);
    size_t fragments = 0;
    bool inStream = false;
    for (size_t i = 0; i < trace.size(); ++i) {
        auto p = wsc::ParseEap(trace[i].second);
        ASSERT_TRUE(p);
        // The expected line has five fields and always four commas, with nothing between them for
        // a field the packet does not have. A failure or identity with code 4 and id 9 would read
        // "4,9,,,".
        char want[64];
        if (p->code == wsc::kEapFailure || p->type == wsc::kEapTypeIdentity)
            std::snprintf(want, sizeof(want), "%u,%u,,,", p->code, p->id);
        else if (p->messageLength)
            std::snprintf(want, sizeof(want), "%u,%u,%u,0x%02x,%u", p->code, p->id, p->opCode, p->flags,
                          *p->messageLength);
        else
            std::snprintf(want, sizeof(want), "%u,%u,%u,0x%02x,", p->code, p->id, p->opCode, p->flags);
        EXPECT_EQ(lines[i + 1], want) << "packet " << i;
        // The last fragment has no More flag and looks like a whole packet, so inStream, still set
        // from the piece before, is what marks it. Acknowledgements between two pieces are counted
        // here too.
        const bool fragment = inStream || (p->flags & wsc::kFlagMore);
        fragments += fragment;
        if (!fragment) {
            EXPECT_FALSE(frames[i + 1].malformed) << "packet " << i;
            EXPECT_FALSE(frames[i + 1].expertError) << "packet " << i;
        }
        // A FRAG_ACK has no More flag either, but it comes from the other side in the middle of a
        // stream. If it were allowed to clear inStream, the next piece would be checked as a whole
        // message.
        if (p->opCode != wsc::kOpFragAck) inStream = (p->flags & wsc::kFlagMore) != 0;
    }
    EXPECT_GE(fragments, 4u) << "M1 and M2 went in pieces";
    if (!HasFailure()) std::remove(path.c_str());
}

// The simulated AP as WPS registrar on the air: a station (its EAPOL handed to an oracle enrollee) joins the
// WPA2-PSK network, sends EAPOL-Start, which ends the 4-way handshake the AP began (or that the AP never
// began, for a station with the WPS element in its association request), and gets the credential in M8; a
// wrong PIN ends in a NACK. tshark opens the capture of the air cleanly.
class WpsOracleOnAir : public ::testing::Test {
  protected:
    // The simulated kernel runs around each test body. The medium, AP and stations are locals of
    // the body, so they are gone before TearDown stops it.
    void SetUp() override { kxsim::KernelStart(11); }
    void TearDown() override { kxsim::KernelStop(); }
};

TEST_F(WpsOracleOnAir, AccessPointRegistrarDeliversTheNetworkKey) {
    // The wrong PIN 11111115 has a valid checksum, 3 + 1 + 3 + 1 + 3 + 1 + 3 + 5 = 20, so it is
    // not turned down as mistyped. It differs from 12345670 in the first half, and that shows at
    // M4.
    const struct {
        const char* name;
        std::string enrolleePin;
        bool success;
        bool wpsInAssoc;
        bool knowsPassphrase;  // false: no security element in the association request
    } cases[] = {{"right-pin", "12345670", true, false, true},
                 {"wrong-pin", "11111115", false, false, true},
                 {"wps-element", "12345670", true, true, true},
                 {"wps-element-only", "12345670", true, true, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = ::testing::TempDir() + "wps_on_air_" + c.name + ".pcap";
        kxsim::Medium air(5);
        ASSERT_TRUE(air.OpenPcap(path));
        kxpeer::ApConfig apc;
        apc.ssid = "kx-wps";
        apc.channel = 6;
        apc.security = kxpeer::SecurityConfig::Wpa2Psk("correct horse battery");
        apc.wps = true;
        wsc::SessionConfig reg;
        reg.device.mac = apc.bssid;
        reg.device.wscState = 2;
        reg.credentials = {TestCredential()};
        apc.wpsRegistrar = reg;
        kxpeer::AccessPoint ap(air, apc);
        std::vector<std::pair<bool, Bytes>> seen;
        // The observer collects the EAP packets in the form RunExchange returns them, so Flow
        // reads an exchange over the air like one in memory.
        ap.SetWpsObserver([&](const Mac&, bool fromAp, const Bytes& eap) { seen.emplace_back(fromAp, eap); });

        kxpeer::StationConfig sc;
        sc.security = c.knowsPassphrase ? apc.security : kxpeer::SecurityConfig::Open();
        auto ec = EnrolleeConfig();
        // The enrollee must use the address the station sends from, because that address goes into
        // the key derivation and into the credential checked below.
        ec.device.mac = sc.address;
        ec.pin = c.enrolleePin;
        auto sta = std::make_unique<kxpeer::WpsStation>(air, sc, ec, c.wpsInAssoc);
        const auto& keyFrames = sta->OtherEapol();
        const wsc::Enrollee& enrollee = sta->Enrollee();
        sta->Scan({6}, 120);
        kxsim::RunFor(kxsim::Ms(200));
        ASSERT_TRUE(sta->Connect(apc.ssid));
        // Stops at the first handshake message, so the count is exactly one when the AP begins the
        // handshake. For a station with the WPS element the full second goes by, which shows that
        // none comes.
        kxsim::RunUntil([&] { return !keyFrames.empty(); }, kxsim::Sec(1));
        ASSERT_NE(ap.Station(sc.address), nullptr);
        EXPECT_TRUE(ap.Station(sc.address)->associated);
        EXPECT_FALSE(ap.Station(sc.address)->authorized);
        // A WPS element in the association request: no handshake at all; without: EAPOL-Start ends it.
        const size_t keyFramesBefore = c.wpsInAssoc ? 0 : 1;
        ASSERT_EQ(keyFrames.size(), keyFramesBefore);
        ASSERT_EQ(ap.HasEvent("wps station"), c.wpsInAssoc);
        sta->StartRegistration();
        kxsim::RunFor(kxsim::Sec(3));
        EXPECT_EQ(keyFrames.size(), keyFramesBefore) << "no handshake message after EAPOL-Start";

        const wsc::Registrar* r = ap.WpsSession(sc.address);
        ASSERT_NE(r, nullptr);
        auto flow = Flow(seen);
        ASSERT_FALSE(flow.empty());
        EXPECT_EQ(flow.back(), ">fail");
        if (c.success) {
            EXPECT_EQ(Join(flow), ">id <id >start <M1 >M2 <M3 >M4 <M5 >M6 <M7 >M8 <WSC_Done >fail");
            EXPECT_EQ(r->outcome(), wsc::Outcome::Success) << r->failure();
            EXPECT_EQ(enrollee.outcome(), wsc::Outcome::Success) << enrollee.failure();
            ASSERT_EQ(enrollee.receivedCredentials().size(), 1u);
            EXPECT_EQ(enrollee.receivedCredentials()[0].networkKey, TestCredential().networkKey);
            EXPECT_EQ(enrollee.receivedCredentials()[0].mac, sc.address);
            EXPECT_EQ(enrollee.configError(), 0);
            EXPECT_TRUE(ap.HasEvent("wps success"));
        } else {
            EXPECT_EQ(enrollee.failedAt(), wsc::kMsgM4) << enrollee.failure();
            EXPECT_EQ(r->configError(), wsc::kConfigErrorPasswordAuth);
            EXPECT_TRUE(ap.HasEvent("wps failed"));
        }
        // enrollee and keyFrames refer into the station, so neither may be used after this. The
        // station goes before the capture file is closed.
        sta.reset();
        air.ClosePcap();
        if (kxtest::HaveTshark()) {
            auto frames = kxtest::Dissect(path);
            size_t eap = 0;
            for (size_t i = 0; i < frames.size(); ++i) {
                EXPECT_FALSE(frames[i].malformed) << "frame " << i + 1;
                EXPECT_FALSE(frames[i].expertError) << "frame " << i + 1;
            }
            for (const auto& line : Lines(kxtest::RunCommand("tshark -n -r " + path + " -Y eap -T fields -e eap.code")))
                eap += !line.empty();
            // The filter leaves out the beacons, the handshake and the EAPOL-Start. Equal counts
            // mean that no packet the AP saw is missing from the capture and none appears in it
            // twice.
            EXPECT_EQ(eap, seen.size()) << "every EAP packet went over the air";
        }
        if (!HasFailure()) std::remove(path.c_str());
    }
}

// The access point's push-button registrar keeps the push-button monitor: a second enrollee (another UUID-E)
// in push button within 120 s of one that is still without its credential is a session overlap; its M1 gets
// M2D with configuration error 12 and the registrar ends its push-button session (no selected registrar any
// more, later M1s refused too). The same enrollee again, one that came after another got its credential, and
// one more than 120 s after the other are no overlap: each gets the credential.
TEST_F(WpsOracleOnAir, PushButtonRegistrarRefusesASessionOverlap) {
    struct Attempt {
        uint8_t id;       // last byte of the address and every byte of the UUID-E
        const char* pin;  // "00000000" is the push button's; another makes the attempt fail at M4
    };
    // The registrar's PIN is 00000000, so a first attempt with 12345670 fails on its first half
    // and leaves an enrollee without a credential in the monitor. The gaps of 5 and 121 seconds
    // fall on either side of the 120-second window.
    const struct {
        const char* name;
        Attempt first;
        uint64_t gapSeconds;
        Attempt second;
        bool overlap;
    } cases[] = {
        {"another-enrollee-within-the-window", {1, "12345670"}, 5, {2, "00000000"}, true},
        {"the-same-enrollee-again", {1, "12345670"}, 5, {1, "00000000"}, false},
        {"after-a-success", {1, "00000000"}, 5, {2, "00000000"}, false},
        {"after-the-window", {1, "12345670"}, 121, {2, "00000000"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        kxsim::Medium air(5);
        kxpeer::ApConfig apc;
        apc.ssid = "kx-wps";
        apc.channel = 6;
        apc.security = kxpeer::SecurityConfig::Wpa2Psk("correct horse battery");
        apc.wps = true;
        apc.wpsSelectedRegistrar = true;
        wsc::SessionConfig reg = RegistrarConfig();
        reg.pin = "00000000";
        // Both sides have to name the push button as the password in use and hold its fixed PIN.
        // The attempts below set the same id on the enrollee.
        reg.passwordId = wsc::kPasswordIdPushButton;
        apc.wpsRegistrar = reg;
        kxpeer::AccessPoint ap(air, apc);
        // One registration attempt of a push-button enrollee; the outcome and the M2D's configuration error.
        const auto attempt = [&](const Attempt& a) {
            kxpeer::StationConfig sc;
            sc.security = kxpeer::SecurityConfig::Open();
            sc.address = {0x02, 0x00, 0x00, 0x00, 0xEE, a.id};
            auto ec = EnrolleeConfig();
            ec.device.mac = sc.address;
            ec.device.uuid = Bytes(16, a.id);
            ec.pin = a.pin;
            ec.passwordId = wsc::kPasswordIdPushButton;
            // The last argument puts the WPS element into the association request, so the AP
            // begins no handshake with this station.
            kxpeer::WpsStation sta(air, sc, ec, true);
            sta.Scan({6}, 120);
            kxsim::RunFor(kxsim::Ms(200));
            // An assertion that stops the test is not possible here, because the lambda returns a
            // value.
            EXPECT_TRUE(sta.Connect(apc.ssid));
            kxsim::RunFor(kxsim::Ms(200));
            sta.StartRegistration();
            kxsim::RunFor(kxsim::Sec(3));
            // Stays empty when no M2D was received, or when its body cannot be parsed, so "no
            // refusal" and "refused with an error code" can be told apart.
            std::optional<uint16_t> m2dError;
            for (const auto& m : sta.Enrollee().messages())
                if (!m.sent && m.type == wsc::kMsgM2D)
                    m2dError =
                        wsc::AttrU16(wsc::ParseAttrs(m.body).value_or(std::vector<wsc::Attr>{}), wsc::kAttrConfigError);
            return std::make_pair(sta.Enrollee().outcome(), m2dError);
        };
        const auto first = attempt(c.first);
        EXPECT_EQ(first.first, std::string(c.first.pin) == "00000000" ? wsc::Outcome::Success : wsc::Outcome::Failed);
        EXPECT_FALSE(first.second) << "one enrollee alone is no overlap";
        // The gap starts after the first attempt has run its 3.4 simulated seconds, so the time
        // between the two enrollees is a little longer than gapSeconds.
        kxsim::RunFor(kxsim::Sec(c.gapSeconds));
        const auto second = attempt(c.second);
        EXPECT_EQ(ap.PbcOverlap(), c.overlap);
        if (c.overlap) {
            EXPECT_NE(second.first, wsc::Outcome::Success);
            EXPECT_EQ(second.second, std::optional<uint16_t>(wsc::kConfigErrorMultiplePbc));
            // The push-button session is over: a third enrollee is refused as well.
            const auto third = attempt({3, "00000000"});
            EXPECT_EQ(third.second, std::optional<uint16_t>(wsc::kConfigErrorMultiplePbc));
            EXPECT_NE(third.first, wsc::Outcome::Success);
        } else {
            EXPECT_EQ(second.first, wsc::Outcome::Success);
            EXPECT_FALSE(second.second);
        }
    }
}

}  // namespace test_wps_oracle
