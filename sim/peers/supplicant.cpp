// The supplicant's side of the key handshakes.
#include "sim/peers/supplicant.h"

#include <algorithm>

#include "sim/peers/eapol_key.h"

namespace kxpeer {

Supplicant::Supplicant(const Config& config, std::function<void(const std::string&)> log)
    : config_(config), log_(std::move(log)) {}

// Builds the reply to a request that OnEapol has already parsed, so the second parse is used
// without a check. Version, descriptor and replay counter are copied from the request, which lets
// the authenticator match the answer to its message. An empty nonce leaves the field at its
// default.
Bytes Supplicant::Answer(const Bytes& request, uint16_t info, uint16_t keyLength, const Bytes& nonce,
                         const Bytes& data) {
    auto k = ParseEapolKey(request.data(), request.size());
    EapolKey a;
    a.protocolVersion = k->protocolVersion;
    a.descriptor = k->descriptor;
    a.info = info;
    a.keyLength = keyLength;
    a.replayCounter = k->replayCounter;
    if (!nonce.empty()) a.nonce = nonce;
    a.data = data;
    Bytes frame = BuildEapolKey(a);
    // The MIC covers the built frame, so signing has to be the last change to it. The KCK comes
    // from ptk_, which must already belong to this handshake.
    SignEapolKey(frame, ptk_.kck);
    return frame;
}

Bytes Supplicant::KeyRequest(bool pairwise, bool bError) {
    if (!ptkValid_ || !pairwiseInstalled_) return {};
    EapolKey k;
    k.protocolVersion = config_.wpa1 ? 1 : 2;
    k.descriptor = config_.wpa1 ? kDescriptorWpa : kDescriptorRsn;
    k.info = static_cast<uint16_t>(DescriptorVersion() | kKeyInfoRequest | kKeyInfoMic | kKeyInfoSecure |
                                   (pairwise ? kKeyInfoPairwise : 0) | (bError ? kKeyInfoError : 0));
    // Counts up before use, so the first request carries 1. replay_ is not touched, and requests
    // never disturb the check on incoming frames.
    k.replayCounter = ++requestCounter_;  // the station's own counter, apart from the authenticator's
    Bytes frame = BuildEapolKey(k);
    SignEapolKey(frame, ptk_.kck);
    return frame;
}

bool Supplicant::TakeIntegrityKey(const Bytes& keyData) {
    auto i = FindIgtkKde(keyData);
    // Only key ids 4 and 5 are taken. On any other id, or without the KDE, the integrity key held
    // so far stays as it is.
    if (!i || (i->keyId != 4 && i->keyId != 5)) return false;
    igtk_ = i->igtk;
    igtkId_ = i->keyId;
    igtkIpn_ = i->ipn;
    log_("integrity group key " + std::to_string(igtkId_));
    return true;
}

Supplicant::Result Supplicant::OnEapol(const Bytes& eapol) {
    Result r;
    auto k = ParseEapolKey(eapol.data(), eapol.size());
    if (!k || !(k->info & kKeyInfoAck)) {
        log_("eapol refused: not a key message from the authenticator");
        return r;
    }
    // The counter must grow strictly: after 5, another 5 is refused and 6 passes. replaySeen_ lets
    // the very first frame through with any counter, even 0.
    if (replaySeen_ && k->replayCounter <= replay_) {
        log_("eapol refused: replayed counter");
        return r;
    }
    const uint16_t version = DescriptorVersion();
    const bool wpa1 = config_.wpa1;
    const bool pairwise = (k->info & kKeyInfoPairwise) != 0;
    if (pairwise && !(k->info & kKeyInfoMic)) {  // message 1
        anonce_ = k->nonce;
        snonce_ = RandomBytes(32);
        // A fresh SNonce goes into each PTK, so a repeated message 1 replaces the earlier keys.
        // This must precede Answer, which signs message 2 with the new KCK.
        ptk_ = DerivePtk(config_.pmk, config_.aa, config_.spa, anonce_, snonce_, config_.pairwise == 2);
        ptkValid_ = true;
        replay_ = k->replayCounter;
        replaySeen_ = true;
        r.reply = Answer(eapol, static_cast<uint16_t>(version | kKeyInfoPairwise | kKeyInfoMic),
                         wpa1 ? k->keyLength : 0, snonce_, config_.ownIe);
        log_("message 1");
        return r;
    }
    if (!ptkValid_ || !EapolKeyMicValid(eapol, ptk_.kck)) {
        log_("eapol refused: MIC");
        return r;
    }
    // Reached only after the MIC verified, so a frame that fails it cannot move the counter.
    replay_ = k->replayCounter;
    if (pairwise) {  // message 3
        // The PTK was derived from message 1's ANonce, so message 3 has to name the same one.
        if (k->nonce != anonce_) {
            log_("message 3 refused: ANonce differs from message 1");
            return r;
        }
        Bytes keyData = k->data;
        if (!wpa1) {
            auto plain = DecryptKeyData(version, ptk_.kek, k->iv, k->data);
            if (!plain) {
                log_("message 3 refused: key data does not unwrap");
                return r;
            }
            keyData = *plain;
        }
        const Bytes& expected = config_.apIe;
        // Compares only the front of the key data, as KDEs may follow the element. With a 22-byte
        // element and 56 bytes of key data, the first 22 must match; the size test keeps
        // std::equal in bounds.
        if (keyData.size() < expected.size() || !std::equal(expected.begin(), expected.end(), keyData.begin())) {
            log_("message 3 refused: security element differs from the beacon");
            r.elementMismatch = true;
            return r;
        }
        if (!wpa1) {
            // The GTK is optional here: without its KDE the handshake still completes and
            // installGroup stays false. WPA1 gets its group key only from the group handshake
            // below.
            if (auto g = FindGtkKde(keyData)) {
                gtkId_ = g->first;
                gtk_ = g->second;
                gtkRsc_ = k->rsc;
                r.installGroup = true;
                groupInstalled_ = true;
            }
            r.installIntegrity = TakeIntegrityKey(keyData);
        }
        r.reply =
            Answer(eapol, static_cast<uint16_t>(version | kKeyInfoPairwise | kKeyInfoMic | (wpa1 ? 0 : kKeyInfoSecure)),
                   wpa1 ? k->keyLength : 0, {}, {});
        r.installPairwise = true;
        pairwiseInstalled_ = true;
        log_("message 3");
        return r;
    }
    // group key message 1
    auto plain = DecryptKeyData(version, ptk_.kek, k->iv, k->data);
    if (!plain) {
        log_("group message 1 refused: key data");
        return r;
    }
    // The index bits of the key information give the id for WPA1, 0x20 becoming 2. For RSN the id
    // in the GTK KDE replaces it.
    uint8_t keyId = static_cast<uint8_t>((k->info & kKeyInfoIndexMask) >> 4);
    Bytes gtk = *plain;
    if (!wpa1) {
        auto g = FindGtkKde(*plain);
        if (!g) {
            log_("group message 1 refused: no GTK");
            return r;
        }
        keyId = g->first;
        gtk = g->second;
        r.installIntegrity = TakeIntegrityKey(*plain);
    } else {
        // In WPA1 the decrypted data is the bare key, cut to the announced length: 40 bytes with a
        // key length of 32 become 32. The minimum keeps a shorter key from being padded with
        // zeros.
        gtk.resize(std::min<size_t>(gtk.size(), k->keyLength));
    }
    gtk_ = gtk;
    gtkId_ = keyId & 3;
    gtkRsc_ = k->rsc;
    r.installGroup = true;
    groupInstalled_ = true;
    // The reply repeats the request's key index bits and leaves the Pairwise bit clear, which
    // marks it as part of the group handshake.
    r.reply =
        Answer(eapol, static_cast<uint16_t>(version | kKeyInfoMic | kKeyInfoSecure | (k->info & kKeyInfoIndexMask)), 0,
               {}, {});
    log_("group key " + std::to_string(gtkId_));
    return r;
}

}  // namespace kxpeer
