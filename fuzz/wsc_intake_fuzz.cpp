// libFuzzer target: received EAP-WSC frames through the WSC machine's intake (WscMsgTypeSubst, WscEAPAction:
// reassembly, the WSC_FRAG_ACKs, the message type) on a fresh station of the MLME world, and each frame's
// attribute list through the attribute walk.
//
// Input: byte 0 chooses the port: bits 0-1 its role (none, enrollee, registrar, external registrar), bit 2
// a Wi-Fi Direct group owner acting as registrar, bit 3 a reassembly already in progress. The rest is a
// sequence of frames, each a 2-byte big-endian length and that many bytes from the 802.11 header on; each
// goes through the MLME queue as the receive classification would queue it. Every attribute the walk gives
// must lie inside the frame, and the reassembly must stay inside its buffer.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "driver/wps/wps.h"
#include "fuzz/mlme_fuzz_world.h"
#include "fuzz/sanity_fuzz_world.h"

namespace {

constexpr ULONG kMachineWsc = 9;
constexpr ULONG kMaxFrames = 8;

void WalkAttributes(const uint8_t* p, size_t n) {
    kxfuzz::ExactCopy copy(p, n);
    WSC_ATTR_CURSOR c{copy.bytes.get(), copy.length, 0};
    USHORT type = 0;
    USHORT len = 0;
    const UCHAR* v = nullptr;
    while (WscAttrNext(&c, &type, &len, &v)) {
        if (v < copy.bytes.get() || v + len > copy.bytes.get() + copy.length) __builtin_trap();
        if (c.Offset > copy.length) __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t sel = data[0];
    kxfuzz::MlmeWorld w;
    if (!w.Start(kxfuzz::WorldState::Station)) __builtin_trap();
    PPORT pPort = w.pPort;
    WSC_CTRL& wsc = pPort->WscControl;
    wsc.WscConfigMode = sel & 3;
    wsc.WscState = WSC_STATE_WAIT_M2;
    pPort->P2PCfg.P2PConnectState = (sel & 4) != 0 ? P2P_WPS_REGISTRA : 0;
    std::memcpy(pPort->PortCfg.Bssid, kxfuzz::kAp, 6);
    if ((sel & 8) != 0) {
        wsc.WscMfLastFlags = WSC_FLAG_MF;
        wsc.WscMfBufLen = 600;
    }
    size_t at = 1;
    for (ULONG n = 0; n < kMaxFrames && size - at >= 2; ++n) {
        size_t len = (static_cast<size_t>(data[at]) << 8) | data[at + 1];
        at += 2;
        if (len > size - at) len = size - at;
        const uint8_t* frame = data + at;
        at += len;
        WalkAttributes(frame, len);
        if (len > 50) WalkAttributes(frame + 50, len - 50);
        ULONG msg = 0;
        if (len < 37 || !WscMsgTypeSubst(frame[33], frame[36], &msg)) continue;
        w.Deliver(kMachineWsc, msg, frame, len);
        w.Pump();
        if (wsc.WscMfBufLen > sizeof(wsc.WscSession.WscMfBuf)) __builtin_trap();
    }
    w.Finish();
    return 0;
}
