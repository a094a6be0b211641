// Stand-ins of the data path until it is built: a buffer of received frames is not parsed.
#include "driver/datapath/datapath.h"
#include "driver/datapath/recv_fw.h"
#include "driver/standin.h"

void RecvParseBuffer(PADAPTER, PRX_CONTEXT) { KX_STANDIN(); }

void ZPMPResumeMsduTransmission(PADAPTER) { KX_STANDIN(); }
