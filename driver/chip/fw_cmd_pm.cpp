// The PM-state command: it carries the chip's receive-filter word, so it reads a register (kept apart from
// the other builders, which touch no register).
#include "driver/byte_order.h"
#include "driver/chip/fw_cmd.h"
#include "driver/chip/reg_access.h"
#include "driver/frame/port.h"
#include "platform/trace/trace.h"

namespace {

constexpr ULONG kRxFilterRegister = 0x21800;

// The receive-filter word the PM-state command carries; kept from the last enter request.
ULONG g_PmRxFilter = 0;

}  // namespace

NTSTATUS KxCmdExtPmStateCtrl(PADAPTER pAd, const FW_PM_REQUEST* pRequest) {
    UCHAR payload[FW_PM_STATE_PAYLOAD_LEN] = {};
    payload[0] = pRequest->PmNumber;
    payload[1] = pRequest->PmState;
    PlatformMoveMemory(&payload[2], pRequest->Bssid, 6);
    payload[9] = pRequest->Reserved;
    if (pRequest->PmState == 1) {
        payload[8] = pRequest->DtimPeriod;
        KxPutLe16(&payload[10], pRequest->BeaconPeriod);
        KxPutLe32(&payload[12], pRequest->AID);
        KxPutLe32(&payload[24], 7);
        payload[28] = pRequest->BssIndex;
        payload[30] = pRequest->WakeValue;
        ULONG filter = 0;
        const NTSTATUS status = HW_IO_READ32(pAd, kRxFilterRegister, &filter);
        if (!KxRegReadHasData(status)) {
            // Without the current filter the firmware would be handed all-ones with two bits cleared.
            DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_CHIP, "%s: receive filter read failed 0x%x, not sent\n", __func__,
                     static_cast<unsigned>(status));
            return KxRegReadFailure(status);
        }
        g_PmRxFilter = filter & ~((1UL << 17) | (1UL << 11));
    }
    KxPutLe32(&payload[16], g_PmRxFilter);
    return KxSendExtCmd(pAd, EXT_CMD_PM_STATE_CTRL, {FW_CMD_SET, 1, &CmdExtPmStateCtrlRsp}, payload, sizeof(payload));
}

NTSTATUS KxCmdSetPmState(PADAPTER pAd, PPORT pPort, UCHAR PmNumber, UCHAR PmState, const UCHAR* pBssid,
                         UCHAR DtimPeriod, USHORT BeaconPeriod) {
    FW_PM_REQUEST request;
    PlatformZeroMemory(&request, sizeof(request));
    request.PmNumber = PmNumber;
    request.PmState = PmState;
    if (pBssid != nullptr) PlatformMoveMemory(request.Bssid, pBssid, 6);
    request.DtimPeriod = DtimPeriod;
    request.BeaconPeriod = BeaconPeriod;
    request.BssIndex = pPort != nullptr ? pPort->OwnMACAddressIdx : 0;
    if (PmNumber != 5) {
        request.AID = 1;
        if (PmState == 1 && PmNumber == 4) request.WakeValue = 30;
    }
    return KxCmdExtPmStateCtrl(pAd, &request);
}
