// Stand-ins of the data path until it is built: the transmission a scan held back is not resumed here, and
// no control or null frame is sent.
#include "driver/datapath/datapath.h"
#include "driver/standin.h"

void ZPMPResumeMsduTransmission(PADAPTER) { KX_STANDIN(); }

NDIS_STATUS XmitSendBAR(PADAPTER, PPORT, UCHAR, const UCHAR*) {
    KX_STANDIN();
    return NDIS_STATUS_NOT_SUPPORTED;
}

void XmitSendPsPollFrame(PADAPTER, PPORT) { KX_STANDIN(); }

void XmitSendNullFrame(PADAPTER, PPORT, UCHAR, BOOLEAN) { KX_STANDIN(); }

void XmitSendNullFrameForDirect(PADAPTER, PPORT, ULONG, BOOLEAN, const UCHAR*) { KX_STANDIN(); }
