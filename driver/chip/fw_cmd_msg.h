// Firmware command messages: the 32-byte command header, the message record (FW_CMD_MSG) with its
// storage, and the sender that puts one message at a time on the command pipe and, when the message wants
// an answer, waits for the firmware event that carries its sequence number.
//
// Short messages (total below 256 bytes) take their record and 256-byte buffer from the adapter's message
// pool (MsgCmdPool); longer ones allocate both. KxCmdSendMsg always takes the message over and frees it.
#pragma once

#include "platform/kernel/kx_types.h"

struct ADAPTER;
using PADAPTER = ADAPTER*;

struct FW_CMD_MSG;
using FW_CMD_RSP_HANDLER = void (*)(FW_CMD_MSG* pMsg, PUCHAR pPayload, ULONG Length);

// Wire header of every firmware packet (little-endian). The first 12 bytes are also the header of the
// firmware download packets.
struct __attribute__((packed)) FW_CMD_HEADER {
    USHORT Length;     // header plus payload
    USHORT PortQueue;  // 0x8000 commands, 0xC000 image data
    UCHAR CmdId;       // 0xED extended command; download: 0xEF, 0x01, 0xEE, 0x02
    UCHAR PktType;     // 0xA0
    UCHAR SetQuery;    // 1 set, 0 query
    UCHAR Seq;         // PktCmdSequence
    UCHAR Reserved8;
    UCHAR ExtCmdType;  // extended command id
    UCHAR Reserved10;
    UCHAR Option;  // 1: an extended command with set/query 0 or 1 that wants an answer
    UCHAR Reserved12[20];
};
static_assert(sizeof(FW_CMD_HEADER) == 32);

constexpr USHORT FW_CMD_PORT_QUEUE_CMD = 0x8000;
constexpr USHORT FW_CMD_PORT_QUEUE_DATA = 0xC000;
constexpr UCHAR FW_CMD_PKT_TYPE = 0xA0;
constexpr UCHAR FW_CMD_ID_EXT = 0xED;
constexpr ULONG FW_CMD_HEADER_OFFSET_SEQ = 7;
constexpr ULONG FW_DOWNLOAD_HEADER_LEN = 12;
// Bytes of a command context's transfer buffer that every send clears.
constexpr ULONG FW_CMD_CLEAR_LEN = 14356;
constexpr ULONG FW_CMD_HISTORY_SIZE = 32;

struct FW_CMD_MSG {
    FW_CMD_MSG* Next;  // link while the record is free in the message pool
    USHORT PortQueue;
    UCHAR CmdId;
    UCHAR SetQuery;
    UCHAR ExtCmdType;
    USHORT Reserved;  // every builder sets 0
    USHORT RspLen;
    UCHAR bWait;
    UCHAR bNeedRsp;
    PUCHAR pRspBuffer;
    FW_CMD_RSP_HANDLER RspHandler;
    ADAPTER* pAd;
    PUCHAR pBuffer;      // header plus payload
    USHORT BufferLen;    // capacity of pBuffer (the pool sets 256)
    ULONG Seq;           // cleared by the header writer
    USHORT TotalLength;  // payload length plus the header length
    UCHAR bFromPool;     // 1: the record and its buffer go back to the message pool
};

// One entry of the sender's history of the last messages sent (for inspection only).
struct FW_CMD_HISTORY_ENTRY {
    FW_CMD_MSG Msg;
    ULONGLONG SystemTime;
};

// The next value of a sequence counter: 0 after 127 (and above), else one more.
constexpr UCHAR KxNextPktCmdSequence(UCHAR Seq) { return Seq > 126 ? 0 : static_cast<UCHAR>(Seq + 1); }
// The next history slot: 0, 1, ..., 31, then 1 to 31 again.
constexpr ULONG KxNextFwCmdHistoryIndex(ULONG Index) { return (Index % 31) + 1; }

// A message for a payload of PayloadLen bytes, or NULL when none can be had.
FW_CMD_MSG* KxCmdAllocMsg(PADAPTER pAd, ULONG PayloadLen);
void KxCmdInitMsgHeader(FW_CMD_MSG* pMsg, USHORT PortQueue, UCHAR CmdId, UCHAR SetQuery, UCHAR ExtCmdType, UCHAR bWait,
                        USHORT Reserved, UCHAR bNeedRsp, USHORT RspLen, PUCHAR pRspBuffer,
                        FW_CMD_RSP_HANDLER RspHandler);
void KxCmdAppendPayload(FW_CMD_MSG* pMsg, const void* pData, ULONG Length);
// Frees a separately allocated record (and its buffer); a pool record goes back to the pool.
void KxCmdFreeMsg(FW_CMD_MSG* pMsg);
// Sends one message (the chip operation SendFwMsg): 1 when it was sent and, if it wants an answer, the
// answer came in time; 0 when it was dropped, refused or unanswered. Frees the message in every case.
NTSTATUS KxCmdSendMsg(PADAPTER pAd, FW_CMD_MSG* pMsg);
// TRUE when no command packet is on its way or waiting for its answer (a packet sent now would not be
// dropped and would not take another sender's answer).
BOOLEAN KxCmdPathIdle(PADAPTER pAd);

// The firmware-event wait of the sender and the download: 2,500 ms on USB 1.1, else 1,000 ms.
ULONG KxFwEventTimeoutMs(PADAPTER pAd);
