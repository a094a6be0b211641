// Stand-ins (see cmd_thread_stubs.h): each traces its call and changes nothing.
#include "driver/frame/cmd_thread_stubs.h"

#include "driver/frame/port.h"
#include "driver/usb/tx_ring.h"
#include "platform/trace/trace.h"

void MlmeRadioOn(PADAPTER pAd, PPORT pPort) {
    (void)pAd;
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_INIT, "MlmeRadioOn: port %u\n", pPort ? pPort->PortNumber : 0);
}

void MlmeRadioOff(PADAPTER pAd, PPORT pPort) {
    (void)pAd;
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_INIT, "MlmeRadioOff: port %u\n", pPort ? pPort->PortNumber : 0);
}

// The bus-neutral forwarder of the data dequeue.
void NdisCommonDeQueuePacket(PADAPTER pAd, UCHAR QueIdx) { NdisCommonUsbDeQueuePacket(pAd, QueIdx); }
