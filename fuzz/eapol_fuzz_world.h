// What the EAPOL-Key fuzz targets share beside the host's adapter (host_fuzz_world.h): the MLME element a
// received key frame is handed over in (the bytes past the frame poisoned, so that a read beyond it is
// caught as it would be in an exact-size block), and the building, signing and key-data encryption of key
// frames with the driver's own primitives (the targets sign the fuzzed frame so that it passes the MIC
// check and reaches the key data).
#pragma once

#include <sanitizer/asan_interface.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "driver/frame/port.h"
#include "driver/mlme/mlme_struct.h"
#include "driver/security/ap_wpa_frame.h"
#include "driver/security/crypto/arc4.h"
#include "driver/security/crypto/keywrap.h"
#include "driver/security/eapol_key.h"
#include "fuzz/host_fuzz_world.h"
#include "platform/kernel/sim_kernel.h"

namespace kxfuzz {

using Bytes = std::vector<uint8_t>;

// An MLME element holding one received frame, the part of Msg past the frame poisoned while it is queued.
class KeyElem {
  public:
    KeyElem(ULONG machine, ULONG msgType, const Bytes& frame) : e_(new MLME_QUEUE_ELEM{}) {
        e_->Machine = machine;
        e_->MsgType = msgType;
        e_->PortNumber = 0;
        len_ = frame.size() < sizeof(e_->Msg) ? frame.size() : sizeof(e_->Msg);
        e_->MsgLen = static_cast<ULONG>(len_);
        if (len_ != 0) std::memcpy(e_->Msg, frame.data(), len_);
        ASAN_POISON_MEMORY_REGION(e_->Msg + len_, sizeof(e_->Msg) - len_);
    }
    ~KeyElem() { ASAN_UNPOISON_MEMORY_REGION(e_->Msg + len_, sizeof(e_->Msg) - len_); }
    KeyElem(const KeyElem&) = delete;
    KeyElem& operator=(const KeyElem&) = delete;
    const MLME_QUEUE_ELEM* get() const { return e_.get(); }

  private:
    std::unique_ptr<MLME_QUEUE_ELEM> e_;
    size_t len_ = 0;
};

// The fields of a key frame to build.
struct KeySpec {
    uint8_t desc = EAPOL_DESC_RSN;
    uint8_t lo = 0;
    uint8_t hi = 0;
    uint16_t keyLength = 0;
    uint64_t replay = 0;
    const uint8_t* nonce = nullptr;  // 32 bytes
    const uint8_t* iv = nullptr;     // 16 bytes
    const uint8_t* rsc = nullptr;    // 6 bytes
    Bytes data;
};

// The EAPOL packet (from its version byte) of a key frame, MIC zero, built as the authenticator builds its own.
inline Bytes BuildKeyPacket(const KeySpec& s) {
    UCHAR replay[8];
    for (int i = 0; i < 8; ++i) replay[i] = static_cast<UCHAR>(s.replay >> (56 - 8 * i));
    apwpa::KeyPacket p{};
    p.Desc = s.desc;
    p.Hi = s.hi;
    p.Lo = s.lo;
    p.KeyLength = s.keyLength;
    p.pReplay = replay;
    p.pNonce = s.nonce;
    p.pIv = s.iv;
    p.pTsc = s.rsc;
    p.pData = s.data.data();
    p.DataLength = static_cast<ULONG>(s.data.size());
    Bytes out(EAPOL_KEY_DATA + s.data.size(), 0);
    out.resize(apwpa::BuildKeyPacket(out.data(), p));
    return out;
}

inline uint64_t ReadReplay(const UCHAR* p) {
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = (v << 8) | p[i];
    return v;
}
inline void WriteReplay(Bytes& pkt, uint64_t v) {
    for (int i = 0; i < 8; ++i) pkt[EAPOL_KEY_REPLAY + i] = static_cast<uint8_t>(v >> (56 - 8 * i));
}

// The MIC of a whole packet (as long as its length field says, at most the bytes there) under a KCK, by
// the version its key information names; a packet too short to hold the MIC is left as it is.
inline void SignPacket(Bytes& pkt, const UCHAR* pKck) {
    if (pkt.size() < EAPOL_KEY_DATA) return;
    size_t len = EAPOL_HEADER_LEN + ((static_cast<size_t>(pkt[2]) << 8) | pkt[3]);
    if (len > pkt.size()) len = pkt.size();
    if (len < EAPOL_KEY_MIC + EAPOL_KEY_MIC_LEN) return;
    std::memset(&pkt[EAPOL_KEY_MIC], 0, EAPOL_KEY_MIC_LEN);
    WpaCalculateMic(pkt[EAPOL_KEY_INFO_LO] & KEYINFO_LO_VERSION_MASK, pKck, pkt.data(), static_cast<ULONG>(len),
                    &pkt[EAPOL_KEY_MIC]);
}

// Key data encrypted under a KEK as the key information's version says: AES key wrap (padded with DD 00..
// to whole blocks, at least two) for version 2, RC4 keyed with the IV and the KEK otherwise.
inline Bytes EncryptKeyData(uint8_t version, const UCHAR* pKek, const UCHAR* pIv, Bytes plain) {
    if (version == KEY_DESC_VER_AES) {
        if (plain.size() < 16 || plain.size() % 8 != 0) {
            plain.push_back(0xDD);
            while (plain.size() < 16 || plain.size() % 8 != 0) plain.push_back(0);
        }
        Bytes out(plain.size() + 8);
        if (AesKeyWrap(pKek, 128, plain.data(), static_cast<ULONG>(plain.size()), out.data()) != 0) return {};
        return out;
    }
    UCHAR key[32];
    std::memcpy(key, pIv, 16);
    std::memcpy(key + 16, pKek, 16);
    Arc4Context rc4;
    Arc4Init(&rc4, key, sizeof(key));
    Bytes out(plain.size());
    Arc4CryptDiscard256(&rc4, out.data(), plain.data(), static_cast<ULONG>(plain.size()));
    return out;
}

// Replaces the key data of a packet (its lengths follow); the packet keeps its other fields.
inline void ReplaceKeyData(Bytes& pkt, const Bytes& data) {
    pkt.resize(EAPOL_KEY_DATA);
    pkt.insert(pkt.end(), data.begin(), data.end());
    const size_t body = EAPOL_KEY_BODY_FIXED + data.size();
    pkt[2] = static_cast<uint8_t>(body >> 8);
    pkt[3] = static_cast<uint8_t>(body);
    pkt[EAPOL_KEY_DATA_LEN] = static_cast<uint8_t>(data.size() >> 8);
    pkt[EAPOL_KEY_DATA_LEN + 1] = static_cast<uint8_t>(data.size());
}

// The key data a packet carries by its own length field, cut to the bytes there.
inline Bytes KeyDataOf(const Bytes& pkt) {
    if (pkt.size() <= EAPOL_KEY_DATA) return {};
    size_t n = (static_cast<size_t>(pkt[EAPOL_KEY_DATA_LEN]) << 8) | pkt[EAPOL_KEY_DATA_LEN + 1];
    if (n > pkt.size() - EAPOL_KEY_DATA) n = pkt.size() - EAPOL_KEY_DATA;
    return Bytes(pkt.begin() + EAPOL_KEY_DATA, pkt.begin() + static_cast<std::ptrdiff_t>(EAPOL_KEY_DATA + n));
}

// A data frame carrying an EAPOL packet: frame control fc0/fc1, the three addresses, sequence 0, a QoS
// control field when qos, LLC/SNAP, the packet.
inline Bytes DataFrame(uint8_t fc1, const UCHAR* a1, const UCHAR* a2, const UCHAR* a3, bool qos, const Bytes& pkt) {
    Bytes f = {static_cast<uint8_t>(qos ? 0x88 : 0x08), fc1, 0, 0};
    f.insert(f.end(), a1, a1 + 6);
    f.insert(f.end(), a2, a2 + 6);
    f.insert(f.end(), a3, a3 + 6);
    f.insert(f.end(), {0, 0});
    if (qos) f.insert(f.end(), {0, 0});
    f.insert(f.end(), EAPOL_LLC_SNAP, EAPOL_LLC_SNAP + sizeof(EAPOL_LLC_SNAP));
    f.insert(f.end(), pkt.begin(), pkt.end());
    return f;
}

// A GTK KDE (index, Tx bit) and an IGTK KDE (index 4, packet number 0) as key data carries them.
inline Bytes GtkKde(const uint8_t* gtk, size_t len, uint8_t index) {
    Bytes k = {0xDD, static_cast<uint8_t>(6 + len), 0x00, 0x0F, 0xAC, 0x01, static_cast<uint8_t>(index | 0x04), 0};
    k.insert(k.end(), gtk, gtk + len);
    return k;
}
inline Bytes IgtkKde(const uint8_t* igtk) {
    Bytes k = {0xDD, 28, 0x00, 0x0F, 0xAC, 0x09, 4, 0, 0, 0, 0, 0, 0, 0};
    k.insert(k.end(), igtk, igtk + 16);
    return k;
}

}  // namespace kxfuzz
