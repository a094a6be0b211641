// Hashes, HMAC-SHA1 and the 1536-bit modular exponentiation of the driver beside OpenSSL in the same run.
// Run a Release build by hand, e.g.:
//   ./crypto_bench_hash_dh                      (OpenSSL with every CPU extension it detects)
//   OPENSSL_ia32cap=0:0 ./crypto_bench_hash_dh  (OpenSSL on its portable integer code)
// Every case checks the result of its last iteration against OpenSSL's one-shot functions and stops with an
// error when it differs, so its work is used and cannot be left out by the compiler.
#include <benchmark/benchmark.h>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>
#include "bench/bench_main.h"

#include <algorithm>
#include <cstring>
#include <ctime>

#include <random>
#include <vector>

#include "driver/security/crypto/big_integer.h"
#include "driver/security/crypto/big_integer_mont.h"
#include "driver/security/crypto/dh.h"
#include "driver/security/crypto/hmac_sha1.h"
#include "driver/security/crypto/sha1.h"
#include "driver/security/crypto/sha256.h"
#include "driver/security/crypto/sha256_ctx.h"

namespace {

std::vector<uint8_t> RandomBytes(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> v(n);
    for (auto& b : v) b = static_cast<uint8_t>(rng());
    return v;
}

void SetBytes(benchmark::State& state) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

// The last iteration's output against the expected bytes: a case whose output differs stops with an error.
void Check(benchmark::State& state, const void* got, const void* expected, size_t length) {
    if (std::memcmp(got, expected, length) != 0) state.SkipWithError("the output differs from OpenSSL's");
}

// OpenSSL's one-shot digests of a message, the reference of the checks.
std::vector<uint8_t> Sha1Of(const std::vector<uint8_t>& msg) {
    std::vector<uint8_t> out(SHA_DIGEST_LENGTH);
    SHA1(msg.data(), msg.size(), out.data());
    return out;
}
std::vector<uint8_t> Sha256Of(const std::vector<uint8_t>& msg) {
    std::vector<uint8_t> out(SHA256_DIGEST_LENGTH);
    SHA256(msg.data(), msg.size(), out.data());
    return out;
}
std::vector<uint8_t> HmacSha1Of(const std::vector<uint8_t>& key, const std::vector<uint8_t>& msg) {
    std::vector<uint8_t> out(SHA_DIGEST_LENGTH);
    unsigned int len = 0;
    HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()), msg.data(), msg.size(), out.data(), &len);
    return out;
}

void BM_Sha1_Driver(benchmark::State& state) {
    const auto msg = RandomBytes(static_cast<size_t>(state.range(0)), 1);
    UCHAR out[SHA1_DIGEST_SIZE];
    for (auto _ : state) {
        SHA1_CONTEXT ctx;
        Sha1Init(&ctx);
        Sha1Update(&ctx, msg.data(), static_cast<INT>(msg.size()));
        Sha1Final(&ctx, out);
        benchmark::DoNotOptimize(out);
    }
    Check(state, out, Sha1Of(msg).data(), sizeof(out));
    SetBytes(state);
}

void BM_Sha256_DriverModuleA(benchmark::State& state) {
    const auto msg = RandomBytes(static_cast<size_t>(state.range(0)), 1);
    UCHAR out[SHA256_DIGEST_SIZE];
    for (auto _ : state) {
        Sha256(out, msg.data(), static_cast<ULONG>(msg.size()));
        benchmark::DoNotOptimize(out);
    }
    Check(state, out, Sha256Of(msg).data(), sizeof(out));
    SetBytes(state);
}

void BM_Sha256_DriverModuleB(benchmark::State& state) {
    const auto msg = RandomBytes(static_cast<size_t>(state.range(0)), 1);
    UCHAR out[SHA256_DIGEST_SIZE];
    for (auto _ : state) {
        Sha256Digest(msg.data(), static_cast<ULONG>(msg.size()), out);
        benchmark::DoNotOptimize(out);
    }
    Check(state, out, Sha256Of(msg).data(), sizeof(out));
    SetBytes(state);
}

void OpenSslDigest(benchmark::State& state, const char* name) {
    const auto msg = RandomBytes(static_cast<size_t>(state.range(0)), 1);
    EVP_MD* md = EVP_MD_fetch(nullptr, name, nullptr);
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    for (auto _ : state) {
        EVP_DigestInit_ex(ctx, md, nullptr);
        EVP_DigestUpdate(ctx, msg.data(), msg.size());
        EVP_DigestFinal_ex(ctx, out, &len);
        benchmark::DoNotOptimize(out);
    }
    const auto expected = std::strcmp(name, "SHA1") == 0 ? Sha1Of(msg) : Sha256Of(msg);
    Check(state, out, expected.data(), expected.size());
    EVP_MD_CTX_free(ctx);
    EVP_MD_free(md);
    SetBytes(state);
}

void BM_Sha1_OpenSsl(benchmark::State& state) { OpenSslDigest(state, "SHA1"); }
void BM_Sha256_OpenSsl(benchmark::State& state) { OpenSslDigest(state, "SHA256"); }

void BM_HmacSha1_Driver(benchmark::State& state) {
    const auto msg = RandomBytes(static_cast<size_t>(state.range(0)), 1);
    const auto key = RandomBytes(16, 2);  // a KCK
    UCHAR out[SHA1_DIGEST_SIZE];
    for (auto _ : state) {
        HmacSha1(msg.data(), static_cast<ULONG>(msg.size()), key.data(), static_cast<ULONG>(key.size()), out);
        benchmark::DoNotOptimize(out);
    }
    Check(state, out, HmacSha1Of(key, msg).data(), sizeof(out));
    SetBytes(state);
}

// OpenSSL as its users would have it at its fastest: the MAC and its digest fetched and set once, one
// context kept; the key is set for every message, as the driver's one-shot HMAC does.
void BM_HmacSha1_OpenSsl(benchmark::State& state) {
    const auto msg = RandomBytes(static_cast<size_t>(state.range(0)), 1);
    const auto key = RandomBytes(16, 2);
    EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    EVP_MAC_CTX* ctx = EVP_MAC_CTX_new(mac);
    char digest[] = "SHA1";
    OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0), OSSL_PARAM_END};
    EVP_MAC_CTX_set_params(ctx, params);
    unsigned char out[EVP_MAX_MD_SIZE];
    size_t len = 0;
    for (auto _ : state) {
        EVP_MAC_init(ctx, key.data(), key.size(), nullptr);
        EVP_MAC_update(ctx, msg.data(), msg.size());
        EVP_MAC_final(ctx, out, &len, sizeof(out));
        benchmark::DoNotOptimize(out);
    }
    Check(state, out, HmacSha1Of(key, msg).data(), SHA_DIGEST_LENGTH);
    EVP_MAC_CTX_free(ctx);
    EVP_MAC_free(mac);
    SetBytes(state);
}

// The same with the key kept too (the context re-initialised without a key reuses its padded key): less work
// than the driver's one-shot HMAC does, a lower bound for it.
void BM_HmacSha1_OpenSslKeyKept(benchmark::State& state) {
    const auto msg = RandomBytes(static_cast<size_t>(state.range(0)), 1);
    const auto key = RandomBytes(16, 2);
    EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    EVP_MAC_CTX* ctx = EVP_MAC_CTX_new(mac);
    char digest[] = "SHA1";
    OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0), OSSL_PARAM_END};
    EVP_MAC_init(ctx, key.data(), key.size(), params);
    unsigned char out[EVP_MAX_MD_SIZE];
    size_t len = 0;
    for (auto _ : state) {
        EVP_MAC_init(ctx, nullptr, 0, nullptr);
        EVP_MAC_update(ctx, msg.data(), msg.size());
        EVP_MAC_final(ctx, out, &len, sizeof(out));
        benchmark::DoNotOptimize(out);
    }
    Check(state, out, HmacSha1Of(key, msg).data(), SHA_DIGEST_LENGTH);
    EVP_MAC_CTX_free(ctx);
    EVP_MAC_free(mac);
    SetBytes(state);
}

// One 1536-bit exponentiation: a random base below p to a random 1536-bit exponent, modulo the group prime.
struct ModExpInput {
    std::vector<uint8_t> base = RandomBytes(DH_PRIME_LENGTH, 3);
    std::vector<uint8_t> exponent = RandomBytes(DH_PRIME_LENGTH, 4);
    ModExpInput() { base[0] &= 0x7F; }
    // base ^ exponent mod p by OpenSSL's BN_mod_exp, big-endian, the prime's length.
    std::vector<uint8_t> Expected() const { return ExpectedOf(base); }
    std::vector<uint8_t> ExpectedOf(const std::vector<uint8_t>& of) const {
        BN_CTX* ctx = BN_CTX_new();
        BIGNUM* b = BN_bin2bn(of.data(), static_cast<int>(of.size()), nullptr);
        BIGNUM* c = BN_bin2bn(exponent.data(), DH_PRIME_LENGTH, nullptr);
        BIGNUM* p = BN_get_rfc3526_prime_1536(nullptr);
        BIGNUM* r = BN_new();
        BN_mod_exp(r, b, c, p, ctx);
        std::vector<uint8_t> out(DH_PRIME_LENGTH);
        BN_bn2binpad(r, out.data(), DH_PRIME_LENGTH);
        BN_free(r);
        BN_free(p);
        BN_free(c);
        BN_free(b);
        BN_CTX_free(ctx);
        return out;
    }
};

void BM_ModExp1536_Driver(benchmark::State& state) {
    ModExpInput in;
    BIG_INTEGER_DIGIT b[BIG_INTEGER_MAX_DIGITS], c[BIG_INTEGER_MAX_DIGITS], d[BIG_INTEGER_MAX_DIGITS],
        a[BIG_INTEGER_MAX_DIGITS];
    BigIntegerDecode(b, 48, in.base.data(), DH_PRIME_LENGTH);
    BigIntegerDecode(c, 48, in.exponent.data(), DH_PRIME_LENGTH);
    BigIntegerDecode(d, 48, DhGroup5Prime, DH_PRIME_LENGTH);
    for (auto _ : state) {
        BigIntegerModExp(a, b, c, 48, d, 48);
        benchmark::DoNotOptimize(a);
    }
    UCHAR got[DH_PRIME_LENGTH];
    BigIntegerEncode(got, DH_PRIME_LENGTH, a, 48);
    Check(state, got, in.Expected().data(), DH_PRIME_LENGTH);
}

// The same on the portable products (what a processor without BMI2 and ADX runs).
void BM_ModExp1536_DriverPortable(benchmark::State& state) {
    kxcrypto::BigIntegerMontgomeryAllowHardware(FALSE);
    BM_ModExp1536_Driver(state);
    kxcrypto::BigIntegerMontgomeryAllowHardware(TRUE);
}

void BM_ModExp1536_OpenSsl(benchmark::State& state) {
    ModExpInput in;
    BN_CTX* ctx = BN_CTX_new();
    BIGNUM* b = BN_bin2bn(in.base.data(), DH_PRIME_LENGTH, nullptr);
    BIGNUM* c = BN_bin2bn(in.exponent.data(), DH_PRIME_LENGTH, nullptr);
    BIGNUM* p = BN_get_rfc3526_prime_1536(nullptr);
    BIGNUM* r = BN_new();
    // The Montgomery context of the modulus made once and kept, as a user of one group would.
    BN_MONT_CTX* mont = BN_MONT_CTX_new();
    BN_MONT_CTX_set(mont, p, ctx);
    for (auto _ : state) {
        BN_mod_exp_mont(r, b, c, p, ctx, mont);
        benchmark::DoNotOptimize(r);
    }
    std::vector<uint8_t> got(DH_PRIME_LENGTH);
    BN_bn2binpad(r, got.data(), DH_PRIME_LENGTH);
    Check(state, got.data(), in.Expected().data(), DH_PRIME_LENGTH);
    BN_MONT_CTX_free(mont);
    BN_free(r);
    BN_free(p);
    BN_free(c);
    BN_free(b);
    BN_CTX_free(ctx);
}

// The driver's exponentiation beside OpenSSL's in one loop: each iteration runs one of each, in turn, and
// times each on the thread's CPU clock, so that a shared machine's load falls on both alike (a load that
// comes and goes between two separate benchmarks cannot tilt their ratio). Reports the median of each and
// the ratio of the medians (driver / OpenSSL, the Montgomery context kept); both results are checked
// against OpenSSL's one-shot BN_mod_exp.
double ThreadCpuNs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e9 + static_cast<double>(t.tv_nsec);
}
double Median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

void BM_ModExp1536_DriverBesideOpenSsl(benchmark::State& state) {
    ModExpInput in;
    BIG_INTEGER_DIGIT b[BIG_INTEGER_MAX_DIGITS], c[BIG_INTEGER_MAX_DIGITS], d[BIG_INTEGER_MAX_DIGITS],
        a[BIG_INTEGER_MAX_DIGITS];
    BigIntegerDecode(b, 48, in.base.data(), DH_PRIME_LENGTH);
    BigIntegerDecode(c, 48, in.exponent.data(), DH_PRIME_LENGTH);
    BigIntegerDecode(d, 48, DhGroup5Prime, DH_PRIME_LENGTH);
    BN_CTX* ctx = BN_CTX_new();
    BIGNUM* bb = BN_bin2bn(in.base.data(), DH_PRIME_LENGTH, nullptr);
    BIGNUM* bc = BN_bin2bn(in.exponent.data(), DH_PRIME_LENGTH, nullptr);
    BIGNUM* p = BN_get_rfc3526_prime_1536(nullptr);
    BIGNUM* r = BN_new();
    BN_MONT_CTX* mont = BN_MONT_CTX_new();
    BN_MONT_CTX_set(mont, p, ctx);
    std::vector<double> driverNs, opensslNs;
    bool driverFirst = true;
    for (auto _ : state) {
        for (int k = 0; k < 2; ++k) {
            const double t0 = ThreadCpuNs();
            if (driverFirst == (k == 0)) {
                BigIntegerModExp(a, b, c, 48, d, 48);
                benchmark::DoNotOptimize(a);
                driverNs.push_back(ThreadCpuNs() - t0);
            } else {
                BN_mod_exp_mont(r, bb, bc, p, ctx, mont);
                benchmark::DoNotOptimize(r);
                opensslNs.push_back(ThreadCpuNs() - t0);
            }
        }
        driverFirst = !driverFirst;  // neither always runs on the cache the other left
    }
    UCHAR got[DH_PRIME_LENGTH];
    BigIntegerEncode(got, DH_PRIME_LENGTH, a, 48);
    const std::vector<uint8_t> expected = in.Expected();
    std::vector<uint8_t> theirs(DH_PRIME_LENGTH);
    BN_bn2binpad(r, theirs.data(), DH_PRIME_LENGTH);
    Check(state, got, expected.data(), DH_PRIME_LENGTH);
    Check(state, theirs.data(), expected.data(), DH_PRIME_LENGTH);
    const double driver = Median(driverNs), openssl = Median(opensslNs);
    state.counters["driver_us"] = driver / 1000;
    state.counters["openssl_us"] = openssl / 1000;
    state.counters["ratio"] = openssl > 0 ? driver / openssl : 0;
    BN_MONT_CTX_free(mont);
    BN_free(r);
    BN_free(p);
    BN_free(bc);
    BN_free(bb);
    BN_CTX_free(ctx);
}

// The driver's Diffie-Hellman operation as WPS calls it (private value to public value).
void BM_DhGeneratePublicKey_Driver(benchmark::State& state) {
    ModExpInput in;
    UCHAR pub[DH_PRIME_LENGTH];
    ULONG len = 0;
    for (auto _ : state) {
        DhGeneratePublicKey(in.exponent.data(), DH_PRIME_LENGTH, pub, &len);
        benchmark::DoNotOptimize(pub);
    }
    if (len != DH_PRIME_LENGTH) state.SkipWithError("the public value's length is wrong");
    Check(state, pub, in.ExpectedOf({2}).data(), DH_PRIME_LENGTH);  // the group's generator is 2
}

}  // namespace

BENCHMARK(BM_Sha1_Driver)->Arg(64)->Arg(1500);
BENCHMARK(BM_Sha1_OpenSsl)->Arg(64)->Arg(1500);
BENCHMARK(BM_Sha256_DriverModuleA)->Arg(64)->Arg(1500);
BENCHMARK(BM_Sha256_DriverModuleB)->Arg(64)->Arg(1500);
BENCHMARK(BM_Sha256_OpenSsl)->Arg(64)->Arg(1500);
BENCHMARK(BM_HmacSha1_Driver)->Arg(64)->Arg(1500);
BENCHMARK(BM_HmacSha1_OpenSsl)->Arg(64)->Arg(1500);
BENCHMARK(BM_HmacSha1_OpenSslKeyKept)->Arg(64)->Arg(1500);
BENCHMARK(BM_ModExp1536_Driver)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ModExp1536_DriverPortable)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ModExp1536_OpenSsl)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ModExp1536_DriverBesideOpenSsl)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DhGeneratePublicKey_Driver)->Unit(benchmark::kMicrosecond);

KX_BENCHMARK_MAIN()
