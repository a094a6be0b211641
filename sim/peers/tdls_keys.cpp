// TDLS key hierarchy and MICs of the simulated TDLS station (IEEE 802.11-2020 12.7.8), over OpenSSL.
#include "sim/peers/tdls_keys.h"

#include <openssl/cmac.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>

namespace kxpeer {

Bytes Sha256(const Bytes& data) {
    Bytes out(32);
    unsigned int n = 0;
    EVP_Digest(data.data(), data.size(), out.data(), &n, EVP_sha256(), nullptr);
    return out;
}

Bytes HmacSha256(const Bytes& key, const Bytes& data) {
    Bytes out(32);
    unsigned int n = 0;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), data.data(), data.size(), out.data(), &n);
    return out;
}

// One-shot CMAC. The key has to be 16 bytes, since the cipher is fixed to AES-128; the result is
// the full 16-byte tag.
Bytes AesCmac128(const Bytes& key, const Bytes& data) {
    Bytes out(16);
    size_t n = 0;
    EVP_MAC* mac = EVP_MAC_fetch(nullptr, "CMAC", nullptr);
    EVP_MAC_CTX* ctx = EVP_MAC_CTX_new(mac);
    char cipher[] = "AES-128-CBC";
    // Length 0 makes OpenSSL measure the string itself. The parameter takes a non-const pointer,
    // hence the local array.
    const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string("cipher", cipher, 0), OSSL_PARAM_construct_end()};
    EVP_MAC_init(ctx, key.data(), key.size(), params);
    EVP_MAC_update(ctx, data.data(), data.size());
    EVP_MAC_final(ctx, out.data(), &n, out.size());
    EVP_MAC_CTX_free(ctx);
    EVP_MAC_free(mac);
    return out;
}

Tpk DeriveTdlsTpk(const Mac& macI, const Mac& macR, const Bytes& snonce, const Bytes& anonce, const Mac& bssid) {
    Bytes nonces;
    // Ordering by value gives both stations the same input whatever their role: a nonce starting
    // with 10 goes before one starting with 9F. Equal nonces give the same bytes either way.
    const bool sFirst = std::lexicographical_compare(snonce.begin(), snonce.end(), anonce.begin(), anonce.end());
    Put(nonces, sFirst ? snonce : anonce);
    Put(nonces, sFirst ? anonce : snonce);
    const Bytes keyInput = Sha256(nonces);
    // KDF-SHA-256 of 12.7.1.6.2: one round, i = 1, Length = 256.
    Bytes in;
    PutLe16(in, 1);
    for (char c : std::string("TDLS PMK")) in.push_back(static_cast<uint8_t>(c));
    // The addresses are sorted for the same reason, so swapping macI and macR yields the same key.
    const bool iFirst = macI < macR;
    Put(in, iFirst ? macI : macR);
    Put(in, iFirst ? macR : macI);
    Put(in, bssid);
    // Appended little-endian as 00 01. One HMAC gives 32 bytes, exactly these 256 bits, so no
    // second round is needed.
    PutLe16(in, 256);
    const Bytes tpk = HmacSha256(keyInput, in);
    return Tpk{Bytes(tpk.begin(), tpk.begin() + 16), Bytes(tpk.begin() + 16, tpk.end())};
}

namespace {
// Works on a copy, so a received element keeps the MIC it is to be compared with. The same
// function therefore serves signing and checking. The second loop bound covers elements shorter
// than 20 bytes.
Bytes ZeroMic(const Bytes& ftie) {
    Bytes f = ftie;
    for (size_t i = 4; i < 20 && i < f.size(); ++i) f[i] = 0;
    return f;
}
}  // namespace

// Both peers must join the parts in this order. macI is the initiator even when the responder
// signs; the callers pass seq 2 for a response and 3 for a confirm.
Bytes TdlsSetupMic(const Bytes& kck, const Mac& macI, const Mac& macR, uint8_t seq, const Bytes& linkId,
                   const Bytes& rsne, const Bytes& timeoutIe, const Bytes& ftie) {
    Bytes m;
    Put(m, macI);
    Put(m, macR);
    m.push_back(seq);
    Put(m, linkId);
    Put(m, rsne);
    Put(m, timeoutIe);
    Put(m, ZeroMic(ftie));
    return AesCmac128(kck, m);
}

// Takes no station addresses of its own; they enter through the Link Identifier. The token is the
// one from the link's setup, which ties the teardown to that setup.
Bytes TdlsTeardownMic(const Bytes& kck, const Bytes& linkId, uint16_t reason, uint8_t token, const Bytes& ftie) {
    Bytes m;
    Put(m, linkId);
    PutLe16(m, reason);
    m.push_back(token);
    m.push_back(4);
    Put(m, ZeroMic(ftie));
    return AesCmac128(kck, m);
}

}  // namespace kxpeer
