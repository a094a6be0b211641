// The management ring and the management-frame transmit over the emulated chip: ring capacity, the bulk-out
// size of a management context, sequence numbers, frames held back for a passing reason, and 802.11w
// protection checked by tshark decrypting the capture with the temporal key.
#include <string>
#include <vector>

#include "driver/chip/wtbl.h"
#include "driver/datapath/tx_cfg.h"
#include "driver/frame/noa_dequeue.h"
#include "driver/p2p/p2p_ctrl.h"
#include "driver/softap/mac_table.h"
#include "driver/usb/hif_cfg.h"
#include "driver/usb/mgmt_ring.h"
#include "sim/air/medium.h"
#include "tests/support/tshark_oracle.h"
#include "tests/support/tx_path_fixture.h"

namespace test_mgmt_ring {

using kxtest::Bytes;

constexpr char kTk[] = "000102030405060708090a0b0c0d0e0f";

class MgmtRing : public kxtest::TxPathFixture {
  protected:
    void StartRing() {
        Start(false);
        pPort = pAd->PortList[0];
        ASSERT_NE(pPort, nullptr);
        MlmeSyncInitMacTab(pPort);
        std::memcpy(pPort->CurrentAddress, kxtest::kStation.data(), 6);
    }
    NDIS_STATUS Send(Bytes f, ULONG packetId = 0) {
        return NdisCommonUsbMiniportMMRequest(pAd, f.data(), static_cast<ULONG>(f.size()), packetId);
    }
    const std::vector<kxdev::TxFrameRecord>& Sent() { return frames_[kxdev::kEndpointMgmtAndData0]; }
    static uint16_t SeqOf(const std::vector<uint8_t>& f) { return static_cast<uint16_t>((f[22] | (f[23] << 8)) >> 4); }

    // Station port associated to kAccessPoint under CCMP with management frame protection on both sides.
    void Protect() {
        std::memcpy(pPort->PortCfg.Bssid, kxtest::kAccessPoint.data(), 6);
        pPort->PortCfg.UnicastCipherAlgorithm = 4;
        pAd->StaCfg.PortSecured = 1;
        pAd->PmfCfg.MFPC = 1;
        MAC_TAB_ENTRY* ap = MacTabFindEntryByRole(pPort, 1);
        ASSERT_NE(ap, nullptr);
        std::memcpy(ap->Addr, kxtest::kAccessPoint.data(), 6);
        pPort->PortCfg.ApRsnCapability = 0x0080;  // recorded from the access point's RSN element at the join
        CIPHER_KEY& k = pPort->SharedKey[0];
        k.CipherAlg = CIPHER_AES;
        k.KeyLen = 16;
        for (int i = 0; i < 16; ++i) k.Key[i] = static_cast<UCHAR>(i);
    }

    PPORT pPort = nullptr;
};

TEST_F(MgmtRing, TheFortyFirstFrameIsDroppedAndTheFortyQueuedAllGoOut) {
    StartRing();
    HIF_CFG* pHif = pAd->pHifCfg;
    pHif->DeMGMTQueueRunning = 1;  // hold the dequeue so that the ring fills
    for (uint16_t i = 0; i < 41; ++i) EXPECT_EQ(Send(kxtest::ProbeRequest(i)), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(pHif->MgmtQueueSize, 40);
    EXPECT_EQ(pHif->MgmtDropCount, 1u);
    pHif->DeMGMTQueueRunning = 0;
    // At most 7 transfers are pending at once: the eighth frame waits in the ring (the run's last result)
    // and each completion runs the dequeue again.
    EXPECT_EQ(NdisCommonUsbDequeueMLMEPacket(pAd, 0), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(pHif->MgmtQueueSize, 33);
    kxsim::RunFor(kxsim::Ms(50));
    EXPECT_EQ(pHif->MgmtQueueSize, 0);
    ASSERT_EQ(Sent().size(), 40u);
    EXPECT_EQ(pHif->PrioRingTxCnt, 0);
    EXPECT_EQ(pHif->MlmePendingCnt, 0);
    EXPECT_TRUE(Violations().empty());
}

TEST_F(MgmtRing, ContextSizeDescriptorAndPacketId) {
    StartRing();
    Bytes f = kxtest::Deauth(0);
    f.resize(61, 0xDD);
    EXPECT_EQ(Send(f, 9), STATUS_SUCCESS);
    const PTX_CONTEXT c = &pAd->pHifCfg->MLMEContext[0];
    EXPECT_EQ(c->BulkOutSize, 100u);  // 32 + 61 = 93, padded to 96, plus 4
    kxsim::RunFor(kxsim::Ms(2));
    ASSERT_EQ(Sent().size(), 1u);
    const auto& r = Sent()[0];
    EXPECT_EQ(r.frame.size(), 61u);
    EXPECT_EQ(r.packetId, 9);
    EXPECT_EQ(r.qid, 4);
    EXPECT_TRUE(r.fixedRate);
    // Unicast: an acknowledgement is wanted and the duration is SIFS and an ACK at 1 Mb/s (10 + 192 + 112 us).
    EXPECT_FALSE(r.noAck);
    EXPECT_EQ(r.frame[2] | (r.frame[3] << 8), 314);
}

// The Duration field covers what answers the frame (IEEE 802.11 9.2.5): SIFS and the ACK at the control
// response rate (the highest basic rate not above the frame's, 10.6.6.5) for an individually addressed
// management frame, the BlockAck for a block-ack request, nothing for a group-addressed frame, whatever its
// header carried. A probe response asks for no acknowledgement.
TEST_F(MgmtRing, DurationsCoverTheResponseAndGroupFramesNone) {
    StartRing();
    // Basic rates 1 and 2 Mb/s, 6, 12 and 24 Mb/s.
    const UCHAR basic[12] = {0, 1, 1, 1, 4, 4, 6, 6, 8, 8, 8, 8};
    std::memcpy(pPort->CommonCfg.ExpectedAckRate, basic, sizeof(basic));
    Bytes groupDeauth = kxtest::Header(0xC0, 0x00, kxtest::kBroadcast, kxtest::kStation, kxtest::kAccessPoint, 0);
    groupDeauth[2] = 0x34;
    groupDeauth[3] = 0x12;
    groupDeauth.insert(groupDeauth.end(), {3, 0});
    Bytes probeResponse = kxtest::Header(0x50, 0x00, kxtest::kAccessPoint, kxtest::kStation, kxtest::kStation, 0);
    probeResponse.insert(probeResponse.end(), 12, 0);
    Bytes bar = {0x84, 0x00, 0, 0};
    bar.insert(bar.end(), kxtest::kAccessPoint.begin(), kxtest::kAccessPoint.end());
    bar.insert(bar.end(), kxtest::kStation.begin(), kxtest::kStation.end());
    bar.insert(bar.end(), {0x04, 0x50, 0x00, 0x00});
    struct Case {
        const char* name;
        Bytes frame;
        UCHAR mlmeRate;
        bool noAck;
        unsigned duration;
    } cases[] = {
        {"deauthentication at 1 Mb/s", kxtest::Deauth(0), 0, false, 10 + 192 + 112},
        {"deauthentication at 11 Mb/s: ACK at 2 Mb/s", kxtest::Deauth(0), 3, false, 10 + 192 + 56},
        {"group deauthentication", groupDeauth, 0, true, 0},
        {"probe response", probeResponse, 0, true, 10 + 192 + 112},
        // The chip waits for no response to it (the BlockAck is the recipient's answer all the same).
        {"block-ack request: the 32-byte BlockAck at 1 Mb/s", bar, 0, true, 10 + 192 + 256},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pPort->MlmeRate = c.mlmeRate;
        const size_t before = Sent().size();
        ASSERT_EQ(Send(c.frame), STATUS_SUCCESS);
        kxsim::RunFor(kxsim::Ms(2));
        ASSERT_EQ(Sent().size(), before + 1);
        const auto& r = Sent().back();
        EXPECT_EQ(r.noAck, c.noAck);
        EXPECT_EQ(static_cast<unsigned>(r.frame[2] | (r.frame[3] << 8)), c.duration);
    }
    pPort->MlmeRate = 0;
    EXPECT_TRUE(Violations().empty()) << Violations().front();
}

// The WLAN index a frame goes under. The chip takes a data frame (the EAPOL frames of a WPS registration or
// of a key handshake are built here) only under the entry of its Address 1: the access point's on a station
// link, a peer's own entry (a station of an access point, a direct-link peer); a data frame to an address
// without an entry is refused. Management frames, and group frames, stay under the port's group entry.
TEST_F(MgmtRing, DataFramesGoUnderTheirReceiversEntryManagementFramesUnderTheGroupEntry) {
    StartRing();
    const kxtest::Mac peer = {0x02, 0x66, 0x55, 0x44, 0x33, 0x22};
    const kxtest::Mac stranger = {0x02, 0x66, 0x55, 0x44, 0x33, 0x99};
    MAC_TAB_ENTRY* ap = MacTabFindEntryByRole(pPort, 1);
    ASSERT_NE(ap, nullptr);
    std::memcpy(ap->Addr, kxtest::kAccessPoint.data(), 6);
    PMAC_TAB_ENTRY pPeer = MacTableInsertEntryWithRole(pAd, pPort, peer.data(), FALSE, ROLE_WLANIDX_CLIENT);
    ASSERT_NE(pPeer, nullptr);
    ASSERT_TRUE(AsicUpdateRxWCIDTable(pAd, pPeer->wcid, peer.data()));
    const UCHAR group = MacTabGetWcidByRole(pPort, 0);
    const auto eapol = [](uint8_t fc1, const kxtest::Mac& a1, const kxtest::Mac& a3) {
        Bytes f = kxtest::Header(0x08, fc1, a1, kxtest::kStation, a3, 0);
        f.insert(f.end(), {0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00, 0x88, 0x8E, 0x01, 0x00, 0x00, 0x05, 0x02, 0x01, 0x00,
                           0x05, 0x01});
        return f;
    };
    const struct {
        const char* name;
        Bytes frame;
        bool sent;
        UCHAR wcid;
    } cases[] = {
        {"EAPOL to the access point", eapol(0x01, kxtest::kAccessPoint, kxtest::kAccessPoint), true,
         static_cast<UCHAR>(ap->wcid)},
        {"EAPOL to a peer with its own entry", eapol(0x00, peer, kxtest::kAccessPoint), true,
         static_cast<UCHAR>(pPeer->wcid)},
        {"EAPOL to an address without an entry", eapol(0x00, stranger, kxtest::kAccessPoint), false, 0},
        {"deauthentication to the access point", kxtest::Deauth(0), true, group},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t before = Sent().size();
        Send(c.frame);
        kxsim::RunFor(kxsim::Ms(2));
        ASSERT_EQ(Sent().size(), before + (c.sent ? 1 : 0));
        if (!c.sent) continue;
        EXPECT_EQ(Sent().back().wcid, c.wcid);
        EXPECT_FALSE(Sent().back().noAck);
    }
    EXPECT_NE(ap->wcid, group);
    EXPECT_EQ(pAd->pHifCfg->MgmtQueueSize, 0);
    EXPECT_TRUE(Violations().empty()) << Violations().front();
}

TEST_F(MgmtRing, SequenceNumbersWrapAndGroupFramesHaveNoDuration) {
    StartRing();
    pAd->pTxCfg->MgmtSequence = 4094;
    for (uint16_t i = 0; i < 3; ++i) {
        ASSERT_EQ(Send(kxtest::ProbeRequest(0)), STATUS_SUCCESS);
        kxsim::RunFor(kxsim::Ms(2));
    }
    ASSERT_EQ(Sent().size(), 3u);
    EXPECT_EQ(SeqOf(Sent()[0].frame), 4095);
    EXPECT_EQ(SeqOf(Sent()[1].frame), 0);
    EXPECT_EQ(SeqOf(Sent()[2].frame), 1);
    // A broadcast probe request: no acknowledgement, duration 0, counted as group-addressed.
    EXPECT_TRUE(Sent()[0].noAck);
    EXPECT_EQ(Sent()[0].frame[2] | (Sent()[0].frame[3] << 8), 0);
    EXPECT_EQ(pAd->pTxCfg->MgmtMcastTxCount, 3u);
}

TEST_F(MgmtRing, FramesHeldForAPassingReasonStayInTheRing) {
    StartRing();
    HIF_CFG* pHif = pAd->pHifCfg;
    struct Case {
        const char* what;
        void (*hold)(HIF_CFG*);
        void (*release)(HIF_CFG*);
    };
    const Case cases[] = {
        {"too many single-buffer transfers pending", [](HIF_CFG* h) { h->MlmePendingCnt = 7; },
         [](HIF_CFG* h) { h->MlmePendingCnt = 0; }},
        {"next context busy", [](HIF_CFG* h) { h->MLMEContext[h->NextMLMEIndex].InUse = 1; },
         [](HIF_CFG* h) { h->MLMEContext[h->NextMLMEIndex].InUse = 0; }},
    };
    size_t sent = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.hold(pHif);
        EXPECT_EQ(Send(kxtest::ProbeRequest(1)), STATUS_UNSUCCESSFUL);
        EXPECT_EQ(Send(kxtest::ProbeRequest(2)), STATUS_UNSUCCESSFUL);
        EXPECT_EQ(pHif->MgmtQueueSize, 2);
        kxsim::RunFor(kxsim::Ms(2));
        EXPECT_EQ(Sent().size(), sent);
        c.release(pHif);
        EXPECT_EQ(NdisCommonUsbDequeueMLMEPacket(pAd, 0), STATUS_SUCCESS);
        kxsim::RunFor(kxsim::Ms(5));
        sent += 2;
        EXPECT_EQ(Sent().size(), sent);
        EXPECT_EQ(pHif->MgmtQueueSize, 0);
    }
}

// While the port's channel is being checked for radar, or a carrier is asserted with carrier detection on,
// only probe requests leave: every other frame is refused and never reaches the chip. (Carrier state has no
// setter on this chip generation, and the radar check needs an ad hoc network started on a radar channel:
// both are set on the port here.)
TEST_F(MgmtRing, RadarCheckAndCarrierLetOnlyProbeRequestsOut) {
    StartRing();
    HIF_CFG* pHif = pAd->pHifCfg;
    struct Case {
        const char* what;
        UCHAR radar, detect, carrier;
        bool refused;
    };
    const Case cases[] = {
        {"radar check running", 2, 0, 0, true},
        {"carrier asserted, detection on", 0, 1, 1, true},
        {"carrier asserted, detection off", 0, 0, 1, false},
        {"detection on, no carrier", 0, 1, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        pPort->RadarState = c.radar;
        pPort->CarrierDetect = c.detect;
        pPort->CarrierState = c.carrier;
        const size_t before = Sent().size();
        EXPECT_EQ(Send(kxtest::Deauth(0)), c.refused ? STATUS_UNSUCCESSFUL : STATUS_SUCCESS);
        kxsim::RunFor(kxsim::Ms(2));
        EXPECT_EQ(Sent().size(), before + (c.refused ? 0 : 1));
        ASSERT_EQ(Send(kxtest::ProbeRequest(1)), STATUS_SUCCESS);
        kxsim::RunFor(kxsim::Ms(2));
        ASSERT_EQ(Sent().size(), before + (c.refused ? 1 : 2));
        EXPECT_EQ(Sent().back().frame[0], 0x40) << "the probe request went out";
        EXPECT_EQ(pHif->MgmtQueueSize, 0) << "a refused frame is not kept";
        EXPECT_EQ(pHif->PrioRingTxCnt, 0) << "nor does it hold a context";
    }
    pPort->RadarState = pPort->CarrierDetect = pPort->CarrierState = 0;
    EXPECT_TRUE(Violations().empty());
}

TEST_F(MgmtRing, RobustFramesToAProtectedPeerAreEncryptedPublicActionIsNot) {
    if (!kxtest::HaveTshark()) GTEST_SKIP() << "tshark is not installed";
    StartRing();
    Protect();
    kxsim::Medium air;
    air.SetStandInAcks(true);  // the capture stands for the receiver
    const std::string path = ::testing::TempDir() + "mgmt_pmf.pcap";
    ASSERT_TRUE(air.OpenPcap(path));
    device_->AttachRadio(&air, 6);

    const Bytes deauth = kxtest::Deauth(0);  // reason 3
    Bytes disassoc = kxtest::Deauth(0);
    disassoc[0] = 0xA0;   // disassociation, reason 3
    pAd->StaCfg.Psm = 1;  // in power save: the power-management bit goes on unprotected frames only
    Bytes publicAction = kxtest::Header(0xD0, 0x00, kxtest::kAccessPoint, kxtest::kStation, kxtest::kAccessPoint, 0);
    publicAction.insert(publicAction.end(), {4, 0, 72, 1, 0x01});  // public action: 20/40 BSS coexistence
    Bytes saQuery = kxtest::Header(0xD0, 0x00, kxtest::kAccessPoint, kxtest::kStation, kxtest::kAccessPoint, 0);
    saQuery.insert(saQuery.end(), {8, 0, 0x12, 0x34});  // SA Query request, transaction 0x3412 as tshark shows it
    for (const Bytes* f : std::vector<const Bytes*>{&deauth, &publicAction, &saQuery, &disassoc}) {
        ASSERT_EQ(Send(*f), STATUS_SUCCESS);
        kxsim::RunFor(kxsim::Ms(2));
    }
    air.ClosePcap();
    device_->AttachRadio(nullptr, 0);

    pAd->StaCfg.Psm = 0;
    ASSERT_EQ(Sent().size(), 4u);
    EXPECT_EQ(Sent()[0].frame.size(), deauth.size() + 16);
    EXPECT_EQ(Sent()[0].frame[1] & 0x40, 0x40);
    EXPECT_EQ(Sent()[1].frame.size(), publicAction.size());
    EXPECT_EQ(Sent()[1].frame[1] & 0x40, 0);
    EXPECT_EQ(Sent()[2].frame[1] & 0x40, 0x40);
    EXPECT_EQ(Sent()[3].frame[1] & 0x40, 0x40) << "a disassociation is protected too";
    for (size_t i = 0; i < Sent().size(); ++i) {
        SCOPED_TRACE(i);
        const bool isProtected = (Sent()[i].frame[1] & 0x40) != 0;
        EXPECT_EQ(Sent()[i].frame[1] & 0x10, isProtected ? 0 : 0x10) << "power-management bit";
    }
    EXPECT_EQ(pPort->SharedKey[0].TxTsc[0], 3) << "one packet number per protected frame";
    EXPECT_TRUE(Violations().empty()) << Violations().front();

    const auto frames = kxtest::Dissect(path);
    ASSERT_EQ(frames.size(), 4u);
    for (const auto& f : frames) EXPECT_FALSE(f.malformed);
    const std::string cmd = "tshark -n -r " + path + " -o wlan.enable_decryption:TRUE -o 'uat:80211_keys:\"tk\",\"" +
                            std::string(kTk) + "\"' -T fields -e wlan.fc.protected -e wlan.fixed.reason_code " +
                            "-e wlan.fixed.category_code -e wlan.fixed.transaction_id 2>/dev/null";
    const std::string out = kxtest::RunCommand(cmd);
    std::vector<std::string> lines;
    for (size_t s = 0, e; s < out.size(); s = e + 1) {
        e = out.find('\n', s);
        if (e == std::string::npos) e = out.size();
        lines.push_back(out.substr(s, e - s));
    }
    ASSERT_GE(lines.size(), 4u) << out;
    EXPECT_EQ(lines[0], "1\t0x0003\t\t") << out;
    EXPECT_EQ(lines[1], "0\t\t4\t") << out;
    EXPECT_EQ(lines[2], "1\t\t8\t0x3412") << out;
    EXPECT_EQ(lines[3], "1\t0x0003\t\t") << out;
}

TEST_F(MgmtRing, AFrameWithoutItsPortIsRefusedAndTooShortFramesAreDropped) {
    StartRing();
    pAd->NumberOfPorts = 2;  // no active port sends from the frame's address 2
    pPort->bActive = FALSE;
    EXPECT_EQ(Send(kxtest::ProbeRequest(1)), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(pAd->pHifCfg->MgmtQueueSize, 0);
    pAd->NumberOfPorts = 1;
    EXPECT_EQ(Send(Bytes(10, 0)), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(pAd->pHifCfg->MgmtDropCount, 1u);
    EXPECT_EQ(NdisCommonUsbMiniportMMRequest(pAd, nullptr, 0, 0), STATUS_UNSUCCESSFUL);
    kxsim::RunFor(kxsim::Ms(2));
    EXPECT_TRUE(Sent().empty());
}

TEST_F(MgmtRing, FramesHeldDuringAnAbsenceLeaveWithinTheCtWindow) {
    StartRing();
    HIF_CFG* pHif = pAd->pHifCfg;
    MGMT_TX_HOLD_QUEUE* q = &pAd->pP2pCtrll->TxSwNoAMgmtQueue;
    pPort->PortSubtype = 1;
    pPort->Channel = 6;
    pPort->P2PCfg.GroupOpChannel = 6;
    pPort->bKeepSlient = 1;
    pAd->HwCfg.LatchRfRegs.Channel = 6;
    for (uint16_t i = 0; i < 6; ++i) EXPECT_EQ(Send(kxtest::ProbeRequest(i)), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(q->Number, 6u);
    EXPECT_EQ(pHif->MgmtQueueSize, 0);
    // Still silent: nothing leaves.
    EXPECT_EQ(KXDeQueueNoAMgmtPacket(pAd), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(q->Number, 6u);
    // Present again, opportunistic power save: one frame per 10 TU of the CT window per call (25 TU: two,
    // 19 TU: one, 20 TU: two).
    pPort->bKeepSlient = 0;
    pPort->P2PCfg.bOppPsEnable = 1;
    const struct {
        UCHAR window;
        size_t sent;
    } windows[] = {{0x80 | 25, 2}, {19, 3}, {20, 5}};  // only the low 7 bits count
    for (const auto& w : windows) {
        SCOPED_TRACE(int(w.window));
        pPort->P2PCfg.CTWindows = w.window;
        EXPECT_EQ(KXDeQueueNoAMgmtPacket(pAd), STATUS_SUCCESS);
        kxsim::RunFor(kxsim::Ms(2));
        EXPECT_EQ(Sent().size(), w.sent);
        EXPECT_EQ(q->Number, 6u - w.sent);
    }
    // A CT window below 10 TU sends nothing.
    pPort->P2PCfg.CTWindows = 9;
    EXPECT_EQ(KXDeQueueNoAMgmtPacket(pAd), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(q->Number, 1u);
    // A scan refuses the dequeue outside Wi-Fi Direct operation, not for a group in operation.
    pPort->P2PCfg.bOppPsEnable = 0;
    pAd->Flags |= fZPMP_ADAPTER_BSS_SCAN_IN_PROGRESS;
    EXPECT_EQ(KXDeQueueNoAMgmtPacket(pAd), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(q->Number, 1u);
    pPort->P2PCfg.P2PConnectState = 30;
    EXPECT_EQ(KXDeQueueNoAMgmtPacket(pAd), STATUS_SUCCESS);
    kxsim::RunFor(kxsim::Ms(5));
    EXPECT_EQ(q->Number, 0u);
    ASSERT_EQ(Sent().size(), 6u);
    pAd->Flags &= ~fZPMP_ADAPTER_BSS_SCAN_IN_PROGRESS;
    // The held slots are free for the ring again.
    for (const auto& slot : pHif->MgmtRing) EXPECT_EQ(slot.Valid, 0);
}

// Each of the silences holds a Wi-Fi Direct port's frame on its group's channel: keeping silent, the absence
// byte, an absence (opportunistic power save's CT window sets only bInAbsence) and the pre-absence time
// (from the pre-absence timer to the absence); without any, or with the radio off the group's channel (a
// scan's channel, the port's own channel still the group's), the frame leaves.
TEST_F(MgmtRing, EachSilenceHoldsTheFramesOfAGroupPortOnItsChannel) {
    StartRing();
    MGMT_TX_HOLD_QUEUE* q = &pAd->pP2pCtrll->TxSwNoAMgmtQueue;
    pPort->PortSubtype = 3;
    pPort->P2PCfg.GroupOpChannel = 6;
    const struct {
        const char* name;
        void (*set)(PPORT);
        UCHAR channel;  // the port's
        UCHAR radio;    // the channel the radio is tuned to
        bool held;
    } cases[] = {
        {"present", [](PPORT) {}, 6, 6, false},
        {"keeping silent", [](PPORT p) { p->bKeepSlient = 1; }, 6, 6, true},
        {"the absence byte", [](PPORT p) { p->bKeepSlientAbsence = 1; }, 6, 6, true},
        {"an absence", [](PPORT p) { p->P2PCfg.bInAbsence = 1; }, 6, 6, true},
        {"the pre-absence time", [](PPORT p) { p->P2PCfg.bPreAbsence = 1; }, 6, 6, true},
        {"the pre-absence time, off the group's channel", [](PPORT p) { p->P2PCfg.bPreAbsence = 1; }, 11, 11, false},
        {"an absence, the radio scanning channel 1", [](PPORT p) { p->P2PCfg.bInAbsence = 1; }, 6, 1, false},
        {"keeping silent, the radio back on the group's channel", [](PPORT p) { p->bKeepSlient = 1; }, 11, 6, true},
    };
    uint16_t seq = 0;
    size_t sent = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        pPort->bKeepSlient = pPort->bKeepSlientAbsence = 0;
        pPort->P2PCfg.bInAbsence = pPort->P2PCfg.bPreAbsence = 0;
        pPort->Channel = c.channel;
        pAd->HwCfg.LatchRfRegs.Channel = c.radio;
        c.set(pPort);
        const ULONG before = q->Number;
        Send(kxtest::ProbeRequest(seq++));
        kxsim::RunFor(kxsim::Ms(2));
        EXPECT_EQ(q->Number, before + (c.held ? 1u : 0u));
        if (!c.held) ++sent;
        EXPECT_EQ(Sent().size(), sent);
    }
    pPort->P2PCfg.bPreAbsence = 0;
}

// An absence the group owner announced (its schedule's or the one-time absence of its scan) refuses the
// dequeue of the held frames while it runs, opportunistic power save stopping or not: none goes to the chip,
// and once the owner is present again they leave in the order they came.
TEST_F(MgmtRing, AnAnnouncedAbsenceRefusesTheDequeueAndTheHeldFramesLeaveInTheirOrder) {
    StartRing();
    MGMT_TX_HOLD_QUEUE* q = &pAd->pP2pCtrll->TxSwNoAMgmtQueue;
    pPort->PortSubtype = 3;
    pPort->Channel = 6;
    pAd->HwCfg.LatchRfRegs.Channel = 6;
    pPort->P2PCfg.GroupOpChannel = 6;
    pPort->P2PCfg.P2PConnectState = 30;
    const struct {
        const char* name;
        UCHAR schedule, oneTime;
    } cases[] = {
        {"a schedule's absence", 1, 0},
        {"the one-time absence of a scan", 0, 1},
    };
    uint16_t seq = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        pPort->P2PCfg.GONoAScheduleValid = c.schedule;
        pPort->P2PCfg.bOneTimeNoAAnnounced = c.oneTime;
        pPort->P2PCfg.bInAbsence = 1;
        for (int i = 0; i < 3; ++i) Send(kxtest::ProbeRequest(seq++, "kx-held-" + std::to_string(i)));
        ASSERT_EQ(q->Number, 3u);
        const size_t before = Sent().size();
        // Opportunistic power save stopping meanwhile leaves the announced absence an absence.
        P2pStopOpPS(pAd, pPort);
        EXPECT_EQ(KXDeQueueNoAMgmtPacket(pAd), STATUS_UNSUCCESSFUL);
        kxsim::RunFor(kxsim::Ms(2));
        EXPECT_EQ(Sent().size(), before);
        pPort->P2PCfg.bInAbsence = 0;
        EXPECT_EQ(KXDeQueueNoAMgmtPacket(pAd), STATUS_SUCCESS);
        kxsim::RunFor(kxsim::Ms(5));
        EXPECT_EQ(q->Number, 0u);
        ASSERT_EQ(Sent().size(), before + 3);
        for (int i = 0; i < 3; ++i) {
            const std::vector<uint8_t>& f = Sent()[before + i].frame;
            ASSERT_GT(f.size(), 26u + f[25]);
            EXPECT_EQ(std::string(f.begin() + 26, f.begin() + 26 + f[25]), "kx-held-" + std::to_string(i));
        }
    }
    // An absence of the CT window alone ends with opportunistic power save: a frame leaves at once.
    pPort->P2PCfg.GONoAScheduleValid = pPort->P2PCfg.bOneTimeNoAAnnounced = 0;
    pPort->P2PCfg.bInAbsence = 1;
    P2pStopOpPS(pAd, pPort);
    const size_t before = Sent().size();
    Send(kxtest::ProbeRequest(seq++));
    kxsim::RunFor(kxsim::Ms(2));
    EXPECT_EQ(Sent().size(), before + 1);
    EXPECT_EQ(q->Number, 0u);
}

// Port 0 in a Wi-Fi Direct group (a client or an owner in operation, or an owner serving a device that joins
// its group: WPS as registrar, then the four-way handshake) keeps the group's rules for its held frames: a
// scan does not hold them back, an absence it announced does. Outside a group a scan holds them.
TEST_F(MgmtRing, HeldFramesKeepTheGroupsRulesWhileTheGroupRuns) {
    StartRing();
    MGMT_TX_HOLD_QUEUE* q = &pAd->pP2pCtrll->TxSwNoAMgmtQueue;
    pPort->PortSubtype = 3;
    pPort->Channel = 6;
    pAd->HwCfg.LatchRfRegs.Channel = 6;
    pPort->P2PCfg.GroupOpChannel = 6;
    const struct {
        const char* name;
        ULONG state;
        bool group;
    } cases[] = {
        {"a client in operation", P2P_I_AM_CLIENT_OP, true},
        {"an owner in operation", P2P_I_AM_GO_OP, true},
        {"an owner as WPS registrar for a joining device", P2P_WPS_REGISTRA, true},
        {"an owner's handshake with a joining device", P2P_GO_ASSOC_AUTH, true},
        {"a client's own handshake", P2P_I_AM_CLIENT_ASSOC_AUTH, false},
        {"a WPS enrollee", P2P_DO_WPS_ENROLLEE, false},
        {"no Wi-Fi Direct", 0, false},
    };
    uint16_t seq = 0;
    // Holds one frame while the port keeps silent.
    auto hold = [&] {
        pPort->bKeepSlient = 1;
        Send(kxtest::ProbeRequest(seq++));
        pPort->bKeepSlient = 0;
        kxsim::RunFor(kxsim::Ms(2));
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        pPort->P2PCfg.P2PConnectState = c.state;
        hold();
        ASSERT_EQ(q->Number, 1u);
        size_t before = Sent().size();
        pAd->Flags |= fZPMP_ADAPTER_BSS_SCAN_IN_PROGRESS;
        EXPECT_EQ(KXDeQueueNoAMgmtPacket(pAd), c.group ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL);
        kxsim::RunFor(kxsim::Ms(2));
        EXPECT_EQ(Sent().size(), before + (c.group ? 1u : 0u)) << "the chip sent the held frame during the scan";
        pAd->Flags &= ~fZPMP_ADAPTER_BSS_SCAN_IN_PROGRESS;
        KXDeQueueNoAMgmtPacket(pAd);
        kxsim::RunFor(kxsim::Ms(2));
        EXPECT_EQ(q->Number, 0u);
        if (!c.group) continue;
        // The group's announced absence holds the frame until the owner is present again.
        hold();
        ASSERT_EQ(q->Number, 1u);
        before = Sent().size();
        pPort->P2PCfg.GONoAScheduleValid = 1;
        pPort->P2PCfg.bInAbsence = 1;
        EXPECT_EQ(KXDeQueueNoAMgmtPacket(pAd), STATUS_UNSUCCESSFUL);
        kxsim::RunFor(kxsim::Ms(2));
        EXPECT_EQ(Sent().size(), before);
        pPort->P2PCfg.GONoAScheduleValid = pPort->P2PCfg.bInAbsence = 0;
        EXPECT_EQ(KXDeQueueNoAMgmtPacket(pAd), STATUS_SUCCESS);
        kxsim::RunFor(kxsim::Ms(2));
        EXPECT_EQ(Sent().size(), before + 1);
        EXPECT_EQ(q->Number, 0u);
    }
    pPort->P2PCfg.P2PConnectState = 0;
}

TEST_F(MgmtRing, HeldFramesAreFreedAtRelease) {
    StartRing();
    pPort->PortSubtype = 3;
    pPort->bKeepSlientAbsence = 1;
    for (uint16_t i = 0; i < 3; ++i) Send(kxtest::ProbeRequest(i));
    EXPECT_EQ(pAd->pP2pCtrll->TxSwNoAMgmtQueue.Number, 3u);
    // TearDown releases the transmit contexts and checks that no pool block is left.
}

}  // namespace test_mgmt_ring
