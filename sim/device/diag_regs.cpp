#include "sim/device/diag_regs.h"

namespace kxdev {

namespace {
constexpr uint32_t kEndFid = 0xFFF;
constexpr uint32_t kRfCtrl = DiagRegsModel::kRfWindow + 0x04;
constexpr uint32_t kRfRead = DiagRegsModel::kRfWindow + 0x0C;
constexpr uint32_t kRfStatus = DiagRegsModel::kRfWindow + 0x10;
// Counters of each BMC counter word (the last word has three, and its bit 16 resets them all).
constexpr uint32_t kBmcCountersPerWord[3] = {8, 8, 3};
constexpr uint32_t kBmcResetBit = 1u << 16;
}  // namespace

std::vector<std::pair<uint32_t, uint32_t>> DiagRegsModel::Ranges() {
    return {{kPseProbe, 4}, {kUdmaDebug, 4}, {kPseReset, 4},    {kQueueHead, 8},   {kQueueCount, 4},
            {kBcnFlush, 4}, {kBmcFlush, 4},  {kPseQueueCmd, 4}, {kRfWindow, 0x14}, {kBmcCount, 12}};
}

uint32_t DiagRegsModel::BmcCounter(uint32_t n) const {
    std::lock_guard<std::mutex> lk(mu_);
    return n < 24 ? bmcCounters_[n] : 0;
}

void DiagRegsModel::SetBmcCounter(uint32_t n, uint32_t value) {
    std::lock_guard<std::mutex> lk(mu_);
    if (n < 24) bmcCounters_[n] = value & 0xF;
}

void DiagRegsModel::SetQueue(uint32_t port, uint32_t queue, std::vector<uint32_t> fids) {
    std::lock_guard<std::mutex> lk(mu_);
    queues_[(port & 3) * 32 + (queue & 0x1F)] = std::move(fids);
}

uint32_t DiagRegsModel::Rf(uint32_t address) const {
    std::lock_guard<std::mutex> lk(mu_);
    auto it = rf_.find(address);
    return it == rf_.end() ? 0 : it->second;
}

void DiagRegsModel::SetRf(uint32_t address, uint32_t value) {
    std::lock_guard<std::mutex> lk(mu_);
    rf_[address] = value;
}

uint32_t DiagRegsModel::Read(uint32_t busAddress, uint32_t stored, RegisterFile& regs) {
    (void)regs;
    std::lock_guard<std::mutex> lk(mu_);
    switch (busAddress) {
        case kPseProbe:
            return Stalled() ? stored & ~(1u << 9) : stored | (1u << 9);
        case kUdmaDebug:
            if (stored == 3) return Stalled() ? stallPattern_.load() : 0;
            return stored;
        case kQueueHead: {
            auto it = queues_.find(QueueKey(headSelector_));
            return it == queues_.end() || it->second.empty() ? kEndFid : it->second.front();
        }
        case kQueueHead + 4: {
            // The frame after nextFrom_ in whichever queue holds it.
            for (const auto& [key, fids] : queues_) {
                for (size_t i = 0; i < fids.size(); ++i)
                    if (fids[i] == nextFrom_) return i + 1 < fids.size() ? fids[i + 1] : kEndFid;
            }
            return kEndFid;
        }
        case kQueueCount: {
            auto it = queues_.find(QueueKey(countSelector_));
            return it == queues_.end() ? 0 : static_cast<uint32_t>(it->second.size()) & 0xFFF;
        }
        case kBmcCount:
        case kBmcCount + 4:
        case kBmcCount + 8: {
            const uint32_t word = (busAddress - kBmcCount) / 4;
            uint32_t v = 0;
            for (uint32_t i = 0; i < kBmcCountersPerWord[word]; ++i) v |= bmcCounters_[word * 8 + i] << (4 * i);
            if (busAddress == kBmcCounterReset) {
                v |= stored & kBmcResetBit;
                regs[busAddress] = 0;  // a reset is seen in progress by one read
            }
            return v;
        }
        case kRfStatus:
            return rfBusy_.load() ? stored | (1u << 13) : stored & ~(1u << 13);
        // A flush or filter command is seen in progress by one read and is done at the next.
        case kBcnFlush:
        case kBmcFlush:
            if (!queuesStuck_.load()) regs[busAddress] = 0;
            return stored;
        case kPseQueueCmd:
            if (!queuesStuck_.load()) regs[busAddress] = stored & ~0x80000000u;
            return stored;
        default:
            return stored;
    }
}

void DiagRegsModel::Written(uint32_t busAddress, uint32_t value, RegisterFile& regs) {
    std::lock_guard<std::mutex> lk(mu_);
    switch (busAddress) {
        case kPseReset:
            if ((value & 1) == 0) break;
            resetRequests_++;
            if (resetFailures_.load() > 0) {
                resetFailures_--;
                regs[busAddress] = value & ~3u;  // never reported done
            } else {
                regs[busAddress] = (value & ~1u) | 2u;
                if (stalled_.exchange(false)) stallCleared_.store(true);
            }
            break;
        case kQueueHead:
            headSelector_ = value;
            break;
        case kBmcFlush:
            bmcFlushes_++;
            lastBmcFlush_.store(value);
            break;
        case kBmcCount:
        case kBmcCount + 4:
        case kBmcCount + 8: {
            const uint32_t word = (busAddress - kBmcCount) / 4;
            if (busAddress == kBmcCounterReset && (value & kBmcResetBit) != 0) {
                bmcCounterResets_++;
                for (uint32_t& c : bmcCounters_) c = 0;
                break;
            }
            for (uint32_t i = 0; i < kBmcCountersPerWord[word]; ++i) {
                uint32_t& c = bmcCounters_[word * 8 + i];
                if ((value >> (4 * i)) & 1u) c = c < 15 ? c + 1 : 15;
            }
            if (busAddress != kBmcCounterReset) regs[busAddress] = 0;
            break;
        }
        case kQueueHead + 4:
            nextFrom_ = (value >> 16) & 0xFFF;
            break;
        case kQueueCount:
            countSelector_ = value;
            break;
        case kRfCtrl: {
            const uint32_t address = value & 0x20FFF;
            if (value & (1u << 12)) {
                rf_[address] = regs[kRfWindow];
            } else {
                auto it = rf_.find(address);
                regs[kRfRead] = it == rf_.end() ? 0 : it->second;
            }
            break;
        }
        default:
            break;
    }
    (void)device_;
}

}  // namespace kxdev
