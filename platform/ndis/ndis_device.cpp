// Per-adapter side state of the NDIS model: the device stack behind an adapter handle
// (NdisMGetDeviceProperty) and its registry key (NdisOpenConfigurationEx / NdisReadConfiguration).
#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "platform/kernel/sim_internal.h"
#include "platform/ndis/ndis.h"
#include "platform/ndis/ndis_host.h"
#include "platform/ndis/ndis_internal.h"

namespace {

constexpr ULONG kTagConfig = KxTag("NdCf");

// isString says which of the two values counts; the other keeps its default. Reads convert between
// the forms on demand.
struct ConfigValue {
    bool isString = false;
    uint32_t integer = 0;
    std::u16string text;
};

// Configuration and device are set up independently, so an entry may hold registry values while
// its stack and bus are still empty.
struct AdapterSide {
    std::shared_ptr<kxsim::UsbBus> bus;
    kxsim::WdmDeviceStack stack;
    std::map<std::u16string, ConfigValue> config;  // keys folded to lower case
};

// A configuration handle: the adapter it reads and the parameters handed out (freed at close).
struct ConfigHandle {
    // Equals kConfigMagic from open until close; the calls that take a handle check it before
    // using the other fields.
    ULONG magic;
    NDIS_HANDLE adapter;
    struct Param {
        NDIS_CONFIGURATION_PARAMETER p;
        // Owned by the parameter and null for integers, which the delete[] at close accepts.
        char16_t* text;
    };
    // A pointer because the handle comes from PoolAlloc, which runs no constructors. Each
    // parameter is its own allocation too, so addresses already given to the miniport stay good
    // when the vector grows.
    std::vector<Param*>* params;
};
constexpr ULONG kConfigMagic = 0x4E434647;

// The mutex guards the map and the count of open handles, but not the parameter list inside each
// handle.
struct Sides {
    std::mutex mu;
    std::map<NDIS_HANDLE, AdapterSide> byHandle;
    uint32_t openConfigs = 0;
};
Sides& S() {
    static auto* s = new Sides;
    return *s;
}

// Folds only A to Z and leaves other characters as they are. Each store and lookup of a keyword
// must go through here, or names differing in case would become separate values. The length is
// explicit, so the text needs no terminator.
std::u16string Fold(const char16_t* p, size_t n) {
    std::u16string s(p, n);
    for (auto& c : s)
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    return s;
}

// Reads a registry string as an unsigned integer (decimal, or hexadecimal with base 16); false when it
// holds anything else.
bool ParseInteger(const std::u16string& t, int base, uint32_t* out) {
    // An empty string is refused, not read as 0. There is no handling of signs, spaces or
    // prefixes: in base 16 "1F" gives 1 * 16 + 15 = 31, but "0x1F" fails at the x.
    if (t.empty()) return false;
    uint64_t v = 0;
    for (char16_t c : t) {
        int d;
        if (c >= u'0' && c <= u'9') {
            d = c - u'0';
        } else if (base == 16 && c >= u'a' && c <= u'f') {
            d = c - u'a' + 10;
        } else if (base == 16 && c >= u'A' && c <= u'F') {
            d = c - u'A' + 10;
        } else {
            return false;
        }
        if (d >= base) return false;
        v = v * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
        // Checked after every digit, so the 64-bit total cannot wrap however long the string is.
        // Decimal 4294967295 passes and 4294967296 fails.
        if (v > 0xFFFFFFFFull) return false;
    }
    *out = static_cast<uint32_t>(v);
    return true;
}

// Runs with the mutex held. The stack was built on the bus, so it is taken down before the
// reference to the bus is released. Both fields end up empty, ready for another device.
void DestroySide(AdapterSide& side) {
    kxsim::WdmDestroyDeviceStack(side.stack);
    side.stack = kxsim::WdmDeviceStack{};
    side.bus.reset();
}

}  // namespace

// Each output pointer is optional. An adapter without an attached device gets null objects, and
// the resource lists are null in every case.
void NdisMGetDeviceProperty(NDIS_HANDLE MiniportAdapterHandle, DEVICE_OBJECT** PhysicalDeviceObject,
                            DEVICE_OBJECT** FunctionalDeviceObject, DEVICE_OBJECT** NextDeviceObject,
                            PNDIS_RESOURCE_LIST* AllocatedResources,
                            PNDIS_RESOURCE_LIST* AllocatedResourcesTranslated) {
    kxsim::WdmDeviceStack stack;
    {
        std::lock_guard<std::mutex> lk(S().mu);
        auto it = S().byHandle.find(MiniportAdapterHandle);
        if (it != S().byHandle.end()) stack = it->second.stack;
    }
    if (PhysicalDeviceObject) *PhysicalDeviceObject = stack.pdo;
    if (FunctionalDeviceObject) *FunctionalDeviceObject = stack.fdo;
    if (NextDeviceObject) *NextDeviceObject = stack.next;
    if (AllocatedResources) *AllocatedResources = nullptr;
    if (AllocatedResourcesTranslated) *AllocatedResourcesTranslated = nullptr;
}

// The output handle is cleared before the object is checked, so a failed open never leaves an old
// value in it. An adapter with no stored configuration still opens; its reads then fail.
NDIS_STATUS NdisOpenConfigurationEx(PNDIS_CONFIGURATION_OBJECT ConfigObject, PNDIS_HANDLE ConfigurationHandle) {
    if (ConfigurationHandle == nullptr) return NDIS_STATUS_INVALID_PARAMETER;
    *ConfigurationHandle = nullptr;
    if (ConfigObject == nullptr || ConfigObject->Header.Type != NDIS_OBJECT_TYPE_CONFIGURATION_OBJECT ||
        ConfigObject->Header.Revision < NDIS_CONFIGURATION_OBJECT_REVISION_1 ||
        ConfigObject->Header.Size < NDIS_SIZEOF_CONFIGURATION_OBJECT_REVISION_1 ||
        !kxsim::NdisIsAdapterHandle(ConfigObject->NdisHandle)) {
        return NDIS_STATUS_INVALID_PARAMETER;
    }
    auto* h = static_cast<ConfigHandle*>(kxsim::PoolAlloc(sizeof(ConfigHandle), kTagConfig));
    if (h == nullptr) return NDIS_STATUS_RESOURCES;
    h->magic = kConfigMagic;
    h->adapter = ConfigObject->NdisHandle;
    h->params = new std::vector<ConfigHandle::Param*>;
    std::lock_guard<std::mutex> lk(S().mu);
    S().openConfigs++;
    *ConfigurationHandle = h;
    return NDIS_STATUS_SUCCESS;
}

// Status starts as failure and turns to success only at the very end, so each early return reports
// failure with a null parameter. A returned parameter belongs to the handle and lives until
// NdisCloseConfiguration.
void NdisReadConfiguration(PNDIS_STATUS Status, PNDIS_CONFIGURATION_PARAMETER* ParameterValue,
                           NDIS_HANDLE ConfigurationHandle, PNDIS_STRING Keyword, NDIS_PARAMETER_TYPE ParameterType) {
    *Status = NDIS_STATUS_FAILURE;
    if (ParameterValue != nullptr) *ParameterValue = nullptr;
    auto* h = static_cast<ConfigHandle*>(ConfigurationHandle);
    if (h == nullptr || h->magic != kConfigMagic || ParameterValue == nullptr || Keyword == nullptr ||
        Keyword->Buffer == nullptr) {
        return;
    }
    ConfigValue v;
    {
        std::lock_guard<std::mutex> lk(S().mu);
        auto side = S().byHandle.find(h->adapter);
        if (side == S().byHandle.end()) return;
        // Length counts bytes, not characters: a keyword of 28 bytes is folded as 14 characters.
        auto it = side->second.config.find(Fold(Keyword->Buffer, Keyword->Length / sizeof(char16_t)));
        if (it == side->second.config.end()) return;
        // Copied out so that conversion and allocation run without the lock, and a later write
        // cannot change the value halfway.
        v = it->second;
    }
    auto* param = new ConfigHandle::Param{};
    param->p.ParameterType = ParameterType;
    switch (ParameterType) {
        case NdisParameterInteger:
        case NdisParameterHexInteger: {
            // A stored integer is returned as it is for both types. The base matters only for a
            // stored string: "10" reads as 10 for the integer type and as 16 for the hexadecimal
            // one.
            uint32_t n = v.integer;
            if (v.isString && !ParseInteger(v.text, ParameterType == NdisParameterHexInteger ? 16 : 10, &n)) {
                delete param;
                return;
            }
            param->p.ParameterData.IntegerData = n;
            break;
        }
        case NdisParameterString: {
            std::u16string t = v.isString ? v.text : std::u16string();
            if (!v.isString) {
                // A stored integer is always spelled in decimal, so 255 becomes "255".
                for (char c : std::to_string(v.integer)) t.push_back(static_cast<char16_t>(c));
            }
            param->text = new char16_t[t.size() + 1];
            std::copy(t.begin(), t.end(), param->text);
            param->text[t.size()] = 0;
            param->p.ParameterData.StringData.Buffer = param->text;
            // Length leaves out the terminator and MaximumLength includes it: "255" gives 6 and 8
            // bytes.
            param->p.ParameterData.StringData.Length = static_cast<USHORT>(t.size() * sizeof(char16_t));
            param->p.ParameterData.StringData.MaximumLength = static_cast<USHORT>((t.size() + 1) * sizeof(char16_t));
            break;
        }
        default:
            delete param;
            return;
    }
    // The list is changed without the lock, so calls on the same handle must not overlap.
    h->params->push_back(param);
    *ParameterValue = &param->p;
    *Status = NDIS_STATUS_SUCCESS;
}

// Copies the value into the adapter's configuration, where later reads through any handle of that
// adapter find it. Parameters already handed out keep their old contents.
void NdisWriteConfiguration(PNDIS_STATUS Status, NDIS_HANDLE ConfigurationHandle, PNDIS_STRING Keyword,
                            PNDIS_CONFIGURATION_PARAMETER ParameterValue) {
    *Status = NDIS_STATUS_FAILURE;
    auto* h = static_cast<ConfigHandle*>(ConfigurationHandle);
    if (h == nullptr || h->magic != kConfigMagic || Keyword == nullptr || Keyword->Buffer == nullptr ||
        ParameterValue == nullptr) {
        return;
    }
    ConfigValue v;
    switch (ParameterValue->ParameterType) {
        case NdisParameterInteger:
        case NdisParameterHexInteger:
            v.integer = ParameterValue->ParameterData.IntegerData;
            break;
        case NdisParameterString: {
            const NDIS_STRING& s = ParameterValue->ParameterData.StringData;
            // A null buffer is accepted only with length 0, and is then stored as an empty string.
            if (s.Buffer == nullptr && s.Length != 0) return;
            v.isString = true;
            v.text.assign(s.Buffer, s.Buffer + s.Length / sizeof(char16_t));
            break;
        }
        default:
            return;
    }
    std::lock_guard<std::mutex> lk(S().mu);
    S().byHandle[h->adapter].config[Fold(Keyword->Buffer, Keyword->Length / sizeof(char16_t))] = v;
    *Status = NDIS_STATUS_SUCCESS;
}

// Frees every parameter read through this handle, so the miniport must copy what it needs before
// closing. A null handle or one with the wrong magic is ignored.
void NdisCloseConfiguration(NDIS_HANDLE ConfigurationHandle) {
    auto* h = static_cast<ConfigHandle*>(ConfigurationHandle);
    if (h == nullptr || h->magic != kConfigMagic) return;
    for (auto* p : *h->params) {
        delete[] p->text;
        delete p;
    }
    delete h->params;
    h->magic = 0;
    kxsim::PoolFree(h);
    std::lock_guard<std::mutex> lk(S().mu);
    S().openConfigs--;
}

namespace kxsim {

// The adapter's registry values go together with its device stack. An unknown handle does nothing.
void NdisDropAdapterSide(NDIS_HANDLE handle) {
    std::lock_guard<std::mutex> lk(S().mu);
    auto it = S().byHandle.find(handle);
    if (it == S().byHandle.end()) return;
    DestroySide(it->second);
    S().byHandle.erase(it);
}

void NdisDropAllAdapterSides() {
    std::lock_guard<std::mutex> lk(S().mu);
    for (auto& [h, side] : S().byHandle) DestroySide(side);
    S().byHandle.clear();
    S().openConfigs = 0;
}

// Replaces any device attached earlier, after tearing down its stack, and leaves the configuration
// alone. The bus is created before the lock is taken; the returned pointer shares it with the
// adapter's entry.
std::shared_ptr<UsbBus> NdisHostAttachUsbDevice(NDIS_HANDLE handle, std::shared_ptr<UsbDeviceModel> device) {
    auto bus = UsbBus::Create(std::move(device));
    std::lock_guard<std::mutex> lk(S().mu);
    auto& side = S().byHandle[handle];
    DestroySide(side);
    side.bus = bus;
    side.stack = WdmCreateDeviceStack(bus);
    return bus;
}

// The caller gets a share in the bus, so the object outlives the adapter's entry for as long as
// that pointer is held.
std::shared_ptr<UsbBus> NdisHostUsbBus(NDIS_HANDLE handle) {
    std::lock_guard<std::mutex> lk(S().mu);
    auto it = S().byHandle.find(handle);
    return it == S().byHandle.end() ? nullptr : it->second.bus;
}

// This is a snapshot: attaching another device or dropping the adapter does not update the copy
// already returned.
WdmDeviceStack NdisHostDeviceStack(NDIS_HANDLE handle) {
    std::lock_guard<std::mutex> lk(S().mu);
    auto it = S().byHandle.find(handle);
    return it == S().byHandle.end() ? WdmDeviceStack{} : it->second.stack;
}

// Creates the adapter's entry when there is none, so values can be set before a device is
// attached. An earlier value of the same name is replaced, even if it was a string.
void NdisHostSetConfigInt(NDIS_HANDLE handle, const std::u16string& name, uint32_t value) {
    std::lock_guard<std::mutex> lk(S().mu);
    ConfigValue v;
    v.integer = value;
    S().byHandle[handle].config[Fold(name.data(), name.size())] = v;
}

void NdisHostSetConfigString(NDIS_HANDLE handle, const std::u16string& name, const std::u16string& value) {
    std::lock_guard<std::mutex> lk(S().mu);
    ConfigValue v;
    v.isString = true;
    v.text = value;
    S().byHandle[handle].config[Fold(name.data(), name.size())] = v;
}

// Unlike NdisReadConfiguration this does not convert: a value stored as an integer returns false
// and leaves the output untouched. Strings written by the miniport are found as well.
bool NdisHostConfigString(NDIS_HANDLE handle, const std::u16string& name, std::u16string* value) {
    std::lock_guard<std::mutex> lk(S().mu);
    auto side = S().byHandle.find(handle);
    if (side == S().byHandle.end()) return false;
    auto it = side->second.config.find(Fold(name.data(), name.size()));
    if (it == side->second.config.end() || !it->second.isString) return false;
    *value = it->second.text;
    return true;
}

// Removing an unknown name or adapter does nothing, and parameters already read stay valid until
// their handle is closed.
void NdisHostRemoveConfig(NDIS_HANDLE handle, const std::u16string& name) {
    std::lock_guard<std::mutex> lk(S().mu);
    auto it = S().byHandle.find(handle);
    if (it != S().byHandle.end()) it->second.config.erase(Fold(name.data(), name.size()));
}

// Opens minus closes, over all adapters together; a value above zero once a miniport has finished
// means it left a handle open.
uint32_t NdisHostOpenConfigurations() {
    std::lock_guard<std::mutex> lk(S().mu);
    return S().openConfigs;
}

}  // namespace kxsim
