/*
 * Models diagnostic registers on top of the values kept in the register file passed in. Written
 * latches selectors or runs commands, and Read builds its answers from those latches, so a
 * selector must be written before its queue head or frame count is read. The queue and RF maps,
 * the selectors and the filter observer are shared under mu_, while the switches and counters are
 * atomics that can be used without it.
 */
#include "sim/device/diag_regs.h"

namespace kxdev {

namespace {
constexpr uint32_t kEndFid = 0xFFF;
constexpr uint32_t kRfCtrl = DiagRegsModel::kRfWindow + 0x04;
constexpr uint32_t kRfRead = DiagRegsModel::kRfWindow + 0x0C;
constexpr uint32_t kRfStatus = DiagRegsModel::kRfWindow + 0x10;
constexpr uint32_t kBmcResetBit = 1u << 16;
}  // namespace

// The 8 bytes at kQueueHead take in the next-frame register at +4, and the 0x14 bytes of the RF
// window reach through its status word at +0x10.
std::vector<std::pair<uint32_t, uint32_t>> DiagRegsModel::Ranges() {
    return {{kPseProbe, 4}, {kUdmaDebug, 4}, {kPseReset, 4},    {kQueueHead, 8},   {kQueueCount, 4},
            {kBcnFlush, 4}, {kBmcFlush, 4},  {kPseQueueCmd, 4}, {kRfWindow, 0x14}, {kBmcCounterReset, 4}};
}

void DiagRegsModel::SetQueue(uint32_t port, uint32_t queue, std::vector<uint32_t> fids) {
    std::lock_guard<kxsim::ModelMutex> lk(mu_);
    // Must yield the same key as QueueKey: port 1, queue 2 gives 34, as does the selector
    // 0x00220000. Setting a queue again replaces its whole list.
    queues_[(port & 3) * 32 + (queue & 0x1F)] = std::move(fids);
}

void DiagRegsModel::SetFilterObserver(FilterObserver observer) {
    std::lock_guard<kxsim::ModelMutex> lk(mu_);
    filterObserver_ = std::move(observer);
}

uint32_t DiagRegsModel::Rf(uint32_t address) const {
    std::lock_guard<kxsim::ModelMutex> lk(mu_);
    auto it = rf_.find(address);
    return it == rf_.end() ? 0 : it->second;
}

void DiagRegsModel::SetRf(uint32_t address, uint32_t value) {
    std::lock_guard<kxsim::ModelMutex> lk(mu_);
    rf_[address] = value;
}

uint32_t DiagRegsModel::Read(uint32_t busAddress, uint32_t stored, RegisterFile& regs) {
    (void)regs;
    std::lock_guard<kxsim::ModelMutex> lk(mu_);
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
                // With frames {5, 9}, 5 is followed by 9, and 9 by the end mark 0xFFF. An ID held
                // by no queue also reads as the end.
                for (size_t i = 0; i < fids.size(); ++i)
                    if (fids[i] == nextFrom_) return i + 1 < fids.size() ? fids[i + 1] : kEndFid;
            }
            return kEndFid;
        }
        case kQueueCount: {
            auto it = queues_.find(QueueKey(countSelector_));
            return it == queues_.end() ? 0 : static_cast<uint32_t>(it->second.size()) & 0xFFF;
        }
        case kBmcCounterReset:
            // The file is changed but the old value returned, so this read still shows bit 16 and
            // the next one finds it clear.
            regs[busAddress] = stored & ~kBmcResetBit;
            return stored;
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
    std::lock_guard<kxsim::ModelMutex> lk(mu_);
    switch (busAddress) {
        case kPseReset:
            if ((value & 1) == 0) break;
            resetRequests_++;
            // Both outcomes drop the request bit: a written 1 becomes 0 on an injected failure and
            // 2 on success. The exchange raises stallCleared_ just when a stall was really on.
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
        case kBmcCounterReset:
            if ((value & kBmcResetBit) == 0) break;
            bmcCounterResets_++;
            regs[kBmcCount] = 0;
            regs[kBmcCount + 4] = 0;
            regs[kBmcCounterReset] = kBmcResetBit;
            break;
        case kQueueHead + 4:
            nextFrom_ = (value >> 16) & 0xFFF;
            break;
        case kPseQueueCmd:
            if ((value & 0x80000000u) == 0) break;
            filterCommands_++;
            // For example, 0xA0030200 starts a command for queue 3 with slot matching on and slot
            // 2.
            if (filterObserver_)
                filterObserver_(static_cast<uint8_t>((value >> 16) & 0x1F), (value & (1u << 29)) != 0,
                                static_cast<uint8_t>((value >> 8) & 0x3F));
            break;
        case kQueueCount:
            countSelector_ = value;
            break;
        case kRfCtrl: {
            // Keeps bits 0-11 and 17, while bit 12 picks a write: 0x21018 stores the data word at
            // 0x20018. The data word must therefore be in the file before the control word is
            // written.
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
