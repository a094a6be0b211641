// Wi-Fi Protected Setup as the command dispatcher calls it (hardware push button).
#pragma once

#include <cstddef>

#include "driver/frame/adapter.h"
#include "driver/mlme/bss_entry.h"
#include "driver/mlme/mlme_struct.h"
#include "driver/wps/wsc_ctrl.h"

// Disconnects the station port before a hardware push-button session.
void WscDisconnectBeforeHwPbc(PADAPTER pAd, PPORT pPort);
// Starts the enrollee push-button set-up.
void WscHwPBCAction(PADAPTER pAd, PPORT pPort);

// The WPS element of an association request into pOut; *pLen its length (0: none).
void WscMakeAssociateReqIE(PADAPTER pAd, PPORT pPort, PUCHAR pOut, PULONG pLen);
// The WPS element of a probe request (Wi-Fi Direct variant when bP2p): written into pOut (at most
// MAX_WSC_IE_LEN bytes) with its length; length 0: the probe request carries none.
void WscMakeProbeReqIE(PADAPTER pAd, PPORT pPort, BOOLEAN bP2p, PUCHAR pOut, PUSHORT pLen);
// The WPS checks of scan results. WscCheckWPSAP reads the WSC vendor element of the entry's IeData:
// bWscIeSeen, WscApVersion2 (0x10 without a Version2 value), and from its WSC element (in IeData, else the
// kept probe-response or beacon element) bConfiguredPinAP.
void WscCheckWPSAP(BSS_ENTRY* pBss);
// Reads a WSC element (header, OUI and type first; IeLen bytes at most) attribute by attribute: the
// Version2 value of the WFA vendor extension and the AP Setup Locked byte, each left as it was when the
// element lacks it (either pointer may be NULL). FALSE when the block is too short to be an element.
BOOLEAN WscReadApAttributes(const UCHAR* pWscIe, ULONG IeLen, PUCHAR pVersion2, PUCHAR pSetupLocked);
// Fill the port's WPS candidate table (WscControl.WscBssTab) from the table and give an index
// (BSS_NOT_FOUND when there is none).
void WscPBCModeAPSearch(PADAPTER pAd, PPORT pPort, BSS_TABLE* pTab, PULONG pIndex);
void WscPINModeAPSearch(PADAPTER pAd, PPORT pPort, BSS_TABLE* pTab, PULONG pIndex);
// The WSC machine as the MLME runs it, its message mapping, its end and its twelve timers.
void WscStateMachineInit(PADAPTER pAd, STATE_MACHINE* S, STATE_MACHINE_FUNC Trans[]);
BOOLEAN WscMsgTypeSubst(UCHAR EAPType, UCHAR EAPCode, ULONG* MsgType);
void WscStop(PADAPTER pAd, PPORT pPort);
void WscTimerStop(PADAPTER pAd, PPORT pPort);
void WscConnectTimeoutTimerCallback(PVOID SystemSpecific1, PVOID FunctionContext, PVOID SystemSpecific2,
                                    PVOID SystemSpecific3);
void WscMlmeSyncScanTimeoutTimerCallback(PVOID SystemSpecific1, PVOID FunctionContext, PVOID SystemSpecific2,
                                         PVOID SystemSpecific3);
void WscPBCTimeoutTimerCallback(PVOID SystemSpecific1, PVOID FunctionContext, PVOID SystemSpecific2,
                                PVOID SystemSpecific3);
void WscPINTimeoutTimerCallback(PVOID SystemSpecific1, PVOID FunctionContext, PVOID SystemSpecific2,
                                PVOID SystemSpecific3);
void WscEAPRxTimeoutTimerCallback(PVOID SystemSpecific1, PVOID FunctionContext, PVOID SystemSpecific2,
                                  PVOID SystemSpecific3);
void WscM8WaitEapFailTimeoutTimerCallback(PVOID SystemSpecific1, PVOID FunctionContext, PVOID SystemSpecific2,
                                          PVOID SystemSpecific3);
void WscEapM2TimeoutTimerCallback(PVOID SystemSpecific1, PVOID FunctionContext, PVOID SystemSpecific2,
                                  PVOID SystemSpecific3);
void WscLEDTimerTimerCallback(PVOID SystemSpecific1, PVOID FunctionContext, PVOID SystemSpecific2,
                              PVOID SystemSpecific3);
void WscSkipTurnOffLEDTimerCallback(PVOID SystemSpecific1, PVOID FunctionContext, PVOID SystemSpecific2,
                                    PVOID SystemSpecific3);
void WscRxTimeOuttoScanTimerCallback(PVOID SystemSpecific1, PVOID FunctionContext, PVOID SystemSpecific2,
                                     PVOID SystemSpecific3);
void WscExtregCallPBCExecTimerCallback(PVOID SystemSpecific1, PVOID FunctionContext, PVOID SystemSpecific2,
                                       PVOID SystemSpecific3);
void WscExtregCallScanExecTimerCallback(PVOID SystemSpecific1, PVOID FunctionContext, PVOID SystemSpecific2,
                                        PVOID SystemSpecific3);
// Starts the enrollee's EAP exchange once the link to the registrar's AP is up.
void WscStartAction(PADAPTER pAd, PPORT pPort);

// ---- registration data (wsc_reg_data.cpp) ------------------------------------------------------------
// Sets RegData up for a new exchange in the role of WscConfigMode (the mode and method set before): the own
// device information, a fresh Diffie-Hellman secret with its public key, the nonces and secret nonces,
// all drawn from the kernel's cryptographic generator.
void WscInitRegistrarPair(PADAPTER pAd, PPORT pPort);
// The own device information for a WPS element into the caller's block.
void WscSetDevInfo(PADAPTER pAd, PPORT pPort, WSC_DEV_INFO* pDevInfo);

// ---- EAP intake (wsc_intake.cpp) ---------------------------------------------------------------------
// Internal message types the sequencing receives (besides the Message Type values 0x04 to 0x0F).
constexpr ULONG WSC_MSG_M1 = 0x04;
constexpr ULONG WSC_MSG_M2 = 0x05;
constexpr ULONG WSC_MSG_M2D = 0x06;
constexpr ULONG WSC_MSG_M3 = 0x07;
constexpr ULONG WSC_MSG_M4 = 0x08;
constexpr ULONG WSC_MSG_M5 = 0x09;
constexpr ULONG WSC_MSG_M6 = 0x0A;
constexpr ULONG WSC_MSG_M7 = 0x0B;
constexpr ULONG WSC_MSG_M8 = 0x0C;
constexpr ULONG WSC_MSG_WSC_ACK = 0x0D;
constexpr ULONG WSC_MSG_WSC_NACK = 0x0E;
constexpr ULONG WSC_MSG_WSC_DONE = 0x0F;
constexpr ULONG WSC_MSG_WSC_FRAG_ACK = 16;
constexpr ULONG WSC_MSG_EAPOL_START = 32;
constexpr ULONG WSC_MSG_EAP_REQ_ID = 33;
constexpr ULONG WSC_MSG_EAP_REQ_START = 34;
constexpr ULONG WSC_MSG_EAP_FAIL = 35;
constexpr ULONG WSC_MSG_EAP_RSP_ID = 36;
constexpr ULONG WSC_MSG_UNKNOWN = 255;
// Machine 9's messages.
constexpr ULONG WSC_EAPOL_START_MSG = 34;  // EAPOL-Start or EAP-Request
constexpr ULONG WSC_EAPOL_RSP_MSG = 35;    // EAP-Response
constexpr ULONG WSC_EAPOL_FAIL_MSG = 36;   // EAP-Failure
// WscMfNeedBuf's results.
constexpr UCHAR WSC_MF_DROP = 0;
constexpr UCHAR WSC_MF_WHOLE = 1;
constexpr UCHAR WSC_MF_REASSEMBLED = 2;
constexpr UCHAR WSC_MF_NEED_MORE = 3;
// P2PConnectState values (a group owner acting as registrar, one forming its group) are the enums of
// driver/p2p/p2p_cfg.h: P2P_WPS_REGISTRA, P2P_ANY_IN_FORMATION_AS_GO.

void WscEAPAction(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem);
UCHAR WscMfNeedBuf(PADAPTER pAd, PPORT pPort, PUCHAR pId, const MLME_QUEUE_ELEM* Elem);
ULONG WscRxMsgType(PADAPTER pAd, PPORT pPort, PUCHAR pId, const MLME_QUEUE_ELEM* Elem);
void WscMakeDataHeader(PADAPTER pAd, PPORT pPort, PUCHAR pHeader, const UCHAR* pDA);
// The enrollee and registrar sequencing of a received message.
void WscEAPEnrolleeAction(PADAPTER pAd, PPORT pPort, ULONG MsgType, UCHAR Id, const MLME_QUEUE_ELEM* Elem);
// pExtRegMsg: the utility's external-registrar record (WSC_EXTREG_MSG_LEN bytes) in place of Elem's frame.
void WscEAPRegistrarAction(PADAPTER pAd, PPORT pPort, ULONG MsgType, UCHAR Id, const MLME_QUEUE_ELEM* Elem,
                           PUCHAR pExtRegMsg, PUCHAR pSelEnroMac);

// ---- PIN guessing (wsc_pin_lockout.cpp) ------------------------------------------------------------------
// A device password that failed its hash commitment (the port as enrollee or as registrar): after
// WSC_PIN_FAIL_LIMIT failures in a row, PIN exchanges are locked out, first for WSC_PIN_LOCK_FIRST_SEC
// seconds and twice as long for each lock-out that follows without a success, at most WSC_PIN_LOCK_MAX_SEC.
constexpr UCHAR WSC_PIN_FAIL_LIMIT = 3;
constexpr ULONG WSC_PIN_LOCK_FIRST_SEC = 60;
constexpr ULONG WSC_PIN_LOCK_MAX_SEC = 3600;
void WscPinFailure(PADAPTER pAd, PPORT pPort);
// A PIN exchange ran to its end: the failure count and the lock-outs start over.
void WscPinSuccess(PPORT pPort);
// TRUE while PIN exchanges are locked out; a lock-out whose time ran out ends here.
BOOLEAN WscPinLocked(PADAPTER pAd, PPORT pPort);
// The utility's new PIN ends a lock-out.
void WscPinUnlock(PPORT pPort);
// The registrar revealed half of its PIN (M4 sent): the PIN is spent until the exchange succeeds
// (WscPinSuccess) or the utility gives another PIN.
void WscPinSpend(PPORT pPort);
// TRUE while the port's PIN is the spent one; another PIN ends the refusal here.
BOOLEAN WscPinSpent(PPORT pPort);
// Whether the port's session uses a device password other than push button's.
BOOLEAN WscPinSession(const PORT* pPort);
// Byte strings compared in time independent of where they differ (Authenticators, hashes, nonces).
BOOLEAN WscSecureEqual(const UCHAR* pA, const UCHAR* pB, ULONG Length);

// ---- received messages (wsc_msg_rx.cpp) ----------------------------------------------------------------
// The external-registrar record (WSC_EXTREG_MSG to the registrar checks), as the utility passes it with
// its external-registrar message request: the message in Data (the checks take at most 1,025 bytes from
// there, the reserved byte included), its length (16 bits, little-endian) in DataLength.
#pragma pack(push, 1)
struct WSC_EXTREG_MESSAGE {
    UCHAR Kind;  // 0 a message of the registrar exchange, else a notice of an enrollee
    UCHAR EnrolleeMac[MAC_ADDR_LEN];
    UCHAR SelectedEnrolleeMac[MAC_ADDR_LEN];
    UCHAR Data[1024];
    UCHAR Reserved;
    USHORT DataLength;
};
#pragma pack(pop)
constexpr ULONG WSC_EXTREG_MSG_LEN = sizeof(WSC_EXTREG_MESSAGE);
static_assert(WSC_EXTREG_MSG_LEN == 1040);
static_assert(offsetof(WSC_EXTREG_MESSAGE, EnrolleeMac) == 1);
static_assert(offsetof(WSC_EXTREG_MESSAGE, SelectedEnrolleeMac) == 7);
static_assert(offsetof(WSC_EXTREG_MESSAGE, Data) == 13);
static_assert(offsetof(WSC_EXTREG_MESSAGE, DataLength) == 1038);
// The checks of a received message: TRUE when it is accepted; WscStatus says how it went. M8's credentials
// reach WscProfile only when M8 is accepted.
BOOLEAN WscRecvMessageM1(PADAPTER pAd, PPORT pPort, UCHAR Id, const MLME_QUEUE_ELEM* Elem, const UCHAR* pExtRegMsg);
BOOLEAN WscRecvMessageM2(PADAPTER pAd, PPORT pPort, UCHAR Id, const MLME_QUEUE_ELEM* Elem);
BOOLEAN WscRecvMessageM2D(PADAPTER pAd, PPORT pPort, UCHAR Id, const MLME_QUEUE_ELEM* Elem);
BOOLEAN WscRecvMessageM3(PADAPTER pAd, PPORT pPort, UCHAR Id, const MLME_QUEUE_ELEM* Elem, const UCHAR* pExtRegMsg);
BOOLEAN WscRecvMessageM4(PADAPTER pAd, PPORT pPort, UCHAR Id, const MLME_QUEUE_ELEM* Elem);
BOOLEAN WscRecvMessageM5(PADAPTER pAd, PPORT pPort, UCHAR Id, const MLME_QUEUE_ELEM* Elem, const UCHAR* pExtRegMsg);
BOOLEAN WscRecvMessageM6(PADAPTER pAd, PPORT pPort, UCHAR Id, const MLME_QUEUE_ELEM* Elem);
BOOLEAN WscRecvMessageM7(PADAPTER pAd, PPORT pPort, UCHAR Id, const MLME_QUEUE_ELEM* Elem, const UCHAR* pExtRegMsg);
BOOLEAN WscRecvMessageM8(PADAPTER pAd, PPORT pPort, UCHAR Id, const MLME_QUEUE_ELEM* Elem);
// The message of a received EAP-WSC frame (or of an external-registrar record when given), within the
// bytes received. FALSE when there is none.
BOOLEAN WscRxMessage(const MLME_QUEUE_ELEM* Elem, const UCHAR* pExtRegMsg, const UCHAR** ppMsg, PULONG pLength);
// The decrypted settings of M4 to M7 (secret nonces, a configured AP's settings): TRUE when their Key
// Wrap Authenticator verifies.
BOOLEAN WscParseEncrSettings(PADAPTER pAd, PPORT pPort, const UCHAR* pPlain, ULONG Length);
// The credentials of decrypted M8 settings into WscProfile.
void WscProcessCredential(PADAPTER pAd, PPORT pPort, const UCHAR* pPlain, ULONG Length);
// Whether the credential obtained (entry 0) is protected.
BOOLEAN WscAPHasSecuritySetting(PADAPTER pAd, PPORT pPort);

// ---- end of the exchange (wsc_eap_end.cpp, wsc_eap_frame.cpp) ------------------------------------------
void WscReceiveEapFail(PADAPTER pAd, UCHAR Id, const MLME_QUEUE_ELEM* Elem);
void WscReceiveEapNack(PADAPTER pAd, PPORT pPort, UCHAR Id, const MLME_QUEUE_ELEM* Elem);
BOOLEAN WscReceiveEapDone(PADAPTER pAd, PPORT pPort, UCHAR Id, const MLME_QUEUE_ELEM* Elem, const UCHAR* pExtRegMsg);
// EAP-Failure (40 bytes) to the sender of Elem's frame.
void WpseSendEapFail(PADAPTER pAd, PPORT pPort, UCHAR Id, const MLME_QUEUE_ELEM* Elem);
// Cancels the ten exchange timers (the LED timers keep running).
void WscCancelExchangeTimers(PPORT pPort);

// ---- attributes (wsc_attr.cpp) ------------------------------------------------------------------------
// One attribute of a message: its type, its value length and where its value starts.
struct WSC_ATTR_CURSOR {
    const UCHAR* pMsg;
    ULONG Length;
    ULONG Offset;  // of the next attribute
};
// The next whole attribute (FALSE at the end, or when the rest is shorter than a header or than the
// length the header gives).
BOOLEAN WscAttrNext(WSC_ATTR_CURSOR* pCursor, USHORT* pType, USHORT* pLength, const UCHAR** ppValue);

// ---- EAP frames (wsc_eap_frame.cpp) --------------------------------------------------------------------
constexpr UCHAR WSC_OPCODE_START = 1;
constexpr UCHAR WSC_OPCODE_ACK = 2;
constexpr UCHAR WSC_OPCODE_NACK = 3;
constexpr UCHAR WSC_OPCODE_MSG = 4;
constexpr UCHAR WSC_OPCODE_DONE = 5;
constexpr UCHAR WSC_OPCODE_FRAG_ACK = 6;
constexpr UCHAR WSC_FLAG_MF = 0x01;
constexpr UCHAR WSC_FLAG_LF = 0x02;
constexpr ULONG WSC_FRAG_SIZE = 128;
constexpr ULONG WSC20_TESTBED_TEST_ATTR = 0x01;
constexpr ULONG WSC20_TESTBED_FRAGMENT = 0x10;

void WscMakeEAPFrame(PADAPTER pAd, PPORT pPort, UCHAR Id, UCHAR OpCode, const UCHAR* pData, LONG Len,
                     const MLME_QUEUE_ELEM* Elem, BOOLEAN bMoreFrag, BOOLEAN bLengthField);
void WscFragmentedEAP(PADAPTER pAd, PPORT pPort, UCHAR Id, UCHAR OpCode, const MLME_QUEUE_ELEM* Elem, BOOLEAN bFirst);
void WscSendEapReqId(PADAPTER pAd, PPORT pPort, UCHAR Id, const MLME_QUEUE_ELEM* Elem);
void WscSendEapRspId(PADAPTER pAd, PPORT pPort, UCHAR Id, const MLME_QUEUE_ELEM* Elem);
void WsceSendEapReqWscStart(PADAPTER pAd, PPORT pPort, UCHAR Id, const MLME_QUEUE_ELEM* Elem);
void WscSendEapRspAck(PADAPTER pAd, PPORT pPort, UCHAR Id, const MLME_QUEUE_ELEM* Elem);
void WscSendEapFragAck(PADAPTER pAd, PPORT pPort, UCHAR Id, const MLME_QUEUE_ELEM* Elem);
void WscSendEapRspNack(PADAPTER pAd, PPORT pPort, UCHAR Id, const MLME_QUEUE_ELEM* Elem);
void WscSendEapRspDone(PADAPTER pAd, PPORT pPort, UCHAR Id, const MLME_QUEUE_ELEM* Elem);
// A finished message in WscSession.WscMsgBuf goes out whole, or as its first fragment when the test-bed
// word asks for fragments and it is longer than one.
void WscSendMessage(PADAPTER pAd, PPORT pPort, UCHAR Id, const MLME_QUEUE_ELEM* Elem, ULONG Length);

// ---- registration messages (wsc_msg_m1_m2.cpp, wsc_msg_m3_m8.cpp) ------------------------------------
void WscSendMessageM1(PADAPTER pAd, PPORT pPort, UCHAR Id, const MLME_QUEUE_ELEM* Elem);
void WscSendMessageM2(PADAPTER pAd, PPORT pPort, UCHAR Id, const MLME_QUEUE_ELEM* Elem);
void WscSendMessageM2D(PADAPTER pAd, PPORT pPort, UCHAR Id, const MLME_QUEUE_ELEM* Elem);
void WscSendMessageM3(PADAPTER pAd, PPORT pPort, UCHAR Id, const MLME_QUEUE_ELEM* Elem);
void WscSendMessageM4(PADAPTER pAd, PPORT pPort, UCHAR Id, const MLME_QUEUE_ELEM* Elem);
void WscSendMessageM5(PADAPTER pAd, PPORT pPort, UCHAR Id, const MLME_QUEUE_ELEM* Elem);
void WscSendMessageM6(PADAPTER pAd, PPORT pPort, UCHAR Id, const MLME_QUEUE_ELEM* Elem);
void WscSendMessageM7(PADAPTER pAd, PPORT pPort, UCHAR Id, const MLME_QUEUE_ELEM* Elem);
void WscSendMessageM8(PADAPTER pAd, PPORT pPort, UCHAR Id, const MLME_QUEUE_ELEM* Elem);
// The session keys from the Diffie-Hellman exchange: DhSharedSecret, then AuthKey, KeyWrapKey and Emsk.
// FALSE (keys cleared) when the peer's public value is refused.
BOOLEAN WscComputeSessionKeys(PADAPTER pAd, PPORT pPort);
// Psk1 and Psk2 from AuthKey and the PIN halves.
void WscComputePsk(PPORT pPort);

// ---- external registrar (wsc_extreg.cpp) ----------------------------------------------------------------
// Keeps a message for the utility in port 0's ExtRegMsg (at most WSC_EXTREG_STORE_MAX bytes; a longer one
// is not kept).
void ZPMPSetExtRegMessageEvent(PADAPTER pAd, PPORT pPort, ULONG Kind, const UCHAR* pMsg, ULONG Length);
// The search for enrollees and its decision 20 s later (one, none or too many push-button enrollees).
void WscExtregPBCExec(PADAPTER pAd, PPORT pPort);
void WscExtregScanExec(PADAPTER pAd, PPORT pPort);
// Records a push-button enrollee (DevPwdId in host order; any other ID is not recorded) seen at Time
// (system time, 100 ns units); expired entries are cleared first. A ninth fresh enrollee is dropped.
void WscPbcEnrTabUpdate(PADAPTER pAd, PPORT pPort, const UCHAR* pMacAddr, UCHAR Version, const UCHAR* pUuid,
                        USHORT DevPwdId, ULONGLONG Time);
// Records M1's enrollee and gives the number of push-button enrollees seen within the last 120 s.
UCHAR WscPbcEnrTabCount(PADAPTER pAd, PPORT pPort, const UCHAR* pMacAddr);

// ---- push-button sessions (wsc_pbc.cpp) -------------------------------------------------------------------
// Starts a push-button session: walk time, a scan, the decision 10 s later.
void WscPushPBCAction(PADAPTER pAd, PPORT pPort);
// The WPS scan of every network, the results replacing the scan table.
void WscScanExec(PADAPTER pAd, PPORT pPort);
// The decision: one push-button AP is joined by BSSID; several give the overlap status (257); none a
// rescan in 5 s (258).
void WscPBCExec(PADAPTER pAd, PPORT pPort);
// The scan table's push-button access points into pOutTab (band preference first); the number of distinct
// ones (one UUID-E on two bands counts once, its first entry the one used).
ULONG WscPBCBssTableSort(PADAPTER pAd, PPORT pPort, BSS_TABLE* pOutTab);

// ---- timers, stop and the made-up credential (wsc_timer.cpp) ------------------------------------------
// The WPS LED pattern: the LED timer for 15 s, the LED not to be switched off for 2 s.
void WscStartLedPattern(PADAPTER pAd, PPORT pPort);
// An enrollee associated with its access point for the exchange leaves it (disassociation, reason 8): after a
// receive time-out, and when the registrar reported a push-button session overlap.
void WscLeaveAp(PADAPTER pAd, PPORT pPort);
// One credential for a registrar without any: "ExRegNW" and the last three address bytes, WPA2-PSK with
// AES, a key of 64 hexadecimal digits from the cryptographic generator (no credential when it fails).
void WscAutoGenProfile(PADAPTER pAd, PPORT pPort);
