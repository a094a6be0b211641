// OID request completion: recorded for the host, which issued the request and waits for its end.
#include "platform/ndis/ndis_oid.h"

#include <mutex>

#include "platform/kernel/sim_kernel.h"
#include "platform/ndis/ndis_oid_host.h"

namespace {
struct OidState {
    std::mutex mu;
    std::vector<kxsim::OidCompletion> completions;
};
OidState& O() {
    // Never deleted, so the state stays usable while static objects are destroyed at exit.
    static auto* o = new OidState;
    return *o;
}
}  // namespace

void NdisMOidRequestComplete(NDIS_HANDLE, PNDIS_OID_REQUEST OidRequest, NDIS_STATUS Status) {
    if (OidRequest == nullptr) {
        kxsim::ReportBug("NdisMOidRequestComplete: no request");
        return;
    }
    if (Status == NDIS_STATUS_PENDING) kxsim::ReportBug("NdisMOidRequestComplete: completed as pending");
    std::lock_guard<std::mutex> lk(O().mu);
    // Only the pointer is kept; the request itself is not read here.
    O().completions.push_back({OidRequest, Status});
}

namespace kxsim {

std::vector<OidCompletion> NdisHostTakeOidCompletions() {
    std::lock_guard<std::mutex> lk(O().mu);
    std::vector<OidCompletion> v;
    v.swap(O().completions);
    return v;
}

bool NdisHostTakeOidCompletion(PNDIS_OID_REQUEST request, NDIS_STATUS* status) {
    std::lock_guard<std::mutex> lk(O().mu);
    auto& c = O().completions;
    for (auto it = c.begin(); it != c.end(); ++it) {
        // Requests are matched by address, oldest first. If one address was completed twice, this
        // call removes the first entry and leaves the second for the next call; without a match,
        // *status is left untouched.
        if (it->request != request) continue;
        *status = it->status;
        c.erase(it);
        return true;
    }
    return false;
}

}  // namespace kxsim
