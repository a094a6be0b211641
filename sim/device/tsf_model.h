// The chip's TSF: a free-running 64-bit microsecond counter on the virtual clock, read through the TSF
// registers (a read of the low word latches the high word, so that a pair of reads is consistent), and the
// time to the next TBTT of BSS 0 (its beacon interval while its synchronisation is on, else 100 TU).
#pragma once

#include <atomic>
#include <cstdint>

#include "sim/device/chip_usb_device.h"

namespace kxdev {

class TsfModel : public RegisterHook {
  public:
    // Bus addresses (logical 0x24404, 0x24408, 0x2440C).
    static constexpr uint32_t kTsfLow = 0x60310004;
    static constexpr uint32_t kTsfHigh = 0x60310008;
    static constexpr uint32_t kTbttRemain = 0x6031000C;  // microseconds to the next TBTT
    static constexpr uint32_t kBase = kTsfLow;
    static constexpr uint32_t kSize = 12;

    // The TSF now, and a test's setting of it (the counter runs on from that value).
    uint64_t Tsf() const;
    void SetTsf(uint64_t value);

    uint32_t Read(uint32_t busAddress, uint32_t stored, RegisterFile& regs) override;

  private:
    std::atomic<int64_t> offset_{0};  // TSF - virtual microseconds
    uint32_t latchedHigh_ = 0;        // under the device's lock (hook calls)
};

}  // namespace kxdev
