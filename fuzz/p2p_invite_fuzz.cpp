// libFuzzer target: received Invitation, Provision Discovery and Device Discoverability frames through their
// handlers on a fresh adapter (mlme_fuzz_world.h, an idle station with Wi-Fi Direct set up on port 0). The
// first input byte chooses: bits 0-2 the handler (invitation request and response, device discoverability
// request and response, provision discovery request and response; 6 and 7 the request handlers again with
// the port acting as group owner), bits 3-4 the connect state (idle, inviting, client in operation, group
// owner in operation), bit 5 the test-bed configuration mode, bit 6 a registered event object, bit 7 a
// stored persistent group (this device its owner or client by the second byte's bit 0). The second byte's
// other bits choose the state of a known peer whose address is the frame's transmitter and of another peer.
// The rest, in a block of exactly its length, is the frame from its 802.11 header. After the handler the
// group owner's upkeep runs 21 times. Lengths the port keeps must stay within their fields; the queue runs to
// completion.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "driver/p2p/p2p_invite.h"
#include "driver/p2p/p2p_table.h"
#include "fuzz/mlme_fuzz_world.h"
#include "platform/kernel/ke.h"

namespace {

const ULONG kConnectStates[4] = {P2P_CONNECT_IDLE, P2P_INVITE, P2P_I_AM_CLIENT_OP, P2P_I_AM_GO_OP};
using Handler = void (*)(PADAPTER, const MLME_QUEUE_ELEM*);
const Handler kHandlers[8] = {P2pReceInviteReqAction, P2pReceInviteRspAction,    P2pReceDevDisReqAction,
                              P2pReceDevDisRspAction, P2pReceProvisionReqAction, P2pReceProvisionRspAction,
                              P2pReceInviteReqAction, P2pReceProvisionReqAction};
KEVENT g_event;  // stands for the utility's event object (signalled by the raised events)

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const uint8_t sel = data[0];
    const uint8_t peers = data[1];
    kxfuzz::MlmeWorld w;
    if (!w.Start(kxfuzz::WorldState::Station)) __builtin_trap();
    PADAPTER pAd = w.pAd;
    PPORT pPort = w.pPort;
    P2pInitConfig(pAd);
    P2P_CFG& c = pPort->P2PCfg;
    c.P2PConnectState = kConnectStates[(sel >> 3) & 3];
    c.P2pConfigMode = (sel & 0x20) != 0 ? 32 : 0;
    KeInitializeEvent(&g_event, SynchronizationEvent, FALSE);
    c.pP2pEvent = (sel & 0x40) != 0 ? &g_event : nullptr;
    if ((sel & 7) >= 6) pPort->PortSubtype = PORTSUBTYPE_P2PGO;
    const kxfuzz::ExactCopy in(data + 2, size - 2);
    const UCHAR* b = in.bytes.get();
    const ULONG n = static_cast<ULONG>(in.length);
    if (n > MAX_LEN_OF_MLME_MSG) {
        w.Finish();
        return 0;
    }
    const UCHAR other[6] = {0x02, 0x50, 0x6F, 0x00, 0x00, 0x77};
    if (n >= 16) {
        // A known peer at the transmitter's address and another one after it.
        const UCHAR a = P2pGroupTabInsert(pAd, b + 10, P2PSTATE_DISCOVERY, nullptr, 0);
        if (a < MAX_P2P_GROUP_SIZE) {
            P2P_CLIENT_ENTRY& e = pAd->pP2pCtrll->P2PTable.Client[a];
            e.P2pClientState = (peers >> 1) % 37;
            e.Rule = (peers & 0x40) != 0 ? P2P_IS_GO : P2P_IS_CLIENT;
            e.SsidLen = 9;
            std::memcpy(e.Ssid, "DIRECT-fz", 9);
            std::memcpy(e.InterfaceAddr, b + 10, 6);
        }
        const UCHAR o = P2pGroupTabInsert(pAd, other, P2PSTATE_CLIENT_DISCO_COMMAND, nullptr, 0);
        if (o < MAX_P2P_GROUP_SIZE)
            pAd->pP2pCtrll->P2PTable.Client[o].P2pClientState =
                (peers & 0x80) != 0 ? P2PSTATE_CLIENT_OPERATING : P2PSTATE_CLIENT_DISCO_COMMAND;
        if ((sel & 0x80) != 0) {
            P2P_PERSISTENT_ENTRY& pe = pAd->pP2pCtrll->PerstTab[0];
            pe.Valid = 1;
            pe.MyRule = (peers & 1) != 0 ? P2P_IS_GO : P2P_IS_CLIENT;
            std::memcpy(pe.Addr, b + 10, 6);
            pe.Profile[0] = static_cast<UCHAR>(n);  // an SSID length that may exceed the field
            std::memcpy(pe.Profile + 116, b + 10, 6);
        }
    }
    MLME_QUEUE_ELEM* e = new MLME_QUEUE_ELEM;
    std::memset(e, 0, sizeof(*e));
    e->MsgLen = n;
    e->PortNumber = pPort->PortNumber;
    std::memcpy(e->Msg, b, n);
    kHandlers[sel & 7](pAd, e);
    delete e;
    for (int k = 0; k < 21; ++k) P2pGoDiscoUpkeep(pAd, pPort);
    if (c.SsidLength > sizeof(c.SSID) || pPort->PortCfg.SsidLen > sizeof(pPort->PortCfg.Ssid)) __builtin_trap();
    for (const P2P_CLIENT_ENTRY& p : pAd->pP2pCtrll->P2PTable.Client) {
        if (p.SsidLen > sizeof(p.Ssid) || p.DeviceNameLen > sizeof(p.DeviceName)) __builtin_trap();
    }
    pPort->PortSubtype = 0;
    w.Pump();
    c.pP2pEvent = nullptr;  // the harness's own event: no reference of the utility's to release at halt
    w.Finish();
    return 0;
}
