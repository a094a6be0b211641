// NIC sub-block (pAd->pNicCfg): BSS repository, pending requests, per-PHY rate blocks, NDIS version.
#pragma once

#include "driver/mlme/bss_entry.h"
#include "driver/security/crypto/michael.h"
#include "platform/ndis/dot11.h"
#include "platform/ndis/ndis.h"

constexpr ULONG OUT_BUFFER_FOR_SEND_PROBE_REQ_LEN = 1024;

// One supported PHY with its rate sets (rates in units of 500 kb/s), filled once by ZPMPInitPhyType.
constexpr ULONG MAX_NUM_PHY_TYPES = 5;
struct PHY_MIB {
    ULONG PhyType;  // DOT11_PHY_TYPE
    ULONG PhyId;    // the record's index
    DOT11_RATE_SET OperationalRateSet;
    DOT11_RATE_SET BasicRateSet;
    ULONG Reserved;  // 0
    DOT11_SUPPORTED_DATA_RATES_VALUE_V2 SupportedDataRatesValue;
};

// A BSS repository: 128 BSS_ENTRY records allocated as one block (tag "19KX"), NULL when the allocation
// failed (every user tests it), with the entry count and a side array of 128 pairs of words: the system
// time (100 ns units) when each entry was last seen in a scan, low word first.
struct BSS_REPOSIT_TABLE {
    BSS_ENTRY* pBssEntry;
    UCHAR BssNr;
    ULONG SidePair[MAX_LEN_OF_BSS_TABLE][2];
};

struct NIC_CFG {
    ULONG NdisVersion;
    PUCHAR OutBufferForSendProbeReq;    // 1,024 bytes: the join's probe request, for resending
    ULONG OutBufferForSendProbeReqLen;  // its length (0: none kept)
    PHY_MIB PhyMib[MAX_NUM_PHY_TYPES];  // records 2 to 4 stay zero
    UCHAR VendorDescLength;             // counts the terminating zero of the default description
    UCHAR VendorDesc[64];
    UCHAR NumOfBulkInIRP;               // bulk-in reads kept in flight per pipe: 2 when MultipleIRP is non-zero, else 1
    BSS_REPOSIT_TABLE RepositBssTable;  // the scan repository and its temporary copy (software control)
    BSS_REPOSIT_TABLE TempRepositBssTable;
    // The one OID request left pending by the dispatch (n6_oid_request.cpp), guarded by PendingOidLock, and
    // the system time (100 ns units) when it was left pending. The request is stored before it is
    // dispatched, so that work it queued finds it even when that work ends before the dispatch returns: a
    // completion meanwhile (PendingOidInDispatch set) is kept in PendingOidEarlyStatus for the entry to
    // answer with. A request pending when another arrives waits in PendingOidDisplaced until the new one's
    // dispatch has returned.
    PVOID PendingOidRequest;
    ULONGLONG PendingOidStartTime;
    NDIS_SPIN_LOCK PendingOidLock;
    BOOLEAN PendingOidInDispatch;
    BOOLEAN PendingOidDoneEarly;
    NDIS_STATUS PendingOidEarlyStatus;
    PVOID PendingOidDisplaced;
    PVOID ScanRequest;        // the request of the last OID_DOT11_SCAN_REQUEST (kept even when refused)
    PVOID ScanRequestId;      // its RequestId, which the scan confirmation carries
    UCHAR bBssListRefresh;    // the next BSS-list build refreshes RepositBssTable from the scan table (a scan,
                              // a reconnection or a flush set it)
    UCHAR bBssListFlushed;    // OID_DOT11_FLUSH_BSS_LIST was served since the last scan was queued
    ULONG DevicePowerState;   // the state OID_PNP_SET_POWER last asked for (1 D0 .. 4 D3)
    ULONG AutoConfigEnabled;  // native 802.11 auto-configuration of station ports: 0x1 PHY, 0x2 MAC
    // The scan table's size at the station list's last merge into RepositBssTable, raised by the older
    // networks that merge kept: a scan table of another size makes the next list merge again.
    UCHAR MergeCount;
    // The legacy requests (driver/oid/oid_set_legacy.cpp): the look-ahead size last set, and the mark that the
    // station's authentication mode or encryption status changed.
    ULONG CurrentLookahead;
    UCHAR bSecurityChanged;
    // The adapter's Michael computation of a transmitted MSDU (TkipComputeMsduMic) and its lock, held by a
    // data path from the computation until it has copied Mic into the frame: one computation at a time.
    MICHAEL_STATE MichaelState;
    NDIS_SPIN_LOCK MichaelLock;
};
