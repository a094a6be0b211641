// Calibration, receive-antenna evaluation and the 802.11h transmit-power helpers: the receive-path rule,
// the evaluation timer and its command, the pair evaluation that the registry default keeps off, the
// power limit and the Power Capability element.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "driver/chip/calibration.h"
#include "driver/frame/cmd_thread.h"
#include "tests/chip/diag_fixture.h"

namespace test_calibration {

class Calibration : public kxtest::DiagFixture {
  protected:
    void SetUp() override {
        DiagFixture::SetUp();
        PlatformInitTimer(Port(), &Port()->Mlme.AsicRxAntEvalTimeoutTimer, AsicRxAntEvalTimeoutTimerCallback, FALSE,
                          "AsicRxAntEvalTimeoutTimer");
    }
    void TearDown() override {
        PlatformFreeTimer(&Port()->Mlme.AsicRxAntEvalTimeoutTimer);
        DiagFixture::TearDown();
    }
    void TwoByThree() {
        pAd->HwCfg.AntCfgNic.field.TxPath = 2;
        pAd->HwCfg.AntCfgNic.field.RxPath = 3;
    }
    // Virtual milliseconds until the evaluation command is queued (0: not within the limit).
    ULONG MsToCommand(ULONG limit) {
        for (ULONG ms = 1; ms <= limit; ++ms) {
            kxsim::RunFor(kxsim::Ms(1));
            if (Queued() == std::vector<ULONG>{KX_CMD_PERFORM_SOFT_DIVERSITY}) return ms;
        }
        return 0;
    }
};

TEST_F(Calibration, ReceivePathFromTheChainSignals) {
    TwoByThree();
    struct Case {
        CHAR r0, r1, r2;
        UCHAR path;
    };
    const Case cases[] = {
        {-60, -50, -70, 3},                      // -70 + 20 = -50 reaches the better chain
        {-60, -50, -71, 2}, {-50, -60, -70, 3},  // the better of the first two, either order
        {-40, -90, -61, 2}, {-90, -90, -70, 3},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(KxRxPathFromRssi(pAd, c.r0, c.r1, c.r2), c.path) << int(c.r0) << " " << int(c.r1) << " " << int(c.r2);
    }
    // Other path counts keep the path in force.
    pAd->HwCfg.AntCfgNic.field.RxPath = 2;
    pAd->RxAnt.RealRxPath = 2;
    EXPECT_EQ(KxRxPathFromRssi(pAd, -60, -50, -40), 2);
}

TEST_F(Calibration, TheEvaluationTimerFollowsTheTrafficAndEndsInACommand) {
    TwoByThree();
    Port()->OpStatusFlags |= fOP_STATUS_MEDIA_CONNECTED;
    struct Case {
        const char* name;
        ULONG frames;  // frames in the last second
        ULONG ms;
        UCHAR lowTraffic;
    };
    const Case cases[] = {{"quiet", 50, 300, 1}, {"busy", 51, 20, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pAd->Counter.ZEVCounters.OneSecRxOkCnt = c.frames;
        AsicEvaluateRxAnt(pAd, Port());
        EXPECT_EQ(pAd->RxAnt.bLowTraffic, c.lowTraffic);
        EXPECT_EQ(MsToCommand(400), c.ms);
        KxFlushInternalCmdQueue(pAd, &pHif->CmdQ, &pHif->CmdQLock);
    }
    // The end of the evaluation takes the chain values of the traffic's set: the last values when quiet.
    Port()->RssiSample.LastRssi[0] = -60;
    Port()->RssiSample.LastRssi[1] = -50;
    Port()->RssiSample.LastRssi[2] = -70;
    Port()->RssiSample.AvgRssi[0] = -60;
    Port()->RssiSample.AvgRssi[1] = -50;
    Port()->RssiSample.AvgRssi[2] = -80;
    pAd->RxAnt.bLowTraffic = 1;
    AsicRxAntEvalAction(pAd);
    EXPECT_EQ(pAd->RxAnt.RealRxPath, 3);
    pAd->RxAnt.bLowTraffic = 0;
    AsicRxAntEvalAction(pAd);
    EXPECT_EQ(pAd->RxAnt.RealRxPath, 2);
    // Not connected: the path is applied and no evaluation is timed.
    Port()->OpStatusFlags &= ~fOP_STATUS_MEDIA_CONNECTED;
    AsicEvaluateRxAnt(pAd, Port());
    EXPECT_EQ(MsToCommand(400), 0u);
    // Scanning or halting: nothing.
    Port()->OpStatusFlags |= fOP_STATUS_MEDIA_CONNECTED;
    for (ULONG flag : {fZPMP_ADAPTER_BSS_SCAN_IN_PROGRESS, fZPMP_ADAPTER_RADIO_OFF}) {
        KX_SET_FLAG(pAd, flag);
        AsicEvaluateRxAnt(pAd, Port());
        EXPECT_EQ(MsToCommand(400), 0u) << flag;
        KX_CLEAR_FLAG(pAd, flag);
    }
}

TEST_F(Calibration, WithTheRegistryDefaultThePairEvaluationNeverRuns) {
    Port()->bPPAD = 1;                      // the port's copy of EnablePPAD at its registry default
    pAd->HwCfg.NicConfig2.word = 1u << 11;  // software diversity over a pair
    pAd->RxAnt.Pair1PrimaryRxAnt = 0;
    pAd->RxAnt.Pair1SecondaryRxAnt = 1;
    Port()->OpStatusFlags |= fOP_STATUS_MEDIA_CONNECTED;
    AsicEvaluateRxAnt(pAd, Port());
    EXPECT_EQ(pAd->RxAnt.EvaluatePeriod, 0);
    // With it cleared the pair is evaluated (100 ms while connected) and the better antenna kept.
    Port()->bPPAD = 0;
    AsicEvaluateRxAnt(pAd, Port());
    EXPECT_EQ(pAd->RxAnt.EvaluatePeriod, 1);
    EXPECT_EQ(MsToCommand(200), 100u);
    pAd->RxAnt.RcvPktNumWhenEvaluate = 3;
    pAd->RxAnt.Pair1AvgRssi[0] = -60 * 8;
    pAd->RxAnt.Pair1AvgRssi[1] = -55 * 8;
    AsicRxAntEvalAction(pAd);
    EXPECT_EQ(pAd->RxAnt.EvaluatePeriod, 0);
    EXPECT_EQ(pAd->RxAnt.Pair1PrimaryRxAnt, 1);
    EXPECT_EQ(pAd->RxAnt.Pair1SecondaryRxAnt, 0);
    EXPECT_EQ(pAd->RxAnt.Pair1LastAvgRssi, -55);
}

TEST_F(Calibration, TransmitPowerLimitAndCapabilityElement) {
    struct Case {
        CHAR level, constraint, acceptable;
    };
    for (const Case c : {Case{20, -1, 20}, Case{20, 3, 17}, Case{10, 0, 10}}) {
        EXPECT_TRUE(MDSMCalculateMaxTxPower(pAd, c.level, c.constraint));
        EXPECT_EQ(pAd->StaCfg.MDSMCtrl.associatedStaMSDMCapable.acceptableMaxTxPower, c.acceptable);
    }
    std::array<UCHAR, 4> ie;
    ie.fill(0xEE);
    MDSMCreatePowerCapabilityIE(pAd, ie.data());
    EXPECT_EQ(ie, (std::array<UCHAR, 4>{33, 2, 0, 0}));
    // The frequency correction is never enabled on this chip: nothing changes.
    pAd->HwCfg.FreqCalibrationCtrl.AdaptiveFreqOffset = 5;
    FrequencyCalibration(pAd);
    StopFrequencyCalibration(pAd);
    EXPECT_EQ(pAd->HwCfg.FreqCalibrationCtrl.AdaptiveFreqOffset, 5);
}

}  // namespace test_calibration
