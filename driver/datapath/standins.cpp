// Stand-ins of the data path until it is built: the null frame of the transfer recovery is not sent, and a
// buffer of received frames is not parsed.
#include "driver/datapath/datapath.h"
#include "driver/datapath/recv_fw.h"
#include "driver/datapath/xmit_classify.h"
#include "driver/standin.h"

NDIS_STATUS NdisCommonUsbSendNullToAp(PADAPTER, PPORT) {
    KX_STANDIN();
    return NDIS_STATUS_NOT_SUPPORTED;
}

void RecvParseBuffer(PADAPTER, PRX_CONTEXT) { KX_STANDIN(); }

void ZPMPResumeMsduTransmission(PADAPTER) { KX_STANDIN(); }

BOOLEAN XmitCheckDHCPFrame(PADAPTER, PXCU, PUSHORT pEtherType, BOOLEAN* pbGroupKey, BOOLEAN* pbIcmpv6) {
    KX_STANDIN();
    *pEtherType = 0;
    *pbGroupKey = FALSE;
    *pbIcmpv6 = FALSE;
    return FALSE;
}
