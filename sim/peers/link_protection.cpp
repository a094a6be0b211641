// Frame protection of one link.
#include "sim/peers/link_protection.h"

#include <algorithm>

#include "sim/peers/peer_crypto.h"

namespace kxpeer {

// Seals and opens single frames with one TemporalKey, whose counters are the only state. SealFrame
// takes the next packet number and picks the cipher; OpenFrame decrypts, then checks replay, then
// the Michael MIC, and only then moves the receive counter. For TKIP data both sides rebuild the
// MIC input from the header through DataAddresses and DataPriority, so sender and receiver must
// name the same fromAuthenticator direction.
void DataAddresses(const uint8_t* f, Mac* da, Mac* sa) {
    const bool toDs = (f[1] & kToDs) != 0, fromDs = (f[1] & kFromDs) != 0;
    *da = MacAt(toDs ? f + 16 : f + 4);
    *sa = MacAt(fromDs ? (toDs ? f + 24 : f + 16) : f + 10);
}

uint8_t DataPriority(const uint8_t* f, size_t n) {
    if (!IsData(f) || (f[0] & 0x80) == 0) return 0;
    // With both DS bits set a fourth address moves QoS control from offset 24 to 30.
    const size_t qc = (f[1] & 0x03) == 0x03 ? 30 : 24;
    return n > qc ? (f[qc] & 0x0F) : 0;
}

namespace {
Bytes MichaelKey(const TemporalKey& k, bool fromAuthenticator) {
    // The two 8-byte MIC keys follow the 16-byte TK: the authenticator's at 16, the supplicant's
    // at 24.
    const size_t at = fromAuthenticator ? 16 : 24;
    if (k.key.size() < at + 8) return Bytes(8, 0);
    return Bytes(k.key.begin() + static_cast<long>(at), k.key.begin() + static_cast<long>(at + 8));
}
}  // namespace

Bytes SealFrame(TemporalKey& k, bool fromAuthenticator, const Bytes& header, const Bytes& body) {
    // Incremented before use, so a fresh key sends PN 1 first and no number repeats under the key.
    const uint64_t pn = ++k.txPn;
    switch (k.cipher) {
        case kCipherCcmp:
            return CcmpEncrypt(Bytes(k.key.begin(), k.key.begin() + 16), header, body, pn, k.keyId);
        case kCipherTkip: {
            Bytes plain = body;
            // Michael is added to data frames only, matching the test in OpenFrame.
            if (IsData(header.data())) {
                Mac da, sa;
                DataAddresses(header.data(), &da, &sa);
                Put(plain, Michael(MichaelKey(k, fromAuthenticator),
                                   MichaelInput(da, sa, DataPriority(header.data(), header.size()), body)));
            }
            return TkipEncrypt(Bytes(k.key.begin(), k.key.begin() + 16), header, plain, pn, k.keyId);
        }
        case kCipherWep40:
        case kCipherWep104:
            return WepEncrypt(k.key, header, body, static_cast<uint32_t>(pn), k.keyId);
        default:
            return {};
    }
}

OpenResult OpenFrame(TemporalKey& k, bool fromAuthenticator, const Bytes& mpdu, Bytes* body) {
    if (!k.Set()) return OpenResult::NoKey;
    uint64_t pn = 0;
    std::optional<Bytes> p;
    switch (k.cipher) {
        case kCipherCcmp:
            p = CcmpDecrypt(Bytes(k.key.begin(), k.key.begin() + 16), mpdu, &pn);
            break;
        case kCipherTkip:
            p = TkipDecrypt(Bytes(k.key.begin(), k.key.begin() + 16), mpdu, &pn);
            break;
        default:
            p = WepDecrypt(k.key, mpdu);
            break;
    }
    if (!p) return OpenResult::Undecryptable;
    const bool replayChecked = k.cipher == kCipherCcmp || k.cipher == kCipherTkip;
    // rxSeen lets the first frame in with any PN, even 0; afterwards the number must rise. WEP
    // yields no PN and is not checked.
    if (replayChecked && k.rxSeen && pn <= k.rxPn) return OpenResult::Replay;
    if (k.cipher == kCipherTkip && IsData(mpdu.data())) {
        if (p->size() < 8) return OpenResult::MichaelFailure;
        Bytes msdu(p->begin(), p->end() - 8);
        Mac da, sa;
        DataAddresses(mpdu.data(), &da, &sa);
        const Bytes mic = Michael(MichaelKey(k, fromAuthenticator),
                                  MichaelInput(da, sa, DataPriority(mpdu.data(), mpdu.size()), msdu));
        if (!std::equal(mic.begin(), mic.end(), p->end() - 8)) return OpenResult::MichaelFailure;
        *p = std::move(msdu);
    }
    // Reached only after every check, so a frame with a bad MIC cannot push the counter ahead.
    if (replayChecked) {
        k.rxPn = pn;
        k.rxSeen = true;
    }
    *body = std::move(*p);
    return OpenResult::Ok;
}

}  // namespace kxpeer
