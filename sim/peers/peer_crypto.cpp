// Key derivation, MICs and the frame ciphers of the peers (IEEE 802.11-2020 12.3, 12.5, 12.7), on OpenSSL.
#define OPENSSL_SUPPRESS_DEPRECATED  // RC4 is only reachable through the low-level interface
#include "sim/peers/peer_crypto.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/params.h>
#include <openssl/rc4.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <utility>

#include "platform/kernel/sim_kernel.h"

namespace kxpeer {

std::string MacText(const Mac& m) {
    // Six pairs of digits and five colons make 17 characters, plus the terminating zero.
    char buf[18];
    std::snprintf(buf, sizeof(buf), "%02x:%02x:%02x:%02x:%02x:%02x", m[0], m[1], m[2], m[3], m[4], m[5]);
    return buf;
}

void Put(Bytes& b, const Mac& m) { b.insert(b.end(), m.begin(), m.end()); }
void Put(Bytes& b, const Bytes& x) { b.insert(b.end(), x.begin(), x.end()); }
void Put(Bytes& b, const uint8_t* p, size_t n) { b.insert(b.end(), p, p + n); }
void PutBytes(Bytes& b, std::initializer_list<uint8_t> x) { b.insert(b.end(), x.begin(), x.end()); }

std::string Hex(const Bytes& b) {
    static const char* d = "0123456789abcdef";
    std::string s;
    for (uint8_t x : b) {
        s.push_back(d[x >> 4]);
        s.push_back(d[x & 15]);
    }
    return s;
}

// Collects digits in pairs, with hi holding the first digit of a pair and -1 when none is pending.
// Spaces and colons are skipped wherever they stand, so "a1:b2" gives the two bytes A1 B2. A digit
// left over at the end, as in "abc", empties the whole result.
Bytes FromHex(const std::string& hex) {
    Bytes out;
    int hi = -1;
    for (char c : hex) {
        if (c == ' ' || c == ':') continue;
        int v;
        if (c >= '0' && c <= '9') {
            v = c - '0';
        } else if (c >= 'a' && c <= 'f') {
            v = c - 'a' + 10;
        } else if (c >= 'A' && c <= 'F') {
            v = c - 'A' + 10;
        } else {
            return {};
        }
        if (hi < 0) {
            hi = v;
        } else {
            out.push_back(static_cast<uint8_t>(hi << 4 | v));
            hi = -1;
        }
    }
    return hi < 0 ? out : Bytes{};
}

namespace {
// PBKDF2 with HMAC-SHA1 (RFC 8018), 32 bytes, from OpenSSL's SHA-1: the hash states after the key's inner
// and outer pads are worked out once and copied for each of the 4,096 rounds (OpenSSL's own PBKDF2 sets up
// its HMAC context anew in every round, which costs more than the two compressions of the round itself).
void Pbkdf2HmacSha1(const std::string& passphrase, const Bytes& salt, uint32_t rounds, uint8_t* out, size_t length) {
    // HMAC works on a key of one 64-byte block: a longer passphrase is replaced by its 20-byte
    // SHA-1, a shorter one copied, and the zeros fill up the rest.
    uint8_t key[SHA_CBLOCK] = {};
    if (passphrase.size() > SHA_CBLOCK) {
        SHA1(reinterpret_cast<const uint8_t*>(passphrase.data()), passphrase.size(), key);
    } else {
        std::memcpy(key, passphrase.data(), passphrase.size());
    }
    uint8_t pad[SHA_CBLOCK];
    SHA_CTX inner, outer;
    for (size_t i = 0; i < SHA_CBLOCK; ++i) pad[i] = key[i] ^ 0x36;
    SHA1_Init(&inner);
    SHA1_Update(&inner, pad, sizeof(pad));
    for (size_t i = 0; i < SHA_CBLOCK; ++i) pad[i] = key[i] ^ 0x5C;
    SHA1_Init(&outer);
    SHA1_Update(&outer, pad, sizeof(pad));
    OPENSSL_cleanse(key, sizeof(key));
    OPENSSL_cleanse(pad, sizeof(pad));
    // One HMAC from the prepared states: the message goes into a copy of inner, and that digest
    // into a copy of outer. The input is consumed before mac is written, so a and mac may be the
    // same buffer, as the round loop below relies on.
    auto hmac = [&](const uint8_t* a, size_t an, const uint8_t* b, size_t bn, uint8_t* mac) {
        SHA_CTX c = inner;
        SHA1_Update(&c, a, an);
        if (bn != 0) SHA1_Update(&c, b, bn);
        SHA1_Final(mac, &c);
        c = outer;
        SHA1_Update(&c, mac, SHA_DIGEST_LENGTH);
        SHA1_Final(mac, &c);
    };
    // Each block yields up to 20 bytes, numbered from 1 in big-endian order. For the 32 bytes of a
    // PSK, block 1 gives 20 and block 2 the remaining 12.
    for (uint32_t block = 1; length != 0; ++block) {
        const uint8_t index[4] = {static_cast<uint8_t>(block >> 24), static_cast<uint8_t>(block >> 16),
                                  static_cast<uint8_t>(block >> 8), static_cast<uint8_t>(block)};
        uint8_t u[SHA_DIGEST_LENGTH], t[SHA_DIGEST_LENGTH];
        hmac(salt.data(), salt.size(), index, sizeof(index), u);
        std::memcpy(t, u, sizeof(t));
        // The HMAC over the salt and index above was the first round, so the loop starts at 1.
        // Each round hashes the previous result and folds it into t.
        for (uint32_t r = 1; r < rounds; ++r) {
            hmac(u, sizeof(u), nullptr, 0, u);
            for (size_t i = 0; i < sizeof(t); ++i) t[i] ^= u[i];
        }
        const size_t n = std::min(length, sizeof(t));
        std::memcpy(out, t, n);
        out += n;
        length -= n;
        OPENSSL_cleanse(u, sizeof(u));
        OPENSSL_cleanse(t, sizeof(t));
    }
    OPENSSL_cleanse(&inner, sizeof(inner));
    OPENSSL_cleanse(&outer, sizeof(outer));
}
}  // namespace

Bytes PassphraseToPsk(const std::string& passphrase, const Bytes& ssid) {
    // 4,096 rounds of HMAC-SHA1 per call: every peer and OS profile of one network derives the same key, so
    // the process keeps the keys of the last networks it derived (a bounded set, started over when full).
    static auto* mu = new std::mutex;  // kept to the process's end (peers of static objects may still derive)
    static auto* derivedKeys = new std::map<std::pair<std::string, Bytes>, Bytes>;
    auto& derived = *derivedKeys;
    constexpr size_t kKept = 256;
    std::pair<std::string, Bytes> config{passphrase, ssid};
    {
        std::lock_guard<std::mutex> lk(*mu);
        if (auto it = derived.find(config); it != derived.end()) return it->second;
    }
    // The derivation runs without the lock, so a slow one does not hold up callers whose key is
    // already kept. Two threads may then derive the same key at once; both get equal bytes, and
    // emplace leaves the first entry in place.
    Bytes psk(32);
    Pbkdf2HmacSha1(passphrase, ssid, 4096, psk.data(), psk.size());
    std::lock_guard<std::mutex> lk(*mu);
    if (derived.size() >= kKept) derived.clear();
    derived.emplace(std::move(config), psk);
    return psk;
}

namespace {
// The buffer starts at the largest digest size OpenSSL has and is cut to the length HMAC reports:
// 20 bytes for SHA-1, 16 for MD5.
Bytes Hmac(const EVP_MD* md, const Bytes& key, const uint8_t* data, size_t length) {
    Bytes out(EVP_MAX_MD_SIZE);
    unsigned int n = 0;
    HMAC(md, key.data(), static_cast<int>(key.size()), data, length, out.data(), &n);
    out.resize(n);
    return out;
}
}  // namespace

Bytes HmacSha1(const Bytes& key, const uint8_t* data, size_t length) { return Hmac(EVP_sha1(), key, data, length); }
Bytes HmacMd5(const Bytes& key, const uint8_t* data, size_t length) { return Hmac(EVP_md5(), key, data, length); }

// Hashes label, a zero byte, the data and a counter byte, and joins the digests for counters 0, 1,
// 2 and on until there are enough bytes. For 384 bits that is 48 bytes: three digests give 60 and
// the last 12 are cut off. Only the final byte of the input changes between rounds.
Bytes Prf(const Bytes& key, const std::string& label, const Bytes& data, size_t bits) {
    const size_t want = (bits + 7) / 8;
    Bytes input(label.begin(), label.end());
    input.push_back(0);
    input.insert(input.end(), data.begin(), data.end());
    input.push_back(0);  // the counter
    Bytes out;
    for (uint8_t i = 0; out.size() < want; ++i) {
        input.back() = i;
        Bytes h = HmacSha1(key, input.data(), input.size());
        out.insert(out.end(), h.begin(), h.end());
    }
    out.resize(want);
    return out;
}

Ptk DerivePtk(const Bytes& pmk, const Mac& aa, const Mac& spa, const Bytes& anonce, const Bytes& snonce, bool tkip) {
    Bytes data;
    // Both ends must hash the same bytes although each sees itself as the local side, so the
    // addresses, and then the nonces, go in by value with the smaller one first. Passing aa and
    // spa the other way round gives the same key.
    const bool aaFirst = std::lexicographical_compare(aa.begin(), aa.end(), spa.begin(), spa.end());
    Put(data, aaFirst ? aa : spa);
    Put(data, aaFirst ? spa : aa);
    const bool anFirst = std::lexicographical_compare(anonce.begin(), anonce.end(), snonce.begin(), snonce.end());
    Put(data, anFirst ? anonce : snonce);
    Put(data, anFirst ? snonce : anonce);
    // The output is split into 16 bytes of KCK, 16 of KEK and the rest as the temporal key: 48 -
    // 32 = 16 bytes without TKIP, 64 - 32 = 32 with it.
    Bytes k = Prf(pmk, "Pairwise key expansion", data, tkip ? 512 : 384);
    Ptk p;
    p.kck.assign(k.begin(), k.begin() + 16);
    p.kek.assign(k.begin() + 16, k.begin() + 32);
    p.tk.assign(k.begin() + 32, k.end());
    return p;
}

// Unlike the pairwise key, nothing is sorted here: the address comes first and the nonce after it.
// The result is 32 bytes for TKIP and 16 otherwise.
Bytes DeriveGtk(const Bytes& gmk, const Mac& aa, const Bytes& gnonce, bool tkip) {
    Bytes data;
    Put(data, aa);
    Put(data, gnonce);
    return Prf(gmk, "Group key expansion", data, tkip ? 256 : 128);
}

namespace {
struct CtxFree {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using Ctx = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;

// Lengths other than 32 and 24 select AES-128, which reads 16 bytes of key, so the key passed in
// must hold at least that many.
const EVP_CIPHER* WrapCipher(size_t keyLength) {
    return keyLength == 32 ? EVP_aes_256_wrap() : keyLength == 24 ? EVP_aes_192_wrap() : EVP_aes_128_wrap();
}
}  // namespace

// The wrapped form is 8 bytes longer than the input, for the integrity block: a 32-byte key
// becomes 40 bytes. The input must be a multiple of 8 and at least 16 bytes long; anything else,
// or a failure in the cipher, gives an empty result.
Bytes AesKeyWrap(const Bytes& kek, const Bytes& plain) {
    if (plain.size() < 16 || plain.size() % 8 != 0) return {};
    Ctx ctx(EVP_CIPHER_CTX_new());
    // OpenSSL's EVP layer refuses the wrap ciphers on a context without this flag, so it has to be
    // set before the init call.
    EVP_CIPHER_CTX_set_flags(ctx.get(), EVP_CIPHER_CTX_FLAG_WRAP_ALLOW);
    Bytes out(plain.size() + 8);
    int n = 0, m = 0;
    if (EVP_EncryptInit_ex(ctx.get(), WrapCipher(kek.size()), nullptr, kek.data(), nullptr) != 1 ||
        EVP_EncryptUpdate(ctx.get(), out.data(), &n, plain.data(), static_cast<int>(plain.size())) != 1 ||
        EVP_EncryptFinal_ex(ctx.get(), out.data() + n, &m) != 1)
        return {};
    out.resize(static_cast<size_t>(n + m));
    return out;
}

std::optional<Bytes> AesKeyUnwrap(const Bytes& kek, const Bytes& wrapped) {
    // The smallest wrapped value is two 8-byte blocks of key plus the integrity block, 24 bytes in
    // all.
    if (wrapped.size() < 24 || wrapped.size() % 8 != 0) return std::nullopt;
    Ctx ctx(EVP_CIPHER_CTX_new());
    EVP_CIPHER_CTX_set_flags(ctx.get(), EVP_CIPHER_CTX_FLAG_WRAP_ALLOW);
    Bytes out(wrapped.size());
    int n = 0, m = 0;
    // The unwrap checks the integrity block itself, so a wrong key or an altered input makes a
    // call fail and ends in nullopt. No partial key is handed out.
    if (EVP_DecryptInit_ex(ctx.get(), WrapCipher(kek.size()), nullptr, kek.data(), nullptr) != 1 ||
        EVP_DecryptUpdate(ctx.get(), out.data(), &n, wrapped.data(), static_cast<int>(wrapped.size())) <= 0 ||
        EVP_DecryptFinal_ex(ctx.get(), out.data() + n, &m) != 1)
        return std::nullopt;
    out.resize(static_cast<size_t>(n + m));
    return out;
}

// The cipher XORs with a key stream, so the same call encrypts and decrypts. The first skip bytes
// of the stream are produced into a scratch buffer and dropped, and the data then starts at that
// point of the stream; both sides must use the same skip.
Bytes Rc4(const Bytes& key, const Bytes& data, size_t skip) {
    RC4_KEY k;
    RC4_set_key(&k, static_cast<int>(key.size()), key.data());
    Bytes discard(skip);
    if (skip != 0) RC4(&k, skip, discard.data(), discard.data());
    Bytes out(data.size());
    if (!data.empty()) RC4(&k, data.size(), data.data(), out.data());
    return out;
}

uint32_t Crc32(const uint8_t* data, size_t length) {
    // The table holds the effect of eight shift steps for each byte value in the bit-reversed form
    // of the polynomial, which is why c shifts to the right. It is built on the first call, and
    // C++ makes that initialisation safe between threads.
    static const auto table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < length; ++i) c = table[(c ^ data[i]) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

// ---- Michael ----

namespace {
uint32_t Rol(uint32_t v, int n) { return (v << n) | (v >> (32 - n)); }
uint32_t Ror(uint32_t v, int n) { return (v >> n) | (v << (32 - n)); }
uint32_t Xswap(uint32_t v) { return ((v & 0xFF00FF00u) >> 8) | ((v & 0x00FF00FFu) << 8); }
void PutLe32(Bytes& b, uint32_t v) { kxbytes::AppendLe32(b, v); }
}  // namespace

// Mixes the message into two 32-bit halves of the key, one little-endian word at a time, and
// returns both halves as the 8-byte MIC. A key that is not 8 bytes long gives an empty result. The
// caller puts the addresses and priority in front of the data with MichaelInput.
Bytes Michael(const Bytes& key, const Bytes& message) {
    if (key.size() != 8) return {};
    uint32_t l = Le32(key.data());
    uint32_t r = Le32(key.data() + 4);
    Bytes m = message;
    // The padding is 0x5A and then 4 to 7 zeros, up to a multiple of four. A 5-byte message grows
    // to 10 and is then filled to 12, so the loop runs three times and its reads of four bytes
    // stay inside the buffer.
    m.push_back(0x5A);
    m.insert(m.end(), 4, 0);
    while (m.size() % 4 != 0) m.push_back(0);
    for (size_t i = 0; i < m.size(); i += 4) {
        l ^= Le32(&m[i]);
        r ^= Rol(l, 17);
        l += r;
        r ^= Xswap(l);
        l += r;
        r ^= Rol(l, 3);
        l += r;
        r ^= Ror(l, 2);
        l += r;
    }
    Bytes out;
    PutLe32(out, l);
    PutLe32(out, r);
    return out;
}

Bytes MichaelInput(const Mac& da, const Mac& sa, uint8_t priority, const Bytes& data) {
    Bytes m;
    Put(m, da);
    Put(m, sa);
    m.push_back(priority);
    // Three zeros after the priority bring the header to 16 bytes, four whole words, so the data
    // starts on a word boundary.
    m.insert(m.end(), 3, 0);
    Put(m, data);
    return m;
}

// ---- TKIP key mixing ----

namespace {
// The AES S-box, computed (multiplicative inverse in GF(2^8), then the affine map).
const std::array<uint8_t, 256>& AesSbox() {
    static const auto box = [] {
        std::array<uint8_t, 256> s{};
        // Multiplies in GF(2^8) by shift and add: a is doubled at each step, and 0x1B is folded
        // back in when a bit leaves the top.
        auto mul = [](uint8_t a, uint8_t b) {
            uint8_t p = 0;
            while (b) {
                if (b & 1) p ^= a;
                a = static_cast<uint8_t>((a << 1) ^ ((a & 0x80) ? 0x1B : 0));
                b >>= 1;
            }
            return p;
        };
        for (int x = 0; x < 256; ++x) {
            uint8_t inv = 0;
            // The inverse is found by trying every y until the product is 1. Zero has none and
            // keeps inv = 0, so its entry is the constant 0x63.
            for (int y = 1; y < 256 && x != 0; ++y)
                if (mul(static_cast<uint8_t>(x), static_cast<uint8_t>(y)) == 1) {
                    inv = static_cast<uint8_t>(y);
                    break;
                }
            uint8_t v = inv;
            uint8_t res = 0x63;
            // The affine map XORs the inverse with its four left rotations and 0x63. For x = 1 the
            // inverse is 1, the rotations combine to 0x1F, and the entry becomes 0x7C.
            for (int k = 0; k < 5; ++k) {
                res ^= v;
                v = static_cast<uint8_t>((v << 1) | (v >> 7));
            }
            s[static_cast<size_t>(x)] = res;
        }
        return s;
    }();
    return box;
}

// The TKIP 16-bit S-box: entry i = (2*S[i]) << 8 | (3*S[i]) in GF(2^8); _S_(v) = T[lo] ^ swap(T[hi]).
uint16_t TkipS(uint16_t v) {
    // Works out a table entry on demand from the S-box, where 3*S is 2*S XOR S. For v = 0, S is
    // 0x63 and the entry 0xC6A5; XOR with its swapped form 0xA5C6 gives 0x6363.
    auto entry = [](uint8_t i) -> uint16_t {
        const uint8_t s = AesSbox()[i];
        const uint8_t s2 = static_cast<uint8_t>((s << 1) ^ ((s & 0x80) ? 0x1B : 0));
        return static_cast<uint16_t>(s2 << 8 | (s2 ^ s));
    };
    const uint16_t lo = entry(static_cast<uint8_t>(v));
    const uint16_t hi = entry(static_cast<uint8_t>(v >> 8));
    return static_cast<uint16_t>(lo ^ static_cast<uint16_t>((hi << 8) | (hi >> 8)));
}
uint16_t Mk16(uint8_t hi, uint8_t lo) { return static_cast<uint16_t>(hi << 8 | lo); }
uint16_t RotR1(uint16_t v) { return static_cast<uint16_t>((v >> 1) | (v << 15)); }
}  // namespace

// Mixes the temporal key, the transmitter address and the upper 32 bits of the sequence counter
// into five words. The low 16 bits are not an input, so the result is the same for 65,536
// consecutive counter values; TkipPhase2 brings those bits in.
std::array<uint16_t, 5> TkipPhase1(const Bytes& tk, const Mac& ta, uint32_t iv32) {
    std::array<uint16_t, 5> p{};
    p[0] = static_cast<uint16_t>(iv32);
    p[1] = static_cast<uint16_t>(iv32 >> 16);
    p[2] = Mk16(ta[1], ta[0]);
    p[3] = Mk16(ta[3], ta[2]);
    p[4] = Mk16(ta[5], ta[4]);
    for (int i = 0; i < 8; ++i) {
        // j switches between 0 and 2, so even rounds and odd rounds take different key words, and
        // two rounds together use all 16 key bytes. Each line reads the word the line before has
        // just changed, so their order is part of the algorithm.
        const size_t j = 2 * static_cast<size_t>(i & 1);
        p[0] = static_cast<uint16_t>(p[0] + TkipS(static_cast<uint16_t>(p[4] ^ Mk16(tk[1 + j], tk[0 + j]))));
        p[1] = static_cast<uint16_t>(p[1] + TkipS(static_cast<uint16_t>(p[0] ^ Mk16(tk[5 + j], tk[4 + j]))));
        p[2] = static_cast<uint16_t>(p[2] + TkipS(static_cast<uint16_t>(p[1] ^ Mk16(tk[9 + j], tk[8 + j]))));
        p[3] = static_cast<uint16_t>(p[3] + TkipS(static_cast<uint16_t>(p[2] ^ Mk16(tk[13 + j], tk[12 + j]))));
        p[4] = static_cast<uint16_t>(p[4] + TkipS(static_cast<uint16_t>(p[3] ^ Mk16(tk[1 + j], tk[0 + j]))) + i);
    }
    return p;
}

// Turns the phase 1 words and the low 16 counter bits into the 16-byte RC4 key of a single frame.
// The additions form a chain in which each step depends on the previous word, so they cannot be
// reordered. Key bytes 0 to 15 are read, so tk must be at least 16 long.
Bytes TkipPhase2(const std::array<uint16_t, 5>& p1k, const Bytes& tk, uint16_t iv16) {
    std::array<uint16_t, 6> p{p1k[0], p1k[1], p1k[2], p1k[3], p1k[4], static_cast<uint16_t>(p1k[4] + iv16)};
    auto add = [&](size_t i, uint16_t v) { p[i] = static_cast<uint16_t>(p[i] + v); };
    add(0, TkipS(static_cast<uint16_t>(p[5] ^ Mk16(tk[1], tk[0]))));
    add(1, TkipS(static_cast<uint16_t>(p[0] ^ Mk16(tk[3], tk[2]))));
    add(2, TkipS(static_cast<uint16_t>(p[1] ^ Mk16(tk[5], tk[4]))));
    add(3, TkipS(static_cast<uint16_t>(p[2] ^ Mk16(tk[7], tk[6]))));
    add(4, TkipS(static_cast<uint16_t>(p[3] ^ Mk16(tk[9], tk[8]))));
    add(5, TkipS(static_cast<uint16_t>(p[4] ^ Mk16(tk[11], tk[10]))));
    add(0, RotR1(static_cast<uint16_t>(p[5] ^ Mk16(tk[13], tk[12]))));
    add(1, RotR1(static_cast<uint16_t>(p[0] ^ Mk16(tk[15], tk[14]))));
    add(2, RotR1(p[1]));
    add(3, RotR1(p[2]));
    add(4, RotR1(p[3]));
    add(5, RotR1(p[4]));
    Bytes key(16);
    // The first three key bytes also travel in the clear as the start of the frame's IV. The
    // middle one repeats the high byte with bit 5 set and bit 7 cleared, which keeps out known
    // weak RC4 keys. For iv16 = 0x1234 they are 12 32 34.
    key[0] = static_cast<uint8_t>(iv16 >> 8);
    key[1] = static_cast<uint8_t>(((iv16 >> 8) | 0x20) & 0x7F);
    key[2] = static_cast<uint8_t>(iv16);
    key[3] = static_cast<uint8_t>((p[5] ^ Mk16(tk[1], tk[0])) >> 1);
    for (size_t i = 0; i < 6; ++i) {
        key[4 + 2 * i] = static_cast<uint8_t>(p[i]);
        key[5 + 2 * i] = static_cast<uint8_t>(p[i] >> 8);
    }
    return key;
}

// ---- MPDU encapsulation ----

size_t MacHeaderLength(const uint8_t* f, size_t length) {
    if (length < 2) return 0;
    const uint8_t type = (f[0] >> 2) & 3;
    const bool order = (f[1] & 0x80) != 0;
    if (type == 0) return order ? 28 : 24;
    if (type != 2) return 0;
    size_t n = 24;
    if ((f[1] & 0x03) == 0x03) n += 6;
    const bool qos = (f[0] & 0x80) != 0;
    if (qos) n += 2;
    if (qos && order) n += 4;
    return n;
}

namespace {
constexpr uint8_t kProtected = 0x40;

// Priority of the CCMP nonce and the Michael header: the TID of a QoS data frame, else 0. `h` is a whole
// MAC header (its length from MacHeaderLength).
uint8_t FramePriority(const uint8_t* h) {
    const bool data = ((h[0] >> 2) & 3) == 2;
    if (!data || (h[0] & 0x80) == 0) return 0;
    // With both the To DS and From DS bits set a fourth address follows at 24 and moves QoS
    // control to 30.
    const size_t qc = (h[1] & 0x03) == 0x03 ? 30 : 24;
    return h[qc] & 0x0F;
}

// The longest additional authentication data: frame control, three addresses, sequence control, a fourth
// address and QoS control.
constexpr size_t kMaxAad = 2 + 18 + 2 + 6 + 2;

// CCM nonce and additional authentication data of a header (12.5.3.3.3, 12.5.3.3.4); returns the length of
// the data written at aad (at most kMaxAad).
size_t CcmpNonceAad(const uint8_t* h, uint64_t pn, uint8_t nonce[13], uint8_t aad[kMaxAad]) {
    const bool mgmt = ((h[0] >> 2) & 3) == 0;
    const bool data = ((h[0] >> 2) & 3) == 2;
    const bool qos = data && (h[0] & 0x80) != 0;
    // The nonce is a flags byte, the transmitter address at header offset 10 and the 48-bit packet
    // number with its highest byte first, 1 + 6 + 6 = 13 bytes. Bit 4 of the flags keeps
    // management frames apart from data frames of priority 0.
    nonce[0] = static_cast<uint8_t>(FramePriority(h) | (mgmt ? 0x10 : 0));
    std::memcpy(nonce + 1, &h[10], 6);
    for (int i = 0; i < 6; ++i) nonce[7 + i] = static_cast<uint8_t>(pn >> (8 * (5 - i)));
    size_t n = 0;
    // For data frames the mask clears subtype bits 4 to 6 and keeps the QoS bit. Both ends must
    // mask alike, or the MIC will not match.
    aad[n++] = data ? static_cast<uint8_t>(h[0] & 0x8F) : h[0];
    // Clears retry, power management and more data, which may change when a frame is sent again,
    // and forces the protected bit on, so the result does not depend on whether the caller has set
    // it yet.
    uint8_t fc1 = static_cast<uint8_t>((h[1] & ~0x38) | kProtected);
    if (qos) fc1 &= 0x7F;
    aad[n++] = fc1;
    std::memcpy(aad + n, h + 4, 18);
    n += 18;
    // Only the fragment number is authenticated; the 12 bits of the sequence number count as zero.
    aad[n++] = h[22] & 0x0F;
    aad[n++] = 0;
    size_t at = 24;
    if (data && (h[1] & 0x03) == 0x03) {
        std::memcpy(aad + n, h + 24, 6);
        n += 6;
        at = 30;
    }
    if (qos) {
        aad[n++] = h[at] & 0x0F;
        aad[n++] = 0;
    }
    return n;
}

// The AES-128-CCM context of a key, one per key and direction, its key schedule made once: a frame sets only
// its nonce (and, to open it, its tag). Kept per thread; past kMaxKeys keys the contexts are made again.
EVP_CIPHER_CTX* CcmContext(const Bytes& tk, bool encrypt) {
    struct Entry {
        Bytes key;
        bool encrypt;
        Ctx ctx;
    };
    static constexpr size_t kMaxKeys = 64;
    static thread_local std::vector<Entry> contexts;
    // The context is on the heap, so the returned pointer survives growth of the vector, but not
    // the clear() below. Callers use it up before they ask for another one.
    for (Entry& e : contexts)
        if (e.encrypt == encrypt && e.key == tk) return e.ctx.get();
    if (contexts.size() >= kMaxKeys) contexts.clear();
    Ctx ctx(EVP_CIPHER_CTX_new());
    EVP_CipherInit_ex(ctx.get(), EVP_aes_128_ccm(), nullptr, nullptr, nullptr, encrypt ? 1 : 0);
    // The nonce length of 13 and the tag length of 8 shape the CCM state, so they are set after
    // the cipher is chosen and before the key is loaded.
    EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_CCM_SET_IVLEN, 13, nullptr);
    EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_CCM_SET_TAG, 8, nullptr);
    EVP_CipherInit_ex(ctx.get(), nullptr, nullptr, tk.data(), nullptr, encrypt ? 1 : 0);
    contexts.push_back(Entry{tk, encrypt, std::move(ctx)});
    return contexts.back().ctx.get();
}
}  // namespace

Bytes CcmpEncrypt(const Bytes& tk, const Bytes& header, const Bytes& plain, uint64_t pn, uint8_t keyId) {
    // header || CCMP header || ciphertext || MIC, made in place at its final size.
    const size_t hl = header.size();
    // The frame grows by 16 bytes: a 26-byte header with 100 bytes of data gives 26 + 8 + 100 + 8
    // = 142.
    Bytes out(hl + 8 + plain.size() + 8);
    std::memcpy(out.data(), header.data(), hl);
    out[1] |= kProtected;
    uint8_t nonce[13];
    uint8_t aad[kMaxAad];
    const size_t aadLength = CcmpNonceAad(out.data(), pn, nonce, aad);
    uint8_t* ccmp = out.data() + hl;
    // The packet number is split with its lowest byte first, two bytes before the key ID byte and
    // four after it. Bit 5 of that byte announces the extended IV. Packet number 0x0102 with key 0
    // gives 02 01 00 20 00 00 00 00.
    ccmp[0] = static_cast<uint8_t>(pn);
    ccmp[1] = static_cast<uint8_t>(pn >> 8);
    ccmp[2] = 0;
    ccmp[3] = static_cast<uint8_t>(0x20 | (keyId << 6));
    for (int i = 2; i < 6; ++i) ccmp[2 + i] = static_cast<uint8_t>(pn >> (8 * i));
    uint8_t* body = ccmp + 8;
    EVP_CIPHER_CTX* ctx = CcmContext(tk, true);
    int n = 0;
    EVP_EncryptInit_ex(ctx, nullptr, nullptr, nullptr, nonce);
    // CCM puts the message length into its first block, so OpenSSL needs it, through this call
    // without buffers, before the additional data. The plaintext must then go in as a single
    // update.
    EVP_EncryptUpdate(ctx, nullptr, &n, nullptr, static_cast<int>(plain.size()));
    EVP_EncryptUpdate(ctx, nullptr, &n, aad, static_cast<int>(aadLength));
    EVP_EncryptUpdate(ctx, body, &n, plain.data(), static_cast<int>(plain.size()));
    int m = 0;
    EVP_EncryptFinal_ex(ctx, body + n, &m);
    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_CCM_GET_TAG, 8, body + plain.size());
    return out;
}

std::optional<Bytes> CcmpDecrypt(const Bytes& tk, const Bytes& mpdu, uint64_t* pnOut) {
    const size_t hl = MacHeaderLength(mpdu.data(), mpdu.size());
    // Needs a whole header, the 8-byte CCMP header and the 8-byte MIC, and the extended IV bit;
    // without that bit the four upper packet number bytes would not be there. A frame of exactly
    // the minimum size has an empty body.
    if (hl == 0 || mpdu.size() < hl + 8 + 8 || (mpdu[hl + 3] & 0x20) == 0) return std::nullopt;
    const uint8_t* c = &mpdu[hl];
    const uint64_t pn = static_cast<uint64_t>(c[0]) | static_cast<uint64_t>(c[1]) << 8 |
                        static_cast<uint64_t>(c[4]) << 16 | static_cast<uint64_t>(c[5]) << 24 |
                        static_cast<uint64_t>(c[6]) << 32 | static_cast<uint64_t>(c[7]) << 40;
    uint8_t nonce[13];
    uint8_t aad[kMaxAad];
    const size_t aadLength = CcmpNonceAad(mpdu.data(), pn, nonce, aad);
    const size_t clen = mpdu.size() - hl - 16;
    uint8_t tag[8];
    std::memcpy(tag, mpdu.data() + mpdu.size() - 8, 8);
    EVP_CIPHER_CTX* ctx = CcmContext(tk, false);
    Bytes plain(clen + 16);
    int n = 0;
    EVP_DecryptInit_ex(ctx, nullptr, nullptr, nullptr, nonce);
    // The expected tag must be in place before the ciphertext goes in, because in CCM mode this
    // one update both decrypts and verifies. A mismatch makes it fail, there is no final call, and
    // *pnOut stays untouched.
    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_CCM_SET_TAG, 8, tag);
    EVP_DecryptUpdate(ctx, nullptr, &n, nullptr, static_cast<int>(clen));
    EVP_DecryptUpdate(ctx, nullptr, &n, aad, static_cast<int>(aadLength));
    if (EVP_DecryptUpdate(ctx, plain.data(), &n, c + 8, static_cast<int>(clen)) <= 0) return std::nullopt;
    plain.resize(clen);
    if (pnOut) *pnOut = pn;
    return plain;
}

namespace {
// Appends the CRC-32 of the plaintext as a little-endian ICV and encrypts both together, so the
// result is 4 bytes longer than the input. WEP and TKIP share this and differ only in how the seed
// is made.
Bytes WepBody(const Bytes& seed, const Bytes& plain) {
    Bytes p = plain;
    PutLe32(p, Crc32(plain.data(), plain.size()));
    return Rc4(seed, p);
}
// Reverses WepBody: decrypts, cuts off the last four bytes and compares them with the CRC of what
// is left. Fewer than 4 bytes, or a difference, gives nullopt.
std::optional<Bytes> WepOpen(const Bytes& seed, const uint8_t* c, size_t n) {
    if (n < 4) return std::nullopt;
    Bytes p = Rc4(seed, Bytes(c, c + n));
    const uint32_t icv = Le32(&p[n - 4]);
    p.resize(n - 4);
    if (Crc32(p.data(), p.size()) != icv) return std::nullopt;
    return p;
}
}  // namespace

// Writes header, 8-byte IV, ciphertext and ICV. Counter 0x11234 with key 0 splits into iv32 = 1
// and iv16 = 0x1234, and the IV reads 12 32 34 20 01 00 00 00. No Michael MIC is added here: plain
// is encrypted as passed in.
Bytes TkipEncrypt(const Bytes& tk, const Bytes& header, const Bytes& plain, uint64_t tsc, uint8_t keyId) {
    Bytes out = header;
    out[1] |= kProtected;
    const Mac ta = MacAt(&header[10]);
    const uint16_t iv16 = static_cast<uint16_t>(tsc);
    const uint32_t iv32 = static_cast<uint32_t>(tsc >> 16);
    const Bytes seed = TkipPhase2(TkipPhase1(tk, ta, iv32), tk, iv16);
    out.push_back(seed[0]);
    out.push_back(seed[1]);
    out.push_back(seed[2]);
    out.push_back(static_cast<uint8_t>(0x20 | (keyId << 6)));
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(iv32 >> (8 * i)));
    Put(out, WepBody(seed, plain));
    return out;
}

std::optional<Bytes> TkipDecrypt(const Bytes& tk, const Bytes& mpdu, uint64_t* tscOut) {
    const size_t hl = MacHeaderLength(mpdu.data(), mpdu.size());
    // The room needed is 8 bytes of IV and 4 of ICV. The key length is checked too, since the
    // mixing reads tk up to byte 15.
    if (hl == 0 || mpdu.size() < hl + 8 + 4 || (mpdu[hl + 3] & 0x20) == 0 || tk.size() < 16) return std::nullopt;
    const uint8_t* iv = &mpdu[hl];
    // The low counter bits come from IV bytes 0 and 2. Byte 1 is derived from byte 0 and is left
    // out, as TkipPhase2 makes it again.
    const uint16_t iv16 = static_cast<uint16_t>(iv[0] << 8 | iv[2]);
    const uint32_t iv32 = Le32(iv + 4);
    const Bytes seed = TkipPhase2(TkipPhase1(tk, MacAt(&mpdu[10]), iv32), tk, iv16);
    auto p = WepOpen(seed, iv + 8, mpdu.size() - hl - 8);
    if (p && tscOut) *tscOut = static_cast<uint64_t>(iv32) << 16 | iv16;
    return p;
}

Bytes WepEncrypt(const Bytes& key, const Bytes& header, const Bytes& plain, uint32_t iv, uint8_t keyId) {
    Bytes out = header;
    out[1] |= kProtected;
    Bytes seed = {static_cast<uint8_t>(iv), static_cast<uint8_t>(iv >> 8), static_cast<uint8_t>(iv >> 16)};
    // The seed still holds only the three IV bytes at this point. The key must be appended after
    // this copy, or it would go out in the frame.
    out.insert(out.end(), seed.begin(), seed.end());
    out.push_back(static_cast<uint8_t>(keyId << 6));
    Put(seed, key);
    Put(out, WepBody(seed, plain));
    return out;
}

// The seed is the 3-byte IV from the frame followed by the key. The fourth IV byte, with the key
// ID, is skipped, so the caller must have picked the matching key. The minimum of 8 bytes after
// the header is 4 of IV and 4 of ICV.
std::optional<Bytes> WepDecrypt(const Bytes& key, const Bytes& mpdu) {
    const size_t hl = MacHeaderLength(mpdu.data(), mpdu.size());
    if (hl == 0 || mpdu.size() < hl + 8) return std::nullopt;
    Bytes seed(mpdu.begin() + static_cast<long>(hl), mpdu.begin() + static_cast<long>(hl) + 3);
    Put(seed, key);
    return WepOpen(seed, &mpdu[hl + 4], mpdu.size() - hl - 4);
}

Bytes AesCmac(const Bytes& key, const Bytes& message) {
    EVP_MAC* mac = EVP_MAC_fetch(nullptr, "CMAC", nullptr);
    EVP_MAC_CTX* ctx = EVP_MAC_CTX_new(mac);
    // The parameter keeps a pointer to this array, so it has to live until EVP_MAC_init has read
    // it. The cipher fixes the key at 16 bytes, and the MAC is one 16-byte block.
    char cipher[] = "AES-128-CBC";
    OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string("cipher", cipher, 0), OSSL_PARAM_construct_end()};
    Bytes out(16);
    size_t n = 0;
    EVP_MAC_init(ctx, key.data(), key.size(), params);
    EVP_MAC_update(ctx, message.data(), message.size());
    EVP_MAC_final(ctx, out.data(), &n, out.size());
    EVP_MAC_CTX_free(ctx);
    EVP_MAC_free(mac);
    return out;
}

Bytes RandomBytes(size_t n) {
    // Used while the kernel is not running. The seed is fixed, so those bytes follow the same
    // sequence in every run of the process. Either source is drawn once per byte and only the low
    // 8 bits are kept.
    static std::mt19937_64 fallback(0x5EED);
    Bytes b(n);
    for (auto& x : b) x = static_cast<uint8_t>(kxsim::KernelRunning() ? kxsim::Random() : fallback());
    return b;
}

}  // namespace kxpeer
