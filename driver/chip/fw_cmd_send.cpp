// The firmware command sender: one command packet in the bulk-out path at a time; an answer is the
// firmware event that carries the packet's sequence number (the receive path sets WaitFWEvent).
#include "driver/chip/fw_cmd_msg.h"
#include "driver/frame/adapter.h"
#include "driver/usb/hif_cfg.h"
#include "driver/usb/usb_common.h"
#include "platform/trace/trace.h"

NTSTATUS KxCmdSendMsg(PADAPTER pAd, FW_CMD_MSG* pMsg) {
    if (pMsg == nullptr) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_CHIP, "%s(), [ERROR] msg is null pointer \n", __func__);
        return 0;
    }
    // A device that is gone answers nothing: the command is refused at once instead of waiting out the
    // answer's time-out (a caller that retries would otherwise hold its thread for seconds per command).
    if (KX_TEST_FLAG(pAd, fZPMP_ADAPTER_NIC_NOT_EXIST)) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_CHIP, "%s:Send Command packet failed, NIC not exist !!!\n", __func__);
        KxCmdFreeMsg(pMsg);
        return 0;
    }
    HIF_CFG* pHif = pAd->pHifCfg;
    PTX_CONTEXT pCtx = pHif != nullptr ? pHif->pPktCmdContext : nullptr;
    if (pCtx == nullptr || pCtx->TransferBuffer == nullptr || pMsg->TotalLength > TX_BUFFER_SIZE) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_CHIP, "%s:Send Command packet failed !!!\n", __func__);
        KxCmdFreeMsg(pMsg);
        return 0;
    }

    NdisAcquireSpinLock(&pHif->PktCmdLock);
    pHif->PktCmdSequence = KxNextPktCmdSequence(pHif->PktCmdSequence);
    pMsg->pBuffer[FW_CMD_HEADER_OFFSET_SEQ] = pHif->PktCmdSequence;
    if (pCtx->InUse || pHif->FwCmdAwaitingRsp) {
        // A command packet is still on its way, or waits for its answer: this one is dropped, not queued.
        NdisReleaseSpinLock(&pHif->PktCmdLock);
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_CHIP, "%s:Send Command packet failed !!!\n", __func__);
        KxCmdFreeMsg(pMsg);
        return 0;
    }
    NdisResetEvent(&pAd->WaitFWEvent);
    pCtx->InUse = 1;
    pHif->FwCmdAwaitingRsp = pMsg->bNeedRsp != 0 ? 1 : 0;
    NdisReleaseSpinLock(&pHif->PktCmdLock);

    PlatformZeroMemory(pCtx->TransferBuffer, FW_CMD_CLEAR_LEN < TX_BUFFER_SIZE ? FW_CMD_CLEAR_LEN : TX_BUFFER_SIZE);
    PlatformMoveMemory(pCtx->TransferBuffer, pMsg->pBuffer, pMsg->TotalLength);
    pCtx->BulkOutSize = pMsg->TotalLength;

    FW_CMD_HISTORY_ENTRY* pEntry = &pHif->FwCmdHistory[pHif->FwCmdHistoryIndex % FW_CMD_HISTORY_SIZE];
    PlatformMoveMemory(&pEntry->Msg, pMsg, sizeof(FW_CMD_MSG));
    LARGE_INTEGER now;
    NdisGetCurrentSystemTime(&now);
    pEntry->SystemTime = static_cast<ULONGLONG>(now.QuadPart);
    pHif->FwCmdHistoryIndex = KxNextFwCmdHistoryIndex(pHif->FwCmdHistoryIndex);

    const UCHAR bNeedRsp = pMsg->bNeedRsp;
    const UCHAR extCmd = pMsg->ExtCmdType;
    const UCHAR seq = pMsg->pBuffer[FW_CMD_HEADER_OFFSET_SEQ];
    KxCmdFreeMsg(pMsg);

    if (!NdisCommonUsbSendMlmeCmdPkt(pAd, MLME_CMD_PKT_COMMAND)) {
        NdisAcquireSpinLock(&pHif->PktCmdLock);
        pCtx->InUse = 0;
        pHif->FwCmdAwaitingRsp = 0;
        NdisReleaseSpinLock(&pHif->PktCmdLock);
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_CHIP, "### %s - Failed 1 !!! ###\n", __func__);
        return 0;
    }
    if (bNeedRsp) {
        const BOOLEAN answered = PlatformWaitEvent(&pAd->WaitFWEvent, KxFwEventTimeoutMs(pAd));
        NdisAcquireSpinLock(&pHif->PktCmdLock);
        pHif->FwCmdAwaitingRsp = 0;
        NdisReleaseSpinLock(&pHif->PktCmdLock);
        if (!answered) {
            DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_CHIP, "### %s - Failed 2 !!! ###\n", __func__);
            DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_CHIP, "%s: extended command 0x%02x, sequence %u\n", __func__, extCmd,
                     seq);
            return 0;
        }
    } else {
        PlatformSleep(10000);
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_CHIP, "### %s - No need Rsp ###\n", __func__);
    }
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_CHIP, "### %s - Got FW CMD Ack !!! ###\n", __func__);
    return 1;
}

BOOLEAN KxCmdPathIdle(PADAPTER pAd) {
    HIF_CFG* pHif = pAd->pHifCfg;
    PTX_CONTEXT pCtx = pHif != nullptr ? pHif->pPktCmdContext : nullptr;
    if (pCtx == nullptr) return FALSE;
    NdisAcquireSpinLock(&pHif->PktCmdLock);
    const bool idle = pCtx->InUse == 0 && pHif->FwCmdAwaitingRsp == 0;
    NdisReleaseSpinLock(&pHif->PktCmdLock);
    return idle ? TRUE : FALSE;
}
