// The access point's authenticator: an EAPOL-Key frame from an associated client through
// ApWpaEAPOLKeyAction (messages 2 and 4, group message 2, key requests and MIC-failure reports), and the
// frame's LLC/SNAP part through the receive path's EAPOL classifier ApWpaCheckWPAframe, on an adapter the
// host brought up once over the emulated chip, port 0 running the driver's own access point with a
// pre-shared key.
//
// Input: byte 0 chooses the state, the rest is the EAPOL packet (from its version byte). State bits 0-1: the
// client (WPA with TKIP; WPA2 with CCMP; WPA2 with TKIP; WPA with CCMP); bits 2-3: how far its handshake went
// before the frame (message 1 sent; message 2 answered by message 3; message 4 taken, the keys in place; a
// group rekey's message 1 sent too), each step a valid frame the target builds; bit 4: the target sets the
// frame's replay counter to the one expected and signs it under the key its state answers to (while message
// 2 is awaited, the PTK of the frame's own SNonce), so that the frame passes the checks; bit 5: the frame
// comes from an address the access point does not know; bit 6: a QoS data header; bit 7: the frame is handed
// over twice.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "driver/frame/platform_services.h"
#include "driver/security/security.h"
#include "driver/softap/mac_table.h"
#include "fuzz/eapol_fuzz_world.h"
#include "platform/ndis/dot11_attrs.h"

namespace {

using kxfuzz::Bytes;

constexpr UCHAR kClient[MAC_ADDR_LEN] = {0x02, 0x4B, 0x58, 0xC0, 0x00, 0x07};
constexpr UCHAR kStranger[MAC_ADDR_LEN] = {0x02, 0x4B, 0x58, 0xC0, 0x00, 0x09};
constexpr ULONG kMachineApWpa = 15;
constexpr uint8_t kSNonce[32] = {0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A,
                                 0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A,
                                 0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A};

struct Client {
    bool rsn;
    bool ccmp;
};
constexpr Client kClients[4] = {{false, false}, {true, true}, {true, false}, {false, true}};

// The client's element as its association request carries it.
Bytes ClientIe(const Client& c) {
    const uint8_t x = c.ccmp ? 4 : 2;
    if (c.rsn) {
        return {0x30, 0x14, 0x01, 0x00, 0x00, 0x0F, 0xAC, x,    0x01, 0x00, 0x00,
                0x0F, 0xAC, x,    0x01, 0x00, 0x00, 0x0F, 0xAC, 0x02, 0x00, 0x00};
    }
    return {0xDD, 0x16, 0x00, 0x50, 0xF2, 0x01, 0x01, 0x00, 0x00, 0x50, 0xF2, x,
            0x01, 0x00, 0x00, 0x50, 0xF2, x,    0x01, 0x00, 0x00, 0x50, 0xF2, 0x02};
}

struct World {
    PADAPTER pAd;
    PPORT pPort;
    PMAC_TAB_ENTRY pEntry;
    Client client;
};

// The access point's side, set up once: AP mode on port 0, its keys, the rekey and countermeasure timers.
World& TheWorld() {
    static World* w = [] {
        auto* x = new World{};
        x->pAd = static_cast<PADAPTER>(kxfuzz::FuzzHost()->AdapterContext());
        x->pPort = x->pAd->PortList[0];
        PPORT pPort = x->pPort;
        x->pAd->OpMode = OPMODE_AP;
        pPort->PortSubtype = PORTSUBTYPE_DRIVER_AP;
        std::memcpy(pPort->PortCfg.Bssid, pPort->CurrentAddress, MAC_ADDR_LEN);
        pPort->SoftAP.ApChannel = pPort->Channel;
        pPort->SoftAP.ApCentralChannel = pPort->CentralChannel;
        pPort->PortCfg.DefaultKeyId = 1;
        AP_CFG& ap = pPort->SoftAP.ApCfg;
        for (int i = 0; i < 32; ++i) {
            ap.PMK[i] = static_cast<UCHAR>(0xA0 + i);
            ap.GMK[i] = static_cast<UCHAR>(0x10 + i);
            ap.GNonce[i] = static_cast<UCHAR>(0x70 + 3 * i);
        }
        PlatformInitTimer(pPort, &ap.GREKEYPeriodicExecTimer, ApWpaGREKEYPeriodicExecTimerCallback, FALSE,
                          "GREKEYPeriodicExecTimer");
        PlatformInitTimer(pPort, &ap.CMTimerExecTimer, ApWpaCMTimerExecTimerCallback, FALSE, "CMTimerExecTimer");
        return x;
    }();
    return *w;
}

// A frame from the client to the access point (To-DS).
void Deliver(World& w, const UCHAR* from, const Bytes& pkt, bool qos) {
    const Bytes f = kxfuzz::DataFrame(0x01, w.pPort->CurrentAddress, from, w.pPort->CurrentAddress, qos, pkt);
    kxfuzz::KeyElem e(kMachineApWpa, EAPOL_PACKET_KEY, f);
    ApWpaEAPOLKeyAction(w.pAd, e.get());
    // The receive path's classifier sees the frame from its LLC/SNAP header on, in a block of its length.
    const size_t hdr = qos ? 26 : 24;
    if (f.size() > hdr) {
        const kxfuzz::Bytes llc(f.begin() + static_cast<std::ptrdiff_t>(hdr), f.end());
        std::unique_ptr<UCHAR[]> exact(new UCHAR[llc.size()]);
        std::memcpy(exact.get(), llc.data(), llc.size());
        (void)ApWpaCheckWPAframe(w.pAd, exact.get(), static_cast<ULONG>(llc.size()));
    }
}

// A client's key frame with the entry's replay counter, signed under kck.
Bytes ClientFrame(const World& w, uint8_t lo, uint8_t hi, const uint8_t* nonce, const Bytes& data, const UCHAR* kck) {
    kxfuzz::KeySpec s;
    s.desc = w.client.rsn ? EAPOL_DESC_RSN : EAPOL_DESC_WPA;
    s.lo = static_cast<uint8_t>((w.client.ccmp ? KEY_DESC_VER_AES : KEY_DESC_VER_TKIP) | lo);
    s.hi = hi;
    s.replay = kxfuzz::ReadReplay(w.pEntry->AuthBlock.R_Counter);
    s.nonce = nonce;
    s.data = data;
    Bytes p = kxfuzz::BuildKeyPacket(s);
    kxfuzz::SignPacket(p, kck);
    return p;
}

// What the handshake steps of a state leave behind, taken the first time the state is prepared and put
// back for every later input of that state: the client's entry as the authenticator keeps it (its nonces,
// replay counter and PTK, handshake state, port and privacy state, retry count), the access point's group
// state (nonce, key counter, the stations still to confirm the group key, the MIC-failure window and
// countermeasures, the rekey count) and the port's group keys. Replaying the steps for every input (an
// ANonce of 32 PRF rounds, key installs with their chip reads) cost most of an input. The entry's retry
// timer is stopped before each input, as before the steps; the keys installed in the entry and on the
// chip stay as the last input left them (the authenticator writes them but reads none).
struct Snapshot {
    bool taken = false;
    MAC_TAB_AUTH_BLOCK auth;
    ULONG wpaState;
    UCHAR groupKeyDone;
    decltype(MAC_TAB_ENTRY::HandshakePending) handshakePending;
    decltype(MAC_TAB_ENTRY::PortSecured) portSecured;
    decltype(MAC_TAB_ENTRY::PrivacyFilter) privacyFilter;
    decltype(MAC_TAB_ENTRY::ReTryCounter) retries;
    decltype(MAC_TAB_ENTRY::bMicFailureReported) micReported;
    decltype(MAC_TAB_ENTRY::Sst) sst;
    UCHAR gnonce[32];
    UCHAR keyCounter[32];
    UCHAR gkeyDone;
    BOOLEAN micWindow;
    BOOLEAN countermeasure;
    ULONGLONG lastMic;
    ULONGLONG prevMic;
    ULONG groupCipher;
    ULONG rekeyCounter;
    CIPHER_KEY sharedKey[SHARE_KEY_NUM];
};

void Take(Snapshot& s, PPORT pPort, const MAC_TAB_ENTRY& e) {
    const AP_CFG& ap = pPort->SoftAP.ApCfg;
    s.auth = e.AuthBlock;
    s.wpaState = e.WpaState;
    s.groupKeyDone = e.GroupKeyDone;
    s.handshakePending = e.HandshakePending;
    s.portSecured = e.PortSecured;
    s.privacyFilter = e.PrivacyFilter;
    s.retries = e.ReTryCounter;
    s.micReported = e.bMicFailureReported;
    s.sst = e.Sst;
    std::memcpy(s.gnonce, ap.GNonce, sizeof(s.gnonce));
    std::memcpy(s.keyCounter, pPort->SoftAP.KeyCounter, sizeof(s.keyCounter));
    s.gkeyDone = ap.GKeyDoneStations;
    s.micWindow = ap.MicFailureWindow;
    s.countermeasure = ap.CountermeasureActive;
    s.lastMic = ap.LastMicFailureTime;
    s.prevMic = ap.PrevMicFailureTime;
    s.groupCipher = ap.GroupKeyWepStatus;
    s.rekeyCounter = pPort->SoftAP.REKEYCOUNTER;
    std::memcpy(s.sharedKey, pPort->SharedKey, sizeof(s.sharedKey));
    s.taken = true;
}

void PutBack(const Snapshot& s, PPORT pPort, MAC_TAB_ENTRY& e) {
    AP_CFG& ap = pPort->SoftAP.ApCfg;
    e.AuthBlock = s.auth;
    e.WpaState = s.wpaState;
    e.GroupKeyDone = s.groupKeyDone;
    e.HandshakePending = s.handshakePending;
    e.PortSecured = s.portSecured;
    e.PrivacyFilter = s.privacyFilter;
    e.ReTryCounter = s.retries;
    e.bMicFailureReported = s.micReported;
    e.Sst = s.sst;
    std::memcpy(ap.GNonce, s.gnonce, sizeof(s.gnonce));
    std::memcpy(pPort->SoftAP.KeyCounter, s.keyCounter, sizeof(s.keyCounter));
    ap.GKeyDoneStations = s.gkeyDone;
    ap.MicFailureWindow = s.micWindow;
    ap.CountermeasureActive = s.countermeasure;
    ap.LastMicFailureTime = s.lastMic;
    ap.PrevMicFailureTime = s.prevMic;
    ap.GroupKeyWepStatus = s.groupCipher;
    pPort->SoftAP.REKEYCOUNTER = s.rekeyCounter;
    std::memcpy(pPort->SharedKey, s.sharedKey, sizeof(s.sharedKey));
}

World& Prepare(uint8_t state) {
    static Snapshot snapshots[16];
    World& w = TheWorld();
    PADAPTER pAd = w.pAd;
    PPORT pPort = w.pPort;
    w.client = kClients[state & 3];
    const ULONG auth = w.client.rsn ? DOT11_AUTH_ALGO_RSNA_PSK : DOT11_AUTH_ALGO_WPA_PSK;
    const ULONG cipher = w.client.ccmp ? DOT11_CIPHER_ALGO_CCMP : DOT11_CIPHER_ALGO_TKIP;
    pAd->OpMode = OPMODE_AP;
    pPort->PortSubtype = PORTSUBTYPE_DRIVER_AP;
    pPort->PortCfg.AuthMode = auth;
    pPort->PortCfg.WepStatus = cipher;
    ZPMPAPMakeRSNIE(pAd, pPort, auth, cipher);
    PMAC_TAB_ENTRY pEntry = MacTableLookup(pAd, pPort, kClient);
    if (pEntry != nullptr) {
        BOOLEAN cancelled = FALSE;
        PlatformCancelTimer(&pEntry->RetryTimer, &cancelled);
    } else {
        pEntry = MacTableInsertEntry(pAd, pPort, kClient, TRUE);
        if (pEntry == nullptr) __builtin_trap();
    }
    w.pEntry = pEntry;
    pEntry->Sst = SST_ASSOC;
    pEntry->AuthMode = auth;
    pEntry->WepStatus = cipher;
    pEntry->PortSecured = WPA_802_1X_PORT_NOT_SECURED;
    pEntry->GroupKeyDone = 0;
    pEntry->ReTryCounter = 0;
    const Bytes ie = ClientIe(w.client);
    pEntry->RSNIE_Len = static_cast<UCHAR>(ie.size() - 2);
    std::memcpy(pEntry->RSN_IE, ie.data() + 2, ie.size() - 2);
    Snapshot& snap = snapshots[state & 0x0F];
    if (snap.taken) {
        PutBack(snap, pPort, *pEntry);
        return w;
    }
    // Message 1, as the association path starts the handshake.
    pEntry->WpaState = AS_INITPSK;
    std::memset(pEntry->AuthBlock.R_Counter, 0, sizeof(pEntry->AuthBlock.R_Counter));
    ApWpaStart4WayHS(pAd, pPort, pEntry);
    const unsigned steps = (state >> 2) & 3;
    if (steps >= 1) {
        UCHAR ptk[80] = {};
        ApWpaDerivePtk(pAd, pPort->SoftAP.ApCfg.PMK, pEntry->AuthBlock.ANonce, pPort->CurrentAddress, kSNonce, kClient,
                       ptk, 64);
        Deliver(w, kClient, ClientFrame(w, KEYINFO_LO_PAIRWISE, KEYINFO_HI_MIC, kSNonce, ie, ptk), false);
    }
    if (steps >= 2) {
        const uint8_t hi = static_cast<uint8_t>(KEYINFO_HI_MIC | (w.client.rsn ? KEYINFO_HI_SECURE : 0));
        Deliver(w, kClient, ClientFrame(w, KEYINFO_LO_PAIRWISE, hi, nullptr, {}, pEntry->AuthBlock.PTK), false);
    }
    if (steps >= 3 && pEntry->WpaState == AS_PTKINITDONE) {
        pEntry->GroupKeyDone = 0;
        ApWpaSendGroupMsg1(pAd, pEntry);
    }
    kxsim::RunFor(kxsim::Ms(1));
    Take(snap, pPort, *pEntry);
    return w;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 2048) return 0;
    const uint8_t state = data[0];
    kxfuzz::ForgetChipHistory();
    World& w = Prepare(state);
    Bytes pkt(data + 1, data + size);
    PMAC_TAB_ENTRY pEntry = w.pEntry;
    if ((state & 0x10) != 0 && pkt.size() >= EAPOL_KEY_DATA) {
        std::memcpy(&pkt[EAPOL_KEY_REPLAY], pEntry->AuthBlock.R_Counter, 8);
        if (pEntry->WpaState == AS_PTKSTART) {
            UCHAR ptk[80] = {};
            ApWpaDerivePtk(w.pAd, w.pPort->SoftAP.ApCfg.PMK, pEntry->AuthBlock.ANonce, w.pPort->CurrentAddress,
                           &pkt[EAPOL_KEY_NONCE], kClient, ptk, 64);
            kxfuzz::SignPacket(pkt, ptk);
        } else {
            kxfuzz::SignPacket(pkt, pEntry->AuthBlock.PTK);
        }
    }
    const UCHAR* from = (state & 0x20) != 0 ? kStranger : kClient;
    const int times = (state & 0x80) != 0 ? 2 : 1;
    for (int i = 0; i < times; ++i) Deliver(w, from, pkt, (state & 0x40) != 0);
    kxsim::RunFor(kxsim::Ms(1));
    kxfuzz::ForgetChipHistory();
    return 0;
}
