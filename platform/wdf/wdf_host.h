// Host side of the framework model.
#pragma once

#include <cstdint>

#include "platform/wdf/wdf.h"

namespace kxsim {
void WdfHostReset();
// The status WdfDriverCreate returns next (success by default).
void WdfHostFailDriverCreate(NTSTATUS status);
struct WdfDriverState {
    bool created = false;
    ULONG initFlags = 0;
    bool hadDeviceAdd = false;
    uint32_t unloadCalls = 0;
};
WdfDriverState WdfHostDriver();
}  // namespace kxsim
