/*
 * Replaces the chip's send operation with one that copies each message into a list and returns a
 * preset result. List and result are statics shared by all tests in the program, so SetUp resets
 * both.
 */
#include "tests/support/fw_capture.h"

namespace kxtest {

std::vector<CapturedMsg>& Captured() {
    static std::vector<CapturedMsg> v;
    return v;
}

NTSTATUS& CaptureResult() {
    static NTSTATUS r = 1;
    return r;
}

namespace {

NTSTATUS CaptureSendFwMsg(PADAPTER, FW_CMD_MSG* pMsg) {
    CapturedMsg m;
    m.bytes.assign(pMsg->pBuffer, pMsg->pBuffer + pMsg->TotalLength);
    m.fromPool = pMsg->bFromPool != 0;
    m.needRsp = pMsg->bNeedRsp;
    m.wait = pMsg->bWait;
    m.rspLen = pMsg->RspLen;
    m.hasHandler = pMsg->RspHandler != nullptr;
    Captured().push_back(std::move(m));
    // The send operation frees the message whatever result it returns, and only after its bytes
    // and flags were copied.
    KxCmdFreeMsg(pMsg);
    return CaptureResult();
}

}  // namespace

void FwCaptureFixture::SetUp() {
    AdapterFixture::SetUp();
    NdisAllocateSpinLock(&pAd->MsgCmdPool.Lock);
    KxInitMsgCmdPool(pAd);
    pAd->chipCap.FwCmdHeaderLen = 32;
    pAd->chipOps.SendFwMsg = &CaptureSendFwMsg;
    Captured().clear();
    CaptureResult() = 1;
}

void FwCaptureFixture::TearDown() {
    KxFreeMsgCmdPool(pAd);
    AdapterFixture::TearDown();
}

std::vector<uint8_t> FwCaptureFixture::LastPayload() {
    // Needs at least one captured message of 32 bytes or more; a 40-byte message yields 8 payload
    // bytes.
    const auto& b = Captured().back().bytes;
    return std::vector<uint8_t>(b.begin() + 32, b.end());
}

}  // namespace kxtest
