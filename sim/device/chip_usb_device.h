// The emulated chip 4418 as the USB bus sees it: descriptors (one configuration, one interface, two
// bulk-in endpoints with 0x84 first, six bulk-out endpoints), the vendor control requests for registers,
// MAC register blocks, efuse and device commands, a register file at bus addresses, an efuse image, and
// bulk endpoints that accept and hold transfers. Faults are injected per transfer.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>

#include <optional>
#include <set>
#include <string>
#include <vector>
#include "platform/kernel/model_lock.h"

#include "platform/usbbus/usb_bus.h"
#include "sim/device/rx_units.h"

namespace kxdev {

class WtblModel;
class MacRegsModel;
class DiagRegsModel;
class TsfModel;

// The register file: bus address -> value.
using RegisterFile = std::map<uint32_t, uint32_t>;

// Chip behaviour behind a range of bus addresses (the wireless-client table, the MAC block): the register
// file keeps the values, a hook sees the power-on reset and the driver's accesses in its range and adds
// what the chip does. Called with the device's lock held: a hook works on `regs` and never calls back
// into the device.
class RegisterHook {
  public:
    virtual ~RegisterHook() = default;
    // After the register file was reset to its power-on values.
    virtual void PowerOn(RegisterFile& regs) { (void)regs; }
    // A driver read: the value the chip answers (the stored one unless the chip changes it).
    virtual uint32_t Read(uint32_t busAddress, uint32_t stored, RegisterFile& regs) {
        (void)busAddress;
        (void)regs;
        return stored;
    }
    // A driver write, after the value was stored.
    virtual void Written(uint32_t busAddress, uint32_t value, RegisterFile& regs) {
        (void)busAddress;
        (void)value;
        (void)regs;
    }
};

struct ChipUsbConfig {
    kxsim::UsbSpeed speed = kxsim::UsbSpeed::High;
    uint8_t bulkInCount = 2;       // endpoints 0x84, 0x85, ...
    uint8_t bulkOutCount = 6;      // endpoints 0x04, 0x05, ...
    uint8_t interruptCount = 0;    // interrupt IN endpoints after the bulk ones (0x8A, ...)
    uint8_t isochronousCount = 0;  // isochronous OUT endpoints after those (0x0A, ...)
    std::u16string description = u"802.11n USB Wireless LAN Adapter";
};

// What happens to a transfer that meets an injected fault.
enum class UsbFault {
    NoData,        // the device answers with an error and no data (a stall)
    NoAnswer,      // the device never answers (the host's time-out or cancel ends the transfer)
    Slow,          // the device answers normally, after the fault's delay
    RemoveDuring,  // the device is pulled while the transfer is in flight (after the fault's delay)
    Error,         // the device answers with an error status after the delay (bulk transfers)
};

class ChipUsbDevice : public kxsim::UsbDeviceModel, public std::enable_shared_from_this<ChipUsbDevice> {
  public:
    explicit ChipUsbDevice(ChipUsbConfig config = ChipUsbConfig{});
    ~ChipUsbDevice() override;

    static constexpr uint8_t kVendorDeviceCommand = 0x01;
    static constexpr uint8_t kVendorWriteMacBlock = 0x06;
    static constexpr uint8_t kVendorReadMacBlock = 0x07;
    static constexpr uint8_t kVendorReadEfuse = 0x0B;
    static constexpr uint8_t kVendorReadRegister = 0x63;
    static constexpr uint8_t kVendorWriteRegister = 0x66;
    static constexpr uint32_t kUsbSpeedRegister = 0x50022800;  // bits 0-2: 1 full speed, 3 high speed
    static constexpr uint32_t kEfuseSize = 1024;
    static constexpr uint32_t kMacBlockSize = 0x10000;

    // ---- UsbDeviceModel ----
    kxsim::UsbSpeed Speed() const override { return config_.speed; }
    std::vector<uint8_t> DeviceDescriptor() const override;
    std::vector<uint8_t> ConfigurationDescriptor() const override;
    std::u16string Description() const override { return config_.description; }
    void Attached(kxsim::UsbBus* bus) override;
    void Submit(const kxsim::UsbTransfer& t) override;
    void Ended(uint64_t id) override;
    void SetConfiguration(uint8_t value) override;
    void PipeReset(uint8_t endpoint) override;
    void PortCycled() override;

    // ---- registers (bus addresses) ----
    void SetRegister(uint32_t busAddress, uint32_t value);
    uint32_t Register(uint32_t busAddress) const;
    // count consecutive 32-bit registers from busAddress (4 bytes apart) into out, 0 for one never written:
    // what Register gives for each, read under one lock and one search.
    void Registers(uint32_t busAddress, uint32_t count, uint32_t* out) const;
    // A number that changes whenever a register may have changed (a write, a reset, a read a chip block
    // answers): what the device's own sides derive from the register file holds while it stays the same.
    uint64_t RegisterVersion() const { return registerVersion_.load(std::memory_order_acquire); }
    // Accesses to bus addresses that no window of the chip decodes (answered with 0, writes dropped).
    uint32_t StrayAccesses() const;

    // ---- chip blocks behind registers ----
    // A hook for the driver's accesses to [base, base + size) (size 0: the power-on reset only).
    void AddRegisterHook(uint32_t base, uint32_t size, std::shared_ptr<RegisterHook> hook);
    // The wireless-client table and the MAC block (wtbl_model.h, mac_regs.h).
    WtblModel& Wtbl() const { return *wtbl_; }
    MacRegsModel& Mac() const { return *mac_; }
    // The stall probes, PSE reset and queues, RF window (diag_regs.h).
    DiagRegsModel& Diag() const { return *diag_; }
    // The TSF and the time to the next TBTT (tsf_model.h).
    TsfModel& Tsf() const { return *tsf_; }
    // Switches the transfer-path stall on or off (off: the reads held meanwhile get the data queued).
    void SetTransferStall(bool on);

    // ---- efuse ----
    // Programs bytes of the efuse image; every 16-byte block touched counts as programmed.
    void ProgramEfuse(uint32_t address, const std::vector<uint8_t>& bytes);

    // ---- MAC register block (requests 0x06 and 0x07) ----
    std::vector<uint8_t> MacBlock(uint32_t offset, uint32_t length) const;

    // ---- faults ----
    // The next `count` control transfers meet the fault.
    void InjectControlFault(UsbFault fault, uint32_t count = 1, uint64_t delay100ns = 0);
    // The next `count` transfers on the bulk endpoint meet the fault.
    void InjectBulkFault(uint8_t endpoint, UsbFault fault, uint32_t count = 1, uint64_t delay100ns = 0);
    // The fault the next transfer on a bulk endpoint meets, if any (a device model in front of this one that
    // takes the endpoint's transfers asks before it does).
    std::optional<UsbFault> NextBulkFault(uint8_t endpoint) const;
    // The next `count` buffers of the frame pipe whose first unit carries a data frame go up with `lie`.
    void InjectRxLie(RxLie lie, uint32_t count = 1);
    // Buffers sent with a lie so far.
    uint32_t RxLiesSent() const;
    // After `after` more good reads, the next `count` reads of the register at this bus address stall
    // without data (other transfers pass).
    void InjectRegisterReadFault(uint32_t busAddress, uint32_t count, uint32_t after = 0);
    void ClearFaults();
    // Virtual time a normal control answer takes (default 100 us).
    void SetControlLatency(uint64_t delay100ns);
    // The device is pulled from the bus.
    void Unplug();
    // The chip loses its power while it stays on the bus (the host suspended it in D3): every register back
    // to its power-on value, the blocks behind them too; the efuse and the USB configuration stay.
    void LosePower();
    uint32_t PowerLosses() const;

    // ---- observation ----
    struct ControlRecord {
        kxsim::UsbSetup setup;
        bool in = false;
        uint32_t length = 0;
        uint64_t time = 0;
    };
    // The newest kControlLogKept control transfers, oldest first (a long run keeps its end: the log never
    // grows with the run's length).
    static constexpr size_t kControlLogKept = 65536;
    std::vector<ControlRecord> ControlLog() const;
    void ClearControlLog();
    // Bulk-out transfers received on an endpoint (the most recent ones) and their count.
    std::vector<std::vector<uint8_t>> BulkOutData(uint8_t endpoint) const;
    uint64_t BulkOutCount(uint8_t endpoint) const;
    // Reads posted and held on a bulk-in endpoint.
    size_t PendingBulkIn(uint8_t endpoint) const;
    // Data for the host on a bulk-in endpoint: fills the oldest held read, or waits for the next one.
    void QueueBulkIn(uint8_t endpoint, std::vector<uint8_t> data);
    // Transfers the device holds without answering (held reads, faults without answer).
    size_t HeldTransfers() const;
    uint32_t ResetCount() const;
    bool TestMode() const;
    uint8_t ConfigurationValue() const;
    uint32_t PortCycles() const;
    uint32_t PipeResets(uint8_t endpoint) const;
    // Every pipe reset (any endpoint) since the device was made.
    uint32_t AllPipeResets() const;
    // The transfers an injected fault met, in the order they came (the first kFaultHitsKept of them): when, on
    // which endpoint, with what, whether the host ended one the device held (its time-out, a cancel, a reset),
    // for a bulk-out transfer when the same bytes came again on its endpoint (the host sent it again) and, for
    // a held bulk-out transfer the host ended, how many transfers its endpoint took after that (the pipe went on).
    struct FaultHit {
        uint8_t endpoint = 0;
        UsbFault fault = UsbFault::NoData;
        uint64_t time = 0;
        uint32_t length = 0;
        bool held = false;                // the device held it without an answer
        std::optional<uint64_t> endedAt;  // a held transfer the host ended
        std::optional<uint64_t> sentAgainAt;
        uint64_t takenAfterEnd = 0;  // bulk-out transfers on its endpoint after the host ended it
    };
    static constexpr size_t kFaultHitsKept = 256;
    std::vector<FaultHit> FaultHits() const;
    // A bulk-out transfer a device model in front of this one took (its frames go on to the air there): looked
    // at for the bytes of a transfer a fault met.
    void SeenBulkOut(const kxsim::UsbTransfer& t);
    uint64_t FaultHitCount() const;

  private:
    struct FaultSpec {
        UsbFault fault;
        uint32_t count;
        uint64_t delay;
    };
    struct Answer {
        NTSTATUS status = STATUS_SUCCESS;
        uint32_t actual = 0;
    };
    void PowerOnDefaults();
    bool TakeFault(std::deque<FaultSpec>& q, FaultSpec* out);
    Answer RunControl(const kxsim::UsbTransfer& t);
    Answer RunBulkOut(const kxsim::UsbTransfer& t);
    void ApplyFault(const kxsim::UsbTransfer& t, const FaultSpec& f, const Answer& normal);
    static bool Decoded(uint32_t busAddress);

    ChipUsbConfig config_;
    mutable kxsim::ModelMutex mu_;
    struct HookRange {
        uint32_t base;
        uint32_t size;
        std::shared_ptr<RegisterHook> hook;
    };
    std::vector<HookRange> hooks_;
    std::shared_ptr<WtblModel> wtbl_;
    std::shared_ptr<MacRegsModel> mac_;
    std::shared_ptr<DiagRegsModel> diag_;
    std::shared_ptr<TsfModel> tsf_;
    uint32_t powerLosses_ = 0;
    void ServeHeldReads();
    uint32_t HookRead(uint32_t busAddress, uint32_t stored);
    void HookWritten(uint32_t busAddress, uint32_t value);
    kxsim::UsbBus* bus_ = nullptr;
    std::map<uint32_t, uint32_t> registers_;
    std::atomic<uint64_t> registerVersion_{0};
    void RegistersChanged() { registerVersion_.fetch_add(1, std::memory_order_acq_rel); }
    uint32_t stray_ = 0;
    std::array<uint8_t, kEfuseSize> efuse_{};
    std::array<bool, kEfuseSize / 16> efuseProgrammed_{};
    std::vector<uint8_t> macBlock_;
    std::deque<FaultSpec> controlFaults_;
    std::map<uint8_t, std::deque<FaultSpec>> bulkFaults_;
    std::deque<std::pair<RxLie, uint32_t>> rxLies_;
    uint32_t rxLiesSent_ = 0;
    struct ReadFault {
        uint32_t after;  // good reads before the stalls
        uint32_t count;  // reads left to stall
    };
    std::map<uint32_t, ReadFault> readFaults_;  // by bus address
    uint64_t controlLatency_;
    std::deque<ControlRecord> controlLog_;
    std::map<uint8_t, std::deque<std::vector<uint8_t>>> bulkOut_;
    std::map<uint8_t, uint64_t> bulkOutCount_;
    struct HeldRead {
        uint64_t id;
        uint8_t* buffer;
        uint32_t length;
    };
    std::map<uint8_t, std::deque<HeldRead>> heldReads_;
    std::map<uint8_t, std::deque<std::vector<uint8_t>>> inData_;
    std::set<uint64_t> held_;  // transfers held by a fault
    uint32_t resets_ = 0;
    bool testMode_ = false;
    uint8_t configValue_ = 0;
    uint32_t portCycles_ = 0;
    std::map<uint8_t, uint32_t> pipeResets_;
    struct HitRecord {
        FaultHit hit;
        uint64_t id = 0;
        std::vector<uint8_t> data;  // a bulk-out transfer's bytes, until they come again
    };
    void RecordHit(const kxsim::UsbTransfer& t, const FaultSpec& f);
    void SeenBulkOutLocked(const kxsim::UsbTransfer& t);
    std::vector<HitRecord> hits_;
    std::atomic<bool> bulkOutHit_{false};  // a hit keeps a bulk-out transfer's bytes
    uint64_t hitCount_ = 0;
};

}  // namespace kxdev
