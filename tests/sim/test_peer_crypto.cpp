// The peers' key derivation and ciphers against published vectors: the PRF and the passphrase-to-PSK
// mapping of the IEEE 802.11 annex, the RFC 3394 key wrap, the TKIP key mixing and Michael vectors of the
// standard and the CCMP MPDU of the annex; a 4-way handshake against values computed apart from this code;
// the handshake's MIC and key-data round trips; and frame-level checks that a changed byte is refused.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "sim/peers/eapol_key.h"
#include "sim/peers/ieee80211.h"
#include "sim/peers/link_protection.h"
#include "sim/peers/peer_crypto.h"

namespace test_peer_crypto {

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
    // RFC 3394 section 4: 128-, 192- and 256-bit key data under 128-, 192- and 256-bit KEKs.
    const std::string kek128 = "000102030405060708090A0B0C0D0E0F";
    const std::string kek192 = kek128 + "1011121314151617";
    const std::string kek256 = kek192 + "18191A1B1C1D1E1F";
    const std::string data128 = "00112233445566778899AABBCCDDEEFF";
    const std::string data192 = data128 + "0001020304050607";
    const std::string data256 = data128 + "000102030405060708090A0B0C0D0E0F";
    const struct {
        std::string kek, data, wrapped;
    } cases[] = {
        {kek128, data128, "1fa68b0a8112b447aef34bd8fb5a7b829d3e862371d2cfe5"},
        {kek192, data128, "96778b25ae6ca435f92b5b97c050aed2468ab8a17ad84e5d"},
        {kek256, data128, "64e8c3f9ce0f5ba263e9777905818a2a93c8191e7d6e8ae7"},
        {kek192, data192, "031d33264e15d33268f24ec260743edce1c6c7ddee725a936ba814915c6762d2"},
        {kek256, data192, "a8f9bc1612c68b3ff6e6f4fbe30e71e4769c8b80a32cb8958cd5d17d6b254da1"},
        {kek256, data256, "28c9f404c4b810f4cbccb35cfb87f8263f5786e2d80ed326cbc7f0e71a99f43bfb988b9b7a02dd21"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.wrapped);
        const Bytes kek = FromHex(c.kek);
        const Bytes key = FromHex(c.data);
        const Bytes wrapped = kxpeer::AesKeyWrap(kek, key);
        EXPECT_EQ(Hex(wrapped), c.wrapped);
        auto back = kxpeer::AesKeyUnwrap(kek, wrapped);
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ(*back, key);
        Bytes bad = wrapped;
        bad[3] ^= 1;
        EXPECT_FALSE(kxpeer::AesKeyUnwrap(kek, bad).has_value()) << "the integrity check catches a changed byte";
        Bytes cut(wrapped.begin(), wrapped.end() - 8);
        cut.resize(cut.size() - 1);
        EXPECT_FALSE(kxpeer::AesKeyUnwrap(kek, cut).has_value()) << "a length off the 8-byte grid is refused";
    }
}

TEST(PeerCryptoVectors, TkipKeyMixingMatchesTheAnnexVectors) {
    // The TKIP mixing vectors of the standard: phase 1 (P1K) from TK, TA and IV32; phase 2 (the 16-byte
    // per-packet WEP seed) from P1K, TK and IV16.
    const struct {
        std::string tk;
        kxpeer::Mac ta;
        uint32_t iv32;
        uint16_t iv16;
        std::array<uint16_t, 5> p1k;
        std::string seed;
    } cases[] = {
        {"000102030405060708090a0b0c0d0e0f",
         {0x10, 0x22, 0x33, 0x44, 0x55, 0x66},
         0x00000000,
         0x0000,
         {0x3DD2, 0x016E, 0x76F4, 0x8697, 0xB2E8},
         "00200033ea8d2f60ca6d1374234a660b"},
        {"000102030405060708090a0b0c0d0e0f",
         {0x10, 0x22, 0x33, 0x44, 0x55, 0x66},
         0x00000000,
         0x0001,
         {0x3DD2, 0x016E, 0x76F4, 0x8697, 0xB2E8},
         "00200190ffdc314389a9d9d074fd20aa"},
        {"63893b250840b8ae0bd0fa7e61d2783e",
         {0x64, 0xF2, 0xEA, 0xED, 0xDC, 0x25},
         0x20DCFD43,
         0xFFFF,
         {0x7C67, 0x49D7, 0x9724, 0xB5E9, 0xB4F1},
         "ff7fff93810fc6e58f5dd326251544ce"},
        {"63893b250840b8ae0bd0fa7e61d2783e",
         {0x64, 0xF2, 0xEA, 0xED, 0xDC, 0x25},
         0x20DCFD44,
         0x0000,
         {0x5A5D, 0x73A8, 0xA859, 0x2EC1, 0xDC8B},
         "002000498ca471fcfbfaa16e3610f005"},
        {"983a16ef4facb351aa9ecc271d7309e2",
         {0x50, 0x9C, 0x4B, 0x17, 0x27, 0xD9},
         0xF0A410FC,
         0x058C,
         {0xF2DF, 0xEBB1, 0x88D3, 0x5923, 0xA07C},
         "05258cf4d85152f4d9af1a64f1d07021"},
        {"983a16ef4facb351aa9ecc271d7309e2",
         {0x50, 0x9C, 0x4B, 0x17, 0x27, 0xD9},
         0xF0A410FC,
         0x058D,
         {0xF2DF, 0xEBB1, 0x88D3, 0x5923, 0xA07C},
         "05258d09f81543b76a596fc2c6738b30"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seed);
        const Bytes tk = FromHex(c.tk);
        const auto p1k = kxpeer::TkipPhase1(tk, c.ta, c.iv32);
        EXPECT_EQ(p1k, c.p1k);
        EXPECT_EQ(Hex(kxpeer::TkipPhase2(p1k, tk, c.iv16)), c.seed);
    }
}

// The 4-way handshake of a WPA2-PSK and a WPA-PSK network with fixed addresses and nonces. The expected
// values were computed apart from this code (Python's hashlib/hmac and the cryptography package, straight
// from the definitions): the PTK's KCK, KEK and TK, the GTK, message 2's bytes and MIC (HMAC-SHA1-128 for
// descriptor version 2, HMAC-MD5 for version 1), and message 3's key data (AES key wrap after the 0xDD
// padding; RC4 with the EAPOL-Key IV for WPA).
class PeerHandshakeVectors : public ::testing::Test {
  protected:
    const kxpeer::Mac aa = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5};
    const kxpeer::Mac spa = {0xB0, 0xB1, 0xB2, 0xB3, 0xB4, 0xB5};
    static Bytes Run(uint8_t first, size_t n) {
        Bytes b(n);
        for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(first + i);
        return b;
    }
    const Bytes snonce = Run(0xC0, 32);
    const Bytes anonce = Run(0xE0, 32);
    const Bytes pmk = kxpeer::PassphraseToPsk("password", kxpeer::FromString("IEEE"));
    const std::string kck = "3f8ca99390fe5a6926ad6c0ade4981b4";
    const std::string kek = "c0b5d6f267361e3b9b48c94ab4c09f24";
    const std::string tkCcmp = "6a6a5560cff942bf35d77f81c027f69a";
    const std::string tkTkip = tkCcmp + "ad09c73d3255eff6fa33239018dbcd45";
    const std::string gtk256 = "d794e721781deba095d2135aee4525c47883f5cc60ff690c693ca716cd54ad7c";

    // Message 2 of 4 carrying the station's RSN or WPA element.
    static Bytes Message2(uint8_t descriptor, uint16_t info, const Bytes& snonce, const Bytes& element) {
        kxpeer::EapolKey k;
        k.protocolVersion = 1;
        k.descriptor = descriptor;
        k.info = info;
        k.replayCounter = 1;
        k.nonce = snonce;
        k.data = element;
        return kxpeer::BuildEapolKey(k);
    }
};

TEST_F(PeerHandshakeVectors, PairwiseAndGroupKeysMatch) {
    // Either side derives the same PTK: the addresses and nonces are ordered inside.
    for (bool tkip : {false, true}) {
        SCOPED_TRACE(tkip);
        for (bool authenticator : {true, false}) {
            const kxpeer::Ptk p = authenticator ? kxpeer::DerivePtk(pmk, aa, spa, anonce, snonce, tkip)
                                                : kxpeer::DerivePtk(pmk, spa, aa, snonce, anonce, tkip);
            EXPECT_EQ(Hex(p.kck), kck);
            EXPECT_EQ(Hex(p.kek), kek);
            EXPECT_EQ(Hex(p.tk), tkip ? tkTkip : tkCcmp);
        }
        EXPECT_EQ(Hex(kxpeer::DeriveGtk(Run(0x40, 32), aa, Run(0x60, 32), tkip)), tkip ? gtk256 : gtk256.substr(0, 32));
    }
}

TEST_F(PeerHandshakeVectors, Message2BytesAndMicsMatch) {
    const struct {
        uint8_t descriptor;
        uint16_t info;
        std::string element, frame, mic;
    } cases[] = {
        {kxpeer::kDescriptorRsn, 0x010A, "30140100000fac040100000fac040100000fac020000",
         "0103007502010a00000000000000000001c0c1c2c3c4c5c6c7c8c9cacbcccdcecfd0d1d2d3d4d5d6d7d8d9dadbdcdddedf"
         "0000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000016"
         "30140100000fac040100000fac040100000fac020000",
         "9eb526923f77e68c653b8887bd70ccdb"},
        {kxpeer::kDescriptorWpa, 0x0109, "dd160050f20101000050f20201000050f20201000050f202",
         "01030077fe010900000000000000000001c0c1c2c3c4c5c6c7c8c9cacbcccdcecfd0d1d2d3d4d5d6d7d8d9dadbdcdddedf"
         "0000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000018"
         "dd160050f20101000050f20201000050f20201000050f202",
         "ceedfd2c230ba88db2586f2331c9434b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mic);
        Bytes frame = Message2(c.descriptor, c.info, snonce, FromHex(c.element));
        EXPECT_EQ(Hex(frame), c.frame);
        kxpeer::SignEapolKey(frame, FromHex(kck));
        auto parsed = kxpeer::ParseEapolKey(frame.data(), frame.size());
        ASSERT_TRUE(parsed.has_value());
        EXPECT_EQ(Hex(parsed->mic), c.mic);
        EXPECT_TRUE(kxpeer::EapolKeyMicValid(frame, FromHex(kck)));
        // The same message under the KCK of another passphrase fails, as the authenticator sees it.
        const kxpeer::Ptk wrong = kxpeer::DerivePtk(kxpeer::PassphraseToPsk("passw0rd", kxpeer::FromString("IEEE")), aa,
                                                    spa, anonce, snonce, c.descriptor == kxpeer::kDescriptorWpa);
        EXPECT_FALSE(kxpeer::EapolKeyMicValid(frame, wrong.kck));
    }
}

TEST_F(PeerHandshakeVectors, Message3KeyDataMatches) {
    // WPA2: the RSN element and the GTK KDE, padded with 0xDD 0x00.. and AES-wrapped under the KEK.
    const Bytes gtk = FromHex(gtk256.substr(0, 32));
    Bytes keyData = FromHex("30140100000fac040100000fac040100000fac020000");
    const Bytes kde = kxpeer::GtkKde(1, true, gtk);
    keyData.insert(keyData.end(), kde.begin(), kde.end());
    EXPECT_EQ(Hex(keyData),
              "30140100000fac040100000fac040100000fac020000dd16000fac010500d794e721781deba095d2135aee4525c4");
    const Bytes wrapped = kxpeer::EncryptKeyData(2, FromHex(kek), Bytes(16, 0), keyData);
    EXPECT_EQ(Hex(wrapped),
              "038be2948556a6d911fc54f262c9b76da5256e52b1ce2f3e722ca57ea8689105ac37044337a673245c6300d44cb4abd2"
              "31aae706bbaad878");
    auto opened = kxpeer::DecryptKeyData(2, FromHex(kek), Bytes(16, 0), wrapped);
    ASSERT_TRUE(opened.has_value());
    auto found = kxpeer::FindGtkKde(*opened);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->first, 1);
    EXPECT_EQ(found->second, gtk);

    // WPA: the TKIP GTK itself, RC4 under EAPOL-Key IV || KEK with the first 256 bytes of the stream dropped.
    const Bytes iv = Run(0x10, 16);
    const Bytes sealed = kxpeer::EncryptKeyData(1, FromHex(kek), iv, FromHex(gtk256));
    EXPECT_EQ(Hex(sealed), "ee76eccbfd8f64940cfe331bfbc07376d5fcda0b9c5a237c546baa0b88cf86f5");
    EXPECT_EQ(kxpeer::DecryptKeyData(1, FromHex(kek), iv, sealed), FromHex(gtk256));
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

// What CCMP authenticates of a QoS data frame's header: the fields a retransmission or the access point may
// change (the retry, power-management and more-data bits, the sequence number, the QoS control but its TID)
// are left out, so a frame changed in them still opens; the addresses, the fragment number and the TID are
// covered, so a frame changed in them is refused.
TEST(PeerCryptoVectors, CcmpCoversTheHeaderFieldsItMustAndNoOthers) {
    const Bytes tk = FromHex("c97c1f67ce371185514a8a19f2bdd52f");
    // QoS data to the distribution system, sequence number 0x123, fragment 0, TID 5.
    const Bytes header = FromHex("88 01 00 00 02 aa bb cc dd 01 02 11 22 33 44 66 ff ff ff ff ff ff 30 12 05 00");
    const Bytes plain = FromHex("aa aa 03 00 00 00 88 b5 01 02 03 04 05 06 07 08");
    const Bytes sealed = kxpeer::CcmpEncrypt(tk, header, plain, 7, 0);
    const struct {
        const char* field;
        size_t offset;
        uint8_t flip;
        bool opens;
    } cases[] = {
        {"retry", 1, 0x08, true},
        {"power management", 1, 0x10, true},
        {"more data", 1, 0x20, true},
        {"sequence number", 22, 0x10, true},
        {"sequence number, high", 23, 0x01, true},
        {"end of service period", 24, 0x10, true},
        {"A-MSDU present", 24, 0x80, true},
        {"QoS control, high byte", 25, 0x01, true},
        {"fragment number", 22, 0x01, false},
        {"TID", 24, 0x02, false},
        {"transmitter address", 10, 0x01, false},
        {"destination address", 16, 0x01, false},
    };
    ASSERT_TRUE(kxpeer::CcmpDecrypt(tk, sealed).has_value());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.field);
        Bytes changed = sealed;
        changed[c.offset] ^= c.flip;
        const auto opened = kxpeer::CcmpDecrypt(tk, changed);
        EXPECT_EQ(opened.has_value(), c.opens);
        if (opened) {
            EXPECT_EQ(*opened, plain);
        }
    }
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

}  // namespace test_peer_crypto
