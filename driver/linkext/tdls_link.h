// The adapter's direct-link tables: four TDLS link slots (StaCfg.TDLSEntry, with the search table of peers
// learned from outgoing traffic beside them in StaCfg) and four DLS entries (entry 0 is the link this station
// asks for, 1 to 3 links that peers ask for). Both begin with the 12-byte request record of the utility's
// direct-link request (ZEV_OID_N6_SET_DLS_PARAM), which the connection-control machine copies into them; the
// DLS and TDLS code owns the rest.
#pragma once

#include "driver/mlme/mlme_ie.h"
#include "platform/kernel/kx_types.h"
#include "platform/ndis/ndis.h"

constexpr ULONG MAX_NUM_OF_TDLS_ENTRY = 4;

#pragma pack(push, 1)
struct RT_802_11_DLS {
    USHORT TimeOut;  // seconds
    USHORT CountDownTimer;
    UCHAR MacAddr[6];
    UCHAR Status;
    UCHAR Valid;  // in a request: 1 set up, 0 tear down
};
// The request that asks the connection-control machine for a TDLS set-up (Valid 1) or tear-down (Valid 0).
struct TdlsRequest {
    USHORT TimeOut;
    USHORT Spare;
    UCHAR MacAddr[6];
    UCHAR Status;
    UCHAR Valid;
};
#pragma pack(pop)
static_assert(sizeof(RT_802_11_DLS) == 12);
static_assert(sizeof(TdlsRequest) == 12);

// Link Status values.
constexpr UCHAR TDLS_MODE_NONE = 0;
constexpr UCHAR TDLS_MODE_WAIT_RESULT = 1;    // request sent, waiting for the response
constexpr UCHAR TDLS_MODE_WAIT_ADD = 2;       // response sent, waiting for the confirm
constexpr UCHAR TDLS_MODE_CONNECTED = 3;      // link up
constexpr UCHAR TDLS_MODE_TEARDOWN_SENT = 4;  // teardown sent before leaving the AP; still used for transmit

constexpr ULONG TDLS_NONCE_LEN = 32;
constexpr ULONG TDLS_TPK_LEN = 32;
constexpr ULONG TDLS_TPK_NAME_LEN = 16;
constexpr ULONG TDLS_HT_CAP_LEN = 26;
constexpr ULONG TDLS_EXT_CAP_LEN = 8;
constexpr ULONG TDLS_MAX_RATES = 12;

// One direct link. Its first 12 bytes are the request record the connection-control machine copies in
// (CountDownTimer is the request's spare word). The setup timer of slot i is the port's
// Mlme.TDLSEntry[i].Timer, created with the port's other MLME timers.
struct TdlsLinkEntry {
    USHORT TimeOut;
    USHORT CountDownTimer;
    UCHAR MacAddr[6];
    UCHAR Status;  // TDLS_MODE_*
    UCHAR Valid;
    UCHAR Token;       // dialog token of the setup handshake
    UCHAR bInitiator;  // this station sent the request that succeeded
    UCHAR Wcid;        // the peer's MAC-table entry; 0 or 1: none
    USHORT CapabilityInfo;
    UCHAR SupRateLen;
    UCHAR ExtRateLen;
    UCHAR SupRate[TDLS_MAX_RATES];
    UCHAR ExtRate[TDLS_MAX_RATES];
    UCHAR ANonce[TDLS_NONCE_LEN];  // responder's
    UCHAR SNonce[TDLS_NONCE_LEN];  // initiator's
    ULONG KeyLifetime;             // seconds
    UCHAR TPK[TDLS_TPK_LEN];       // 0-15 KCK, 16-31 TK
    UCHAR TpkName[TDLS_TPK_NAME_LEN];
    UCHAR bWmmCapable;
    UCHAR QosInfo;
    EDCA_PARM EdcaParm;
    UCHAR HtCapabilityLen;
    UCHAR HtCapability[TDLS_HT_CAP_LEN];
    UCHAR ExtCapInfo[TDLS_EXT_CAP_LEN];
};

// One learned peer of the search table (24 bytes on x86-64).
struct TdlsSearchEntry {
    TdlsSearchEntry* pNext;
    ULONGLONG LastRefTime;  // system time, 100 ns units
    UCHAR RetryCount;
    UCHAR Addr[6];
    UCHAR Spare;
};

struct TdlsSearchList {
    TdlsSearchEntry* pHead;
    TdlsSearchEntry* pTail;
    ULONG Number;
};

constexpr ULONG TDLS_SEARCH_ENTRY_NUM = 256;
constexpr ULONG TDLS_SEARCH_TAB_SIZE = 256;

// Status: 0 none, 1 waiting for the key handshake, 2 established.
constexpr ULONG MAX_NUM_OF_DLS_LINK = 4;
struct DLS_ENTRY {
    USHORT TimeOut;  // seconds, 0 no time-out
    USHORT CountDownTimer;
    UCHAR MacAddr[6];
    UCHAR Status;
    UCHAR Valid;
    UCHAR Wcid;
};
