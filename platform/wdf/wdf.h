// Kernel-mode driver framework services as the driver calls them (driver object; the USB targets are
// added as the USB layer needs them). Framework objects are opaque handles.
#pragma once

#include "platform/kernel/ke.h"

struct WDFDRIVER__;
using WDFDRIVER = WDFDRIVER__*;
struct WDFDEVICE_INIT;

using PFN_WDF_DRIVER_DEVICE_ADD = NTSTATUS (*)(WDFDRIVER Driver, WDFDEVICE_INIT* DeviceInit);
using PFN_WDF_DRIVER_UNLOAD = void (*)(WDFDRIVER Driver);

enum WDF_DRIVER_INIT_FLAGS : ULONG {
    WdfDriverInitNonPnpDriver = 0x00000001,
    WdfDriverInitNoDispatchOverride = 0x00000002,
};

struct WDF_DRIVER_CONFIG {
    ULONG Size;
    PFN_WDF_DRIVER_DEVICE_ADD EvtDriverDeviceAdd;
    PFN_WDF_DRIVER_UNLOAD EvtDriverUnload;
    ULONG DriverInitFlags;
    ULONG DriverPoolTag;
};

inline void WDF_DRIVER_CONFIG_INIT(WDF_DRIVER_CONFIG* Config, PFN_WDF_DRIVER_DEVICE_ADD EvtDriverDeviceAdd) {
    *Config = WDF_DRIVER_CONFIG{};
    Config->Size = sizeof(WDF_DRIVER_CONFIG);
    Config->EvtDriverDeviceAdd = EvtDriverDeviceAdd;
}

struct WDF_OBJECT_ATTRIBUTES;
#define WDF_NO_OBJECT_ATTRIBUTES nullptr
#define WDF_NO_HANDLE nullptr

KX_API NTSTATUS WdfDriverCreate(PDRIVER_OBJECT DriverObject, PUNICODE_STRING RegistryPath,
                                WDF_OBJECT_ATTRIBUTES* DriverAttributes, WDF_DRIVER_CONFIG* DriverConfig,
                                WDFDRIVER* Driver);
KX_API void WdfDriverMiniportUnload(WDFDRIVER Driver);
KX_API WDFDRIVER WdfGetDriver();

// Framework objects and the USB side.
#include "platform/wdf/wdf_usb.h"
