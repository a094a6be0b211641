// The 100 ms tick and the transfer hang check: the commands of one virtual second, the Wi-Fi Direct port's
// own periodic command, the tick kept alive through a reset and a radio off/on, the recovery requests of a
// lasting hang, and the GPIO-check id that takes no command record.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "driver/chip/pse_queue.h"
#include "driver/chip/radio_power.h"
#include "driver/frame/cmd_thread.h"
#include "driver/softap/mac_table.h"
#include "platform/kernel/sim_kernel.h"
#include "tests/mlme/mlme_fixture.h"

namespace test_mlme_periodic {

constexpr ULONG kP2pPeriodic = 0x20000003;

class MlmePeriodicTest : public kxtest::MlmeFixture {
  protected:
    size_t Count(const std::vector<ULONG>& ids, ULONG id) {
        return static_cast<size_t>(std::count(ids.begin(), ids.end(), id));
    }
    void StartTick() { PlatformSetTimer(pPort, &pPort->MlmePeriodicExecTimer, MLME_TASK_EXEC_INTV); }
    // Runs n ticks directly and gives, per hang check (every fifth tick), whether it queued a recovery.
    std::vector<bool> HangChecks(ULONG checks) {
        std::vector<bool> resets;
        for (ULONG i = 0; i < checks * 5; ++i) {
            MlmePeriodicExecPassivLevel(pAd);
            auto ids = DrainCommands();
            if (pAd->Mlme.MlmeTickCount % 5 == 0) resets.push_back(Count(ids, KX_CMD_USB_PSE_RESET) == 1);
        }
        return resets;
    }
};

TEST_F(MlmePeriodicTest, OneVirtualSecondGivesTenRateRunsAndOneSecondWork) {
    StartTick();
    kxsim::RunFor(kxsim::Ms(1050));
    auto ids = DrainCommands();
    EXPECT_EQ(Count(ids, KX_CMD_QKERIODIC_EXECUT), 10u);
    EXPECT_EQ(Count(ids, KX_CMD_PERIODIC_EXECUT), 1u);
    EXPECT_EQ(ids.size(), 11u);
    EXPECT_EQ(pAd->Mlme.MlmeTickCount, 10u);
    EXPECT_EQ(pAd->Mlme.MlmeSecondCount, 1u);
    EXPECT_NE(pAd->Mlme.MlmeCurrentTime, 0u);
    // After a resume every tick also queues the one-second work.
    pPort->Mlme.bPeriodicExecOnResume = 1;
    kxsim::RunFor(kxsim::Ms(500));
    ids = DrainCommands();
    EXPECT_EQ(Count(ids, KX_CMD_PERIODIC_EXECUT), 5u);
}

TEST_F(MlmePeriodicTest, AWifiDirectDevicePortGetsItsOwnPeriodicCommand) {
    pPort->PortType = PORT_TYPE_P2P_DEVICE;
    StartTick();
    kxsim::RunFor(kxsim::Ms(350));
    auto ids = DrainCommands();
    EXPECT_EQ(Count(ids, kP2pPeriodic), 3u);
    EXPECT_EQ(Count(ids, KX_CMD_QKERIODIC_EXECUT), 0u);
}

TEST_F(MlmePeriodicTest, TheTickOutlivesAResetAndARadioOffOn) {
    StartTick();
    kxsim::RunFor(kxsim::Ms(250));
    DrainCommands();
    for (ULONG flag : {fZPMP_ADAPTER_RESET_IN_PROGRESS, fZPMP_ADAPTER_RADIO_OFF}) {
        KX_SET_FLAG(pAd, flag);
        const ULONG ticks = pAd->Mlme.MlmeTickCount;
        const ULONG secs = pAd->Mlme.MlmeSecondCount;
        kxsim::RunFor(kxsim::Sec(2));
        EXPECT_TRUE(DrainCommands().empty()) << flag;  // work skipped
        EXPECT_EQ(pAd->Mlme.MlmeTickCount, ticks + 20) << flag;
        EXPECT_EQ(pAd->Mlme.MlmeSecondCount, secs + 2) << flag;
        KX_CLEAR_FLAG(pAd, flag);
        kxsim::RunFor(kxsim::Sec(1));
        auto ids = DrainCommands();
        EXPECT_EQ(Count(ids, KX_CMD_QKERIODIC_EXECUT), 10u) << flag;
        EXPECT_EQ(Count(ids, KX_CMD_PERIODIC_EXECUT), 1u) << flag;
    }
    // Halt ends it.
    KX_SET_FLAG(pAd, fZPMP_ADAPTER_NIC_NOT_EXIST);
    const ULONG ticks = pAd->Mlme.MlmeTickCount;
    kxsim::RunFor(kxsim::Sec(1));
    EXPECT_EQ(pAd->Mlme.MlmeTickCount, ticks);
    KX_CLEAR_FLAG(pAd, fZPMP_ADAPTER_NIC_NOT_EXIST);
}

TEST_F(MlmePeriodicTest, ALastingHangRequestsFiveRecoveriesTwoChecksApart) {
    pAd->pHifCfg->MlmePendingCnt = 7;
    pAd->Counter.ZEVCounters.OneSecRxOkCnt = 5;
    pAd->pHifCfg->HangCheckRxOkCnt = 5;  // frames arrive: only the pending count shows the hang
    std::vector<bool> resets = HangChecks(100);
    std::vector<ULONG> at;
    for (ULONG i = 0; i < resets.size(); ++i) {
        if (resets[i]) at.push_back(i + 1);
    }
    EXPECT_EQ(at, (std::vector<ULONG>{6, 8, 10, 12, 14}));
    EXPECT_EQ(pAd->pHifCfg->bReseted, 1);
    EXPECT_EQ(pAd->pHifCfg->PSEResetTotalCount, 5u);
    // After the wrap the hang keeps its dump-only mark: no sixth request.
    resets = HangChecks(20);
    EXPECT_EQ(std::count(resets.begin(), resets.end(), true), 0);
    // A quiet check ends the hang; a new one starts over.
    pAd->pHifCfg->MlmePendingCnt = 6;
    resets = HangChecks(1);
    EXPECT_EQ(pAd->pHifCfg->PktHangTick, 0);
    EXPECT_EQ(pAd->pHifCfg->bReseted, 0);
    EXPECT_EQ(pAd->pHifCfg->PSEResetTryCount, 0);
    pAd->pHifCfg->MlmePendingCnt = 9;
    resets = HangChecks(6);
    EXPECT_TRUE(resets[5]);
    EXPECT_EQ(pAd->pHifCfg->PSEResetTotalCount, 6u);
}

TEST_F(MlmePeriodicTest, PendingCountSixIsQuietAndAFailedRecoveryCountsAsHang) {
    pAd->pHifCfg->MlmePendingCnt = 6;
    pAd->pHifCfg->HangCheckRxOkCnt = 1;
    pAd->Counter.ZEVCounters.OneSecRxOkCnt = 1;
    std::vector<bool> resets = HangChecks(20);
    EXPECT_EQ(std::count(resets.begin(), resets.end(), true), 0);
    EXPECT_EQ(pAd->pHifCfg->PktHangTick, 0);
    pAd->PSEResetFail = 1;
    resets = HangChecks(6);
    EXPECT_TRUE(resets[5]);
    EXPECT_EQ(std::count(resets.begin(), resets.end(), true), 1);
}

// The tick counts its ticks since the last power-save change, on skipped ticks too; entering PM4 starts
// the count again.
TEST_F(MlmePeriodicTest, TheTickCountsTicksSinceThePowerSaveChange) {
    pAd->TrackInfo.PsmTickCount = 0;
    for (int i = 0; i < 3; ++i) MlmePeriodicExecPassivLevel(pAd);
    KX_SET_FLAG(pAd, fZPMP_ADAPTER_RADIO_OFF);
    for (int i = 0; i < 2; ++i) MlmePeriodicExecPassivLevel(pAd);
    KX_CLEAR_FLAG(pAd, fZPMP_ADAPTER_RADIO_OFF);
    DrainCommands();
    EXPECT_EQ(pAd->TrackInfo.PsmTickCount, 5u);
    pAd->TrackInfo.CountDowntoPsm = 1;  // the doze itself is held off: no firmware request
    EnterPM4(pAd, 1);
    EXPECT_EQ(pAd->TrackInfo.PsmTickCount, 0u);
    MlmePeriodicExecPassivLevel(pAd);
    DrainCommands();
    EXPECT_EQ(pAd->TrackInfo.PsmTickCount, 1u);
}

TEST_F(MlmePeriodicTest, TheGpioCheckIdOfNoClassTakesNoCommandRecord) {
    pAd->HwButtonFlags = 0x80;
    const LONG free0 = pAd->InternalCmdPool.FreeCount;
    MlmePeriodicExecPassivLevel(pAd);  // tick 0 of second 0: the check's turn
    auto ids = DrainCommands();
    EXPECT_EQ(Count(ids, 0x0D730215), 0u);
    EXPECT_EQ(ids.size(), 1u);  // the rate run only
    EXPECT_EQ(pAd->InternalCmdPool.FreeCount, free0);
}

// Every MAC-table entry has its WPA retry timer on port 0, pointing back at the entry, and keeps it through
// a full reset of the entry (halt frees all 32: the fixture's pool check).
TEST_F(MlmePeriodicTest, EachMacTableEntryHasAWpaRetryTimerThatSurvivesItsReset) {
    for (MAC_TAB_ENTRY& e : pAd->MacTabPool.Entry) {
        EXPECT_TRUE(e.RetryTimer.bInited);
        EXPECT_NE(e.RetryTimer.TimerObject, nullptr);
        EXPECT_EQ(e.RetryTimer.pPort, pPort);
        EXPECT_EQ(e.RetryTimer.UserWord, reinterpret_cast<ULONG_PTR>(&e));
        EXPECT_STREQ(e.RetryTimer.Name, "WPARetryExecTimer");
    }
    MAC_TAB_ENTRY& e = pAd->MacTabPool.Entry[5];
    const NDIS_HANDLE object = e.RetryTimer.TimerObject;
    MacTableInitEntry(pAd, pPort, &e, TRUE);
    EXPECT_EQ(e.RetryTimer.TimerObject, object);
    EXPECT_EQ(e.RetryTimer.UserWord, reinterpret_cast<ULONG_PTR>(&e));
}

}  // namespace test_mlme_periodic

namespace test_mlme_periodic {

// The port timers the chip's periodic radio tuning arms exist once the MLME is set up.
TEST_F(MlmePeriodicTest, PortTimersOfThePeriodicRadioTuningExist) {
    const PLATFORM_TIMER* timers[] = {&pPort->Mlme.AsicRxAntEvalTimeoutTimer, &pPort->WhckCPUCheckTimer,
                                      &pPort->SendBeaconTimer};
    for (const PLATFORM_TIMER* t : timers) {
        EXPECT_TRUE(t->bInited);
        EXPECT_NE(t->TimerObject, nullptr);
        EXPECT_EQ(t->pPort, pPort);
    }
    EXPECT_STREQ(pPort->Mlme.AsicRxAntEvalTimeoutTimer.Name, "AsicRxAntEvalTimeoutTimer");
}

}  // namespace test_mlme_periodic
