// The last beacon a port parsed and passed over while its sync machine was idle (sync_link_beacon.cpp): an
// access point beside an idle station sends the same frame ten times a second, only its TSF, sequence
// number and DTIM count changing. A frame that repeats the kept one byte for byte (those fields left out),
// heard on the same channel while the port and the adapter stand as they did, is passed over again without
// being parsed again: the parse could only give what it gave (the same checks passed, the same fields, the
// same trace messages counted). Whether the frame is the port's is worked out anew for every frame.
#pragma once

#include "driver/chip/channel_power.h"
#include "platform/kernel/kx_types.h"

struct ADAPTER;
struct PORT;
struct MLME_QUEUE_ELEM;
struct PEER_BEACON_FIELDS;

// The longest frame kept; a longer one is parsed every time.
constexpr ULONG SYNC_BEACON_MEMO_LEN = 512;
// Trace levels counted (0 for DbgPrint lines, then critical to verbose).
constexpr ULONG SYNC_BEACON_MEMO_LEVELS = 6;

// What the beacon parser reads of the port and the adapter besides the frame (zeroed before it is filled in,
// so that two are compared as bytes).
struct SYNC_BEACON_PARSE_STATE {
    ULONG OpStatusFlags;
    ULONG PortType;
    ULONG PortSubtype;
    ULONG P2PDiscoProvState;
    USHORT Aid;
    UCHAR PhyMode;
    UCHAR VhtEnable;
    UCHAR Channel;
    UCHAR CentralChannel;
    UCHAR BBPCurrentBW;
    UCHAR Adhoc5GDisable;
    UCHAR ChannelListNum;
    UCHAR ChannelList[MAX_NUM_OF_CHANNELS];
};

struct SYNC_BEACON_MEMO {
    BOOLEAN bValid;
    UCHAR MsgChannel;  // the channel the frame was heard on
    USHORT MsgLen;
    USHORT TimBody;  // offset of the TIM's content, left out of the comparison (0: all compared)
    USHORT TimLen;
    ULONG TraceMaxLevel;                           // the trace gate's level when it was parsed
    ULONG64 TraceCounts[SYNC_BEACON_MEMO_LEVELS];  // the messages its parse counted, by level
    SYNC_BEACON_PARSE_STATE State;
    UCHAR Bssid[6];
    UCHAR Ssid[32];
    UCHAR SsidLen;
    UCHAR Msg[SYNC_BEACON_MEMO_LEN];
};

// The trace messages counted so far, by level (taken before a parse).
void SyncBeaconTraceCounts(ULONG64 Counts[SYNC_BEACON_MEMO_LEVELS]);

// What the parser reads of the port and the adapter, as they stand.
void SyncBeaconParseStateOf(const ADAPTER* pAd, const PORT* pPort, SYNC_BEACON_PARSE_STATE* pState);

// TRUE when the element's frame repeats the port's kept one (the kept BSSID and SSID are then the frame's).
BOOLEAN SyncBeaconMemoRepeats(const ADAPTER* pAd, const PORT* pPort, const MLME_QUEUE_ELEM* Elem);

// Keeps a frame the parser passed and the port passed over, with what the parse counted since Before; a
// frame that cannot be kept (too long, a message let through to the sink, a filter in front of it) clears
// the memo.
void SyncBeaconMemoKeep(const ADAPTER* pAd, PORT* pPort, const MLME_QUEUE_ELEM* Elem, const PEER_BEACON_FIELDS& f,
                        const ULONG64 Before[SYNC_BEACON_MEMO_LEVELS]);

// Counts the kept frame's parse messages again, as its parse would have.
void SyncBeaconMemoRecount(const SYNC_BEACON_MEMO* pMemo);
