// The utility's register back door: reads and writes of chip registers (only inside the chip's logical
// windows), of RF registers through the RF window, efuse reads, and the debug selectors. Runs at
// PASSIVE_LEVEL on the OID's thread or the command thread; a plain write above it is queued as
// KX_CMD_USB_CR_SET_IO.
#include "driver/chip/hw_register.h"

#include "driver/chip/bss_sync.h"
#include "driver/chip/channel_switch.h"
#include "driver/chip/fw_cmd.h"
#include "driver/chip/mac_ctrl.h"
#include "driver/chip/pse_queue.h"
#include "driver/chip/radio_power.h"
#include "driver/chip/reg_access.h"
#include "driver/chip/udma_recovery.h"
#include "driver/frame/cmd_thread.h"
#include "driver/frame/device_power.h"
#include "driver/frame/internal_cmd.h"
#include "driver/frame/platform_services.h"
#include "driver/frame/port.h"
#include "driver/mlme/mlme.h"
#include "driver/softap/ap.h"
#include "driver/usb/hif_cfg.h"
#include "driver/usb/usb_common.h"
#include "platform/trace/trace.h"

// SupportRegisterSetting matches a request against Offset alone, so one row is enough to make a
// selector known with whatever Data it carries. The row count is fixed by BACK_DOOR_TABLE_ROWS:
// raise it with each row added, because more rows do not compile, and a count above the rows
// present leaves zero rows at the end that would turn register 0 into a selector. OFFSET_BSS_COUNT
// has no row because it can only be queried; a set on it is refused as an unreachable address.
const BACK_DOOR_ROW BackDoorTable[BACK_DOOR_TABLE_ROWS] = {
    {OFFSET_USB_DEBUG, 0},
    {OFFSET_USB_DEBUG, 1},
    {OFFSET_USB_DEBUG, 3},
    {OFFSET_USB_DEBUG, 4},
    {OFFSET_USB_DEBUG, 5},
    {OFFSET_USB_DEBUG, 6},
    {OFFSET_USB_DEBUG, 7},
    {OFFSET_USB_DEBUG, 8},
    {OFFSET_SOFTAP_DEBUG, 0x1},
    {OFFSET_SOFTAP_DEBUG, 0x2},
    {OFFSET_SOFTAP_DEBUG, 0x4},
    {OFFSET_SOFTAP_DEBUG, 0x8},
    {OFFSET_SOFTAP_DEBUG, 0x200},
    {OFFSET_SOFTAP_DEBUG, 0x400},
    {OFFSET_SOFTAP_DEBUG, 0x800},
    {OFFSET_SOFTAP_DEBUG, 0x1000},
    {OFFSET_SOFTAP_DEBUG, 0x2000},
    {OFFSET_SOFTAP_DEBUG, 0x8000},
    {OFFSET_SOFTAP_REKEY, 0},
    {OFFSET_READ_TEMPERATURE, 0},
    {OFFSET_BDCRL, 1},
    {OFFSET_BDCRL, 6},
    {OFFSET_BDCRL, 7},
    {OFFSET_BDCRL, 8},
    {OFFSET_BDCRL, 9},
    {OFFSET_BDCRL, 13},
    {OFFSET_BDCRL, 14},
    {OFFSET_BSOD_DEBUG, 1},
    {OFFSET_RX_HANG_DEBUG, 1},
    {OFFSET_SWITCH_CHANNEL, 0},
};

namespace {

// Keeps bits 0-11 and bit 17 of the requested RF address. Bits 12 and 16 are cut because RfControl
// puts its own write and access flags there; left in, an offset with bit 12 set would turn a read
// into a write.
constexpr ULONG kRfAddressMask = 0x20FFF;
constexpr ULONG kRfAccess = 0x10000;
constexpr ULONG kRfWrite = 0x01000;
// Upper bound for SoftApRekey: a larger interval is refused, not cut down to this value.
constexpr ULONG kMaxRekeyInterval = 0x3FFFFFF;
constexpr ULONG kRekeyTimerMs = 10240;
// Size of the block one efuse read delivers, and so also the bound for the byte index in
// QueryEfuse.
constexpr ULONG kEfuseBlock = 16;

// Waits for the RF window to finish its access; FALSE when it stays busy past the bound.
bool RfWindowIdle(PADAPTER pAd) {
    // The number of status reads is bounded, so a window that never finishes ends in false and the
    // calling thread goes on. The status is read before the first pause, which lets an access that
    // has already finished return without sleeping.
    for (ULONG i = 0; i < KX_RF_WINDOW_POLLS; ++i) {
        ULONG status = 0;
        HW_IO_READ32(pAd, KX_RF_WINDOW_STATUS, &status);
        if ((status & KX_RF_WINDOW_BUSY) == 0) return true;
        PlatformSleep(KX_RF_WINDOW_POLL_US);
    }
    DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_CHIP, "RF window stays busy\n");
    return false;
}

// Builds the control word of one RF access. Offset 0x20123 gives 0x30123 for a read and 0x31123
// for a write; an offset of 0x1123 loses its bit 12 and addresses 0x123.
ULONG RfControl(ULONG Offset, bool write) { return (Offset & kRfAddressMask) | kRfAccess | (write ? kRfWrite : 0); }

// Answers the offsets with a meaning of their own first and treats the rest as chip register
// addresses. The special offsets start at 0xFF000000, far above what KxHwRegisterReachable lets
// through, so they cannot hide a real register. Only pCr, the caller's local copy, is changed
// here.
NDIS_STATUS QueryMac(PADAPTER pAd, CR_ACCESS* pCr) {
    PPORT pPort = pAd->PortList[0];
    switch (pCr->Offset) {
        case OFFSET_BSS_COUNT:
            pCr->Data = pAd->ScanTab.BssNr;
            break;
        case OFFSET_READ_TEMPERATURE: {
            NTSTATUS status = STATUS_SUCCESS;
            const ULONG temperature = KxAsicReadTemperature(pAd, 0, &status);
            // Data is assigned only after this check, so a failed measurement is never handed out
            // as a temperature.
            if (!NT_SUCCESS(status)) return NDIS_STATUS_NOT_ACCEPTED;
            pCr->Data = temperature;
            break;
        }
        case OFFSET_SWITCH_CHANNEL:
            // Packs the port's state in the layout SwitchChannel unpacks, so a value read here can
            // be sent back as a set request. Channel 36 with central channel 38 and bandwidth code
            // 1 gives 0x242601. Without a port the request still succeeds and Data stays as sent.
            if (pPort != nullptr) {
                pCr->Data = (static_cast<ULONG>(pPort->Channel) << 16) |
                            (static_cast<ULONG>(pPort->CentralChannel) << 8) | pPort->BBPCurrentBW;
            }
            break;
        default: {
            // The gate comes before the read, so an address outside the windows causes no register
            // access at all.
            if (!KxHwRegisterReachable(pCr->Offset)) return NDIS_STATUS_INVALID_DATA;
            // A failed read is not a register value: the request fails and Data stays as sent.
            ULONG value = pCr->Data;
            if (!KxRegReadHasData(HW_IO_READ32(pAd, pCr->Offset, &value))) return NDIS_STATUS_NOT_ACCEPTED;
            pCr->Data = value;
            break;
        }
    }
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_CHIP, "Query MAC : QueryHardWareRegister : CR[0x%x]=[0x%x]\n", pCr->Offset,
             pCr->Data);
    return NDIS_STATUS_SUCCESS;
}

// Reads one RF register through the window in three steps: control word, wait, data. The steps
// must keep this order, since the data register belongs to this request only once the window has
// finished with the control word. Two accesses running at once would share the same window
// registers, and nothing here serialises them.
NDIS_STATUS QueryRf(PADAPTER pAd, CR_ACCESS* pCr) {
    const ULONG control = RfControl(pCr->Offset, false);
    HW_IO_WRITE32(pAd, KX_RF_WINDOW_CTRL, control);
    // On a timeout the data register is not read; QueryHardWareRegister then drops its copy of the
    // record.
    if (!RfWindowIdle(pAd)) return NDIS_STATUS_FAILURE;
    HW_IO_READ32(pAd, KX_RF_WINDOW_RDATA, &pCr->Data);
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_CHIP, "Query RF : QueryHardWareRegister : CR[0x%x]=[0x%x]\n", control,
             pCr->Data);
    return NDIS_STATUS_SUCCESS;
}

// Returns the little-endian 16-bit word at an efuse byte address by reading the aligned 16-byte
// block around it. Only the low 16 bits of Offset count. For 0x1A3 the block at 0x1A0 is read, i
// is 3, and Data becomes block[3] | block[4] << 8.
NDIS_STATUS QueryEfuse(PADAPTER pAd, CR_ACCESS* pCr) {
    const ULONG a = pCr->Offset & 0xFFFF;
    UCHAR block[kEfuseBlock] = {};
    const NTSTATUS status = EFUSE_IO_READ128(pAd, a & 0xFFF0, block);
    const ULONG i = a & 0xF;
    // Tested ahead of the general failure check because it is not passed on as an error: the
    // request succeeds with 0xFFFF. The utility therefore cannot tell this answer from a word that
    // really holds 0xFFFF; only the trace shows the difference.
    if (status == USB_VENDOR_REQUEST_NO_DATA) {
        pCr->Data = 0xFFFF;
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_CHIP, "[%s %d] Efuse Un-read\n", __func__, __LINE__);
    } else if (!NT_SUCCESS(status)) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_CHIP, "[%s %d] Efuse Un-read, Status=0x%x\n", __func__, __LINE__,
                 static_cast<unsigned>(status));
        return NDIS_STATUS_NOT_ACCEPTED;
    } else {
        // The word never reaches past the block: at byte 15 only that byte is returned.
        pCr->Data = i == kEfuseBlock - 1 ? block[i] : static_cast<ULONG>(block[i] | (block[i + 1] << 8));
    }
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_CHIP, "Query EEP : QueryHardWareRegister : CR[0x%x]=[0x%x]\n", pCr->Offset,
             pCr->Data);
    return NDIS_STATUS_SUCCESS;
}

// The transmit state the utility asks for: the adapter and bulk flags, the management ring's indexes and
// the first management context.
void UsbDebugTxState(PADAPTER pAd) {
    // pHifCfg may be null. The adapter flags are then still traced, with 0 for BulkFlags, and the
    // ring and context lines are left out because they would dereference it.
    const HIF_CFG* pHif = pAd->pHifCfg;
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_CHIP, "%s:%d pAd->Flags=0x%x, pAd->BulkFlags=0x%x\n", __func__, __LINE__,
             pAd->Flags, pHif != nullptr ? pHif->BulkFlags : 0);
    if (pHif == nullptr) return;
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_CHIP,
             "%s:%d pAd->PrioRingFirstIndex = %d, PopMgmtIndex = %d, PushMgmtIndex = %d\n", __func__, __LINE__,
             pHif->PrioRingFirstIndex, pHif->PopMgmtIndex, pHif->PushMgmtIndex);
    const TX_CONTEXT& c = pHif->MLMEContext[0];
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_CHIP,
             "%s:%d [%d] IRPPending=%d:  InUse=%d: bWaitingBulkOut=%d: BulkOutSize=%05d: bFullForBulkOut=%d\n",
             __func__, __LINE__, 0, c.IRPPending, c.InUse, c.bWaitingBulkOut, c.BulkOutSize, c.bFullForBulkOut);
}

// The receive state the utility asks for: the frame ring's position, the read counters and every receive
// context.
void UsbDebugRxState(PADAPTER pAd) {
    const HIF_CFG* pHif = pAd->pHifCfg;
    if (pHif == nullptr) return;
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_CHIP,
             "%s:%d   NextRxBulkInIndex = 0x%x, pAd->NextRxBulkInPosition = 0x%x. \n", __func__, __LINE__,
             pHif->NextRxBulkInIndex, pHif->NextRxBulkInPosition);
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_CHIP,
             "%s:%d   >>BulkInReq=0x%x, BulkInComplete=0x%x, BulkInCompleteFail=%x\n", __func__, __LINE__,
             pHif->BulkInReq, pHif->BulkInComplete, pHif->BulkInCompleteFail);
    for (ULONG i = 0; i < NUM_OF_RX_CONTEXT; ++i) {
        const RX_CONTEXT& c = pHif->RxContext[i];
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_CHIP,
                 "%s:%d   RxContext[%d]: InUse=%d, Readable=%d, IRPPending=%d, ReadPosition=0x%x\n", __func__, __LINE__,
                 i, c.InUse, c.Readable, c.IRPPending, c.ReadPosition);
    }
}

// Runs one USB debug action chosen by the whole value of Data, not by its bits. Values without a
// case, among them 0 and 1 from BackDoorTable, do nothing and still return success; only 5 and 8
// are refused.
NDIS_STATUS UsbDebug(PADAPTER pAd, ULONG Data) {
    switch (Data) {
        case 3:
            // The command carries no payload. The work is left to the command thread, so this
            // request returns without waiting for it.
            KXEnqueueInternalCmd(pAd, pAd->PortList[0], KX_CMD_USB_VENDOR_REQUEST, nullptr, 0);
            break;
        case 4:
            pAd->bNeedIndicateScanStatus = 0;
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_CHIP, "%s:%d Clear bNeedIndicateScanStatus flag\n", __func__,
                     __LINE__);
            break;
        case 5:
        case 8:
            // Freeing the control pipe by hand or re-opening a device declared gone is not offered.
            DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_CHIP, "%s:%d USB debug %u not supported\n", __func__, __LINE__,
                     static_cast<unsigned>(Data));
            return STATUS_NOT_SUPPORTED;
        case 6:
            UsbDebugTxState(pAd);
            break;
        case 7:
            UsbDebugRxState(pAd);
            break;
        default:
            break;
    }
    return NDIS_STATUS_SUCCESS;
}

// The SoftAP debug bits, in their order, on the SoftAP or group-owner port.
void SoftApDebug(PADAPTER pAd, PPORT pPort, ULONG Data) {
    // The bits are independent and are worked through from top to bottom in one call, so their
    // order here is part of the behaviour. Data 0x3 first stops the access point and then starts
    // it again; with the two blocks swapped the same value would leave it stopped.
    if (Data & 0x1) {
        APStop(pAd, pPort);
        pPort->SoftAP.bAPStart = FALSE;
    }
    if (Data & 0x2) {
        // Set before APStartUp, so the start-up code already sees the access point as started. The
        // stop above does the reverse and clears the flag only after APStop has returned.
        // SoftApRekey reads the same flag to decide whether it may arm its timer.
        pPort->SoftAP.bAPStart = TRUE;
        APStartUp(pAd, pPort);
    }
    if (Data & 0x4) AsicEnableBssSync(pAd, pPort->CommonCfg.BeaconPeriod);
    // Refreshes the beacon with the BSS sync switched off around the update: off, new beacon, on
    // again with the port's beacon period. The sync must be enabled again at the end, or the port
    // would be left without it.
    if (Data & 0x8) {
        KxAsicDisableSync(pAd);
        MgntPktUpdateAsicBeacon(pAd, pPort);
        AsicEnableBssSync(pAd, pPort->CommonCfg.BeaconPeriod);
        APUpdateCapabilityAndErpIe(pAd);
    }
    if (Data & 0x200) {
        MlmeRadioOn(pAd, pPort);
        pAd->ExtraInfo = 0xFFFFFFFF;
    }
    if (Data & 0x400) {
        MlmeRadioOff(pAd, pPort);
        pAd->ExtraInfo = 3;
    }
    // Bits 0x800 and 0x1000 act on the idle-radio-off flag in opposite ways: switching off needs
    // it clear, switching on needs it set. A request that does not fit the present state is only
    // traced, which keeps the radio from being switched off or on twice in a row.
    if (Data & 0x800) {
        if (KX_TEST_FLAG(pAd, fZPMP_ADAPTER_IDLE_RADIO_OFF)) {
            DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_CHIP, "[%s %d] Error AsicRadioOff fail\n", __func__, __LINE__);
        } else {
            AsicRadioOff(pAd);
        }
    }
    if (Data & 0x1000) {
        if (KX_TEST_FLAG(pAd, fZPMP_ADAPTER_IDLE_RADIO_OFF)) {
            AsicRadioOn(pAd);
        } else {
            DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_CHIP, "[%s %d] Error AsicRadioOn fail\n", __func__, __LINE__);
        }
    }
    if (Data & 0x2000) AsicRFOn(pAd);
    // Forces 20 MHz by changing the wanted HT width, the extension channel offset, the current
    // bandwidth and the fixed-width flag together. These are settings in the port; this branch
    // makes no channel switch call itself.
    if (Data & 0x8000) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_CHIP, "[%s %d] Set Fource BW20\n", __func__, __LINE__);
        pPort->CommonCfg.DesiredHtPhy.HtChannelWidth = 0;
        pPort->CommonCfg.DesiredHtPhy.ExtChanOffset = 0;
        pPort->BBPCurrentBW = BW_20;
        pPort->CommonCfg.FixAPBW20 = 1;
    }
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_CHIP, "[%s %d] <=====SoftAP Backdoor Debug: Flag=0x%x\n", __func__,
             __LINE__, Data);
}

// Sets the group rekey interval on the first port. An invalid request is traced and leaves the old
// interval in force; as nothing is returned, RunSelector reports success in that case too.
void SoftApRekey(PADAPTER pAd, ULONG Data) {
    PPORT pPort = pAd->PortList[0];
    // Zero and values above 0x3FFFFFF are turned away before anything is changed. The port is
    // tested here as well, since the lines below dereference it.
    if (Data == 0 || Data > kMaxRekeyInterval || pPort == nullptr) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_CHIP, "WARNING: ReKeyInterval invalid (%x)\n", Data);
        return;
    }
    const ULONG authMode = pPort->PortCfg.AuthMode;
    // Goes on only for authentication mode codes from 3 upwards, with 0x80000004 excluded. The
    // comparison is unsigned, so that code would otherwise pass as a large number.
    if (authMode < 3 || authMode == 0x80000004) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_CHIP, "WARNING: AuthMode invalid (AuthMode = %d)\n",
                 static_cast<int>(authMode));
        return;
    }
    SOFTAP_CFG& ap = pPort->SoftAP;
    // The authenticator's own rekey timer, and only while the access point runs: a stopped one arms it
    // when it starts.
    if (!ap.RekeyTimerRunning && ap.bAPStart) {
        PlatformSetTimer(pPort, &ap.ApCfg.GREKEYPeriodicExecTimer, kRekeyTimerMs);
        ap.RekeyTimerRunning = TRUE;
        ap.REKEYCOUNTER = 0;
    }
    // Stored whether or not the timer was armed just now. A running timer is not restarted and its
    // counter is not reset; it just finds the new interval. With the unit given in the trace, 360
    // stands for about one hour.
    ap.ReKeyInterval = Data;
    ap.ReKeyMethod = 0;
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_CHIP, "ReKeyMethod = %x, interval= %x [unit:10 second]\n",
             ap.ReKeyMethod, ap.ReKeyInterval);
}

// Decodes Data by range: 0-5 are only traced, 6-9 set an LED behaviour, 12 to 14 start an action
// each, and everything else is traced as not supported. In every case the value is remembered and
// success is returned, so the caller cannot tell from the status whether something was done.
NDIS_STATUS DebugControl(PADAPTER pAd, ULONG Data) {
    if (Data <= 5) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_CHIP, "%s(), Value:%d  currently not implement \n", __func__,
                 static_cast<int>(Data));
    } else if (Data <= 9) {
        // Only 6 to 9 get here because the branch above took the smaller values, so the
        // subtraction cannot wrap. It yields behaviour 0 to 3 for LED 0; Data 8 selects 2.
        KxCmdLEDCtrl(pAd, 0, Data - 6);
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_CHIP, "%s(),  LedIdx:%u  enable led behavior:%u \n", __func__, 0u,
                 static_cast<unsigned>(Data - 6));
    } else if (Data == 12) {
        // Prefers the access point or group-owner port registered for beacons and falls back to
        // the first port. With neither present, slot 0 is used, so the write below still has a
        // valid value to work with.
        PPORT pBeacon = pAd->BeaconPort.pApGoPort != nullptr ? pAd->BeaconPort.pApGoPort : pAd->PortList[0];
        const UCHAR slot = pBeacon != nullptr ? pBeacon->OwnMACAddressIdx : 0;
        ULONG value = 0;
        // Writes a count of 0 for the chosen slot; value is passed by address but serves as input
        // for this write.
        KxAsicSetBmcQCR(pAd, KX_BMC_OP_COUNT, KX_BMC_ACCESS_WRITE, slot, 0, &value);
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_CHIP, "[%s %d] KX_CMD_HW_BMC_CNT_UPDATE,OwnMAC=%d \n", __func__,
                 __LINE__, slot);
    } else if (Data == 13) {
        KXEnqueueInternalCmd(pAd, pAd->PortList[0], KX_CMD_USB_PSE_RESET, nullptr, 0);
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_CHIP, "%s(), Value:%d  BDCRL_PSE_RESET !!! \n", __func__,
                 static_cast<int>(Data));
    } else if (Data == 14) {
        // Raised before the command is queued, so the command thread already finds the flag set
        // when it picks the command up. Queuing first would let the thread run the reset before
        // the flag is there.
        KX_SET_FLAG(pAd, fZPMP_ADAPTER_BULKIN_RESET);
        KXEnqueueInternalCmd(pAd, pAd->PortList[0], KX_CMD_USB_RESET_BULK_IN, nullptr, 0);
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_CHIP, "%s(), Value:%d  BDCRL_RX_IRP_RESET !!! \n", __func__,
                 static_cast<int>(Data));
    } else {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_CHIP, "%s(), Value:%d  currently not supported \n", __func__,
                 static_cast<int>(Data));
    }
    // Reached from every branch, so BDCrlValue holds the last value requested, including values
    // that were only traced.
    pAd->BDCrlValue = Data;
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_CHIP, "[%s %d]pAd->BDCrlValue=%d\n", __func__, __LINE__,
             static_cast<int>(Data));
    return NDIS_STATUS_SUCCESS;
}

// Unpacks channel, central channel and bandwidth code from one value and switches to them. Without
// a first port nothing happens and the request still counts as successful.
void SwitchChannel(PADAPTER pAd, ULONG Data) {
    PPORT pPort = pAd->PortList[0];
    if (pPort == nullptr) return;
    // The casts keep the low 8 bits of each shifted value, so bits 24-31 of Data are ignored:
    // 0x01242601 gives channel 0x24, central channel 0x26 and bandwidth code 1. The port is
    // updated before the switch, and the call below takes its arguments from these fields.
    pPort->Channel = static_cast<UCHAR>(Data >> 16);
    pPort->CentralChannel = static_cast<UCHAR>(Data >> 8);
    pPort->BBPCurrentBW = static_cast<UCHAR>(Data);
    AsicSwitchChannel(pPort, pPort->Channel, pPort->CentralChannel, pPort->BBPCurrentBW, FALSE);
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_CHIP,
             "[%s %d] OFFSET_SWITCH_CHANNEL: pCRAccess->Data = 0x%x, pPort->Channel = %d, pPort->CentralChannel = "
             "%d, pPort->BBPCurrentBW = %d\n",
             __func__, __LINE__, Data, pPort->Channel, pPort->CentralChannel, pPort->BBPCurrentBW);
}

// A selector's action (Type 0).
NDIS_STATUS RunSelector(PADAPTER pAd, const CR_ACCESS* pCr) {
    // Stays at success unless UsbDebug or DebugControl returns something else; the other actions
    // report their trouble in the trace only.
    NDIS_STATUS status = NDIS_STATUS_SUCCESS;
    switch (pCr->Offset) {
        case OFFSET_USB_DEBUG:
            status = UsbDebug(pAd, pCr->Data);
            break;
        case OFFSET_SOFTAP_DEBUG: {
            PPORT pApPort = MlmeSyncGetApPort(pAd);
            // SoftApDebug dereferences the port without a check of its own, so it must not be
            // called without one. A missing access point is traced as an error but reported to the
            // utility as success.
            if (pApPort == nullptr) {
                DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_CHIP, "[Error]!!!!! %s No SoftAP pPort !!!!!\n", __func__);
                return NDIS_STATUS_SUCCESS;
            }
            SoftApDebug(pAd, pApPort, pCr->Data);
            break;
        }
        case OFFSET_SOFTAP_REKEY:
            SoftApRekey(pAd, pCr->Data);
            break;
        // The set form only traces the temperature. To get the value back in Data, the utility has
        // to send the query, which QueryMac serves.
        case OFFSET_READ_TEMPERATURE: {
            NTSTATUS read = STATUS_SUCCESS;
            const ULONG temperature = KxAsicReadTemperature(pAd, 0, &read);
            if (NT_SUCCESS(read)) {
                DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_CHIP, "%s: temperature = %d\n", __func__,
                         static_cast<int>(temperature));
            } else {
                DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_CHIP, "%s: temperature not read (0x%x)\n", __func__,
                         static_cast<unsigned>(read));
            }
            break;
        }
        case OFFSET_BDCRL:
            status = DebugControl(pAd, pCr->Data);
            break;
        case OFFSET_BSOD_DEBUG:
            // A system crash on request is not offered.
            DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_CHIP, "[%s %d] BSOD Debug: pCRAccess->Data=0X%x\n", __func__,
                     __LINE__, pCr->Data);
            return STATUS_NOT_SUPPORTED;
        case OFFSET_RX_HANG_DEBUG:
            // Only bit 0 matters: Data 3 starts the recovery like 1, while Data 2 does nothing.
            if (pCr->Data & 1) {
                DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_CHIP, "[%s %d] RX_HANG_RX_DISENA\n", __func__, __LINE__);
                KXUSB_RX_Hang_Recovery(pAd);
            }
            break;
        case OFFSET_SWITCH_CHANNEL:
            SwitchChannel(pAd, pCr->Data);
            break;
        // Each offset in BackDoorTable has a case above. A selector added to the table needs one
        // here too, otherwise it would end up here and be reported as done without any effect.
        default:
            break;
    }
    if (status == NDIS_STATUS_SUCCESS) {
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_CHIP, "Set MAC : SetHardWareRegister : CR[0x%x]=[0x%x]\n", pCr->Offset,
                 pCr->Data);
    }
    return status;
}

}  // namespace

bool KxHwRegisterReachable(ULONG Address) {
    // This range lies above the 0x80000 limit of the next line, so it has to be accepted
    // separately. Both ends are included.
    if (Address >= 0xC0000 && Address <= 0xC00FF) return true;
    // A result of 0 from the remapping means that no window covers the address. The limit is
    // tested first, so larger addresses never reach the remapping. It also keeps the RF window's
    // own registers, at 0x60200E00 and up, from being used as plain register addresses.
    return Address < 0x80000 && KxRemapCrAddress(Address) != 0;
}

// Searches the table from the start and stops at the first row with the same Offset. Data appears
// only in the trace and has no influence on the result, so a known selector with an unlisted value
// is accepted here and judged by its action later.
NTSTATUS SupportRegisterSetting(const CR_ACCESS* pCrAccess) {
    for (const BACK_DOOR_ROW& row : BackDoorTable) {
        if (row.Offset == pCrAccess->Offset) {
            DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_CHIP, "%s  Good Found register setting Offset = %x  Data = %x\n",
                     __func__, pCrAccess->Offset, pCrAccess->Data);
            return STATUS_SUCCESS;
        }
    }
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_CHIP,
             "%s  please update the BackDoorTable in source code because not Found register setting Offset = %x  "
             "Data = %x\n",
             __func__, pCrAccess->Offset, pCrAccess->Data);
    return STATUS_NOT_SUPPORTED;
}

// Works on a local copy and writes it back only on success, so a failed request leaves the
// caller's record exactly as sent. The caller must provide at least the 12 bytes of a CR_ACCESS. A
// Type without a case succeeds and returns the record unchanged.
NDIS_STATUS QueryHardWareRegister(PADAPTER pAd, PVOID pCrAccess) {
    if (pCrAccess == nullptr) return NDIS_STATUS_INVALID_DATA;
    CR_ACCESS cr;
    PlatformMoveMemory(&cr, pCrAccess, sizeof(cr));
    NDIS_STATUS status = NDIS_STATUS_SUCCESS;
    switch (cr.Type) {
        case CR_ACCESS_TYPE_MAC:
            status = QueryMac(pAd, &cr);
            break;
        case CR_ACCESS_TYPE_RF:
            status = QueryRf(pAd, &cr);
            break;
        case CR_ACCESS_TYPE_EEPROM:
            status = QueryEfuse(pAd, &cr);
            break;
        default:
            break;
    }
    if (status == NDIS_STATUS_SUCCESS) PlatformMoveMemory(pCrAccess, &cr, sizeof(cr));
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_CHIP, "Query HWReg(%d) return[0x%x]\n", static_cast<int>(cr.Type),
             static_cast<unsigned>(status));
    return status;
}

// Splits by Offset first: one without a row in BackDoorTable is handled in the block below, which
// returns on every path, so the switch after it sees table offsets only.
NDIS_STATUS SetHardWareRegister(PADAPTER pAd, CR_ACCESS* pCrAccess) {
    if (pCrAccess == nullptr) return NDIS_STATUS_INVALID_DATA;
    if (SupportRegisterSetting(pCrAccess) != STATUS_SUCCESS) {
        if (pCrAccess->Type == CR_ACCESS_TYPE_EEPROM) return STATUS_NOT_SUPPORTED;
        // Checked before the IRQL is looked at, so an unreachable address is refused at once and
        // never enters the command queue.
        if (!KxHwRegisterReachable(pCrAccess->Offset)) return NDIS_STATUS_INVALID_DATA;
        if (KeGetCurrentIrql() == PASSIVE_LEVEL) {
            HW_IO_WRITE32(pAd, pCrAccess->Offset, pCrAccess->Data);
            return NDIS_STATUS_SUCCESS;
        }
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_CHIP, "[%s %d] Not Passive Level [0x%x]=0x%x\n", __func__, __LINE__,
                 pCrAccess->Offset, pCrAccess->Data);
        // The whole record is the payload, as the command thread needs both address and value.
        // Success on this path means that the write was queued, not that the chip already holds
        // the value. Any queuing error is reduced to NDIS_STATUS_FAILURE.
        const NDIS_STATUS queued =
            KXEnqueueInternalCmd(pAd, pAd->PortList[0], KX_CMD_USB_CR_SET_IO, pCrAccess, sizeof(CR_ACCESS));
        return queued == NDIS_STATUS_SUCCESS ? NDIS_STATUS_SUCCESS : NDIS_STATUS_FAILURE;
    }
    switch (pCrAccess->Type) {
        case CR_ACCESS_TYPE_RF:
            // The value has to be in the window before the control word is written, because that
            // word carries the write flag and sets off the access. In the opposite order the chip
            // could store whatever the data register held before.
            HW_IO_WRITE32(pAd, KX_RF_WINDOW_WDATA, pCrAccess->Data);
            HW_IO_WRITE32(pAd, KX_RF_WINDOW_CTRL, RfControl(pCrAccess->Offset, true));
            if (!RfWindowIdle(pAd)) return NDIS_STATUS_FAILURE;
            DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_CHIP, "Set RF : SetHardWareRegister : CR[0x%x]=[0x%x]\n",
                     pCrAccess->Offset, pCrAccess->Data);
            return NDIS_STATUS_SUCCESS;
        case CR_ACCESS_TYPE_MAC:
            return RunSelector(pAd, pCrAccess);
        default:
            return NDIS_STATUS_SUCCESS;
    }
}
