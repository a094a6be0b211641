// Group formation and connection: turning a peer found in discovery into a connection (negotiation,
// invitation, provision discovery, joining a running group, GO discoverability) and tearing one down
// (driver/p2p/p2p_formation.cpp). No lock is taken; every step runs to completion in the caller's context
// (P2P command thread, MLME handler or a request).
#pragma once

#include "driver/p2p/p2p_cfg.h"
#include "driver/p2p/p2p_ctrl.h"
#include "driver/p2p/p2p_invite.h"

// WPS configuration methods a provision discovery asks for.
constexpr USHORT P2P_CONFIG_METHOD_LABEL = 0x0004;
constexpr USHORT P2P_CONFIG_METHOD_DISPLAY = 0x0008;
constexpr USHORT P2P_CONFIG_METHOD_PUSHBUTTON = 0x0080;
constexpr USHORT P2P_CONFIG_METHOD_KEYPAD = 0x0100;
// Device password IDs kept in P2PCfg.Dpid.
constexpr USHORT P2P_DPID_PIN = 0;
constexpr USHORT P2P_DPID_USER = 1;
constexpr USHORT P2P_DPID_PUSHBUTTON = 4;
constexpr USHORT P2P_DPID_REGISTRAR = 5;
// The service-mode connect command that reaches a peer whatever its discovery state.
constexpr UCHAR P2P_MS_COMMAND_CONNECT = 41;
// A persistent index of 8 or more names no stored group.
constexpr UCHAR P2P_PERST_NONE = MAX_P2P_TABLE_SIZE;
// Group capability bit of a peer that keeps persistent groups; device capability bits read here.
constexpr UCHAR P2P_GRPCAP_PERSISTENT = 0x02;
constexpr UCHAR P2P_DEVCAP_CLIENT_DISCOVERABILITY = 0x02;
constexpr UCHAR P2P_DEVCAP_INVITATION = 0x20;
// The connect state of a port whose connection was requested and is being looked for.
constexpr ULONG P2P_CONNECT_LOOKING = 14;
// Reasons of a group owner that ends one client's connection.
constexpr USHORT P2P_REASON_DEAUTH_STA_LEAVING = 3;
constexpr USHORT P2P_REASON_DISASSOC_STA_LEAVING = 8;
constexpr USHORT P2P_REASON_PEER_MANUAL_DEAUTH = 51;

// Starts provision discovery with a known peer (state 11); FALSE when the peer is not in the table.
BOOLEAN P2pResetPeerEntry(PADAPTER pAd, PPORT pPort, const UCHAR* pAddr);
// The next step towards a peer seen in a scan or a beacon (bBeacon: the peer runs a group and was seen in
// its beacon). FALSE only for an index above 29.
// declared in p2p_ctrl.h: BOOLEAN P2pConnectAfterScan(PADAPTER, PPORT, BOOLEAN bBeacon, UCHAR Index);
void P2pConnectAction(PADAPTER pAd, PPORT pPort, BOOLEAN bBeacon, UCHAR Index);
// A peer that is a client of another group: GO discoverability through its group owner (port 0).
void P2pConnectP2pClient(PADAPTER pAd, UCHAR Index);
// A peer that runs a group: provision first, or join at once after its invitation. TRUE when a step was taken.
BOOLEAN P2pConnectP2pGo(PADAPTER pAd, PPORT pPort, UCHAR Index);
// Ends the connection with one peer (group owner: that client; client: the group). Length is the caller's
// buffer; fewer than 6 bytes are refused. 0, or STATUS_UNSUCCESSFUL.
NTSTATUS P2pDisconnectOneConnection(PADAPTER pAd, PPORT pPort, ULONG Length, const UCHAR* pAddr);
// A Device Discoverability Request to group owner GoIndex for its client in state 5; TRUE when it went out.
BOOLEAN P2pClientDiscovery(PADAPTER pAd, PPORT pPort, const UCHAR* pGoAddr, UCHAR GoIndex);
// Device discoverability, seeker side: the owner has P2P_DEV_DISCO_ANSWER_WAIT periods to answer a request
// (longer than it waits for its client), and P2P_DEV_DISCO_REQUESTS requests are sent at most.
constexpr UCHAR P2P_DEV_DISCO_ANSWER_WAIT = 30;
constexpr UCHAR P2P_DEV_DISCO_REQUESTS = 3;
// One period of the wait for the owner's answer (the owner's entry in P2PSTATE_GO_DISCO_COMMAND): after the last
// request's wait the procedure ends, the owner and its client back to discovery, the utility told (event 21).
void P2pDevDiscoUpkeep(PADAPTER pAd, PPORT pPort, UCHAR GoIndex);
// An Invitation Request with role Rule (1 group owner, 2 client), not re-invoking; TRUE when it went out.
BOOLEAN P2pInviteAsRule(PADAPTER pAd, PPORT pPort, UCHAR Rule, UCHAR Index);
// An Invitation Request (into the running group, or re-invoking a stored group) left unanswered goes out again
// every P2P_INVITE_RESEND_PERIODS periods (same dialog token, on the peer's listen channel), P2P_INVITE_SENDS
// times in all; then the attempt ends: the peer back to discovery, the group as it was (a device that waited for
// its stored group back to idle), the utility told (event 21, no answer).
constexpr UCHAR P2P_INVITE_RESEND_PERIODS = 5;
constexpr UCHAR P2P_INVITE_SENDS = 4;
// One period of the wait for peer Index's Invitation Response (its entry's InviteWait running).
void P2pInviteUpkeep(PADAPTER pAd, PPORT pPort, UCHAR Index);
// Invites peer Index: into the running group (PerstIndex 8 or more) or re-invoking persistent group
// PerstIndex. TRUE when the request went out.
BOOLEAN P2pInvite(PADAPTER pAd, PPORT pPort, const UCHAR* pAddr, UCHAR PerstIndex, UCHAR Index);
// Starts GO negotiation with peer Index (or waits for its request); non-zero when started or awaited.
UCHAR P2pStartGroupForm(PADAPTER pAd, PPORT pPort, const UCHAR* pAddr, UCHAR Index);
// The device port's probe-request hook: every request is accepted.
BOOLEAN P2pAcceptProbeReq(PADAPTER pAd, const UCHAR* pAddr, const UCHAR* pFrame, ULONG Length);
// Hooks of the utility's tooling; they do nothing.
void P2pNoOpPeerChanged(PADAPTER pAd);
void P2pNoOpPeriodic(PADAPTER pAd, const UCHAR* pAddr, ULONG Number);

// The configuration method a Provision Discovery Request asks of a peer offering PeerMethods, by the port's
// Dpid (configuration modes below 32) or by the service-mode method (32 and above). *pAsked TRUE when the
// request asks for one method (the peer then waits in state 15); FALSE when it carries the peer's whole set.
USHORT P2pProvisionMethod(const P2P_CFG& Cfg, USHORT PeerMethods, BOOLEAN* pAsked);
