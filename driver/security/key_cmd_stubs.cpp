// Stand-in for the access-point key installation until the authenticator is built: it traces its call and
// installs nothing. The security layer replaces this file.
#include "driver/security/key_cmd_stubs.h"

#include "driver/frame/port.h"
#include "platform/trace/trace.h"

NDIS_STATUS ZPMPApAddKey(PADAPTER pAd, PPORT pPort, const UCHAR* pAddress, UCHAR KeyIndex, ULONG AlgorithmId,
                         ULONG KeyLength, const UCHAR* pKey, BOOLEAN bDelete, BOOLEAN bPairwise, BOOLEAN bLast) {
    (void)pAd;
    (void)pAddress;
    (void)pKey;
    (void)bLast;
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_SEC,
             "ZPMPApAddKey: port %u, key %u, algorithm 0x%x, length %u, delete %u, pairwise %u\n", pPort->PortNumber,
             KeyIndex, AlgorithmId, KeyLength, bDelete, bPairwise);
    return NDIS_STATUS_SUCCESS;
}
