// Between NdisMSetMiniportAttributes (ndis.cpp) and the host's record of the attributes (ndis_attrs.cpp).
#pragma once

#include "platform/ndis/ndis.h"

namespace kxsim {
// Checks a record as NDIS would and keeps a deep copy for the host; the status NDIS returns.
NDIS_STATUS NdisRecordMiniportAttributes(NDIS_HANDLE handle, const NDIS_MINIPORT_ADAPTER_ATTRIBUTES* attrs);
void NdisResetMiniportAttributes();
}  // namespace kxsim
