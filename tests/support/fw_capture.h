// A fixture for the firmware message layer without a bus: an adapter with its message pool and the chip's
// header length, whose SendFwMsg operation records every message (header and payload bytes) instead of
// sending it and answers with a result the test chooses.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "driver/chip/fw_cmd_msg.h"
#include "driver/frame/internal_cmd.h"
#include "tests/frame/frame_fixture.h"

namespace kxtest {

struct CapturedMsg {
    std::vector<uint8_t> bytes;  // header and payload
    bool fromPool = false;
    uint8_t needRsp = 0;
    uint8_t wait = 0;
    uint16_t rspLen = 0;
    bool hasHandler = false;
};

inline std::vector<CapturedMsg>& Captured() {
    static std::vector<CapturedMsg> v;
    return v;
}
inline NTSTATUS& CaptureResult() {
    static NTSTATUS r = 1;
    return r;
}

inline NTSTATUS CaptureSendFwMsg(PADAPTER, FW_CMD_MSG* pMsg) {
    CapturedMsg m;
    m.bytes.assign(pMsg->pBuffer, pMsg->pBuffer + pMsg->TotalLength);
    m.fromPool = pMsg->bFromPool != 0;
    m.needRsp = pMsg->bNeedRsp;
    m.wait = pMsg->bWait;
    m.rspLen = pMsg->RspLen;
    m.hasHandler = pMsg->RspHandler != nullptr;
    Captured().push_back(std::move(m));
    KxCmdFreeMsg(pMsg);
    return CaptureResult();
}

class FwCaptureFixture : public FrameFixture {
  protected:
    void SetUp() override {
        FrameFixture::SetUp();
        NdisAllocateSpinLock(&pAd->MsgCmdPool.Lock);
        KxInitMsgCmdPool(pAd);
        pAd->chipCap.FwCmdHeaderLen = 32;
        pAd->chipOps.SendFwMsg = &CaptureSendFwMsg;
        Captured().clear();
        CaptureResult() = 1;
    }
    void TearDown() override {
        KxFreeMsgCmdPool(pAd);
        FrameFixture::TearDown();
    }
    // The payload of the last captured message (after the 32-byte header).
    static std::vector<uint8_t> LastPayload() {
        const auto& b = Captured().back().bytes;
        return std::vector<uint8_t>(b.begin() + 32, b.end());
    }
};

}  // namespace kxtest
