#include "host/host.h"

#include <dlfcn.h>

#include <cstdio>

#include "platform/ndis/ndis_file_host.h"
#include "platform/ndis/ndis_host.h"
#include "platform/trace/trace_host.h"
#include "platform/wdf/wdf_host.h"
#include "sim/device/firmware_image.h"

namespace kxhost {

namespace {
// The file the driver asks for, and the size of the image the host generates when it is given none.
constexpr const char* kFirmwareFileName = "FW_4418.bin";
constexpr size_t kDefaultFirmwareLength = 0x3800 * 4 + 0x123;
}  // namespace

Host::Host(uint64_t seed) {
    kxsim::KernelStart(seed);
    kxsim::NdisHostReset();
    kxsim::NdisHostClearFiles();
    kxsim::WdfHostReset();
    registryPathText_ = u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\pennoc";
    registryPath_.Buffer = registryPathText_.data();
    registryPath_.Length = static_cast<USHORT>(registryPathText_.size() * 2);
    registryPath_.MaximumLength = registryPath_.Length;
    driverObject_.Type = 4;
    driverObject_.Size = sizeof(DRIVER_OBJECT);
}

Host::~Host() {
    if (context_ != nullptr) HaltAdapter();
    if (adapterHandle_ != nullptr) kxsim::NdisHostFreeAdapterHandle(adapterHandle_);
    kxsim::KernelStop();
    if (module_ != nullptr) dlclose(module_);
}

bool Host::LoadModule(const std::string& path, std::string* error) {
    module_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module_ == nullptr) {
        if (error) *error = dlerror();
        return false;
    }
    entry_ = reinterpret_cast<DriverEntryFn>(dlsym(module_, "DriverEntry"));
    if (entry_ == nullptr) {
        if (error) *error = "the module has no DriverEntry";
        return false;
    }
    return true;
}

NTSTATUS Host::CallDriverEntry() { return entry_(&driverObject_, &registryPath_); }

const NDIS_MINIPORT_DRIVER_CHARACTERISTICS& Host::Handlers() const { return kxsim::NdisHostDriver().chars; }

void Host::Unload() {
    if (unloaded_) return;
    unloaded_ = true;
    if (Handlers().UnloadHandler != nullptr) Handlers().UnloadHandler(&driverObject_);
}

NDIS_STATUS Host::InitializeAdapter() {
    if (adapterHandle_ == nullptr) {
        adapterHandle_ = kxsim::NdisHostCreateAdapterHandle();
        if (adapterHandle_ == nullptr) return NDIS_STATUS_RESOURCES;
        bus_.reset();
        if (emulatedChip_) {
            chip_ = std::make_shared<kxdev::ChipUsbDevice>(chipConfig_);
            firmware_ = std::make_shared<kxdev::FirmwareDevice>(chip_);
            bus_ = kxsim::NdisHostAttachUsbDevice(adapterHandle_, firmware_);
        }
    }
    if (firmwareImage_.empty()) firmwareImage_ = kxdev::GenerateFirmwareImage(kDefaultFirmwareLength);
    kxsim::NdisHostSetFile(kFirmwareFileName, firmwareImage_);
    ApplyRegistryFile(adapterHandle_, registry_);
    NDIS_STATUS s = Handlers().InitializeHandlerEx(adapterHandle_, kxsim::NdisHostDriver().driverContext, nullptr);
    context_ = s == NDIS_STATUS_SUCCESS ? kxsim::NdisHostAdapterContext(adapterHandle_) : nullptr;
    if (s != NDIS_STATUS_SUCCESS) {
        // NDIS drops the handle of an adapter that failed to initialize: it is the host's, not a driver leak.
        kxsim::NdisHostFreeAdapterHandle(adapterHandle_);
        adapterHandle_ = nullptr;
    }
    return s;
}

bool Host::SetFirmwareFile(const std::string& path, std::string* error) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) {
        if (error) *error = "cannot open " + path;
        return false;
    }
    std::vector<uint8_t> bytes;
    uint8_t chunk[4096];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof(chunk), f)) > 0) bytes.insert(bytes.end(), chunk, chunk + n);
    const bool ok = std::ferror(f) == 0;
    std::fclose(f);
    if (!ok) {
        if (error) *error = "cannot read " + path;
        return false;
    }
    if (bytes.empty()) {
        // An empty file is an error, never quietly replaced by the generated image.
        if (error) *error = path + " is empty";
        return false;
    }
    firmwareImage_ = std::move(bytes);
    return true;
}

void Host::HaltAdapter() {
    if (context_ == nullptr) return;
    Handlers().HaltHandlerEx(context_, NdisHaltDeviceDisabled);
    context_ = nullptr;
    kxsim::NdisHostFreeAdapterHandle(adapterHandle_);
    adapterHandle_ = nullptr;
}

HaltReport Host::Report() const {
    HaltReport r;
    // Counted by NDIS as the blocks come and go: the trace ring may have dropped the driver's own line.
    const kxsim::NdisMemoryCounts counts = kxsim::NdisHostMemoryCounts();
    r.driverAllocs = counts.allocs;
    r.driverFrees = counts.frees;
    r.poolOutstanding = kxsim::PoolOutstanding();
    for (auto& t : kxsim::PoolByTag())
        if (t.bytesOutstanding != 0 || t.allocs != t.frees) r.leakedTags.push_back(t);
    r.traceSummary = kxsim::TraceSummary();
    return r;
}

}  // namespace kxhost
