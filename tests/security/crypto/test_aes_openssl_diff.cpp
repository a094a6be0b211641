// AES and its modes against OpenSSL on random inputs: the block forms (ECB), CBC with and without pad
// bytes, CCM (the generic engine and the data path's CCMP), CMAC, key wrap and the WPS KDF. Test-only:
// skipped where no OpenSSL of the build's word size is available.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "driver/security/crypto/aes.h"
#include "driver/security/crypto/aes_cbc.h"
#include "driver/security/crypto/aes_core.h"
#include "driver/security/crypto/ccm.h"
#include "driver/security/crypto/cmac.h"
#include "driver/security/crypto/keywrap.h"
#include "driver/security/crypto/wsc_crypto.h"
#include "driver/security/soft_ccmp.h"
#include "platform/kernel/sim_kernel.h"
#include "tests/security/ccmp_reference.h"
#include "tests/security/crypto/aes_engine_fixture.h"
#include "tests/security/crypto/crypto_test_util.h"

#if KX_HAVE_OPENSSL
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#endif

using kxtest::ToHex;

namespace test_aes_openssl_diff {

#if KX_HAVE_OPENSSL

using Bytes = std::vector<uint8_t>;

// Each TEST_P body runs once on the table code and once on the AES instructions. GoogleTest builds
// a fresh fixture for each run, so the generator restarts from its fixed seed and both engines see
// the same inputs. Adding, removing or reordering a draw changes every later input of that test.
class AesVersusOpenSsl : public kxtest::AesEngineFixture {
  protected:
    // Takes the low byte of one generator draw per output byte; a length of 0 gives an empty
    // vector and draws nothing.
    Bytes Random(size_t n) {
        Bytes v(n);
        for (auto& b : v) b = static_cast<uint8_t>(rng_());
        return v;
    }
    // Gives 0 to n - 1. n must not be 0, since it is the divisor.
    size_t Below(size_t n) { return static_cast<size_t>(rng_() % n); }
    std::mt19937 rng_{20240611};
};

// Any length other than 16 or 24 selects AES-256, so callers must pass only 16, 24 or 32.
const EVP_CIPHER* EcbFor(size_t keyBytes) {
    return keyBytes == 16 ? EVP_aes_128_ecb() : keyBytes == 24 ? EVP_aes_192_ecb() : EVP_aes_256_ecb();
}

// One OpenSSL cipher run; padding off unless asked for.
Bytes OsslCrypt(const EVP_CIPHER* cipher, const Bytes& key, const Bytes* iv, const Bytes& in, bool encrypt,
                bool pad = false, bool* ok = nullptr) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_CipherInit_ex(ctx, cipher, nullptr, key.data(), iv ? iv->data() : nullptr, encrypt ? 1 : 0);
    // OpenSSL pads by default. Left on, encrypting one 16-byte block would give 32 bytes, and
    // decrypting a raw block would fail on its missing pad.
    EVP_CIPHER_CTX_set_padding(ctx, pad ? 1 : 0);
    Bytes out(in.size() + 32);
    int n = 0;
    int total = 0;
    EVP_CipherUpdate(ctx, out.data(), &n, in.data(), static_cast<int>(in.size()));
    total = n;
    const int r = EVP_CipherFinal_ex(ctx, out.data() + total, &n);
    if (ok) *ok = r == 1;
    // After a failed Final only the bytes from Update are kept. When a 32-byte ciphertext has a
    // bad pad, that is still the first 16 plaintext bytes, so callers must look at ok before they
    // use the result.
    total += r == 1 ? n : 0;
    out.resize(total);
    EVP_CIPHER_CTX_free(ctx);
    return out;
}

// AES-128-CCM with an 8-byte tag and a 13-byte nonce: ciphertext || tag.
Bytes OsslCcm(const Bytes& key, const Bytes& nonce, const Bytes& aad, const Bytes& plain) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(ctx, EVP_aes_128_ccm(), nullptr, nullptr, nullptr);
    // The nonce and tag lengths have to be set after the cipher is chosen and before the key and
    // nonce go in, because CCM derives its block layout from them: a 13-byte nonce leaves 15 - 13
    // = 2 bytes for the payload length.
    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_IVLEN, 13, nullptr);
    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_TAG, 8, nullptr);
    EVP_EncryptInit_ex(ctx, nullptr, nullptr, key.data(), nonce.data());
    int n = 0;
    // With both buffers null this call only declares the payload length. CCM authenticates that
    // length in its first block, so it must be known before any AAD is fed.
    EVP_EncryptUpdate(ctx, nullptr, &n, nullptr, static_cast<int>(plain.size()));
    if (!aad.empty()) EVP_EncryptUpdate(ctx, nullptr, &n, aad.data(), static_cast<int>(aad.size()));
    Bytes out(plain.size() + 8);
    // An empty payload still needs a non-null pointer, or OpenSSL takes the call for more AAD.
    static const uint8_t kNothing = 0;
    EVP_EncryptUpdate(ctx, out.data(), &n, plain.empty() ? &kNothing : plain.data(), static_cast<int>(plain.size()));
    EVP_EncryptFinal_ex(ctx, out.data() + n, &n);
    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, 8, out.data() + plain.size());
    EVP_CIPHER_CTX_free(ctx);
    return out;
}

TEST_P(AesVersusOpenSsl, BlockFormsOnRandomKeysAndBlocks) {
    for (int i = 0; i < 150; ++i) {
        // i % 3 cycles through 16, 24 and 32 key bytes, so each key size gets 50 of the 150
        // rounds.
        const size_t keyBytes = 16 + 8 * (i % 3);
        const Bytes key = Random(keyBytes);
        const Bytes block = Random(16);
        const INT bits = static_cast<INT>(keyBytes * 8);
        const Bytes expected = OsslCrypt(EcbFor(keyBytes), key, nullptr, block, true);
        // The random block is also taken as a ciphertext. Decryption is thus checked against
        // OpenSSL directly and not by a round trip, which could hide an error made in both
        // directions.
        const Bytes decrypted = OsslCrypt(EcbFor(keyBytes), key, nullptr, block, false);
        UCHAR out[16];
        AesKeySchedule ks;
        AesSetEncryptKey(key.data(), bits, &ks);
        AesEncryptBlock(block.data(), out, &ks);
        ASSERT_EQ(ToHex(out, 16), ToHex(expected));
        // Reuses ks, replacing the encryption schedule, so the AesEncryptBlock check has to come
        // first. AesContext below differs: one expansion serves both directions.
        AesSetDecryptKey(key.data(), bits, &ks);
        AesDecryptBlock(block.data(), out, &ks);
        ASSERT_EQ(ToHex(out, 16), ToHex(decrypted));
        AesContext ctx;
        AesKeyExpansion(&ctx, key.data(), bits);
        AesEncrypt(&ctx, block.data(), out);
        ASSERT_EQ(ToHex(out, 16), ToHex(expected));
        AesDecrypt(&ctx, block.data(), out);
        ASSERT_EQ(ToHex(out, 16), ToHex(decrypted));
        // The bytewise form takes the raw key with no length argument, so it is compared for
        // 16-byte keys only.
        if (keyBytes == 16) {
            Aes128EncryptBytewise(key.data(), block.data(), out);
            ASSERT_EQ(ToHex(out, 16), ToHex(expected));
        }
    }
}

TEST_P(AesVersusOpenSsl, CbcWithAndWithoutPad) {
    for (int i = 0; i < 60; ++i) {
        const Bytes key = Random(16);
        Bytes iv = Random(16);
        // 1 to 20 whole blocks, as this comparison runs without padding on either side.
        const Bytes whole = Random(16 * (1 + Below(20)));
        const Bytes expected = OsslCrypt(EVP_aes_128_cbc(), key, &iv, whole, true);
        AesKeySchedule ks;
        AesSetEncryptKey(key.data(), 128, &ks);
        Bytes out(whole.size());
        // AesCbcCrypt takes a writable IV, so it gets a copy; iv itself must stay unchanged for
        // the streaming and pad checks below.
        Bytes chain(iv);
        AesCbcCrypt(whole.data(), out.data(), static_cast<ULONG>(whole.size()), &ks, chain.data(), 1);
        ASSERT_EQ(ToHex(out), ToHex(expected));

        // The streaming context pads as PKCS#7 does.
        const Bytes plain = Random(1 + Below(300));
        const Bytes padded = OsslCrypt(EVP_aes_128_cbc(), key, &iv, plain, true, true);
        AesCbcContext cbc;
        AesCbcEncryptInit(&cbc, 128, key.data(), iv.data());
        // PKCS#7 adds 1 to 16 bytes, so 16 spare bytes are always enough: 300 bytes of plaintext
        // become 304, and 288 become 304 too.
        Bytes ours(plain.size() + 16);
        ULONG n = 0;
        ULONG total = 0;
        AesCbcEncryptUpdate(&cbc, ours.data(), &n, plain.data(), static_cast<ULONG>(plain.size()));
        total = n;
        AesCbcEncryptFinal(&cbc, ours.data() + total, &n);
        ours.resize(total + n);
        ASSERT_EQ(ToHex(ours), ToHex(padded));

        // Our decryption of random ciphertext accepts exactly what OpenSSL's pad check accepts.
        Bytes noise = Random(32);
        // Random blocks seldom end in a valid pad, so even rounds mostly test rejection. Odd
        // rounds use a properly padded ciphertext of 0 to 30 plaintext bytes, one or two blocks
        // long, to test acceptance.
        if (i % 2) noise = OsslCrypt(EVP_aes_128_cbc(), key, &iv, Random(Below(31)), true, true);
        bool osslOk = false;
        const Bytes osslPlain = OsslCrypt(EVP_aes_128_cbc(), key, &iv, noise, false, true, &osslOk);
        AesCbcDecryptInit(&cbc, 128, key.data(), iv.data());
        Bytes back(noise.size());
        AesCbcDecryptUpdate(&cbc, back.data(), &n, noise.data(), static_cast<ULONG>(noise.size()));
        total = n;
        const bool ourOk = AesCbcDecryptFinal(&cbc, back.data() + total, &n) == 1;
        // The verdicts are compared before any bytes, since osslPlain may hold a leading block
        // even when the pad was refused.
        ASSERT_EQ(ourOk, osslOk);
        if (ourOk) {
            back.resize(total + n);
            ASSERT_EQ(ToHex(back), ToHex(osslPlain));
        }
    }
}

TEST_P(AesVersusOpenSsl, WscEncryptedSettings) {
    // The WSC calls depend on pool memory, which the simulated kernel provides, so it has to be
    // running before the first of them.
    kxsim::KernelStart(5);
    for (int i = 0; i < 20; ++i) {
        const Bytes key = Random(16);
        const Bytes iv = Random(16);
        // At least 1 byte, because empty settings give no output. The longest, 2500 bytes, pads to
        // 2512 and fits the 4096-byte buffers.
        const Bytes plain = Random(1 + Below(2500));
        const Bytes expected = OsslCrypt(EVP_aes_128_cbc(), key, &iv, plain, true, true);
        Bytes out(4096);
        ULONG n = 0;
        WscEncryptData(nullptr, plain.data(), static_cast<ULONG>(plain.size()), key.data(), iv.data(), out.data(),
                       static_cast<ULONG>(out.size()), &n);
        out.resize(n);
        ASSERT_EQ(ToHex(out), ToHex(expected));
        Bytes back(4096);
        // Decrypts OpenSSL's ciphertext, not our own, so this direction is checked independently
        // of WscEncryptData.
        WscDecryptData(nullptr, expected.data(), static_cast<ULONG>(expected.size()), key.data(), iv.data(),
                       back.data(), static_cast<ULONG>(back.size()), &n);
        back.resize(n);
        ASSERT_EQ(back, plain);
    }
    kxsim::KernelStop();
}

TEST_P(AesVersusOpenSsl, CcmEngine) {
    for (int i = 0; i < 150; ++i) {
        const Bytes key = Random(16);
        const Bytes nonce = Random(13);
        // About one round in four forces an empty AAD, a case that Below(70) alone would rarely
        // reach.
        const Bytes aad = Random(Below(4) == 0 ? 0 : Below(70));
        const Bytes plain = Random(Below(200));
        const Bytes expected = OsslCcm(key, nonce, aad, plain);
        AesKeySchedule ks;
        AesSetEncryptKey(key.data(), 128, &ks);
        Bytes ours(plain);
        // The payload is encrypted in place, and the 8 extra bytes at the end receive the tag.
        ours.resize(plain.size() + 8);
        AesCcmContext ccm;
        AesCcmInit(&ks, nonce.data(), static_cast<USHORT>(aad.size()), aad.data(), static_cast<USHORT>(plain.size()),
                   &ccm);
        // Random pieces exercise the open-block path.
        size_t done = 0;
        while (done < plain.size()) {
            // Pieces of 1 to 40 bytes start and stop inside 16-byte blocks; a cut at 10, for
            // example, leaves 6 bytes of the block for the next call. An empty payload skips the
            // loop and yields the tag alone.
            const size_t piece = std::min(plain.size() - done, 1 + Below(40));
            AesCcmEncrypt(&ccm, static_cast<USHORT>(piece), ours.data() + done);
            done += piece;
        }
        AesCcmFinal(&ccm, ours.data() + plain.size());
        ASSERT_EQ(ToHex(ours), ToHex(expected)) << "aad " << aad.size() << " payload " << plain.size();
    }
}

TEST_P(AesVersusOpenSsl, CcmpDataFrames) {
    for (int i = 0; i < 150; ++i) {
        // A data frame: random addresses, sequence and QoS; ToDS/FromDS and QoS chosen at random.
        const bool qos = Below(2) == 1;
        const bool four = Below(3) == 0;
        // 32 bytes hold the longest header used here: 24 basic, 6 for the fourth address and 2 for
        // QoS control. Shorter forms leave the tail unused.
        Bytes header = Random(32);
        header[0] = qos ? 0x88 : 0x08;
        // Only the two DS bits are chosen; the other flags stay random so that AAD masking is
        // exercised. With four set, 0xB9 becomes 0xBB here, and CcmpReference turns that into
        // (0xBB & 0xC7) | 0x40 = 0xC3.
        header[1] = static_cast<uint8_t>((header[1] & 0xFC) | (four ? 3 : Below(3)));
        const Bytes tk = Random(16);
        const Bytes pnBytes = Random(6);
        const Bytes plain = Random(Below(1600));
        // Only the entry at keyIndex is filled. Using any other entry would encrypt with an
        // all-zero key and packet number and fail the comparison.
        CIPHER_KEY keys[SHARE_KEY_NUM] = {};
        const UCHAR keyIndex = static_cast<UCHAR>(Below(4));
        keys[keyIndex].KeyLen = 16;
        for (int k = 0; k < 16; ++k) keys[keyIndex].Key[k] = tk[k];
        // TxTsc holds PN0 first, the order CcmpReference expects in pn; the nonce then takes the
        // bytes in reverse, PN5 first.
        for (int k = 0; k < 6; ++k) keys[keyIndex].TxTsc[k] = pnBytes[k];

        const auto ref = kxtest::CcmpReference(header, pnBytes.data(), false);
        const Bytes expected = OsslCcm(tk, ref.nonce, ref.aad, plain);

        Bytes buffer(plain);
        // The buffer goes in with the plaintext at offset 0 and comes out with 8 bytes in front,
        // the ciphertext from offset 8 and the 8-byte tag last, hence the 16 extra bytes. The
        // comparison below leaves out the first 8.
        buffer.resize(plain.size() + 16);
        ASSERT_TRUE(
            ZPMPSoftEncryptAES(header.data(), buffer.data(), static_cast<ULONG>(buffer.size()), keyIndex, keys));
        ASSERT_EQ(ToHex(buffer.data() + 8, buffer.size() - 8), ToHex(expected));
    }
}

TEST_P(AesVersusOpenSsl, CmacKeyWrapAndWpsKdf) {
    for (int i = 0; i < 60; ++i) {
        const Bytes key = Random(16);
        // 0 to 99 bytes cover the empty message as well as whole and partial last blocks, which
        // CMAC finishes with different subkeys.
        const Bytes msg = Random(Below(100));
        size_t macLen = 16;
        UCHAR expected[16];
        EVP_MAC* mac = EVP_MAC_fetch(nullptr, "CMAC", nullptr);
        EVP_MAC_CTX* mctx = EVP_MAC_CTX_new(mac);
        char cipherName[] = "AES-128-CBC";
        OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_CIPHER, cipherName, 0),
                               OSSL_PARAM_construct_end()};
        EVP_MAC_init(mctx, key.data(), key.size(), params);
        EVP_MAC_update(mctx, msg.data(), msg.size());
        EVP_MAC_final(mctx, expected, &macLen, sizeof(expected));
        EVP_MAC_CTX_free(mctx);
        EVP_MAC_free(mac);
        UCHAR ours[16];
        AesCmac(key.data(), msg.data(), static_cast<INT>(msg.size()), ours);
        ASSERT_EQ(ToHex(ours, 16), ToHex(expected, 16));

        // 16 to 56 bytes in steps of 8: key wrap works on 64-bit units and needs at least two. The
        // wrapped result is 8 bytes longer.
        const Bytes data = Random(8 * (2 + Below(6)));
        Bytes wrapped(data.size() + 8);
        ASSERT_EQ(AesKeyWrap(key.data(), 128, data.data(), static_cast<ULONG>(data.size()), wrapped.data()), 0);
        EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
        // The null IV selects the standard's default initial value, matching AesKeyWrap, which
        // takes no IV argument.
        EVP_EncryptInit_ex(c, EVP_aes_128_wrap(), nullptr, key.data(), nullptr);
        Bytes osslWrapped(data.size() + 16);
        int n = 0;
        EVP_EncryptUpdate(c, osslWrapped.data(), &n, data.data(), static_cast<int>(data.size()));
        osslWrapped.resize(n);
        EVP_CIPHER_CTX_free(c);
        ASSERT_EQ(ToHex(wrapped), ToHex(osslWrapped));

        // WPS KDF: HMAC-SHA256(key, i || label || 640) for i = 1..3, first 80 bytes.
        const Bytes kdk = Random(32);
        const std::string label = "Wi-Fi Easy and Secure Key Derivation";
        Bytes reference;
        for (uint8_t it = 1; it <= 3; ++it) {
            Bytes input = {0, 0, 0, it};
            input.insert(input.end(), label.begin(), label.end());
            // The output length in bits as a big-endian 32-bit number: 0x0280 = 640. Three 32-byte
            // digests give 96 bytes, of which the first 80 are compared.
            input.insert(input.end(), {0x00, 0x00, 0x02, 0x80});
            unsigned int len = 32;
            UCHAR h[32];
            HMAC(EVP_sha256(), kdk.data(), 32, input.data(), input.size(), h, &len);
            reference.insert(reference.end(), h, h + 32);
        }
        UCHAR out[80];
        ASSERT_EQ(WscDeriveKey(kdk.data(), 32, reinterpret_cast<const UCHAR*>(label.data()),
                               static_cast<ULONG>(label.size()), out, 640),
                  0);
        ASSERT_EQ(ToHex(out, 80), ToHex(reference.data(), 80));
    }
}

INSTANTIATE_TEST_SUITE_P(Engines, AesVersusOpenSsl, ::testing::Values(false, true), kxtest::AesEngineName);

#else

// Keeps the suite visible as skipped in the results when OpenSSL is not built in.
TEST(AesVersusOpenSsl, Skipped) { GTEST_SKIP() << "OpenSSL of this word size not available"; }

#endif

}  // namespace test_aes_openssl_diff
