// The one way a layer that is not built yet answers: a stand-in body traces its name through
// KX_STANDIN() and returns a failure (NDIS_STATUS_NOT_SUPPORTED, or FALSE / the function's failure value).
// Stand-ins are declared in the header of the layer that will own them; their bodies live only in their
// folder's one stand-in file, standins.cpp. `grep -rn KX_STANDIN driver/` lists every one that is left.
// Tests never look at this trace: they assert on effects.
#pragma once

#include "platform/trace/trace.h"

#define KX_STANDIN() DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_INIT, "stand-in: %s is not built\n", __func__)
