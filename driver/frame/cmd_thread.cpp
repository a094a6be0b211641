// The internal command thread and its dispatcher. Commands run strictly one after another here; a command
// may block (register access, sleeps, pipe resets) and delays every command behind it. Commands touch
// adapter state without further locks: they rely on this serialisation.
#include "driver/frame/cmd_thread.h"

#include <array>

#include "driver/byte_order.h"
#include "driver/chip/beacon_thread.h"
#include "driver/chip/calibration.h"
#include "driver/chip/hw_register.h"
#include "driver/chip/key_install.h"
#include "driver/chip/led_ctrl.h"
#include "driver/chip/protection.h"
#include "driver/chip/radio_power.h"
#include "driver/chip/reg_access.h"
#include "driver/chip/wtbl.h"
#include "driver/chip/wtbl_ba_rate.h"
#include "driver/datapath/datapath.h"
#include "driver/frame/device_power.h"
#include "driver/frame/ndis_common.h"
#include "driver/frame/nic_cfg.h"
#include "driver/frame/port.h"
#include "driver/frame/sw_ctrl.h"
#include "driver/linkext/linkext.h"
#include "driver/mlme/mlme.h"
#include "driver/oid/native_key_records.h"
#include "driver/oid/oid.h"
#include "driver/oid/oid_set_legacy.h"
#include "driver/p2p/p2p_ctrl.h"
#include "driver/security/security.h"
#include "driver/softap/ap.h"
#include "driver/softap/mac_table.h"
#include "driver/sta/sta_services.h"
#include "driver/usb/bulk_in.h"
#include "driver/usb/hif_cfg.h"
#include "driver/usb/mgmt_ring.h"
#include "driver/wps/wps.h"
#include "platform/ndis/ndis_oid.h"
#include "platform/trace/trace.h"

namespace {

// Payload field readers: little-endian at a fixed offset of the record's 256-byte buffer.
ULONG PayloadU32(const UCHAR* p, ULONG offset) { return KxGetLe32(p + offset); }

// A port index taken from a payload or an adapter field: the port, or nullptr when there is none.
PPORT PortAt(PADAPTER pAd, ULONG index) { return index < MAX_NUM_OF_PORTS ? pAd->PortList[index] : nullptr; }

// Refuses a command whose port lookup gave nullptr, with a trace of its id. The handlers chain it
// in their conditions, so an out-of-range port number drops the command instead of being
// dereferenced.
bool CheckPort(PPORT pPort, ULONG CmdId) {
    if (pPort != nullptr) return true;
    DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_CMD, "KXUSBCmdHander: Cmd 0x%x names no port, dropped\n", CmdId);
    return false;
}

// A key command of the native key requests: the station commands carry the request's port number, then the
// request's record (a default key, or the whole key-mapping array); the access-point commands the record
// alone and act on the port that queued them. The request waits for the outcome: it is completed here.
void CmdAddKey(PADAPTER pAd, PPORT pPort, ULONG CmdId, PUCHAR pBuffer, ULONG BufferLen) {
    const bool sta = CmdId == KX_CMD_ADD_STA_MAPPING_KEY || CmdId == KX_CMD_ADD_STA_DEFAULT_KEY;
    const bool mapping = CmdId == KX_CMD_ADD_STA_MAPPING_KEY || CmdId == KX_CMD_ADD_AP_MAPPING_KEY;
    NDIS_STATUS status = NDIS_STATUS_INVALID_DATA;
    PPORT pTarget = pPort;
    ULONG at = 0;
    if (sta) {
        // A payload too short for the port number gives nullptr and ends at CheckPort. That also
        // keeps BufferLen - at from wrapping below zero: a station command gets to the install
        // calls only with at least 4 bytes, and exactly 4 leaves a record length of 0.
        pTarget = BufferLen >= sizeof(ULONG) ? PortAt(pAd, PayloadU32(pBuffer, 0)) : nullptr;
        at = sizeof(ULONG);
    }
    if (!CheckPort(pTarget, CmdId)) {
        status = NDIS_STATUS_FAILURE;
    } else if (mapping) {
        status = N6InstallKeyMappingRecords(pAd, pTarget, pBuffer + at, BufferLen - at, sta ? TRUE : FALSE);
    } else {
        status = N6InstallDefaultKeyRecord(pAd, pTarget, pBuffer + at, BufferLen - at, sta ? TRUE : FALSE);
    }
    if (status != NDIS_STATUS_SUCCESS) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_CMD, "KXUSBCmdHander: Cmd 0x%x installed no key (0x%x)\n", CmdId,
                 static_cast<unsigned>(status));
    }
    // Reached on every path, including a missing port, because the key request stays pending until
    // this completion.
    PlatformOsCompletePendingOid(pAd, N6_COMPLETE_OID_KEY, status);
}

// Installs the pairwise key of the port's MAC-table entry of Wcid in the chip.
void CmdAsicAddKey(PADAPTER pAd, PPORT pPort, USHORT Wcid, UCHAR KeyIdx) {
    // The key is taken from the MAC-table entry at run time, not from the command, so an entry
    // that went away after the command was queued installs nothing.
    PMAC_TAB_ENTRY pEntry = MacTabFindEntryByWcid(pPort, Wcid);
    if (pEntry == nullptr) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_CMD, "[%s %d]Error: pWcidMacTabEntry NULL;AsicAddRemoveKey Fail\n",
                 __func__, __LINE__);
        return;
    }
    AsicAddRemoveKey(pAd, pPort, 1, pPort->OwnMACAddressIdx, KeyIdx, static_cast<UCHAR>(Wcid), 1, &pEntry->PairwiseKey,
                     pPort->CurrentAddress);
}

// Arms the group owner's two software timers for a coming target beacon time. Times are in TSF
// microseconds, and the shift by 10 turns them into units of 1024 microseconds for the timers.
// TbttNextTargetTimePoint carries the target from one call to the next. A port that is not group
// owner, or a P2P device port that is missing or has P2POperation below 1, leaves the timers
// alone.
void CmdSetTbttTimer(PADAPTER pAd, PPORT pPort) {
    P2P_CTRL* pP2p = pAd->pP2pCtrll;
    PPORT pP2pDevicePort = pP2p ? pP2p->pP2pDevicePort : nullptr;
    if (pP2pDevicePort == nullptr || pP2pDevicePort->P2PCfg.P2POperation < 1 || pPort->P2PCfg.bGroupOwner != 1) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_CMD, "%s: (KX_CMD_SET_TBTT_TIMER) not a group owner\n", __func__);
        return;
    }
    P2P_CFG& cfg = pPort->P2PCfg;
    const ULONG T = KxAsicReadTsfLow(pAd);  // microseconds
    // A BeaconPeriod of 100 gives 102400 microseconds, 200 gives 204800.
    const ULONG period = (pPort->CommonCfg.BeaconPeriod / 100) * 102400;
    ULONG duration;
    // The stored target has passed, so the chip's own countdown sets a new one: T = 1000000 with
    // 51200 left gives target 1051200 and duration 50.
    if (T > cfg.TbttNextTargetTimePoint) {
        const ULONG toTbtt = KxAsicReadTimeToTbtt(pAd);
        cfg.TbttNextTargetTimePoint = toTbtt + T;
        duration = (toTbtt >> 10) & 0xFFFF;
    } else {
        // A target still ahead is used if at least 20 units remain: 30720 microseconds give d =
        // 30, the timers run 30 units and the target moves on one period for the next call.
        ULONG d = ((cfg.TbttNextTargetTimePoint - T) >> 10) & 0xFFFF;
        if (d >= 20) {
            duration = d;
            cfg.TbttNextTargetTimePoint += period;
        } else {
            // Too close to the stored target, so one more period is added to the chip's countdown.
            // With period 102400 and 10240 left, duration is 112640 >> 10 = 110.
            const ULONG toTbtt = KxAsicReadTimeToTbtt(pAd);
            cfg.TbttNextTargetTimePoint = period + toTbtt + T;
            duration = ((period + toTbtt) >> 10) & 0xFFFF;
        }
    }
    for (PPLATFORM_TIMER pTimer : std::array<PPLATFORM_TIMER, 2>{&cfg.P2pSwTbttTimer, &cfg.P2pSwPreTbttTimer}) {
        BOOLEAN cancelled = FALSE;
        PlatformCancelTimer(pTimer, &cancelled);
    }
    PlatformSetTimer(pPort, &cfg.P2pSwTbttTimer, duration);
    PlatformSetTimer(pPort, &cfg.P2pSwPreTbttTimer, duration);
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_CMD,
             "%s: (KX_CMD_SET_TBTT_TIMER) BeaconPeriod=%d, TimeTillTbtt=%d, TbttNextTargetTimePoint=%d, DW0=%d\n",
             __func__, pPort->CommonCfg.BeaconPeriod, duration, cfg.TbttNextTargetTimePoint, T);
}

// Only BcnSendType 1 sends beacons through this command. The port comes from BeaconPort, not from
// the command, and KxBeaconKick has the last word on whether KxSendPortBeacon is called.
void CmdSendBeacon(PADAPTER pAd) {
    if (pAd->BcnSendType != 1) return;
    PPORT pPort = pAd->BeaconPort.pApGoPort;
    if (pPort == nullptr) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_CMD, "[%s %d] Error/Warn: pAd->BeaconPort.pApGoPort = NULL \n", __func__,
                 __LINE__);
        return;
    }
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_CMD, "%s   KX_CMD_SEND_BEACON, PortNumber = %d\n", __func__,
             pPort->PortNumber);
    if (KxBeaconKick(pAd, pPort, __func__)) KxSendPortBeacon(pAd, pPort);
}

// Hardware radio switch and push button, from the GPIO levels (a legacy register: it reads 0 here).
void CmdCheckGpio(PADAPTER pAd, PPORT pPort) {
    ULONG gpio = KxAsicReadGpio(pAd);
    if (pAd->bHwRadioSwitch == 1 && pPort->GPIOMode == 0) {
        pAd->HwRadio = (gpio & LEGACY_GPIO_RADIO_SWITCH_ON) != 0 ? 1 : 0;
        // The radio is on only when the hardware switch and the software setting both allow it.
        // The comparison with bRadioOn below makes the code act on a change, so polling an unmoved
        // switch does nothing.
        UCHAR radio = (pAd->HwRadio && pAd->SwRadio) ? 1 : 0;
        if (radio != pAd->bRadioOn) {
            pAd->bRadioOn = radio;
            if (radio) {
                MlmeRadioOn(pAd, pPort);
            } else {
                DisconnectRequest(pAd, pPort, nullptr, nullptr, 1);
                MlmeRadioOff(pAd, pPort);
            }
            PlatformIndicateCurrentPhyPowerState(pAd, 0, 0xFFFFFFFF);
        }
    }
    // PbcCheck allows one look at the button per arming: it is cleared here whatever the level
    // shows, and has to be set again before the button counts once more.
    if ((pAd->HwButtonFlags & 0x80) != 0 && pAd->bRadioOn && (pAd->LedMode & 0x7F) != 0x40 && pPort->PbcCheck == 1) {
        pPort->PbcCheck = 0;
        ULONG bit = pPort->GPIOMode == 1 ? LEGACY_GPIO_PBC_MODE1 : LEGACY_GPIO_PBC;
        if ((gpio & bit) == 0) {
            // Pressed: the utility polling the button is told once (its WPS status starts again from
            // idle); unless it runs the sessions of the button itself, a WPS push-button session the user
            // asked for.
            WSC_CTRL& wsc = pPort->WscControl;
            wsc.WscStatus = STATUS_WSC_NOTUSED;
            if (wsc.WscHwPbcCheckArmed) {
                pAd->WscHwPbcPressed = 1;
                wsc.WscHwPbcCheckArmed = 0;
            }
            if (!wsc.WscHwPbcByUtility) {
                wsc.WscUserSession = 1;
                WscDisconnectBeforeHwPbc(pAd, pPort);
                // The pause sits between the disconnect and the new session, and every queued
                // command waits through it because it runs on the command thread.
                PlatformStallExecution(1000000);
                WscHwPBCAction(pAd, pPort);
            }
        }
    }
}

// Reception that stopped: while the station is associated or connecting, beacons and answers come every
// second, so a frame read out with the device for kRxQuietSecondsToReset whole seconds with nothing
// completed is one the device will never answer (the RX queue counter that would tell is not there in this
// chip). The bulk-in reset takes it back and posts fresh reads.
constexpr ULONG kRxQuietSecondsToReset = 2;

void CmdUsbRxWatch(PADAPTER pAd, PPORT pPort) {
    HIF_CFG* pHif = pAd->pHifCfg;
    if (pHif == nullptr) return;
    const bool moved = pHif->BulkInComplete != pHif->RxWatchBulkInCount;
    pHif->RxWatchBulkInCount = pHif->BulkInComplete;
    const bool expected = pPort != nullptr && ((pPort->OpStatusFlags & fOP_STATUS_INFRA_ON) != 0 ||
                                               pPort->CntlMachine.CurrState != CNTL_IDLE);
    // States in which silence is normal or a reset is already under way. Each of them restarts the
    // count, so the quiet seconds must follow one another without a break.
    constexpr ULONG kNoReset = fZPMP_ADAPTER_RESET_IN_PROGRESS | fZPMP_ADAPTER_BULKIN_RESET |
                               fZPMP_ADAPTER_HALT_IN_PROGRESS | fZPMP_ADAPTER_NIC_NOT_EXIST | fZPMP_ADAPTER_POWER_DOWN |
                               fZPMP_ADAPTER_RADIO_OFF | fZPMP_ADAPTER_IDLE_RADIO_OFF;
    if (moved || !expected || pHif->PendingRx <= 0 || !pAd->InitProgress.bInitComplete ||
        KX_TEST_FLAGS(pAd, kNoReset)) {
        pHif->RxWatchQuietSeconds = 0;
        return;
    }
    // With the limit at 2, the first quiet second leaves the counter at 1 and returns; the second
    // goes on to the reset.
    if (++pHif->RxWatchQuietSeconds < kRxQuietSecondsToReset) return;
    pHif->RxWatchQuietSeconds = 0;
    DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_CMD, "Bulk-in read unanswered for %u s; the pipes are reset\n",
             kRxQuietSecondsToReset);
    // Raised before queueing so that the next second's call finds it in kNoReset and queues no
    // second reset. If the command cannot be queued the flag comes down again, otherwise it would
    // hold the watch off with no reset on its way.
    KX_SET_FLAG(pAd, fZPMP_ADAPTER_BULKIN_RESET);
    const UCHAR payload[4] = {0, 0, 0, 0};
    if (KXEnqueueInternalCmd(pAd, pAd->PortList[0], KX_CMD_USB_RESET_BULK_IN, payload, sizeof(payload)) !=
        NDIS_STATUS_SUCCESS) {
        KX_CLEAR_FLAG(pAd, fZPMP_ADAPTER_BULKIN_RESET);
    }
}

// The one-second work.
void CmdPeriodicExec(PADAPTER pAd) {
    ULONG oneSec = pAd->Mlme.MlmeSecondCount;
    // Calibrates in seconds 0, 5, 10 and so on, but not while the idle radio-off flag is set.
    if (oneSec % 5 == 0 && !KX_TEST_FLAG(pAd, fZPMP_ADAPTER_IDLE_RADIO_OFF)) AsicVCOCalibration(pAd);
    PPORT pPort = pAd->PortList[0];  // the only port
    if (pPort != nullptr && pPort->bActive) {
        // Port 0 counts as an access point only with the adapter in AP mode and the driver's own
        // AP subtype; another port needs the OS AP subtype. A port that is neither access point,
        // group owner nor port 0 gets no periodic work below.
        bool softAp =
            pPort->SoftAP.bAPStart &&
            ((pPort->PortNumber == 0 && pAd->OpMode == OPMODE_AP && pPort->PortSubtype == PORTSUBTYPE_DRIVER_AP) ||
             (pPort->PortNumber != 0 && pPort->PortSubtype == PORTSUBTYPE_OS_AP));
        bool go = pPort->P2PCfg.bGroupOwner && pPort->PortSubtype == PORTSUBTYPE_P2PGO;
        if (softAp || go) {
            ApMlmePeriodicExec(pAd, pPort);
        } else if (pPort->PortNumber == 0) {
            STAMlmePeriodicExec(pAd);
        }
    }
    ZPUSB_EndpointUsage(pAd);
    CmdUsbRxWatch(pAd, pPort);
}

// Looks for a stuck read in two steps: without a new bulk-in completion, one call saves the
// receive queue reading and a later one compares with it. A completion in between restarts the
// check.
void CmdUsbRxCheck(PADAPTER pAd, PPORT pPort) {
    HIF_CFG* pHif = pAd->pHifCfg;
    if (pHif->BulkInComplete != pHif->RxCheckBulkInCount) {
        pHif->RxCheckBulkInCount = pHif->BulkInComplete;
        pHif->RxCheckQueueReading = 0;
        return;
    }
    if (KX_TEST_FLAGS(pAd, 0x008A01C0)) return;
    ULONG reading = KxAsicReadRxQueueCount(pAd);
    // Keeps the lowest bit of the count field, which is the value of one queued unit: a mask of
    // 0xFF00, for example, would give 0x0100.
    constexpr ULONG kOneQueued = LEGACY_RXQ_PCNT_COUNT_MASK & ~(LEGACY_RXQ_PCNT_COUNT_MASK << 1);
    if (pHif->RxCheckQueueReading == 0) {
        // A saved value of 0 is the same as nothing saved, so an empty queue makes the next call
        // take its first reading again.
        pHif->RxCheckQueueReading = reading & LEGACY_RXQ_PCNT_COUNT_MASK;
    } else if (reading >= kOneQueued && reading >= pHif->RxCheckQueueReading) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_CMD,
                 "RX URB no responding, RXQPCNT=0x%02x, will retry bulk in, BulkInCount=%d\n", reading,
                 pHif->BulkInComplete);
        pHif->RxCheckBulkInCount = 0;
        pHif->RxCheckQueueReading = 0;
        KX_SET_FLAG(pAd, fZPMP_ADAPTER_BULKIN_RESET);
        KXEnqueueInternalCmd(pAd, pPort, KX_CMD_USB_RESET_BULK_IN, nullptr, 0);
    }
}

// Rate adaptation (every 100 ms tick) and the one-second counters.
void CmdQuickPeriodicExec(PADAPTER pAd, PPORT pPort) {
    pAd->RaCmdCount++;
    LARGE_INTEGER now;
    NdisGetCurrentSystemTime(&now);
    pAd->LastRaTime = static_cast<ULONGLONG>(now.QuadPart);
    // True on each fifth tick, about every 500 ms; the quick rate checks below run on the other
    // ticks too, when their flag is set.
    bool tick5 = pAd->Mlme.MlmeTickCount % 5 == 0;
    if (pPort != nullptr && pPort->bActive) {
        // bAPStart is required of an access point but not of a P2P group owner, which the subtype
        // alone selects. The station branch needs a link, infrastructure or ad hoc.
        if (((pPort->PortType == PORT_TYPE_EXT_AP || pAd->OpMode == OPMODE_AP) && pPort->SoftAP.bAPStart) ||
            pPort->PortSubtype == PORTSUBTYPE_P2PGO) {
            if (pPort->bApQuickRateCheck) ApMlmeQuickResponeForRateUpExec(pAd, pPort);
            if (tick5) ApMlmeDynamicTxRateSwitching(pAd, pPort);
        } else if ((pPort->PortType == PORT_TYPE_EXT_STA || pPort->PortType == PORT_TYPE_P2P_CLIENT) &&
                   (pPort->OpStatusFlags & (fOP_STATUS_INFRA_ON | fOP_STATUS_ADHOC_ON)) != 0) {
            if (pAd->bStaQuickRateCheck) StaQuickResponeForRateUpExec(pAd, pPort);
            if (tick5) MlmeDynamicTxRateSwitching(pAd, pPort);
        }
    }
    // RaCmdCount counts runs of this command, not ticks: ten runs at one per 100 ms tick make up
    // the second. Finished values are copied before the clearing, or the second's result would be
    // lost.
    if (pAd->RaCmdCount % 10 == 0) {
        HIF_CFG* pHif = pAd->pHifCfg;
        pHif->BulkLastOneSecCount = pHif->BulkOutOneSecCount[0] + pHif->BulkOutOneSecCount[1];
        pHif->BulkOutOneSecCount[0] = 0;
        pHif->BulkOutOneSecCount[1] = 0;
        ZEV_COUNTERS& c = pAd->Counter.ZEVCounters;
        c.LastOneSecTxNoRetryOkCount = c.OneSecTxNoRetryOkCount;
        c.LastOneSecRxOkCnt = c.OneSecRxOkCnt;
        c.LastOneSecRxFcsErrCnt = c.OneSecRxFcsErrCnt;
        c.OneSecTxNoRetryOkCount = 0;
        c.OneSecTxRetryOkCount = 0;
        c.OneSecTxFailCount = 0;
        c.OneSecRxOkCnt = 0;
        c.OneSecRxFcsErrCnt = 0;
        c.OneSecAggCnt = 0;
        c.OneSecNoAggCnt = 0;
        c.OneSecRxMgmtCnt = 0;
        c.OneSecRxLinkMgmtCnt = 0;
        c.OneSecFalseCCACnt = 0;
        c.OneSecBeaconSentCnt = 0;
        pAd->OneSecRxOkDataCnt = 0;
    }
}

// Chooses between the access-point and the station antenna evaluation. The adapter mode decides
// first; failing that, a port acting as group owner also counts as an access point.
void CmdSoftDiversity(PADAPTER pAd, PPORT pPort) {
    bool ap = pAd->OpMode == OPMODE_AP;
    PPORT p0 = pAd->PortList[0];
    if (!ap && pAd->OpMode == OPMODE_STA && p0 != nullptr && p0->PortSubtype == PORTSUBTYPE_P2PGO &&
        p0->PortType == PORT_TYPE_EXT_STA) {
        ap = true;
    }
    if (!ap && pPort != nullptr) {
        PPORT pFirst = PortAt(pAd, pPort->P2PCfg.PortNumberOfP2pClient);
        PPORT pSecond = PortAt(pAd, pPort->P2PCfg.PortNumberOfP2pGo);
        if (pAd->OpMode == 3 && pFirst != nullptr && pFirst->bActive && pFirst->PortNumber != 0 &&
            pFirst->PortType < 3 && pFirst->PortSubtype == PORTSUBTYPE_P2PGO) {
            ap = true;
        } else if (pSecond != nullptr && pSecond->bActive && pSecond->PortType == PORT_TYPE_P2P_GO) {
            ap = true;
        }
    }
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_CMD, "[%s %d]KX_CMD_PERFORM_SOFT_DIVERSITY\n", __func__, __LINE__);
    if (ap) {
        ApMlmeAsicRxAntEvalTimeout(pAd);
    } else {
        AsicRxAntEvalAction(pAd);
    }
}

// Wipes what the chip holds for one WCID: the rate table, then the block-ack sessions of all eight
// TIDs, with 1 and with 2 as the last argument, 16 calls in all, and last the entry itself.
void CmdResetWtbl(PADAPTER pAd, UCHAR Wcid) {
    const ULONG zeroRates[8] = {};
    KxAsicWtblSetTxRates(pAd, Wcid, 0, zeroRates);
    for (UCHAR tid = 0; tid < 8; ++tid) {
        AsicUpdateBASession(pAd, Wcid, tid, 0, 0, 0, 1);
        AsicUpdateBASession(pAd, Wcid, tid, 0, 0, 0, 2);
    }
    KxAsicDelWcidTab(pAd, Wcid);
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_CMD, "%s  KX_CMD_RESET_WTBL   wcid %d \n", __func__, Wcid);
}

void TraceDefault() { DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_CMD, "--> Control Thread !! ERROR !! default ???? \n"); }

// Hands a row of the build's own edge to its handler; an id the build has no row for only traces.
void RunBusCmd(PADAPTER pAd, PPORT pPort, ULONG CmdId, PUCHAR pBuffer, ULONG BufferLen) {
    if (pAd->pfnBusCmdHandler == nullptr || !pAd->pfnBusCmdHandler(pAd, pPort, CmdId, pBuffer, BufferLen)) {
        TraceDefault();
    }
}

// Commands that get past the gate for an absent, halting or powered-down device. A set-power
// command has to, since it can arrive while fZPMP_ADAPTER_POWER_DOWN is set and would otherwise be
// failed by that very state.
bool AlwaysRuns(ULONG CmdId) {
    return CmdId == KX_CMD_SET_POWER || CmdId == KX_CMD_ZPMP_SHUTDOWN || CmdId == ZEV_OID_N5_QUERY_RESEND_RX_IRP;
}

}  // namespace

// Runs until TerminateThreads is set. Each pass pops commands from the queue and hands them to
// KXUSBCmdHander one by one; the flush after the loop gives back what is still queued.
void KxUsbCmdThreadBody(PADAPTER pAd) {
    if (pAd->WHQLPatch == 0) {
        KeSetPriorityThread(KeGetCurrentThread(), LOW_REALTIME_PRIORITY);
    } else {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_CMD, "WHQLPatch = %d\n", pAd->WHQLPatch);
    }
    HIF_CFG* pHif = pAd->pHifCfg;
    while (pAd->TerminateThreads == 0) {
        // The timeout makes the thread look at TerminateThreads and the queue even when no one
        // signals the event.
        PlatformWaitEvent(&pHif->hControlThread.WakeEvent, KX_CMD_THREAD_WAIT_MS);
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_CMD, "Command Thread Triggered\n");
        // One pass runs the commands queued before it began; what their runs queue waits for the next
        // wake-up.
        for (LONG pending = pHif->CmdQ.Count; pending > 0; --pending) {
            PINTERNAL_CMD pCmd = nullptr;
            // The lock covers only the pop. The command runs without it, so it may block and may
            // queue further commands itself.
            NdisAcquireSpinLock(&pHif->CmdQLock);
            KxPopInternalCmd(&pHif->CmdQ, &pCmd);
            NdisReleaseSpinLock(&pHif->CmdQLock);
            if (pCmd == nullptr) break;
            // Tested again for each command: once termination is asked for in mid-pass, the rest
            // are not run but answered, so a request waiting on one still completes.
            if (pAd->TerminateThreads == 0) {
                KXUSBCmdHander(pAd, PortAt(pAd, pCmd->PortNum), pCmd->CmdId, pCmd->pBuffer, pCmd->BufferLen);
            } else {
                KxAnswerUnrunCmd(pAd, pCmd->CmdId, NDIS_STATUS_ADAPTER_NOT_READY);
            }
            KxReturnInternalCmdBuffer(pAd, pCmd);
        }
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_CMD, "Command Thread Finished\n");
    }
    // Records queued after the last drain go back unrun.
    KxFlushInternalCmdQueue(pAd, &pHif->CmdQ, &pHif->CmdQLock);
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_CMD, "+ + + + Control Thread Terminated + + + + \n");
}

// Completes the OID request that waits on a command which will not run; commands not listed here
// return silently. A new command that a pended request depends on needs its case here, or the
// request stays pending when the command is refused or skipped at termination.
void KxAnswerUnrunCmd(PADAPTER pAd, ULONG CmdId, NDIS_STATUS Status) {
    ULONG kind = 0;
    switch (CmdId) {
        case KX_CMD_ADD_STA_MAPPING_KEY:
        case KX_CMD_ADD_STA_DEFAULT_KEY:
        case KX_CMD_ADD_AP_DEFAULT_KEY:
        case KX_CMD_ADD_AP_MAPPING_KEY:
        case KX_CMD_ADD_STA_LEGACY_KEY:
            kind = N6_COMPLETE_OID_KEY;
            break;
        case KX_CMD_SET_POWER:
            kind = N6_COMPLETE_OID_SET_POWER;
            break;
        case KX_CMD_QUERY_HW_REGISTER:
            kind = N6_COMPLETE_OID_HW_REGISTER;
            break;
        default:
            return;
    }
    DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_CMD, "%s: Cmd 0x%x not run, its request fails\n", __func__, CmdId);
    PlatformOsCompletePendingOid(pAd, kind, Status);
}

// Runs one command on the command thread. Commands exempt from the gate go first, then the gate
// refuses the rest while the device is gone, halting or powered down, and the switch does the
// work. pPort may be nullptr, so cases that dereference it go through CheckPort or test it first;
// cases with the port number in the payload look the port up themselves.
void KXUSBCmdHander(PADAPTER pAd, PPORT pPort, ULONG CmdId, PUCHAR pBuffer, ULONG BufferLen) {
    if (AlwaysRuns(CmdId)) {
        RunBusCmd(pAd, pPort, CmdId, pBuffer, BufferLen);
        return;
    }
    constexpr ULONG kRefused = fZPMP_ADAPTER_NIC_NOT_EXIST | fZPMP_ADAPTER_HALT_IN_PROGRESS | fZPMP_ADAPTER_POWER_DOWN;
    if (KX_TEST_FLAGS(pAd, kRefused)) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_CMD, "Device not connect or Halt in progress\n");
        // A key request waits for its key command: it is answered, with the key not installed.
        KxAnswerUnrunCmd(pAd, CmdId, NDIS_STATUS_ADAPTER_NOT_READY);
        return;
    }

    switch (CmdId) {
        // This case and the three below act on the port named by the first payload word, which can
        // differ from the one that queued the command.
        case KX_CMD_AP_RESET_REQUEST:
            if (PPORT p = PortAt(pAd, PayloadU32(pBuffer, 0)); CheckPort(p, CmdId)) ApInfoResetHandler(p);
            break;
        case KX_CMD_STA_RESET_REQUEST:
            if (PPORT p = PortAt(pAd, PayloadU32(pBuffer, 0)); CheckPort(p, CmdId)) NdisCommonInfoResetHandler(p);
            break;
        case KX_CMD_STA_UPDTAE_DEFAULT_ID:
            if (PPORT p = PortAt(pAd, PayloadU32(pBuffer, 0)); CheckPort(p, CmdId)) MlmeInfoStaOidSetWEPDefaultKeyID(p);
            break;
        case KX_CMD_RESTART_AP_IS_REQUIRED:
            if (PPORT p = PortAt(pAd, PayloadU32(pBuffer, 0)); CheckPort(p, CmdId)) ApRestartAPHandler(pAd, p);
            break;
        case KX_CMD_ENABLE_PROMISCUOUS:
            MlmeInfoEnablePromiscuousMode(pAd);
            break;
        case KX_CMD_DISABLE_PROMISCUOUS:
            MlmeInfoDisablePromiscuousMode(pAd);
            break;
        case KX_CMD_ADD_STA_MAPPING_KEY:
        case KX_CMD_ADD_STA_DEFAULT_KEY:
        case KX_CMD_ADD_AP_DEFAULT_KEY:
        case KX_CMD_ADD_AP_MAPPING_KEY:
            CmdAddKey(pAd, pPort, CmdId, pBuffer, BufferLen);
            break;
        case KX_CMD_ADD_STA_LEGACY_KEY:
            PlatformOsCompletePendingOid(pAd, N6_COMPLETE_OID_KEY, N5InstallQueuedLegacyKey(pAd, pBuffer, BufferLen));
            break;
        case KX_CMD_BEACON_LOSS_WAKEUP:
            // The event's own wake-up could not reach the firmware at DISPATCH_LEVEL: without this the station
            // would doze on with its access point gone, and the one-second work never sees the loss.
            LeavePM4(pAd);
            pAd->TrackInfo.CountDowntoPsm = KX_PM4_HOLD_OFF_BEACON_LOSS;
            break;
        case KX_CMD_FORCE_SLEEP:
            DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_CMD, "%s() - EnterPM4\n", __func__);
            EnterPM4(pAd, 1);
            break;
        case KX_CMD_DISCONNECT_REQUEST:
            // The port to disconnect is the adapter's active one, not the one that queued the
            // command. The two byte counts only fill the parameters and are dropped.
            if (PPORT p = PortAt(pAd, pAd->ucActivePortNum); CheckPort(p, CmdId)) {
                ULONG bytesRead = 0, bytesNeeded = 0;
                DisconnectRequest(pAd, p, &bytesRead, &bytesNeeded, 0);
            }
            break;
        case KX_CMD_SET_ASIC_WCID:         // nothing to do on this chip
        case KX_CMD_SET_ASIC_WCID_CIPHER:  // legacy registers only (and nothing for a WCID above 31)
        case KX_CMD_BEACON_PORT_UPDATE:    // legacy registers only
        case KX_CMD_RESTORE_MAC_BBP:       // legacy registers only
        case KX_CMD_CTRL_PWR_BIT:          // legacy registers only
        case KX_CMD_DOT11_RTS_THRESHOLD:   // legacy register 0x1344 only
        case KX_CMD_MULTI_WRITE_MAC:       // legacy registers only
        case ZEV_OID_N5_QUERY_USB_RESET_BULK_OUT:
            break;
        case KX_CMD_ASIC_ADD_REMOVE_KEY:
            if (CheckPort(pPort, CmdId)) CmdAsicAddKey(pAd, pPort, pBuffer[0], 0);
            break;
        case KX_CMD_SET_ASIC_RX_WCID:
            // The table index is the first payload word plus 2, so 0 addresses entry 2; the data
            // passed on starts at byte 12.
            AsicUpdateRxWCIDTable(pAd, static_cast<USHORT>(PayloadU32(pBuffer, 0) + 2), pBuffer + 12);
            break;
        case KX_CMD_TXBF_NDPANNOUNCE_GEN:
            if (pAd->OnTestingWHQL == 0 && CheckPort(pPort, CmdId)) {
                TxBfNDPAnnouncementGeneration(pAd, pPort);
            }
            break;
        case KX_CMD_SET_TBTT_TIMER:
            if (CheckPort(pPort, CmdId)) CmdSetTbttTimer(pAd, pPort);
            break;
        case KX_CMD_SEND_BEACON:
            CmdSendBeacon(pAd);
            break;
        case ZP_OID_CHECK_GPIO:
            if (CheckPort(pPort, CmdId)) CmdCheckGpio(pAd, pPort);
            break;
        case KX_CMD_DOT11_POWER_MGMT_REQUEST:
            MlmeInfoPnpSetPowerMgmtMode(pAd, PayloadU32(pBuffer, 0));
            break;
        case KX_CMD_PERIODIC_EXECUT:
            CmdPeriodicExec(pAd);
            break;
        case KX_CMD_USB_RX_CHECK:
            if (CheckPort(pPort, CmdId)) CmdUsbRxCheck(pAd, pPort);
            break;
        case KX_CMD_QKERIODIC_EXECUT:
            CmdQuickPeriodicExec(pAd, pPort);
            break;
        case KX_CMD_ASIC_ADD_REMOVE_KEY2:
            // Works on port 0 whoever queued it, with the MAC-table entry of WCID 0 and the port's
            // default key index, where KX_CMD_ASIC_ADD_REMOVE_KEY takes the WCID from its payload
            // and uses key index 0.
            if (PPORT p0 = pAd->PortList[0]; CheckPort(p0, CmdId)) CmdAsicAddKey(pAd, p0, 0, p0->PortCfg.DefaultKeyId);
            break;
        case ZEV_OID_N5_SET_PHY_MODE:
            if (CheckPort(pPort, CmdId)) {
                ULONG mode = PayloadU32(pBuffer, 0);
                MlmeInfoSetPhyMode(pAd, pPort, static_cast<UCHAR>(mode), TRUE);
                DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_CMD, "SetCMD::ZEV_OID_N5_SET_PHY_MODE (=%s)\n",
                         GetPhyModeName(mode));
            }
            break;
        case KX_CMD_PERFORM_SOFT_DIVERSITY:
            CmdSoftDiversity(pAd, pPort);
            break;
        case KX_CMD_RESTART_STATE_MACHINE:
            if (CheckPort(pPort, CmdId)) {
                DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_CMD, "%s: Call MlmeRestartStateMachine\n", __func__);
                MlmeRestartStateMachine(pAd, pPort);
            }
            break;
        case KX_CMD_SET_LED: {
            ULONG v = PayloadU32(pBuffer, 0);
            // Values 0 to 2 are passed on as 16 to 18; anything above is only traced.
            if (v <= 2) {
                LedCtrlSetLed(pAd, 16 + v);
            } else {
                DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_CMD, "WPS LED MODE 10--no this status!!!\n");
            }
            break;
        }
        case KX_CMD_RESET_WTBL:
            CmdResetWtbl(pAd, pBuffer[0]);
            break;
        case KX_CMD_USB_BULK_RX:
            NdisCommonUsbBulkRxCmd(pAd);
            break;
        case KX_CMD_DEQUEUE_MLME:
            // A dequeue that could not finish is tried again at the thread's next wake-up.
            if (NdisCommonUsbDequeueMLMEPacket(pAd, 0) == STATUS_UNSUCCESSFUL && pPort != nullptr) {
                // Without a port the retry is dropped. Since a pass runs only as many commands as
                // it counted at its start, a dequeue that keeps failing cannot hold the thread in
                // one pass.
                KxRequeueInternalCmd(pAd, pPort, KX_CMD_DEQUEUE_MLME);
            }
            break;
        case KX_CMD_ASIC_RADIO_ON:
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_CMD, "%s() - AsicRadioOn\n", __func__);
            AsicRadioOn(pAd);
            break;
        case KX_CMD_ASIC_RADIO_OFF:
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_CMD, "%s() - AsicRadioOff\n", __func__);
            AsicRadioOff(pAd);
            break;
        case KX_CMD_KX_ASIC_ADD_REMOVE_KEY:
            DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_CMD, "KxUsbCmdHander: KX_CMD_KX_ASIC_ADD_REMOVE_KEY \n");
            KxAsicAddRemoveKey(pAd, reinterpret_cast<const ASIC_KEY_REQUEST*>(pBuffer));
            break;
        case KX_CMD_UPDATE_PROTECT:
            if (CheckPort(pPort, CmdId)) {
                DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_CMD, "KXUSBCmdHander Call KxAsicUpdateProtect");
                pPort->CommonCfg.AddHtInfo2.OperaionMode = 0;
                AsicUpdateProtect(pAd, 0, 0x3C, 1, pPort->CommonCfg.NonGfPresent);
            }
            break;
        case KX_CMD_USB_CR_SET_IO: {
            // The utility's back door reaches only the chip's logical windows.
            if (pBuffer == nullptr || BufferLen < sizeof(CR_ACCESS)) break;
            // The address is the word at byte 4 and the value the word at byte 8. An address
            // outside the windows is dropped without a trace.
            ULONG address = PayloadU32(pBuffer, 4);
            ULONG value = PayloadU32(pBuffer, 8);
            if (!KxHwRegisterReachable(address)) break;
            HW_IO_WRITE32(pAd, address, value);
            DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_CMD, "[%s %d]KX_CMD_USB_CR_SET_IO [0x%x]=0x%x\n", __func__, __LINE__,
                     address, value);
            break;
        }
        case KX_CMD_USB_PSE_RESET:
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_CMD, "[%s %d] KX_CMD_USB_PSE_RESET,pAd->PSEResetFail=%d\n",
                     __func__, __LINE__, pAd->PSEResetFail);
            if (pAd->PSEResetFail == 1) pAd->PSEResetFail = 0;
            if (CheckPort(pPort, CmdId)) NdisCommonUsbSendNullToAp(pAd, pPort);
            break;
        case KX_CMD_USB_RESET_BULK_IN:
        case KX_CMD_USB_VENDOR_REQUEST:
        case KX_CMD_QUERY_HW_REGISTER:
            RunBusCmd(pAd, pPort, CmdId, pBuffer, BufferLen);
            break;
        default:
            TraceDefault();
            break;
    }
}

// Works out once in ten seconds which transmit endpoints count as used. TxContextActivity is a
// countdown: each pass takes one from it, so an endpoint stays in the mask for as many passes as
// its count, unless the count is raised meanwhile.
void ZPUSB_EndpointUsage(PADAPTER pAd) {
    if (pAd->Mlme.MlmeSecondCount % 10 != 9) return;
    HIF_CFG* pHif = pAd->pHifCfg;
    // Bit 0 is always set. Activity counts of 2, 0 and 1 for endpoints 1 to 3 give 0x0B, the next
    // pass 0x03, and the one after 0x01.
    UCHAR used = 1;
    for (ULONG i = 1; i <= 3; ++i) {
        if (pHif->TxContextActivity[i] > 0) {
            used |= static_cast<UCHAR>(1u << i);
            pHif->TxContextActivity[i]--;
        }
    }
    pHif->UsedEndpoint = used;
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_CMD,
             "ZPUSB_EndpointUsage -  %d:%d:%d:%d, UsedEndpoint = 0x%02X, BulkLastOneSecCount = %d\n",
             pHif->PendingTx[0], pHif->PendingTx[1], pHif->PendingTx[2], pHif->PendingTx[3], pHif->UsedEndpoint,
             pHif->BulkLastOneSecCount);
}

// The payload is a copy of the pending request; the request's own information buffer stays valid while it
// is pending. A copy too short to be a request completes the request unserved.
void KxCmdQueryHwRegister(PADAPTER pAd, const UCHAR* pBuffer, ULONG BufferLen) {
    // This value stands unless the length, the request type and the OID all match, so a copy that
    // is not the expected query is answered as not accepted.
    NDIS_STATUS status = NDIS_STATUS_NOT_ACCEPTED;
    if (BufferLen >= sizeof(NDIS_OID_REQUEST)) {
        NDIS_OID_REQUEST request;
        PlatformMoveMemory(&request, pBuffer, sizeof(request));
        if (request.RequestType == NdisRequestQueryInformation &&
            request.DATA.QUERY_INFORMATION.Oid == ZEV_OID_N5_QUERY_HARDWARE_REGISTER_CODE) {
            // The answer is written through the requester's own buffer pointer, so it has to be
            // finished before the completion below; after that the buffer is the requester's
            // again.
            status = QueryHardWareRegister(pAd, request.DATA.QUERY_INFORMATION.InformationBuffer);
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_CMD,
                     "[KXUSBCmdHander]Usb_Oid_wait>>HwRegQuery complete (0x%x=%d)%x\n",
                     request.DATA.QUERY_INFORMATION.Oid, request.DATA.QUERY_INFORMATION.InformationBufferLength,
                     static_cast<unsigned>(status));
        }
    }
    // Done once on every path. What follows uses only the status, since the request is no longer
    // pending.
    PlatformOsCompletePendingOid(pAd, N6_COMPLETE_OID_HW_REGISTER, status);
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_CMD, "[KXUSBCmdHander]Usb_Oid_wait>>ret(%x)\n",
             static_cast<unsigned>(status));
}
