// The chip's transmit queues on the air: frames taken from bulk-out transfers wait in the chip's buffer, each
// in its queue, and each queue sends one exchange at a time, contending with its access category's AIFS and
// window; the buffer's room decides when the next transfer is taken.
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
    std::lock_guard<kxsim::ModelMutex> lk(airMu_);
    return heldPages_;
}

// The chip's queue of a descriptor's queue index: the access categories' (0 BK, 1 BE, 2 VI, 3 VO), the
// broadcast/multicast queue (8), and the management queue for the rest (4 management and the Wi-Fi Direct
// port, 7 the beacon queue, 9 the Wi-Fi Direct port's frames).
unsigned TxDevice::ChipQueueOf(uint8_t qid) {
    switch (qid) {
        case 0:
            return kQueueBk;
        case 1:
            return kQueueBe;
        case 2:
            return kQueueVi;
        case 3:
            return kQueueVo;
        case 8:
            return kQueueBmc;
        default:
            return kQueueMgmt;
    }
}

void TxDevice::QueueForAir(TxFrameRecord f) {
    // Without an air (or a running clock) a frame's exchange takes no time: it is sent and reported now.
    if (medium_ == nullptr || !kxsim::KernelRunning()) {
        auto shared = std::make_shared<TxFrameRecord>(std::move(f));
        SendOnAir(shared, ChipQueueOf(shared->qid), [this, shared] { Finish(*shared); });
        return;
    }
    const unsigned queue = ChipQueueOf(f.qid);
    {
        std::lock_guard<kxsim::ModelMutex> lk(airMu_);
        heldPages_ += PagesOf(f);
        airQueues_[queue].push_back(std::move(f));
        if (airBusy_[queue]) return;
        airBusy_[queue] = true;
    }
    SendNextOnAir(queue);
}

void TxDevice::SendNextOnAir(unsigned queue) {
    std::shared_ptr<TxFrameRecord> f;
    {
        std::lock_guard<kxsim::ModelMutex> lk(airMu_);
        auto& q = airQueues_[queue];
        if (q.empty()) {
            airBusy_[queue] = false;
            return;
        }
        f = std::make_shared<TxFrameRecord>(std::move(q.front()));
        q.pop_front();
    }
    std::weak_ptr<int> alive = airAlive_;
    SendOnAir(f, queue, [this, alive, f, queue] {
        if (alive.expired()) return;
        Finish(*f);
        {
            std::lock_guard<kxsim::ModelMutex> lk(airMu_);
            heldPages_ -= std::min(heldPages_, PagesOf(*f));
        }
        // The room made takes the transfers that waited for it; then the queue's next frame contends.
        engine_.Resume();
        SendNextOnAir(queue);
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
        std::lock_guard<kxsim::ModelMutex> lk(airMu_);
        for (auto& q : airQueues_) {
            for (auto it = q.begin(); it != q.end();) {
                if (it->qid == queue && (!matchSlot || it->ownMac == slot)) {
                    heldPages_ -= std::min(heldPages_, PagesOf(*it));
                    it = q.erase(it);
                    ++dropped;
                } else {
                    ++it;
                }
            }
        }
    }
    if (dropped != 0) engine_.AddFlushed(dropped);
}

}  // namespace kxdev
