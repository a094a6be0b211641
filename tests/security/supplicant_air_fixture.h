// The station's own supplicant over the simulated air: the MLME fixture's adapter on channel 6 as a station
// linked to a network, its supplicant set up for a pre-shared key, and a tester radio on the same channel
// that hears every frame the station sends and can put frames on the air itself (as the access point).
// Everything the tester checks (PTKs, MICs, key data, TKIP) is computed by the simulated peers' OpenSSL
// code, never by the driver.
#pragma once

#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "driver/chip/mac_ctrl.h"
#include "driver/chip/wtbl.h"
#include "driver/frame/n6_rx_indicate.h"
#include "driver/frame/ndis_common.h"
#include "driver/security/security.h"
#include "sim/peers/eapol_key.h"
#include "sim/peers/peer_crypto.h"
#include "tests/mlme/air_fixture.h"

namespace kxtest {

// The access point's security element as its beacon carries it: WPA with TKIP, or RSN with CCMP (PSK),
// its capabilities saying 802.11w capable when mfp.
inline kxpeer::Bytes ApSecurityIe(bool rsn, bool mfp) {
    if (!rsn) {
        return {0xDD, 0x16, 0x00, 0x50, 0xF2, 0x01, 0x01, 0x00, 0x00, 0x50, 0xF2, 0x02,
                0x01, 0x00, 0x00, 0x50, 0xF2, 0x02, 0x01, 0x00, 0x00, 0x50, 0xF2, 0x02};
    }
    return {0x30, 0x14, 0x01, 0x00, 0x00, 0x0F, 0xAC,
            0x04, 0x01, 0x00, 0x00, 0x0F, 0xAC, 0x04,
            0x01, 0x00, 0x00, 0x0F, 0xAC, 0x02, static_cast<uint8_t>(mfp ? 0x80 : 0x00),
            0x00};
}

class SupplicantAir : public MlmeAirFixture {
  protected:
    static constexpr unsigned kChannel = 6;

    void SetUp() override {
        MlmeAirFixture::SetUp();
        air_ = std::make_unique<kxsim::Medium>(17);
        air_->SetStandInAcks(true);  // the test plays the stations the frames are meant for
        air_->SetDefaultLink(kxsim::Medium::Link{-50, 0.0, 0});
        device_->AttachRadio(air_.get(), kChannel);
        pAd->HwCfg.LatchRfRegs.Channel = kChannel;
        tester_ = air_->AddRadio("tester", kChannel, [this](const kxsim::AirFrame& f) { heard_.push_back(f.bytes); });
        // The driver's own data frames (the group key handshake's answers) go through the data path.
        ASSERT_EQ(Ndis6CommonInitFrameHolders(pAd), NDIS_STATUS_SUCCESS);
        internalSend_ = true;
    }
    void TearDown() override {
        if (internalSend_) {
            PumpData();
            kxsim::RunFor(kxsim::Ms(5));
            Ndis6CommonFreeInternalSend(pAd);
            Ndis6CommonFreeIndicateBuffers(pAd);
        }
        if (device_) device_->AttachRadio(nullptr, 0);
        MlmeAirFixture::TearDown();
        air_.reset();
    }
    // What the dequeue and the bulk-out threads would do: the software queues into the rings, the rings onto
    // the bus.
    void PumpData() {
        for (UCHAR q = 0; q < NUM_OF_TX_SW_QUEUE; ++q)
            if (pAd->pTxCfg->TxSwQueue[q].Number != 0) NdisCommonDeQueuePacket(pAd, q);
        for (UCHAR p = 0; p < NUM_OF_TX_CONTEXT; ++p) N6USBBulkOutDataPacket(pAd, p, 0);
    }
    // Virtual time with the MLME and the data path running.
    void RunMs(ULONG ms) {
        for (ULONG i = 0; i < ms; ++i) {
            PumpData();
            MlmeAirFixture::RunMs(1);
        }
        PumpData();
        MlmeAirFixture::RunMs(1);
    }

    kxpeer::Mac Own() const {
        kxpeer::Mac m;
        std::memcpy(m.data(), pPort->CurrentAddress, 6);
        return m;
    }
    // The station is linked to bssid and its supplicant waits for message 1 (WpaState 1).
    void Link(const kxpeer::Mac& bssid, bool rsn, bool ccmp, const kxpeer::Bytes& pmk) {
        pPort->OpStatusFlags |= fOP_STATUS_INFRA_ON | fOP_STATUS_MEDIA_CONNECTED;
        std::memcpy(pPort->PortCfg.Bssid, bssid.data(), 6);
        PMAC_TAB_ENTRY pAp = MacTabFindEntryByRole(pPort, ROLE_WLANIDX_AP);
        ASSERT_NE(pAp, nullptr);
        std::memcpy(pAp->Addr, bssid.data(), 6);
        // The access point's receive entry: its frames come with its WCID.
        ASSERT_TRUE(AsicUpdateRxWCIDTable(pAd, pAp->wcid, bssid.data()));
        pPort->PortCfg.AuthMode = rsn ? DOT11_AUTH_ALGO_RSNA_PSK : DOT11_AUTH_ALGO_WPA_PSK;
        pPort->PortCfg.WepStatus = ccmp ? DOT11_CIPHER_ALGO_CCMP : DOT11_CIPHER_ALGO_TKIP;
        ASSERT_EQ(pmk.size(), 32u);
        std::memcpy(pAd->StaCfg.PMK, pmk.data(), 32);
        pAd->StaCfg.WpaState = 1;
        // The chip takes frames to the station's address; directed data reaches the receive path.
        ASSERT_TRUE(KxAsicSetOwnMacAddr(pAd, pPort->CurrentAddress, 0));
        pPort->PortCfg.PacketFilter |= NDIS_PACKET_TYPE_DIRECTED;
        RunMs(2);
    }
    // The elements of the access point's beacon or probe response as association keeps them: message 3's
    // security element is checked against them.
    void SetApElements(const kxpeer::Bytes& ies) {
        ASSERT_LE(ies.size(), sizeof(pAd->StaCfg.ResVarIEs));
        std::memcpy(pAd->StaCfg.ResVarIEs, ies.data(), ies.size());
        pAd->StaCfg.ResVarIELen = static_cast<USHORT>(ies.size());
    }
    // Waits (at most two beacon intervals) for a beacon of bssid on the air and keeps its elements.
    void LearnBeacon(const kxpeer::Mac& bssid) {
        for (int i = 0; i < 250; ++i) {
            for (const auto& f : heard_) {
                if (f.size() > 36 && f[0] == 0x80 && kxpeer::MacAt(&f[16]) == bssid) {
                    SetApElements(kxpeer::Bytes(f.begin() + 36, f.end()));
                    return;
                }
            }
            RunMs(1);
        }
        FAIL() << "no beacon of the access point";
    }
    // A frame from the station through its management ring (header fields, then the body).
    void SendMgmt(uint8_t fc0, const kxpeer::Mac& bssid, const std::vector<uint8_t>& body) {
        std::vector<uint8_t> f = {fc0, 0, 0, 0};
        f.insert(f.end(), bssid.begin(), bssid.end());
        f.insert(f.end(), pPort->CurrentAddress, pPort->CurrentAddress + 6);
        f.insert(f.end(), bssid.begin(), bssid.end());
        f.insert(f.end(), {0, 0});
        f.insert(f.end(), body.begin(), body.end());
        ASSERT_EQ(NdisCommonMiniportMMRequest(pAd, f.data(), static_cast<ULONG>(f.size()), 0), NDIS_STATUS_SUCCESS);
        RunMs(3);
        Settle();
    }
    // Runs until the frames under way have crossed the air and what they brought about has been sent: the
    // channel idle and the chip's buffer empty, then a few milliseconds for the answers, twice (each frame
    // takes its time on the air; at 1 Mb/s a long one takes milliseconds).
    void Settle() {
        for (int round = 0; round < 2; ++round) {
            for (int i = 0; i < 2000 && !AirIdle(); ++i) RunMs(1);
            RunMs(3);
        }
    }
    bool AirIdle() const { return device_->HeldPages() == 0 && kxsim::Now() / 10 >= air_->BusyUntilUs(kChannel); }
    // An EAPOL frame from the access point to the station (From-DS data, LLC/SNAP, the 802.1X frame), put on
    // the air by the tester.
    void FromAp(const kxpeer::Mac& bssid, const kxpeer::Bytes& eapol) {
        kxpeer::Bytes f = {0x08, 0x02, 0, 0};
        f.insert(f.end(), pPort->CurrentAddress, pPort->CurrentAddress + 6);
        f.insert(f.end(), bssid.begin(), bssid.end());
        f.insert(f.end(), bssid.begin(), bssid.end());
        f.push_back(static_cast<uint8_t>(seq_ << 4));
        f.push_back(static_cast<uint8_t>(seq_ >> 4));
        ++seq_;
        f.insert(f.end(), {0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00, 0x88, 0x8E});
        f.insert(f.end(), eapol.begin(), eapol.end());
        air_->Transmit(tester_, f.data(), f.size(), 2);
        RunMs(5);
        Settle();
    }
    // The EAPOL frames (802.1X frame behind the LLC/SNAP) the station sent since the last call, with the
    // 802.11 header of each; a protected one is returned whole (header and encrypted body).
    struct Sent {
        kxpeer::Bytes frame;  // the whole 802.11 frame
        kxpeer::Bytes eapol;  // empty for a protected frame
    };
    std::vector<Sent> TakeSent() {
        std::vector<Sent> out;
        for (const auto& f : heard_) {
            if (f.size() < 24 || (f[0] & 0x0C) != 0x08 || std::memcmp(&f[10], pPort->CurrentAddress, 6) != 0) continue;
            Sent s;
            s.frame = f;
            if ((f[1] & 0x40) == 0 && f.size() >= 32 && f[30] == 0x88 && f[31] == 0x8E)
                s.eapol.assign(f.begin() + 32, f.end());
            if ((f[1] & 0x40) != 0 || !s.eapol.empty()) out.push_back(s);
        }
        heard_.clear();
        return out;
    }

    bool internalSend_ = false;
    std::unique_ptr<kxsim::Medium> air_;
    kxsim::Medium::RadioId tester_ = 0;
    std::vector<kxpeer::Bytes> heard_;
    uint16_t seq_ = 0;
};

}  // namespace kxtest
