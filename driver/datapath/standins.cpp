// Stand-ins of the data path until it is built: the status indications reach no operating system yet, the
// null frame of the transfer recovery is not sent, and a buffer of received frames is not parsed.
#include "driver/datapath/datapath.h"
#include "driver/datapath/recv_fw.h"
#include "driver/standin.h"

void PlatformIndicateCurrentPhyPowerState(PADAPTER, ULONG, ULONG) { KX_STANDIN(); }

void PlatformIndicateDisassociation(PADAPTER, PPORT, const UCHAR*, ULONG) { KX_STANDIN(); }

void PlatformIndicateRoamingCompletion(PADAPTER, PPORT, ULONG) { KX_STANDIN(); }

void RecvParseBuffer(PADAPTER, PRX_CONTEXT) { KX_STANDIN(); }

void ZPMPResumeMsduTransmission(PADAPTER) { KX_STANDIN(); }
