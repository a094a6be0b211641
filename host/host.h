// The host plays the operating system: it loads a driver module, calls DriverEntry and the miniport
// handlers, runs virtual time and reports what was left behind.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/registry_file.h"
#include "platform/kernel/sim_kernel.h"
#include "platform/ndis/ndis_host.h"
#include "sim/device/chip_usb_device.h"
#include "sim/device/firmware.h"
#include "sim/device/rx_device.h"
#include "sim/device/tx_device.h"

namespace kxhost {

using DriverEntryFn = NTSTATUS (*)(PDRIVER_OBJECT, PUNICODE_STRING);

// A pause as the operating system sees it: the handler's answer and, when it pended, whether the miniport
// completed it within the wait.
struct PauseResult {
    NDIS_STATUS status = NDIS_STATUS_FAILURE;
    bool pending = false;
    bool completed = false;
};

struct HaltReport {
    uint64_t driverAllocs = 0;  // the driver's pool blocks as NDIS handed them out and took them back
    uint64_t driverFrees = 0;
    uint64_t poolOutstanding = 0;
    std::vector<kxsim::TagCount> leakedTags;  // tags with blocks still allocated
    std::string traceSummary;
};

class Host {
  public:
    explicit Host(uint64_t seed = 1);
    ~Host();
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    // Loads a driver module from a file (dlopen) and resolves its one entry, DriverEntry.
    bool LoadModule(const std::string& path, std::string* error);
    // Uses an entry linked into the calling program (unit tests).
    void UseEntry(DriverEntryFn entry) { entry_ = entry; }

    NTSTATUS CallDriverEntry();
    const NDIS_MINIPORT_DRIVER_CHARACTERISTICS& Handlers() const;
    // The loaded driver registered an NDIS 5.1 miniport (ostrel): initialize and halt go through its 5.1
    // handlers; the NDIS 6 run-state, OID and data calls have no handler to reach.
    bool Ndis51() const;
    void Unload();

    // The adapter's registry key: fed into the adapter's configuration before its initialize handler runs.
    void SetRegistry(const RegistryFile& file) { registry_ = file; }
    // The NDIS version the system reports to the driver (NdisGetVersion; 6.1, 0x60001, by default). Set it
    // before the driver is loaded: its DriverEntry reads it once.
    void SetNdisVersion(uint32_t version);
    const RegistryFile& Registry() const { return registry_; }
    // The emulated chip that each new adapter gets on its USB bus (on by default); off leaves the adapter
    // without a device.
    void SetEmulatedChip(bool on, const kxdev::ChipUsbConfig& config = kxdev::ChipUsbConfig{}) {
        emulatedChip_ = on;
        chipConfig_ = config;
    }
    // Called with each new adapter's emulated chip before it goes on the bus (to program its efuse, say).
    void SetChipSetup(std::function<void(kxdev::ChipUsbDevice&)> setup) { chipSetup_ = std::move(setup); }
    // The firmware file the host serves to the driver ("FW_4418.bin"): the given bytes, or a generated image
    // when none is given.
    void SetFirmwareImage(std::vector<uint8_t> image) { firmwareImage_ = std::move(image); }
    // Reads the firmware file from a path; false (with the reason) when it cannot be read or is larger than the
    // chip's largest image (kxdev::kFwImageMaxLength; its size is checked before a byte is read).
    bool SetFirmwareFile(const std::string& path, std::string* error);
    const std::vector<uint8_t>& FirmwareImage() const { return firmwareImage_; }
    // The chip's boot loader and firmware of the current (or last) adapter; empty without one.
    std::shared_ptr<kxdev::FirmwareDevice> Firmware() const { return firmware_; }
    // The chip and bus of the current (or last) adapter; empty without one.
    std::shared_ptr<kxdev::ChipUsbDevice> Chip() const { return chip_; }
    std::shared_ptr<kxsim::UsbBus> Bus() const { return bus_; }
    // The operating system suspends the device once its miniport went to D3: the chip's power goes, and with
    // it its registers and firmware (nothing without an emulated chip).
    void SuspendDevice() {
        if (firmware_) firmware_->LosePower();
    }
    // The chip's transmit side, when it is on an air (frames it takes from the driver go on the air from here).
    std::shared_ptr<kxdev::TxDevice> TxSide() const { return tx_; }
    // The chip's receive side (on the air only): what its radio hears, packed for the frame pipe.
    std::shared_ptr<kxdev::RxDevice> RxSide() const { return rx_; }
    // The beacons and probe responses the adapters' radios heard on the air (before the chip's receive filter)
    // that carry this BSSID (Address 3); up to kHeardBssLimit BSSIDs are counted, the first ones heard.
    uint64_t HeardFromBss(const std::array<uint8_t, 6>& bssid) const;
    static constexpr size_t kHeardBssLimit = 4096;
    // Puts the emulated chip's radio on a medium, tuned to the channel its firmware is on (1 until the driver
    // sets one) and following every channel switch. Creates the next adapter's chip, with its transmit side
    // between the firmware and the USB face, now when there is none, so that the radio exists before the
    // adapter initializes (without an air the chip has no transmit side: its USB face keeps the frame pipes'
    // transfers). Returns the chip's radio (nullopt without an emulated chip). The medium must outlive the
    // attachment: DetachAir before it goes.
    std::optional<kxsim::Medium::RadioId> AttachAir(kxsim::Medium* medium);
    void DetachAir();
    // Creates an adapter through the registered initialize handler; the adapter context on success.
    NDIS_STATUS InitializeAdapter();
    NDIS_HANDLE AdapterContext() const { return context_; }
    NDIS_HANDLE AdapterHandle() const { return adapterHandle_; }
    void HaltAdapter();
    // Reports each misuse of a request packet the platform found since the last report as a bug of the run.
    void ReportPacketMisuse();

    // Run-state calls of the operating system. A pause that pends is waited for (up to maxWait of virtual
    // time) until the miniport calls NdisMPauseComplete.
    PauseResult Pause(uint64_t maxWait100ns);
    NDIS_STATUS Restart();
    // NDIS's hang check: from a successful initialize to the halt, the check-for-hang handler runs at the
    // interval the miniport set in its attributes (NDIS's 2 s when it set none), at DISPATCH_LEVEL; a
    // reported hang is followed by the reset handler, as NDIS does. SetHangChecks(false) before the
    // initialize keeps them off (tests that drive the handlers themselves); StartHangChecks starts them on
    // an adapter that runs without.
    void SetHangChecks(bool on) { hangChecksOn_ = on; }
    void StartHangChecks();
    void StopHangChecks();
    // One check as NDIS makes it, with the reset that follows a reported hang; true when it reported one.
    bool CheckForHangOnce();
    uint64_t HangCheckPeriod() const;
    uint32_t HangChecks() const { return hangChecks_; }
    uint32_t HangsReported() const { return hangsReported_; }
    uint32_t Resets() const { return resets_; }
    // When the resets were asked (the first kResetTimesKept of them), in virtual time.
    static constexpr size_t kResetTimesKept = 64;
    const std::vector<uint64_t>& ResetTimes() const { return resetTimes_; }
    // The device is pulled out of its port: the bus fails every transfer, and NDIS tells the miniport with
    // the surprise-removal PnP event. The later halt carries NdisHaltDeviceSurpriseRemoved.
    void SurpriseRemove();
    bool Removed() const { return removed_; }
    // How the bulk-out transfers that ended during the last halt ended, as the bus counted them: answered
    // by the device or cancelled by the miniport.
    struct HaltBulkOut {
        uint64_t answered = 0;
        uint64_t cancelled = 0;
        uint64_t millis = 0;  // the halt's length in virtual time
    };
    HaltBulkOut LastHaltBulkOut() const { return haltBulkOut_; }
    // System shutdown (power-off or bug check) through the shutdown handler.
    void Shutdown(NDIS_SHUTDOWN_ACTION action);

    // Runs virtual time on the host thread. While the operating system's services are registered, they do
    // the work they were woken for at every hand-over back to the host thread in the span.
    void Run(uint64_t span100ns);
    // As kxsim::RunUntil (pred checked at every hand-over back to the host, at least every millisecond),
    // the services served as in Run.
    bool RunUntil(const std::function<bool()>& pred, uint64_t maxSpan100ns);

    // The operating system's own services beside the miniport (its supplicant, which answers key handshakes
    // for as long as a connection lasts): each is woken from any context and at any IRQL (WakeOsServices,
    // from a receive observer for instance) and does its work on the host thread at PASSIVE_LEVEL, as the
    // system's services do, the next time the host thread runs virtual time through Run or RunUntil. A
    // service's work never runs inside another's.
    uint64_t AddOsService(std::function<void()> work);
    void RemoveOsService(uint64_t id);
    void WakeOsServices();
    HaltReport Report() const;
    // Called when the halt handler has returned, while the adapter's handle and its records still exist
    // (the operating system's sides read what the miniport completed up to the end there).
    uint64_t AddHaltObserver(std::function<void()> observer);
    void RemoveHaltObserver(uint64_t id);

    // Another adapter of the driver `first` runs: the same simulated kernel, NDIS model and driver (one
    // miniport driver, several adapters, as NDIS allows); its own registry key, emulated chip, USB bus and
    // adapter handle. It neither starts nor stops the kernel, never calls DriverEntry and never unloads
    // the driver; `first` must outlive it. Both hosts then share the kernel: NativeWifiOs keeps to each
    // one's indications, sends and received frames, and Report gives each adapter's own allocation and
    // free counts (the pool figures stay the kernel's, all adapters together).
    struct AnotherAdapterOf {
        Host& first;
    };
    explicit Host(AnotherAdapterOf of);
    // Another driver on the kernel of `first`: the same simulated kernel, NDIS models and air, its own
    // module (LoadModule), DriverEntry and adapters (an NDIS 5.1 miniport beside an NDIS 6 one, as one system
    // runs both). It neither starts nor stops the kernel; it unloads its own driver and module when it goes,
    // and `first` must outlive it.
    struct AnotherDriverOn {
        Host& first;
    };
    explicit Host(AnotherDriverOn on);
    bool SharesKernel() const { return sharesKernel_; }

  private:
    // The emulated chip of the next adapter: its USB face, transmit side and firmware, not yet on a bus.
    void CreateDevice();
    // Runs the woken services' work (not inside a service's own work).
    void ServeOs();
    // Runs virtual time up to `until`, returning early when the services are woken.
    void RunToOrWake(uint64_t until);

    DriverEntryFn entry_ = nullptr;
    void* module_ = nullptr;
    DRIVER_OBJECT driverObject_{};
    UNICODE_STRING registryPath_{};
    std::u16string registryPathText_;
    NDIS_HANDLE adapterHandle_ = nullptr;
    NDIS_HANDLE context_ = nullptr;
    bool unloaded_ = false;
    bool emulatedChip_ = true;
    kxdev::ChipUsbConfig chipConfig_;
    std::function<void(kxdev::ChipUsbDevice&)> chipSetup_;
    std::shared_ptr<kxdev::ChipUsbDevice> chip_;
    std::shared_ptr<kxdev::FirmwareDevice> firmware_;
    std::shared_ptr<kxdev::TxDevice> tx_;
    std::shared_ptr<kxdev::RxDevice> rx_;
    // HeardFromBss's counts, shared with the chip's air receiver.
    std::shared_ptr<std::map<std::array<uint8_t, 6>, uint64_t>> heardBss_ =
        std::make_shared<std::map<std::array<uint8_t, 6>, uint64_t>>();
    bool deviceFresh_ = false;  // chip_ was made for the next adapter and is on no bus yet
    kxsim::Medium* air_ = nullptr;
    std::vector<uint8_t> firmwareImage_;
    std::shared_ptr<kxsim::UsbBus> bus_;
    RegistryFile registry_;
    bool removed_ = false;
    HaltBulkOut haltBulkOut_;
    bool hangChecksOn_ = true;
    uint32_t hangChecks_ = 0;
    uint32_t hangsReported_ = 0;
    uint32_t resets_ = 0;
    std::vector<uint64_t> resetTimes_;
    uint64_t hangTimer_ = 0;
    std::shared_ptr<bool> hangAlive_;
    std::shared_ptr<std::function<void()>> hangTick_;
    Host* first_ = nullptr;  // set on another adapter's host: the host that owns the kernel and driver
    const DRIVER_OBJECT* driverOf_ = &driverObject_;  // the driver object this host's adapters belong to
    bool ownModule_ = false;                          // another driver on a shared kernel: its module is this host's
    bool sharesKernel_ = false;                       // more than one adapter's host runs on this kernel
    NDIS_HANDLE reportHandle_ = nullptr;              // the handle of the current (or last) adapter, for its counts
    std::vector<std::pair<uint64_t, std::function<void()>>> osServices_;
    std::vector<std::pair<uint64_t, std::function<void()>>> haltObservers_;
    uint64_t lastHaltObserver_ = 0;
    uint64_t lastOsService_ = 0;
    KEVENT osWake_{};  // a synchronization event: set by WakeOsServices, consumed by the host thread's wait
    bool osWoken_ = false;
    bool serving_ = false;
};

}  // namespace kxhost
