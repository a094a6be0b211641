// NIC sub-block (pAd->pNicCfg): BSS repository, pending requests, per-PHY rate blocks, NDIS version.
#pragma once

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

struct NIC_CFG {
    ULONG NdisVersion;
    PUCHAR OutBufferForSendProbeReq;  // 1,024 bytes
    PVOID pBssTableCopy[2];           // the two BSS-table copies (software-control initialisation)
    ULONG BssTableCopySize;
    PHY_MIB PhyMib[MAX_NUM_PHY_TYPES];  // records 2 to 4 stay zero
    UCHAR VendorDescLength;             // counts the terminating zero of the default description
    UCHAR VendorDesc[64];
    UCHAR NumOfBulkInIRP;  // bulk-in reads kept in flight per pipe: 2 when MultipleIRP is non-zero, else 1
};
