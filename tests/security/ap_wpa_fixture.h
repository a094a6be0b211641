// The authenticator on an adapter the host initialised over the emulated chip: port 0 runs the driver's
// own access point with a pre-shared key, its rekey and countermeasure timers set up as the access point's
// initialisation sets them up, and clients are MAC-table entries that associated. What the authenticator
// hands to the transmit path is recorded where the transmit unit is taken (the frame it built, whole);
// management frames are read from the chip's management pipe. The client side (PTK, GTK, MICs, key data)
// is computed with the simulated peers' OpenSSL code.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <vector>

#include "driver/chip/wtbl.h"
#include "driver/datapath/tx_unit.h"
#include "driver/frame/platform_services.h"
#include "driver/frame/port.h"
#include "driver/mlme/mlme_struct.h"
#include "driver/security/security.h"
#include "driver/softap/mac_table.h"
#include "platform/kernel/sim_kernel.h"
#include "platform/ndis/dot11_attrs.h"
#include "sim/device/chip_usb_device.h"
#include "sim/device/wtbl_model.h"
#include "sim/peers/eapol_key.h"
#include "sim/peers/peer_crypto.h"
#include "sim/peers/supplicant.h"
#include "tests/support/host_fixture.h"

namespace kxtest {

using kxpeer::Bytes;
using kxpeer::EapolKey;

// A client as the test plays it.
struct ApClient {
    kxpeer::Mac addr;
    bool rsn = true;
    bool ccmp = true;
    Bytes ie;  // its WPA or RSN element (ID, length, body) as in its association request
    Bytes snonce = Bytes(32, 0x5A);
    PMAC_TAB_ENTRY entry = nullptr;
};

inline Bytes RsnIe(bool ccmp) {
    const uint8_t c = ccmp ? 4 : 2;
    return {0x30, 0x14, 0x01, 0x00, 0x00, 0x0F, 0xAC, c,    0x01, 0x00, 0x00,
            0x0F, 0xAC, c,    0x01, 0x00, 0x00, 0x0F, 0xAC, 0x02, 0x00, 0x00};
}
inline Bytes WpaIe(bool ccmp) {
    const uint8_t c = ccmp ? 4 : 2;
    return {0xDD, 0x16, 0x00, 0x50, 0xF2, 0x01, 0x01, 0x00, 0x00, 0x50, 0xF2, c,
            0x01, 0x00, 0x00, 0x50, 0xF2, c,    0x01, 0x00, 0x00, 0x50, 0xF2, 0x02};
}

class ApWpaFixture : public HostFixture {
  protected:
    ApWpaFixture() : HostFixture(31) {}

    void SetUp() override {
        HostFixture::SetUp();
        ASSERT_NE(pPort, nullptr);
        pAd->OpMode = OPMODE_AP;
        pPort->PortSubtype = PORTSUBTYPE_DRIVER_AP;
        std::memcpy(pPort->PortCfg.Bssid, pPort->CurrentAddress, 6);
        pPort->SoftAP.ApChannel = pPort->Channel;
        pPort->SoftAP.ApCentralChannel = pPort->CentralChannel;
        pPort->PortCfg.DefaultKeyId = 1;
        pmk_ = Bytes(32);
        for (size_t i = 0; i < 32; ++i) pmk_[i] = static_cast<uint8_t>(0xA0 + i);
        AP_CFG& ap = pPort->SoftAP.ApCfg;
        std::memcpy(ap.PMK, pmk_.data(), 32);
        for (size_t i = 0; i < 32; ++i) {
            ap.GMK[i] = static_cast<UCHAR>(0x10 + i);
            ap.GNonce[i] = static_cast<UCHAR>(0x70 + 3 * i);
        }
        PlatformInitTimer(pPort, &ap.GREKEYPeriodicExecTimer, ApWpaGREKEYPeriodicExecTimerCallback, FALSE,
                          "GREKEYPeriodicExecTimer");
        PlatformInitTimer(pPort, &ap.CMTimerExecTimer, ApWpaCMTimerExecTimerCallback, FALSE, "CMTimerExecTimer");
        timers_ = true;
        // Every frame the authenticator hands to the transmit path is recorded on its way.
        ASSERT_NE(PlatformOs(), nullptr);
        savedOs_ = PlatformOs();
        hookedOs_ = *savedOs_;
        original_ = savedOs_->pfnAllocateNetBufferList;
        hookedOs_.pfnAllocateNetBufferList = &Capture;
        current_ = this;
        PlatformInstallOs(&hookedOs_);
    }
    void TearDown() override {
        if (savedOs_ != nullptr) PlatformInstallOs(savedOs_);
        current_ = nullptr;
        if (pPort != nullptr) {
            for (MAC_TAB_ENTRY& e : pAd->MacTabPool.Entry) {
                BOOLEAN c = FALSE;
                PlatformCancelTimer(&e.RetryTimer, &c);
            }
            if (timers_) {
                AP_CFG& ap = pPort->SoftAP.ApCfg;
                BOOLEAN c = FALSE;
                PlatformCancelTimer(&ap.GREKEYPeriodicExecTimer, &c);
                PlatformCancelTimer(&ap.CMTimerExecTimer, &c);
                PlatformFreeTimer(&ap.GREKEYPeriodicExecTimer);
                PlatformFreeTimer(&ap.CMTimerExecTimer);
            }
            pAd->OpMode = 0;
            pPort->PortSubtype = PORTSUBTYPE_STA;
        }
        HostFixture::TearDown();
    }

    kxpeer::Mac Own() const {
        kxpeer::Mac m;
        std::memcpy(m.data(), pPort->CurrentAddress, 6);
        return m;
    }
    kxdev::WtblModel& Wtbl() { return host_.Chip()->Wtbl(); }

    // The port's security setting and its element bodies.
    void Configure(ULONG auth, ULONG cipher) {
        pPort->PortCfg.AuthMode = auth;
        pPort->PortCfg.WepStatus = cipher;
        ZPMPAPMakeRSNIE(pAd, pPort, auth, cipher);
    }

    // A client that associated with its element (and the chip's receive entry of its address).
    void Associate(ApClient& c) {
        c.entry = MacTableInsertEntry(pAd, pPort, c.addr.data(), TRUE);
        ASSERT_NE(c.entry, nullptr);
        c.entry->Sst = SST_ASSOC;
        c.entry->AuthMode = c.rsn ? DOT11_AUTH_ALGO_RSNA_PSK : DOT11_AUTH_ALGO_WPA_PSK;
        c.entry->WepStatus = c.ccmp ? DOT11_CIPHER_ALGO_CCMP : DOT11_CIPHER_ALGO_TKIP;
        c.entry->PortSecured = WPA_802_1X_PORT_NOT_SECURED;
        ASSERT_GE(c.ie.size(), 2u);
        c.entry->RSNIE_Len = static_cast<UCHAR>(c.ie.size() - 2);
        std::memcpy(c.entry->RSN_IE, c.ie.data() + 2, c.ie.size() - 2);
        ASSERT_TRUE(AsicUpdateRxWCIDTable(pAd, c.entry->wcid, c.addr.data()));
    }

    // A queued element: the client's address alone (the association path's start).
    void Start(const ApClient& c) {
        MLME_QUEUE_ELEM e{};
        e.Machine = 15;
        e.MsgType = 1;
        e.MsgLen = 6;
        e.PortNumber = 0;
        std::memcpy(e.Msg, c.addr.data(), 6);
        ApWpaEAPOLStartAction(pAd, &e);
        // Message 1 leaves 200 ms after the start.
        kxsim::RunFor(kxsim::Ms(201));
    }

    // A data frame from the client (To-DS, LLC/SNAP, the 802.1X frame) given to the key action as the MLME
    // hands it over.
    void FromClient(const ApClient& c, const Bytes& eapol) {
        MLME_QUEUE_ELEM e{};
        e.Machine = 15;
        e.MsgType = 3;
        e.PortNumber = 0;
        Bytes f = {0x08, 0x01, 0, 0};
        f.insert(f.end(), pPort->CurrentAddress, pPort->CurrentAddress + 6);
        f.insert(f.end(), c.addr.begin(), c.addr.end());
        f.insert(f.end(), pPort->CurrentAddress, pPort->CurrentAddress + 6);
        f.insert(f.end(), {0, 0, 0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00, 0x88, 0x8E});
        f.insert(f.end(), eapol.begin(), eapol.end());
        ASSERT_LE(f.size(), sizeof(e.Msg));
        e.MsgLen = static_cast<ULONG>(f.size());
        std::memcpy(e.Msg, f.data(), f.size());
        ApWpaEAPOLKeyAction(pAd, &e);
    }

    // The EAPOL frames handed to the transmit path since the last call: the 802.1X frame behind the header
    // and LLC/SNAP of each, checked to be a From-DS data frame from the port to the client.
    struct Sent {
        kxpeer::Mac to;
        Bytes eapol;
    };
    std::vector<Sent> TakeSent() {
        std::vector<Sent> out;
        for (const Bytes& f : frames_) {
            EXPECT_GE(f.size(), 32u);
            if (f.size() < 32) continue;
            EXPECT_EQ(f[0], 0x08);
            EXPECT_EQ(f[1], 0x02) << "From-DS data";
            EXPECT_EQ(0, std::memcmp(&f[10], pPort->PortCfg.Bssid, 6));
            EXPECT_EQ(0, std::memcmp(&f[16], pPort->CurrentAddress, 6));
            EXPECT_EQ(Bytes(f.begin() + 24, f.begin() + 32), (Bytes{0xAA, 0xAA, 0x03, 0, 0, 0, 0x88, 0x8E}));
            Sent s;
            std::memcpy(s.to.data(), &f[4], 6);
            s.eapol.assign(f.begin() + 32, f.end());
            out.push_back(s);
        }
        frames_.clear();
        return out;
    }
    // The one EAPOL-Key frame sent to c since the last call, parsed.
    std::optional<EapolKey> TakeOneKey(const ApClient& c) {
        auto sent = TakeSent();
        EXPECT_EQ(sent.size(), 1u);
        if (sent.size() != 1) return std::nullopt;
        EXPECT_EQ(sent[0].to, c.addr);
        last_ = sent[0].eapol;
        return kxpeer::ParseEapolKey(last_.data(), last_.size());
    }

    // Management frames (802.11 frame behind the long TX descriptor) the chip took since `from`.
    static constexpr size_t kTxdLong = 32;
    size_t MgmtMark() { return host_.Chip()->BulkOutData(kxdev::kEndpointMgmtAndData0).size(); }
    std::vector<Bytes> MgmtFrames(size_t from) {
        kxsim::RunFor(kxsim::Ms(5));
        auto all = host_.Chip()->BulkOutData(kxdev::kEndpointMgmtAndData0);
        std::vector<Bytes> out;
        for (size_t i = from; i < all.size(); ++i) {
            if (all[i].size() >= kTxdLong + 24) out.emplace_back(all[i].begin() + kTxdLong, all[i].end());
        }
        return out;
    }

    // The client's PTK for the ANonce of message 1 (OpenSSL).
    kxpeer::Ptk PtkOf(const ApClient& c, const Bytes& anonce) const {
        return kxpeer::DerivePtk(pmk_, Own(), c.addr, anonce, c.snonce, !c.ccmp);
    }
    // Message 2 answering message 1 m1: the client's element as key data, signed under ptk.
    Bytes Msg2(const ApClient& c, const EapolKey& m1, const kxpeer::Ptk& ptk) const {
        EapolKey k;
        k.protocolVersion = 1;
        k.descriptor = m1.descriptor;
        k.info = static_cast<uint16_t>((c.ccmp ? 2 : 1) | kxpeer::kKeyInfoPairwise | kxpeer::kKeyInfoMic);
        k.replayCounter = m1.replayCounter;
        k.nonce = c.snonce;
        k.data = c.ie;
        Bytes f = kxpeer::BuildEapolKey(k);
        kxpeer::SignEapolKey(f, ptk.kck);
        return f;
    }
    // Message 4 (or group message 2 with secure set) with the replay counter given, signed under the KCK.
    static Bytes Ack(const ApClient& c, uint8_t descriptor, uint16_t extra, uint64_t replay, const Bytes& kck) {
        EapolKey k;
        k.protocolVersion = 1;
        k.descriptor = descriptor;
        k.info = static_cast<uint16_t>((c.ccmp ? 2 : 1) | kxpeer::kKeyInfoMic | extra);
        k.replayCounter = replay;
        Bytes f = kxpeer::BuildEapolKey(k);
        kxpeer::SignEapolKey(f, kck);
        return f;
    }

    // Runs the handshake of c up to message 3: the PTK of its message 1 into *pPtk, message 3 as sent.
    std::optional<EapolKey> ToMessage3(const ApClient& c, kxpeer::Ptk* pPtk) {
        Start(c);
        auto m1 = TakeOneKey(c);
        if (!m1) return std::nullopt;
        *pPtk = PtkOf(c, m1->nonce);
        FromClient(c, Msg2(c, *m1, *pPtk));
        return TakeOneKey(c);
    }

    // Runs the four-way handshake of c to its end; the PTK it agreed and message 3.
    struct Done {
        kxpeer::Ptk ptk;
        EapolKey m3;
    };
    Done FourWay(ApClient& c) {
        Done d;
        Start(c);
        auto m1 = TakeOneKey(c);
        EXPECT_TRUE(m1.has_value());
        if (!m1) return d;
        d.ptk = PtkOf(c, m1->nonce);
        FromClient(c, Msg2(c, *m1, d.ptk));
        auto m3 = TakeOneKey(c);
        EXPECT_TRUE(m3.has_value());
        if (!m3) return d;
        d.m3 = *m3;
        const uint16_t extra = c.rsn ? kxpeer::kKeyInfoPairwise | kxpeer::kKeyInfoSecure : kxpeer::kKeyInfoPairwise;
        FromClient(c, Ack(c, m3->descriptor, extra, m3->replayCounter, d.ptk.kck));
        EXPECT_EQ(c.entry->WpaState, AS_PTKINITDONE);
        return d;
    }

    Bytes Gmk() const { return Bytes(pPort->SoftAP.ApCfg.GMK, pPort->SoftAP.ApCfg.GMK + 32); }
    Bytes GNonce() const { return Bytes(pPort->SoftAP.ApCfg.GNonce, pPort->SoftAP.ApCfg.GNonce + 32); }

    Bytes pmk_;
    Bytes last_;
    std::vector<Bytes> frames_;

  private:
    static XCU* Capture(PADAPTER a, ULONG port, const UCHAR* pData, ULONG length) {
        if (current_ != nullptr) current_->frames_.emplace_back(pData, pData + length);
        return current_->original_(a, port, pData, length);
    }
    static inline ApWpaFixture* current_ = nullptr;
    const PLATFORM_OS_OPS* savedOs_ = nullptr;
    PLATFORM_OS_OPS hookedOs_{};
    XCU* (*original_)(PADAPTER, ULONG, const UCHAR*, ULONG) = nullptr;
    bool timers_ = false;
};

}  // namespace kxtest
