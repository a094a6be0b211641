// The emulated chip's boot loader and firmware, as the driver observes them. The model sits in front of the
// chip's USB face (ChipUsbDevice, or a device wrapping it such as TxDevice) and takes the bulk-out
// transfers of the command pipe (endpoint 0x04) and the firmware pipe (0x05); every other transfer goes on
// to the device behind it.
//
// Boot loader: register 0x1134 (bus 0x80021134) reads 1 (ready to load). It answers the restart (0xEF),
// start-to-load (0x01) and start-to-run (0x02) packets with an event that echoes the packet's sequence,
// collects image data (0xEE) without answering, checks the image when told to run it (firmware_image.h)
// and, after a configurable delay, reports the firmware running (register 0x1134 = 2) and its version.
// Firmware: takes firmware command messages (32-byte header, command 0xED) on the command pipe, keeps the
// state they imply and answers those whose header asks for an answer (byte 11 = 1) with a command-result
// event. A restart packet on the firmware pipe returns the chip to its boot loader. Events go out on the
// frame pipe (0x84) through the chip's bulk-in queue. Tests can also send unsolicited events.
//
// Every protocol error the driver makes (bad header, missing tail padding, a sequence that does not follow
// the previous one, data beyond the announced image, a command before the firmware runs) is recorded as a
// violation; tests treat any violation as a failure.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include <string>
#include <vector>
#include "platform/kernel/model_lock.h"

#include "platform/usbbus/usb_bus.h"
#include "sim/device/chip_usb_device.h"

namespace kxdev {

constexpr uint8_t kFwCommandEndpoint = 0x04;
constexpr uint8_t kFwDownloadEndpoint = 0x05;
constexpr uint8_t kFwEventEndpoint = 0x84;
constexpr uint32_t kFwStatusRegister = 0x80021134;   // logical 0x1134
constexpr uint32_t kFwVersionRegister = 0x80021004;  // logical 0x1004
constexpr uint32_t kFwStatusReady = 0x1;
constexpr uint32_t kFwStatusRunning = 0x2;
constexpr uint32_t kFwTailPad = 4;

struct FirmwareConfig {
    uint64_t runDelay = 300000;     // 30 ms from start-to-run to "running"
    uint64_t bulkOutLatency = 100;  // 10 us until a firmware or command packet completes
    uint64_t answerLatency = 500;   // 50 us after that until its answer event is queued
};

// One firmware or command packet as the firmware took it.
struct FwPacketRecord {
    uint8_t endpoint = 0;
    uint16_t length = 0;  // header length field
    uint16_t portQueue = 0;
    uint8_t command = 0;     // byte 4
    uint8_t setQuery = 0;    // byte 6
    uint8_t seq = 0;         // byte 7
    uint8_t extCommand = 0;  // byte 9 (command messages)
    uint8_t option = 0;      // byte 11 (command messages)
    uint32_t transferLength = 0;
    std::vector<uint8_t> payload;  // bytes after the header (12 for download packets, 32 for messages)
    uint64_t time = 0;
};

// The state the firmware keeps from the commands it took.
struct FirmwareState {
    bool running = false;
    uint32_t runs = 0;         // images started
    uint32_t imageLength = 0;  // announced by start-to-load
    uint32_t loadedBytes = 0;
    bool radioOn = true;
    uint32_t radioCommands = 0;  // radio on/off commands taken (0x05)
    uint8_t controlChannel = 0, centralChannel = 0, bandwidth = 0, txStreams = 0, rxStreams = 0;
    uint32_t channelSwitches = 0;
    uint8_t pmNumber = 0, pmState = 0;
    std::array<uint8_t, 6> pmBssid{};
    uint32_t pmRxFilter = 0;
    uint8_t pmDtim = 0, pmBssIndex = 0, pmWakeValue = 0;
    uint16_t pmBeaconPeriod = 0;
    uint32_t pmAid = 0;
    uint32_t pmWord24 = 0;     // bytes 24-27 of the last PM-state command
    uint32_t pmCommands = 0;   // PM-state commands taken (0x07)
    uint32_t edcaEntries = 0;  // entries of the last EDCA command
    struct Edca {
        bool valid = false;
        uint8_t aifsn = 0, cwMin = 0;
        uint16_t cwMax = 0, txop = 0;
    };
    std::array<Edca, 4> edca{};
    uint8_t slotTime = 0, sifs = 0, rifs = 0;
    uint16_t eifs = 0;
    std::map<uint32_t, uint32_t> ledBehavior;  // LED number -> behaviour
    uint32_t ledCommands = 0;
    uint8_t fwLogLevel = 0;
    uint8_t thermalHighEnable = 0, thermalHigh = 0, thermalLowEnable = 0, thermalLow = 0;
    int efuseBufferSource = -1;
    uint8_t beaconHwBss = 0, beaconExtBss = 0, beaconEnable = 0;
    uint16_t beaconPeriod = 0;
};

class FirmwareDevice : public kxsim::UsbDeviceModel, public std::enable_shared_from_this<FirmwareDevice> {
  public:
    // `inner` is the device model behind the firmware (the chip itself when empty).
    explicit FirmwareDevice(std::shared_ptr<ChipUsbDevice> chip, std::shared_ptr<kxsim::UsbDeviceModel> inner = nullptr,
                            FirmwareConfig config = FirmwareConfig{});
    ~FirmwareDevice() override;

    ChipUsbDevice& Chip() { return *chip_; }

    // ---- UsbDeviceModel ----
    kxsim::UsbSpeed Speed() const override { return inner_->Speed(); }
    std::vector<uint8_t> DeviceDescriptor() const override { return inner_->DeviceDescriptor(); }
    std::vector<uint8_t> ConfigurationDescriptor() const override { return inner_->ConfigurationDescriptor(); }
    std::u16string Description() const override { return inner_->Description(); }
    void Attached(kxsim::UsbBus* bus) override;
    void Submit(const kxsim::UsbTransfer& t) override;
    void Ended(uint64_t id) override { inner_->Ended(id); }
    void SetConfiguration(uint8_t value) override { inner_->SetConfiguration(value); }
    void PipeReset(uint8_t endpoint) override { inner_->PipeReset(endpoint); }
    void PortCycled() override;
    void Unplugged() override { inner_->Unplugged(); }

    // ---- controls ----
    void SetRunDelay(uint64_t delay100ns);
    void SetBulkOutLatency(uint64_t delay100ns);
    void SetAnswerLatency(uint64_t delay100ns);
    // Answers are sent (default) or withheld; the next `count` answers are dropped.
    void SetAnswers(bool on);
    void DropAnswers(uint32_t count);
    // The boot loader never starts an image (the status register keeps saying "not running").
    void SetNeverRun(bool on);
    // The chip loses its firmware (as when its power went in a sleep state): back to the boot loader, register
    // 0x1134 reads "ready to load".
    void LoseFirmware();
    // The chip loses its power (suspended in D3): its registers (ChipUsbDevice::LosePower), its firmware and
    // what the firmware was told (radio, power state, beacons) are gone; the counts stay.
    void LosePower();
    // Called (at DISPATCH_LEVEL, from the device's context) when the firmware starts or stops running and
    // when it switches channel.
    void SetRunningObserver(std::function<void(bool)> observer);
    void SetChannelObserver(std::function<void(unsigned)> observer);
    // Sees each beacon-offload command (enable, beacon period in TU), after it was taken.
    void SetBeaconObserver(std::function<void(bool, uint16_t)> observer);

    // ---- unsolicited events and raw buffers on the frame pipe ----
    void SendEvent(std::vector<uint8_t> bytes);
    void SendFwLog(const std::string& text);
    void SendBeaconLoss(const std::array<uint8_t, 6>& bssid);
    void SendThermal(uint8_t type, uint8_t temperature);
    void SendBeaconUpdate();
    // A beacon the radio heard (whatever the receive filter keeps). While the station dozes (PM4 entered by
    // the PM-state command) the firmware watches its BSS's beacons and, when they stop for ten beacon periods,
    // sends the beacon-loss event once for that BSSID.
    void HearBeacon(const std::array<uint8_t, 6>& bssid);

    // ---- observation ----
    FirmwareState State() const;
    bool Running() const;
    std::vector<FwPacketRecord> Packets() const;
    std::vector<FwPacketRecord> Packets(uint8_t endpoint) const;
    std::vector<std::string> Violations() const;
    uint64_t AnswersSent() const;
    void ClearLog();

  private:
    bool TakesTransfer(const kxsim::UsbTransfer& t);
    // Both run with mu_ held; they return the answer to queue (empty: none).
    std::vector<uint8_t> RunDownloadPacket(const FwPacketRecord& p, const std::vector<uint8_t>& data);
    std::vector<uint8_t> RunCommand(const FwPacketRecord& p);
    void CheckSequence(const FwPacketRecord& p);
    void Violation(const std::string& what);
    void QueueAnswer(std::vector<uint8_t> bytes, uint64_t delay);
    void EnterBootLoader();
    void StartImage();
    // The beacon watch of one doze (dozeGeneration_): every 100 ms until the doze ends or the event went.
    void WatchBeacons(uint64_t generation);

    std::shared_ptr<ChipUsbDevice> chip_;
    std::shared_ptr<kxsim::UsbDeviceModel> inner_;
    FirmwareConfig config_;
    kxsim::UsbBus* bus_ = nullptr;

    mutable kxsim::ModelMutex mu_;
    FirmwareState state_;
    std::vector<uint8_t> image_;
    bool answers_ = true;
    uint32_t dropAnswers_ = 0;
    bool neverRun_ = false;
    uint64_t answersSent_ = 0;
    uint64_t generation_ = 0;  // bumped by every restart: a pending start from before it is void
    std::vector<FwPacketRecord> packets_;
    std::vector<std::string> violations_;
    std::function<void(bool)> runningObserver_;
    std::function<void(unsigned)> channelObserver_;
    std::function<void(bool, uint16_t)> beaconObserver_;
    // The beacon watch while dozing: the last beacon heard per BSSID (bounded), the doze's start and number.
    std::map<std::array<uint8_t, 6>, uint64_t> lastBeacon_;
    bool dozing_ = false;
    uint64_t dozeStart_ = 0;
    uint64_t dozeGeneration_ = 0;
};

}  // namespace kxdev
