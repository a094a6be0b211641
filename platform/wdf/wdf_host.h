// Host side of the framework model.
#pragma once

#include <cstdint>
#include <string>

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
    // The NDIS miniport driver was still registered when the framework was last unloaded (the framework
    // must go after the deregistration).
    bool miniportRegisteredAtUnload = false;
};
WdfDriverState WdfHostDriver();

// Fault injection: after `skip` more successful calls, the next `count` calls of the named framework
// function fail with the status. Functions: "WdfDeviceMiniportCreate", "WdfUsbTargetDeviceCreate",
// "WdfUsbTargetDeviceSelectConfig", "WdfWaitLockCreate", "WdfRequestCreate", "WdfRequestAllocateTimer",
// "WdfMemoryCreate", "WdfMemoryCreatePreallocated", "WdfIoTargetStart",
// "WdfUsbTargetPipeFormatRequestForUrb", "WdfUsbTargetPipeFormatRequestForRead".
void WdfHostFailCall(const std::string& function, NTSTATUS status, uint32_t count = 1, uint32_t skip = 0);
// Starting the I/O target of the pipe with this endpoint address fails with the status until cleared
// (STATUS_SUCCESS clears).
void WdfHostFailTargetStart(uint8_t endpointAddress, NTSTATUS status);
void WdfHostClearFaults();

// Live framework objects, all kinds or one ("Device", "UsbDevice", "UsbInterface", "UsbPipe",
// "Request", "Memory", "WaitLock").
uint32_t WdfHostLiveObjects(const std::string& kind = "");
// Requests sent and not yet completed (all targets).
uint32_t WdfHostRequestsInFlight();
// Endpoint address of a pipe (0 for anything else).
uint8_t WdfHostPipeEndpoint(WDFUSBPIPE pipe);
}  // namespace kxsim
