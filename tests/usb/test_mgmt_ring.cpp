// The management ring and the management-frame transmit over the emulated chip: ring capacity, the bulk-out
// size of a management context, sequence numbers, frames held back for a passing reason, and 802.11w
// protection checked by tshark decrypting the capture with the temporal key.
#include "driver/datapath/tx_cfg.h"
#include "driver/frame/noa_dequeue.h"
#include "driver/p2p/p2p_ctrl.h"
#include "driver/softap/mac_table.h"
#include "driver/usb/hif_cfg.h"
#include "driver/usb/mgmt_ring.h"
#include "sim/air/medium.h"
#include "tests/support/tshark_oracle.h"
#include "tests/support/tx_path_fixture.h"

namespace {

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
        ap->RSNCapability = 0x0080;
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
    // Unicast: an acknowledgement is wanted and the duration is that of an ACK at 1 Mb/s (192 + 112 us).
    EXPECT_FALSE(r.noAck);
    EXPECT_EQ(r.frame[2] | (r.frame[3] << 8), 304);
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

TEST_F(MgmtRing, RobustFramesToAProtectedPeerAreEncryptedPublicActionIsNot) {
    if (!kxtest::HaveTshark()) GTEST_SKIP() << "tshark is not installed";
    StartRing();
    Protect();
    kxsim::Medium air;
    const std::string path = ::testing::TempDir() + "mgmt_pmf.pcap";
    ASSERT_TRUE(air.OpenPcap(path));
    device_->AttachRadio(&air, 6);

    const Bytes deauth = kxtest::Deauth(0);  // reason 3
    Bytes publicAction = kxtest::Header(0xD0, 0x00, kxtest::kAccessPoint, kxtest::kStation, kxtest::kAccessPoint, 0);
    publicAction.insert(publicAction.end(), {4, 0, 72, 1, 0x01});  // public action: 20/40 BSS coexistence
    Bytes saQuery = kxtest::Header(0xD0, 0x00, kxtest::kAccessPoint, kxtest::kStation, kxtest::kAccessPoint, 0);
    saQuery.insert(saQuery.end(), {8, 0, 0x12, 0x34});  // SA Query request, transaction 0x3412 as tshark shows it
    for (const Bytes* f : std::vector<const Bytes*>{&deauth, &publicAction, &saQuery}) {
        ASSERT_EQ(Send(*f), STATUS_SUCCESS);
        kxsim::RunFor(kxsim::Ms(2));
    }
    air.ClosePcap();
    device_->AttachRadio(nullptr, 0);

    ASSERT_EQ(Sent().size(), 3u);
    EXPECT_EQ(Sent()[0].frame.size(), deauth.size() + 16);
    EXPECT_EQ(Sent()[0].frame[1] & 0x40, 0x40);
    EXPECT_EQ(Sent()[1].frame.size(), publicAction.size());
    EXPECT_EQ(Sent()[1].frame[1] & 0x40, 0);
    EXPECT_EQ(Sent()[2].frame[1] & 0x40, 0x40);
    EXPECT_EQ(pPort->SharedKey[0].TxTsc[0], 2) << "one packet number per protected frame";

    const auto frames = kxtest::Dissect(path);
    ASSERT_EQ(frames.size(), 3u);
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
    ASSERT_GE(lines.size(), 3u) << out;
    EXPECT_EQ(lines[0], "1\t0x0003\t\t") << out;
    EXPECT_EQ(lines[1], "0\t\t4\t") << out;
    EXPECT_EQ(lines[2], "1\t\t8\t0x3412") << out;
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
    pPort->P2PCfg.GroupChannel = 6;
    pPort->bKeepSlient = 1;
    for (uint16_t i = 0; i < 6; ++i) EXPECT_EQ(Send(kxtest::ProbeRequest(i)), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(q->Number, 6u);
    EXPECT_EQ(pHif->MgmtQueueSize, 0);
    // Still silent: nothing leaves.
    EXPECT_EQ(KXDeQueueNoAMgmtPacket(pAd), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(q->Number, 6u);
    // Present again, opportunistic power save with a CT window of 25 TU: two frames per call.
    pPort->bKeepSlient = 0;
    pPort->P2PCfg.bOppPsEnable = 1;
    pPort->P2PCfg.CTWindows = 0x80 | 25;  // only the low 7 bits count
    EXPECT_EQ(KXDeQueueNoAMgmtPacket(pAd), STATUS_SUCCESS);
    kxsim::RunFor(kxsim::Ms(2));
    EXPECT_EQ(Sent().size(), 2u);
    EXPECT_EQ(q->Number, 4u);
    // A CT window below 10 TU sends nothing.
    pPort->P2PCfg.CTWindows = 9;
    EXPECT_EQ(KXDeQueueNoAMgmtPacket(pAd), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(q->Number, 4u);
    // A scan refuses the dequeue outside Wi-Fi Direct operation, not for a group in operation.
    pPort->P2PCfg.bOppPsEnable = 0;
    pAd->Flags |= fZPMP_ADAPTER_BSS_SCAN_IN_PROGRESS;
    EXPECT_EQ(KXDeQueueNoAMgmtPacket(pAd), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(q->Number, 4u);
    pPort->P2PCfg.P2PConnectState = 30;
    EXPECT_EQ(KXDeQueueNoAMgmtPacket(pAd), STATUS_SUCCESS);
    kxsim::RunFor(kxsim::Ms(5));
    EXPECT_EQ(q->Number, 0u);
    ASSERT_EQ(Sent().size(), 6u);
    pAd->Flags &= ~fZPMP_ADAPTER_BSS_SCAN_IN_PROGRESS;
    // The held slots are free for the ring again.
    for (const auto& slot : pHif->MgmtRing) EXPECT_EQ(slot.Valid, 0);
}

TEST_F(MgmtRing, HeldFramesAreFreedAtRelease) {
    StartRing();
    pPort->PortSubtype = 3;
    pPort->bKeepSlientAbsence = 1;
    for (uint16_t i = 0; i < 3; ++i) Send(kxtest::ProbeRequest(i));
    EXPECT_EQ(pAd->pP2pCtrll->TxSwNoAMgmtQueue.Number, 3u);
    // TearDown releases the transmit contexts and checks that no pool block is left.
}

}  // namespace
