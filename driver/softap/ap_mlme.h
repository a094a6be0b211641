// What the access point's authentication, association and receive files share: the messages of machines
// 10, 11 and 12, the 802.11 codes they send, and the one builder of the reason-code frames
// (deauthentication and disassociation) from the port's BSSID.
#pragma once

#include "driver/frame/adapter.h"
#include "driver/frame/port.h"
#include "driver/mlme/mlme_struct.h"
#include "driver/softap/mac_tab_entry.h"

// Machine 10 (association).
constexpr ULONG APKX2_MLME_DISASSOC_REQ = 0;
constexpr ULONG APKX2_PEER_DISASSOC_REQ = 1;
constexpr ULONG APKX2_PEER_ASSOC_REQ = 2;
constexpr ULONG APKX2_PEER_REASSOC_REQ = 3;
constexpr ULONG APKX2_CLS3ERR = 4;
// Machine 11 (authentication) and 12 (authentication response).
constexpr ULONG APKX2_MLME_DEAUTH_REQ = 0;
constexpr ULONG APKX2_CLS2ERR = 1;
constexpr ULONG APKX2_PEER_AUTH_REQ = 1;
constexpr ULONG APKX2_PEER_DEAUTH = 2;

// 802.11 status and reason codes the access point sends.
constexpr USHORT AP_STATUS_SUCCESS = 0;
constexpr USHORT AP_STATUS_UNSPECIFIED = 1;
constexpr USHORT AP_STATUS_SECURITY_MISMATCH = 12;
constexpr USHORT AP_STATUS_ALG_NOT_SUPPORTED = 13;
constexpr USHORT AP_STATUS_SEQ_OUT_OF_ORDER = 14;
constexpr USHORT AP_STATUS_CHALLENGE_FAILURE = 15;
constexpr USHORT AP_STATUS_NO_AID = 17;
constexpr USHORT AP_STATUS_TOO_MANY_STATIONS = 17;  // the same code: no room for another station
constexpr USHORT AP_STATUS_RATES_NOT_SUPPORTED = 18;
constexpr USHORT AP_STATUS_NO_RESPONSE_BUFFER = 82;
constexpr USHORT AP_REASON_CLS2ERR = 6;
constexpr USHORT AP_REASON_CLS3ERR = 7;

constexpr UCHAR AP_SUBTYPE_DISASSOC = 10;
constexpr UCHAR AP_SUBTYPE_AUTH = 11;
constexpr UCHAR AP_SUBTYPE_DEAUTH = 12;
constexpr ULONG AP_CHALLENGE_LEN = 128;

// The port of a queued element, nullptr when its port number is out of range.
PPORT ApElemPort(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem);
// The element's message length, bounded by the message buffer.
ULONG ApElemLength(const MLME_QUEUE_ELEM* Elem);
// Sends a 26-byte deauthentication or disassociation (SubType) with the reason from the port's address,
// Addr3 the port's BSSID. Status of the management transmit; NDIS_STATUS_RESOURCES without an MLME buffer.
NDIS_STATUS ApSendReasonFrame(PADAPTER pAd, PPORT pPort, UCHAR SubType, const UCHAR* pDa, USHORT Reason);

// Machine 11/12 actions and helpers.
void ApAuthMlmeDeauthReqAction(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem);
void ApAuthPeerAuthAtAuthRspIdleAction(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem);
void ApAuthPeerDeauthReqAction(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem);
// Deauthentication of a group owner: pMsg holds the station address followed by the 16-bit reason.
void ApAuthGoSendDeauth(PADAPTER pAd, ULONG PortNumber, const UCHAR* pMsg);
// A class-2 frame from pAddr: its entry removed, a deauthentication with reason 6 sent.
NDIS_STATUS ApAuthCls2errAction(PADAPTER pAd, PPORT pPort, const UCHAR* pAddr);
// The 30-byte authentication answer to the sender of pRcvHdr.
void ApAuthPeerAuthSimpleRspGenAndSend(PADAPTER pAd, PPORT pPort, const UCHAR* pRcvHdr, USHORT Alg, USHORT Seq,
                                       USHORT StatusCode);

// Machine 10 actions and helpers.
// Admits an authenticated station: its capabilities into the entry, Sst 2, the chip's client table; the
// 802.11 status of the response.
USHORT APBuildAssociation(PADAPTER pAd, ULONG PortNumber, PMAC_TAB_ENTRY pEntry, USHORT CapabilityInfo,
                          UCHAR MaxSupportedRateIn500Kbps, const UCHAR* pRSN, UCHAR* pRSNLen, BOOLEAN bWmmCapable,
                          ULONG QuorinIe, const UCHAR* pP2pIe, ULONG P2pIeLen, const UCHAR* pWscIe, ULONG WscIeLen,
                          const UCHAR* pHtCapability, UCHAR HtCapabilityLen, const UCHAR* pVhtCapability,
                          UCHAR VhtCapabilityLen, USHORT* pAid);
void ApAssocPeerAssocReqAction(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem);
void ApAssocPeerDisassocReqAction(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem);
void ApAssocMlmeDisassocReqAction(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem);
void ApAssocSendAssocRspAction(PADAPTER pAd, PPORT pPort, PMAC_TAB_ENTRY pEntry, BOOLEAN bReassoc, USHORT* pStatus,
                               BOOLEAN bP2pIe, BOOLEAN bHtCapable, BOOLEAN bVhtCapable);
void ApAssocPostAssocProc(PADAPTER pAd, PPORT pPort, PMAC_TAB_ENTRY pEntry, BOOLEAN bReassoc, USHORT Status);
// A client of a running group owner left (disassociated or deauthenticated): the Wi-Fi Direct layer drops
// its peer record and checks the group again. Nothing on other ports.
void ApGoClientLeft(PADAPTER pAd, PPORT pPort, PMAC_TAB_ENTRY pEntry, const UCHAR* pAddr);

// The receive path's checks and forwarding.
BOOLEAN ApDataCheckClass2Class3Error(PADAPTER pAd, PPORT pPort, UCHAR Wcid, const UCHAR* pHeader);
BOOLEAN ApDataBridgeToWdsAndWirelessSta(PADAPTER pAd, PPORT pPort, PUCHAR pHeader, ULONG Length, ULONG Unused,
                                        UCHAR UserPriority);
