// libFuzzer target: received registration messages through the WSC machine on a station of the MLME world
// (intake, enrollee or registrar sequencing, the receive checks of M1 to M8 and M2D, the NACK and Done
// readers), with Encrypted Settings the harness seals under the port's own keys so that the settings and
// credential readers see the fuzzer's plaintext; that plaintext also goes to WscParseEncrSettings and
// WscProcessCredential directly, held in a block of exactly its length.
//
// Input: byte 0 the message type (0x04 to 0x0F, taken modulo 12), byte 1 the port: bits 0-1 the role
// (enrollee unless 2 or 3), bit 2 a configured access point as enrollee, bit 3 a version-2 registrar, bit 4
// the adapter's WSCVersion2 0x20, bit 5 seal the plaintext into an Encrypted Settings attribute, bit 6 the
// length field of a whole message. Bytes 2-3 (big-endian) say how many of the remaining bytes are
// attributes; the rest is the plaintext. The credential tables must stay within their fields.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "driver/security/crypto/wsc_crypto.h"
#include "driver/wps/wps.h"
#include "fuzz/mlme_fuzz_world.h"
#include "fuzz/sanity_fuzz_world.h"

namespace {

constexpr ULONG kMachineWsc = 9;
constexpr ULONG kEapRequestMsg = 34;  // WSC_EAPOL_START_MSG: an EAP-Request
constexpr ULONG kEapResponseMsg = 35;

void CheckTable(const WSC_PROFILE_TABLE& t) {
    if (t.ProfileCount > WSC_MAX_PROFILES) __builtin_trap();
    for (const WSC_PROFILE& e : t.Profile) {
        if (e.SSID.SsidLength > 32 || e.KeyLength > 64) __builtin_trap();
    }
}

// The state in which the role expects the message type.
LONG StateFor(UCHAR type, bool enrollee) {
    switch (type) {
        case WSC_MSG_M1:
            return WSC_STATE_WAIT_M1;
        case WSC_MSG_M2:
        case WSC_MSG_M2D:
            return WSC_STATE_WAIT_M2;
        case WSC_MSG_M3:
            return WSC_STATE_WAIT_M3;
        case WSC_MSG_M4:
            return WSC_STATE_WAIT_M4;
        case WSC_MSG_M5:
            return WSC_STATE_WAIT_M5;
        case WSC_MSG_M6:
            return WSC_STATE_WAIT_M6;
        case WSC_MSG_M7:
            return WSC_STATE_WAIT_M7;
        case WSC_MSG_M8:
            return WSC_STATE_WAIT_M8;
        case WSC_MSG_WSC_DONE:
            return WSC_STATE_WAIT_DONE;
        default:
            return enrollee ? WSC_STATE_WAIT_M6 : WSC_STATE_WAIT_M7;
    }
}

void PutAttr(std::vector<uint8_t>& m, uint16_t type, const uint8_t* v, size_t n) {
    m.push_back(static_cast<uint8_t>(type >> 8));
    m.push_back(static_cast<uint8_t>(type));
    m.push_back(static_cast<uint8_t>(n >> 8));
    m.push_back(static_cast<uint8_t>(n));
    m.insert(m.end(), v, v + n);
}

// One world for the whole run (a fresh adapter per input cost nine tenths of an input), halted at the end
// of the run, where a pool block left traps.
kxfuzz::MlmeWorld& TheWorld() {
    static kxfuzz::MlmeWorld* w = [] {
        auto* x = new kxfuzz::MlmeWorld();
        if (!x->Start(kxfuzz::WorldState::Station)) __builtin_trap();
        std::atexit([] { TheWorld().Finish(); });
        return x;
    }();
    return *w;
}

// What an input can change beyond the WSC machine's own timers, as the world's start left it.
struct Pristine {
    std::unique_ptr<WSC_CTRL> wsc;
    std::unique_ptr<PORT_CFG> cfg;
    UCHAR wscVersion2;
    ULONG cntlState;
    ULONG syncState;
    BOOLEAN acceptAny;
};

Pristine Take(const kxfuzz::MlmeWorld& w) {
    Pristine p;
    p.wsc = std::make_unique<WSC_CTRL>(w.pPort->WscControl);
    p.cfg = std::make_unique<PORT_CFG>(w.pPort->PortCfg);
    p.wscVersion2 = w.pAd->WSCVersion2;
    p.cntlState = w.pPort->CntlMachine.CurrState;
    p.syncState = w.pPort->Mlme.SyncMachine.CurrState;
    p.acceptAny = w.pPort->AcceptAnyBSSID;
    return p;
}

void PutBack(kxfuzz::MlmeWorld& w, const Pristine& p) {
    w.pPort->WscControl = *p.wsc;
    w.pPort->PortCfg = *p.cfg;
    w.pAd->WSCVersion2 = p.wscVersion2;
    w.pPort->CntlMachine.CurrState = p.cntlState;
    w.pPort->Mlme.SyncMachine.CurrState = p.syncState;
    w.pPort->AcceptAnyBSSID = p.acceptAny;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    const UCHAR type = static_cast<UCHAR>(0x04 + data[0] % 12);
    const uint8_t sel = data[1];
    size_t attrLen = (static_cast<size_t>(data[2]) << 8) | data[3];
    const uint8_t* body = data + 4;
    const size_t rest = size - 4;
    if (attrLen > rest) attrLen = rest;
    const uint8_t* plain = body + attrLen;
    const size_t plainLen = rest - attrLen;

    kxfuzz::MlmeWorld& w = TheWorld();
    PADAPTER pAd = w.pAd;
    PPORT pPort = w.pPort;
    WSC_CTRL& wsc = pPort->WscControl;
    // The WSC machine as the world left it after its start: the exchange's timers stopped, the whole control
    // record (state, registration data, profiles, the external registrar's store) and the settings the
    // harness or a credential change put back.
    static const Pristine pristine = Take(w);
    WscCancelExchangeTimers(pPort);
    PutBack(w, pristine);
    const ULONG role = (sel & 3) == 2 ? WSC_REGISTRAR : (sel & 3) == 3 ? WSC_EXTERNAL_REGISTRAR : WSC_ENROLLEE;
    const bool enrollee = role == WSC_ENROLLEE;
    wsc.WscConfigMode = role;
    wsc.WscMode = WSC_PIN_MODE;
    // The role's registration data as WscInitRegistrarPair draws it (its Diffie-Hellman pair above all, a
    // 1,536-bit exponentiation that cost half of an input), drawn on the first input of the role and copied
    // into the fresh world for the later ones, so that every input of a role meets the same keys.
    static std::unique_ptr<REG_DATA> drawn[3];
    const int roleIndex = enrollee ? 0 : role == WSC_REGISTRAR ? 1 : 2;
    if (!drawn[roleIndex]) {
        WscInitRegistrarPair(pAd, pPort);
        drawn[roleIndex] = std::make_unique<REG_DATA>(wsc.RegData);
    } else {
        wsc.RegData = *drawn[roleIndex];
        wsc.EapId = 1;
    }
    REG_DATA& r = wsc.RegData;
    for (ULONG i = 0; i < sizeof(r.AuthKey); ++i) r.AuthKey[i] = static_cast<UCHAR>(0x31 + i);
    for (ULONG i = 0; i < sizeof(r.KeyWrapKey); ++i) r.KeyWrapKey[i] = static_cast<UCHAR>(0x71 + i);
    std::memcpy(r.PinCode, "12345670", 8);
    r.PinHalfLen = 4;
    wsc.bConfiguredAPEnrollee = (sel & 4) != 0 ? 1 : 0;
    wsc.RegistrarVersion2 = (sel & 8) != 0 ? 0x20 : 0x10;
    pAd->WSCVersion2 = (sel & 0x10) != 0 ? 0x20 : 0x10;
    wsc.WscState = StateFor(type, enrollee);
    std::memcpy(pPort->PortCfg.Bssid, kxfuzz::kAp, 6);

    // The message: Version, Message Type, the fuzzer's attributes, and the sealed settings.
    std::vector<uint8_t> msg;
    const uint8_t version = 0x10;
    PutAttr(msg, 0x104A, &version, 1);
    PutAttr(msg, 0x1022, &type, 1);
    msg.insert(msg.end(), body, body + attrLen);
    if ((sel & 0x20) != 0 && plainLen != 0 && plainLen <= 1000) {
        UCHAR sealed[16 + 1024];
        std::memset(sealed, 0x5C, 16);  // the IV
        ULONG cipherLen = 0;
        WscEncryptData(pAd, plain, static_cast<ULONG>(plainLen), r.KeyWrapKey, sealed, sealed + 16, 1024, &cipherLen);
        if (cipherLen != 0) PutAttr(msg, 0x1018, sealed, 16 + cipherLen);
    }
    // The frame from the access point: 802.11 header, LLC/SNAP, EAPOL, EAP-WSC header, [length], message.
    std::vector<uint8_t> f = {0x08, 0x02, 0, 0};
    f.insert(f.end(), pPort->CurrentAddress, pPort->CurrentAddress + 6);
    f.insert(f.end(), kxfuzz::kAp, kxfuzz::kAp + 6);
    f.insert(f.end(), kxfuzz::kAp, kxfuzz::kAp + 6);
    f.insert(f.end(), {0, 0, 0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00, 0x88, 0x8E});
    const bool lf = (sel & 0x40) != 0;
    const size_t eapLen = 14 + (lf ? 2 : 0) + msg.size();
    const uint8_t code = enrollee ? 1 : 2;
    f.insert(f.end(), {2, 0, static_cast<uint8_t>(eapLen >> 8), static_cast<uint8_t>(eapLen)});
    f.insert(f.end(), {code, 7, static_cast<uint8_t>(eapLen >> 8), static_cast<uint8_t>(eapLen), 254, 0x00, 0x37, 0x2A,
                       0, 0, 0, 1});
    const uint8_t op = type == WSC_MSG_WSC_NACK ? 3 : type == WSC_MSG_WSC_DONE ? 5 : type == WSC_MSG_WSC_ACK ? 2 : 4;
    f.push_back(op);
    f.push_back(lf ? WSC_FLAG_LF : 0);
    if (lf) {
        f.push_back(static_cast<uint8_t>(msg.size() >> 8));
        f.push_back(static_cast<uint8_t>(msg.size()));
    }
    f.insert(f.end(), msg.begin(), msg.end());
    // Responses reach a registrar only as a Wi-Fi Direct group owner's.
    if (!enrollee) pPort->P2PCfg.P2PConnectState = P2P_WPS_REGISTRA;
    w.Deliver(kMachineWsc, enrollee ? kEapRequestMsg : kEapResponseMsg, f.data(), f.size());
    w.Pump();
    CheckTable(wsc.WscProfile);
    CheckTable(wsc.WscM7Profile);
    if (wsc.LastRxMsg.Length > WSC_MAX_MSG_LEN) __builtin_trap();

    // An external registrar gets the message from the utility's record, whose length field is the fuzzer's
    // (at most what the record holds is read); push button with an enrollee seen decides by the table.
    if (role == WSC_EXTERNAL_REGISTRAR) {
        std::vector<UCHAR> rec(WSC_EXTREG_MSG_LEN, 0);
        const size_t n = msg.size() < 1025 ? msg.size() : 1025;
        std::memcpy(rec.data() + 13, msg.data(), n);
        const size_t len = (sel & 0x40) != 0 ? ((static_cast<size_t>(data[2]) << 8) | data[3]) : n;
        rec[1038] = static_cast<UCHAR>(len);
        rec[1039] = static_cast<UCHAR>(len >> 8);
        if ((sel & 0x80) != 0) {
            wsc.WscMode = WSC_PBC_MODE;
            const UCHAR uuid[16] = {};
            WscPbcEnrTabUpdate(pAd, pPort, kxfuzz::kAp, 0x20, uuid, 4, 0);
        }
        wsc.WscState = StateFor(type, false);
        WscEAPRegistrarAction(pAd, pPort, type, 7, nullptr, rec.data(), rec.data() + 1);
        const WSC_EXTREG_STORE& store = pAd->PortList[0]->WscControl.ExtRegMsg;
        if (store.Length > WSC_EXTREG_STORE_MAX || store.bWriting != 0) __builtin_trap();
        CheckTable(wsc.WscProfile);
    }

    // The readers of decrypted settings on the fuzzer's plaintext, held in a block of exactly its length.
    kxfuzz::ExactCopy copy(plain, plainLen);
    WscParseEncrSettings(pAd, pPort, copy.bytes.get(), copy.length);
    CheckTable(wsc.WscM7Profile);
    WscProcessCredential(pAd, pPort, copy.bytes.get(), copy.length);
    CheckTable(wsc.WscProfile);
    WscAPHasSecuritySetting(pAd, pPort);
    pPort->P2PCfg.P2PConnectState = 0;
    w.Pump();
    kxtest::FwCmds().clear();
    return 0;
}
