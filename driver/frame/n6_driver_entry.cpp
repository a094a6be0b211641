/*
 * Registers the driver with WDF and then with NDIS as an NDIS 6 miniport, and takes both down
 * again on unload. DriverEntry installs the operating-system table, starts tracing, creates the
 * WDF driver object and fills the record through which NDIS learns the handlers to call. The
 * registration handle and the NDIS version stay in file-level variables that code elsewhere reads
 * through the two getters, so neither getter is useful before DriverEntry has set its value.
 */
#include "driver/frame/n6_driver.h"

#include "driver/frame/platform_services.h"
#include "driver/sta/sta_services.h"
#include "platform/trace/trace.h"
#include "platform/wdf/wdf.h"

namespace {
NDIS_HANDLE g_NdisMiniportDriverHandle = nullptr;
// Zero until DriverEntry asks NDIS; N6Initialize copies it into the adapter's configuration.
ULONG g_NdisVersion = 0;
NDIS_HANDLE g_MiniportDriverContext = nullptr;  // nothing sets it
}  // namespace

NDIS_HANDLE N6GetMiniportDriverHandle() { return g_NdisMiniportDriverHandle; }
ULONG N6GetNdisVersion() { return g_NdisVersion; }

extern "C" NTSTATUS DriverEntry(PDRIVER_OBJECT DriverObject, PUNICODE_STRING RegistryPath) {
    PlatformInstallOs(&N6PlatformOs);  // the services layer's NDIS 6 side, before anything allocates
    WPP_INIT_TRACING(DriverObject, RegistryPath);

    WDF_DRIVER_CONFIG config;
    // No device-add callback and no dispatch override: in a miniport NDIS owns the driver object's
    // entry points, and WDF must not replace them. In return the unload handler has to call
    // WdfDriverMiniportUnload itself.
    WDF_DRIVER_CONFIG_INIT(&config, nullptr);
    config.DriverInitFlags |= WdfDriverInitNoDispatchOverride;
    NTSTATUS status = WdfDriverCreate(DriverObject, RegistryPath, WDF_NO_OBJECT_ATTRIBUTES, &config, WDF_NO_HANDLE);
    if (!NT_SUCCESS(status)) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_INIT, "DriverEntry: WdfDriverCreate failed 0x%x\n",
                 static_cast<unsigned>(status));
        WPP_CLEANUP(DriverObject);
        return STATUS_UNSUCCESSFUL;
    }

    g_NdisVersion = NdisGetVersion();

    NDIS_MINIPORT_DRIVER_CHARACTERISTICS chars;
    PlatformZeroMemory(&chars, sizeof(chars));
    chars.Header.Type = NDIS_OBJECT_TYPE_MINIPORT_DRIVER_CHARACTERISTICS;
    chars.MajorNdisVersion = 6;
    // The major number is in the high word and the minor in the low one. 0x00060001 and below
    // register as 6.0, while 0x00060014 registers as 6.20, since 0x14 is 20.
    if (g_NdisVersion <= 0x00060001) {
        chars.Header.Revision = NDIS_MINIPORT_DRIVER_CHARACTERISTICS_REVISION_1;
        chars.Header.Size = NDIS_SIZEOF_MINIPORT_DRIVER_CHARACTERISTICS_REVISION_1;
        chars.MinorNdisVersion = 0;
    } else {
        // Newer NDIS: declare the running minor version with the revision-1 handler set and record.
        chars.Header.Revision = NDIS_MINIPORT_DRIVER_CHARACTERISTICS_REVISION_1;
        chars.Header.Size = NDIS_SIZEOF_MINIPORT_DRIVER_CHARACTERISTICS_REVISION_1;
        chars.MinorNdisVersion = static_cast<UCHAR>(g_NdisVersion & 0xFF);
    }
    chars.MajorDriverVersion = 1;
    chars.MinorDriverVersion = 1;
    chars.Flags = NDIS_WDM_DRIVER;
    chars.SetOptionsHandler = nullptr;
    chars.InitializeHandlerEx = N6Initialize;
    chars.HaltHandlerEx = N6Halt;
    chars.UnloadHandler = N6DriverUnload;
    chars.PauseHandler = N6Pause;
    chars.RestartHandler = N6Restart;
    chars.OidRequestHandler = N6OIDRequest;
    chars.SendNetBufferListsHandler = N6XmitSendNetBufferLists;
    chars.ReturnNetBufferListsHandler = N6ReturnNetBufferLists;
    chars.CancelSendHandler = N6CancelSendNetBufferLists;
    chars.CheckForHangHandlerEx = N6CheckForHang;
    chars.ResetHandlerEx = N6ResetHandler;
    chars.DevicePnPEventNotifyHandler = N6DevicePnPEventNotify;
    chars.ShutdownHandlerEx = N6ShutdownHandler;
    // MlmeNullAction does nothing with its two pointer arguments: a pending OID is completed, never cancelled.
    chars.CancelOidRequestHandler =
        reinterpret_cast<MINIPORT_CANCEL_OID_REQUEST*>(static_cast<void (*)(PADAPTER, PVOID)>(&MlmeNullAction));

    status = NdisMRegisterMiniportDriver(DriverObject, RegistryPath, g_MiniportDriverContext, &chars,
                                         &g_NdisMiniportDriverHandle);
    if (status != NDIS_STATUS_SUCCESS) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_INIT, "DriverEntry: NdisMRegisterMiniportDriver failed 0x%x\n",
                 static_cast<unsigned>(status));
        WPP_CLEANUP(DriverObject);
    }
    return status;
}

// Deregistering comes first, so NDIS is done with the handlers before the WDF driver object goes.
// Tracing was started before both and ends last.
void N6DriverUnload(PDRIVER_OBJECT DriverObject) {
    NdisMDeregisterMiniportDriver(g_NdisMiniportDriverHandle);
    g_NdisMiniportDriverHandle = nullptr;
    WdfDriverMiniportUnload(WdfGetDriver());
    WPP_CLEANUP(DriverObject);
}
