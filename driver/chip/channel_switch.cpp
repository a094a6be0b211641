// Channel switch and slot time (see channel_switch.h).
#include "driver/chip/channel_switch.h"

#include "driver/chip/bss_sync.h"
#include "driver/chip/fw_cmd.h"
#include "driver/chip/mac_ctrl.h"
#include "driver/chip/reg_access.h"
#include "driver/frame/port.h"
#include "platform/trace/trace.h"

namespace {

// A switch request is normalised, stored in the port's ChSwitchReq and mirrored in the adapter's
// LastChSwitch, then carried out at once or by the work item. Both routes go through
// SwitchKeepingBeaconsHome, which brackets the chip's channel hook with the beacon hold, and
// finish by setting the channel mode. Slot time is a separate path: AsicSetSlotTime settles the
// value from the request and the link state, then sends one firmware command. The recorded channel
// can therefore run ahead of the radio while a work item is pending.
constexpr ULONG kBACapPolicyShift = 17;  // the block-ack policy field of BACapability, bits 17-18
constexpr ULONG kBACapPolicyMask = 0x3;

// Tunes the radio as asked. A network the adapter beacons for is announced only on its own channel: the
// chip's beacons are held before the radio leaves that channel and let go once it is back (unless an
// absence of the group owner holds them).
void SwitchKeepingBeaconsHome(PADAPTER pAd, const CHANNEL_SWITCH_REQ& req) {
    PPORT pBcn = pAd->BeaconPort.pApGoPort;
    // Without a beaconing port, or while its channel is still 0, no channel counts as away.
    const bool away = pBcn != nullptr && pBcn->Channel != 0 && req.Bytes[0] != pBcn->Channel;
    // bHeldAway makes the hold happen once per trip. With home channel 36, a scan over 1, 6 and 11
    // holds the beacons at 1 and releases them only when 36 is tuned again.
    if (away && pAd->BeaconPort.bHeldAway == 0) {
        pAd->BeaconPort.bHeldAway = 1;
        KxAsicHoldBeacon(pAd, TRUE);
    }
    KxAsicSwitchChannel(pAd, &req);
    // Runs after the switch so that no beacon is let out on the foreign channel. The flag is
    // cleared even if the beaconing port has gone or an absence still holds its beacons, since
    // this hold has ended either way.
    if (!away && pAd->BeaconPort.bHeldAway != 0) {
        pAd->BeaconPort.bHeldAway = 0;
        if (pBcn != nullptr && pBcn->P2PCfg.bNoABeaconHeld == 0) KxAsicHoldBeacon(pAd, FALSE);
    }
}

}  // namespace

void AsicSwitchChannel(PPORT pPort, UCHAR Channel, UCHAR CentralChannel, UCHAR BW, BOOLEAN bScan) {
    if (pPort == nullptr) return;
    PADAPTER pAd = pPort->pAd;
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_CHIP,
             "%s Port[%d] switching to Channel = %d CentralChannel = %d BW = %d bScan = %d\n", __func__,
             pPort->PortNumber, Channel, CentralChannel, BW, bScan);
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_CHIP, "%s Port[%d] now Channel = %d CentralChannel = %d BW = %d\n", __func__,
             pPort->PortNumber, pPort->Channel, pPort->CentralChannel, pPort->BBPCurrentBW);
    if (Channel == 0) {
        Channel = 1;
        CentralChannel = 1;
    }
    // The scan override must precede the central-channel rule: channel 36, central 42, 80 MHz
    // becomes 36, 36, 20 MHz when scanning.
    if (bScan) BW = BW_20;
    if (BW == BW_20) CentralChannel = Channel;

    UCHAR* b = pPort->ChSwitchReq.Bytes;
    b[0] = Channel;
    b[1] = CentralChannel;
    b[2] = BW;
    b[3] = pPort->CommonCfg.TxStream;
    b[4] = pPort->CommonCfg.RxStream;
    // Fills bytes 12 to 32, as 12 + 21 = 33 is the first byte left alone.
    PlatformFillMemory(&b[12], 21, 0xFF);
    pAd->HwCfg.LatchRfRegs.Channel = Channel;  // the channel the radio is tuned to
    pAd->LastChSwitch.ControlChannel = Channel;
    pAd->LastChSwitch.CentralChannel = CentralChannel;
    pAd->LastChSwitch.BW = BW;
    pAd->LastChSwitch.PortNumber = pPort->PortNumber;

    // The request must be complete in ChSwitchReq before this point, because the work item reads
    // it from there and gets no arguments.
    if (KeGetCurrentIrql() == DISPATCH_LEVEL) {
        PlatformShceduleWorktiem(&pPort->AsicSwitchChannelWorkitem);
        return;
    }
    // The local copy keeps the away test and the tuning on the same record if ChSwitchReq is
    // rewritten meanwhile.
    CHANNEL_SWITCH_REQ req = pPort->ChSwitchReq;
    SwitchKeepingBeaconsHome(pAd, req);
    KxAsicSetChannelMode(pAd, BW);
}

void AsicSwitchChannelWorkitemCallback(PPORT pPort) {
    if (pPort == nullptr) return;
    PADAPTER pAd = pPort->pAd;
    // Read when the work item runs, so of several requests made before that only the last is
    // tuned.
    CHANNEL_SWITCH_REQ req = pPort->ChSwitchReq;
    SwitchKeepingBeaconsHome(pAd, req);
    KxAsicSetChannelMode(pAd, pAd->LastChSwitch.BW);
}

void KxAsicSwitchChannel(PADAPTER pAd, const CHANNEL_SWITCH_REQ* pReq) {
    // A chip without the hook tunes nothing, yet the done register below is still written.
    if (pAd->chipOps.SwitchChannel != nullptr) {
        pAd->chipOps.SwitchChannel(pAd, pReq);
    } else {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_CHIP, "For this chip, no specified channel switch function!\n");
    }
    ULONG value = 0;
    HW_IO_READ32(pAd, KX_CH_SWITCH_DONE_REG, &value);
    HW_IO_WRITE32(pAd, KX_CH_SWITCH_DONE_REG, 1);
}

void AsicSetSlotTime(PADAPTER pAd, PPORT pPort, BOOLEAN bUseShortSlotTime, UCHAR Channel) {
    if (Channel > 14) bUseShortSlotTime = TRUE;
    if (pPort == nullptr) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_CHIP, "%s:%d Error. pPort is NULL\n", __func__, __LINE__);
        return;
    }
    const BOOLEAN inUse = (pPort->OpStatusFlags & fOP_STATUS_SHORT_SLOT_INUSED) ? TRUE : FALSE;
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_CHIP, "%s: bUseShortSlotTime = %d, Slot time inused = %d)", __func__,
             bUseShortSlotTime ? 1 : 0, inUse);
    // Compares the request with the flag, which the overrides below may have changed; when they
    // agree no command is sent.
    if ((bUseShortSlotTime ? TRUE : FALSE) == inUse) return;

    UCHAR slot = KX_SLOT_TIME_LONG;
    if (bUseShortSlotTime) {
        pPort->OpStatusFlags |= fOP_STATUS_SHORT_SLOT_INUSED;
        slot = KX_SLOT_TIME_SHORT;
    } else {
        pPort->OpStatusFlags &= ~fOP_STATUS_SHORT_SLOT_INUSED;
    }
    const BOOLEAN htEnable = pAd->StaActive.SupportedHtPhy.bHtEnable;
    const bool legacyWmm = htEnable == 0 && (pPort->OpStatusFlags & fOP_STATUS_WMM_INUSED) != 0;
    // Policy value 2 means bit 18 set and bit 17 clear: 0x40000 >> 17 is 2.
    const bool htDelayedBa =
        htEnable == 1 && ((pPort->CommonCfg.BACapability >> kBACapPolicyShift) & kBACapPolicyMask) == 2;
    // Burst turns a long request into a short slot unless one of the two exceptions holds.
    if (pPort->CommonCfg.bEnableTxBurst && !legacyWmm && !htDelayedBa) {
        pPort->OpStatusFlags |= fOP_STATUS_SHORT_SLOT_INUSED;
        slot = KX_SLOT_TIME_SHORT;
    }
    // Placed last, so ad hoc wins over burst and over the channel rule: the slot is 20 even on
    // channel 36.
    if (pPort->OpStatusFlags & fOP_STATUS_ADHOC_ON) {
        pPort->OpStatusFlags &= ~fOP_STATUS_SHORT_SLOT_INUSED;
        slot = KX_SLOT_TIME_LONG;
    }
    const UCHAR sifs = Channel <= 14 ? KX_SIFS_2G : KX_SIFS_5G;
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_CHIP,
             "%s: SlotTime =%d us, SIFS Time = %d us, RIFS Time = %d, EIFS Time = %d\n", __func__, slot, sifs, KX_RIFS,
             KX_EIFS);
    KxAsicSetSlotTime(pAd, slot, sifs);
}

void KxAsicSetSlotTime(PADAPTER pAd, UCHAR SlotTime, UCHAR SifsTime) {
    KxCmdSlotTimeSet(pAd, SlotTime, SifsTime, KX_RIFS, KX_EIFS);
}

// FALSE tells callers that no command was sent.
BOOLEAN AsicSendCommanToMcu(PADAPTER, UCHAR, UCHAR, UCHAR, UCHAR) { return FALSE; }

void AsicSetCarrierDetectAction(PADAPTER, UCHAR Action, ULONG PeriodMs) {
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_CHIP, "--->AsicSetCarrierDetectAction (Action=%d, Period=%dms)\n", Action,
             PeriodMs);
}

void AsicEmptyHook3(PADAPTER, ULONG, ULONG, ULONG) {}
