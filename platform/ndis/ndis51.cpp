// The NDIS 5.1 model: the wrapper and the miniport registration with the 5.1 characteristics.
#include <mutex>

#include "platform/ndis/ndis51_host.h"

namespace {

struct State {
    std::mutex mu;
    kxsim::Ndis51DriverRecord driver;
    bool failWrapper = false;
    NDIS_STATUS failRegistration = NDIS_STATUS_SUCCESS;
    int wrapperToken = 0;  // the address is the handle
};

State& S() {
    static State s;
    return s;
}

constexpr NDIS_STATUS kBadVersion = static_cast<NDIS_STATUS>(0xC0010004);
constexpr NDIS_STATUS kBadCharacteristics = static_cast<NDIS_STATUS>(0xC0010005);

}  // namespace

void NdisInitializeWrapper(PNDIS_HANDLE NdisWrapperHandle, PVOID SystemSpecific1, PVOID, PVOID) {
    std::lock_guard<std::mutex> lk(S().mu);
    if (S().failWrapper) {
        *NdisWrapperHandle = nullptr;
        return;
    }
    S().driver.wrappers++;
    S().driver.driverObject = SystemSpecific1;
    *NdisWrapperHandle = &S().wrapperToken;
}

void NdisTerminateWrapper(NDIS_HANDLE, PVOID) {
    std::lock_guard<std::mutex> lk(S().mu);
    S().driver.terminated++;
    S().driver.registered = false;
}

NDIS_STATUS NdisMRegisterMiniport(NDIS_HANDLE NdisWrapperHandle, NDIS51_MINIPORT_CHARACTERISTICS* c, UINT length) {
    std::lock_guard<std::mutex> lk(S().mu);
    S().driver.registerCalls++;
    if (S().failRegistration != NDIS_STATUS_SUCCESS) return S().failRegistration;
    if (NdisWrapperHandle != &S().wrapperToken || c == nullptr) return kBadCharacteristics;
    if (c->MajorNdisVersion != 5 || c->MinorNdisVersion > 1) return kBadVersion;
    if (length < sizeof(NDIS51_MINIPORT_CHARACTERISTICS)) return kBadCharacteristics;
    if (c->InitializeHandler == nullptr || c->HaltHandler == nullptr || c->QueryInformationHandler == nullptr ||
        c->SetInformationHandler == nullptr || c->ResetHandler == nullptr ||
        (c->SendHandler == nullptr && c->SendPacketsHandler == nullptr))
        return kBadCharacteristics;
    S().driver.chars = *c;
    S().driver.length = length;
    S().driver.registered = true;
    return NDIS_STATUS_SUCCESS;
}

namespace kxsim {

void Ndis51HostReset() {
    std::lock_guard<std::mutex> lk(S().mu);
    S().driver = Ndis51DriverRecord{};
    S().failWrapper = false;
    S().failRegistration = NDIS_STATUS_SUCCESS;
}

const Ndis51DriverRecord& Ndis51HostDriver() { return S().driver; }

void Ndis51HostFailWrapper(bool fail) {
    std::lock_guard<std::mutex> lk(S().mu);
    S().failWrapper = fail;
}

void Ndis51HostFailRegistration(NDIS_STATUS status) {
    std::lock_guard<std::mutex> lk(S().mu);
    S().failRegistration = status;
}

}  // namespace kxsim
