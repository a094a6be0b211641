// The operating system's side of the driver path benchmarks, in place of the host's records (the platform's
// NdisHostSetReceiver): the lists NDIS holds until they are returned, the sends completed, and, while `check`
// is set, the bytes of every list indicated (the check after a timed loop).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/ndis/nbl_host.h"

namespace kxbench {

struct OsSide {
    std::vector<PNET_BUFFER_LIST> held;
    size_t sendsOk = 0, sendsFailed = 0;
    bool check = false;
    std::vector<std::vector<uint8_t>> indicated;

    static void Receive(void* self, NDIS_HANDLE, PNET_BUFFER_LIST nbls, ULONG, ULONG flags) {
        auto* os = static_cast<OsSide*>(self);
        for (PNET_BUFFER_LIST n = nbls; n != nullptr && os->check; n = n->Next)
            os->indicated.push_back(kxsim::NbBytes(NET_BUFFER_LIST_FIRST_NB(n)));
        if ((flags & NDIS_RECEIVE_FLAGS_RESOURCES) != 0) return;  // the driver takes them back at once
        for (PNET_BUFFER_LIST n = nbls; n != nullptr; n = n->Next) os->held.push_back(n);
    }
    static void Complete(void* self, NDIS_HANDLE, PNET_BUFFER_LIST nbls) {
        auto* os = static_cast<OsSide*>(self);
        for (PNET_BUFFER_LIST n = nbls; n != nullptr; n = n->Next) {
            if (n->Status == NDIS_STATUS_SUCCESS)
                ++os->sendsOk;
            else
                ++os->sendsFailed;
        }
    }
    // Makes this the receiver of the driver's indications and send completions.
    void Install() { kxsim::NdisHostSetReceiver(kxsim::HostReceiver{&OsSide::Receive, &OsSide::Complete, this}); }
};

}  // namespace kxbench
