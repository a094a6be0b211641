// The firmware commands the chip layer sends, recorded instead of sent (a test installs RecordFwMsg as
// pAd->chipOps.SendFwMsg): the extended command id and the payload after the header.
#pragma once

#include <cstdint>
#include <vector>

#include "driver/chip/fw_cmd.h"
#include "driver/chip/fw_cmd_msg.h"

namespace kxtest {

struct FwCmd {
    uint8_t ext;
    std::vector<uint8_t> payload;
};

inline std::vector<FwCmd>& FwCmds() {
    static std::vector<FwCmd> v;
    return v;
}

inline NTSTATUS RecordFwMsg(PADAPTER pAd, FW_CMD_MSG* pMsg) {
    const ULONG header = pAd->chipCap.FwCmdHeaderLen;
    FwCmds().push_back(
        {pMsg->pBuffer[9], std::vector<uint8_t>(pMsg->pBuffer + header, pMsg->pBuffer + pMsg->TotalLength)});
    KxCmdFreeMsg(pMsg);
    return STATUS_SUCCESS;
}

// Records the adapter's firmware commands from now on (32-byte headers).
inline void RecordFwCmds(PADAPTER pAd) {
    pAd->chipCap.FwCmdHeaderLen = 32;
    pAd->chipOps.SendFwMsg = &RecordFwMsg;
    FwCmds().clear();
}

// The payloads of the recorded commands of one kind, in order.
inline std::vector<std::vector<uint8_t>> FwCmdsOf(uint8_t ext) {
    std::vector<std::vector<uint8_t>> v;
    for (const FwCmd& c : FwCmds())
        if (c.ext == ext) v.push_back(c.payload);
    return v;
}

}  // namespace kxtest
