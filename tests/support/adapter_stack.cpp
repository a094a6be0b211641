/*
 * Sets up the kernel, the NDIS host and then the handle that both allocations take, and releases
 * them in reverse order, except that the kernel stays up.
 */
#include "tests/support/adapter_stack.h"

#include "platform/kernel/sim_kernel.h"
#include "platform/ndis/ndis_host.h"

namespace kxtest {

bool AdapterStack::StartAdapter(uint64_t seed) {
    StartKernel(seed);
    return MakeAdapter();
}

void AdapterStack::StartKernel(uint64_t seed) {
    kxsim::KernelStart(seed);
    kxsim::NdisHostReset();
}

bool AdapterStack::MakeAdapter() {
    handle_ = kxsim::NdisHostCreateAdapterHandle();
    if (Ndis6CommonAllocAdapterBlock(handle_, &pAd) != NDIS_STATUS_SUCCESS) return false;
    if (NdisInitAllocPort(handle_, PORT_TYPE_EXT_STA, 0, &pPort) != NDIS_STATUS_SUCCESS) return false;
    pPort->pAd = pAd;
    pAd->PortList[0] = pPort;
    pAd->NumberOfPorts = 1;
    return true;
}

void AdapterStack::FreeAdapter() {
    if (pAd != nullptr) {
        // The ports go first, while the record that lists them still exists; a null record leaves
        // only the handle to free.
        N6FreePortMemory(pAd);
        ReleaseAdapter(pAd);
        pAd = nullptr;
        pPort = nullptr;
    }
    kxsim::NdisHostFreeAdapterHandle(handle_);
    handle_ = nullptr;
}

}  // namespace kxtest
