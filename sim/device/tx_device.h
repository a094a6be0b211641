// The emulated chip with its transmit side: the chip's USB face (ChipUsbDevice) behind a device model that
// hands the bulk-out transfers of the frame pipes to the transmit engine and everything else (control
// transfers, bulk-in, the firmware and command pipes) to the USB face. Frames the engine takes go on the
// air through a radio on the medium, on the channel the chip is tuned to; what that radio hears goes to the
// chip's receive side (SetAirReceiver), which packs it into bulk-in buffers of the frame pipe.
#pragma once

#include <array>
#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include <optional>
#include <random>
#include "platform/kernel/model_lock.h"

#include "sim/air/medium.h"
#include "sim/device/chip_usb_device.h"
#include "sim/device/tx_checks.h"
#include "sim/device/tx_engine.h"
#include "sim/device/tx_protect.h"

namespace kxdev {

// Bulk-out endpoints of the device in configuration order O1..O6 (0x04..0x09). The driver uses O1 for
// firmware commands and O2 for firmware download and data ring 1; O3 carries management frames and data
// ring 0, O4 and O5 data rings 2 and 3, O6 data rings 4 and 5.
constexpr uint8_t kEndpointCommand = 0x04;
constexpr uint8_t kEndpointFirmwareAndData1 = 0x05;
constexpr uint8_t kEndpointMgmtAndData0 = 0x06;
constexpr uint8_t kEndpointData2 = 0x07;
constexpr uint8_t kEndpointData3 = 0x08;
constexpr uint8_t kEndpointData45 = 0x09;

class TxDevice : public kxsim::UsbDeviceModel {
  public:
    // The engine takes O3 to O6, and O2 once firmware runs (SetFirmwareRunning).
    TxDevice(std::shared_ptr<ChipUsbDevice> chip, bool fullSpeed);
    ~TxDevice() override;

    ChipUsbDevice& Chip() { return *chip_; }
    TxEngine& Engine() { return engine_; }

    // O2 carries data ring 1 once the firmware runs (before that, firmware download packets).
    void SetFirmwareRunning(bool running);
    // A radio on the medium for the chip's transmissions and receptions, tuned to channel.
    void AttachRadio(kxsim::Medium* medium, unsigned channel);
    // The chip's receive side: every frame its radio hears on the channel it is tuned to (none: the radio
    // only transmits). Takes effect for the radio attached now and later ones.
    void SetAirReceiver(kxsim::Medium::Receiver rx);
    void SetChannel(unsigned channel);
    // The chip's radio on the medium (valid while attached) and the channel it is on.
    kxsim::Medium::RadioId Radio() const { return radio_; }
    unsigned Channel() const { return channel_; }
    // Sees every frame the chip sends, after it went on the air (tests).
    void SetFrameTap(std::function<void(const TxFrameRecord&)> tap);
    // Forgets the sequence numbers sent so far (tests that play one run twice with the counters wound back).
    void ForgetSequences();
    // The transmit status of a frame sent with a packet id and a status request goes to the frame pipe
    // (0x84) after it went on the air: its packet id, WLAN index, the transmissions it took and, when its
    // receiver never acknowledged it, the retry-limit error bit. SetTxStatusAcked(false) sets that bit on
    // every status (the receiver's acknowledgements all lost).
    static constexpr uint8_t kPidRequireAck = 7;
    void SetTxStatusAcked(bool acked) { txStatusAcked_ = acked; }

    // Firmware beacons: while on, a beacon the driver hands over is the template the chip keeps; at every
    // TBTT (TSF a multiple of the beacon interval x 1,024 us: BSS 0's synchronisation interval while it is
    // on, else periodTu) the chip puts the template on the air with its own sequence number and its TSF in
    // the timestamp, and preTbtt runs a few TU before each TBTT (the firmware's beacon-update notice). Frames
    // of the broadcast/multicast queue wait for the next DTIM beacon and follow it. Off: a beacon handed over
    // while BSS 0's synchronisation is on in a beaconing mode (access point or ad hoc TSF mode) is the beacon
    // queue's template, sent at every TBTT of that synchronisation's interval in the same way until the
    // synchronisation is turned off; otherwise it goes on the air as it comes. Beacons and probe responses
    // always leave with the chip's TSF in their timestamp.
    void SetFirmwareBeacons(bool on, uint16_t periodTu, std::function<void()> preTbtt);
    uint64_t FirmwareBeaconsSent() const { return firmwareBeacons_.load(); }

    // The chip's transmit buffer, in 128-byte pages: the frames it took wait there, one exchange on the air
    // at a time, until their exchange ends. A bulk-out transfer is taken only while its bytes fit beside
    // those held (or nothing is held); until then it stays unanswered, as the chip's endpoint NAKs.
    static constexpr uint32_t kTxBufferPages = 384;
    uint32_t HeldPages() const;

    // ---- UsbDeviceModel ----
    kxsim::UsbSpeed Speed() const override { return chip_->Speed(); }
    std::vector<uint8_t> DeviceDescriptor() const override { return chip_->DeviceDescriptor(); }
    std::vector<uint8_t> ConfigurationDescriptor() const override { return chip_->ConfigurationDescriptor(); }
    std::u16string Description() const override { return chip_->Description(); }
    void Attached(kxsim::UsbBus* bus) override;
    void Submit(const kxsim::UsbTransfer& t) override;
    void Ended(uint64_t id) override { chip_->Ended(id); }
    void SetConfiguration(uint8_t value) override { chip_->SetConfiguration(value); }
    void PipeReset(uint8_t endpoint) override { chip_->PipeReset(endpoint); }
    void PortCycled() override { chip_->PortCycled(); }
    // Pulled from its port, the chip leaves the air: no more beacons at its TBTTs, no frame sent, heard or
    // acknowledged.
    void Unplugged() override;

  private:
    // What the chip does with a parsed frame before it goes on the air: the descriptor's fields checked
    // against its tables (each inconsistency a violation), the retry limit, and protection with the
    // client-table key. False when the frame is dropped.
    bool Prepare(TxFrameRecord& f);
    // Puts the frame on the air from one of the chip's queues (kQueue*, the air's queue of the chip's radio
    // too): a unicast frame that waits for an acknowledgement is sent again, with the Retry bit and the entry's
    // next rate code, until its receiver acknowledges it or the retry limit is spent; the outcome (attempts,
    // acked) goes to the entry's transmit counters. `then` runs when its last exchange has ended (at once
    // without an air).
    void SendOnAir(std::shared_ptr<TxFrameRecord> f, unsigned queue, std::function<void()> then);
    void SendAttempt(std::shared_ptr<TxFrameRecord> f, unsigned queue, uint32_t attempt, std::function<void()> then);
    // A frame the chip sends beside its transmit buffer (a beacon at its TBTT, the broadcast/multicast queue
    // after a DTIM beacon), from the beacon queue in the order given: on the air, then to the tap, with its
    // transmit status.
    void Deliver(TxFrameRecord f);
    // Writes the chip's TSF into the timestamp of a beacon or probe response: now, or at atUs (virtual
    // microseconds) when it goes on the air later. StampTsfAt says whether the frame is one of those.
    void StampTsf(std::vector<uint8_t>& frame) const;
    bool StampTsfAt(uint8_t* frame, size_t length, uint64_t atUs) const;
    // The chip's transmit queues on the air (tx_air_queue.cpp): a frame taken from a transfer waits in the
    // buffer behind those of its queue (by its descriptor's queue: one per access category, the management
    // queue, the broadcast/multicast queue); each queue's head contends for the air with the access
    // category's parameters, and when its exchange ends the chip reports it (Finish) and sends the next.
    static constexpr unsigned kQueueBk = 0, kQueueBe = 1, kQueueVi = 2, kQueueVo = 3, kQueueMgmt = 4, kQueueBmc = 5,
                              kQueueBeacon = 6, kChipQueues = 7;
    static unsigned ChipQueueOf(uint8_t qid);
    void QueueForAir(TxFrameRecord f);
    void SendNextOnAir(unsigned queue);
    // After a frame's exchange: the frame tap and the transmit status the descriptor asked for.
    void Finish(const TxFrameRecord& f);
    void ReportStatus(const TxFrameRecord& f);
    // Drops the frames waiting in the buffer that a queue filter command names (not the one on the air).
    void FlushAirQueue(uint8_t queue, bool matchSlot, uint8_t slot);

    std::shared_ptr<ChipUsbDevice> chip_;
    TxProtect protect_;
    TxEngine engine_;
    kxsim::UsbBus* bus_ = nullptr;
    kxsim::Medium* medium_ = nullptr;
    kxsim::Medium::RadioId radio_ = 0;
    unsigned channel_ = 1;
    std::function<void(const TxFrameRecord&)> tap_;
    kxsim::ModelMutex seqMu_;
    TxSequenceCheck sequences_;  // every frame the radio sends
    // The newest number of each transmitter's shared counter in the driver's frames, and the number of the
    // chip's last beacon (under seqMu_).
    void NoteSequence(const std::vector<uint8_t>& frame);
    uint16_t NextBeaconSequence(const std::array<uint8_t, 6>& ta);
    std::map<std::array<uint8_t, 6>, uint16_t> lastShared_;
    uint16_t beaconSeq_ = 0;
    bool haveBeaconSeq_ = false;
    kxsim::ModelMutex rxMu_;
    // Shared so that a delivery takes it under the lock without copying the callable.
    std::shared_ptr<const kxsim::Medium::Receiver> rx_;
    std::atomic<bool> txStatusAcked_{true};
    mutable kxsim::ModelMutex airMu_;  // the transmit buffer; never held while the engine, medium or bus is called
    std::array<std::deque<TxFrameRecord>, kChipQueues> airQueues_;
    std::array<bool, kChipQueues> airBusy_{};  // a frame of that queue is on the air
    uint32_t heldPages_ = 0;
    std::shared_ptr<int> airAlive_ = std::make_shared<int>(0);  // scheduled ends find the device gone
    // Beacons at TBTT (under beaconMu_): the firmware's offload, the template, the beacon period and the
    // callback before TBTT; the token's owner is the running TBTT cycle (a new setting, the end of the
    // beaconing synchronisation without the offload, or the device's end drops it).
    void ScheduleTbtt(std::weak_ptr<int> token);
    void Tbtt(std::weak_ptr<int> token);
    uint64_t BeaconIntervalUs();
    // BSS 0's synchronisation is on in a beaconing mode (access point or ad hoc).
    bool BeaconingSync() const;
    static constexpr uint8_t kQidMgmt = 4;
    static constexpr uint8_t kQidBmc = 8;
    kxsim::ModelMutex beaconMu_;
    bool beaconOffload_ = false;
    uint16_t beaconPeriodTu_ = 100;
    std::function<void()> preTbtt_;
    std::optional<TxFrameRecord> beaconTemplate_;
    std::vector<TxFrameRecord> heldBmc_;  // the broadcast/multicast queue, until the next DTIM beacon
    std::shared_ptr<int> beaconCycle_;
    std::atomic<uint64_t> firmwareBeacons_{0};
    // The ad hoc beacon contention (under beaconMu_): the random delay's generator (seeded from the beacon's
    // transmitter address), the beacon waiting for its delay (its ticket and BSSID; given up when another
    // member's beacon of that BSSID is heard first) and how many were given up.
    static constexpr uint32_t kIbssCwMin = 15;
    void SendTbttBeacon(TxFrameRecord f);
    bool IbssBeacon(const std::vector<uint8_t>& beacon) const;
    void NoteIbssBeacon(const std::vector<uint8_t>& frame);
    void IbssBeaconDue(std::shared_ptr<TxFrameRecord> beacon, uint64_t ticket);
    std::mt19937_64 ibssRng_;
    bool ibssRngSeeded_ = false;
    uint64_t ibssBeaconTicket_ = 0;
    std::optional<std::array<uint8_t, 6>> ibssPendingBssid_;
    std::atomic<uint64_t> ibssBeaconsCancelled_{0};

  public:
    // TBTT beacons of an IBSS given up because another member's beacon came first.
    uint64_t IbssBeaconsGivenUp() const { return ibssBeaconsCancelled_.load(); }
};

}  // namespace kxdev
