/*
 * Keeps a settable timer as a signed offset from the simulated clock, so it advances without being
 * ticked, and answers the register reads derived from it.
 */
#include "sim/device/tsf_model.h"

#include "platform/kernel/sim_kernel.h"
#include "sim/device/mac_regs.h"

namespace kxdev {

namespace {
constexpr uint64_t kTuUs = 1024;
constexpr uint64_t kDefaultIntervalTu = 100;
}  // namespace

uint64_t TsfModel::Tsf() const {
    return static_cast<uint64_t>(static_cast<int64_t>(kxsim::Now() / 10) + offset_.load());
}

void TsfModel::SetTsf(uint64_t value) {
    offset_.store(static_cast<int64_t>(value) - static_cast<int64_t>(kxsim::Now() / 10));
}

uint32_t TsfModel::Read(uint32_t busAddress, uint32_t stored, RegisterFile& regs) {
    const uint64_t tsf = Tsf();
    switch (busAddress) {
        case kTsfLow:
            // Reading the low word latches the high one, so a low-then-high pair belongs to one
            // instant even across a carry.
            latchedHigh_ = static_cast<uint32_t>(tsf >> 32);
            return static_cast<uint32_t>(tsf);
        case kTsfHigh:
            return latchedHigh_;
        case kTbttRemain: {
            const auto it = regs.find(MacRegsModel::kInterval01);
            const uint32_t interval = it != regs.end() ? it->second : 0;
            const uint64_t tu =
                (interval & 0x80000000u) != 0 && (interval & 0xFFFFu) != 0 ? (interval & 0xFFFFu) : kDefaultIntervalTu;
            const uint64_t period = tu * kTuUs;
            // With a TSF of 250000 and a period of 102400, 57200 remain; an exact multiple yields
            // the whole period, never 0.
            return static_cast<uint32_t>(period - tsf % period);
        }
        default:
            return stored;
    }
}

}  // namespace kxdev
