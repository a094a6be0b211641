// ostrel's driver entry: binds the driver to the NDIS 5.1 wrapper and registers its one miniport with the
// 5.1 characteristics (no interrupt, WAN, connection-oriented or unload handlers). Debug output goes
// through this build's filter from the first line on.
#include <cstring>

#include "driver/ndis5/n5_debug.h"
#include "driver/ndis5/n5_miniport.h"

// Runs when the driver loads: installs the trace filter and the OS services, creates the NDIS
// wrapper, then registers the handlers through which NDIS reaches each adapter. A failure at
// either the wrapper or the registration step is returned as the load status. NdisVersion is
// filled before registration because N5Initialize copies it into the adapter's configuration.
UINT NdisVersion = 0;

extern "C" NTSTATUS DriverEntry(PDRIVER_OBJECT DriverObject, PUNICODE_STRING RegistryPath) {
    // Must precede the first DBGPRINT, so that this build's level and mask already judge that
    // line.
    KxTraceFilter = &N5TraceFilter;
    PlatformInstallOs(&N5PlatformOs);  // the services layer's NDIS 5.1 side, before anything allocates
    DBGPRINT(DBG_LVL_TRACE, N5_DBG_COMP_ALL, "====> DriverEntry\n");
    DBGPRINT(DBG_LVL_TRACE, N5_DBG_COMP_ALL, "================================================\n");
    DBGPRINT(DBG_LVL_TRACE, N5_DBG_COMP_ALL, "Build Date: %s Time: %s txwi %u\n", __DATE__, __TIME__, 16u);
    DBGPRINT(DBG_LVL_TRACE, N5_DBG_COMP_ALL, "================================================\n");

    NDIS_HANDLE wrapper = nullptr;
    NdisInitializeWrapper(&wrapper, DriverObject, RegistryPath, nullptr);
    // NdisInitializeWrapper returns no status, so a handle still null is the sign of failure, and
    // there is no wrapper to terminate.
    if (wrapper == nullptr) {
        const NDIS_STATUS status = NDIS_STATUS_FAILURE;
        DBGPRINT(DBG_LVL_ERROR, N5_DBG_COMP_ALL, "<==== DriverEntry failed to InitWrapper, Status=%x\n",
                 static_cast<unsigned>(status));
        return status;
    }
    NdisVersion = NdisGetVersion();
    DBGPRINT(DBG_LVL_TRACE, N5_DBG_COMP_ALL, "NdisVersion = 0x%x \n", NdisVersion);

    NDIS51_MINIPORT_CHARACTERISTICS chars;
    // Handlers not assigned below stay null, which tells NDIS that this miniport does not supply
    // them.
    std::memset(&chars, 0, sizeof(chars));
    chars.MajorNdisVersion = 5;
    chars.MinorNdisVersion = 1;
    chars.CheckForHangHandler = &N5CheckForHang;
    chars.HaltHandler = &N5Halt;
    chars.InitializeHandler = &N5Initialize;
    chars.QueryInformationHandler = &N5ProcessOIDQuery;
    chars.ResetHandler = &N5Reset;
    chars.SetInformationHandler = &N5ProcessOIDSet;
    chars.TransferDataHandler = &N5TransferData;
    chars.SendPacketsHandler = &N5XmitSendPktHandler;
    chars.PnPEventNotifyHandler = &N5DevicePnPEvent;
    chars.AdapterShutdownHandler = &N5Shutdown;
    const NDIS_STATUS status = NdisMRegisterMiniport(wrapper, &chars, sizeof(chars));
    if (status != NDIS_STATUS_SUCCESS) {
        // A failed registration must give the wrapper back before DriverEntry returns its error;
        // the failing status still reaches the caller below.
        NdisTerminateWrapper(wrapper, nullptr);
        DBGPRINT(DBG_LVL_ERROR, N5_DBG_COMP_ALL, "NdisMRegisterMiniportDriver Status = 0x%08x\n",
                 static_cast<unsigned>(status));
    }
    DBGPRINT(DBG_LVL_TRACE, N5_DBG_COMP_ALL, "<== DriverEntry, Status=0x%08x\n", static_cast<unsigned>(status));
    return status;
}
