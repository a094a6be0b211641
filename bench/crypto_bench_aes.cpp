// AES, CCMP and TKIP beside OpenSSL in the same run: single-block AES-128 encryption, CCMP encapsulation of
// 64- and 1,500-byte frames against OpenSSL's AES-128-CCM (key set once, nonce and AAD per frame, 8-byte
// tag), and TKIP encapsulation against what TKIP is made of: OpenSSL's RC4 keyed per frame over the payload,
// its MIC and ICV, and a CRC-32 (slicing by 8) and a Michael of the bench's own (checked against the
// simulator's). Our AES
// runs on the processor's AES instructions where it has them ("/hw") and on the table code ("/tables").
// Each frame is encrypted from its plaintext (copied into the buffer, as the anchors read theirs), and the
// last one is opened by the simulator's CCMP and TKIP (OpenSSL underneath, nothing of the driver's): a case
// whose output does not open to its plaintext stops with an error.
#define OPENSSL_SUPPRESS_DEPRECATED  // RC4 is only reachable through the low-level interface
#include <benchmark/benchmark.h>

#include <openssl/aes.h>
#include <openssl/evp.h>
#include <openssl/rc4.h>
#include "bench/bench_main.h"

#include <cstring>
#include <vector>

#include "driver/security/crypto/aes.h"
#include "driver/security/crypto/aes_core.h"
#include "driver/security/soft_ccmp.h"
#include "driver/security/soft_tkip.h"
#include "platform/trace/trace.h"
#include "platform/trace/trace_host.h"
#include "sim/peers/peer_crypto.h"

namespace {

const UCHAR kKey[16] = {0x8f, 0xa1, 0xc3, 0xd5, 0xe7, 0xf9, 0x0b, 0x1d, 0x2f, 0x3a, 0x4c, 0x5e, 0x6f, 0x70, 0x81, 0x92};
// A protected data frame to the distribution system: A1 the BSSID, A2 the sender, A3 the destination.
const UCHAR kHeader[24] = {0x08, 0x41, 0x00, 0x00, 0x02, 0xaa, 0xbb, 0xcc, 0xdd, 0x01, 0x02, 0x11,
                           0x22, 0x33, 0x44, 0x55, 0x02, 0x66, 0x77, 0x88, 0x99, 0x00, 0x10, 0x00};
const UCHAR kMichaelKey[8] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
constexpr UCHAR kPlain = 0x5A;  // every payload byte

// The last frame the driver encrypted (header || buffer) opened by the simulator's cipher: its plaintext
// and, for TKIP, the Michael MIC of the payload under the key's transmit MIC key.
void CheckOpens(benchmark::State& state, const std::vector<UCHAR>& buffer, ULONG payload, bool tkip) {
    kxpeer::Bytes mpdu(sizeof(kHeader) + buffer.size());
    std::memcpy(mpdu.data(), kHeader, sizeof(kHeader));
    std::memcpy(mpdu.data() + sizeof(kHeader), buffer.data(), buffer.size());
    const kxpeer::Bytes tk(kKey, kKey + 16);
    const auto opened = tkip ? kxpeer::TkipDecrypt(tk, mpdu) : kxpeer::CcmpDecrypt(tk, mpdu);
    const kxpeer::Bytes plain(payload, kPlain);
    bool ok = opened.has_value() && opened->size() == payload + (tkip ? 8u : 0u) &&
              std::equal(plain.begin(), plain.end(), opened->begin());
    if (ok && tkip) {
        kxpeer::Mac da, sa;
        std::memcpy(da.data(), kHeader + 16, 6);
        std::memcpy(sa.data(), kHeader + 10, 6);
        const kxpeer::Bytes mic =
            kxpeer::Michael(kxpeer::Bytes(kMichaelKey, kMichaelKey + 8), kxpeer::MichaelInput(da, sa, 0, plain));
        ok = std::equal(mic.begin(), mic.end(), opened->end() - 8);
    }
    if (!ok) state.SkipWithError("the encrypted frame does not open to its plaintext");
}

// The ciphers' verbose messages are counted, never formatted: the benchmark measures the cipher.
const bool kQuietTrace = (kxsim::TraceSetKeepLevel(TRACE_LEVEL_ERROR), true);

// Arg 1 selects the AES instructions, 0 the table code.
bool SelectEngine(benchmark::State& state, int64_t hw) {
    if (hw && !AesCoreHardwareAvailable()) {
        state.SkipWithError("no AES instructions");
        return false;
    }
    AesCoreAllowHardware(hw ? TRUE : FALSE);
    return true;
}

// Each block is encrypted in place, so the last one is the first encrypted as many times as the case ran:
// OpenSSL encrypts it as often, and a case whose last block differs stops with an error.
void BM_AesEncryptBlock(benchmark::State& state) {
    if (!SelectEngine(state, state.range(0))) return;
    AesKeySchedule ks;
    AesSetEncryptKey(kKey, 128, &ks);
    UCHAR block[16] = {};
    for (auto _ : state) {
        AesEncryptBlock(block, block, &ks);
        benchmark::DoNotOptimize(block);
    }
    state.SetBytesProcessed(state.iterations() * 16);
    AesCoreAllowHardware(TRUE);
    AES_KEY anchor;
    AES_set_encrypt_key(kKey, 128, &anchor);
    UCHAR expected[16] = {};
    for (benchmark::IterationCount i = 0; i < state.iterations(); ++i) AES_encrypt(expected, expected, &anchor);
    if (std::memcmp(block, expected, sizeof(block)) != 0)
        state.SkipWithError("the blocks differ from OpenSSL's AES-128 of the same key");
}
BENCHMARK(BM_AesEncryptBlock)->Arg(1)->Arg(0);

void BM_Aes128EncryptBytewise(benchmark::State& state) {
    UCHAR block[16] = {};
    for (auto _ : state) {
        Aes128EncryptBytewise(kKey, block, block);
        benchmark::DoNotOptimize(block);
    }
    state.SetBytesProcessed(state.iterations() * 16);
}
BENCHMARK(BM_Aes128EncryptBytewise);

// OpenSSL's single-block call through EVP (AES instructions when present), one block per call.
void BM_OpenSslEvpEncryptBlock(benchmark::State& state) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(ctx, EVP_aes_128_ecb(), nullptr, kKey, nullptr);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    UCHAR block[16] = {};
    int n = 0;
    for (auto _ : state) {
        EVP_EncryptUpdate(ctx, block, &n, block, 16);
        benchmark::DoNotOptimize(block);
    }
    state.SetBytesProcessed(state.iterations() * 16);
    EVP_CIPHER_CTX_free(ctx);
}
BENCHMARK(BM_OpenSslEvpEncryptBlock);

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
// OpenSSL's low-level block function (its table code, no AES instructions).
void BM_OpenSslAesEncrypt(benchmark::State& state) {
    AES_KEY key;
    AES_set_encrypt_key(kKey, 128, &key);
    UCHAR block[16] = {};
    for (auto _ : state) {
        AES_encrypt(block, block, &key);
        benchmark::DoNotOptimize(block);
    }
    state.SetBytesProcessed(state.iterations() * 16);
}
BENCHMARK(BM_OpenSslAesEncrypt);
#pragma GCC diagnostic pop

// CCMP of one data frame: range(0) payload bytes, range(1) engine.
void BM_ZPMPSoftEncryptAES(benchmark::State& state) {
    if (!SelectEngine(state, state.range(1))) return;
    const ULONG payload = static_cast<ULONG>(state.range(0));
    CIPHER_KEY keys[SHARE_KEY_NUM] = {};
    keys[0].KeyLen = 16;
    for (int i = 0; i < 16; ++i) keys[0].Key[i] = kKey[i];
    const std::vector<UCHAR> plain(payload, kPlain);
    std::vector<UCHAR> buffer(payload + CCMP_ROOM_SIZE);
    for (auto _ : state) {
        std::memcpy(buffer.data(), plain.data(), payload);
        ZPMPSoftEncryptAES(kHeader, buffer.data(), static_cast<ULONG>(buffer.size()), 0, keys);
        benchmark::DoNotOptimize(buffer.data());
    }
    CheckOpens(state, buffer, payload, false);
    state.SetBytesProcessed(state.iterations() * payload);
    AesCoreAllowHardware(TRUE);
}
BENCHMARK(BM_ZPMPSoftEncryptAES)->Args({64, 1})->Args({1500, 1})->Args({64, 0})->Args({1500, 0});

// OpenSSL AES-128-CCM of the same frame: a new nonce and the 22-byte AAD per frame, 8-byte tag.
void BM_OpenSslAes128Ccm(benchmark::State& state) {
    const int payload = static_cast<int>(state.range(0));
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(ctx, EVP_aes_128_ccm(), nullptr, nullptr, nullptr);
    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_IVLEN, 13, nullptr);
    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_TAG, 8, nullptr);
    EVP_EncryptInit_ex(ctx, nullptr, nullptr, kKey, nullptr);
    UCHAR nonce[13] = {0x00, 0x02, 0x11, 0x22, 0x33, 0x44, 0x55, 0, 0, 0, 0, 0, 1};
    UCHAR aad[22] = {};
    const std::vector<UCHAR> plain(payload, kPlain);
    std::vector<UCHAR> in(payload);
    std::vector<UCHAR> out(payload + 16);
    int n = 0;
    for (auto _ : state) {
        std::memcpy(in.data(), plain.data(), plain.size());
        ++nonce[12];
        EVP_EncryptInit_ex(ctx, nullptr, nullptr, nullptr, nonce);
        EVP_EncryptUpdate(ctx, nullptr, &n, nullptr, payload);
        EVP_EncryptUpdate(ctx, nullptr, &n, aad, sizeof(aad));
        EVP_EncryptUpdate(ctx, out.data(), &n, in.data(), payload);
        EVP_EncryptFinal_ex(ctx, out.data() + n, &n);
        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, 8, out.data() + payload);
        benchmark::DoNotOptimize(out.data());
    }
    // The last frame decrypted by a context of its own.
    EVP_CIPHER_CTX* check = EVP_CIPHER_CTX_new();
    EVP_DecryptInit_ex(check, EVP_aes_128_ccm(), nullptr, nullptr, nullptr);
    EVP_CIPHER_CTX_ctrl(check, EVP_CTRL_AEAD_SET_IVLEN, 13, nullptr);
    EVP_CIPHER_CTX_ctrl(check, EVP_CTRL_AEAD_SET_TAG, 8, out.data() + payload);
    EVP_DecryptInit_ex(check, nullptr, nullptr, kKey, nonce);
    std::vector<UCHAR> back(payload);
    EVP_DecryptUpdate(check, nullptr, &n, nullptr, payload);
    EVP_DecryptUpdate(check, nullptr, &n, aad, sizeof(aad));
    if (EVP_DecryptUpdate(check, back.data(), &n, out.data(), payload) != 1 || back != plain)
        state.SkipWithError("the encrypted frame does not open to its plaintext");
    EVP_CIPHER_CTX_free(check);
    state.SetBytesProcessed(state.iterations() * payload);
    EVP_CIPHER_CTX_free(ctx);
}
BENCHMARK(BM_OpenSslAes128Ccm)->Arg(64)->Arg(1500);

// TKIP of one data frame (key mixing, Michael, RC4, CRC-32 per frame).
void BM_ZPMPSoftEncryptTKIP(benchmark::State& state) {
    const ULONG payload = static_cast<ULONG>(state.range(0));
    CIPHER_KEY keys[SHARE_KEY_NUM] = {};
    keys[0].KeyLen = 16;
    for (int i = 0; i < 16; ++i) keys[0].Key[i] = kKey[i];
    std::memcpy(keys[0].TxMic, kMichaelKey, 8);
    const std::vector<UCHAR> plain(payload, kPlain);
    std::vector<UCHAR> buffer(payload + TKIP_ROOM_SIZE);
    for (auto _ : state) {
        std::memcpy(buffer.data(), plain.data(), payload);
        ZPMPSoftEncryptTKIP(kHeader + 10, kHeader, buffer.data(), static_cast<ULONG>(buffer.size()), 0, 0, keys);
        benchmark::DoNotOptimize(buffer.data());
    }
    CheckOpens(state, buffer, payload, true);
    state.SetBytesProcessed(state.iterations() * payload);
}
BENCHMARK(BM_ZPMPSoftEncryptTKIP)->Arg(64)->Arg(1500);

// Michael (IEEE 802.11 12.5.2.3), the bench's own: the anchor's MIC.
uint32_t Rotl(uint32_t v, int n) { return v << n | v >> (32 - n); }
void MichaelBlock(uint32_t& l, uint32_t& r) {
    r ^= Rotl(l, 17);
    l += r;
    r ^= ((l & 0xff00ff00u) >> 8) | ((l & 0x00ff00ffu) << 8);
    l += r;
    r ^= Rotl(l, 3);
    l += r;
    r ^= Rotl(l, 30);
    l += r;
}
uint32_t Le32(const UCHAR* p) { return p[0] | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24; }
// The MIC of DA, SA, priority 0 and the payload.
void MichaelMic(const UCHAR* key, const UCHAR* da, const UCHAR* sa, const UCHAR* data, size_t length, UCHAR* mic) {
    uint32_t l = Le32(key), r = Le32(key + 4);
    UCHAR head[16] = {};
    std::memcpy(head, da, 6);
    std::memcpy(head + 6, sa, 6);
    for (int i = 0; i < 16; i += 4) {
        l ^= Le32(head + i);
        MichaelBlock(l, r);
    }
    size_t i = 0;
    for (; i + 4 <= length; i += 4) {
        l ^= Le32(data + i);
        MichaelBlock(l, r);
    }
    // The tail, then 0x5A and zeros to a whole word, then a word of zeros.
    UCHAR last[4] = {};
    std::memcpy(last, data + i, length - i);
    last[length - i] = 0x5A;
    l ^= Le32(last);
    MichaelBlock(l, r);
    MichaelBlock(l, r);
    for (int k = 0; k < 4; ++k) {
        mic[k] = static_cast<UCHAR>(l >> (8 * k));
        mic[4 + k] = static_cast<UCHAR>(r >> (8 * k));
    }
}

// CRC-32 (IEEE 802.3, reflected), eight bytes a step through eight tables.
struct Crc32Tables {
    uint32_t t[8][256];
    Crc32Tables() {
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[0][i] = c;
        }
        for (uint32_t i = 0; i < 256; ++i)
            for (int k = 1; k < 8; ++k) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
    }
};
const Crc32Tables kCrc;
uint32_t Crc32(const UCHAR* p, size_t n) {
    uint32_t c = 0xFFFFFFFFu;
    for (; n >= 8; n -= 8, p += 8) {
        const uint32_t a = Le32(p) ^ c, b = Le32(p + 4);
        c = kCrc.t[7][a & 0xFF] ^ kCrc.t[6][(a >> 8) & 0xFF] ^ kCrc.t[5][(a >> 16) & 0xFF] ^ kCrc.t[4][a >> 24] ^
            kCrc.t[3][b & 0xFF] ^ kCrc.t[2][(b >> 8) & 0xFF] ^ kCrc.t[1][(b >> 16) & 0xFF] ^ kCrc.t[0][b >> 24];
    }
    for (; n > 0; --n) c = kCrc.t[0][(c ^ *p++) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

// The anchor of TKIP: per frame the Michael MIC of the payload, the CRC-32 of payload and MIC, and
// OpenSSL's RC4, keyed with a new 16-byte key, over payload, MIC and ICV (what TKIP adds is its key mixing).
void BM_TkipAnchorRc4Crc32Michael(benchmark::State& state) {
    const size_t payload = static_cast<size_t>(state.range(0));
    const std::vector<UCHAR> plain(payload, kPlain);
    std::vector<UCHAR> in(payload + 12), out(payload + 12);
    UCHAR seed[16];
    std::memcpy(seed, kKey, 16);
    RC4_KEY rc4;
    for (auto _ : state) {
        std::memcpy(in.data(), plain.data(), payload);
        MichaelMic(kMichaelKey, kHeader + 16, kHeader + 10, in.data(), payload, in.data() + payload);
        const uint32_t crc = Crc32(in.data(), payload + 8);
        for (int k = 0; k < 4; ++k) in[payload + 8 + k] = static_cast<UCHAR>(crc >> (8 * k));
        ++seed[15];  // a new per-frame key, as the key mixing gives
        RC4_set_key(&rc4, 16, seed);
        RC4(&rc4, in.size(), in.data(), out.data());
        benchmark::DoNotOptimize(out.data());
    }
    // The last frame: RC4 is its own inverse; the MIC is the simulator's, the CRC-32 its ICV.
    RC4_set_key(&rc4, 16, seed);
    std::vector<UCHAR> back(out.size());
    RC4(&rc4, out.size(), out.data(), back.data());
    kxpeer::Mac da, sa;
    std::memcpy(da.data(), kHeader + 16, 6);
    std::memcpy(sa.data(), kHeader + 10, 6);
    const kxpeer::Bytes mic =
        kxpeer::Michael(kxpeer::Bytes(kMichaelKey, kMichaelKey + 8), kxpeer::MichaelInput(da, sa, 0, plain));
    const uint32_t icv = kxpeer::Crc32(back.data(), payload + 8);
    if (!std::equal(plain.begin(), plain.end(), back.begin()) ||
        !std::equal(mic.begin(), mic.end(), back.begin() + payload) || Le32(back.data() + payload + 8) != icv)
        state.SkipWithError("the anchor's frame does not open to its plaintext, MIC and ICV");
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(payload));
}
BENCHMARK(BM_TkipAnchorRc4Crc32Michael)->Arg(64)->Arg(1500);

}  // namespace

KX_BENCHMARK_MAIN()
