// Stand-ins of the data path until it is built: the transmission a scan held back is not resumed here.
#include "driver/datapath/datapath.h"
#include "driver/standin.h"

void ZPMPResumeMsduTransmission(PADAPTER) { KX_STANDIN(); }
