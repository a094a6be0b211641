// The driver's trace filter (platform/trace/trace.h): none until a build's driver entry installs one.
#include "platform/trace/trace.h"

BOOLEAN (*KxTraceFilter)(ULONG Level, ULONG Flag) = nullptr;
