// Firmware command builders: the extended command table and the payload of each command.
#include "driver/chip/fw_cmd.h"

#include "driver/byte_order.h"
#include "platform/trace/trace.h"

namespace {

// Builds the payload of each extended firmware command and hands the finished message to the
// chip's SendFwMsg operation. Most builders fill a small array on the stack and leave allocation,
// header and sending to KxSendExtCmd; the efuse command does these steps itself because it needs a
// large record and may decide not to send. Answers come back to the handlers named in the
// messages, which only trace the status. The sender takes over each message it is given, so a
// builder frees only a message it never sent.
constexpr ULONG kEfuseRecordTag = KxTag("00KX");
constexpr UCHAR kSet = FW_CMD_SET;
constexpr UCHAR kQuery = FW_CMD_QUERY;
constexpr USHORT kAnswerLen = 8;  // an EXT_EVENT_CMD_RESULT payload

void TraceCmdResult(const char* Name, const UCHAR* pPayload, ULONG Length);

}  // namespace

// The payload is copied into the message, so callers may pass stack memory. The row controls two
// separate things: bNeedRsp asks for an answer in the header, while a handler sets the wait flag
// and the response length of 8. The EDCA row, for example, has bNeedRsp 1 but no handler, so its
// wait flag and response length are 0.
NTSTATUS KxSendExtCmd(PADAPTER pAd, UCHAR ExtCmd, const FW_EXT_CMD_ROW& row, const void* pPayload, ULONG Length) {
    FW_CMD_MSG* pMsg = KxCmdAllocMsg(pAd, Length);
    if (pMsg == nullptr) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_CHIP, "can not allocate cmd msg\n");
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    const bool named = row.Handler != nullptr;
    KxCmdInitMsgHeader(pMsg, FW_CMD_PORT_QUEUE_CMD, FW_CMD_ID_EXT, row.SetQuery, ExtCmd, named ? 1 : 0, 0, row.bNeedRsp,
                       named ? kAnswerLen : 0, nullptr, row.Handler);
    KxCmdAppendPayload(pMsg, pPayload, Length);
    // The message belongs to the sender from here on and must not be touched or freed afterwards,
    // whatever the result.
    return pAd->chipOps.SendFwMsg(pAd, pMsg);
}

namespace {

void TraceCmdResult(const char* Name, const UCHAR* pPayload, ULONG Length) {
    // The status is read from bytes 4 to 7, so a shorter payload is ignored without a trace.
    if (pPayload == nullptr || Length < 8) return;
    const ULONG status = KxGetLe32(pPayload + 4);
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_CHIP, "%s: EventExtCmdResult.ucExTenCID = 0x%x\n", Name, pPayload[0]);
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_CHIP, "%s: EventExtCmdResult.u4Status = 0x%x\n", Name, status);
}

}  // namespace

// The name is taken here and not in the shared helper, so that the trace shows which handler ran.
void EventExtCmdResult(FW_CMD_MSG*, PUCHAR pPayload, ULONG Length) { TraceCmdResult(__func__, pPayload, Length); }
void CmdExtPmStateCtrlRsp(FW_CMD_MSG*, PUCHAR pPayload, ULONG Length) { TraceCmdResult(__func__, pPayload, Length); }
void CmdEfuseBufferModeRsp(FW_CMD_MSG*, PUCHAR pPayload, ULONG Length) { TraceCmdResult(__func__, pPayload, Length); }

NTSTATUS KxCmdRadioOnOffCtrl(PADAPTER pAd, UCHAR OnOff) {
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_CHIP, "%s: %u\n", __func__, OnOff);
    UCHAR payload[FW_RADIO_PAYLOAD_LEN] = {};
    if (OnOff == 1 || OnOff == 2) {
        payload[0] = OnOff;
    } else {
        // Any other value only draws this warning; the command still goes out, with a payload of
        // four zero bytes.
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_CHIP, "%s: unknown state, On=%d\n", __func__, OnOff);
    }
    return KxSendExtCmd(pAd, EXT_CMD_RADIO_ON_OFF_CTRL, {kSet, 1, &EventExtCmdResult}, payload, sizeof(payload));
}

NTSTATUS KxCmdChannelSwitch(PADAPTER pAd, UCHAR ControlChannel, UCHAR CentralChannel, UCHAR BW, UCHAR TXStream,
                            UCHAR RXStream, UCHAR bScan) {
    // Checked before a message is allocated, so there is nothing to free on this path.
    if (CentralChannel == 0) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_CHIP, "%s: central channel = 0 is invalid\n", __func__);
        return FW_CMD_INVALID_CENTRAL_CHANNEL;
    }
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_CHIP,
             "%s: control_chl = %d, central_chl = %d, BW = %d,TXStream = %d, RXStream = %d, scan(%d)\n", __func__,
             ControlChannel, CentralChannel, BW, TXStream, RXStream, bScan);
    UCHAR payload[FW_CHANNEL_SWITCH_PAYLOAD_LEN] = {};
    payload[0] = ControlChannel;
    payload[1] = CentralChannel;
    payload[2] = BW;
    payload[3] = TXStream;
    payload[4] = RXStream;
    // Fills bytes 12 to 32 with 0xFF; bytes 5 to 11 and 33 to 35 keep the zeros of the
    // initialiser.
    PlatformFillMemory(&payload[12], 21, 0xFF);
    return KxSendExtCmd(pAd, EXT_CMD_CHANNEL_SWITCH, {kSet, 1, &EventExtCmdResult}, payload, sizeof(payload));
}

NTSTATUS KxCmdFwLog2Host(PADAPTER pAd, UCHAR Value) {
    UCHAR payload[FW_LOG_PAYLOAD_LEN] = {Value, 0, 0, 0};
    return KxSendExtCmd(pAd, EXT_CMD_FW_LOG_2_HOST, {kQuery, 0, nullptr}, payload, sizeof(payload));
}

void KxCmdLEDCtrl(PADAPTER pAd, ULONG LEDNumber, ULONG LEDBehavior) {
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_CHIP, "%s: --> LEDNumber: %x, LEDBehavior: %d\n", __func__, LEDNumber,
             LEDBehavior);
    // Needs no clearing, since the two 32-bit words below cover all 8 bytes.
    UCHAR payload[FW_LED_PAYLOAD_LEN];
    KxPutLe32(&payload[0], LEDNumber);
    KxPutLe32(&payload[4], LEDBehavior);
    KxSendExtCmd(pAd, EXT_CMD_LED_CTRL, {kQuery, 0, nullptr}, payload, sizeof(payload));
}

void KxCmdEfusBufferModeSet(PADAPTER pAd, UCHAR Mode) {
    NTSTATUS ret = STATUS_INSUFFICIENT_RESOURCES;
    FW_CMD_MSG* pMsg = KxCmdAllocMsg(pAd, FW_EFUSE_BUFFER_PAYLOAD_LEN);
    PVOID pRecord = nullptr;
    // If the message is missing, the record is never allocated and KxCmdFreeMsg accepts the null;
    // if only the record fails, the message is given back. With the 32-byte header the total is
    // 1056 bytes, so this message is allocated separately and not taken from the pool.
    if (pMsg == nullptr ||
        PlatformAllocateMemory(pAd, &pRecord, FW_EFUSE_BUFFER_PAYLOAD_LEN, kEfuseRecordTag) != NDIS_STATUS_SUCCESS) {
        KxCmdFreeMsg(pMsg);
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_CHIP, "%s:(ret = %d)\n", __func__, ret);
        return;
    }
    PUCHAR record = static_cast<PUCHAR>(pRecord);
    PlatformZeroMemory(record, FW_EFUSE_BUFFER_PAYLOAD_LEN);
    bool send = true;
    if (Mode == 1) {
        record[0] = 0;
    } else if (Mode == 2) {
        // Byte 0 tells the firmware where the bytes come from: 1 for the driver, 0 for the efuse.
        // Without a fill operation mode 2 therefore sends the same record as mode 1. The operation
        // may write at most 1022 bytes, from byte 2 on; what it leaves alone stays zero.
        if (pAd->chipOps.FillEfuseBuffer != nullptr) {
            record[0] = 1;
            pAd->chipOps.FillEfuseBuffer(pAd, &record[2], FW_EFUSE_BUFFER_PAYLOAD_LEN - 2);
        } else {
            record[0] = 0;
        }
    } else {
        send = false;
    }
    if (send) {
        KxCmdInitMsgHeader(pMsg, FW_CMD_PORT_QUEUE_CMD, FW_CMD_ID_EXT, kSet, EXT_CMD_EFUSE_BUFFER_MODE, 1, 0, 1,
                           kAnswerLen, nullptr, &CmdEfuseBufferModeRsp);
        KxCmdAppendPayload(pMsg, record, FW_EFUSE_BUFFER_PAYLOAD_LEN);
        ret = pAd->chipOps.SendFwMsg(pAd, pMsg);
    } else {
        // An unknown mode sends nothing, so the message has to be freed here; on the other branch
        // the sender does it.
        KxCmdFreeMsg(pMsg);
        ret = STATUS_UNSUCCESSFUL;
    }
    // Needed on both branches: a sent message holds its own copy of the record.
    PlatformFreeMemory(record, FW_EFUSE_BUFFER_PAYLOAD_LEN);
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_CHIP, "%s:(ret = %d)\n", __func__, ret);
}

NTSTATUS KxCmdEdcaParameterSet(PADAPTER pAd, const FW_EDCA_RECORD* pRecord) {
    const ULONG entries = pRecord->Bytes[0];
    // The record holds four entries; a count beyond them is refused rather than read past the record.
    if (entries > FW_EDCA_MAX_ENTRIES) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_CHIP, "%s: %u entries do not fit the record\n", __func__, entries);
        return 0;
    }
    // Only the entries in use are sent: 4 bytes for none, 12 for one and 36 for four.
    return KxSendExtCmd(pAd, EXT_CMD_EDCA_SET, {kSet, 1, nullptr}, pRecord->Bytes, 4 + 8 * entries);
}

NTSTATUS KxCmdSlotTimeSet(PADAPTER pAd, UCHAR SlotTime, UCHAR SifsTime, UCHAR RifsTime, USHORT EifsTime) {
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_CHIP,
             "%s: SlotTime =%d us, SIFS Time = %d us, RIFS Time = %d, EIFS Time = %d\n", __func__, SlotTime, SifsTime,
             RifsTime, EifsTime);
    UCHAR payload[FW_SLOT_TIME_PAYLOAD_LEN] = {};
    payload[0] = SlotTime;
    payload[1] = SifsTime;
    payload[2] = RifsTime;
    // The 16-bit time starts at byte 4; byte 3 before it and bytes 6 and 7 after it stay zero.
    KxPutLe16(&payload[4], EifsTime);
    return KxSendExtCmd(pAd, EXT_CMD_SLOT_TIME_SET, {kSet, 0, nullptr}, payload, sizeof(payload));
}

NTSTATUS KxCmdThermalProtect(PADAPTER pAd, UCHAR HighEnable, UCHAR HighThreshold, UCHAR LowEnable, UCHAR LowThreshold) {
    UCHAR payload[FW_THERMAL_PAYLOAD_LEN] = {HighEnable, HighThreshold, LowEnable, LowThreshold};
    return KxSendExtCmd(pAd, EXT_CMD_THERMAL_PROTECT, {kSet, 1, &EventExtCmdResult}, payload, sizeof(payload));
}

NTSTATUS KxCmdBcnUpdateSet(PADAPTER pAd, const UCHAR* pRecord) {
    return KxSendExtCmd(pAd, EXT_CMD_BCN_UPDATE, {kSet, 0, nullptr}, pRecord, FW_BCN_UPDATE_PAYLOAD_LEN);
}

NTSTATUS KxUpdateBeaconToMcu(PADAPTER pAd, UCHAR ExtBssIdx, UCHAR HwBssIdx, UCHAR Enable, USHORT BeaconPeriod) {
    UCHAR payload[FW_BCN_UPDATE_PAYLOAD_LEN] = {};
    payload[0] = HwBssIdx;
    // The extended index counts only under hardware index 0: hardware 0 with extended 3 gives
    // bytes 0, 3, while hardware 2 with extended 3 gives 2, 0.
    payload[1] = HwBssIdx == 0 ? ExtBssIdx : 0;
    payload[2] = Enable;
    KxPutLe16(&payload[4], BeaconPeriod);
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_CHIP, "%s:bcn_update.ucHwBssidIdx = %d\n", __func__, payload[0]);
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_CHIP, "%s:bcn_update.ucExtBssidIdx = %d\n", __func__, payload[1]);
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_CHIP, "%s:bcn_update.u2BcnPeriod = %d\n", __func__, BeaconPeriod);
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_CHIP, "%s:bcn_update.ucEnable = %d\n", __func__, Enable);
    NTSTATUS ret = KxCmdBcnUpdateSet(pAd, payload);
    // Only the failed allocation is traced here; a result of 0 from the sender is passed on
    // without a message.
    if (ret == STATUS_INSUFFICIENT_RESOURCES)
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_CHIP, "%s:Error Allocate Fail\n", __func__);
    return ret;
}
