// The statistics answers from the counts the receive and transmit paths keep (see port_counters.h).
#include "driver/frame/port_counters.h"

#include "driver/byte_order.h"
#include "driver/datapath/rx_cfg.h"
#include "driver/frame/adapter.h"

namespace {

// These numbers select the answer: kOidGenStatistics gets the whole structure from PutStatistics,
// the others a single 64-bit value from Counter.
constexpr NDIS_OID kOidGenXmitOk = 0x00020101;
constexpr NDIS_OID kOidGenRcvOk = 0x00020102;
constexpr NDIS_OID kOidGenXmitError = 0x00020103;
constexpr NDIS_OID kOidGenRcvError = 0x00020104;
constexpr NDIS_OID kOidGenRcvNoBuffer = 0x00020105;
constexpr NDIS_OID kOidGenStatistics = 0x00020106;
constexpr NDIS_OID kOidGenRcvCrcError = 0x0002020D;
constexpr ULONG kSupportedStatistics = 0x471;
// Offsets of the 64-bit counters in NDIS_STATISTICS_INFO.
constexpr ULONG kIfInDiscards = 8;
constexpr ULONG kIfInErrors = 16;
constexpr ULONG kIfHCInUcastPkts = 32;
constexpr ULONG kIfHCOutUcastPkts = 64;
constexpr ULONG kIfOutErrors = 88;

// The caller must have checked that p holds KX_GEN_STATISTICS_LEN bytes. The whole answer is
// zeroed first, so counters with no source here read 0 instead of old buffer contents.
void PutStatistics(const PORT* pPort, PUCHAR p) {
    PlatformZeroMemory(p, KX_GEN_STATISTICS_LEN);
    p[0] = 0x80;  // NDIS_OBJECT_TYPE_DEFAULT
    p[1] = 1;
    KxPutLe16(&p[2], KX_GEN_STATISTICS_LEN);
    KxPutLe32(&p[4], kSupportedStatistics);
    const DOT11_PHY_FRAME_STATISTICS& phy = PortCurrentPhyCounters(pPort);
    // Discards are a sum that includes the receive errors: with 3 errors and 2 frames dropped for
    // want of a buffer, ifInDiscards is 5 and ifInErrors is 3.
    KxPutLe64(&p[kIfInDiscards], PortReceiveErrorCount(pPort) + PortReceiveNoBufferCount(pPort));
    KxPutLe64(&p[kIfInErrors], PortReceiveErrorCount(pPort));
    KxPutLe64(&p[kIfHCInUcastPkts], phy.ullReceivedFragmentCount);
    KxPutLe64(&p[kIfHCOutUcastPkts], phy.ullTransmittedFragmentCount);
    KxPutLe64(&p[kIfOutErrors], PortTransmitErrorCount(pPort));
}

// An OID without a case yields 0, and PortQueryGenStatistics still reports success for it.
ULONGLONG Counter(const PORT* pPort, NDIS_OID Oid) {
    const DOT11_PHY_FRAME_STATISTICS& phy = PortCurrentPhyCounters(pPort);
    switch (Oid) {
        case kOidGenXmitOk:
            return phy.ullTransmittedFragmentCount;
        case kOidGenRcvOk:
            return phy.ullReceivedFragmentCount;
        case kOidGenXmitError:
            return PortTransmitErrorCount(pPort);
        case kOidGenRcvError:
            return PortReceiveErrorCount(pPort);
        case kOidGenRcvNoBuffer:
            return PortReceiveNoBufferCount(pPort);
        case kOidGenRcvCrcError:
            // Only the FCS count of the PHY in use; kOidGenRcvError adds the MAC receive failures
            // to it.
            return phy.ullFCSErrorCount;
        default:
            return 0;
    }
}

}  // namespace

const DOT11_PHY_FRAME_STATISTICS& PortCurrentPhyCounters(const PORT* pPort) {
    // The bound keeps the index inside PhyCounters. The result refers to the live counters in the
    // port, not to a snapshot.
    const ULONG id = pPort->CurrentPhyId < MAX_NUM_PHY_TYPES ? pPort->CurrentPhyId : 0;
    return pPort->PhyCounters[id];
}

ULONGLONG PortReceiveNoBufferCount(const PORT* pPort) {
    const PADAPTER pAd = pPort->pAd;
    // Without an adapter or receive configuration the count is 0, so a query can be answered
    // before those exist.
    return pAd != nullptr && pAd->pRxCfg != nullptr ? pAd->pRxCfg->DroppedNoIndicateBuffer : 0;
}

ULONGLONG PortTransmitErrorCount(const PORT* pPort) {
    // Only the first term depends on CurrentPhyId, so the sum can change when the port moves to
    // another PHY.
    return PortCurrentPhyCounters(pPort).ullFailedCount + pPort->MacUcastCounters.ullTransmittedFailureFrameCount +
           pPort->MacMcastCounters.ullTransmittedFailureFrameCount;
}

ULONGLONG PortReceiveErrorCount(const PORT* pPort) {
    return PortCurrentPhyCounters(pPort).ullFCSErrorCount + pPort->MacUcastCounters.ullReceivedFailureFrameCount +
           pPort->MacMcastCounters.ullReceivedFailureFrameCount;
}

NDIS_STATUS PortQueryGenStatistics(PPORT pPort, NDIS_OID Oid, PVOID pBuffer, ULONG BufferLength, ULONG* pLength) {
    // Set before the length check, so the caller learns the size on success and on failure. An
    // unknown OID counts as an 8-byte one.
    const ULONG needed = Oid == kOidGenStatistics ? KX_GEN_STATISTICS_LEN : KX_GEN_COUNTER_LEN;
    *pLength = needed;
    // A null buffer gets the same answer as a short one, which lets a caller ask for the size
    // first.
    if (pBuffer == nullptr || BufferLength < needed) return NDIS_STATUS_BUFFER_TOO_SHORT;
    auto* p = static_cast<PUCHAR>(pBuffer);
    if (Oid == kOidGenStatistics) {
        PutStatistics(pPort, p);
    } else {
        KxPutLe64(p, Counter(pPort, Oid));
    }
    return NDIS_STATUS_SUCCESS;
}
