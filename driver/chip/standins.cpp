// Stand-ins of the chip-control layers not built yet: each traces and touches no register.
#include "driver/chip/led_ctrl.h"
#include "driver/standin.h"

void LedCtrlConnectionStart(PADAPTER) { KX_STANDIN(); }
