// The kernel's cryptographic random source (KxGenRandom): a ChaCha20 keystream (RFC 8439) whose key is
// derived from the simulation seed, so that a run stays replayable while the bytes keys and nonces are made
// of are unpredictable without the seed. It keeps its own state and draws nothing from the scheduler's
// generator.
#include <cstdint>
#include <cstring>

#include "platform/kernel/sim_internal.h"
#include "platform/kernel/sim_kernel.h"

namespace kxsim {

namespace {

uint32_t Rotl(uint32_t v, int n) { return (v << n) | (v >> (32 - n)); }

void QuarterRound(uint32_t* s, int a, int b, int c, int d) {
    s[a] += s[b];
    s[d] = Rotl(s[d] ^ s[a], 16);
    s[c] += s[d];
    s[b] = Rotl(s[b] ^ s[c], 12);
    s[a] += s[b];
    s[d] = Rotl(s[d] ^ s[a], 8);
    s[c] += s[d];
    s[b] = Rotl(s[b] ^ s[c], 7);
}

uint64_t SplitMix(uint64_t* x) {
    uint64_t z = (*x += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

struct RandomState {
    uint32_t key[8];
    uint32_t nonce[3];
    uint32_t counter;
    uint8_t block[64];
    unsigned used;
};
RandomState g_rs{};

}  // namespace

void ChaCha20Block(const uint32_t key[8], uint32_t counter, const uint32_t nonce[3], uint8_t out[64]) {
    uint32_t s[16] = {0x61707865, 0x3320646E, 0x79622D32, 0x6B206574};
    std::memcpy(s + 4, key, 32);
    s[12] = counter;
    std::memcpy(s + 13, nonce, 12);
    uint32_t w[16];
    std::memcpy(w, s, sizeof(w));
    for (int i = 0; i < 10; ++i) {
        QuarterRound(w, 0, 4, 8, 12);
        QuarterRound(w, 1, 5, 9, 13);
        QuarterRound(w, 2, 6, 10, 14);
        QuarterRound(w, 3, 7, 11, 15);
        QuarterRound(w, 0, 5, 10, 15);
        QuarterRound(w, 1, 6, 11, 12);
        QuarterRound(w, 2, 7, 8, 13);
        QuarterRound(w, 3, 4, 9, 14);
    }
    for (int i = 0; i < 16; ++i) {
        const uint32_t v = w[i] + s[i];
        out[4 * i] = static_cast<uint8_t>(v);
        out[4 * i + 1] = static_cast<uint8_t>(v >> 8);
        out[4 * i + 2] = static_cast<uint8_t>(v >> 16);
        out[4 * i + 3] = static_cast<uint8_t>(v >> 24);
    }
}

void CryptoRandomReset(uint64_t seed) {
    uint64_t x = seed ^ 0x6B78526E64536565ull;
    for (int i = 0; i < 4; ++i) {
        const uint64_t v = SplitMix(&x);
        g_rs.key[2 * i] = static_cast<uint32_t>(v);
        g_rs.key[2 * i + 1] = static_cast<uint32_t>(v >> 32);
    }
    g_rs.nonce[0] = g_rs.nonce[1] = g_rs.nonce[2] = 0;
    g_rs.counter = 0;
    g_rs.used = sizeof(g_rs.block);
}

}  // namespace kxsim

NTSTATUS KxGenRandom(PUCHAR Buffer, ULONG Length) {
    if (!kxsim::KernelRunning() || (Buffer == nullptr && Length != 0)) return STATUS_UNSUCCESSFUL;
    auto& rs = kxsim::g_rs;
    for (ULONG i = 0; i < Length; ++i) {
        if (rs.used == sizeof(rs.block)) {
            kxsim::ChaCha20Block(rs.key, rs.counter++, rs.nonce, rs.block);
            if (rs.counter == 0) rs.nonce[0]++;  // a new stream after 2^32 blocks
            rs.used = 0;
        }
        Buffer[i] = rs.block[rs.used++];
    }
    return STATUS_SUCCESS;
}
