// Stand-ins of ostrel's edge until they are built: none at present (each would trace through KX_STANDIN
// and fail).
#include "driver/standin.h"
