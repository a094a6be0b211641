// Host side of OID requests: the completions of requests the miniport first answered as pending.
#pragma once

#include <vector>

#include "platform/ndis/ndis_oid.h"

namespace kxsim {

struct OidCompletion {
    PNDIS_OID_REQUEST request;
    NDIS_STATUS status;
};
// Completions since the last call, in order.
std::vector<OidCompletion> NdisHostTakeOidCompletions();
// A completion of this request since the last call (removes it); false when none.
bool NdisHostTakeOidCompletion(PNDIS_OID_REQUEST request, NDIS_STATUS* status);

}  // namespace kxsim
