// Group-owner negotiation (driver/p2p/p2p_go_nego.cpp), the group-owner rule of a negotiation
// (driver/p2p/p2p_set_rule.cpp), and the steps of the other Wi-Fi Direct layers that they call.
#pragma once

#include "driver/p2p/p2p_cfg.h"
#include "driver/p2p/p2p_ctrl.h"

using PP2P_CLIENT_ENTRY = P2P_CLIENT_ENTRY*;

// User events of the negotiation: 11 the user has to decide (password, method), 21 an error code.
constexpr ULONG P2P_EVENT_NEED_SETTING = 11;
constexpr ULONG P2P_EVENT_ERROR = 21;
// P2PCfg.ErrorCode values.
constexpr UCHAR P2P_ERROR_BOTH_INTENT15 = 1;
constexpr UCHAR P2P_ERROR_NO_CHANNEL = 2;
constexpr UCHAR P2P_ERROR_LIMIT = 6;
constexpr UCHAR P2P_ERROR_REJECT_BY_USER = 7;
constexpr UCHAR P2P_ERROR_NO_ANSWER = 12;  // the peer never answered (negotiation, device discoverability)
// Periods a device whose request was answered with status 1 waits for the peer's own request.
constexpr UCHAR P2P_PASSED_WAIT_PERIODS = 150;
// Periods the utility's connect looks for its peer before the attempt ends.
constexpr UCHAR P2P_CONNECT_SEARCH_PERIODS = 200;
constexpr UCHAR P2P_ERROR_INCOMPATIBLE_METHOD = 13;  // the two sides' WPS methods do not fit
// CommonCfg.P2pControl bit 21: extended listen timing wanted.
constexpr ULONG P2P_CONTROL_EXT_LISTEN = 0x00200000;

// The negotiation frames. A request to a peer index of 30 or more builds nothing (*pLength 0). Every output
// buffer is a 2,048-byte MLME frame buffer.
void P2PMakeGoNegoReq(PADAPTER pAd, PPORT pPort, UCHAR PeerIndex, const UCHAR* pPeerAddr, PUCHAR pOutBuffer,
                      PULONG pLength);
void P2PMakeGoNegoRsp(PADAPTER pAd, PPORT pPort, const UCHAR* pPeerAddr, USHORT Dpid, UCHAR Token, UCHAR PeerGoIntent,
                      UCHAR OpChannel, UCHAR Status, PUCHAR pOutBuffer, PULONG pLength);
// Builds and sends the confirmation; the status of the buffer allocation or of the send.
NDIS_STATUS P2PMakeGoNegoConfirm(PADAPTER pAd, PPORT pPort, UCHAR Token, UCHAR PeerIndex, const UCHAR* pPeerAddr,
                                 UCHAR Status);
void P2pReceGoNegoReqAction(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem);
// Sets the error code the utility reads and raises event 21 (pending when the signal fails).
void P2pRaiseErrorCode(PADAPTER pAd, PPORT pPort, UCHAR Code);
// Whether a device password ID of the peer fits the own method: push button (ID 4) only with push button,
// a PIN (any other ID) only with a PIN. OwnPushButton: the own method is push button.
BOOLEAN P2pDpidFitsMethod(USHORT PeerDpid, BOOLEAN OwnPushButton);
// The channel of the network this adapter beacons for (a group it owns, its access point), 0 when none: the
// radio leaves it only inside an announced absence (the owner's scan).
UCHAR P2pBeaconedChannel(PADAPTER pAd);
// Tunes the radio to the channel the peer listens on (where the negotiation ran): the search may have taken
// it elsewhere since. An adapter that beacons a network never tunes away for it: FALSE when the radio is not
// on the peer's channel then (the frame waits for the owner's next scan of it).
BOOLEAN P2pTuneToPeer(PPORT pPort, const P2P_CLIENT_ENTRY& e);
// After a procedure with a peer: back to the own listen channel, unless the adapter beacons a network (it never
// left that network's channel for the peer).
void P2pTuneHome(PPORT pPort);
// Sends the GO Negotiation Request again to a peer still waited for (state P2PSTATE_SENT_GO_NEG_REQ), with
// the dialog token of the first.
void P2pResendGoNegoReq(PADAPTER pAd, PPORT pPort, UCHAR PeerIndex);
// Ends a negotiation whose next frame never came: the peer back to discovery, the port idle, the utility told
// (error code P2P_ERROR_NO_ANSWER, event 21).
void P2pEndUnansweredNego(PADAPTER pAd, PPORT pPort, UCHAR PeerIndex);
void P2pReceGoNegoRspAction(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem);
void P2pReceGoNegoConfirmAction(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem);
// The management transmit path: *pPacketId becomes 7 (PID_REQUIRE_ACK) for a frame that needs a
// transmit report (the confirmation, invitation request and response, GO discoverability request).
void P2pAckRequiredCheck(PADAPTER pAd, PPORT pPort, const UCHAR* pFrame, ULONG Length, PUCHAR pPacketId);
// TRUE for a Wi-Fi Direct public action or vendor action frame (acknowledged at once without ACK checking).
BOOLEAN P2pIsP2pActionFrame(const UCHAR* pFrame, ULONG Length);

// Who owns the group: the peer's intent byte (intent << 1 | tie-breaker) against the own intent.
void P2pSetRule(PADAPTER pAd, UCHAR PeerIndex, PPORT pPort, const UCHAR* pInterfaceAddr, UCHAR GoIntentByte,
                UCHAR Channel, const UCHAR* pDevAddr);

// Steps of other Wi-Fi Direct units that the negotiation calls.
void P2pStopScan(PADAPTER pAd, PPORT pPort);
void P2pGoNegoDone(PADAPTER pAd, PPORT pPort, PP2P_CLIENT_ENTRY pEntry);
void P2pBackToOpChannel(PADAPTER pAd, PPORT pPort);
void P2pReceInviteReqAction(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem);
void P2pReceInviteRspAction(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem);
void P2pReceDevDisReqAction(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem);
void P2pReceDevDisRspAction(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem);
void P2pReceProvisionReqAction(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem);
void P2pReceProvisionRspAction(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem);
