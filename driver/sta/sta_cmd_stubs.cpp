// Stand-ins for the station-connection layer until it is built: each traces its call and changes nothing.
// The station-connection layer replaces this file.
#include "driver/sta/sta_cmd_stubs.h"

#include "driver/frame/port.h"
#include "platform/trace/trace.h"

// A null port is accepted and traced as port 0, the same text a real port numbered 0 gives.
void MlmeInfoStaOidSetWEPDefaultKeyID(PPORT pPort) {
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_STA, "MlmeInfoStaOidSetWEPDefaultKeyID: port %u\n",
             pPort ? pPort->PortNumber : 0);
}

// Success here means only that the call was traced; the adapter is not read, so its mode stays as
// it was.
NDIS_STATUS MlmeInfoEnablePromiscuousMode(PADAPTER pAd) {
    (void)pAd;
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_STA, "MlmeInfoEnablePromiscuousMode\n");
    return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS MlmeInfoDisablePromiscuousMode(PADAPTER pAd) {
    (void)pAd;
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_STA, "MlmeInfoDisablePromiscuousMode\n");
    return NDIS_STATUS_SUCCESS;
}

// Neither the key bytes nor the peer address is traced. pKey is never dereferenced, so KeyLength
// is logged as passed and not checked against it.
NDIS_STATUS MlmeInfoAddKey(PADAPTER pAd, PPORT pPort, const UCHAR* pAddress, UCHAR KeyIndex, ULONG AlgorithmId,
                           ULONG KeyLength, const UCHAR* pKey, BOOLEAN bDelete, BOOLEAN bPairwise, BOOLEAN bLast) {
    (void)pAd;
    (void)pAddress;
    (void)pKey;
    (void)bLast;
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_STA,
             "MlmeInfoAddKey: port %u, key %u, algorithm 0x%x, length %u, delete %u, pairwise %u\n",
             pPort ? pPort->PortNumber : 0, KeyIndex, AlgorithmId, KeyLength, bDelete, bPairwise);
    // Adding and deleting both end here, whatever the index, algorithm or length.
    return NDIS_STATUS_SUCCESS;
}

// With no return value, the trace is the only sign that Mode arrived.
void MlmeInfoPnpSetPowerMgmtMode(PADAPTER pAd, ULONG Mode) {
    (void)pAd;
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_STA, "MlmeInfoPnpSetPowerMgmtMode: mode %u\n", Mode);
}
