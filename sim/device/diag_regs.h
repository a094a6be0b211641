// The chip's diagnostic side as the device shows it: the PSE and USB DMA stall probes, the PSE reset
// control, the packet switch engine's queues (head and next-frame registers, frame counts), the queue
// flush and filter commands (in progress for one read), and the RF register window. A transfer-path stall can
// be switched on and off: while it is on, the probes report it, bulk-out transfers are not answered and
// bulk-in reads get no data; a PSE reset ends it (unless a reset failure is injected: the chip then never
// reports the reset done and stays stalled). Values live in the device's register file.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>

#include <vector>
#include "platform/kernel/model_lock.h"

#include "sim/device/chip_usb_device.h"

namespace kxdev {

class DiagRegsModel : public RegisterHook {
  public:
    // Bus addresses (logical addresses in the comments).
    static constexpr uint32_t kPseProbe = 0x50000244;      // 0x4244: bit 9 set while the PSE moves
    static constexpr uint32_t kUdmaDebug = 0x800C006C;     // selector written, value read
    static constexpr uint32_t kPseReset = 0xA000016C;      // 0x816C: bit 0 request, bit 1 done
    static constexpr uint32_t kQueueHead = 0xA0000024;     // 0x8024: selector in, first frame ID out
    static constexpr uint32_t kNextFrame = 0xA0000028;     // 0x8028: frame ID in bits 16-27, next ID out
    static constexpr uint32_t kQueueCount = 0xA0000118;    // selector in, frame count out
    static constexpr uint32_t kBcnFlush = 0x6012011C;      // 0x2151C: bits clear when the flush is done
    static constexpr uint32_t kBmcFlush = 0x60120124;      // 0x21524: reads 0 when the flush is done
    static constexpr uint32_t kPseQueueCmd = 0x60160008;   // 0x21C08: bit 31 clears when done
    static constexpr uint32_t kRfWindow = 0x60200E00;      // data, control, -, data read, status
    static constexpr uint32_t kStallPattern = 0xC0010000;  // UDMA selector 3 while stalled: both types
    // The broadcast/multicast (BMC) queue's frame counters (plain registers, 0x21528 and on) and the last
    // of them, whose bit 16 resets them all (seen in progress by one read, then clear).
    static constexpr uint32_t kBmcCount = 0x60120128;
    static constexpr uint32_t kBmcCounterReset = 0x60120130;

    explicit DiagRegsModel(ChipUsbDevice* device) : device_(device) {}
    // The register ranges the model serves (bus base, size), for the device's hooks.
    static std::vector<std::pair<uint32_t, uint32_t>> Ranges();

    // ---- the transfer-path stall ----
    bool Stalled() const { return stalled_.load(); }
    void SetStalled(bool on) { stalled_.store(on); }
    // The next `count` PSE reset requests are never reported done (and leave the stall on).
    void InjectResetFailure(uint32_t count) { resetFailures_.store(count); }
    uint32_t ResetRequests() const { return resetRequests_.load(); }
    // What the UDMA debug register answers to selector 3 while stalled (default kStallPattern).
    void SetStallPattern(uint32_t value) { stallPattern_.store(value); }
    // True once after a reset ended a stall (the device then serves the reads it held).
    bool TakeStallCleared() { return stallCleared_.exchange(false); }
    // Flushes and filter commands that never complete (for the bounded waits).
    void SetQueuesStuck(bool on) { queuesStuck_.store(on); }
    // An RF window that stays busy.
    void SetRfBusy(bool on) { rfBusy_.store(on); }

    // ---- the queue filter command (0x21C08) ----
    // Sees each command started (bit 31 written): the queue of bits 16-20 and, with bit 29, the own-address
    // slot of bits 8-13. The transmit side drops the frames it holds that match. Called with the device's
    // lock held: the observer takes no lock of the device.
    using FilterObserver = std::function<void(uint8_t queue, bool matchSlot, uint8_t slot)>;
    void SetFilterObserver(FilterObserver observer);
    uint32_t FilterCommands() const { return filterCommands_.load(); }

    // ---- the packet switch engine's queues: frame IDs per (port, queue) ----
    void SetQueue(uint32_t port, uint32_t queue, std::vector<uint32_t> fids);
    // ---- the BMC queue: flushes taken (with the last word written) and counter resets ----
    uint32_t BmcFlushes() const { return bmcFlushes_.load(); }
    uint32_t LastBmcFlush() const { return lastBmcFlush_.load(); }
    uint32_t BmcCounterResets() const { return bmcCounterResets_.load(); }
    // ---- the RF registers behind the window ----
    uint32_t Rf(uint32_t address) const;
    void SetRf(uint32_t address, uint32_t value);

    uint32_t Read(uint32_t busAddress, uint32_t stored, RegisterFile& regs) override;
    void Written(uint32_t busAddress, uint32_t value, RegisterFile& regs) override;

  private:
    static uint64_t QueueKey(uint32_t selector) { return ((selector >> 21) & 3) * 32 + ((selector >> 16) & 0x1F); }
    ChipUsbDevice* device_;
    std::atomic<bool> stalled_{false};
    std::atomic<bool> stallCleared_{false};
    std::atomic<bool> queuesStuck_{false};
    std::atomic<bool> rfBusy_{false};
    std::atomic<uint32_t> resetFailures_{0};
    std::atomic<uint32_t> resetRequests_{0};
    std::atomic<uint32_t> stallPattern_{kStallPattern};
    mutable kxsim::ModelMutex mu_;
    std::map<uint64_t, std::vector<uint32_t>> queues_;
    std::map<uint32_t, uint32_t> rf_;
    uint32_t headSelector_ = 0;
    uint32_t countSelector_ = 0;
    uint32_t nextFrom_ = 0xFFF;
    std::atomic<uint32_t> bmcFlushes_{0};
    std::atomic<uint32_t> lastBmcFlush_{0};
    std::atomic<uint32_t> bmcCounterResets_{0};
    std::atomic<uint32_t> filterCommands_{0};
    FilterObserver filterObserver_;
};

}  // namespace kxdev
