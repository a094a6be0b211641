// The station's own supplicant: an EAPOL-Key frame from the access point through WpaEAPOLKeyAction, on an
// adapter the host brought up once over the emulated chip, linked to an access point with a pre-shared key.
//
// Input: byte 0 chooses the state, the rest is the EAPOL packet (from its version byte). State bits 0-1: the
// network (WPA with TKIP; WPA2 with CCMP; WPA2 with TKIP; WPA2 with CCMP and an IGTK); bits 2-3: how far the
// handshake went before the frame (waiting for message 1; message 1 answered; message 3 verified and the
// keys installed; a group message 1 too), each step a valid frame the target builds; bit 4: the target signs
// the frame under the key its kind answers to, after setting its replay counter above the last one and (a
// pairwise frame with a MIC) its nonce to the ANonce in play, so that the frame passes the checks and its key
// data is read; bit 5 (with bit 4): the key data is taken as plain and encrypted under the KEK first; bit 6:
// a QoS data header; bit 7: the frame is handed over twice.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "driver/frame/adapter.h"

#include "driver/security/security.h"
#include "driver/softap/mac_table.h"
#include "fuzz/eapol_fuzz_world.h"
#include "platform/ndis/dot11_attrs.h"

namespace {

using kxfuzz::Bytes;

constexpr UCHAR kAp[MAC_ADDR_LEN] = {0x02, 0x4B, 0x58, 0xA0, 0x00, 0x01};
constexpr ULONG kMachineWpa = 6;

struct Network {
    bool rsn;
    bool ccmp;
    bool igtk;
};
constexpr Network kNetworks[4] = {{false, false, false}, {true, true, false}, {true, false, false}, {true, true, true}};

// The access point's security element as its beacon carries it.
Bytes ApIe(const Network& n) {
    if (!n.rsn) {
        return {0xDD, 0x16, 0x00, 0x50, 0xF2, 0x01, 0x01, 0x00, 0x00, 0x50, 0xF2, 0x02,
                0x01, 0x00, 0x00, 0x50, 0xF2, 0x02, 0x01, 0x00, 0x00, 0x50, 0xF2, 0x02};
    }
    const uint8_t c = n.ccmp ? 4 : 2;
    return {0x30, 0x14, 0x01, 0x00, 0x00, 0x0F, 0xAC,
            c,    0x01, 0x00, 0x00, 0x0F, 0xAC, c,
            0x01, 0x00, 0x00, 0x0F, 0xAC, 0x02, static_cast<uint8_t>(n.igtk ? 0x80 : 0),
            0x00};
}

struct World {
    PADAPTER pAd;
    PPORT pPort;
    Network net;
    uint8_t ver;
    uint64_t replay = 0;  // the last replay counter the target used
    uint8_t anonce[32];
    uint8_t iv[16];
    uint8_t gtk[32];
    uint8_t igtk[16];
};

void Deliver(World& w, const Bytes& pkt, bool qos) {
    const Bytes f = kxfuzz::DataFrame(0x02, w.pPort->CurrentAddress, kAp, kAp, qos, pkt);
    kxfuzz::KeyElem e(kMachineWpa, EAPOL_PACKET_KEY, f);
    WpaEAPOLKeyAction(w.pAd, e.get());
}

// A key frame of the handshake as the access point sends it, signed under kck (unless null).
Bytes HandshakeFrame(World& w, uint8_t lo, uint8_t hi, uint16_t keyLength, const Bytes& plainData, const UCHAR* pKck,
                     bool encrypt) {
    kxfuzz::KeySpec s;
    s.desc = w.net.rsn ? EAPOL_DESC_RSN : EAPOL_DESC_WPA;
    s.lo = static_cast<uint8_t>(w.ver | lo);
    s.hi = hi;
    s.keyLength = keyLength;
    s.replay = ++w.replay;
    s.nonce = w.anonce;
    s.iv = w.iv;
    s.data = encrypt ? kxfuzz::EncryptKeyData(w.ver, pKck + 16, w.iv, plainData) : plainData;
    Bytes p = kxfuzz::BuildKeyPacket(s);
    if (pKck != nullptr) kxfuzz::SignPacket(p, pKck);
    return p;
}

Bytes GroupKeyData(const World& w, uint8_t index) {
    Bytes d = kxfuzz::GtkKde(w.gtk, w.net.ccmp ? 16 : 32, index);
    if (w.net.igtk) {
        const Bytes i = kxfuzz::IgtkKde(w.igtk);
        d.insert(d.end(), i.begin(), i.end());
    }
    return d;
}

// What the handshake steps of a state leave behind, taken the first time the state is prepared and put
// back for every later input of that state: the supplicant's own record (PMK to the transmit sequence), its
// port-secured word, the port's group keys, the 802.11w record and the target's replay counter. Replaying
// the steps for every input (two nonces of 32 PRF rounds, key installs with their chip reads) cost 95% of
// an input; the frame then meets exactly the supplicant the steps made. The keys the steps installed in the
// MAC entry and on the chip stay as the last input left them; the supplicant writes them but reads none.
struct Snapshot {
    bool taken = false;
    uint8_t supplicant[offsetof(STA_CFG, WpaTxSequence) + sizeof(USHORT) - offsetof(STA_CFG, PMK)];
    ULONG portSecured;
    CIPHER_KEY sharedKey[SHARE_KEY_NUM];
    PMF_CFG pmf;
    uint64_t replay;
};

void Take(Snapshot& s, PADAPTER pAd, PPORT pPort, uint64_t replay) {
    std::memcpy(s.supplicant, reinterpret_cast<const uint8_t*>(&pAd->StaCfg) + offsetof(STA_CFG, PMK),
                sizeof(s.supplicant));
    s.portSecured = pAd->StaCfg.PortSecured;
    std::memcpy(s.sharedKey, pPort->SharedKey, sizeof(s.sharedKey));
    s.pmf = pAd->PmfCfg;
    s.replay = replay;
    s.taken = true;
}

void PutBack(const Snapshot& s, PADAPTER pAd, PPORT pPort, uint64_t* replay) {
    std::memcpy(reinterpret_cast<uint8_t*>(&pAd->StaCfg) + offsetof(STA_CFG, PMK), s.supplicant, sizeof(s.supplicant));
    pAd->StaCfg.PortSecured = s.portSecured;
    std::memcpy(pPort->SharedKey, s.sharedKey, sizeof(s.sharedKey));
    pAd->PmfCfg = s.pmf;
    *replay = s.replay;
}

World& Prepare(uint8_t state) {
    static World w{};
    static Snapshot snapshots[16];
    w.pAd = static_cast<PADAPTER>(kxfuzz::FuzzHost()->AdapterContext());
    w.pPort = w.pAd->PortList[0];
    w.net = kNetworks[state & 3];
    w.ver = w.net.ccmp ? KEY_DESC_VER_AES : KEY_DESC_VER_TKIP;
    w.replay = 0;
    for (int i = 0; i < 32; ++i) {
        w.anonce[i] = static_cast<uint8_t>(0x11 + i);
        w.gtk[i] = static_cast<uint8_t>(0x40 + i);
    }
    for (int i = 0; i < 16; ++i) {
        w.iv[i] = static_cast<uint8_t>(0x90 + i);
        w.igtk[i] = static_cast<uint8_t>(0xC0 + i);
    }
    PADAPTER pAd = w.pAd;
    PPORT pPort = w.pPort;
    WpaSupplicantReset(pAd);
    pPort->OpStatusFlags |= fOP_STATUS_INFRA_ON | fOP_STATUS_MEDIA_CONNECTED;
    std::memcpy(pPort->PortCfg.Bssid, kAp, MAC_ADDR_LEN);
    PMAC_TAB_ENTRY pApEntry = MacTabFindEntryByRole(pPort, ROLE_WLANIDX_AP);
    if (pApEntry != nullptr) std::memcpy(pApEntry->Addr, kAp, MAC_ADDR_LEN);
    pPort->PortCfg.AuthMode = w.net.rsn ? DOT11_AUTH_ALGO_RSNA_PSK : DOT11_AUTH_ALGO_WPA_PSK;
    pPort->PortCfg.WepStatus = w.net.ccmp ? DOT11_CIPHER_ALGO_CCMP : DOT11_CIPHER_ALGO_TKIP;
    pPort->PortCfg.GroupCipher = pPort->PortCfg.WepStatus;
    for (int i = 0; i < 32; ++i) pAd->StaCfg.PMK[i] = static_cast<UCHAR>(0xA0 + i);
    const Bytes ie = ApIe(w.net);
    std::memcpy(pAd->StaCfg.ResVarIEs, ie.data(), ie.size());
    pAd->StaCfg.ResVarIELen = static_cast<USHORT>(ie.size());
    pAd->StaCfg.WpaState = 1;
    Snapshot& snap = snapshots[state & 0x0F];
    if (snap.taken) {
        PutBack(snap, pAd, pPort, &w.replay);
        return w;
    }
    const uint16_t keyLength = w.net.ccmp ? 16 : 32;
    const unsigned steps = (state >> 2) & 3;
    if (steps >= 1)
        Deliver(w, HandshakeFrame(w, KEYINFO_LO_PAIRWISE | KEYINFO_LO_ACK, 0, keyLength, {}, nullptr, false), false);
    if (steps >= 2) {
        const Bytes data = w.net.rsn ? [&] {
            Bytes d = ie;
            const Bytes g = GroupKeyData(w, 1);
            d.insert(d.end(), g.begin(), g.end());
            return d;
        }()
                                     : ie;
        const uint8_t hi =
            static_cast<uint8_t>(KEYINFO_HI_MIC | (w.net.rsn ? KEYINFO_HI_SECURE | KEYINFO_HI_ENCRYPTED : 0));
        Deliver(w,
                HandshakeFrame(w, KEYINFO_LO_PAIRWISE | KEYINFO_LO_INSTALL | KEYINFO_LO_ACK, hi, keyLength, data,
                               pAd->StaCfg.TPTK, w.net.rsn),
                false);
        kxsim::RunFor(kxsim::Ms(1));
    }
    if (steps >= 3) {
        const uint8_t hi = KEYINFO_HI_MIC | KEYINFO_HI_SECURE | KEYINFO_HI_ENCRYPTED;
        const Bytes data = w.net.rsn ? GroupKeyData(w, 2) : Bytes(w.gtk, w.gtk + 32);
        Deliver(w, HandshakeFrame(w, 2 << 4 | KEYINFO_LO_ACK, hi, w.net.rsn ? 0 : 32, data, pAd->StaCfg.PTK, true),
                false);
        kxsim::RunFor(kxsim::Ms(1));
    }
    Take(snap, pAd, pPort, w.replay);
    return w;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 2048) return 0;
    const uint8_t state = data[0];
    kxfuzz::ForgetChipHistory();
    World& w = Prepare(state);
    Bytes pkt(data + 1, data + size);
    STA_CFG& sta = w.pAd->StaCfg;
    if ((state & 0x10) != 0 && pkt.size() >= EAPOL_KEY_DATA) {
        const uint8_t lo = pkt[EAPOL_KEY_INFO_LO];
        const bool pairwise = (lo & KEYINFO_LO_PAIRWISE) != 0;
        uint64_t last = kxfuzz::ReadReplay(sta.ReplayCounter);
        if (sta.bTPtkValid && kxfuzz::ReadReplay(sta.TReplayCounter) > last)
            last = kxfuzz::ReadReplay(sta.TReplayCounter);
        kxfuzz::WriteReplay(pkt, last + 1);
        const UCHAR* ptk = (pairwise && sta.bTPtkValid) || !sta.bPtkInstalled ? sta.TPTK : sta.PTK;
        if (pairwise && (pkt[EAPOL_KEY_INFO_HI] & KEYINFO_HI_MIC) != 0)
            std::memcpy(&pkt[EAPOL_KEY_NONCE], sta.bTPtkValid ? sta.TANonce : sta.ANonce, 32);
        if ((state & 0x20) != 0) {
            const Bytes plain = kxfuzz::KeyDataOf(pkt);
            kxfuzz::ReplaceKeyData(
                pkt, kxfuzz::EncryptKeyData(lo & KEYINFO_LO_VERSION_MASK, ptk + 16, &pkt[EAPOL_KEY_IV], plain));
        }
        kxfuzz::SignPacket(pkt, ptk);
    }
    const int times = (state & 0x80) != 0 ? 2 : 1;
    for (int i = 0; i < times; ++i) Deliver(w, pkt, (state & 0x40) != 0);
    if (sta.WpaState < 1 || sta.WpaState > 4) __builtin_trap();
    kxsim::RunFor(kxsim::Ms(1));
    kxfuzz::ForgetChipHistory();
    return 0;
}
