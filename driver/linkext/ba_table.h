// A port's block-ack table (pPort->BATable): the sessions in which the port sends aggregates to a peer
// (originator slots) and those in which a peer sends aggregates to it (recipient slots), each for one peer
// (WCID) and one TID. Recipient sessions own one of the adapter's eight reordering buffers
// (driver/linkext/ba_reorder.h) while they are active.
//
// Locks, in this order: the port's RxReorderLock (receive path, peer DELBA), its BATabLock (slot
// allocation, counts, the peers' block-ack bitmaps and index arrays), then a recipient slot's own Lock (its
// window and buffer). The chip update and the DELBA requests are issued after BATabLock is released. The
// callers run at DISPATCH_LEVEL or below; nothing here waits.
#pragma once

#include "platform/kernel/kx_types.h"
#include "platform/ndis/ndis.h"

struct ADAPTER;
struct PORT;
struct BA_REORDER_SLOT;

constexpr ULONG MAX_LEN_OF_BA_ORI_TABLE = 32;  // slot 0 is never used
constexpr ULONG MAX_LEN_OF_BA_REC_TABLE = 8;   // slot 0 is never used
constexpr UCHAR BA_WCID_LIMIT = 32;

// ORI_BA_Status values.
constexpr ULONG Originator_Free = 0;
constexpr ULONG Originator_WaitRes = 1;
constexpr ULONG Originator_Established = 2;
constexpr ULONG Originator_Parked = 3;
constexpr ULONG Originator_WaitAdd = 4;
// REC_BA_Status values.
constexpr ULONG Recipient_Free = 0;
constexpr ULONG Recipient_Active = 1;

// The action machine and its internal DELBA request (machine 8, message 9): a 12-byte body of which the
// WCID, the peer address, the TID and the initiator flag are read.
constexpr ULONG ACTION_STATE_MACHINE = 8;
constexpr ULONG MT2_MLME_DELBA_CATE = 9;
constexpr ULONG MT2_MLME_ADD_BA_CATE = 8;
constexpr ULONG MT2_MLME_ORI_DELBA_CATE = 10;
// The internal ADDBA request (machine 8, message 8) and DELBA request (messages 9 and 10): 12 bytes each.
#pragma pack(push, 1)
struct MlmeAddBaReq {
    UCHAR Wcid;
    UCHAR pAddr[6];
    UCHAR BaBufSize;
    USHORT TimeOutValue;
    UCHAR TID;
    UCHAR Token;
};
#pragma pack(pop)
static_assert(sizeof(MlmeAddBaReq) == 12, "the ADDBA request is 12 bytes");
struct MlmeDelBaReq {
    UCHAR Wcid;
    UCHAR pAddr[6];
    UCHAR TID;
    UCHAR Initiator;  // 1 we are the originator
    UCHAR Reserved[3];
};
static_assert(sizeof(MlmeDelBaReq) == 12, "the DELBA request is 12 bytes");

struct BA_ORI_ENTRY {
    UCHAR Wcid;
    UCHAR TID;
    UCHAR BAWinSize;
    UCHAR Token;  // dialog token of the next ADDBA request; counts the retries
    USHORT TimeOutValue;
    ULONG ORI_BA_Status;
    ADAPTER* pAdapter;
};

struct BA_REC_ENTRY {
    UCHAR Wcid;
    UCHAR TID;
    UCHAR BAWinSize;
    UCHAR NumOfRxPkt;
    UCHAR CurIndIdx;  // slot 0..99 of the frame that follows LastIndSeq
    USHORT LastIndSeq;
    USHORT LastRcvSeq;
    USHORT LastRcvSeqAtCheck;
    USHORT TimeOutValue;
    ULONG REC_BA_Status;
    UCHAR ReorderBufIdx;
    NDIS_SPIN_LOCK Lock;
    ADAPTER* pAdapter;
};

struct BA_TABLE {
    ULONG numAsRecipient;
    ULONG numAsOriginator;
    BA_ORI_ENTRY BAOriEntry[MAX_LEN_OF_BA_ORI_TABLE];
    BA_REC_ENTRY BARecEntry[MAX_LEN_OF_BA_REC_TABLE];
    NDIS_SPIN_LOCK BATabLock;
    NDIS_SPIN_LOCK RxReorderLock;
};

// BACapability fields.
constexpr ULONG BA_CAP_AUTO_BA = 1u << 16;
constexpr ULONG BA_CAP_POLICY_SHIFT = 17;
constexpr ULONG BA_CAP_POLICY_MASK = 0x3;
constexpr ULONG BA_POLICY_NOT_USED = 2;

// At port initialisation: both counts 0 and every slot free.
void BATableReset(BA_TABLE* Tab);
// Opens a session (recipient or originator) for the peer of that WCID and TID; refused silently (with a
// trace) when the WCID is 32 or more, the port's Policy is 2, the peer is unknown or no slot is free.
void BATableInsertEntry(ADAPTER* pAd, PORT* pPort, UCHAR Wcid, USHORT TimeOut, USHORT StartSeq, UCHAR TID,
                        UCHAR BAWinSize, UCHAR OriStatus, BOOLEAN bRecipient);
// Frees one slot (a recipient slot hands its buffered frames up first and gives its buffer back).
void BATableDeleteORIEntry(ADAPTER* pAd, PORT* pPort, BA_ORI_ENTRY* pBAEntry);
void BATableDeleteRECEntry(ADAPTER* pAd, PORT* pPort, BA_REC_ENTRY* pBAEntry);
// Clears a held slot of a recipient session and hands its frame up by its kind (A-MSDU or plain), when its
// PN passes the replay test now that it goes up (ba_reorder.cpp). The session's Lock is held.
void BAReorderReleaseSlot(ADAPTER* pAd, PORT* pPort, const BA_REC_ENTRY* pBA, BA_REORDER_SLOT* pSlot, BOOLEAN bFlush);
// Ends the sessions of one peer (one TID, or every TID), telling the peer by DELBA.
void BATableTearORIEntry(ADAPTER* pAd, PORT* pPort, UCHAR TID, UCHAR Wcid, BOOLEAN bForceDelete, BOOLEAN bAllTid);
void BATableTearRECEntry(ADAPTER* pAd, PORT* pPort, UCHAR TID, UCHAR Wcid, BOOLEAN bAllTid);
// Ends every session of one peer without a DELBA: for a peer about to be deauthenticated, which ends its
// sessions anyway (nothing may follow the deauthentication to it).
void BATableDropPeerSessions(ADAPTER* pAd, PORT* pPort, UCHAR Wcid);
