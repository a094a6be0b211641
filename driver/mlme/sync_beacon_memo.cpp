// The kept beacon of an idle port (sync_beacon_memo.h): kept by the sync machine's beacon action after a full
// parse that passed the frame over, and compared with every frame that action takes before it parses one.
#include "driver/mlme/sync_beacon_memo.h"

#include "driver/frame/adapter.h"
#include "driver/frame/platform_memory.h"
#include "driver/frame/port.h"
#include "driver/mlme/mlme_ie.h"
#include "driver/mlme/mlme_struct.h"
#include "driver/sta/ie_parse.h"
#include "driver/sta/sanity.h"
#include "platform/trace/trace.h"

namespace {

constexpr ULONG kSequenceAt = 22;                     // the header's sequence control, 2 bytes
constexpr ULONG kTimestampAt = LENGTH_802_11;         // the TSF, 8 bytes
constexpr ULONG kComparedAgainAt = kTimestampAt + 8;  // beacon interval, capability and the elements

bool SameBytes(const UCHAR* a, const UCHAR* b, ULONG From, ULONG To) {
    return To <= From || PlatformEqualMemory(a + From, b + From, To - From) == 1;
}

// The TIM's content is left out only while the parser does not read it (it decodes the TIM of a beacon on an
// infrastructure link alone): its element's place and length still are compared. Finds the first TIM of a
// well-formed element list; FALSE when the list is not well formed to its end.
bool FindTimBody(const UCHAR* pFrame, ULONG Len, USHORT* pBody, USHORT* pBodyLen) {
    *pBody = 0;
    *pBodyLen = 0;
    IE_CURSOR cursor = {pFrame, Len, LENGTH_802_11 + LENGTH_BEACON_FIXED};
    const UCHAR* pEid = nullptr;
    for (;;) {
        const IE_NEXT next = IeCursorNext(&cursor, &pEid);
        if (next == IE_NEXT_END) return true;
        if (next == IE_NEXT_MALFORMED) return false;
        if (pEid[0] == IE_TIM && *pBody == 0) {
            *pBody = static_cast<USHORT>(pEid + 2 - pFrame);
            *pBodyLen = pEid[1];
        }
    }
}

}  // namespace

void SyncBeaconTraceCounts(ULONG64 Counts[SYNC_BEACON_MEMO_LEVELS]) {
    for (ULONG i = 0; i < SYNC_BEACON_MEMO_LEVELS; ++i) Counts[i] = KxTraceGate.Messages[i];
}

void SyncBeaconParseStateOf(const ADAPTER* pAd, const PORT* pPort, SYNC_BEACON_PARSE_STATE* pState) {
    PlatformZeroMemory(pState, sizeof(*pState));
    pState->OpStatusFlags = pPort->OpStatusFlags;
    pState->PortType = pPort->PortType;
    pState->PortSubtype = pPort->PortSubtype;
    pState->P2PDiscoProvState = pPort->P2PCfg.P2PDiscoProvState;
    pState->Aid = pPort->MlmeAux.Aid;
    pState->PhyMode = pPort->CommonCfg.PhyMode;
    pState->VhtEnable = pPort->CommonCfg.DesiredVhtPhy.bVhtEnable;
    pState->Channel = pPort->Channel;
    pState->CentralChannel = pPort->CentralChannel;
    pState->BBPCurrentBW = pPort->BBPCurrentBW;
    pState->Adhoc5GDisable = pAd->Adhoc5GDisable;
    const UCHAR n = pAd->HwCfg.ChannelListNum < MAX_NUM_OF_CHANNELS ? pAd->HwCfg.ChannelListNum
                                                                    : static_cast<UCHAR>(MAX_NUM_OF_CHANNELS);
    pState->ChannelListNum = n;
    for (UCHAR i = 0; i < n; ++i) pState->ChannelList[i] = pAd->HwCfg.ChannelList[i].Channel;
}

BOOLEAN SyncBeaconMemoRepeats(const ADAPTER* pAd, const PORT* pPort, const MLME_QUEUE_ELEM* Elem) {
    const SYNC_BEACON_MEMO& m = pPort->Mlme.BeaconMemo;
    if (!m.bValid || Elem->MsgLen != m.MsgLen || Elem->Channel != m.MsgChannel) return FALSE;
    if (KxTraceFilter != nullptr || KxTraceGate.MaxLevel != m.TraceMaxLevel) return FALSE;
    const UCHAR* a = Elem->Msg;
    const ULONG len = m.MsgLen;
    const ULONG timEnd = m.TimBody != 0 ? static_cast<ULONG>(m.TimBody) + m.TimLen : len;
    if (!SameBytes(a, m.Msg, 0, kSequenceAt) ||
        !SameBytes(a, m.Msg, kComparedAgainAt, m.TimBody != 0 ? m.TimBody : len) || !SameBytes(a, m.Msg, timEnd, len))
        return FALSE;
    SYNC_BEACON_PARSE_STATE now;
    SyncBeaconParseStateOf(pAd, pPort, &now);
    return PlatformEqualMemory(&now, &m.State, sizeof(now)) == 1 ? TRUE : FALSE;
}

void SyncBeaconMemoKeep(const ADAPTER* pAd, PORT* pPort, const MLME_QUEUE_ELEM* Elem, const PEER_BEACON_FIELDS& f,
                        const ULONG64 Before[SYNC_BEACON_MEMO_LEVELS]) {
    SYNC_BEACON_MEMO& m = pPort->Mlme.BeaconMemo;
    m.bValid = FALSE;
    const ULONG len = Elem->MsgLen;
    if (len < LENGTH_802_11 + LENGTH_BEACON_FIXED || len > SYNC_BEACON_MEMO_LEN) return;
    // Only messages the gate counted without passing them on can be counted again in their place.
    if (KxTraceFilter != nullptr || KxTraceGate.Messages[0] != Before[0]) return;
    for (ULONG level = 1; level < SYNC_BEACON_MEMO_LEVELS; ++level) {
        m.TraceCounts[level] = KxTraceGate.Messages[level] - Before[level];
        if (m.TraceCounts[level] != 0 && level <= KxTraceGate.MaxLevel) return;
    }
    m.TraceCounts[0] = 0;
    USHORT timBody = 0;
    USHORT timLen = 0;
    if (!FindTimBody(Elem->Msg, len, &timBody, &timLen)) return;
    const bool timRead =
        ((Elem->Msg[0] >> 4) & 0x0F) == SUBTYPE_BEACON && (pPort->OpStatusFlags & fOP_STATUS_INFRA_ON) != 0;
    m.TimBody = timRead ? 0 : timBody;
    m.TimLen = timRead ? 0 : timLen;
    m.TraceMaxLevel = KxTraceGate.MaxLevel;
    m.MsgChannel = Elem->Channel;
    m.MsgLen = static_cast<USHORT>(len);
    SyncBeaconParseStateOf(pAd, pPort, &m.State);
    PlatformMoveMemory(m.Bssid, f.Bssid, sizeof(m.Bssid));
    PlatformMoveMemory(m.Ssid, f.Ssid, sizeof(m.Ssid));
    m.SsidLen = f.SsidLen;
    PlatformMoveMemory(m.Msg, Elem->Msg, len);
    m.bValid = TRUE;
}

void SyncBeaconMemoRecount(const SYNC_BEACON_MEMO* pMemo) {
    for (ULONG level = 1; level < SYNC_BEACON_MEMO_LEVELS; ++level)
        KxTraceGate.Messages[level] += pMemo->TraceCounts[level];
}
