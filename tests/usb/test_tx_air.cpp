// Management and data frames through the whole transmit path (ring or management context, bulk-out
// transfer, the chip's parse, the medium) into a pcap that tshark dissects cleanly, with the bytes the
// test put in; and the single-buffer senders' bookkeeping.
#include <algorithm>

#include "driver/chip/txd.h"
#include "sim/air/medium.h"
#include "tests/support/tshark_oracle.h"
#include "tests/support/tx_path_fixture.h"

namespace test_tx_air {

using kxtest::Bytes;

class TxAir : public kxtest::TxPathFixture {
  protected:
    // Fills management context `index` as the management transmit does: descriptor, frame, zero pad to 4
    // bytes and 4 more zero bytes.
    void FillMgmtContext(ULONG index, const Bytes& frame) {
        PTX_CONTEXT c = &pAd->pHifCfg->MLMEContext[index];
        std::memset(c->TransferBuffer, 0, 32);
        TX_INFO info{};
        info.TotalPacketLength = static_cast<USHORT>(frame.size());
        info.MacHeaderLen = 24;
        info.QueIdx = 4;
        info.bMcast = 1;
        info.bMgmtFrame = 1;
        std::memcpy(c->TransferBuffer + 32, frame.data(), frame.size());
        XmitWriteTxD(pAd, c->TransferBuffer, &info);
        std::memset(c->TransferBuffer + 32 + frame.size(), 0, 12);
        c->BulkOutSize = ((32 + static_cast<ULONG>(frame.size()) + 3) & ~3u) + 4;
        c->InUse = 1;
        c->ReadyToBulkOut = 1;
        ++pAd->pHifCfg->PrioRingTxCnt;
    }
};

TEST_F(TxAir, FramesOnTheAirDissectCleanlyWithTheBytesSent) {
    if (!kxtest::HaveTshark()) GTEST_SKIP() << "tshark is not installed";
    Start(false);
    kxsim::Medium air;
    air.SetStandInAcks(true);  // the capture stands for the receiver
    const std::string path = ::testing::TempDir() + "tx_path.pcap";
    ASSERT_TRUE(air.OpenPcap(path));
    air.SetDefaultLink(kxsim::Medium::Link{-48, 0.0, 0});
    device_->AttachRadio(&air, 6);

    std::vector<Bytes> sent;
    // Through the management context (as the management transmit sends them).
    // (Written straight into the context, so with a number the driver's shared counter does not reach here.)
    sent.push_back(kxtest::ProbeRequest(0x800));
    FillMgmtContext(0, sent.back());
    ASSERT_TRUE(NdisCommonUsbSendMlmeCmdPkt(pAd, MLME_CMD_PKT_MANAGEMENT));
    kxsim::RunFor(kxsim::Ms(2));
    sent.push_back(kxtest::Beacon(2, 6));
    FillMgmtContext(1, sent.back());
    ASSERT_TRUE(NdisCommonUsbSendMlmeCmdPkt(pAd, MLME_CMD_PKT_MANAGEMENT));
    kxsim::RunFor(kxsim::Ms(2));
    // Through a data ring, in one aggregated transfer.
    sent.push_back(kxtest::Deauth(3));
    sent.push_back(kxtest::DataFrame(4, 64, 4));
    sent.push_back(kxtest::DataFrame(5, 1400, 5));
    sent.push_back(kxtest::DataFrame(6, 0, 6));
    // The hard transmit numbers them from the shared counter (management and non-QoS data frames).
    const uint16_t shared = pAd->pTxCfg->MgmtSequence;
    for (size_t i = 2; i < sent.size(); ++i) {
        ASSERT_EQ(WriteRing(sent[i], 0), NDIS_STATUS_SUCCESS);
        sent[i] = kxtest::WithSequence(sent[i], static_cast<uint16_t>((shared + i - 1) & 0xFFF));
    }
    N6USBBulkOutDataPacket(pAd, 0, 0);
    // The chip sends them one after the other at 1 Mb/s: the 1,400-byte frame alone is 11.5 ms on the air.
    kxsim::RunFor(kxsim::Ms(30));
    air.ClosePcap();
    device_->AttachRadio(nullptr, 0);

    EXPECT_TRUE(Violations().empty()) << Violations().front();
    EXPECT_EQ(transfers_.size(), 3u);
    const auto frames = kxtest::Dissect(path);
    ASSERT_EQ(frames.size(), sent.size());
    const char* types[] = {"0x0004", "0x0008", "0x000c", "0x0020", "0x0020", "0x0020"};
    for (size_t i = 0; i < sent.size(); ++i) {
        SCOPED_TRACE("frame " + std::to_string(i));
        EXPECT_FALSE(frames[i].malformed);
        EXPECT_FALSE(frames[i].expertError);
        Bytes bytes = i < 2 ? frames[i].bytes : kxtest::NoDuration(frames[i].bytes);
        if (bytes.size() >= 32 && bytes[0] == 0x80 && sent[i].size() >= 32) {
            // The chip writes its TSF into a beacon's timestamp (tested on the air by the scenario tests).
            std::copy(sent[i].begin() + 24, sent[i].begin() + 32, bytes.begin() + 24);
        }
        EXPECT_EQ(bytes, sent[i]);
        EXPECT_EQ(frames[i].typeSubtype, types[i]);
        EXPECT_EQ(frames[i].frequency, "2437");
        EXPECT_EQ(frames[i].signal, "-48");
    }
    // Management frames and data frames to a group address (here: address 3 of a frame to the access
    // point) go at the lowest basic rate.
    EXPECT_EQ(frames[0].rate, "1");
    EXPECT_EQ(frames[3].rate, "1");
}

TEST_F(TxAir, SingleBufferSendsKeepTheirBookkeeping) {
    Start(false);
    pAd->chipCap.UsbTailPadLen = 4;
    HIF_CFG* pHif = pAd->pHifCfg;
    // Unknown kind: nothing sent, nothing counted.
    EXPECT_FALSE(NdisCommonUsbSendMlmeCmdPkt(pAd, 5));
    EXPECT_EQ(pHif->MlmePendingCnt, 0);
    EXPECT_EQ(pHif->BulkOut.bMgmtBulkOutPending, 0);
    // A filled context that is not ready yet is not sent.
    FillMgmtContext(0, kxtest::ProbeRequest(1));
    pHif->MLMEContext[0].ReadyToBulkOut = 0;
    EXPECT_FALSE(NdisCommonUsbSendMlmeCmdPkt(pAd, MLME_CMD_PKT_MANAGEMENT));
    EXPECT_EQ(pHif->MlmePendingCnt, 0);
    EXPECT_EQ(pHif->PrioRingFirstIndex, 0u);
    // Ready: sent, and its completion frees the context and the counts.
    pHif->MLMEContext[0].ReadyToBulkOut = 1;
    EXPECT_TRUE(NdisCommonUsbSendMlmeCmdPkt(pAd, MLME_CMD_PKT_MANAGEMENT));
    EXPECT_EQ(pHif->MlmePendingCnt, 1);
    EXPECT_EQ(pHif->PrioRingFirstIndex, 1u);
    kxsim::RunFor(kxsim::Ms(2));
    EXPECT_EQ(pHif->MlmePendingCnt, 0);
    EXPECT_EQ(pHif->MLMEContext[0].InUse, 0);
    EXPECT_EQ(pHif->PrioRingTxCnt, 0);
    EXPECT_EQ(frames_[kxdev::kEndpointMgmtAndData0].size(), 1u);

    // A completion with status 0xC0200206 leaves its context busy.
    FillMgmtContext(1, kxtest::ProbeRequest(2));
    PTX_CONTEXT c = &pHif->MLMEContext[1];
    WDF_REQUEST_COMPLETION_PARAMS params{};
    params.IoStatus.Status = STATUS_BULK_OUT_KEEP_BUSY;
    N6UsbBulkOutMLMEPacketComplete(c->pPrivate->Request[0], nullptr, &params,
                                   GetWriteRequestContext(c->pPrivate->Request[0]));
    EXPECT_EQ(c->InUse, 1);

    // Two command packets in a row go on request 0 and then request 1; both end and free the context.
    PTX_CONTEXT cmd = pHif->pPktCmdContext;
    for (int i = 0; i < 2; ++i) {
        std::memset(cmd->TransferBuffer, 0, 64);
        cmd->BulkOutSize = 32;
        cmd->InUse = 1;
        ASSERT_TRUE(NdisCommonUsbSendMlmeCmdPkt(pAd, MLME_CMD_PKT_COMMAND));
        PUSB_WRITE_REQ_CONTEXT rc = GetWriteRequestContext(cmd->pPrivate->Request[i]);
        EXPECT_EQ(rc->IrpIdx, i);
        EXPECT_EQ(rc->pUrb->UrbBulkOrInterruptTransfer.TransferBufferLength, 36u) << "4 bytes of tail padding";
        kxsim::RunFor(kxsim::Ms(2));
        EXPECT_EQ(cmd->InUse, 0);
    }
    EXPECT_EQ(device_->Chip().BulkOutCount(kxdev::kEndpointCommand), 2u);
    EXPECT_EQ(pHif->MlmePendingCnt, 0);
    EXPECT_EQ(pHif->BulkOut.bMgmtBulkOutPending, 0);
}

// A management context the stopped framework refuses stays filled at the head of the ring, under its lock
// (the kernel reports no lock released while free), and goes to the chip, bytes intact, once the target runs.
TEST_F(TxAir, ARefusedManagementSendStaysAtTheHeadOfTheRingUntilTheTargetRuns) {
    Start(false);
    HIF_CFG* pHif = pAd->pHifCfg;
    const Bytes probe = kxtest::ProbeRequest(7);
    FillMgmtContext(0, probe);
    N6UsbXmitStop(pAd);  // a stopped target refuses requests
    EXPECT_FALSE(NdisCommonUsbSendMlmeCmdPkt(pAd, MLME_CMD_PKT_MANAGEMENT));
    EXPECT_TRUE(kxsim::Bugs().empty()) << ::testing::PrintToString(kxsim::Bugs());
    const PTX_CONTEXT c = &pHif->MLMEContext[0];
    EXPECT_EQ(pHif->PrioRingFirstIndex, 0u) << "the ring's head goes back to the refused context";
    EXPECT_EQ(c->InUse, 1);
    EXPECT_EQ(c->ReadyToBulkOut, 1);
    EXPECT_EQ(c->IRPPending, 0);
    EXPECT_EQ(pHif->MlmePendingCnt, 0);
    EXPECT_EQ(pHif->BulkOut.bMgmtBulkOutPending, 0);
    EXPECT_TRUE(frames_[kxdev::kEndpointMgmtAndData0].empty());

    ASSERT_EQ(N6UsbXmitStart(pAd), STATUS_SUCCESS);
    EXPECT_TRUE(NdisCommonUsbSendMlmeCmdPkt(pAd, MLME_CMD_PKT_MANAGEMENT));
    kxsim::RunFor(kxsim::Ms(2));
    EXPECT_EQ(pHif->PrioRingFirstIndex, 1u);
    EXPECT_EQ(c->InUse, 0);
    const auto& got = frames_[kxdev::kEndpointMgmtAndData0];
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].frame, probe);
    EXPECT_TRUE(kxsim::Bugs().empty()) << ::testing::PrintToString(kxsim::Bugs());
}

}  // namespace test_tx_air
