// Group bring-up (driver/p2p/p2p_group.cpp) and the group owner's channel, HT, rate and EDCA set-up
// (driver/p2p/p2p_go_channel.cpp): what turns a settled role into a running group, and what takes it down.
#pragma once

#include "driver/p2p/p2p_cfg.h"
#include "driver/p2p/p2p_ctrl.h"
#include "driver/p2p/p2p_go_nego.h"

// The stop timers' periods (milliseconds).
constexpr ULONG P2P_STOP_GO_MS = 200000;
constexpr ULONG P2P_STOP_CLIENT_MS = 120000;
constexpr ULONG P2P_STOP_WPS_MS = 120000;
constexpr ULONG P2P_WPS_WALK_MS = 120000;
// User events this layer raises or leaves pending.
constexpr UCHAR P2P_EVENT_GO_STARTED = 18;
constexpr UCHAR P2P_EVENT_GROUP_STOPPED = 6;
constexpr UCHAR P2P_EVENT_FIRST_CLIENT = 7;
constexpr UCHAR P2P_EVENT_CLIENT_JOINED = 8;
constexpr UCHAR P2P_EVENT_DISCONNECT = 10;
constexpr UCHAR P2P_EVENT_CONNECTED = 22;
constexpr UCHAR P2P_EVENT_GO_CONNECTING = 4;
// The address the operating system is shown as the group's peer while this port is its owner.
constexpr UCHAR P2P_GO_INDICATE_ADDR[6] = {0xF0, 0x50, 0x40, 0x30, 0x20, 0x10};

// The P2P port: pAd->PortList[P2PCfg.PortNumber] of the Wi-Fi Direct port, none when out of range.
PPORT P2pRunPort(PADAPTER pAd, const PORT* pPort);

void P2pSetWps(PADAPTER pAd, PPORT pPort);
void P2pStartGo(PADAPTER pAd, PPORT pPort);
void P2pConnectStateUpdate(PADAPTER pAd, PPORT pPort);
// An autonomous group's SSID: "DIRECT-" and two characters of [0-9A-Za-z] from the cryptographic
// generator when the configured SSID is the bare prefix; a longer SSID is kept.
void P2pMakeGroupSsid(PPORT pPort);
void P2pNoOpWscNotify(PADAPTER pAd, ULONG Value1, ULONG Value2);
void P2pNoOpGoStarted(PADAPTER pAd, const UCHAR* pAddr, ULONG Value);

// The group owner's channel and PHY.
void P2pGoSwitchChannel(PADAPTER pAd, PPORT pPort);
void P2pSetDefaultGOHt(PADAPTER pAd, PPORT pPort);
void P2pSetGOTxRateSwitch(PADAPTER pAd, PPORT pPort);
void P2pSetGoEdcaParm(PADAPTER pAd, PPORT pPort);
