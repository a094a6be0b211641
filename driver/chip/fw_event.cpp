// Firmware events: the header check and the extended-event handlers.
#include "driver/chip/fw_event.h"

#include "driver/byte_order.h"
#include "driver/chip/beacon_thread.h"
#include "driver/chip/radio_power.h"
#include "driver/frame/cmd_thread.h"
#include "driver/frame/internal_cmd.h"
#include "driver/frame/port.h"
#include "driver/usb/hif_cfg.h"
#include "platform/trace/trace.h"

namespace {

// An id outside this list makes the parser answer NotEvent rather than Malformed, even when the
// packet type matches. A new event id must be added here before it can reach a handler.
bool KnownEventId(UCHAR Eid) {
    return Eid == 0x01 || Eid == 0x02 || Eid == 0x04 || Eid == 0xEF || Eid == FW_EVENT_ID_EXT;
}

// A handler that needs more bytes than the event carries sees nothing.
bool PayloadHolds(const char* Name, ULONG Length, ULONG Needed) {
    if (Length >= Needed) return true;
    DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_CHIP, "%s: payload of %u bytes, %u needed; ignored\n", Name, Length, Needed);
    return false;
}

}  // namespace

// Fills pView only when it returns Event; after the other two results its contents are unchanged
// and must not be used.
FW_EVENT_KIND KxParseFwEventHeader(const UCHAR* pBuffer, ULONG BufferLength, FW_EVENT_VIEW* pView) {
    // The packet type and the event id (bytes 2-4) are read before the buffer is known to hold a header.
    if (pBuffer == nullptr || BufferLength < offsetof(FwRxD, EID) + 1) return FW_EVENT_KIND::NotEvent;
    if (KxGetLe16(pBuffer + offsetof(FwRxD, PacketType)) != FW_EVENT_PACKET_TYPE ||
        !KnownEventId(pBuffer[offsetof(FwRxD, EID)]))
        return FW_EVENT_KIND::NotEvent;
    const USHORT length = KxGetLe16(pBuffer + offsetof(FwRxD, Length));
    // Example: with 40 bytes received, a length of 20 is accepted and leaves 8 payload bytes,
    // while 8 or 41 is malformed. A buffer of 5 to 11 bytes with a known type and id is malformed
    // too, being shorter than the header.
    if (BufferLength < FW_EVENT_HEADER_LEN || length < FW_EVENT_HEADER_LEN || length > BufferLength)
        return FW_EVENT_KIND::Malformed;
    pView->Length = length;
    pView->EID = pBuffer[offsetof(FwRxD, EID)];
    pView->SeqNum = pBuffer[offsetof(FwRxD, SeqNum)];
    pView->ExtEventId = pBuffer[offsetof(FwRxD, ExtEventId)];
    // The view points into the receive buffer without copying, so it must not outlive that buffer.
    pView->Payload = pBuffer + FW_EVENT_HEADER_LEN;
    // Cannot wrap, since length was checked to be at least 12. Bytes received beyond the announced
    // length are left out of the payload.
    pView->PayloadLength = length - FW_EVENT_HEADER_LEN;
    return FW_EVENT_KIND::Event;
}

// Selects by ExtEventId alone and does not look at EID, so the caller must pass extended events
// only. Payload lengths are checked per case or inside the handler called.
void RxFwRspEvtHandle(PADAPTER pAd, const FW_EVENT_VIEW* pEvent) {
    const UCHAR* p = pEvent->Payload;
    const ULONG len = pEvent->PayloadLength;
    switch (pEvent->ExtEventId) {
        case EXT_EVENT_CMD_RESULT:
            // The status is the second 32-bit word, bytes 4 to 7, hence the 8 bytes needed.
            if (PayloadHolds(__func__, len, 8)) {
                DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_CHIP,
                         "%s: RspEvtType = EXT_EVENT_CMD_RESULT Status (0x%x)\n", __func__, KxGetLe32(p + 4));
            }
            break;
        case EXT_EVENT_RF_REG_ACCESS:
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_CHIP, "%s: RspEvtType = EXT_EVENT_RF_REG_ACCESS\n", __func__);
            break;
        case EXT_EVENT_MULTI_CR_ACCESS:
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_CHIP, "%s: RspEvtType = EXT_EVENT_MULTI_CR_ACCESS\n", __func__);
            break;
        case EXT_EVENT_FW_LOG_2_HOST:
            EventFwLog2Host(pAd, p, len);
            break;
        case EXT_EVENT_BEACON_LOSS:
            EventBeaconLoss(pAd, p, len);
            break;
        case EXT_EVENT_THERMAL_PROTECT:
            EventThermalProtect(pAd, p, len);
            break;
        case EXT_EVENT_SENSOR_RESULT:
            // The reading is signed: 0xFFFFFFFB is traced as -5.
            if (PayloadHolds(__func__, len, 4)) {
                DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_CHIP, "%s: temperature = %d\n", __func__,
                         static_cast<LONG>(KxGetLe32(p)));
            }
            break;
        case EXT_EVENT_BCN_UPDATE:
            // The notice is acted on in this one send mode. The length is passed as 0 because the
            // handler uses neither payload nor length.
            if (pAd->BcnSendType == 1) {
                ExtEventBcnUpdateHandler(pAd, p, 0);
            } else {
                DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_CHIP, "%s: beacon update with BeaconType %u ignored\n", __func__,
                         pAd->BcnSendType);
            }
            break;
        default:
            DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_CHIP, "%s: Unknown response event type.\n", __func__);
            break;
    }
}

void EventFwLog2Host(PADAPTER, const UCHAR* pText, ULONG Length) {
    // The line is the firmware's: it is cut at its length (or at a zero byte), and anything that is not
    // printable is shown as '.'.
    char line[FW_LOG_TRACE_MAX + 1];
    // Example: "ok" followed by CR and LF gives n = 2, so the trace adds the one line end. A line
    // break or tab in the middle of the text is kept as '.'. Both limits are tested before the
    // byte is read, so a text without a zero byte is not overrun.
    ULONG n = 0;
    while (n < Length && n < FW_LOG_TRACE_MAX && pText[n] != 0) ++n;
    while (n > 0 && (pText[n - 1] == '\n' || pText[n - 1] == '\r')) --n;  // the line's own end
    for (ULONG i = 0; i < n; ++i) {
        // Taken as unsigned, so bytes from 0x80 up fail the upper bound and become '.' instead of
        // comparing as negative numbers.
        const UCHAR c = pText[i];
        line[i] = (c >= 0x20 && c < 0x7F) ? static_cast<char>(c) : '.';
    }
    // n is at most 255, the last index of the array.
    line[n] = 0;
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_CHIP, "[ FW LOG ]: %s\n", line);
}

// Handles a beacon-loss report while the adapter dozes; when it is awake the event is dropped
// before its payload is looked at. The first six payload bytes are the BSSID concerned.
void EventBeaconLoss(PADAPTER pAd, const UCHAR* pPayload, ULONG Length) {
    if ((pAd->OpStatusFlags & fOP_STATUS_DOZE) == 0) return;
    if (!PayloadHolds(__func__, Length, MAC_ADDR_LEN)) return;
    PPORT pMatched = nullptr;
    // The default port is the only one compared with the reported BSSID.
    PPORT pPort = pAd->PortList[NDIS_DEFAULT_PORT_NUMBER];
    if (pPort != nullptr && pPort->bActive && PlatformEqualMemory(pPort->PortCfg.Bssid, pPayload, MAC_ADDR_LEN)) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_CHIP, "%s: Matched Port. %02x %02x %02x %02x %02x %02x\n", __func__,
                 pPayload[0], pPayload[1], pPayload[2], pPayload[3], pPayload[4], pPayload[5]);
        pMatched = pPort;
    }
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_CHIP, "%s() - LeavePM4\n", __func__);
    // Power save is left even if the BSSID matched nothing; the match decides only whether the
    // port's quality is cleared and a wake-up command may be queued.
    LeavePM4(pAd);
    pAd->TrackInfo.CountDowntoPsm = KX_PM4_HOLD_OFF_BEACON_LOSS;
    if (pMatched != nullptr) {
        pMatched->ChannelQuality = 0;
        // Above PASSIVE_LEVEL the wake-up above leaves the firmware dozing: the command thread finishes it, so
        // that the one-second work sees the access point's beacons gone and ends or roams the link.
        if ((pAd->OpStatusFlags & fOP_STATUS_DOZE) != 0)
            KXEnqueueInternalCmd(pAd, pMatched, KX_CMD_BEACON_LOSS_WAKEUP, nullptr, 0);
    }
}

// Byte 0 is the type and byte 1 the temperature. Example: 00 5A stores a temperature of 90 and
// sets bThermalHigh to 1; any type other than 0 sets it to 0.
void EventThermalProtect(PADAPTER pAd, const UCHAR* pPayload, ULONG Length) {
    if (!PayloadHolds(__func__, Length, 2)) return;
    const UCHAR type = pPayload[0];
    pAd->ThermalCurrentTemp = pPayload[1];
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_CHIP, "%s: HLType = %d, CurrentTemp = %d\n", __func__, type,
             pPayload[1]);
    pAd->bThermalHigh = type == 0 ? 1 : 0;
    // Raised after the temperature and the level are stored, and also when the level is the same
    // as before.
    pAd->bThermalChanged = 1;
}

// The event serves purely as a trigger, so its payload is not read. The beacon thread is woken
// after all the checks pass: adapter state, AP port present and started, device power, and the
// kick itself.
void ExtEventBcnUpdateHandler(PADAPTER pAd, const UCHAR*, ULONG) {
    constexpr ULONG kStop = fZPMP_ADAPTER_RESET_IN_PROGRESS | fZPMP_ADAPTER_BULKOUT_RESET |
                            fZPMP_ADAPTER_HALT_IN_PROGRESS | fZPMP_ADAPTER_NIC_NOT_EXIST;
    if (KX_TEST_FLAGS(pAd, kStop)) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_CHIP, "[%s %d]Warn: Return\n", __func__, __LINE__);
        return;
    }
    // Kept in a local, so the null test and the later uses refer to the same port.
    PPORT pPort = pAd->BeaconPort.pApGoPort;
    if (pPort == nullptr) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_CHIP, "[%s %d]ERROR pApGoPort is NULL\n", __func__, __LINE__);
        return;
    }
    if (pPort->SoftAP.bAPStart != 1) return;
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_CHIP, "%s   [][][]Beacon Update, PortNumber = %d\n", __func__,
             pPort->PortNumber);
    if (pAd->DevicePowerState != 1) return;
    // A refused kick ends here and leaves the thread asleep.
    if (!KxBeaconKick(pAd, pPort, __func__)) return;
    // Signalling the event does not block, which suits a handler running at DISPATCH_LEVEL; the
    // remaining work is left to the thread.
    if (pAd->pHifCfg != nullptr) NdisSetEvent(&pAd->pHifCfg->hSendBeaconThread.WakeEvent);
}
