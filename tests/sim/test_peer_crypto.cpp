// The peers' key derivation and ciphers against published vectors: the PRF and the passphrase-to-PSK
// mapping of the IEEE 802.11 annex, the RFC 3394 key wrap, the Michael vectors of the standard and the
// CCMP MPDU of the annex; the handshake's MIC and key-data round trips; and frame-level checks that a
// changed byte is refused.
#include <gtest/gtest.h>

#include <string>

#include "sim/peers/eapol_key.h"
#include "sim/peers/ieee80211.h"
#include "sim/peers/link_protection.h"
#include "sim/peers/peer_crypto.h"

namespace {

using kxpeer::Bytes;
using kxpeer::FromHex;
using kxpeer::Hex;

struct PrfCase {
    Bytes key;
    std::string data;
    std::string expected;
};

TEST(PeerCryptoVectors, PrfMatchesTheAnnexVectors) {
    const PrfCase cases[] = {
        {Bytes(20, 0x0B), "Hi There",
         "bcd4c650b30b9684951829e0d75f9d54b862175ed9f00606e17d8da35402ffee75df78c3d31e0f889f012120c0862beb67753e7439"
         "ae242edb8373698356cf5a"},
        {Bytes{'J', 'e', 'f', 'e'}, "what do ya want for nothing?",
         "51f4de5b33f249adf81aeb713a3c20f4fe631446fabdfa58244759ae58ef9009a99abf4eac2ca5fa87e692c440eb40023e7babb206"
         "d61de7b92f41529092b8fc"},
        {Bytes(20, 0xAA), std::string(50, '\xdd'),
         "e1ac546ec4cb636f9976487be5c86be17a0252ca5d8d8df12cfb0473525249ce9dd8d177ead710bc9b590547239107aef7b4abd43d"
         "87f0a68f1cbd9e2b6f7607"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Hex(kxpeer::Prf(c.key, "prefix", Bytes(c.data.begin(), c.data.end()), 512)), c.expected);
        // A shorter output is the prefix of the longer one.
        EXPECT_EQ(Hex(kxpeer::Prf(c.key, "prefix", Bytes(c.data.begin(), c.data.end()), 384)),
                  c.expected.substr(0, 96));
    }
}

TEST(PeerCryptoVectors, PassphraseToPskMatchesTheAnnexVectors) {
    const struct {
        std::string pass, ssid, psk;
    } cases[] = {
        {"password", "IEEE", "f42c6fc52df0ebef9ebb4b90b38a5f902e83fe1b135a70e23aed762e9710a12e"},
        {"ThisIsAPassword", "ThisIsASSID", "0dc0d6eb90555ed6419756b9a15ec3e3209b63df707dd508d14581f8982721af"},
        {std::string(32, 'a'), std::string(32, 'Z'),
         "becb93866bb8c3832cb777c2f559807c8c59afcb6eae734885001300a981cc62"},
    };
    for (const auto& c : cases) EXPECT_EQ(Hex(kxpeer::PassphraseToPsk(c.pass, kxpeer::FromString(c.ssid))), c.psk);
}

TEST(PeerCryptoVectors, AesKeyWrapMatchesRfc3394) {
    const Bytes kek = FromHex("000102030405060708090A0B0C0D0E0F");
    const Bytes key = FromHex("00112233445566778899AABBCCDDEEFF");
    const Bytes wrapped = kxpeer::AesKeyWrap(kek, key);
    EXPECT_EQ(Hex(wrapped), "1fa68b0a8112b447aef34bd8fb5a7b829d3e862371d2cfe5");
    auto back = kxpeer::AesKeyUnwrap(kek, wrapped);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, key);
    Bytes bad = wrapped;
    bad[3] ^= 1;
    EXPECT_FALSE(kxpeer::AesKeyUnwrap(kek, bad).has_value()) << "the integrity check catches a changed byte";
}

TEST(PeerCryptoVectors, MichaelMatchesTheStandardsChain) {
    // Each vector's key is the previous vector's MIC.
    const struct {
        std::string key, message, mic;
    } cases[] = {
        {"0000000000000000", "", "82925c1ca1d130b8"},     {"82925c1ca1d130b8", "M", "434721ca40639b3f"},
        {"434721ca40639b3f", "Mi", "e8f9becae97e5d29"},   {"e8f9becae97e5d29", "Mic", "90038fc6cf13c1db"},
        {"90038fc6cf13c1db", "Mich", "d55e100510128986"}, {"d55e100510128986", "Michael", "0a942b124ecaa546"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Hex(kxpeer::Michael(FromHex(c.key), kxpeer::FromString(c.message))), c.mic) << c.message;
}

TEST(PeerCryptoVectors, CcmpMatchesTheAnnexMpdu) {
    const Bytes tk = FromHex("c97c1f67ce371185514a8a19f2bdd52f");
    const Bytes header = FromHex("08 48 c3 2c 0f d2 e1 28 a5 7c 50 30 f1 84 44 08 ab ae a5 b8 fc ba 80 33");
    const Bytes plain = FromHex("f8 ba 1a 55 d0 2f 85 ae 96 7b b6 2f b6 cd a8 eb 7e 78 a0 50");
    const Bytes mpdu = kxpeer::CcmpEncrypt(tk, header, plain, 0xB5039776E70Cull, 0);
    EXPECT_EQ(Hex(mpdu),
              "0848c32c0fd2e128a57c5030f1844408abaea5b8fcba8033"  // header
              "0ce70020769703b5"
              "f3d0a2fe9a3dbf2342a643e43246e80c3c04d019"  // data
              "7845ce0b16f97623");                        // MIC
}

// Every cipher of a link opens what it sealed, refuses a changed byte and a replayed packet number, and
// TKIP checks its Michael MIC with the sender's half of the key.
TEST(PeerLinkProtection, SealedFramesOpenAndChangedOrReplayedOnesAreRefused) {
    const kxpeer::Mac ap = {0x02, 0xAA, 0xBB, 0xCC, 0xDD, 0x01};
    const kxpeer::Mac sta = {0x02, 0x11, 0x22, 0x33, 0x44, 0x66};
    Bytes header = kxpeer::Header(kxpeer::kQosData, kxpeer::kToDs, ap, sta, kxpeer::kBroadcastMac);
    header.push_back(5);  // TID 5
    header.push_back(0);
    const Bytes msdu = kxpeer::FromString("\xaa\xaa\x03\x00\x00\x00\x88\xb5 some payload of the test");
    const struct {
        uint8_t cipher;
        size_t keyLength;
    } cases[] = {{kxpeer::kCipherCcmp, 16}, {kxpeer::kCipherTkip, 32}, {kxpeer::kCipherWep104, 13}};
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.cipher));
        kxpeer::TemporalKey tx, rx;
        tx.cipher = rx.cipher = c.cipher;
        tx.key = rx.key = kxpeer::RandomBytes(c.keyLength);
        const Bytes f1 = kxpeer::SealFrame(tx, false, header, msdu);
        const Bytes f2 = kxpeer::SealFrame(tx, false, header, msdu);
        EXPECT_NE(f1, f2) << "each frame has its own packet number / IV";
        EXPECT_TRUE(f1[1] & kxpeer::kProtectedFrame);
        Bytes body;
        ASSERT_EQ(kxpeer::OpenFrame(rx, false, f1, &body), kxpeer::OpenResult::Ok);
        EXPECT_EQ(body, msdu);
        ASSERT_EQ(kxpeer::OpenFrame(rx, false, f2, &body), kxpeer::OpenResult::Ok);
        if (c.cipher != kxpeer::kCipherWep104) {
            EXPECT_EQ(kxpeer::OpenFrame(rx, false, f1, &body), kxpeer::OpenResult::Replay);
        }
        Bytes changed = kxpeer::SealFrame(tx, false, header, msdu);
        changed[changed.size() - 10] ^= 0x01;
        EXPECT_NE(kxpeer::OpenFrame(rx, false, changed, &body), kxpeer::OpenResult::Ok);
        if (c.cipher == kxpeer::kCipherTkip) {
            // The authenticator's Michael key does not open what the supplicant sealed.
            const Bytes f3 = kxpeer::SealFrame(tx, false, header, msdu);
            EXPECT_EQ(kxpeer::OpenFrame(rx, true, f3, &body), kxpeer::OpenResult::MichaelFailure);
        }
    }
}

TEST(PeerEapolKey, MicAndKeyDataRoundTripAndAChangedByteFailsTheMic) {
    for (uint16_t version : {1, 2}) {
        SCOPED_TRACE(version);
        kxpeer::EapolKey k;
        k.info = static_cast<uint16_t>(version | kxpeer::kKeyInfoPairwise | kxpeer::kKeyInfoMic);
        k.replayCounter = 0x0102030405060708ull;
        k.nonce = kxpeer::RandomBytes(32);
        k.data = kxpeer::GtkKde(1, true, kxpeer::RandomBytes(16));
        const Bytes kck = kxpeer::RandomBytes(16), kek = kxpeer::RandomBytes(16);
        Bytes frame = kxpeer::BuildEapolKey(k);
        kxpeer::SignEapolKey(frame, kck);
        EXPECT_TRUE(kxpeer::EapolKeyMicValid(frame, kck));
        auto parsed = kxpeer::ParseEapolKey(frame.data(), frame.size());
        ASSERT_TRUE(parsed.has_value());
        EXPECT_EQ(parsed->replayCounter, k.replayCounter);
        EXPECT_EQ(parsed->nonce, k.nonce);
        EXPECT_EQ(parsed->data, k.data);
        Bytes changed = frame;
        changed[20] ^= 0x80;
        EXPECT_FALSE(kxpeer::EapolKeyMicValid(changed, kck));
        const Bytes iv = kxpeer::RandomBytes(16);
        const Bytes sealed = kxpeer::EncryptKeyData(version, kek, iv, k.data);
        auto opened = kxpeer::DecryptKeyData(version, kek, iv, sealed);
        ASSERT_TRUE(opened.has_value());
        auto gtk = kxpeer::FindGtkKde(*opened);
        ASSERT_TRUE(gtk.has_value());
        EXPECT_EQ(gtk->first, 1);
        // A key descriptor whose key data length runs past the frame is refused.
        Bytes cut(frame.begin(), frame.end() - 1);
        EXPECT_FALSE(kxpeer::ParseEapolKey(cut.data(), cut.size()).has_value());
    }
}

TEST(PeerElements, ParsingIsBoundedAndTheTimRoundTrips) {
    const Bytes good = {0, 3, 'a', 'b', 'c', 1, 1, 0x82};
    ASSERT_TRUE(kxpeer::ParseElements(good.data(), good.size()).has_value());
    const Bytes overrun = {0, 3, 'a', 'b', 'c', 1, 4, 0x82};
    EXPECT_FALSE(kxpeer::ParseElements(overrun.data(), overrun.size()).has_value());
    const Bytes lone = {0, 3, 'a', 'b', 'c', 1};
    EXPECT_FALSE(kxpeer::ParseElements(lone.data(), lone.size()).has_value());

    const std::vector<std::vector<uint16_t>> sets = {{}, {1}, {7, 8}, {17, 40}, {2007}};
    for (const auto& aids : sets) {
        for (bool group : {false, true}) {
            const Bytes tim = kxpeer::TimBody(1, 3, group, aids);
            bool g = !group;
            EXPECT_EQ(kxpeer::TimAids(tim, &g), aids);
            EXPECT_EQ(g, group);
            EXPECT_EQ(tim[0], 1);
            EXPECT_EQ(tim[1], 3);
            EXPECT_EQ(tim[2] & 0xFE, aids.empty() ? 0 : (aids.front() / 8) & ~1) << "offset is even";
        }
    }
}

TEST(PeerElements, SecurityElementsRoundTripAndTruncationsAreRefused) {
    kxpeer::SecurityElement rsn;
    rsn.group = kxpeer::kCipherTkip;
    rsn.pairwise = {kxpeer::kCipherCcmp, kxpeer::kCipherTkip};
    rsn.akm = {kxpeer::kAkmPsk};
    rsn.capabilities = kxpeer::kRsnCapMfpc;
    rsn.groupMgmt = true;
    const Bytes e = kxpeer::BuildSecurityElement(rsn);
    const Bytes body(e.begin() + 2, e.end());
    auto back = kxpeer::ParseRsn(body);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->pairwise, rsn.pairwise);
    EXPECT_EQ(back->group, rsn.group);
    EXPECT_EQ(back->capabilities, rsn.capabilities);
    EXPECT_TRUE(back->groupMgmt);
    Bytes cut = body;
    cut.resize(9);  // inside the pairwise count
    EXPECT_FALSE(kxpeer::ParseRsn(cut).has_value());
    Bytes lie = body;
    lie[6] = 9;  // nine pairwise suites announced
    EXPECT_FALSE(kxpeer::ParseRsn(lie).has_value());

    kxpeer::SecurityElement wpa;
    wpa.wpa = true;
    wpa.group = kxpeer::kCipherTkip;
    wpa.pairwise = {kxpeer::kCipherTkip};
    wpa.akm = {kxpeer::kAkmPsk};
    const Bytes we = kxpeer::BuildSecurityElement(wpa);
    auto wback = kxpeer::ParseWpa(Bytes(we.begin() + 2, we.end()));
    ASSERT_TRUE(wback.has_value());
    EXPECT_TRUE(wback->wpa);
    EXPECT_EQ(wback->pairwise, wpa.pairwise);
}

}  // namespace
