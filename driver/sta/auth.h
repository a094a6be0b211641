// The authentication machine (machine 2) and the auth-response machine (machine 3) of a station port: their
// states and actions, the confirmation statuses they send to the connection-control machine, and the
// deauthentication of a class-2 error. MlmeAuthDeauthReqAction and the machines' Init functions are
// declared with the other station services (sta_services.h).
#pragma once

#include "driver/frame/port.h"
#include "driver/mlme/mlme_struct.h"

// Authentication machine: states and table size (messages KX2_MLME_AUTH_REQ, KX2_PEER_AUTH_EVEN,
// KX2_AUTH_TIMEOUT).
constexpr ULONG AUTH_REQ_IDLE = 0;
constexpr ULONG AUTH_WAIT_SEQ2 = 1;
constexpr ULONG AUTH_WAIT_SEQ4 = 2;
constexpr ULONG MAX_AUTH_STATE = 3;
constexpr ULONG MAX_AUTH_MSG = 3;
// Auth-response machine: the station never leaves AUTH_RSP_IDLE (messages 0 unused, KX2_PEER_AUTH_ODD,
// KX2_PEER_DEAUTH).
constexpr ULONG AUTH_RSP_IDLE = 0;
constexpr ULONG AUTH_RSP_WAIT_CHAL = 1;
constexpr ULONG MAX_AUTH_RSP_STATE = 2;
constexpr ULONG MAX_AUTH_RSP_MSG = 3;

// Statuses of KX2_AUTH_CONF and KX2_DEAUTH_CONF; any other value is the AP's 802.11 status code.
constexpr USHORT MLME_CONF_SUCCESS = 0;
constexpr USHORT MLME_CONF_AUTH_TIMEOUT = 16;
constexpr USHORT MLME_CONF_INVALID_FORMAT = 0x51;
constexpr USHORT MLME_CONF_NO_RESOURCE = 0x52;
constexpr USHORT MLME_CONF_REFUSED = 0x53;

// The reason field of an indicated disassociation after the AP's deauthentication (802.11 reason in the
// low 16 bits).
constexpr ULONG DOT11_DISASSOC_REASON_PEER_DEAUTHENTICATED = 0x00010000;
constexpr USHORT REASON_P2P_PEER_MANUAL_DEAUTH = 51;
// The call-site number of the AP's deauthentication in the disassociation indication.
constexpr ULONG INDICATE_TAG_PEER_DEAUTH = 120;

void MlmeAuthReqAction(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem);
void MlmeAuthPeerAuthRspAtSeq2Action(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem);
void MlmeAuthPeerAuthRspAtSeq4Action(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem);
void MlmeAuthTimeoutAction(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem);
void MlmeAuthInvalidStateWhenAuth(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem);
void MlmeAuthRspPeerDeauthAction(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem);
// The station's access point ended the link (deauthentication or disassociation): the utility hears of it
// (persistent groups, or a Wi-Fi Direct peer's manual reason 51 while its function is on), and the LED thread
// shows the link down (unless a WPS success pattern holds the LED).
void StaTellUtilityApLeft(PADAPTER pAd, PPORT pPort, const UCHAR* pAddr2, USHORT Reason);
void StaSignalApLeftLed(PADAPTER pAd, PPORT pPort);
// Sends a deauthentication with reason 6 (class-2 frame from a non-authenticated station) to pAddr; no
// buffer: nothing is sent.
void MlmeAuthClass2ErrorAction(PADAPTER pAd, PPORT pPort, const UCHAR* pAddr);
