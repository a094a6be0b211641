// Firmware download. The image is the chip's: the driver reads only the file's last 32-bit word (the image
// length minus 4) and sends the first image-length bytes in chunks after the start-to-load command. Every
// command packet is answered by a firmware event carrying its sequence; image chunks are paced by their
// bulk-out completions.
#include "driver/chip/fw_download.h"

#include "driver/byte_order.h"
#include "driver/chip/fw_cmd_msg.h"
#include "driver/chip/reg_access.h"
#include "driver/usb/hif_cfg.h"
#include "driver/usb/usb_common.h"
#include "platform/ndis/ndis_file.h"
#include "platform/trace/trace.h"

namespace {

// Writes the 12-byte download header with the next sequence number.
void BuildHeader(PADAPTER pAd, PUCHAR h, ULONG Length, USHORT PortQueue, UCHAR Cmd) {
    // Length counts the header as well as the data and is stored in 16 bits. The largest packet is
    // a full chunk, 0x3800 + 12 = 0x380C bytes, so the narrowing cast loses nothing; a larger
    // chunk size must stay below that limit.
    HIF_CFG* pHif = pAd->pHifCfg;
    PlatformZeroMemory(h, FW_DOWNLOAD_HEADER_LEN);
    KxPutLe16(h, static_cast<USHORT>(Length));
    KxPutLe16(h + 2, PortQueue);
    h[4] = Cmd;
    h[5] = FW_CMD_PKT_TYPE;
    h[6] = 0;
    // KxCmdSendMsg advances the same sequence counter, so the step and the copy into byte 7 happen
    // under one lock; otherwise two packets could carry the same number.
    NdisAcquireSpinLock(&pHif->PktCmdLock);
    pHif->PktCmdSequence = KxNextPktCmdSequence(pHif->PktCmdSequence);
    h[7] = pHif->PktCmdSequence;
    NdisReleaseSpinLock(&pHif->PktCmdLock);
}

// Fills the firmware-packet context with header and data and sends it (kind 0). FALSE when refused.
bool SendFwPacket(PADAPTER pAd, const UCHAR* pHeader, const UCHAR* pData, ULONG DataLen) {
    // Nothing is checked here: the callers run FwPacketContextReady first, because the context and
    // its buffer are dereferenced at once.
    PTX_CONTEXT pCtx = pAd->pHifCfg->pFwPktContext;
    PlatformZeroMemory(pCtx->TransferBuffer, FW_CMD_CLEAR_LEN);
    // InUse is raised before the send. FirmwareScatters reads it as the sign that an earlier
    // packet still owns the buffer.
    pCtx->InUse = 1;
    pCtx->BulkOutSize = FW_DOWNLOAD_HEADER_LEN + DataLen;
    PlatformMoveMemory(pCtx->TransferBuffer, pHeader, FW_DOWNLOAD_HEADER_LEN);
    // The restart command has no payload and passes a null pData with length 0, so the copy is
    // skipped and the packet is the bare 12-byte header.
    if (DataLen != 0) PlatformMoveMemory(pCtx->TransferBuffer + FW_DOWNLOAD_HEADER_LEN, pData, DataLen);
    return NdisCommonUsbSendMlmeCmdPkt(pAd, MLME_CMD_PKT_FIRMWARE) != FALSE;
}

// The pointers are tested from the outside in, so a null adapter link ends the test before
// anything behind it is read.
bool FwPacketContextReady(PADAPTER pAd) {
    HIF_CFG* pHif = pAd->pHifCfg;
    return pHif != nullptr && pHif->pFwPktContext != nullptr && pHif->pFwPktContext->TransferBuffer != nullptr;
}

// One download command: send, wait for the event that answers it, then a 1 ms pause.
NDIS_STATUS RunDownloadCommand(PADAPTER pAd, const char* Name, UCHAR Cmd, const UCHAR* pPayload, ULONG PayloadLen) {
    // This has to come before BuildHeader, which uses pHifCfg without a test of its own.
    if (!FwPacketContextReady(pAd)) return STATUS_UNSUCCESSFUL;
    UCHAR header[FW_DOWNLOAD_HEADER_LEN];
    // The announced length is 12 bytes for restart, 24 for start-to-load and 20 for start-to-run.
    BuildHeader(pAd, header, FW_DOWNLOAD_HEADER_LEN + PayloadLen, FW_CMD_PORT_QUEUE_CMD, Cmd);
    // The event is reset before the send. Reset afterwards, it could wipe out a quick answer; not
    // reset at all, it could let an earlier answer end this wait.
    NdisResetEvent(&pAd->WaitFWEvent);
    if (!SendFwPacket(pAd, header, pPayload, PayloadLen)) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_CHIP, "### %s - Failed 1 !!! ###\n", Name);
        return STATUS_UNSUCCESSFUL;
    }
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_CHIP, "### %s - Wait to get FW CMD Ack (FW Event) ###\n", Name);
    if (!PlatformWaitEvent(&pAd->WaitFWEvent, KxFwEventTimeoutMs(pAd))) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_CHIP, "### %s - Failed 2 !!! ###\n", Name);
        return STATUS_UNSUCCESSFUL;
    }
    PlatformStallExecution(1000);
    return NDIS_STATUS_SUCCESS;
}

}  // namespace

// Example: a 1000-byte file whose last word is 900 gives an image of 904 bytes. With a last word
// of 997 the image would be 1001 bytes, more than the file, and the result is 0.
ULONG KxFwImageLength(const UCHAR* pFile, ULONG FileLength) {
    if (pFile == nullptr || FileLength < FW_MIN_FILE_LENGTH) return 0;
    const UCHAR* w = pFile + FileLength - 4;
    // The sum is formed in 64 bits. In 32 bits a last word of 0xFFFFFFFE plus 4 would wrap to 2
    // and pass the range check below.
    const ULONGLONG last = KxGetLe32(w);
    const ULONGLONG image = last + 4;
    // The image must lie within the file.
    if (image > FileLength) return 0;
    // An accepted length is at least 4, so 0 can stand for refusal without ambiguity.
    return static_cast<ULONG>(image);
}

NDIS_STATUS FirmwareCommnadRestartDownloadFW(PADAPTER pAd) {
    return RunDownloadCommand(pAd, __func__, FW_DL_CMD_RESTART, nullptr, 0);
}

// The payload is three little-endian words: load address, image length and mode. ImageLength must
// be the value later given to FirmwareScatters, since it tells the chip how many bytes will
// follow.
NDIS_STATUS FirmwareCommnadStartToLoadFW(PADAPTER pAd, ULONG ImageLength) {
    UCHAR payload[12];
    KxPutLe32(payload, FW_LOAD_ADDRESS);
    KxPutLe32(payload + 4, ImageLength);
    KxPutLe32(payload + 8, FW_LOAD_MODE);
    return RunDownloadCommand(pAd, __func__, FW_DL_CMD_START_TO_LOAD, payload, sizeof(payload));
}

// The second payload word repeats the address given to start-to-load, so both commands must keep
// using the same constant.
NDIS_STATUS FirmwareCommnadStartToRunFW(PADAPTER pAd) {
    UCHAR payload[8];
    KxPutLe32(payload, 1);
    KxPutLe32(payload + 4, FW_LOAD_ADDRESS);
    return RunDownloadCommand(pAd, __func__, FW_DL_CMD_START_TO_RUN, payload, sizeof(payload));
}

// Copies the image piece by piece into the one firmware-packet buffer and waits for each bulk-out
// before reusing it. Reading starts at pImage whatever Offset says. A zero ImageLength sends
// nothing and returns success.
NDIS_STATUS FirmwareScatters(PADAPTER pAd, const UCHAR* pImage, ULONG Offset, ULONG ImageLength) {
    (void)Offset;
    if (pAd->pHifCfg == nullptr) return STATUS_UNSUCCESSFUL;
    PNDIS_EVENT pLoaded = &pAd->pHifCfg->BulkOut.LoadFWEvent;
    // A completion left over from earlier traffic must not satisfy the wait for the first chunk.
    NdisResetEvent(pLoaded);
    ULONG remaining = ImageLength;
    const UCHAR* pSource = pImage;
    while (remaining != 0) {
        PTX_CONTEXT pCtx = pAd->pHifCfg->pFwPktContext;
        // Checked again for each chunk: filling the buffer while the previous packet is still in
        // use would corrupt the data being sent, so the download is abandoned instead. The context
        // may be null here, which is why the trace below tests it once more.
        if (!FwPacketContextReady(pAd) || pCtx->InUse) {
            DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_CHIP, "### %s - Failed 0 !!! ###\n", __func__);
            DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_CHIP,
                     "[ORBO:N5][%s][Line:%d]----->TARCE: pFwPktContext = 0x%p, pFwPktContext->InUse = %d.Dowload "
                     "Firmware failed. Break!!!\n",
                     __func__, __LINE__, static_cast<void*>(pCtx), pCtx != nullptr ? pCtx->InUse : 0);
            return STATUS_UNSUCCESSFUL;
        }
        // Example: an image of 0x8000 bytes goes out as 0x3800, 0x3800 and 0x1000. The last chunk
        // is sent at its real size, without padding.
        const ULONG chunk = remaining < FW_SCATTER_CHUNK ? remaining : FW_SCATTER_CHUNK;
        remaining -= chunk;
        UCHAR header[FW_DOWNLOAD_HEADER_LEN];
        BuildHeader(pAd, header, chunk + FW_DOWNLOAD_HEADER_LEN, FW_CMD_PORT_QUEUE_DATA, FW_DL_CMD_SCATTER);
        if (!SendFwPacket(pAd, header, pSource, chunk)) {
            DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_CHIP, "### %s - Failed 1 !!! ###\n", __func__);
            return STATUS_UNSUCCESSFUL;
        }
        // SendFwPacket has already copied the chunk, so the source pointer can move on before the
        // transfer completes.
        pSource += chunk;
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_CHIP, "### %s - Wait to get LoadFWEvent ###\n", __func__);
        if (!PlatformWaitEvent(pLoaded, KxFwEventTimeoutMs(pAd))) {
            DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_CHIP, "### %s - Failed 2 !!! ###\n", __func__);
            return STATUS_UNSUCCESSFUL;
        }
        PlatformStallExecution(2000);
    }
    return NDIS_STATUS_SUCCESS;
}

// Runs the download in a fixed order: map the file, prepare the registers, restart a running
// firmware, announce the image, send it, start it, then poll until it runs. The first step that
// fails ends the download; the status poll alone is repeated.
NDIS_STATUS NICLoadFirmware(PADAPTER pAd) {
    if (KX_TEST_FLAG(pAd, fZPMP_ADAPTER_NIC_NOT_EXIST)) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_CHIP, "[%s %d] Error NIC_NOT_EXIST ntStatus=0x%08x\n", __func__, __LINE__,
                 static_cast<unsigned>(STATUS_UNSUCCESSFUL));
        return STATUS_UNSUCCESSFUL;
    }
    if (pAd->chipCap.FwFileName == nullptr) return STATUS_UNSUCCESSFUL;

    NDIS_STRING fileName;
    NdisInitializeString(&fileName, reinterpret_cast<const UCHAR*>(pAd->chipCap.FwFileName));
    // Starting from failure lets a name that could not be converted, and so never reached
    // NdisOpenFile, take the same error exit as a failed open.
    NDIS_STATUS status = NDIS_STATUS_FAILURE;
    NDIS_HANDLE file = nullptr;
    UINT fileLength = 0;
    NDIS_PHYSICAL_ADDRESS highest;
    // All ones sets no upper limit on the physical address of the memory that holds the file.
    highest.QuadPart = -1;
    if (fileName.Buffer != nullptr) NdisOpenFile(&status, &file, &fileLength, &fileName, highest);
    NdisFreeString(fileName);
    if (status != NDIS_STATUS_SUCCESS || fileLength == 0) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_CHIP, "%s: NdisOpenFile() failed\n", __func__);
        // An empty file was still opened, so its handle has to be closed; after a failed open
        // there is none.
        if (status == NDIS_STATUS_SUCCESS) NdisCloseFile(file);
        return STATUS_UNSUCCESSFUL;
    }

    PVOID pMapped = nullptr;
    NdisMapFile(&status, &pMapped, file);
    if (status != NDIS_STATUS_SUCCESS || pMapped == nullptr) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_CHIP, "Ndis Map File failed!!\n");
        NdisCloseFile(file);
        return STATUS_UNSUCCESSFUL;
    }
    // From here until the call after start-to-run, each early return must go through release. It
    // unmaps before closing, because the mapping belongs to the open file.
    auto release = [&] {
        NdisUnmapFile(file);
        NdisCloseFile(file);
    };
    const UCHAR* pFile = static_cast<const UCHAR*>(pMapped);
    const ULONG imageLength = KxFwImageLength(pFile, fileLength);
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_CHIP, "%s: FileLength = 0x%08X, FWImageLength = 0x%08X\n", __func__,
             fileLength, imageLength);
    if (imageLength == 0) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_CHIP, "%s: the image length of a %u-byte file does not fit it\n", __func__,
                 fileLength);
        release();
        return STATUS_UNSUCCESSFUL;
    }

    ULONG u3dma = 0;
    ULONG scheduler = 0;
    ULONG fwStatus = 0;
    // The chain stops at the first register access that fails. The write keeps the other bits of
    // the register and adds bits 23, 22 and 18.
    if (HW_IO_READ32(pAd, FW_REG_U3DMAWLCFG, &u3dma) != STATUS_SUCCESS ||
        HW_IO_WRITE32(pAd, FW_REG_U3DMAWLCFG, u3dma | (1UL << 23) | (1UL << 22) | (1UL << 18)) != STATUS_SUCCESS ||
        HW_IO_READ32(pAd, SchedulerRegister4, &scheduler) != STATUS_SUCCESS) {
        release();
        return STATUS_UNSUCCESSFUL;
    }
    // The original bit 5 is remembered, because it is forced on for the download and put back once
    // the firmware runs. Example: 0x43 is written as 0x60 now and as 0x40 at the end; the low four
    // bits are cleared both times.
    const ULONG bit5 = scheduler & (1UL << 5);
    if (HW_IO_WRITE32(pAd, SchedulerRegister4, (scheduler | (1UL << 5)) & ~0xFUL) != STATUS_SUCCESS ||
        HW_IO_READ32(pAd, FW_REG_STATUS, &fwStatus) != STATUS_SUCCESS) {
        release();
        return STATUS_UNSUCCESSFUL;
    }
    if ((fwStatus & FW_STATUS_RUNNING) != 0) {
        // A running firmware is restarted first; the boot loader then tells whether it is ready.
        if (FirmwareCommnadRestartDownloadFW(pAd) != NDIS_STATUS_SUCCESS ||
            HW_IO_READ32(pAd, FW_REG_STATUS, &fwStatus) != STATUS_SUCCESS) {
            release();
            return STATUS_UNSUCCESSFUL;
        }
    }
    // After a restart this tests the status read again above, not the value that showed the old
    // firmware running.
    if ((fwStatus & FW_STATUS_READY_TO_LOAD) == 0) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_CHIP, "!!!!! TOP is not ready to load FW. !!!!!\n");
        release();
        return STATUS_UNSUCCESSFUL;
    }
    if (FirmwareCommnadStartToLoadFW(pAd, imageLength) != NDIS_STATUS_SUCCESS) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_CHIP, "!!!!! FirmwareCommnadStartToLoadFW failed. !!!!!\n");
        release();
        return STATUS_UNSUCCESSFUL;
    }
    if (FirmwareScatters(pAd, pFile, 0, imageLength) != NDIS_STATUS_SUCCESS) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_CHIP, "!!!!! FirmwareScatters failed. !!!!!\n");
        release();
        return STATUS_UNSUCCESSFUL;
    }
    if (FirmwareCommnadStartToRunFW(pAd) != NDIS_STATUS_SUCCESS) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_CHIP, "!!!!! FirmwareCommnadStartToRunFW failed. !!!!!\n");
        release();
        return STATUS_UNSUCCESSFUL;
    }
    // The image has been copied out completely and pFile is not used below, so the file need not
    // stay mapped during the long poll.
    release();

    bool running = false;
    // At most 101 reads with 100 pauses of 100 ms between them, so about 10 seconds before giving
    // up. A failed read counts as not running yet and does not end the loop.
    for (ULONG reads = 1; reads <= FW_POLL_READS; ++reads) {
        ULONG value = 0;
        if (HW_IO_READ32(pAd, FW_REG_STATUS, &value) == STATUS_SUCCESS && (value & FW_STATUS_RUNNING) != 0) {
            running = true;
            break;
        }
        if (reads < FW_POLL_READS) PlatformStallExecution(FW_POLL_INTERVAL_US);
    }
    if (!running) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_CHIP, "Polling FW ready bit failed.\n");
        return STATUS_UNSUCCESSFUL;
    }
    if (HW_IO_WRITE32(pAd, SchedulerRegister4, ((scheduler & ~(1UL << 5)) | bit5) & ~0xFUL) != STATUS_SUCCESS) {
        return STATUS_UNSUCCESSFUL;
    }
    // Counted after the register is restored as well, so a download that fails at that last write
    // is not included.
    pAd->HwCfg.LoadingFWCount++;
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_CHIP, "Loading FW SUCCESS\n");
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_CHIP,
             "####################### pAd->HwCfg.LoadingFWCount = %d ###################\n", pAd->HwCfg.LoadingFWCount);
    return NDIS_STATUS_SUCCESS;
}
