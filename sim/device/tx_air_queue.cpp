// The chip's transmit queue on the air: frames taken from bulk-out transfers wait in the chip's buffer and go
// on the air one exchange at a time; the buffer's room decides when the next transfer is taken.
#include <algorithm>

#include "platform/kernel/sim_kernel.h"
#include "sim/device/rx_units.h"
#include "sim/device/tx_device.h"

namespace kxdev {

namespace {
// The 128-byte pages a frame takes in the buffer with its descriptor.
uint32_t PagesOf(const TxFrameRecord& f) { return static_cast<uint32_t>((f.frame.size() + 32 + 127) / 128); }
}  // namespace

uint32_t TxDevice::HeldPages() const {
    std::lock_guard<std::mutex> lk(airMu_);
    return heldPages_;
}

void TxDevice::QueueForAir(TxFrameRecord f) {
    // Without an air (or a running clock) a frame's exchange takes no time: it is sent and reported now.
    if (medium_ == nullptr || !kxsim::KernelRunning()) {
        StampTsf(f.frame);
        SendOnAir(f);
        Finish(f);
        return;
    }
    {
        std::lock_guard<std::mutex> lk(airMu_);
        heldPages_ += PagesOf(f);
        airQueue_.push_back(std::move(f));
        if (airBusy_) return;
        airBusy_ = true;
    }
    SendNextOnAir();
}

void TxDevice::SendNextOnAir() {
    TxFrameRecord f;
    {
        std::lock_guard<std::mutex> lk(airMu_);
        if (airQueue_.empty()) {
            airBusy_ = false;
            return;
        }
        f = std::move(airQueue_.front());
        airQueue_.pop_front();
    }
    StampTsf(f.frame);
    const uint64_t endUs = SendOnAir(f);
    const uint64_t nowUs = kxsim::Now() / 10;
    std::weak_ptr<int> alive = airAlive_;
    kxsim::ScheduleAfter(kxsim::Us(endUs > nowUs ? endUs - nowUs : 0), [this, alive, f = std::move(f)] {
        if (alive.expired()) return;
        Finish(f);
        {
            std::lock_guard<std::mutex> lk(airMu_);
            heldPages_ -= std::min(heldPages_, PagesOf(f));
        }
        // The room made takes the transfers that waited for it; then the next frame contends for the air.
        engine_.Resume();
        SendNextOnAir();
    });
}

void TxDevice::Finish(const TxFrameRecord& f) {
    if (tap_) tap_(f);
    ReportStatus(f);
}

// The transmit status the descriptor asked for: the outcome and the transmissions it took.
void TxDevice::ReportStatus(const TxFrameRecord& f) {
    if (f.statusReport && f.packetId != 0) {
        std::vector<uint8_t> unit;
        TxStatusRecord rec;
        rec.pid = f.packetId;
        rec.wlanIndex = f.wcid;
        rec.re = !f.acked || !txStatusAcked_.load();
        rec.txCount = f.attempts;
        AppendTxStatusUnit(unit, {rec});
        chip_->QueueBulkIn(0x84, std::move(unit));
    }
}

void TxDevice::FlushAirQueue(uint8_t queue, bool matchSlot, uint8_t slot) {
    uint64_t dropped = 0;
    {
        std::lock_guard<std::mutex> lk(airMu_);
        for (auto it = airQueue_.begin(); it != airQueue_.end();) {
            if (it->qid == queue && (!matchSlot || it->ownMac == slot)) {
                heldPages_ -= std::min(heldPages_, PagesOf(*it));
                it = airQueue_.erase(it);
                ++dropped;
            } else {
                ++it;
            }
        }
    }
    if (dropped != 0) engine_.AddFlushed(dropped);
}

}  // namespace kxdev
