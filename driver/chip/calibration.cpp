// Calibration, receive-antenna evaluation and transmit-power helpers. The one-second work starts an
// evaluation (AsicEvaluateRxAnt); its timer queues KX_CMD_PERFORM_SOFT_DIVERSITY, and the command thread
// ends it (AsicRxAntEvalAction or the AP side) at PASSIVE_LEVEL. On this chip the antenna switch and the
// receive-path setting reach no register, so the state below is the adapter's own; plain fields, no lock.
#include "driver/chip/calibration.h"

#include "driver/chip/reg_access.h"
#include "driver/frame/cmd_thread.h"
#include "driver/frame/internal_cmd.h"
#include "driver/frame/platform_services.h"
#include "driver/frame/port.h"
#include "platform/trace/trace.h"

namespace {

// Two kinds of evaluation share the port's one timer. When the diversity mode is 1 and bPPAD is
// clear, a station port compares two antennas: AsicEvaluateRxAnt moves to the secondary one, and
// AsicRxAntEvalAction later swaps the pair's roles or moves back. Otherwise the receive path, 2 or
// 3, is derived from the chain RSSI the port has sampled. The start step leaves its state in
// pAd->RxAnt and the end step relies on finding it there. The frequency and 802.11h helpers stand
// apart and work on their own adapter fields.
constexpr ULONG kLegacyRxAntRegister = 0x228;
constexpr ULONG kMcuRxAntCommand = 115;
constexpr ULONG kLowTrafficFrames = 50;
constexpr ULONG kPairEvalConnectedMs = 100;
constexpr ULONG kEvalIdleMs = 300;
constexpr ULONG kPathEvalBusyMs = 20;
constexpr CHAR kRxPathMargin = 20;
constexpr UCHAR kPowerCapabilityId = 33;

// For a station port the value 1 selects the pair comparison; every other value leads to the
// receive-path evaluation.
UCHAR DiversityMode(const ADAPTER* pAd) { return static_cast<UCHAR>(pAd->HwCfg.NicConfig2.field.AntDiversity); }

bool Stopped(const ADAPTER* pAd, ULONG flags) { return (pAd->Flags & flags) != 0; }

// The scan flag is left out on purpose of use: station paths test it separately, while an
// access-point evaluation goes ahead during a scan.
constexpr ULONG kEvalStopFlags = fZPMP_ADAPTER_RESET_IN_PROGRESS | fZPMP_ADAPTER_HALT_IN_PROGRESS |
                                 fZPMP_ADAPTER_RADIO_OFF | fZPMP_ADAPTER_IDLE_RADIO_OFF | fZPMP_ADAPTER_NIC_NOT_EXIST;

// Frames that needed a retry count as much as those sent at once, so the sum measures traffic and
// not link quality.
ULONG OneSecondFrames(const ADAPTER* pAd) {
    const ZEV_COUNTERS& c = pAd->Counter.ZEVCounters;
    return c.OneSecTxNoRetryOkCount + c.OneSecTxRetryOkCount + c.OneSecRxOkCnt;
}

// Arms the port's evaluation timer for a path evaluation: 300 ms and the low-traffic marker at 50 frames a
// second or fewer, else 20 ms.
void ArmPathEvaluation(PADAPTER pAd, PPORT pPort) {
    // The limit itself counts as low: 50 frames give 300 ms, 51 give 20 ms.
    const bool low = OneSecondFrames(pAd) <= kLowTrafficFrames;
    // Must be kept until the timer's command has run, because ApplyPathFromSample picks its RSSI
    // source by this marker.
    pAd->RxAnt.bLowTraffic = low ? 1 : 0;
    PlatformSetTimer(pPort, &pPort->Mlme.AsicRxAntEvalTimeoutTimer, low ? kEvalIdleMs : kPathEvalBusyMs);
}

// Applies the receive path chosen from the chain RSSI of a port's sample.
void ApplyPathFromSample(PADAPTER pAd, const RSSI_SAMPLE& s) {
    // Under low traffic the latest reading decides, otherwise the running average.
    const CHAR* rssi = pAd->RxAnt.bLowTraffic ? s.LastRssi : s.AvgRssi;
    // The path is stored first because BbSetRxAntByRxPath receives only the adapter and no path
    // argument.
    pAd->RxAnt.RealRxPath = KxRxPathFromRssi(pAd, rssi[0], rssi[1], rssi[2]);
    BbSetRxAntByRxPath(pAd);
}

}  // namespace

void AsicVCOCalibration(PADAPTER pAd) {
    (void)pAd;
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_CHIP, "AsicVCOCalibration\n");
}

void StopFrequencyCalibration(PADAPTER pAd) {
    // With the feature off the three fields keep whatever they held; they are not cleared.
    if (!pAd->HwCfg.FreqCalibrationCtrl.bEnableFrequencyCalibration) return;
    pAd->HwCfg.FreqCalibrationCtrl.AdaptiveFreqOffset = 0;
    pAd->HwCfg.FreqCalibrationCtrl.LatestFreqOffsetOverBeacon = 0;
    pAd->HwCfg.FreqCalibrationCtrl.bApproachFrequency = FALSE;
}

void FrequencyCalibration(PADAPTER pAd) {
    if (!pAd->HwCfg.FreqCalibrationCtrl.bEnableFrequencyCalibration) {
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_CHIP,
                 "[Frequency Calibration] Quit FrequencyCalibration(), since bEnableFrequencyCalibration = false\n");
        return;
    }
    // The correction itself needs the chip's frequency-offset register, which this chip does not have.
    pAd->HwCfg.FreqCalibrationCtrl.bApproachFrequency = FALSE;
}

void AsicSetRxAnt(PADAPTER pAd, UCHAR Ant) {
    PPORT pPort = pAd->PortList[0];
    // A missing port 0 does not block the switch; only a port with bPPAD equal to 1 does.
    if (DiversityMode(pAd) != 1 || (pPort != nullptr && pPort->bPPAD == 1)) return;
    if (Stopped(pAd, kEvalStopFlags | fZPMP_ADAPTER_BSS_SCAN_IN_PROGRESS)) return;
    ULONG value = 0;
    MacIoRead32(pAd, kLegacyRxAntRegister, &value);
    // Both bits are cleared, then bit 3 alone is set for antenna 0. From 0x808, antenna 0 gives
    // 0x008 and any other antenna gives 0.
    value &= ~((1u << 3) | (1u << 11));
    if (Ant == 0) value |= 1u << 3;
    (void)kMcuRxAntCommand;  // the MCU mailbox has no effect on this chip
    MacIoWrite32(pAd, kLegacyRxAntRegister, value);
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_CHIP,
             Ant == 0 ? "AsicSetRxAnt, switch to main antenna\n" : "AsicSetRxAnt, switch to aux antenna\n");
}

UCHAR KxRxPathFromRssi(PADAPTER pAd, CHAR Rssi0, CHAR Rssi1, CHAR Rssi2) {
    const auto& nic = pAd->HwCfg.AntCfgNic.field;
    // With any other path configuration the current choice is handed back, so the caller's
    // assignment changes nothing.
    if (nic.TxPath != 2 || nic.RxPath != 3) return pAd->RxAnt.RealRxPath;
    const int best = Rssi0 > Rssi1 ? Rssi0 : Rssi1;
    // The sum is done in int, so adding the margin cannot wrap a CHAR. With -50, -60 and -70, -70
    // + 20 reaches -50 and gives 3; with -71 as the third value it falls short and gives 2.
    return Rssi2 + kRxPathMargin >= best ? 3 : 2;
}

void AsicEvaluateRxAnt(PADAPTER pAd, PPORT pPort) {
    if (pPort == nullptr || Stopped(pAd, kEvalStopFlags)) return;
    // Access-point subtypes leave here, before the scan, diversity and power-save tests below.
    if (pPort->PortSubtype == PORTSUBTYPE_OS_AP || pPort->PortSubtype == PORTSUBTYPE_P2PGO ||
        pPort->PortSubtype == PORTSUBTYPE_DRIVER_AP) {
        ApMlmeAsicEvaluateRxAnt(pAd);
        return;
    }
    if (Stopped(pAd, fZPMP_ADAPTER_BSS_SCAN_IN_PROGRESS)) return;
    const bool connected = (pPort->OpStatusFlags & fOP_STATUS_MEDIA_CONNECTED) != 0;
    if (DiversityMode(pAd) != 1 || pPort->bPPAD) {
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_CHIP, "AsicEvaluateRxAnt : RealRxPath=%d \n", pAd->RxAnt.RealRxPath);
        // In power save neither the path is applied nor the timer armed, so this round has no end
        // step.
        if (pAd->StaCfg.Psm == 1) return;
        BbSetRxAntByRxPath(pAd);
        // An unconnected port only has its stored path applied again.
        if (connected) ArmPathEvaluation(pAd, pPort);
        return;
    }
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_CHIP, "AntDiv - before evaluate Pair1-Ant (%d,%d)\n",
             pAd->RxAnt.Pair1PrimaryRxAnt, pAd->RxAnt.Pair1SecondaryRxAnt);
    // Listening moves to the secondary antenna for the whole period. The packet count restarts at
    // 0 so that AsicRxAntEvalAction can tell whether anything was received meanwhile.
    AsicSetRxAnt(pAd, pAd->RxAnt.Pair1SecondaryRxAnt);
    pAd->RxAnt.EvaluatePeriod = 1;
    pAd->RxAnt.RcvPktNumWhenEvaluate = 0;
    pAd->RxAnt.EvaluateStableCnt = 0;
    PlatformSetTimer(pPort, &pPort->Mlme.AsicRxAntEvalTimeoutTimer, connected ? kPairEvalConnectedMs : kEvalIdleMs);
}

void AsicRxAntEvalTimeoutTimerCallback(PVOID, PVOID FunctionContext, PVOID, PVOID) {
    auto* pPort = static_cast<PPORT>(FunctionContext);
    if (pPort == nullptr || pPort->pAd == nullptr) return;
    PADAPTER pAd = pPort->pAd;
    // Only halt and removal are tested here; reset and radio-off are checked again when
    // AsicRxAntEvalAction runs, as they may change while the command waits.
    if (Stopped(pAd, fZPMP_ADAPTER_HALT_IN_PROGRESS | fZPMP_ADAPTER_SURPRISE_REMOVED)) return;
    KXEnqueueInternalCmd(pAd, pPort, KX_CMD_PERFORM_SOFT_DIVERSITY, nullptr, 0);
}

void AsicRxAntEvalAction(PADAPTER pAd) {
    constexpr ULONG kStop = fZPMP_ADAPTER_RESET_IN_PROGRESS | fZPMP_ADAPTER_HALT_IN_PROGRESS | fZPMP_ADAPTER_RADIO_OFF |
                            fZPMP_ADAPTER_NIC_NOT_EXIST;
    PPORT pPort = pAd->PortList[0];
    if (pPort == nullptr || Stopped(pAd, kStop)) return;
    RX_ANT_CTRL& a = pAd->RxAnt;
    if (DiversityMode(pAd) == 1 && !pPort->bPPAD) {
        // Without a received packet the secondary average says nothing about this period, so the
        // primary stays. A tie goes to the secondary.
        if (a.RcvPktNumWhenEvaluate != 0 && a.Pair1AvgRssi[1] >= a.Pair1AvgRssi[0]) {
            const UCHAR primary = a.Pair1PrimaryRxAnt;
            // The radio is already on the secondary antenna, so a win needs only the bookkeeping
            // swapped, antennas and averages together, to keep index 0 matched to the primary.
            a.Pair1PrimaryRxAnt = a.Pair1SecondaryRxAnt;
            a.Pair1SecondaryRxAnt = primary;
            const SHORT rssi = a.Pair1AvgRssi[0];
            a.Pair1AvgRssi[0] = a.Pair1AvgRssi[1];
            a.Pair1AvgRssi[1] = rssi;
            // Converts 1/8 dB to dB: averages of -480 and -400 swap, and -400 >> 3 stores -50.
            a.Pair1LastAvgRssi = static_cast<SHORT>(a.Pair1AvgRssi[0] >> 3);
        } else {
            // The primary won, so the switch made at the start of the evaluation is undone.
            AsicSetRxAnt(pAd, a.Pair1PrimaryRxAnt);
        }
        a.EvaluatePeriod = 0;
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_CHIP,
                 "AsicRxAntEvalAction::After Eval(fix in #%d), <%d, %d>, RcvPktNumWhenEvaluate=%d\n",
                 a.Pair1PrimaryRxAnt, a.Pair1AvgRssi[0], a.Pair1AvgRssi[1], static_cast<int>(a.RcvPktNumWhenEvaluate));
        return;
    }
    if (pAd->StaCfg.Psm == 1) return;
    ApplyPathFromSample(pAd, pPort->RssiSample);
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_CHIP,
             "AsicRxAntEvalTimeoutTimerCallback : RealRxPath=%d, AvgRssi=%d, AvgRssi2=%d, AvgRssi3=%d \n", a.RealRxPath,
             pPort->RssiSample.AvgRssi[0], pPort->RssiSample.AvgRssi[1], pPort->RssiSample.AvgRssi[2]);
}

void ApMlmeAsicEvaluateRxAnt(PADAPTER pAd) {
    PPORT pPort = pAd->PortList[0];
    if (pPort == nullptr) return;
    BbSetRxAntByRxPath(pAd);
    ArmPathEvaluation(pAd, pPort);
}

void ApMlmeAsicRxAntEvalTimeout(PADAPTER pAd) {
    // The beaconing port may have gone since the timer was armed; the path then stays as it was.
    PPORT pPort = pAd->BeaconPort.pApGoPort;
    if (pPort == nullptr) return;
    ApplyPathFromSample(pAd, pPort->RssiSample);
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_CHIP,
             "ApMlmeAsicRxAntEvalTimeout : RealRxPath=%d, AvgRssi0=%d, AvgRssi1=%d, AvgRssi2=%d \n",
             pAd->RxAnt.RealRxPath, pPort->RssiSample.AvgRssi[0], pPort->RssiSample.AvgRssi[1],
             pPort->RssiSample.AvgRssi[2]);
}

BOOLEAN MDSMCalculateMaxTxPower(PADAPTER pAd, CHAR MaxTxPowerLevel, CHAR LocalPowerConstraint) {
    // -1 stands for no constraint: a level of 20 with constraint 3 gives 17, with -1 it gives 20.
    const CHAR constraint = LocalPowerConstraint == -1 ? 0 : LocalPowerConstraint;
    pAd->StaCfg.MDSMCtrl.associatedStaMSDMCapable.acceptableMaxTxPower =
        static_cast<CHAR>(MaxTxPowerLevel - constraint);
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_CHIP,
             "TPC: %s: pAd->StaCfg.MDSMCtrl.associatedStaMSDMCapable.acceptableMaxTxPower = %d, MaxTxPower = %d "
             "dBm, MaxTxPowerLevel = %d dBm, LocalPowerConstraint = %d dBm\n",
             __func__, pAd->StaCfg.MDSMCtrl.associatedStaMSDMCapable.acceptableMaxTxPower, MaxTxPowerLevel,
             MaxTxPowerLevel, LocalPowerConstraint);
    return TRUE;
}

// The caller must provide at least 4 writable bytes; the length byte of 2 counts only the two
// power values behind the header.
void MDSMCreatePowerCapabilityIE(PADAPTER pAd, PUCHAR pOutput) {
    pOutput[0] = kPowerCapabilityId;
    pOutput[1] = 2;
    pOutput[2] = pAd->StaCfg.MDSMCtrl.MinTxPowerCapability;
    pOutput[3] = pAd->StaCfg.MDSMCtrl.MaxTxPowerCapability;
}
