/*
 * Keeps the framework's driver object as one process-wide record behind a mutex. Creating the
 * driver fills the record, unloading clears its created flag and counts the call, and the host
 * side resets it, copies it out or arms a status for creation to fail with. The driver handle is
 * the address of a field in that record, so a driver created again gets the same handle.
 */
#include "platform/wdf/wdf.h"

#include <mutex>

#include "platform/kernel/model_lock.h"

#include "platform/ndis/ndis_host.h"
#include "platform/wdf/wdf_host.h"
#include "platform/wdf/wdf_internal.h"

namespace {
struct State {
    kxsim::ModelMutex mu;
    NTSTATUS createStatus = STATUS_SUCCESS;
    kxsim::WdfDriverState driver;
    int token = 0;
};
State& S() {
    static auto* s = new State;
    return *s;
}
}  // namespace

NTSTATUS WdfDriverCreate(PDRIVER_OBJECT, PUNICODE_STRING, WDF_OBJECT_ATTRIBUTES*, WDF_DRIVER_CONFIG* Config,
                         WDFDRIVER* Driver) {
    std::lock_guard<kxsim::ModelMutex> lk(S().mu);
    if (Driver != nullptr) *Driver = nullptr;
    // The armed status stays in force for later creates too, until it is set to success or the
    // host resets.
    if (S().createStatus != STATUS_SUCCESS) return S().createStatus;
    if (Config == nullptr || Config->Size != sizeof(WDF_DRIVER_CONFIG)) return STATUS_INVALID_PARAMETER;
    S().driver.created = true;
    S().driver.initFlags = Config->DriverInitFlags;
    S().driver.hadDeviceAdd = Config->EvtDriverDeviceAdd != nullptr;
    if (Driver != nullptr) *Driver = reinterpret_cast<WDFDRIVER>(&S().token);
    return STATUS_SUCCESS;
}

void WdfDriverMiniportUnload(WDFDRIVER) {
    // Read before the children are deleted, so the record shows the registration as it stood on
    // entry.
    const bool registered = kxsim::NdisHostDriver().registered;
    kxsim::WdfDeleteDriverChildren();
    std::lock_guard<kxsim::ModelMutex> lk(S().mu);
    S().driver.miniportRegisteredAtUnload = registered;
    S().driver.unloadCalls++;
    S().driver.created = false;
}

WDFDRIVER WdfGetDriver() {
    std::lock_guard<kxsim::ModelMutex> lk(S().mu);
    return S().driver.created ? reinterpret_cast<WDFDRIVER>(&S().token) : nullptr;
}

namespace kxsim {
void WdfHostReset() {
    WdfObjectsReset();
    std::lock_guard<kxsim::ModelMutex> lk(S().mu);
    S().createStatus = STATUS_SUCCESS;
    S().driver = WdfDriverState{};
}
void WdfHostFailDriverCreate(NTSTATUS status) {
    std::lock_guard<kxsim::ModelMutex> lk(S().mu);
    S().createStatus = status;
}
WdfDriverState WdfHostDriver() {
    std::lock_guard<kxsim::ModelMutex> lk(S().mu);
    return S().driver;
}
}  // namespace kxsim
