#include "host/host.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>

#include "platform/ndis/ndis51_host.h"
#include "platform/ndis/ndis_file_host.h"
#include "platform/ndis/ndis_host.h"
#include "platform/trace/trace_host.h"
#include "platform/wdf/wdf_host.h"
#include "platform/wdm/wdm_host.h"
#include "sim/device/firmware_image.h"

namespace {
// The request-packet checker's findings not reported yet (its list only grows until the checker is reset).
size_t g_packetMisuseReported = 0;
}  // namespace

namespace kxhost {

namespace {
// The file the driver asks for, and the size of the image the host generates when it is given none.
constexpr const char* kFirmwareFileName = "FW_4418.bin";
constexpr size_t kDefaultFirmwareLength = 0x3800 * 4 + 0x123;
}  // namespace

Host::Host(uint64_t seed) {
    kxsim::KernelStart(seed);
    kxsim::NdisHostReset();
    kxsim::Ndis51HostReset();  // a driver loaded before (ostrel) left its 5.1 registration
    kxsim::NdisHostClearFiles();
    kxsim::WdfHostReset();
    registryPathText_ = u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\pennoc";
    registryPath_.Buffer = registryPathText_.data();
    registryPath_.Length = static_cast<USHORT>(registryPathText_.size() * 2);
    registryPath_.MaximumLength = registryPath_.Length;
    driverObject_.Type = 4;
    driverObject_.Size = sizeof(DRIVER_OBJECT);
}

Host::Host(AnotherAdapterOf of) : first_(&of.first), sharesKernel_(true) {
    of.first.sharesKernel_ = true;
    entry_ = of.first.entry_;
    unloaded_ = true;  // the driver is the first host's to unload
    registryPathText_ = of.first.registryPathText_;
    registryPath_.Buffer = registryPathText_.data();
    registryPath_.Length = static_cast<USHORT>(registryPathText_.size() * 2);
    registryPath_.MaximumLength = registryPath_.Length;
    driverObject_ = of.first.driverObject_;
    driverOf_ = of.first.driverOf_;
    firmwareImage_ = of.first.firmwareImage_;
}

Host::Host(AnotherDriverOn on) : first_(&on.first), ownModule_(true), sharesKernel_(true) {
    on.first.sharesKernel_ = true;
    registryPathText_ = on.first.registryPathText_;
    registryPath_.Buffer = registryPathText_.data();
    registryPath_.Length = static_cast<USHORT>(registryPathText_.size() * 2);
    registryPath_.MaximumLength = registryPath_.Length;
    driverObject_.Type = 4;
    driverObject_.Size = sizeof(DRIVER_OBJECT);
    firmwareImage_ = on.first.firmwareImage_;
}

void Host::SetNdisVersion(uint32_t version) { kxsim::NdisHostSetVersion(version); }

Host::~Host() {
    if (context_ != nullptr) HaltAdapter();
    if (adapterHandle_ != nullptr) kxsim::NdisHostFreeAdapterHandle(adapterHandle_);
    if (first_ != nullptr) {
        DetachAir();
        if (ownModule_) {
            Unload();
            if (module_ != nullptr) dlclose(module_);
        }
        return;  // the kernel (and, for another adapter, the driver module) are the first host's
    }
    // A late use of a request packet (after the halt) is reported before the kernel stops.
    ReportPacketMisuse();
    kxsim::KernelStop();
    if (module_ != nullptr) dlclose(module_);
    // The packet checker keeps every freed IRP's memory to catch a late use; the system ends here.
    kxsim::WdmIrpCheckReset();
    g_packetMisuseReported = 0;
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

bool Host::Ndis51() const {
    // On a kernel that runs two drivers, the 5.1 registration is one of them: this host's when its wrapper
    // named this host's driver object.
    const kxsim::Ndis51DriverRecord& d = kxsim::Ndis51HostDriver();
    return d.registered && (d.driverObject == nullptr || d.driverObject == driverOf_);
}

void Host::Unload() {
    if (unloaded_) return;
    unloaded_ = true;
    if (!Ndis51() && Handlers().UnloadHandler != nullptr) Handlers().UnloadHandler(&driverObject_);
}

NDIS_STATUS Host::InitializeAdapter() {
    if (adapterHandle_ == nullptr) {
        adapterHandle_ = kxsim::NdisHostCreateAdapterHandle();
        if (adapterHandle_ == nullptr) return NDIS_STATUS_RESOURCES;
        bus_.reset();
        if (emulatedChip_) {
            if (!deviceFresh_) CreateDevice();
            deviceFresh_ = false;
            bus_ = kxsim::NdisHostAttachUsbDevice(adapterHandle_, firmware_);
        }
    }
    if (firmwareImage_.empty()) {
        // The image is the same for every adapter: made once per process (a run per injected fault made it,
        // and checksummed it, anew each time).
        static const std::vector<uint8_t> kDefaultImage = kxdev::GenerateFirmwareImage(kDefaultFirmwareLength);
        firmwareImage_ = kDefaultImage;
    }
    kxsim::NdisHostSetFile(kFirmwareFileName, firmwareImage_);
    ApplyRegistryFile(adapterHandle_, registry_);
    reportHandle_ = adapterHandle_;
    NDIS_STATUS s = NDIS_STATUS_FAILURE;
    if (Ndis51()) {
        // NDIS 5.1 offers its media list and passes the adapter's handle as the configuration context too.
        NDIS_MEDIUM media[] = {NdisMediumNative802_11, NdisMedium802_3};
        NDIS_STATUS openError = NDIS_STATUS_SUCCESS;
        UINT selected = 0;
        s = kxsim::Ndis51HostDriver().chars.InitializeHandler(&openError, &selected, media, 2, adapterHandle_,
                                                              adapterHandle_);
        context_ = s == NDIS_STATUS_SUCCESS ? kxsim::Ndis51HostAdapterCounts(adapterHandle_).context : nullptr;
    } else {
        s = Handlers().InitializeHandlerEx(adapterHandle_, kxsim::NdisHostDriver().driverContext, nullptr);
        context_ = s == NDIS_STATUS_SUCCESS ? kxsim::NdisHostAdapterContext(adapterHandle_) : nullptr;
    }
    // From a successful initialize on, NDIS checks the miniport for a hang at the interval it asked for.
    if (s == NDIS_STATUS_SUCCESS && hangChecksOn_) StartHangChecks();
    if (s != NDIS_STATUS_SUCCESS) {
        // NDIS drops the handle of an adapter that failed to initialize: it is the host's, not a driver leak.
        kxsim::NdisHostFreeAdapterHandle(adapterHandle_);
        adapterHandle_ = nullptr;
    }
    return s;
}

uint64_t Host::HeardFromBss(const std::array<uint8_t, 6>& bssid) const {
    const auto it = heardBss_->find(bssid);
    return it == heardBss_->end() ? 0 : it->second;
}

void Host::CreateDevice() {
    if (tx_) tx_->AttachRadio(nullptr, 0);  // the previous adapter's chip leaves the air
    rx_.reset();
    chip_ = std::make_shared<kxdev::ChipUsbDevice>(chipConfig_);
    if (chipSetup_) chipSetup_(*chip_);
    tx_.reset();
    if (air_ == nullptr) {
        // Off the air the chip's USB face keeps the frame pipes' transfers for the tests that read them.
        firmware_ = std::make_shared<kxdev::FirmwareDevice>(chip_);
        return;
    }
    tx_ = std::make_shared<kxdev::TxDevice>(chip_, chipConfig_.speed == kxsim::UsbSpeed::Full);
    firmware_ = std::make_shared<kxdev::FirmwareDevice>(chip_, tx_);
    // What the chip's radio hears passes its receive side and goes up the frame pipe as the driver's reads
    // complete.
    rx_ = std::make_shared<kxdev::RxDevice>(chip_.get());
    std::weak_ptr<kxdev::RxDevice> rx = rx_;
    std::weak_ptr<kxdev::FirmwareDevice> fw = firmware_;
    tx_->SetAirReceiver([rx, fw, heard = heardBss_](const kxsim::AirFrame& f) {
        // The firmware hears every beacon the radio does (its beacon-loss watch while the station dozes); the
        // host counts the beacons and probe responses by BSSID (what a failed connect's report says was heard).
        if (f.bytes.size() >= 24 && (f.bytes[0] == 0x80 || f.bytes[0] == 0x50)) {
            std::array<uint8_t, 6> bssid;
            std::copy(f.bytes.begin() + 16, f.bytes.begin() + 22, bssid.begin());
            if (auto it = heard->find(bssid); it != heard->end()) {
                ++it->second;
            } else if (heard->size() < kHeardBssLimit) {
                heard->emplace(bssid, 1);
            }
            if (auto w = fw.lock(); w && f.bytes[0] == 0x80) w->HearBeacon(bssid);
        }
        if (auto r = rx.lock()) r->Receive(f);
    });
    // Once the firmware runs, the second bulk-out pipe carries data ring 1; the radio follows the firmware's
    // channel switches.
    std::weak_ptr<kxdev::TxDevice> tx = tx_;
    firmware_->SetRunningObserver([tx](bool running) {
        if (auto t = tx.lock()) t->SetFirmwareRunning(running);
    });
    firmware_->SetChannelObserver([tx](unsigned channel) {
        if (auto t = tx.lock(); t && channel != 0) t->SetChannel(channel);
    });
    // With firmware beacons the chip beacons at each TBTT from the template the driver hands over, and the
    // firmware's beacon-update notice comes before each TBTT.
    firmware_->SetBeaconObserver([tx, fw](bool on, uint16_t periodTu) {
        if (auto t = tx.lock()) {
            t->SetFirmwareBeacons(on, periodTu, [fw] {
                if (auto f = fw.lock()) f->SendBeaconUpdate();
            });
        }
    });
    if (air_ != nullptr) tx_->AttachRadio(air_, 1);
}

std::optional<kxsim::Medium::RadioId> Host::AttachAir(kxsim::Medium* medium) {
    if (!emulatedChip_ || medium == nullptr) return std::nullopt;
    air_ = medium;
    if (!tx_ || (bus_ == nullptr && !deviceFresh_)) {
        // No chip with a transmit side yet, or only one that left with its adapter: the next adapter's.
        CreateDevice();
        deviceFresh_ = true;
        return tx_->Radio();
    }
    const unsigned channel = firmware_->State().controlChannel;
    tx_->AttachRadio(air_, channel != 0 ? channel : 1);
    return tx_->Radio();
}

void Host::DetachAir() {
    if (tx_) tx_->AttachRadio(nullptr, 0);
    air_ = nullptr;
}

bool Host::SetFirmwareFile(const std::string& path, std::string* error) {
    // The size first: a file larger than the chip's code memory could take is refused before a byte of it is
    // read, however large it is.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        if (error) *error = "cannot open " + path;
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        if (error) *error = path + " is not a file";
        return false;
    }
    if (static_cast<uint64_t>(st.st_size) > kxdev::kFwImageMaxLength) {
        if (error)
            *error = path + " holds " + std::to_string(st.st_size) +
                     " bytes, more than the chip's firmware image can (" + std::to_string(kxdev::kFwImageMaxLength) +
                     " bytes at most)";
        return false;
    }
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) {
        if (error) *error = "cannot open " + path;
        return false;
    }
    std::vector<uint8_t> bytes;
    bytes.reserve(static_cast<size_t>(st.st_size));
    uint8_t chunk[4096];
    size_t n;
    // Never more than the largest image, should the file have grown since its size was taken.
    while (bytes.size() <= kxdev::kFwImageMaxLength && (n = std::fread(chunk, 1, sizeof(chunk), f)) > 0)
        bytes.insert(bytes.end(), chunk, chunk + n);
    const bool ok = std::ferror(f) == 0;
    std::fclose(f);
    if (!ok) {
        if (error) *error = "cannot read " + path;
        return false;
    }
    if (bytes.size() > kxdev::kFwImageMaxLength) {
        if (error)
            *error = path + " grew past " + std::to_string(kxdev::kFwImageMaxLength) + " bytes while it was read";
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

void Host::ReportPacketMisuse() {
    const std::vector<std::string> found = kxsim::WdmIrpViolations();
    if (found.size() < g_packetMisuseReported) g_packetMisuseReported = 0;
    for (size_t i = g_packetMisuseReported; i < found.size(); ++i) kxsim::ReportBug("request packet: " + found[i]);
    g_packetMisuseReported = found.size();
}

void Host::HaltAdapter() {
    if (context_ == nullptr) return;
    StopHangChecks();
    const kxsim::UsbBus::Stats before = bus_ != nullptr ? bus_->GetStats() : kxsim::UsbBus::Stats{};
    const uint64_t start = kxsim::Now();
    if (Ndis51()) {
        kxsim::Ndis51HostDriver().chars.HaltHandler(context_);
    } else {
        Handlers().HaltHandlerEx(context_, removed_ ? NdisHaltDeviceSurpriseRemoved : NdisHaltDeviceDisabled);
    }
    if (bus_ != nullptr) {
        const kxsim::UsbBus::Stats after = bus_->GetStats();
        haltBulkOut_.answered = after.bulkOutByDevice - before.bulkOutByDevice;
        haltBulkOut_.cancelled = after.bulkOutCancelled - before.bulkOutCancelled;
    }
    haltBulkOut_.millis = (kxsim::Now() - start) / 10000;
    // The halt handler has returned: every transfer the miniport handed to the bus has come back to it (a
    // completion after this point would run on memory the halt freed).
    if (bus_ != nullptr && bus_->LiveCount() != 0)
        kxsim::ReportBug("halt returned with " + std::to_string(bus_->LiveCount()) +
                         " USB transfers still with the bus (their completions would follow the halt)");
    ReportPacketMisuse();
    // Whatever the miniport still had to complete is completed now.
    const auto observers = haltObservers_;
    for (const auto& [id, observer] : observers) observer();
    context_ = nullptr;
    kxsim::NdisHostFreeAdapterHandle(adapterHandle_);
    adapterHandle_ = nullptr;
}

namespace {
size_t PauseCompletions() {
    size_t n = 0;
    for (const auto& c : kxsim::NdisHostCalls())
        if (c.call == "NdisMPauseComplete") ++n;
    return n;
}
constexpr uint64_t kDefaultHangCheckSeconds = 2;  // NDIS's check-for-hang period when the miniport sets none
}  // namespace

PauseResult Host::Pause(uint64_t maxWait100ns) {
    PauseResult r;
    if (context_ == nullptr || Handlers().PauseHandler == nullptr) return r;
    const size_t before = PauseCompletions();
    NDIS_MINIPORT_PAUSE_PARAMETERS* params = nullptr;
    r.status = Handlers().PauseHandler(context_, params);
    if (r.status != NDIS_STATUS_PENDING) {
        r.completed = true;
        return r;
    }
    r.pending = true;
    r.completed = kxsim::RunUntil([&] { return PauseCompletions() > before; }, maxWait100ns);
    return r;
}

NDIS_STATUS Host::Restart() {
    if (context_ == nullptr || Handlers().RestartHandler == nullptr) return NDIS_STATUS_FAILURE;
    return Handlers().RestartHandler(context_, nullptr);
}

uint64_t Host::HangCheckPeriod() const {
    // The interval the miniport asked for when it set its attributes; NDIS's own 2 s when it gave none.
    UINT seconds = 0;
    if (adapterHandle_ != nullptr) {
        if (Ndis51()) {
            seconds = kxsim::Ndis51HostAdapterCounts(adapterHandle_).hangCheckSeconds;
        } else {
            const kxsim::NdisAdapterAttributes a = kxsim::NdisHostAttributes(adapterHandle_);
            if (a.hasRegistration) seconds = a.registration.CheckForHangTimeInSeconds;
        }
    }
    return (seconds == 0 ? kDefaultHangCheckSeconds : seconds) * 10000000ull;
}

bool Host::CheckForHangOnce() {
    if (context_ == nullptr) return false;
    ++hangChecks_;
    bool hang = false;
    const uint32_t resetsBefore = resets_;
    const uint64_t at = kxsim::Now();
    if (Ndis51()) {
        const auto& chars = kxsim::Ndis51HostDriver().chars;
        hang = chars.CheckForHangHandler != nullptr && chars.CheckForHangHandler(context_);
        if (hang && chars.ResetHandler != nullptr) {
            BOOLEAN addressing = FALSE;
            chars.ResetHandler(&addressing, context_);
            ++resets_;
        }
    } else {
        hang = Handlers().CheckForHangHandlerEx != nullptr && Handlers().CheckForHangHandlerEx(context_);
        if (hang && Handlers().ResetHandlerEx != nullptr) {
            BOOLEAN addressing = FALSE;
            Handlers().ResetHandlerEx(context_, &addressing);
            ++resets_;
        }
    }
    if (hang) ++hangsReported_;
    if (resets_ != resetsBefore && resetTimes_.size() < kResetTimesKept) resetTimes_.push_back(at);
    return hang;
}

void Host::StartHangChecks() {
    if (hangAlive_ || context_ == nullptr) return;
    hangAlive_ = std::make_shared<bool>(true);
    const uint64_t period = HangCheckPeriod();
    auto tick = std::make_shared<std::function<void()>>();
    *tick = [this, period, alive = std::weak_ptr<bool>(hangAlive_),
             weakTick = std::weak_ptr<std::function<void()>>(tick)] {
        if (!alive.lock() || context_ == nullptr) return;
        CheckForHangOnce();
        if (auto t = weakTick.lock()) hangTimer_ = kxsim::ScheduleAfter(period, *t);
    };
    hangTick_ = tick;
    hangTimer_ = kxsim::ScheduleAfter(period, *tick);
}

void Host::Run(uint64_t span100ns) {
    const uint64_t now = kxsim::Now();
    const uint64_t end = now + std::min(span100ns, UINT64_MAX - now);
    for (;;) {
        ServeOs();
        if (kxsim::Now() >= end) return;
        RunToOrWake(end);
    }
}

bool Host::RunUntil(const std::function<bool()>& pred, uint64_t maxSpan100ns) {
    if (osServices_.empty()) return kxsim::RunUntil(pred, maxSpan100ns);
    const uint64_t now = kxsim::Now();
    const uint64_t end = now + std::min(maxSpan100ns, UINT64_MAX - now);
    for (;;) {
        ServeOs();
        if (pred()) return true;
        const uint64_t n = kxsim::Now();
        if (n >= end) return false;
        RunToOrWake(std::min(end, n + kxsim::Ms(1)));
    }
}

void Host::RunToOrWake(uint64_t until) {
    const uint64_t now = kxsim::Now();
    if (until <= now) return;
    if (osServices_.empty() || serving_) {
        kxsim::RunFor(until - now);
        return;
    }
    if (osWoken_) return;
    LARGE_INTEGER timeout;
    timeout.QuadPart = -static_cast<LONGLONG>(until - now);
    KeWaitForSingleObject(&osWake_, Executive, KernelMode, FALSE, &timeout);
    kxsim::RunFor(0);  // the DPCs and callbacks already due run before the host thread goes on, as after RunFor
}

uint64_t Host::AddOsService(std::function<void()> work) {
    if (osServices_.empty()) KeInitializeEvent(&osWake_, SynchronizationEvent, FALSE);
    osServices_.emplace_back(++lastOsService_, std::move(work));
    return lastOsService_;
}

void Host::RemoveOsService(uint64_t id) {
    osServices_.erase(
        std::remove_if(osServices_.begin(), osServices_.end(), [id](const auto& s) { return s.first == id; }),
        osServices_.end());
}

void Host::WakeOsServices() {
    if (osServices_.empty()) return;
    osWoken_ = true;
    KeSetEvent(&osWake_, 0, FALSE);
}

void Host::ServeOs() {
    if (!osWoken_ || serving_) return;
    osWoken_ = false;
    serving_ = true;
    // A service may remove itself (or another) while it works: each runs from a copy of the list, and only
    // while it is still registered.
    const auto services = osServices_;
    for (const auto& [id, work] : services) {
        const bool registered =
            std::any_of(osServices_.begin(), osServices_.end(), [id = id](const auto& s) { return s.first == id; });
        if (registered) work();
    }
    serving_ = false;
}

void Host::StopHangChecks() {
    hangAlive_.reset();
    hangTick_.reset();
    if (hangTimer_ != 0) kxsim::CancelScheduled(hangTimer_);
    hangTimer_ = 0;
}

uint64_t Host::AddHaltObserver(std::function<void()> observer) {
    haltObservers_.emplace_back(++lastHaltObserver_, std::move(observer));
    return lastHaltObserver_;
}

void Host::RemoveHaltObserver(uint64_t id) {
    std::erase_if(haltObservers_, [id](const auto& o) { return o.first == id; });
}

void Host::SurpriseRemove() {
    if (context_ == nullptr || removed_) return;
    removed_ = true;
    if (bus_ && !bus_->Removed()) bus_->Unplug();
    if (Ndis51()) {
        // The NDIS 5.1 PnP event handler.
        const auto handler = kxsim::Ndis51HostDriver().chars.PnPEventNotifyHandler;
        if (handler != nullptr) handler(context_, NdisDevicePnPEventSurpriseRemoved, nullptr, 0);
        return;
    }
    if (Handlers().DevicePnPEventNotifyHandler == nullptr) return;
    NET_DEVICE_PNP_EVENT event{};
    event.Header.Type = NDIS_OBJECT_TYPE_DEFAULT;
    event.Header.Revision = NDIS_OBJECT_TYPE_DEFAULT_DEVICE_PNP_EVENT_REVISION;
    event.Header.Size = sizeof(event);
    event.DevicePnPEvent = NdisDevicePnPEventSurpriseRemoved;
    Handlers().DevicePnPEventNotifyHandler(context_, &event);
}

void Host::Shutdown(NDIS_SHUTDOWN_ACTION action) {
    if (context_ == nullptr || Handlers().ShutdownHandlerEx == nullptr) return;
    Handlers().ShutdownHandlerEx(context_, action);
}

HaltReport Host::Report() const {
    HaltReport r;
    // Counted by NDIS as the blocks come and go: the trace ring may have dropped the driver's own line.
    // With several adapters on the kernel, the blocks this adapter's handle took and gave back; an NDIS 5.1
    // driver allocates without a handle, so its blocks (all its adapters' together) are the handle-less ones.
    const kxsim::NdisMemoryCounts counts = !sharesKernel_
                                               ? kxsim::NdisHostMemoryCounts()
                                               : kxsim::NdisHostMemoryCountsOf(Ndis51() ? nullptr : reportHandle_);
    r.driverAllocs = counts.allocs;
    r.driverFrees = counts.frees;
    r.poolOutstanding = kxsim::PoolOutstanding();
    for (auto& t : kxsim::PoolByTag())
        if (t.bytesOutstanding != 0 || t.allocs != t.frees) r.leakedTags.push_back(t);
    r.traceSummary = kxsim::TraceSummary();
    return r;
}

}  // namespace kxhost
