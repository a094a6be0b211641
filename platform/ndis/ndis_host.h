// Host side of the NDIS model: the version NDIS reports, the registered miniport driver, adapter
// handles, and a log of the PnP/port calls a driver made.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/ndis/dot11_attrs.h"
#include "platform/ndis/ndis.h"
#include "platform/usbbus/usb_bus.h"
#include "platform/wdm/wdm_host.h"

namespace kxsim {

struct NdisMiniportDriverRecord {
    bool registered = false;
    NDIS_MINIPORT_DRIVER_CHARACTERISTICS chars{};
    NDIS_HANDLE driverContext = nullptr;
    NDIS_HANDLE driverHandle = nullptr;
    uint32_t registerCalls = 0;
    uint32_t deregisterCalls = 0;
};

void NdisHostReset();
void NdisHostSetVersion(uint32_t version);
// The status NdisMRegisterMiniportDriver returns next (success by default).
void NdisHostFailRegistration(NDIS_STATUS status);
const NdisMiniportDriverRecord& NdisHostDriver();

// A miniport adapter handle as NDIS would pass it to the initialize handler; the driver's context is
// recorded when it sets its registration attributes. nullptr when the pool refuses the handle's block;
// freeing nullptr does nothing.
NDIS_HANDLE NdisHostCreateAdapterHandle();
void NdisHostFreeAdapterHandle(NDIS_HANDLE handle);

// Blocks the driver took from NdisAllocateMemoryWithTagPriority and gave back through NdisFreeMemory
// since NdisHostReset: the halt report's counts, read here rather than from the driver's trace.
struct NdisMemoryCounts {
    uint64_t allocs = 0;
    uint64_t frees = 0;
};
NdisMemoryCounts NdisHostMemoryCounts();
// The counts of the blocks allocated with one handle (an adapter's, when several share the driver); a
// block's free counts for the handle it was allocated with.
NdisMemoryCounts NdisHostMemoryCountsOf(NDIS_HANDLE handle);
void NdisHostSetAdapterContext(NDIS_HANDLE handle, NDIS_HANDLE context);
NDIS_HANDLE NdisHostAdapterContext(NDIS_HANDLE handle);

// Calls the driver made that the host records.
struct NdisCallRecord {
    std::string call;
    uint32_t a = 0;
    uint32_t b = 0;
};
std::vector<NdisCallRecord> NdisHostCalls();

// The miniport attributes an adapter reported, copied deep when NdisMSetMiniportAttributes ran, so that
// they can be read after the driver freed its records. Pointer fields of the copied records are cleared;
// what they pointed to is in the vectors and records beside them. Setting registration attributes starts
// a new set for the handle (a new initialisation); NdisHostReset drops them all.
struct NdisAdapterAttributes {
    bool hasRegistration = false;
    NDIS_MINIPORT_ADAPTER_REGISTRATION_ATTRIBUTES registration{};
    NDIS_HANDLE registrationContext = nullptr;  // MiniportAdapterContext as the driver gave it

    bool hasGeneral = false;
    NDIS_MINIPORT_ADAPTER_GENERAL_ATTRIBUTES general{};
    bool hasPowerManagementCapabilities = false;
    NDIS_PNP_CAPABILITIES powerManagementCapabilities{};
    std::vector<NDIS_OID> supportedOids;

    bool hasNative80211 = false;
    NDIS_MINIPORT_ADAPTER_NATIVE_802_11_ATTRIBUTES native80211{};
    std::vector<DOT11_PHY_ATTRIBUTES> phyAttributes;
    bool hasExtSta = false;
    DOT11_EXTSTA_ATTRIBUTES extSta{};
    std::vector<DOT11_AUTH_CIPHER_PAIR> infraUcastPairs, infraMcastPairs, adhocUcastPairs, adhocMcastPairs;
};
NdisAdapterAttributes NdisHostAttributes(NDIS_HANDLE handle);
// From now on NdisMSetMiniportAttributes returns status for records of this header type (NDIS_STATUS_SUCCESS
// restores normal service). Cleared by NdisHostReset.
void NdisHostFailAttributes(UCHAR type, NDIS_STATUS status);

// Outstanding timer objects and work items (leak checks).
uint32_t NdisHostTimerObjects();
uint32_t NdisHostWorkItems();

// The device behind an adapter handle: puts the model on a new virtual bus and builds its device stack,
// which NdisMGetDeviceProperty reports. Call before the initialize handler runs.
std::shared_ptr<UsbBus> NdisHostAttachUsbDevice(NDIS_HANDLE handle, std::shared_ptr<UsbDeviceModel> device);
std::shared_ptr<UsbBus> NdisHostUsbBus(NDIS_HANDLE handle);
WdmDeviceStack NdisHostDeviceStack(NDIS_HANDLE handle);

// The adapter's registry key: named values the driver reads through NdisReadConfiguration. Names are
// matched without regard to case, as the registry does.
void NdisHostSetConfigInt(NDIS_HANDLE handle, const std::u16string& name, uint32_t value);
void NdisHostSetConfigString(NDIS_HANDLE handle, const std::u16string& name, const std::u16string& value);
void NdisHostRemoveConfig(NDIS_HANDLE handle, const std::u16string& name);
// A string value of the key (written by the driver or the host); false when there is none.
bool NdisHostConfigString(NDIS_HANDLE handle, const std::u16string& name, std::u16string* value);
// Configuration handles opened and not yet closed (all adapters).
uint32_t NdisHostOpenConfigurations();

}  // namespace kxsim
