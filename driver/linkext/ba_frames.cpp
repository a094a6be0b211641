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
constexpr USHORT kBarDurationExtra = 16;

}  // namespace

void BlockAckReqFrameInit(PADAPTER pAd, PPORT pPort, PUCHAR pFrame, const UCHAR* pDA) {
    if (pAd == nullptr || pPort == nullptr || pFrame == nullptr || pDA == nullptr) return;
    PlatformZeroMemory(pFrame, BAR_FRAME_LENGTH);
    KxPutLe16(pFrame, kFcBlockAckReq);
    KxPutLe16(pFrame + 2, static_cast<USHORT>(XmitCalcDuration(pAd, 0, BAR_FRAME_LENGTH) + kBarDurationExtra));
    PlatformMoveMemory(pFrame + 4, pDA, MAC_ADDR_LEN);
    PlatformMoveMemory(pFrame + 10, pPort->CurrentAddress, MAC_ADDR_LEN);
    KxPutLe16(pFrame + 16, kBarControlCompressed);
}
