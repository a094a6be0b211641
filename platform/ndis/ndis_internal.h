// Hooks between the NDIS library model and its per-adapter side state (device, configuration).
#pragma once

#include "platform/ndis/ndis.h"

namespace kxsim {
bool NdisIsAdapterHandle(NDIS_HANDLE handle);
// Drops what the host attached to an adapter handle (its device stack and configuration values).
void NdisDropAdapterSide(NDIS_HANDLE handle);
void NdisDropAllAdapterSides();
}  // namespace kxsim
