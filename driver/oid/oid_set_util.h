// What the native Wi-Fi set handlers share (oid_set_*.cpp): the request's port, its port-type branches,
// little-endian reads inside the caller's buffer, the NDIS object-header check of list records, the IRQL
// choice between doing chip work in place and queueing it, and the final BytesRead rule.
#pragma once

#include "driver/frame/n6_nic_power.h"
#include "driver/frame/port.h"
#include "driver/oid/oid_set.h"
#include "driver/oid/oid_table.h"
#include "platform/kernel/ke.h"

namespace oidset {

// The fixed part of the native 802.11 list records: NDIS object header, number of entries, total number.
constexpr ULONG kListHeaderLen = 12;
constexpr UCHAR kObjectTypeDefault = 0x80;

inline PPORT RequestPort(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest) {
    return pNdisRequest->PortNumber < MAX_NUM_OF_PORTS ? pAd->PortList[pNdisRequest->PortNumber] : nullptr;
}

// Station branch: the extensible station and the Wi-Fi Direct roles (types 1, 3, 4, 5); the access-point
// branch serves the extensible access point (2) and a port not yet typed (0).
inline BOOLEAN IsStaPort(const PORT* pPort) { return pPort->PortType == PORT_TYPE_EXT_STA || pPort->PortType > 2; }

inline ULONG ReadU32(const UCHAR* p, ULONG offset) {
    return p[offset] | p[offset + 1] << 8 | p[offset + 2] << 16 | static_cast<ULONG>(p[offset + 3]) << 24;
}
inline USHORT ReadU16(const UCHAR* p, ULONG offset) { return static_cast<USHORT>(p[offset] | p[offset + 1] << 8); }

// The record's NDIS object header: type 0x80, revision 1 or more and a size of at least MinSize. The
// caller has checked that the buffer holds the 4 header bytes.
inline BOOLEAN ObjectHeaderOk(const UCHAR* p, USHORT MinSize) {
    return p[0] == kObjectTypeDefault && p[1] >= 1 && ReadU16(p, 2) >= MinSize;
}

// Chip work runs in place below DISPATCH_LEVEL and is queued as an internal command at DISPATCH_LEVEL.
inline BOOLEAN AtDispatch() { return KeGetCurrentIrql() >= DISPATCH_LEVEL; }

// The set fields of the request, named as the handlers use them.
struct SetRequest {
    explicit SetRequest(PNDIS_OID_REQUEST pNdisRequest)
        : Buf(static_cast<const UCHAR*>(pNdisRequest->DATA.SET_INFORMATION.InformationBuffer)),
          Len(Buf != nullptr ? pNdisRequest->DATA.SET_INFORMATION.InformationBufferLength : 0),
          BytesRead(pNdisRequest->DATA.SET_INFORMATION.BytesRead),
          BytesNeeded(pNdisRequest->DATA.SET_INFORMATION.BytesNeeded) {}
    // A buffer shorter than Need: BytesNeeded says how much the request wants.
    BOOLEAN Short(ULONG Need) {
        if (Len >= Need) return FALSE;
        BytesNeeded = Need;
        return TRUE;
    }
    // A successful request has read the whole buffer it was given.
    NDIS_STATUS Finish(NDIS_STATUS Status) { return FinishRead(Status, Len); }
    // A request whose record has a size of its own reports that size as read when it succeeds, however
    // long the buffer was.
    NDIS_STATUS FinishRead(NDIS_STATUS Status, ULONG Read) {
        if (Status == NDIS_STATUS_SUCCESS) BytesRead = Read;
        return Status;
    }
    const UCHAR* Buf;
    ULONG Len;
    UINT& BytesRead;
    UINT& BytesNeeded;
};

}  // namespace oidset
