// The block-ack request frame of an originator: the fixed part that the sender then completes with the
// TID and the starting sequence.
#include "driver/byte_order.h"
#include "driver/datapath/xmit_rate.h"
#include "driver/frame/platform_services.h"
#include "driver/frame/port.h"
#include "driver/linkext/linkext.h"

namespace {

constexpr USHORT kFcBlockAckReq = 0x0084;  // control, subtype 8
constexpr USHORT kBarControlCompressed = 0x0004;

}  // namespace

void BlockAckReqFrameInit(PADAPTER pAd, PPORT pPort, PUCHAR pFrame, const UCHAR* pDA) {
    if (pAd == nullptr || pPort == nullptr || pFrame == nullptr || pDA == nullptr) return;
    PlatformZeroMemory(pFrame, BAR_FRAME_LENGTH);
    KxPutLe16(pFrame, kFcBlockAckReq);
    // SIFS and the compressed BlockAck that answers, at the management rate (the management transmit sets
    // it again for the rate the request finally goes out at).
    KxPutLe16(pFrame + 2, XmitResponseDuration(pAd, pPort, pPort->MlmeRate, XMIT_BLOCK_ACK_LENGTH));
    PlatformMoveMemory(pFrame + 4, pDA, MAC_ADDR_LEN);
    PlatformMoveMemory(pFrame + 10, pPort->CurrentAddress, MAC_ADDR_LEN);
    KxPutLe16(pFrame + 16, kBarControlCompressed);
}
