// Stand-ins of the SoftAP layer until it is built: each traces and changes nothing.
#include "driver/softap/ap.h"
#include "driver/softap/mac_table.h"
#include "driver/standin.h"
