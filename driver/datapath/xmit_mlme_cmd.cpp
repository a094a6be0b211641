// The station send's forwarder of single-buffer packets to the USB transport.
#include "driver/datapath/tx_unit.h"
#include "driver/usb/bulk_out.h"

BOOLEAN XmitSendMlmeCmdPkt(PADAPTER pAd, UCHAR Kind) { return NdisCommonUsbSendMlmeCmdPkt(pAd, Kind); }
