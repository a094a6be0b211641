// AES, CCMP and TKIP beside OpenSSL in the same run: single-block AES-128 encryption, CCMP encapsulation of
// 64- and 1,500-byte frames against OpenSSL's AES-128-CCM (key set once, nonce and AAD per frame, 8-byte
// tag), and TKIP encapsulation. Our AES runs on the processor's AES instructions where it has them
// ("/hw") and on the table code ("/tables").
#include <benchmark/benchmark.h>
#include <openssl/aes.h>
#include <openssl/evp.h>

#include <vector>

#include "driver/security/crypto/aes.h"
#include "driver/security/crypto/aes_core.h"
#include "driver/security/soft_ccmp.h"
#include "driver/security/soft_tkip.h"
#include "platform/trace/trace.h"
#include "platform/trace/trace_host.h"

namespace {

const UCHAR kKey[16] = {0x8f, 0xa1, 0xc3, 0xd5, 0xe7, 0xf9, 0x0b, 0x1d, 0x2f, 0x3a, 0x4c, 0x5e, 0x6f, 0x70, 0x81, 0x92};
const UCHAR kHeader[24] = {0x08, 0x41, 0x00, 0x00, 0x02, 0xaa, 0xbb, 0xcc, 0xdd, 0x01, 0x02, 0x11,
                           0x22, 0x33, 0x44, 0x55, 0x02, 0x66, 0x77, 0x88, 0x99, 0x00, 0x10, 0x00};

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
    std::vector<UCHAR> buffer(payload + CCMP_ROOM_SIZE, 0x5A);
    for (auto _ : state) {
        ZPMPSoftEncryptAES(kHeader, buffer.data(), static_cast<ULONG>(buffer.size()), 0, keys);
        benchmark::DoNotOptimize(buffer.data());
    }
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
    std::vector<UCHAR> in(payload, 0x5A);
    std::vector<UCHAR> out(payload + 16);
    int n = 0;
    for (auto _ : state) {
        ++nonce[12];
        EVP_EncryptInit_ex(ctx, nullptr, nullptr, nullptr, nonce);
        EVP_EncryptUpdate(ctx, nullptr, &n, nullptr, payload);
        EVP_EncryptUpdate(ctx, nullptr, &n, aad, sizeof(aad));
        EVP_EncryptUpdate(ctx, out.data(), &n, in.data(), payload);
        EVP_EncryptFinal_ex(ctx, out.data() + n, &n);
        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, 8, out.data() + payload);
        benchmark::DoNotOptimize(out.data());
    }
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
    std::vector<UCHAR> buffer(payload + TKIP_ROOM_SIZE, 0x5A);
    for (auto _ : state) {
        ZPMPSoftEncryptTKIP(kHeader + 10, kHeader, buffer.data(), static_cast<ULONG>(buffer.size()), 0, 0, keys);
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetBytesProcessed(state.iterations() * payload);
}
BENCHMARK(BM_ZPMPSoftEncryptTKIP)->Arg(64)->Arg(1500);

}  // namespace

BENCHMARK_MAIN();
