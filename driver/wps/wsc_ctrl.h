// A port's WPS state as the rest of the driver reads it (WscControl): the exchange's mode, state and
// status, the AP it chose, and the table of WPS candidates its AP searches fill.
#pragma once

#include "driver/mlme/bss_entry.h"

// WscMode: non-zero while a WPS exchange is set up on the port.
constexpr ULONG WSC_PIN_MODE = 0x10000000;
constexpr ULONG WSC_PBC_MODE = 0x20000000;
constexpr ULONG WSC_PIN_MODE_USER_SPEC = 0x40000000;
constexpr ULONG WSC_PIN_MODE_REGISTRA_SPEC = 0x80000000;
// The WSC vendor element (00-50-F2-04) and the WSC attributes the BSS table reads.
constexpr UCHAR WSC_OUI_TYPE[4] = {0x00, 0x50, 0xF2, 0x04};
constexpr USHORT WSC_IE_VENDOR_EXT = 0x1049;
constexpr USHORT WSC_IE_AP_SETUP_LOCK = 0x1057;
constexpr UCHAR WSC_WFA_VENDOR_ID[3] = {0x00, 0x37, 0x2A};
constexpr UCHAR WSC_WFA_ELEM_VERSION2 = 0x00;
constexpr UCHAR WSC_VERSION_1 = 0x10;  // WscApVersion2 of an AP without a Version2 value

// ---- the registration exchange (M1 to M8) ------------------------------------------------------------

// WscState: the protocol state of the port's exchange.
enum WSC_STATE : LONG {
    WSC_STATE_OFF = 0,
    WSC_STATE_START = 1,
    WSC_STATE_CONN_AP = 2,
    WSC_STATE_PBC_SEARCH = 4,
    WSC_STATE_LINK_UP = 5,
    WSC_STATE_WAIT_WSC_START = 6,
    WSC_STATE_WAIT_M1 = 7,
    WSC_STATE_WAIT_M2 = 8,
    WSC_STATE_RX_M2D = 9,
    WSC_STATE_WAIT_M3 = 10,
    WSC_STATE_WAIT_M4 = 11,
    WSC_STATE_WAIT_M5 = 12,
    WSC_STATE_WAIT_M6 = 13,
    WSC_STATE_WAIT_M7 = 14,
    WSC_STATE_WAIT_M8 = 15,
    WSC_STATE_WAIT_DONE = 16,
    WSC_STATE_WAIT_EAPFAIL_AFTER_NACK = 17,
    WSC_STATE_WAIT_EAPFAIL = 18,
};

// WscStatus: the progress and result code the maker's utility reads.
enum WSC_STATUS : ULONG {
    STATUS_WSC_NOTUSED = 0,
    STATUS_WSC_IDLE = 1,
    STATUS_WSC_SCAN_AP = 2,
    STATUS_WSC_START_ASSOC = 3,
    STATUS_WSC_LINK_UP = 4,
    STATUS_WSC_EAPOL_START_SENT = 5,
    STATUS_WSC_EAP_RSP_ID_SENT = 6,
    STATUS_WSC_EAP_RSP_ACK_SENT = 7,
    STATUS_WSC_EAP_RSP_NACK_SENT = 8,
    STATUS_WSC_EAP_NACK_RECEIVED = 9,
    STATUS_WSC_CONFIGURED = 15,
    STATUS_WSC_EAP_START_RECEIVED = 17,
    STATUS_WSC_EAP_M1_SENT = 18,
    STATUS_WSC_EAP_M2_RECEIVED = 19,
    STATUS_WSC_EAP_M2D_RECEIVED = 20,
    STATUS_WSC_EAP_M3_SENT = 21,
    STATUS_WSC_EAP_M4_RECEIVED = 22,
    STATUS_WSC_EAP_M5_SENT = 23,
    STATUS_WSC_EAP_M6_RECEIVED = 24,
    STATUS_WSC_EAP_M7_SENT = 25,
    STATUS_WSC_EAP_M8_RECEIVED = 26,
    STATUS_WSC_EAP_DONE_SENT = 27,
    STATUS_WSC_EAP_M1_RECEIVED = 34,
    STATUS_WSC_EAP_M2_SENT = 35,
    STATUS_WSC_EAP_M2D_SENT = 36,
    STATUS_WSC_EAP_M3_RECEIVED = 37,
    STATUS_WSC_EAP_M4_SENT = 38,
    STATUS_WSC_EAP_M5_RECEIVED = 39,
    STATUS_WSC_EAP_M6_SENT = 40,
    STATUS_WSC_EAP_M7_RECEIVED = 41,
    STATUS_WSC_EAP_M8_SENT = 42,
    STATUS_WSC_EAP_DONE_RECEIVED = 43,
    STATUS_WSC_EXTREG_SCAN_ENROLLEE = 44,
    STATUS_WSC_EXTREG_SCAN_ONE_ENROLLEE = 45,
    STATUS_WSC_PBC_SESSION_OVERLAP = 257,
    STATUS_WSC_PBC_NO_AP = 258,
    STATUS_WSC_NONCE_MISMATCH = 260,
    STATUS_WSC_MSG_INVALID = 261,
    STATUS_WSC_PIN_FAILURE = 262,
    STATUS_WSC_M5_CHECK_FAILED = 263,
    STATUS_WSC_NO_CREDENTIAL = 264,
    STATUS_WSC_PBC_UUID_CONFLICT = 265,
    STATUS_WSC_EXTREG_PBC_NO_ENROLLEE = 266,
    STATUS_WSC_EXTREG_PBC_TOO_MANY_ENROLLEE = 267,
    // PIN exchanges are refused for a while after repeated PIN failures (WscPinLocked); push button is not.
    STATUS_WSC_PIN_LOCKED = 268,
    STATUS_WSC_EAP_VENDOR_ID_ERROR = 514,
    STATUS_WSC_EAP_VENDOR_TYPE_ERROR = 515,
    STATUS_WSC_EAP_FAILED = 516,
};

// Configuration Error values this side sends in WSC_NACK and M2D (ConfigError, big-endian in the block).
enum WSC_CONFIG_ERROR : USHORT {
    WSC_ERROR_NO_ERROR = 0,
    WSC_ERROR_MULTI_PBC_DETECTED = 12,
    WSC_ERROR_ROGUE_SUSPECTED = 13,
    WSC_ERROR_SETUP_LOCKED = 15,
    WSC_ERROR_DEV_PWD_AUTH_FAIL = 18,
};

// WscConfigMode values.
constexpr ULONG WSC_CONFIG_NONE = 0;
constexpr ULONG WSC_ENROLLEE = 1;
constexpr ULONG WSC_REGISTRAR = 2;
constexpr ULONG WSC_EXTERNAL_REGISTRAR = 3;

constexpr ULONG WSC_DH_KEY_LEN = 192;
constexpr ULONG WSC_NONCE_LEN = 16;
constexpr ULONG WSC_MAX_MSG_LEN = 2048;  // LastTxMsg, LastRxMsg, PrevTxMsg
constexpr ULONG WSC_MSG_BUF_LEN = 3000;
constexpr ULONG WSC_HMAC_DATA_LEN = 2 * WSC_MAX_MSG_LEN;
constexpr ULONG WSC_MF_BUF_LEN = 700;
constexpr ULONG WSC_SETTINGS_BUF_LEN = 1504;
constexpr ULONG WSC_MAX_PROFILES = 8;

// The device information of one side, every multi-byte value in wire (big-endian) order.
struct WSC_DEV_INFO {
    UCHAR Version;
    UCHAR Version2;
    UCHAR Uuid[16];
    UCHAR MacAddr[6];
    UCHAR DeviceName[32];
    UCHAR DeviceNameLen;
    UCHAR PriDeviceType[8];
    USHORT AuthTypeFlags;
    USHORT EncrTypeFlags;
    UCHAR ConnTypeFlags;
    USHORT ConfigMethods;
    UCHAR ScState;
    UCHAR Manufacturer[64];
    UCHAR ModelName[32];
    UCHAR ModelNumber[32];
    UCHAR SerialNumber[32];
    UCHAR RfBand;
    UCHAR OsVersion[4];
    USHORT AssocState;
    USHORT DevPwdId;
    USHORT ConfigError;
    UCHAR Ssid[32];
};

// The registration data of the running exchange; cleared whole by WscInitRegistrarPair.
struct REG_DATA {
    WSC_DEV_INFO EnrolleeInfo;
    WSC_DEV_INFO RegistrarInfo;
    UCHAR DhPrivateKey[WSC_DH_KEY_LEN];
    UCHAR Pke[WSC_DH_KEY_LEN];
    UCHAR Pkr[WSC_DH_KEY_LEN];
    UCHAR DhSharedSecret[WSC_DH_KEY_LEN];
    UCHAR PinCode[8];
    UCHAR PinHalfLen;  // 4 (8 digits), 2 (4 digits), 0 (no PIN)
    UCHAR AuthKey[32];
    UCHAR KeyWrapKey[16];
    UCHAR Emsk[32];
    UCHAR EnrolleeNonce[WSC_NONCE_LEN];
    UCHAR RegistrarNonce[WSC_NONCE_LEN];
    UCHAR M2DRegistrarNonce[WSC_NONCE_LEN];
    UCHAR Psk1[16];
    UCHAR Psk2[16];
    UCHAR EHash1[32];
    UCHAR EHash2[32];
    UCHAR Es1[16];
    UCHAR Es2[16];
    UCHAR RHash1[32];
    UCHAR RHash2[32];
    UCHAR Rs1[16];
    UCHAR Rs2[16];
    UCHAR DecryptedSettings[1024];  // the plaintext of the last Encrypted Settings received
};

// One credential as the utility and the exchange keep it (124 bytes, little-endian integers).
struct __attribute__((packed)) WSC_PROFILE {
    struct __attribute__((packed)) {
        ULONG SsidLength;
        UCHAR Ssid[32];
    } SSID;
    ULONG AuthType;
    ULONG EncrType;
    ULONG KeyIndex;
    ULONG KeyLength;
    UCHAR Key[64];
    UCHAR MacAddr[6];
    UCHAR ProfileMark;
    UCHAR Reserved;
};
static_assert(sizeof(WSC_PROFILE) == 124, "a WPS credential is 124 bytes");

struct __attribute__((packed)) WSC_PROFILE_TABLE {
    ULONG ProfileCount;
    WSC_PROFILE Profile[WSC_MAX_PROFILES];
};
static_assert(sizeof(WSC_PROFILE_TABLE) == 996, "the credential table is 996 bytes");

// A whole WSC message (attributes) as sent or received.
struct WSC_MESSAGE {
    ULONG Length;
    UCHAR Data[WSC_MAX_MSG_LEN];
};

// The port's working buffers of one exchange: the message being built or sent (a fragmented message stays
// here until its last fragment has gone), the Authenticator input, the reassembly of received fragments
// and the Encrypted Settings of M8. Each port has its own, so that two ports never share one.
struct WSC_SESSION {
    UCHAR WscMsgBuf[WSC_MSG_BUF_LEN];
    UCHAR HmacData[WSC_HMAC_DATA_LEN];
    UCHAR WscMfBuf[WSC_MF_BUF_LEN];
    UCHAR PlainTextBuf[WSC_SETTINGS_BUF_LEN];
    UCHAR CipherTextBuf[WSC_SETTINGS_BUF_LEN];
    // A reassembled message as the sequencing gets it: the last fragment's element with the whole message.
    MLME_QUEUE_ELEM MfElem;
    // The credentials of a received M8 while it is checked; WscProfile takes them only once M8 is accepted.
    WSC_PROFILE_TABLE RxProfile;
    // The UUID-E of each push-button candidate of WscBssTab (zero when the access point gave none).
    UCHAR PbcUuids[MAX_LEN_OF_BSS_TABLE][16];
    LONG FragRemainLen;  // bytes of the pending message not yet sent; 0: none
    PUCHAR pFragData;    // its first byte not yet sent (inside WscMsgBuf)
};

// One push-button enrollee seen by the external registrar (WscControl.PbcEnrTab); a free entry is all zero.
struct __attribute__((packed)) WSC_PBC_ENROLLEE {
    UCHAR Valid;
    UCHAR MacAddr[6];
    UCHAR Version;  // its Version2 value (0x10 without one)
    UCHAR Uuid[16];
    USHORT DevPwdId;  // host order
    UCHAR Reserved[6];
    ULONGLONG Time;  // system time (100 ns units) of its last report
};
static_assert(sizeof(WSC_PBC_ENROLLEE) == 40, "a push-button enrollee entry is 40 bytes");
constexpr ULONG WSC_PBC_ENROLLEE_MAX = 8;

// The last message the external registrar produced for the utility (port 0's WscControl.ExtRegMsg).
constexpr ULONG WSC_EXTREG_STORE_LEN = 1024;
constexpr ULONG WSC_EXTREG_STORE_MAX = 1020;  // longest message kept
struct WSC_EXTREG_STORE {
    UCHAR bWriting;  // a message is being written: the utility's read must wait
    UCHAR bRead;     // the utility has taken the message
    ULONG Length;
    UCHAR Buffer[WSC_EXTREG_STORE_LEN];
};

// The device information the utility set (WscControl.WscCustomDevInfo).
struct WSC_CUSTOM_DEV_INFO {
    UCHAR DeviceName[32];
    UCHAR PriDeviceType[8];
    UCHAR Manufacturer[64];
    UCHAR ModelName[32];
    UCHAR ModelNumber[32];
    UCHAR SerialNumber[32];
    UCHAR Uuid[16];
    USHORT DevPwdId;
};

// PreferredWpsApPhyType: the band whose push-button access points the decision counts first.
constexpr UCHAR PREFERRED_WPS_AP_PHY_TYPE_2DOT4_G_FIRST = 0;
constexpr UCHAR PREFERRED_WPS_AP_PHY_TYPE_5_G_FIRST = 1;
constexpr UCHAR PREFERRED_WPS_AP_PHY_TYPE_AUTO_SELECTION = 2;

struct WSC_CTRL {
    ULONG WscMode;
    LONG WscState;  // 0: no exchange runs
    ULONG WscStatus;
    UCHAR WscAPBssid[6];  // the AP the exchange chose
    BSS_TABLE WscBssTab;  // WPS candidates, filled by WscPBCModeAPSearch / WscPINModeAPSearch
    // The WPS LED bytes the connection LED reads: a WPS pattern owns the LED (skip), an overlap and an error
    // pattern still held.
    UCHAR WscSkipTurnOffLED;
    UCHAR WscLedHoldOverlap;
    UCHAR WscLedHoldError;
    // Elements the maker's utility set for the association request (WscEnAssociateIE 1: use them instead of
    // the generated WPS element); the data belongs to the utility's request handler.
    UCHAR WscEnAssociateIE;
    USHORT WscCustomizedIESize;
    PUCHAR WscCustomizedIEData;

    ULONG WscConfigMode;  // 1 enrollee, 2 registrar
    // The port's WPS LED bytes that the disconnect request reads: a WPS LED pattern runs, one waits, and
    // the three requests for one.
    UCHAR WscLedRunning;
    UCHAR WscLedPending;
    UCHAR WscLedRequest[3];
    UCHAR WscAPChannel;  // the channel of WscAPBssid

    // The registration exchange.
    UCHAR WscEnProbeReqIE;
    UCHAR bConfiguredAPEnrollee;  // registrar: the enrollee is an AP in the configured state
    WSC_PROFILE_TABLE WscProfile;
    WSC_PROFILE_TABLE WscM7Profile;
    REG_DATA RegData;
    WSC_CUSTOM_DEV_INFO WscCustomDevInfo;
    UCHAR WscUserSession;
    UCHAR WscProfileReady;
    UCHAR WscSucceeded;
    UCHAR WscCustomerVendorMode;
    WSC_MESSAGE LastTxMsg;
    WSC_MESSAGE LastRxMsg;
    WSC_MESSAGE PrevTxMsg;
    UCHAR EapId;  // identifier of the next EAP-Request this port sends
    UCHAR PbcEnrCnt;
    WSC_PBC_ENROLLEE PbcEnrTab[WSC_PBC_ENROLLEE_MAX];
    WSC_EXTREG_STORE ExtRegMsg;  // used on port 0
    UCHAR ExtRegEnrMAC[6];
    UCHAR RegistrarVersion2;
    UCHAR UseSelEnroMac;
    UCHAR WscMfLastFlags;  // flags byte of the last WSC frame received (0x01: more fragments)
    ULONG WscMfBufLen;     // bytes held in WscSession.WscMfBuf
    UCHAR AsExtreg;
    UCHAR WscWalkTimeExpired;  // the 120 s walk time ran out
    UCHAR WscLinkedUp;         // the session's link came up
    UCHAR WscErrorLedOn;
    UCHAR WscOverlapLedOn;
    UCHAR WscSuccessLedOn;
    // The last WPS LED statuses, on which the LED timer's error, overlap and success patterns of LED modes 9
    // and 15 are keyed; zeroed at every session start and not recorded, so those patterns stay off.
    ULONG WscLastLedStatus;
    ULONG WscLastLedStatus2;
    UCHAR PreferredWpsApPhyType;  // 0 2.4 GHz first, 1 5 GHz first, 2 either
    WSC_SESSION WscSession;
    // What the maker's utility's WPS requests keep (driver/vendoroid/zev_oid_wps.cpp): a registration it
    // started runs, connect to any network of the desired SSID, the hardware button polled by it or run
    // by it, and the copy of the push-button enrollee's address (ExtRegEnrMAC) handed back to it.
    UCHAR WscTriggered;
    UCHAR WscActiveProfile;
    UCHAR WscHwPbcCheckArmed;
    UCHAR WscHwPbcByUtility;
    UCHAR PbcEnrolleeMacCopy[6];
    // A group owner's registrar that got an M1 before the user gave a PIN keeps that M1's element and EAP
    // identifier, so that the PIN's arrival can answer it with M2 (bPinWaitM1 1: held).
    MLME_QUEUE_ELEM PinWaitM1Elem;
    UCHAR PinWaitM1Id;
    UCHAR bPinWaitM1;
    // PIN guessing: device-password failures since the last success or lock-out, whether PIN exchanges are
    // locked out and until when (system time, 100 ns units), and how many lock-outs ran in a row (each one
    // twice as long as the one before). A success, the time running out or a new PIN from the utility ends
    // a lock-out (wsc_pin_lockout.cpp).
    UCHAR PinFailCount;
    UCHAR bPinLocked;
    UCHAR PinLockCount;
    ULONGLONG PinLockedUntil;
    // A PIN whose first half this registrar revealed (R-S1 in M4) in an exchange that has not succeeded is
    // spent: an enrollee that failed may have taken that half offline, so no further exchange runs on it
    // until the utility gives another PIN. The PIN is known again only by its tag (HMAC-SHA256 under
    // SpentPinKey, drawn once), never kept in the clear (wsc_pin_lockout.cpp).
    UCHAR bPinSpent;
    UCHAR bSpentPinKey;
    UCHAR SpentPinKey[16];
    UCHAR SpentPinTag[32];
    // The registrar's answered M1 (SHA-256 of its message bytes) while it waits for M3: only that M1 again
    // gets the same answer again; any other is ignored until the exchange ends (wsc_sequence.cpp).
    UCHAR bAnsweredM1;
    UCHAR AnsweredM1Digest[32];
};
