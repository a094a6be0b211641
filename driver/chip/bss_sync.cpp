/*
 * Programs the chip's beacon timing and BSSID registers and issues the PM4 sleep and wake-up
 * commands. The two enable entries describe BSS 0 through Sync and pass it to KxAsicEnableBssSync,
 * which does the register work; KxAsicDisableSync turns BSS 0's timing off again. MlmeUpdateBeacon
 * chooses where port 0's beacon lies and disables synchronisation when that port does not beacon.
 * Sleep and wake-up record the chip's state in fOP_STATUS_DOZE. Registers shared between BSSs are
 * mostly changed by read-modify-write, so that one BSS does not disturb another.
 */
#include "driver/chip/bss_sync.h"

#include "driver/chip/fw_cmd.h"
#include "driver/chip/mac_ctrl.h"
#include "driver/chip/mac_reg.h"
#include "driver/chip/reg_access.h"
#include "driver/frame/platform_memory.h"
#include "driver/frame/port.h"
#include "driver/softap/ap.h"
#include "platform/trace/trace.h"

namespace {

constexpr ULONG kSyncOn = 0x80008000;
constexpr ULONG kTbttCtrl = 0x09;
constexpr ULONG kTbttCtrlPreTbtt = 0x99;
constexpr ULONG kIntervalEnable = 0x80000000;
constexpr UCHAR kPm4 = 4;
constexpr UCHAR kPmEnter = 1;
constexpr UCHAR kPmLeave = 2;
constexpr USHORT kPm4BeaconPeriod = 100;

// A missing port 0 yields an interval of 0 instead of a null dereference.
USHORT Port0BeaconPeriod(PADAPTER pAd) {
    PPORT pPort = pAd->PortList[0];
    return pPort != nullptr ? pPort->CommonCfg.BeaconPeriod : 0;
}

void Sync(PADAPTER pAd, ULONG mode, USHORT interval, USHORT staField) {
    BSS_SYNC_INFO info;
    PlatformZeroMemory(&info, sizeof(info));
    info.BssIdx = 0;
    info.PreTbttTime = KX_PRE_TBTT_TIME;
    info.BeaconInterval = interval;
    info.StaField = staField;
    info.SyncMode = mode;
    KxAsicEnableBssSync(pAd, &info);
}

}  // namespace

// In station mode the BeaconInterval argument is ignored and port 0's stored period is used; only
// modes 1 and 2 take the caller's value.
void AsicEnableBssSync(PADAPTER pAd, USHORT BeaconInterval) {
    if (pAd->OpMode == OPMODE_STA) {
        Sync(pAd, BSS_SYNC_MODE_INFRA_STA, Port0BeaconPeriod(pAd), 1);
    } else if (pAd->OpMode == 1 || pAd->OpMode == 2) {
        Sync(pAd, BSS_SYNC_MODE_AP, BeaconInterval, 0);
    } else {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_CHIP, "%s(): no synchronisation in operation mode %u\n", __func__,
                 static_cast<unsigned>(pAd->OpMode));
    }
}

void AsicEnableIbssSync(PADAPTER pAd) { Sync(pAd, BSS_SYNC_MODE_ADHOC, Port0BeaconPeriod(pAd), 0); }

// FALSE means only that the BSS index is out of range; the results of the register accesses are
// not reported to the caller.
BOOLEAN KxAsicEnableBssSync(PADAPTER pAd, const BSS_SYNC_INFO* pInfo) {
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_CHIP, "--->%s():\n", __func__);
    // An infrastructure station needs this one write and returns before the index check, so BssIdx
    // has no effect here. Interval 100 with StaField 1 gives 0x80010064.
    if (pInfo->SyncMode == BSS_SYNC_MODE_INFRA_STA) {
        HW_IO_WRITE32(pAd, KX_BCN_INTERVAL_BSS0_REG,
                      pInfo->BeaconInterval | KxField(pInfo->StaField, 16, 8) | kIntervalEnable);
        return TRUE;
    }
    if (pInfo->BssIdx >= KX_BSS_SYNC_MAX_BSS) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_CHIP, "%s(): no BSS index %d\n", __func__, pInfo->BssIdx);
        return FALSE;
    }
    static constexpr ULONG kIntervalRegs[KX_BSS_SYNC_MAX_BSS] = {KX_BCN_INTERVAL_BSS0_REG, KX_BCN_INTERVAL_BSS1_REG,
                                                                 KX_BCN_INTERVAL_BSS2_REG, KX_BCN_INTERVAL_BSS3_REG};
    // BSSs 0 and 1 share one control register, 2 and 3 the other, with one byte for each BSS of a
    // pair.
    static constexpr ULONG kCtrlRegs[KX_BSS_SYNC_MAX_BSS] = {KX_TBTT_CTRL_BSS01_REG, KX_TBTT_CTRL_BSS01_REG,
                                                             KX_TBTT_CTRL_BSS23_REG, KX_TBTT_CTRL_BSS23_REG};
    const ULONG tsfMode = pInfo->SyncMode == BSS_SYNC_MODE_AP ? 1 : 2;
    // The remainder picks the byte within the pair: BSS 3 with a pre-TBTT time gives 0x99 << 8 =
    // 0x9900, written to the BSS 2/3 register.
    const ULONG ctrl = (pInfo->PreTbttTime != 0 ? kTbttCtrlPreTbtt : kTbttCtrl) << (8 * (pInfo->BssIdx % 2));
    HW_IO_WRITE32(pAd, kIntervalRegs[pInfo->BssIdx], pInfo->BeaconInterval | kIntervalEnable);
    // A whole-word write: the other BSS of the pair loses its control byte.
    HW_IO_WRITE32(pAd, kCtrlRegs[pInfo->BssIdx], ctrl);
    // This register holds one byte per BSS (BSS 2 in bits 16-23). KxAsicRegUpdate takes the bits
    // to clear, then the bits to set, so the other three bytes survive. A time of 0 leaves the old
    // byte in place.
    if (pInfo->PreTbttTime != 0) {
        KxAsicRegUpdate(pAd, KX_TBTT_PRE_REG, KxFieldMask(8 * pInfo->BssIdx, 8),
                        KxField(pInfo->PreTbttTime, 8 * pInfo->BssIdx, 8));
    }
    HW_IO_WRITE32(pAd, KX_TSF_SYNC_REG, kSyncOn);
    if (tsfMode == 2) {
        KxAsicRegUpdate(pAd, KX_ADHOC_TSF_REG, 0, KxFieldMask(2, 2));
        KxAsicRegUpdate(pAd, KX_ADHOC_REG_21420, 0, 1u << 25);
        KxAsicRegUpdate(pAd, KX_ADHOC_REG_21444, 0, KxFieldMask(16, 5));
    }
    ULONG arb = 0;
    // Written back only if the read returned data; otherwise the zero in arb would wipe the
    // register's other bits. The mode is ORed into bits 0-1, which KxAsicDisableSync clears: mode
    // 2 on top of a remaining 1 would read 3.
    if (KxRegReadHasData(HW_IO_READ32(pAd, KX_ARB_SCR, &arb))) {
        if (pInfo->SyncMode == BSS_SYNC_MODE_ADHOC) arb &= ~KxFieldMask(30, 2);
        HW_IO_WRITE32(pAd, KX_ARB_SCR, arb | tsfMode);
    }
    // The BSS is enabled last, once its interval, control and TSF settings are in place.
    KxAsicRegUpdate(pAd, KX_BSS_ENABLE_REG, 0, 1u << pInfo->BssIdx);
    return TRUE;
}

void KxAsicDisableSync(PADAPTER pAd) {
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_CHIP, "--->Disable TSF synchronization\n");
    // Clears the period along with the enable bit, so a later start must supply the interval
    // again; KxAsicHoldBeacon keeps it.
    HW_IO_WRITE32(pAd, KX_BCN_INTERVAL_BSS0_REG, 0);
    HW_IO_WRITE32(pAd, KX_TBTT_CTRL_OFF_REG, kTbttCtrlPreTbtt);
    HW_IO_WRITE32(pAd, KX_TSF_SYNC_REG, 0);
    KxAsicRegUpdate(pAd, KX_ADHOC_TSF_REG, KxFieldMask(2, 2), 0);
    KxAsicRegUpdate(pAd, KX_ARB_SCR, KxFieldMask(0, 2), 0);
    HW_IO_WRITE32(pAd, KX_BSS_DISABLE_REG, 1);
}

void KxAsicSetPreTbtt(PADAPTER pAd, UCHAR Enable, UCHAR BssIdx) {
    if (BssIdx >= KX_BSS_SYNC_MAX_BSS) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_CHIP, "%s(): no BSS index %d\n", __func__, BssIdx);
        return;
    }
    ULONG value = 0;
    // A failed read leaves the register untouched, since writing back a made-up value would change
    // the other BSSs' bytes.
    if (!KxRegReadHasData(HW_IO_READ32(pAd, KX_TBTT_PRE_REG, &value))) return;
    value &= ~KxFieldMask(8u * BssIdx, 8);
    // Only the value 1 enables; any other leaves this BSS's byte at 0. For BSS 1 that byte is bits
    // 8-15.
    if (Enable == 1) value |= KxField(KX_PRE_TBTT_TIME, 8u * BssIdx, 8);
    HW_IO_WRITE32(pAd, KX_TBTT_PRE_REG, value);
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_CHIP, "%s(): bss_idx=%d, PreTBTT timeout = 0x%x\n", __func__, BssIdx, value);
}

void AsicSetBssid(PADAPTER pAd, const UCHAR* pBssid, UCHAR BssIdx) {
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_CHIP, "%s():SetBSSID=%02x:%02x:%02x:%02x:%02x:%02x,curr_bssid_idx=%d\n",
             __func__, pBssid[0], pBssid[1], pBssid[2], pBssid[3], pBssid[4], pBssid[5], BssIdx);
    KxAsicSetBssid(pAd, pBssid, BssIdx);
}

void KxAsicSetBssid(PADAPTER pAd, const UCHAR* pBssid, UCHAR BssIdx) {
    // An index past the last slot is ignored without a trace. Slots are 8 bytes apart, so index 2
    // lies at KX_BSSID_REG + 16.
    if (BssIdx >= KX_BSSID_SLOTS) return;
    KxAsicWriteAddressPair(pAd, KX_BSSID_REG + 8u * BssIdx, pBssid);
}

void KxAsicHoldBeacon(PADAPTER pAd, BOOLEAN bHold) {
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_CHIP, "%s(): %d\n", __func__, bHold);
    // Only the enable bit changes, so the programmed period is still there when the hold ends.
    KxAsicRegUpdate(pAd, KX_BCN_INTERVAL_BSS0_REG, bHold ? kIntervalEnable : 0, bHold ? 0 : kIntervalEnable);
}

// Touches no register: beacon timing keeps running while MlmeUpdateBeacon, which calls this first,
// does its work.
void AsicPauseBssSync(PADAPTER pAd) { (void)pAd; }

void AsicResumeBssSync(PADAPTER pAd) { (void)pAd; }

void MlmeUpdateBeacon(PADAPTER pAd) {
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_CHIP, "---> MlmeUpdateBeacon\n");
    const bool gen2 = pAd->chipCap.ChipGeneration == 2;
    const ULONG slotSize = gen2 ? 512 : 256;
    ULONG offset = gen2 ? 0xC000 : 0x7800;
    AsicPauseBssSync(pAd);
    UCHAR count = 0;
    // The NDIS 6 build beacons on port 0 only.
    PPORT pPort = pAd->PortList[0];
    if (pPort != nullptr && pPort->bActive && pPort->bBeaconing) {
        ++count;
        pPort->BeaconBufOffset = offset;
        // A station port is counted and given an offset, but no beacon is written for it here. An
        // access point takes two slots: on generation 2 the offset moves from 0xC000 to 0xC400, a
        // value used afterwards only in the trace.
        if (pPort->PortType == PORT_TYPE_EXT_STA && pPort->PortSubtype == PORTSUBTYPE_STA) {
            offset += slotSize;
        } else if (pPort->PortSubtype == PORTSUBTYPE_OS_AP || pPort->PortSubtype == PORTSUBTYPE_DRIVER_AP) {
            MgntPktUpdateAsicBeacon(pAd, pPort);
            offset += 2 * slotSize;
        }
    }
    pAd->HwCfg.BeaconNum = count;
    // With nothing beaconing, the timing is switched off as well.
    if (count == 0) KxAsicDisableSync(pAd);
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_CHIP, "BeaconNum: %u, BCN_OFFSET0: %08x\n", count,
             static_cast<unsigned>(offset));
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_CHIP, "<--- MlmeUpdateBeacon\n");
}

void AsicSleepThenAutoWakeup(PADAPTER pAd, USHORT TbttCount) {
    if (pAd->TrackInfo.CountDowntoPsm != 0) return;
    // A count of 0 becomes 1. The command carries the count in one byte, so callers must stay
    // within 255.
    if (TbttCount == 0) TbttCount = 1;
    KxCmdSetPmState(pAd, pAd->PortList[0], kPm4, kPmEnter, pAd->CurrentAddress, static_cast<UCHAR>(TbttCount),
                    kPm4BeaconPeriod);
    pAd->OpStatusFlags |= fOP_STATUS_DOZE;
}

void AsicForceWakeup(PADAPTER pAd) {
    // Neither early return sends the command or clears fOP_STATUS_DOZE, so the adapter still
    // counts as dozing and a caller above PASSIVE_LEVEL has to ask again later.
    if (KeGetCurrentIrql() != PASSIVE_LEVEL) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_CHIP,
                 "%s: KeGetCurrentIrql() != PASSIVE_LEVEL, KeGetCurrentIrql() = %d\n", __func__, KeGetCurrentIrql());
        return;
    }
    if (pAd->PM4InProgress == 1) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_CHIP, "%s: PM4 ing\n", __func__);
        return;
    }
    // Stays set while the command runs, so that a call arriving meanwhile returns above instead of
    // sending a second wake-up.
    pAd->PM4InProgress = 1;
    KxCmdSetPmState(pAd, pAd->PortList[0], kPm4, kPmLeave, pAd->CurrentAddress, 0, 0);
    pAd->OpStatusFlags &= ~fOP_STATUS_DOZE;
    pAd->PM4InProgress = 0;
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_CHIP, "<-- AsicForceWakeup \n");
}
