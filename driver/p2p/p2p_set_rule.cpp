// The group-owner rule of a negotiation: by intent, and by the peer's tie-breaker between equal intents.
// Runs in the MLME handler with the negotiation handlers; takes no lock.
#include "driver/chip/bss_sync.h"
#include "driver/chip/mac_ctrl.h"
#include "driver/frame/platform_memory.h"
#include "driver/frame/port.h"
#include "driver/p2p/p2p_go_nego.h"
#include "platform/trace/trace.h"

// Settles which side of a negotiation owns the group and records the outcome in both the peer's
// table entry and the port's configuration. The higher intent wins, and one of two branches then
// sets BSSID, owner address, connect state and channel. In station mode the chip is programmed as
// well. The peer entry must already hold its SSID, because the client branch copies it from there.
void P2pSetRule(PADAPTER pAd, UCHAR PeerIndex, PPORT pPort, const UCHAR* pInterfaceAddr, UCHAR GoIntentByte,
                UCHAR Channel, const UCHAR* pDevAddr) {
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P, " P2pSetRule - Channel = %d. \n", Channel);
    // Checked before the references below are formed; a rejected call changes no state.
    if (PeerIndex >= MAX_P2P_GROUP_SIZE || pPort == nullptr) return;
    P2P_CLIENT_ENTRY& e = pAd->pP2pCtrll->P2PTable.Client[PeerIndex];
    P2P_CFG& c = pPort->P2PCfg;
    // Bit 0 is the tie-breaker and the bits above it the intent: 0x0F gives intent 7 with the bit
    // set, 0x0E intent 7 with it clear.
    const UCHAR peerIntent = static_cast<UCHAR>(GoIntentByte >> 1);
    const bool tieBreaker = (GoIntentByte & 1) != 0;
    e.GoIntent = peerIntent;
    bool peerIsGo = c.GoIntent < peerIntent;
    bool tie = false;
    // With own intent 7, 0x0F makes the peer owner and 0x0E leaves this port owner.
    if (c.GoIntent == peerIntent) {
        tie = true;
        peerIsGo = tieBreaker;
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P,
                 tieBreaker ? "P2pSetRule Peer Tie Breaker bit is On.  %x \n"
                            : "P2pSetRule Peer Tie Breaker bit is Off.  %x \n",
                 GoIntentByte);
    }
    if (peerIsGo) {
        // Rule holds the peer's role, so it is the opposite of the port's own state set below.
        e.Rule = P2P_IS_GO;
        PlatformMoveMemory(pPort->PortCfg.Bssid, pInterfaceAddr, MAC_ADDR_LEN);
        PlatformMoveMemory(c.Bssid, pInterfaceAddr, MAC_ADDR_LEN);
        PlatformMoveMemory(c.GoDevAddr, pDevAddr, MAC_ADDR_LEN);
        // The length is capped at the configuration's buffer, while the copies below move whole
        // buffers.
        const UCHAR ssidLen = e.SsidLen <= sizeof(c.SSID) ? e.SsidLen : sizeof(c.SSID);
        PlatformMoveMemory(pPort->PortCfg.Ssid, e.Ssid, sizeof(pPort->PortCfg.Ssid));
        PlatformMoveMemory(c.SSID, e.Ssid, sizeof(c.SSID));
        pPort->PortCfg.SsidLen = ssidLen;
        c.SsidLength = ssidLen;
        c.P2PConnectState = P2P_ANY_IN_FORMATION_AS_CLIENT;
        c.GroupOpChannel = Channel;
        if (pAd->OpMode == OPMODE_STA) AsicSetBssid(pAd, pPort->PortCfg.Bssid, 0);
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P, " P2P - I become Internal Enrollee!!    Enrollee. !! GOGOGO\n");
    } else {
        e.Rule = P2P_IS_CLIENT;
        PlatformMoveMemory(c.Bssid, pPort->CurrentAddress, MAC_ADDR_LEN);
        PlatformMoveMemory(c.GoDevAddr, pPort->CurrentAddress, MAC_ADDR_LEN);
        PlatformMoveMemory(pPort->PortCfg.Bssid, pPort->CurrentAddress, MAC_ADDR_LEN);
        c.P2PConnectState = P2P_ANY_IN_FORMATION_AS_GO;
        // As owner the port keeps its own operating channel; the Channel argument counts only when
        // the peer owns the group.
        c.GroupOpChannel = c.OperatingChannel;
        if (pAd->OpMode == OPMODE_STA) {
            if (tie) {
                AsicSetBssid(pAd, pPort->CurrentAddress, 0);
            } else {
                KxAsicSetOwnMacAddr(pAd, pPort->CurrentAddress, 0);
            }
        }
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P, " P2P - I become Internal REGISTRA!!    REGISTRA. !! GOGOGO\n");
    }
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P,
             "P2pSetRule Bssid %02x:%02x:%02x:%02x:%02x:%02x GroupOpChannel %d Rule %d\n", pPort->PortCfg.Bssid[0],
             pPort->PortCfg.Bssid[1], pPort->PortCfg.Bssid[2], pPort->PortCfg.Bssid[3], pPort->PortCfg.Bssid[4],
             pPort->PortCfg.Bssid[5], c.GroupOpChannel, e.Rule);
}
