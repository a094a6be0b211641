// The transfer hang probes, the hang check's answer to a positive probe and the recovery of the USB DMA
// and packet switch engine over the emulated chip with its transfer-path stall switched on: the stop bytes,
// the failure counts, the re-enabled DMA and MAC receive, and reception through bulk-in afterwards.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "driver/chip/mac_ctrl.h"
#include "driver/chip/pse_queue.h"
#include "driver/chip/udma_recovery.h"
#include "driver/datapath/datapath.h"
#include "driver/frame/cmd_thread.h"
#include "driver/usb/mgmt_ring.h"
#include "sim/device/diag_regs.h"
#include "sim/device/tx_device.h"
#include "tests/chip/diag_fixture.h"
#include "tests/support/test_frames.h"

namespace test_udma_recovery {

constexpr uint8_t kFramePipe = 0x84;

class UdmaRecovery : public kxtest::DiagFixture {
  protected:
    size_t Resets() const {
        auto q = Queued();
        return static_cast<size_t>(std::count(q.begin(), q.end(), KX_CMD_USB_PSE_RESET));
    }
    // A frame-pipe context whose buffer holds these bytes.
    bool Received(const std::vector<uint8_t>& bytes) const {
        for (ULONG i = 0; i < RX_RING_SIZE; ++i) {
            const RX_CONTEXT& c = pHif->RxContext[i];
            if (c.TransferBuffer != nullptr && c.TransferBufferLength == bytes.size() &&
                std::memcmp(c.TransferBuffer, bytes.data(), bytes.size()) == 0)
                return true;
        }
        return false;
    }
};

TEST_F(UdmaRecovery, ProbePatterns) {
    struct Case {
        const char* name;
        bool stalled;
        uint32_t udma;  // what the UDMA probe answers while stalled
        BOOLEAN result;
        ULONG type1, type2;
    };
    const Case cases[] = {
        {"PSE moving: the UDMA probe is not asked", false, 0xC0010000, FALSE, 0, 0},
        {"bits 31, 30 and 16: both types", true, 0xC0010000, TRUE, 1, 1},
        {"bit 31 and 17: type 1", true, 0x80020000, TRUE, 1, 0},
        {"bit 30 and 16: type 2", true, 0x40010000, TRUE, 0, 1},
        {"bit 31 alone", true, 0x80000000, FALSE, 0, 0},
        {"bits 16 and 17 alone", true, 0x00030000, FALSE, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        chip->Diag().SetStalled(c.stalled);
        chip->Diag().SetStallPattern(c.udma);
        pAd->PSETriggerType1Count = 0;
        pAd->PSETriggerType2Count = 0;
        chip->ClearControlLog();
        EXPECT_EQ(PseResetCheck(pAd), c.result);
        EXPECT_EQ(pAd->PSETriggerType1Count, c.type1);
        EXPECT_EQ(pAd->PSETriggerType2Count, c.type2);
        const auto w = Writes();
        EXPECT_EQ(std::count(w.begin(), w.end(), KX_UDMA_PROBE), c.stalled ? 1 : 0);
    }
    chip->Diag().SetStalled(false);
}

TEST_F(UdmaRecovery, APositiveProbeRequestsARecoveryAtOnce) {
    // A hang shown by the pending count alone waits for its sixth check. With no frame received the
    // probes run on the fourth check of the episode; the stall shows there and the reset comes on that
    // check, after the dumps. Without the stall the fourth check only counts.
    for (bool stalled : {false, true}) {
        SCOPED_TRACE(stalled ? "stalled" : "moving");
        chip->Diag().SetStalled(stalled);
        pHif->MlmePendingCnt = 7;
        pHif->HangCheckRxOkCnt = 0;
        pHif->NoDataInTick = 0;
        pHif->PktHangTick = 0;
        pHif->PSEResetTryCount = 0;
        for (int check = 1; check <= 3; ++check) {
            PseHangCheck(pAd, Port());
            EXPECT_EQ(Resets(), 0u) << check;
        }
        chip->ClearControlLog();
        PseHangCheck(pAd, Port());
        EXPECT_EQ(Resets(), stalled ? 1u : 0u);
        EXPECT_EQ(pHif->PktHangTick, stalled ? 6 : 4);
        EXPECT_EQ(ReadsOf(0x50022240), stalled ? 1u : 0u);  // the host-interface dump
        EXPECT_EQ(ReadsOf(0xA0000120), stalled ? 1u : 0u);  // the PSE dump
    }
    chip->Diag().SetStalled(false);
    pHif->MlmePendingCnt = 0;
}

// A hang that outlasts 100 checks counts again from 0: its even checks 6 to 16 of the new count read the
// host-interface registers once more (dumps only, its five recoveries spent), as the chip sees.
TEST_F(UdmaRecovery, AHangPastItsHundredthCheckCountsAgainAndDumpsOnlyOnTheEvenChecks) {
    pHif->MlmePendingCnt = 7;
    pHif->HangCheckRxOkCnt = 5;  // frames arrive: only the pending count shows the hang
    pHif->PktHangTick = 0;
    pHif->PSEResetTryCount = 0;
    pHif->bReseted = 0;
    std::vector<size_t> dumpsAt;
    for (int check = 1; check <= 120; ++check) {
        chip->ClearControlLog();
        PseHangCheck(pAd, Port());
        if (ReadsOf(0x50022240) != 0) dumpsAt.push_back(static_cast<size_t>(check));
    }
    // 6: first recovery (with its dumps); 16: dump only; after the wrap at 101, 107 to 117 dump only.
    EXPECT_EQ(dumpsAt, (std::vector<size_t>{6, 16, 107, 109, 111, 113, 115, 117}));
    EXPECT_EQ(Resets(), 5u);
    pHif->MlmePendingCnt = 0;
}

TEST_F(UdmaRecovery, PendingSingleBufferTransfersSixIsQuietSevenAHang) {
    struct Case {
        LONG pending;
        UCHAR tick;
    };
    for (const Case c : {Case{6, 0}, Case{7, 1}}) {
        pHif->PktHangTick = 0;
        pHif->HangCheckRxOkCnt = 1;
        pHif->MlmePendingCnt = c.pending;
        PseHangCheck(pAd, Port());
        EXPECT_EQ(pHif->PktHangTick, c.tick) << c.pending;
    }
    pHif->MlmePendingCnt = 0;
}

TEST_F(UdmaRecovery, AFailedResetIsCountedAndTransfersResumeThenTheNextRecoveryRestoresReception) {
    const std::vector<uint8_t> frame(80, 0x5C);
    chip->SetTransferStall(true);
    chip->Diag().InjectResetFailure(1);
    chip->QueueBulkIn(kFramePipe, frame);  // arrives while the path is stalled
    kxsim::RunFor(kxsim::Ms(1));
    const ULONG completed = pHif->BulkInComplete;
    SetReg(KX_U3DMAWLCFG, 0x00001580);
    SetReg(KX_ARB_SCR, 0);

    UDMAResetAndRecoveryEntry(pAd);
    EXPECT_EQ(pAd->PSEResetFail, 1);
    EXPECT_EQ(pAd->PSEResetFailCount, 1u);
    EXPECT_EQ(pAd->ResetPSECount, 1u);
    EXPECT_EQ(pHif->BulkOut.bPSEResetStopTx, 0);
    EXPECT_EQ(pAd->bPSEResetStopRx, 0);
    EXPECT_EQ(Reg(KX_U3DMAWLCFG), 0x00C01580u);
    EXPECT_EQ(Reg(KX_ARB_SCR) & KX_ARB_SCR_RXDIS, 0u);  // MAC receive back on
    EXPECT_GT(pHif->PendingRx, 0);                      // reads posted again
    kxsim::RunFor(kxsim::Ms(1));
    EXPECT_EQ(pHif->BulkInComplete, completed);  // still stalled: nothing arrives

    // The next recovery (the command clears PSEResetFail first) resets the engine and the frame comes in.
    pAd->PSEResetFail = 0;
    UDMAResetAndRecoveryEntry(pAd);
    EXPECT_EQ(pAd->PSEResetFail, 0);
    EXPECT_EQ(pAd->PSEResetFailCount, 1u);
    EXPECT_EQ(chip->Diag().ResetRequests(), 2u);
    EXPECT_FALSE(chip->Diag().Stalled());
    kxsim::RunFor(kxsim::Ms(1));
    EXPECT_EQ(pHif->BulkInComplete, completed + 1);
    EXPECT_TRUE(Received(frame));
    // And the next one too.
    const std::vector<uint8_t> next(40, 0x6D);
    chip->QueueBulkIn(kFramePipe, next);
    kxsim::RunFor(kxsim::Ms(1));
    EXPECT_EQ(pHif->BulkInComplete, completed + 2);
    EXPECT_TRUE(Received(next));
}

// Registers the recovery reads and writes back: a read that fails is not written back (a failed read gives
// all ones), and a failed poll is not taken for the engine's done bit. The DMA configuration keeps its value;
// a reset control register that cannot be read gets no request and the reset counts as failed.
TEST_F(UdmaRecovery, FailedReadsAreNotWrittenBack) {
    struct Case {
        const char* name;
        ULONG reg;
        uint32_t goodReads;  // reads of it that pass before the failures
        bool resetFails;
    } cases[] = {
        {"DMA configuration", KX_U3DMAWLCFG, 0, false},
        {"reset control before the request", KX_PSE_RESET_CTRL, 0, true},
        {"reset control while polling", KX_PSE_RESET_CTRL, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetReg(KX_U3DMAWLCFG, 0x00001580);
        SetReg(KX_PSE_RESET_CTRL, 0x00000100);
        pAd->PSEResetFail = 0;
        pAd->PSEResetFailCount = 0;
        chip->InjectRegisterReadFault(KxRemapCrAddress(c.reg), 100000, c.goodReads);
        UDMAResetAndRecoveryEntry(pAd);
        chip->ClearFaults();
        EXPECT_NE(Reg(KX_U3DMAWLCFG), 0xFFFFFFFFu);
        EXPECT_NE(Reg(KX_PSE_RESET_CTRL) & 0xFFFFFF00u, 0xFFFFFF00u) << "no all-ones written back";
        EXPECT_EQ(Reg(KX_PSE_RESET_CTRL) & 0x100u, 0x100u) << "no bit lost to a value never read";
        EXPECT_EQ(Reg(KX_U3DMAWLCFG), c.reg == KX_U3DMAWLCFG ? 0x00001580u : 0x00C01580u);
        EXPECT_EQ(pAd->PSEResetFail, c.resetFails ? 1 : 0);
        EXPECT_EQ(pHif->BulkOut.bPSEResetStopTx, 0);
        EXPECT_EQ(pAd->bPSEResetStopRx, 0);
    }
}

// A frame of bulk-out position 0 the device never answers: a null frame alone, a PS-Poll alone or a
// management frame is taken back by the recovery (the USB model sees the transfer cancelled and holds
// nothing); with none of them out the pipe is left alone. The data counts never hold these frames.
TEST_F(UdmaRecovery, ASingleFrameTheDeviceNeverAnswersIsTakenBack) {
    enum class Out { Null, PsPoll, Management, None };
    struct Case {
        const char* name;
        Out out;
        const TX_CONTEXT* context;
    } cases[] = {
        {"only the null frame out", Out::Null, &pHif->NullContext},
        {"only the PS-Poll out", Out::PsPoll, &pHif->PsPollContext},
        {"a management frame out", Out::Management, &pHif->MLMEContext[0]},
        {"nothing out", Out::None, nullptr},
    };
    PPORT pPort = Port();
    ASSERT_NE(pPort, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t heldBefore = chip->HeldTransfers();
        if (c.out != Out::None) chip->InjectBulkFault(kxdev::kEndpointMgmtAndData0, kxdev::UsbFault::NoAnswer);
        switch (c.out) {
            case Out::Null:
                XmitSendNullFrame(pAd, pPort, pPort->CommonCfg.TxRate, FALSE);
                break;
            case Out::PsPoll:
                XmitSendPsPollFrame(pAd, pPort);
                break;
            case Out::Management: {
                kxtest::Bytes f = kxtest::ProbeRequest(1);
                NdisCommonUsbMiniportMMRequest(pAd, f.data(), static_cast<ULONG>(f.size()), 0);
                break;
            }
            case Out::None:
                break;
        }
        kxsim::RunFor(kxsim::Ms(1));
        ASSERT_EQ(chip->HeldTransfers(), heldBefore + (c.out == Out::None ? 0 : 1)) << "the frame is held";
        if (c.context != nullptr) {
            ASSERT_EQ(c.context->IRPPending, 1);
        }
        for (int k = 0; k < 6; ++k) EXPECT_EQ(pHif->PendingTx[k], 0) << k;

        const uint64_t cancelled = bus->GetStats().bulkOutCancelled;
        UDMAResetAndRecoveryEntry(pAd);
        kxsim::RunFor(kxsim::Ms(1));
        EXPECT_EQ(bus->GetStats().bulkOutCancelled, cancelled + (c.out == Out::None ? 0 : 1));
        EXPECT_EQ(chip->HeldTransfers(), heldBefore);
        if (c.context != nullptr) {
            EXPECT_EQ(c.context->IRPPending, 0);
        }
        EXPECT_EQ(pHif->MlmePendingCnt, 0);
        chip->ClearFaults();
    }
}

TEST_F(UdmaRecovery, TheStallSwitchedOffHandsOverTheHeldReads) {
    const std::vector<uint8_t> frame(64, 0x33);
    chip->SetTransferStall(true);
    chip->QueueBulkIn(kFramePipe, frame);
    kxsim::RunFor(kxsim::Ms(1));
    const ULONG completed = pHif->BulkInComplete;
    chip->SetTransferStall(false);
    kxsim::RunFor(kxsim::Ms(1));
    EXPECT_EQ(pHif->BulkInComplete, completed + 1);
    EXPECT_TRUE(Received(frame));
}

}  // namespace test_udma_recovery
