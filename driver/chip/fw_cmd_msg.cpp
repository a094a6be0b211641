// Firmware command messages: storage, header and payload.
#include "driver/chip/fw_cmd_msg.h"

#include "driver/frame/adapter.h"
#include "driver/usb/hif_cfg.h"
#include "platform/trace/trace.h"

namespace {
// Provides the life cycle of a firmware command message: KxCmdAllocMsg gets a zeroed buffer,
// KxCmdInitMsgHeader writes the header, KxCmdAppendPayload copies the payload behind it, and
// KxCmdFreeMsg gives everything back. The calls depend on that order, as the later ones rely on
// the adapter, capacity and origin recorded by the first.
constexpr ULONG kMsgBufferTag = KxTag("0TKX");
constexpr ULONG kMsgRecordTag = KxTag("00KX");
}  // namespace

FW_CMD_MSG* KxCmdAllocMsg(PADAPTER pAd, ULONG PayloadLen) {
    const ULONG headerLen = pAd->chipCap.FwCmdHeaderLen;
    const ULONG total = PayloadLen + headerLen;
    // The length fields are 16 bits wide, so with a 32-byte header the largest payload is 65503
    // bytes.
    if (total > 0xFFFF) return nullptr;
    FW_CMD_MSG* pMsg = nullptr;
    // With 256-byte pool buffers and a 32-byte header, a payload of 223 bytes still uses the pool
    // and one of 224 is allocated.
    if (total < MSG_CMD_BUFFER_LEN) {
        pMsg = KxGetMsgCmdBuffer(pAd);
        if (pMsg == nullptr) return nullptr;
        // The pool's buffer is already zero; the record is cleared around it.
        PUCHAR pBuffer = pMsg->pBuffer;
        const USHORT capacity = pMsg->BufferLen;
        // Clearing removes what the last user left but would also lose the buffer and its
        // capacity, hence the two saved values.
        PlatformZeroMemory(pMsg, sizeof(*pMsg));
        pMsg->pBuffer = pBuffer;
        pMsg->BufferLen = capacity;
        pMsg->bFromPool = 1;
    } else {
        PVOID pBuffer = nullptr;
        if (PlatformAllocateMemory(pAd, &pBuffer, total, kMsgBufferTag) != NDIS_STATUS_SUCCESS) return nullptr;
        PVOID pRecord = nullptr;
        if (PlatformAllocateMemory(pAd, &pRecord, sizeof(FW_CMD_MSG), kMsgRecordTag) != NDIS_STATUS_SUCCESS) {
            PlatformFreeMemory(pBuffer, total);
            return nullptr;
        }
        PlatformZeroMemory(pBuffer, total);
        pMsg = static_cast<FW_CMD_MSG*>(pRecord);
        PlatformZeroMemory(pMsg, sizeof(*pMsg));
        pMsg->pBuffer = static_cast<PUCHAR>(pBuffer);
        // KxCmdFreeMsg passes this value back as the size of the allocation, so it must not change
        // during the message's life.
        pMsg->BufferLen = static_cast<USHORT>(total);
    }
    pMsg->pAd = pAd;
    pMsg->TotalLength = static_cast<USHORT>(total);
    return pMsg;
}

// Header bytes not written here, among them the sequence number at byte 7, keep the zeros of the
// fresh buffer. A message without room for the header is left untouched.
void KxCmdInitMsgHeader(FW_CMD_MSG* pMsg, USHORT PortQueue, UCHAR CmdId, UCHAR SetQuery, UCHAR ExtCmdType, UCHAR bWait,
                        USHORT Reserved, UCHAR bNeedRsp, USHORT RspLen, PUCHAR pRspBuffer,
                        FW_CMD_RSP_HANDLER RspHandler) {
    if (pMsg == nullptr || pMsg->pBuffer == nullptr || pMsg->BufferLen < sizeof(FW_CMD_HEADER)) return;
    PUCHAR h = pMsg->pBuffer;
    h[0] = static_cast<UCHAR>(pMsg->TotalLength);
    h[1] = static_cast<UCHAR>(pMsg->TotalLength >> 8);
    h[2] = static_cast<UCHAR>(PortQueue);
    h[3] = static_cast<UCHAR>(PortQueue >> 8);
    h[4] = CmdId;
    h[5] = FW_CMD_PKT_TYPE;
    h[6] = SetQuery;
    h[9] = ExtCmdType;
    h[11] = (CmdId == FW_CMD_ID_EXT && SetQuery <= 1 && bNeedRsp != 0) ? 1 : 0;
    pMsg->PortQueue = PortQueue;
    pMsg->CmdId = CmdId;
    pMsg->SetQuery = SetQuery;
    pMsg->ExtCmdType = ExtCmdType;
    pMsg->bWait = bWait;
    pMsg->Reserved = Reserved;
    pMsg->bNeedRsp = bNeedRsp;
    pMsg->RspLen = RspLen;
    pMsg->pRspBuffer = pRspBuffer;
    pMsg->RspHandler = RspHandler;
    pMsg->Seq = 0;
}

void KxCmdAppendPayload(FW_CMD_MSG* pMsg, const void* pData, ULONG Length) {
    if (pMsg == nullptr || pMsg->pAd == nullptr || Length == 0) return;
    const ULONG offset = pMsg->pAd->chipCap.FwCmdHeaderLen;
    // The message was sized for its payload; nothing is written beyond its buffer.
    if (offset > pMsg->BufferLen || Length > static_cast<ULONG>(pMsg->BufferLen) - offset) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_CHIP, "%s: payload of %u bytes does not fit\n", __func__, Length);
        return;
    }
    PlatformMoveMemory(pMsg->pBuffer + offset, pData, Length);
}

void KxCmdFreeMsg(FW_CMD_MSG* pMsg) {
    if (pMsg == nullptr) return;
    // A pool record and its buffer return together through the adapter stored in the message;
    // otherwise both allocations are released, the buffer first because its pointer lives in the
    // record.
    if (pMsg->bFromPool) {
        KxReturnMsgCmdBuffer(pMsg->pAd, pMsg);
        return;
    }
    PlatformFreeMemory(pMsg->pBuffer, pMsg->BufferLen);
    PlatformFreeMemory(pMsg, sizeof(FW_CMD_MSG));
}

ULONG KxFwEventTimeoutMs(PADAPTER pAd) {
    // Without a bus configuration the shorter wait of 1000 ms applies.
    return (pAd->pHifCfg != nullptr && pAd->pHifCfg->UsbSpeed == 1) ? 2500 : 1000;
}
