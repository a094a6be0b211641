// A test-driven authenticator (IEEE 802.11-2020 12.7.6, 12.7.7, 12.5.4) with OpenSSL's cryptography.
#include "sim/peers/scripted_authenticator.h"

#include <cstring>

namespace kxpeer {

namespace {

// Builds and checks the authenticator's side of a key handshake, then protects data and management
// frames with the resulting keys. The constructor draws the ANonce and group keys; TakeMsg2
// derives the PTK from the station's nonce, and must come before message 3, group message 1,
// unicast data and SA Query responses, which all use it. Handshake frames share one replay
// counter, data frames and most management frames one sequence counter, and each kind of protected
// traffic counts its own packet numbers. Every frame is returned as bytes for the caller to
// transmit.
constexpr uint8_t kCategorySaQuery = 8;

}  // namespace

ScriptedAuthenticator::ScriptedAuthenticator(const ScriptedAuthConfig& config) : c_(config) {
    // One ANonce serves for the life of the object: messages 1 and 3 must carry the same value
    // that TakeMsg2 feeds into the PTK, repeats included.
    anonce_ = RandomBytes(32);
    gtk_ = RandomBytes(c_.ccmp ? 16 : 32);
    if (c_.mfp) igtk_ = RandomBytes(16);
}

EapolKey ScriptedAuthenticator::Key(uint16_t info) {
    EapolKey k;
    k.protocolVersion = 1;
    k.descriptor = c_.rsn ? kDescriptorRsn : kDescriptorWpa;
    // The low bits of the key information hold the descriptor version, which selects the MIC and
    // key data algorithms: 2 for HMAC-SHA1 with AES key wrap, 1 for HMAC-MD5 with RC4.
    k.info = static_cast<uint16_t>((c_.ccmp ? 2 : 1) | info);
    k.keyLength = c_.ccmp ? 16 : 32;
    // Incremented first, so the first frame carries 1 and each further call, a retransmission
    // included, a higher value.
    k.replayCounter = ++replay_;
    return k;
}

Bytes ScriptedAuthenticator::Msg1() {
    EapolKey k = Key(kKeyInfoPairwise | kKeyInfoAck);
    k.nonce = anonce_;
    return BuildEapolKey(k);
}

Bytes ScriptedAuthenticator::Msg1WithMicBit() {
    EapolKey k = Key(kKeyInfoPairwise | kKeyInfoAck | kKeyInfoMic);
    k.nonce = anonce_;
    return BuildEapolKey(k);  // the MIC field stays zero: there is no PTK yet to sign with
}

bool ScriptedAuthenticator::TakeMsg2(const Bytes& eapol) {
    auto k = ParseEapolKey(eapol.data(), eapol.size());
    // Message 2 has the Pairwise bit and no Ack bit; Ack marks the authenticator's own messages.
    if (!k || (k->info & kKeyInfoPairwise) == 0 || (k->info & kKeyInfoAck) != 0) return false;
    // The MIC can only be checked with the KCK of the new PTK, so ptk_ is replaced before the
    // result is known and keeps these keys even when false is returned.
    ptk_ = DerivePtk(c_.pmk, c_.bssid, c_.sta, anonce_, k->nonce, !c_.ccmp);
    return EapolKeyMicValid(eapol, ptk_.kck);
}

Bytes ScriptedAuthenticator::Msg3Frame(uint16_t keyLength, const Bytes& ie) {
    EapolKey k = Key(kKeyInfoPairwise | kKeyInfoInstall | kKeyInfoAck | kKeyInfoMic);
    // Remembered apart from replay_, so that message 4 is still recognised after further frames
    // have advanced the counter.
    msg3Replay_ = k.replayCounter;
    k.keyLength = keyLength;
    k.nonce = anonce_;
    if (c_.rsn) {
        // With RSN the group key travels here, encrypted under the KEK. WPA sends only its
        // element, in the clear, and gets the group key from GroupMsg1.
        k.info |= kKeyInfoSecure | kKeyInfoEncryptedData;
        Bytes plain = ie;
        Put(plain, GtkKde(gtkId_, false, gtk_));
        if (c_.mfp) Put(plain, IgtkKde(igtkId_, ipn_, igtk_));
        // AES key wrap takes no IV from the frame, so the field is zero for CCMP; RC4 needs a
        // fresh one each time, as it forms part of the cipher key.
        k.iv = c_.ccmp ? Bytes(16, 0) : RandomBytes(16);
        k.data = EncryptKeyData(k.DescriptorVersion(), ptk_.kek, k.iv, plain);
        k.rsc = GroupRsc();
    } else {
        k.data = ie;
    }
    Bytes f = BuildEapolKey(k);
    // Signing comes last because the MIC covers the whole frame; a later change to any field would
    // invalidate it.
    SignEapolKey(f, ptk_.kck);
    return f;
}

Bytes ScriptedAuthenticator::Msg3() { return Msg3Frame(c_.ccmp ? 16 : 32, c_.apIe); }
Bytes ScriptedAuthenticator::Msg3WithKeyLength(uint16_t keyLength) { return Msg3Frame(keyLength, c_.apIe); }
Bytes ScriptedAuthenticator::Msg3WithIe(const Bytes& ie) { return Msg3Frame(c_.ccmp ? 16 : 32, ie); }

bool ScriptedAuthenticator::IsMsg4(const Bytes& eapol) const {
    auto k = ParseEapolKey(eapol.data(), eapol.size());
    return k && (k->info & kKeyInfoPairwise) != 0 && (k->info & kKeyInfoAck) == 0 && k->replayCounter == msg3Replay_ &&
           EapolKeyMicValid(eapol, ptk_.kck);
}

Bytes ScriptedAuthenticator::GroupMsg1() {
    EapolKey k;
    if (c_.rsn) {
        // 12.7.7.2: the key length is reserved; the keys go in KDEs, the key data encrypted.
        k = Key(kKeyInfoAck | kKeyInfoMic | kKeyInfoSecure | kKeyInfoEncryptedData);
        k.keyLength = 0;
        k.iv = c_.ccmp ? Bytes(16, 0) : RandomBytes(16);
        Bytes plain = GtkKde(gtkId_, false, gtk_);
        if (c_.mfp) Put(plain, IgtkKde(igtkId_, ipn_, igtk_));
        k.data = EncryptKeyData(k.DescriptorVersion(), ptk_.kek, k.iv, plain);
    } else {
        // WPA carries the key id in bits 4 and 5 of the key information: id 2 becomes 0x20. The
        // key data is then the bare GTK, without a KDE.
        k = Key(kKeyInfoAck | kKeyInfoMic | kKeyInfoSecure | static_cast<uint16_t>(gtkId_ << 4));
        k.keyLength = static_cast<uint16_t>(gtk_.size());
        k.iv = RandomBytes(16);
        k.nonce = RandomBytes(32);
        k.data = EncryptKeyData(k.DescriptorVersion(), ptk_.kek, k.iv, gtk_);
    }
    k.rsc = GroupRsc();
    Bytes f = BuildEapolKey(k);
    SignEapolKey(f, ptk_.kck);
    return f;
}

// The Key RSC of a frame that carries the GTK: the last packet number sent under it, least significant
// byte first (12.7.2).
Bytes ScriptedAuthenticator::GroupRsc() const {
    Bytes rsc(8, 0);
    // Six bytes hold the 48-bit packet number and the last two stay zero: after 258 group frames
    // (0x0102) the field starts 02 01.
    for (size_t i = 0; i < 6; ++i) rsc[i] = static_cast<uint8_t>(groupPn_ >> (8 * i));
    return rsc;
}

void ScriptedAuthenticator::RekeyGroup() {
    gtk_ = RandomBytes(c_.ccmp ? 16 : 32);
    gtkId_ = gtkId_ == 1 ? 2 : 1;
    // Packet numbers restart with the new key. GroupData uses that key at once, so a station can
    // read group frames again only after a handshake message has delivered it.
    groupPn_ = 0;
    if (c_.mfp) {
        igtk_ = RandomBytes(16);
        igtkId_ = igtkId_ == 4 ? 5 : 4;
        ipn_ = 0;
    }
}

Bytes ScriptedAuthenticator::ProtectedData(const Mac& a1, const Bytes& tk, uint8_t keyId, uint64_t pn,
                                           const Bytes& msdu) {
    Bytes h = {0x08, 0x02, 0, 0};  // data, From-DS
    Put(h, Bytes(a1.begin(), a1.end()));
    Put(h, Bytes(c_.bssid.begin(), c_.bssid.end()));
    Put(h, Bytes(c_.bssid.begin(), c_.bssid.end()));
    // The shift leaves fragment number 0 and the cast drops what exceeds 12 bits, so the number
    // after 4095 goes out as 0.
    PutLe16(h, static_cast<uint16_t>(++seq_ << 4));
    if (c_.ccmp) return CcmpEncrypt(Bytes(tk.begin(), tk.begin() + 16), h, msdu, pn, keyId);
    // TKIP: the MSDU with its Michael MIC under the authenticator's transmit key (bytes 16-23).
    Bytes plain = msdu;
    // The MIC is computed over the plain MSDU and encrypted along with it. Its source address is
    // the BSSID, matching address 3 above, and its priority is 0 because the header has no QoS
    // field.
    Put(plain, Michael(Bytes(tk.begin() + 16, tk.begin() + 24), MichaelInput(a1, c_.bssid, 0, msdu)));
    return TkipEncrypt(Bytes(tk.begin(), tk.begin() + 16), h, plain, pn, keyId);
}

Bytes ScriptedAuthenticator::DataToStation(const Bytes& msdu) {
    return ProtectedData(c_.sta, ptk_.tk, 0, ++dataPn_, msdu);
}

Bytes ScriptedAuthenticator::GroupData(const Bytes& msdu) {
    // Incrementing before use leaves groupPn_ at the last number sent, the value GroupRsc reports.
    return ProtectedData(kBroadcastMac, gtk_, gtkId_, ++groupPn_, msdu);
}

bool ScriptedAuthenticator::IsGroupMsg2(const Bytes& eapol) const {
    auto k = ParseEapolKey(eapol.data(), eapol.size());
    // Compared with the latest counter handed out: building any other handshake frame after
    // GroupMsg1 makes the answer to it no longer match.
    return k && (k->info & kKeyInfoPairwise) == 0 && (k->info & kKeyInfoAck) == 0 && k->replayCounter == replay_ &&
           EapolKeyMicValid(eapol, ptk_.kck);
}

Bytes ScriptedAuthenticator::MgmtHeader(uint8_t fc0, const Mac& a1) {
    Bytes h = {fc0, 0, 0, 0};
    Put(h, Bytes(a1.begin(), a1.end()));
    Put(h, Bytes(c_.bssid.begin(), c_.bssid.end()));
    Put(h, Bytes(c_.bssid.begin(), c_.bssid.end()));
    PutLe16(h, static_cast<uint16_t>(++seq_ << 4));
    return h;
}

Bytes ScriptedAuthenticator::BroadcastDeauth(uint16_t keyId, bool withIgtk) {
    Bytes f = MgmtHeader(0xC0, kBroadcastMac);
    PutLe16(f, 7);
    // The MMIE is the last element: its 16 bytes are the key id (2), the packet number (6) and the
    // MIC (8).
    f.insert(f.end(), {76, 16});
    PutLe16(f, keyId);
    ++ipn_;
    for (int i = 0; i < 6; ++i) f.push_back(static_cast<uint8_t>(ipn_ >> (8 * i)));
    // The MIC is calculated with its own field zero, so the placeholder must be there before msg
    // is assembled.
    f.insert(f.end(), 8, 0);
    // AAD: frame control with Retry, Power Management and More Data masked, then the three addresses.
    Bytes msg = {f[0], static_cast<uint8_t>(f[1] & 0xC7)};
    // Bytes 4 to 21 are the three addresses; duration and sequence control are left out. With the
    // 20 bytes of body, msg is 40 bytes long.
    msg.insert(msg.end(), f.begin() + 4, f.begin() + 22);
    msg.insert(msg.end(), f.begin() + 24, f.end());
    const Bytes key = withIgtk && keyId == 4 && !igtk_.empty() ? igtk_ : Bytes(16, 0);
    const Bytes mic = AesCmac(key, msg);
    std::memcpy(&f[f.size() - 8], mic.data(), 8);
    return f;
}

Bytes ScriptedAuthenticator::UnprotectedDeauth(uint16_t reason) const {
    Bytes f = {0xC0, 0, 0, 0};
    Put(f, Bytes(c_.sta.begin(), c_.sta.end()));
    Put(f, Bytes(c_.bssid.begin(), c_.bssid.end()));
    Put(f, Bytes(c_.bssid.begin(), c_.bssid.end()));
    PutLe16(f, 0);
    PutLe16(f, reason);
    return f;
}

std::optional<uint16_t> ScriptedAuthenticator::SaQueryRequestId(const Bytes& frame) const {
    // Accepts only action frames with the Protected bit, and none before TakeMsg2 has filled the
    // PTK.
    if (frame.size() < 24 || frame[0] != 0xD0 || (frame[1] & 0x40) == 0 || ptk_.tk.empty()) return std::nullopt;
    auto body = CcmpDecrypt(Bytes(ptk_.tk.begin(), ptk_.tk.begin() + 16), frame);
    // The decrypted body is category, action (0 for a request) and a little-endian transaction id,
    // hence at least 4 bytes.
    if (!body || body->size() < 4 || (*body)[0] != kCategorySaQuery || (*body)[1] != 0) return std::nullopt;
    return Le16(body->data() + 2);
}

Bytes ScriptedAuthenticator::SaQueryResponse(uint16_t id) {
    // Action 1 is the response; it repeats the id of the request so that the station can match the
    // two.
    Bytes body = {kCategorySaQuery, 1};
    PutLe16(body, id);
    return CcmpEncrypt(Bytes(ptk_.tk.begin(), ptk_.tk.begin() + 16), MgmtHeader(0xD0, c_.sta), body, ++mgmtPn_, 0);
}

}  // namespace kxpeer
