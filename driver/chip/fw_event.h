// Firmware events: the 12-byte event header that arrives at the start of a bulk-in buffer of the frame
// pipe, and the handling of the extended events (command results, firmware log lines, beacon loss while
// dozing, thermal protection, sensor results, beacon-update notices). Every handler runs in the bulk-in
// completion path at DISPATCH_LEVEL, inside the receive processing lock; none waits or takes a lock.
#pragma once

#include <cstddef>

#include "driver/frame/adapter.h"

// The event header FwRxD (little-endian, at the start of the bulk-in buffer; never cast onto it, read
// field by field at these offsets): the length (header included), the packet type 0xE000, the event id,
// the sequence of the command answered and, for event id 0xED, the extended event id. The payload
// follows from byte 12.
#pragma pack(push, 1)
struct FwRxD {
    USHORT Length;
    USHORT PacketType;
    UCHAR EID;
    UCHAR SeqNum;
    UCHAR Reserved6[2];
    UCHAR ExtEventId;
    UCHAR Reserved9[3];
};
#pragma pack(pop)
static_assert(sizeof(FwRxD) == 12, "FwRxD is 12 bytes");
static_assert(offsetof(FwRxD, PacketType) == 2 && offsetof(FwRxD, EID) == 4 && offsetof(FwRxD, SeqNum) == 5 &&
                  offsetof(FwRxD, ExtEventId) == 8,
              "FwRxD field offsets");
constexpr ULONG FW_EVENT_HEADER_LEN = sizeof(FwRxD);
constexpr USHORT FW_EVENT_PACKET_TYPE = 0xE000;
constexpr UCHAR FW_EVENT_ID_EXT = 0xED;

constexpr UCHAR EXT_EVENT_CMD_RESULT = 0x00;
constexpr UCHAR EXT_EVENT_RF_REG_ACCESS = 0x02;
constexpr UCHAR EXT_EVENT_MULTI_CR_ACCESS = 0x0E;
constexpr UCHAR EXT_EVENT_FW_LOG_2_HOST = 0x13;
constexpr UCHAR EXT_EVENT_BEACON_LOSS = 0x1A;
constexpr UCHAR EXT_EVENT_THERMAL_PROTECT = 0x22;
constexpr UCHAR EXT_EVENT_SENSOR_RESULT = 0x2C;
constexpr UCHAR EXT_EVENT_BCN_UPDATE = 0x31;

// Bytes of a firmware log line that are traced (the rest of a longer line is cut).
constexpr ULONG FW_LOG_TRACE_MAX = 255;

// What the event reader found at the start of a buffer.
enum class FW_EVENT_KIND {
    NotEvent,   // frames (or nothing the reader knows)
    Malformed,  // an event header whose length does not fit the bytes received
    Event,      // a well-formed event
};

// A parsed event header. Payload points into the caller's buffer and holds PayloadLength bytes.
struct FW_EVENT_VIEW {
    USHORT Length;
    UCHAR EID;
    UCHAR SeqNum;
    UCHAR ExtEventId;
    const UCHAR* Payload;
    ULONG PayloadLength;
};

// The header of a buffer that starts with the event packet type (at least 5 bytes received): its event id,
// then its length against what was received (fw_event.cpp).
FW_EVENT_KIND KxParseFwEventHeader(const UCHAR* pBuffer, ULONG BufferLength, FW_EVENT_VIEW* pView);
// Looks at the first bytes of a bulk-in buffer (BufferLength bytes received). Reads nothing beyond them.
// Inline: every bulk-in buffer of frames is turned away here by its packet type, before any call.
inline FW_EVENT_KIND KxParseFwEvent(const UCHAR* pBuffer, ULONG BufferLength, FW_EVENT_VIEW* pView) {
    if (pBuffer == nullptr || BufferLength < 5 ||
        pBuffer[offsetof(FwRxD, PacketType) + 1] != (FW_EVENT_PACKET_TYPE >> 8) ||
        pBuffer[offsetof(FwRxD, PacketType)] != (FW_EVENT_PACKET_TYPE & 0xFF))
        return FW_EVENT_KIND::NotEvent;
    return KxParseFwEventHeader(pBuffer, BufferLength, pView);
}

// Dispatches one extended event by its extended event id.
void RxFwRspEvtHandle(PADAPTER pAd, const FW_EVENT_VIEW* pEvent);
void EventFwLog2Host(PADAPTER pAd, const UCHAR* pText, ULONG Length);
void EventBeaconLoss(PADAPTER pAd, const UCHAR* pPayload, ULONG Length);
void EventThermalProtect(PADAPTER pAd, const UCHAR* pPayload, ULONG Length);
void ExtEventBcnUpdateHandler(PADAPTER pAd, const UCHAR* pPayload, ULONG Length);
