// The chip with its transmit side on the medium.
#include "sim/device/tx_device.h"

#include "platform/kernel/sim_kernel.h"
#include "sim/air/phy.h"
#include "sim/device/diag_regs.h"
#include "sim/device/rx_units.h"
#include "sim/device/tsf_model.h"
#include "sim/device/tx_checks.h"

#include <algorithm>
#include <numeric>
#include <string>

namespace kxdev {

namespace {
const std::set<uint8_t> kDataEndpoints = {kEndpointMgmtAndData0, kEndpointData2, kEndpointData3, kEndpointData45};

// The PHY rate of a client-table rate code (bits 6-8 the mode: 0 CCK with the index in bits 0-1, 1 OFDM
// with the SIGNAL field's RATE bits, 2 and above HT with the MCS in bits 0-5).
kxsim::PhyRate RateOfCode(uint16_t code) {
    kxsim::PhyRate phy;
    switch ((code >> 6) & 7) {
        case 0: {
            static constexpr uint8_t kCck[4] = {2, 4, 11, 22};
            phy.rate = kCck[code & 3];
            break;
        }
        case 1:
            switch (code & 0xF) {
                case 0xB:
                    phy.rate = 12;
                    break;
                case 0xF:
                    phy.rate = 18;
                    break;
                case 0xA:
                    phy.rate = 24;
                    break;
                case 0xE:
                    phy.rate = 36;
                    break;
                case 0x9:
                    phy.rate = 48;
                    break;
                case 0xD:
                    phy.rate = 72;
                    break;
                case 0x8:
                    phy.rate = 96;
                    break;
                default:
                    phy.rate = 108;
            }
            break;
        default:
            phy.rate = 0;
            phy.mcs = static_cast<uint8_t>(code & 0x3F);
    }
    return phy;
}

// The rate of a frame's attempt: a fixed-rate frame at the OFDM rate its descriptor's rate code names, else
// (a CCK code) at the band's lowest basic rate; any other at rate code `attempt` of its client-table entry (the
// chip steps down the entry's eight codes as it retries; the last code for the attempts after the eighth), with
// the entry's width (control word bits 14-15) and short guard interval (bits 16-19). An entry without rates
// sends at the band's lowest rate.
kxsim::PhyRate AttemptRate(const TxFrameRecord& f, unsigned channel, const std::optional<WtblModel::Rates>& rates,
                           uint32_t attempt) {
    kxsim::PhyRate phy;
    if (f.fixedRate && ((f.fixedRateCode >> 6) & 7) == 1) return RateOfCode(f.fixedRateCode);
    if (f.fixedRate || !rates.has_value()) {
        phy.rate = TxLowestBasicRate(channel);
        return phy;
    }
    phy = RateOfCode(rates->codes[attempt < 8 ? attempt : 7]);
    if (phy.IsHt()) {
        phy.width40 = ((rates->control >> 14) & 3) != 0;
        phy.shortGi = ((rates->control >> 16) & 0xF) != 0;
    }
    return phy;
}

// A frame's type and subtype for a violation message.
std::string FrameKindText(const std::vector<uint8_t>& frame) {
    if (frame.empty()) return "empty frame";
    return "type " + std::to_string((frame[0] >> 2) & 3) + " subtype " + std::to_string(frame[0] >> 4);
}

// The access category of a frame's queue (the chip's queues 0-3 are AC_BK, AC_BE, AC_VI, AC_VO), as the
// air's contention numbers them (0 BE, 1 BK, 2 VI, 3 VO); management and other queues contend as VO.
unsigned AccessCategory(uint8_t qid) {
    switch (qid) {
        case 0:
            return 1;
        case 1:
            return 0;
        case 2:
            return 2;
        default:
            return 3;
    }
}
}  // namespace

TxDevice::TxDevice(std::shared_ptr<ChipUsbDevice> chip, bool fullSpeed) : chip_(std::move(chip)), engine_(fullSpeed) {
    engine_.SetEndpoints(kDataEndpoints);
    engine_.SetFrameSink([this](const TxFrameRecord& taken) {
        TxFrameRecord f = taken;
        if (!Prepare(f)) return;
        std::string repeated;
        {
            std::lock_guard<kxsim::ModelMutex> lk(seqMu_);
            sequences_.NoteClearFrame(taken.frame.data(), taken.frame.size());
            repeated = sequences_.Check(f.frame.data(), f.frame.size());
            NoteSequence(f.frame);
        }
        if (!repeated.empty()) engine_.AddViolation(repeated);
        const bool beacon = f.frame.size() >= 32 && f.frame[0] == 0x80;
        // A beacon in the management queue is a software beacon: an ordinary frame of that queue, sent as it
        // comes whatever the synchronisation or the firmware does; TBTTs send what the beacon queue holds.
        const bool queuedBeacon = beacon && f.qid != kQidMgmt;
        const bool syncBeacons = queuedBeacon && BeaconingSync();
        bool kept = false;
        std::shared_ptr<int> cycle;
        {
            std::lock_guard<kxsim::ModelMutex> lk(beaconMu_);
            if (queuedBeacon && (beaconOffload_ || syncBeacons)) {
                // The firmware, or the beacon queue under the BSS's synchronisation, keeps it as the template:
                // it goes on the air at the next TBTT.
                beaconTemplate_ = f;
                beaconTemplate_->statusReport = false;
                kept = true;
                if (!beaconCycle_) {
                    beaconCycle_ = std::make_shared<int>(0);
                    cycle = beaconCycle_;
                }
            } else if (beaconOffload_ && f.qid == kQidBmc) {
                // The broadcast/multicast queue waits for the next DTIM beacon.
                heldBmc_.push_back(std::move(f));
                return;
            } else if (queuedBeacon) {
                // No TBTT to wait for: it goes as it comes, and the beacon queue keeps nothing older.
                beaconTemplate_.reset();
            }
        }
        if (cycle) ScheduleTbtt(cycle);
        if (kept) {
            // Taken as the template: reported as done.
            f.attempts = 1;
            f.acked = true;
            ReportStatus(f);
            return;
        }
        QueueForAir(std::move(f));
    });
    // The queue filter command drops the frames the chip still holds for the queue and slot it names.
    chip_->Diag().SetFilterObserver([this](uint8_t queue, bool matchSlot, uint8_t slot) {
        engine_.Flush(queue, matchSlot, slot);
        FlushAirQueue(queue, matchSlot, slot);
        std::lock_guard<kxsim::ModelMutex> lk(beaconMu_);
        std::erase_if(heldBmc_,
                      [&](const TxFrameRecord& f) { return f.qid == queue && (!matchSlot || f.ownMac == slot); });
    });
    engine_.SetAdmission([this](uint32_t length) {
        std::lock_guard<kxsim::ModelMutex> lk(airMu_);
        return heldPages_ == 0 || heldPages_ + (length + 127) / 128 <= kTxBufferPages;
    });
}

TxDevice::~TxDevice() {
    airAlive_.reset();
    engine_.SetAdmission(nullptr);
    {
        std::lock_guard<kxsim::ModelMutex> lk(beaconMu_);
        beaconCycle_.reset();
    }
    chip_->Diag().SetFilterObserver(nullptr);
    if (medium_ != nullptr) medium_->RemoveRadio(radio_);
}

void TxDevice::StampTsf(std::vector<uint8_t>& frame) const { StampTsfAt(frame.data(), frame.size(), 0); }

bool TxDevice::StampTsfAt(uint8_t* frame, size_t length, uint64_t atUs) const {
    // Beacons and probe responses carry the TSF of the moment they leave.
    if (length < 32 || (frame[0] != 0x80 && frame[0] != 0x50)) return false;
    const uint64_t nowUs = kxsim::KernelRunning() ? kxsim::Now() / 10 : 0;
    const uint64_t tsf = chip_->Tsf().Tsf() + (atUs > nowUs ? atUs - nowUs : 0);
    for (int i = 0; i < 8; ++i) frame[24 + i] = static_cast<uint8_t>(tsf >> (8 * i));
    return true;
}

void TxDevice::SetFirmwareBeacons(bool on, uint16_t periodTu, std::function<void()> preTbtt) {
    std::shared_ptr<int> cycle;
    std::vector<TxFrameRecord> released;
    {
        std::lock_guard<kxsim::ModelMutex> lk(beaconMu_);
        beaconOffload_ = on;
        beaconPeriodTu_ = periodTu != 0 ? periodTu : 100;
        preTbtt_ = std::move(preTbtt);
        if (!on) {
            beaconTemplate_.reset();
            released.swap(heldBmc_);  // the broadcast/multicast queue no longer waits for a beacon
        }
        beaconCycle_ = on ? std::make_shared<int>(0) : nullptr;
        cycle = beaconCycle_;
    }
    for (TxFrameRecord& f : released) QueueForAir(std::move(f));
    if (cycle) ScheduleTbtt(cycle);
}

bool TxDevice::BeaconingSync() const {
    // BSS 0's synchronisation on, with an interval, in the access point's (1) or the ad hoc (2) TSF mode: the
    // chip sends its beacon queue's frame at every TBTT. An infrastructure station's synchronisation (the
    // interval register alone, TSF mode 0) only follows its access point's beacons.
    const MacRegsModel::Sync sync = chip_->Mac().SyncOf(0);
    return sync.enabled && sync.interval != 0 && (sync.tsfMode == 1 || sync.tsfMode == 2);
}

uint64_t TxDevice::BeaconIntervalUs() {
    // The beacon interval of BSS 0's synchronisation while it is on, else the period of the firmware's
    // beacon command.
    const MacRegsModel::Sync sync = chip_->Mac().SyncOf(0);
    std::lock_guard<kxsim::ModelMutex> lk(beaconMu_);
    const uint16_t tu = sync.enabled && sync.interval != 0 ? sync.interval : beaconPeriodTu_;
    return 1024ull * tu;
}

void TxDevice::ScheduleTbtt(std::weak_ptr<int> token) {
    const uint64_t intervalUs = BeaconIntervalUs();
    const uint64_t tsf = chip_->Tsf().Tsf();
    const uint64_t untilTbtt = intervalUs - tsf % intervalUs;
    // The beacon-update notice goes a few TU ahead, so that the driver's new template is there in time.
    const uint64_t lead = std::min<uint64_t>(10 * 1024, intervalUs / 4);
    if (untilTbtt > lead) {
        kxsim::ScheduleAfter(kxsim::Us(untilTbtt - lead), [this, token] {
            if (token.expired()) return;
            std::function<void()> notice;
            {
                std::lock_guard<kxsim::ModelMutex> lk(beaconMu_);
                if (beaconOffload_) notice = preTbtt_;  // the firmware's notice, only while it beacons
            }
            if (notice) notice();
        });
    }
    kxsim::ScheduleAfter(kxsim::Us(untilTbtt), [this, token] { Tbtt(token); });
}

namespace {
// The DTIM count of a beacon's TIM element; none without a TIM (every beacon then counts as a DTIM beacon).
std::optional<uint8_t> DtimCountOf(const std::vector<uint8_t>& beacon) {
    for (size_t at = 36; at + 2 <= beacon.size();) {
        const uint8_t id = beacon[at], len = beacon[at + 1];
        if (at + 2 + len > beacon.size()) break;
        if (id == 5 && len >= 1) return beacon[at + 2];
        at += 2 + len;
    }
    return std::nullopt;
}
}  // namespace

// The chip's sequence number for a beacon it sends at a TBTT. The driver numbers the template from the
// transmitter's shared counter, and the chip may send one template at several TBTTs, so the chip numbers each
// beacon itself: half the sequence space (2,048) ahead of the newest number the driver used from that address
// in the shared counter, and always after the chip's previous beacon. The driver's counter reaches those
// numbers only some 2,048 frames later, far outside any duplicate-detection window.
uint16_t TxDevice::NextBeaconSequence(const std::array<uint8_t, 6>& ta) {
    std::lock_guard<kxsim::ModelMutex> lk(seqMu_);
    const auto it = lastShared_.find(ta);
    const uint16_t ahead = static_cast<uint16_t>(((it != lastShared_.end() ? it->second : 0) + 2048) & 0xFFF);
    uint16_t next = ahead;
    if (haveBeaconSeq_) {
        // Moving on from the previous beacon's number unless the driver's counter has pushed the mark past it.
        const uint16_t after = static_cast<uint16_t>((beaconSeq_ + 1) & 0xFFF);
        if (((ahead - after) & 0xFFF) >= 2048) next = after;
    }
    beaconSeq_ = next;
    haveBeaconSeq_ = true;
    return next;
}

void TxDevice::NoteSequence(const std::vector<uint8_t>& frame) {
    // The newest number of each transmitter's shared counter (all but unicast QoS data and control frames).
    if (frame.size() < 24) return;
    const uint32_t type = (frame[0] >> 2) & 3;
    if (type == 1 || type == 3) return;
    if (type == 2 && (frame[0] & 0x80) != 0 && (frame[4] & 1) == 0) return;
    std::array<uint8_t, 6> ta;
    std::copy(frame.begin() + 10, frame.begin() + 16, ta.begin());
    lastShared_[ta] = static_cast<uint16_t>((frame[22] | (frame[23] << 8)) >> 4);
}

// A TBTT: the firmware sends its template, numbered and stamped with the TSF, and after a DTIM beacon the
// frames waiting in the broadcast/multicast queue.
void TxDevice::Tbtt(std::weak_ptr<int> token) {
    if (token.expired()) return;
    const bool syncBeacons = BeaconingSync();
    std::optional<TxFrameRecord> beacon;
    {
        std::lock_guard<kxsim::ModelMutex> lk(beaconMu_);
        if (!beaconOffload_ && !syncBeacons) {
            // Neither the firmware's offload nor a beaconing synchronisation: no more TBTT beacons (the next
            // beacon handed over under such a synchronisation starts them again).
            if (beaconCycle_ == token.lock()) {
                beaconCycle_.reset();
                beaconTemplate_.reset();
            }
            return;
        }
        beacon = beaconTemplate_;
    }
    if (beacon.has_value()) {
        TxFrameRecord& f = *beacon;
        f.noAck = true;
        f.fixedRate = true;
        f.groupAddressed = true;
        f.retryLimit = 0;
        f.statusReport = false;  // reported when the template was taken
        std::array<uint8_t, 6> ta;
        std::copy(f.frame.begin() + 10, f.frame.begin() + 16, ta.begin());
        const uint16_t seq = NextBeaconSequence(ta);
        f.frame[22] = static_cast<uint8_t>((f.frame[22] & 0x0F) | ((seq & 0x0F) << 4));
        f.frame[23] = static_cast<uint8_t>(seq >> 4);
        std::string repeated;
        {
            std::lock_guard<kxsim::ModelMutex> lk(seqMu_);
            repeated = sequences_.Check(f.frame.data(), f.frame.size());
        }
        if (!repeated.empty()) engine_.AddViolation("beacon at TBTT: " + repeated);
        if (IbssBeacon(f.frame)) {
            // An IBSS: every member beacons at the same TBTT, so each waits a random delay of 0 to twice
            // aCWmin slots and gives its beacon up when another member's beacon of the IBSS comes first.
            std::array<uint8_t, 6> bssid;
            std::copy(f.frame.begin() + 16, f.frame.begin() + 22, bssid.begin());
            uint64_t ticket = 0, delayUs = 0;
            {
                std::lock_guard<kxsim::ModelMutex> lk(beaconMu_);
                if (!ibssRngSeeded_) {
                    ibssRng_.seed(std::accumulate(ta.begin(), ta.end(), uint64_t{0x1B55},
                                                  [](uint64_t h, uint8_t b) { return h * 131 + b; }));
                    ibssRngSeeded_ = true;
                }
                delayUs =
                    std::uniform_int_distribution<uint32_t>(0, 2 * kIbssCwMin)(ibssRng_) * kxsim::SlotUs(channel_);
                ticket = ++ibssBeaconTicket_;
                ibssPendingBssid_ = bssid;
            }
            auto shared = std::make_shared<TxFrameRecord>(std::move(f));
            std::weak_ptr<int> alive = airAlive_;
            kxsim::ScheduleAfter(kxsim::Us(delayUs), [this, alive, shared, ticket] {
                if (!alive.expired()) IbssBeaconDue(shared, ticket);
            });
        } else {
            SendTbttBeacon(std::move(f));
        }
    }
    ScheduleTbtt(token);
}

// The beacon of a TBTT on the air and, after a DTIM beacon, the frames the broadcast/multicast queue held.
void TxDevice::SendTbttBeacon(TxFrameRecord f) {
    const std::optional<uint8_t> dtim = DtimCountOf(f.frame);
    Deliver(std::move(f));
    firmwareBeacons_.fetch_add(1);
    if (!dtim.has_value() || *dtim == 0) {
        std::vector<TxFrameRecord> released;
        {
            std::lock_guard<kxsim::ModelMutex> lk(beaconMu_);
            released.swap(heldBmc_);
        }
        // Right after the beacon, one after another from its queue: each contends for the air when the one
        // before it ends.
        for (TxFrameRecord& g : released) Deliver(std::move(g));
    }
}

bool TxDevice::IbssBeacon(const std::vector<uint8_t>& beacon) const {
    // The ad hoc synchronisation, or a beacon whose capability says IBSS (an IBSS may run under the access
    // point's form of the synchronisation).
    const MacRegsModel::Sync sync = chip_->Mac().SyncOf(0);
    return (sync.enabled && sync.tsfMode == 2) || (beacon.size() >= 36 && (beacon[34] & 0x02) != 0);
}

void TxDevice::IbssBeaconDue(std::shared_ptr<TxFrameRecord> beacon, uint64_t ticket) {
    {
        std::lock_guard<kxsim::ModelMutex> lk(beaconMu_);
        if (ibssBeaconTicket_ != ticket || !ibssPendingBssid_.has_value()) {
            ibssBeaconsCancelled_.fetch_add(1);
            return;  // another member's beacon came first
        }
    }
    // The delay ended while a frame is on the channel: the beacon waits for its end, when the frame (another
    // member's beacon, say) has been heard.
    const uint64_t busyUntil = medium_ != nullptr ? medium_->BusyUntilUs(channel_) : 0;
    const uint64_t now = kxsim::Now() / 10;
    if (busyUntil > now) {
        std::weak_ptr<int> alive = airAlive_;
        kxsim::ScheduleAfter(kxsim::Us(busyUntil - now + 1), [this, alive, beacon, ticket] {
            if (!alive.expired()) IbssBeaconDue(beacon, ticket);
        });
        return;
    }
    {
        std::lock_guard<kxsim::ModelMutex> lk(beaconMu_);
        ibssPendingBssid_.reset();
    }
    SendTbttBeacon(std::move(*beacon));
}

void TxDevice::NoteIbssBeacon(const std::vector<uint8_t>& frame) {
    // A beacon of the IBSS whose beacon waits for its random delay (the air never hands a radio its own
    // frames): that TBTT's beacon is given up.
    if (frame.size() < 24 || frame[0] != 0x80) return;
    std::lock_guard<kxsim::ModelMutex> lk(beaconMu_);
    if (!ibssPendingBssid_.has_value() ||
        !std::equal(ibssPendingBssid_->begin(), ibssPendingBssid_->end(), frame.begin() + 16))
        return;
    ibssPendingBssid_.reset();
}

void TxDevice::SendOnAir(std::shared_ptr<TxFrameRecord> f, unsigned queue, std::function<void()> then) {
    f->attempts = 1;
    f->acked = true;
    if (medium_ == nullptr) {
        StampTsf(f->frame);
        then();
        return;
    }
    SendAttempt(std::move(f), queue, 0, std::move(then));
}

void TxDevice::SendAttempt(std::shared_ptr<TxFrameRecord> f, unsigned queue, uint32_t attempt,
                           std::function<void()> then) {
    const auto rates = f->fixedRate ? std::nullopt : chip_->Wtbl().RatesOf(f->wcid);
    // The 5 GHz radio has no CCK modulation: a fixed CCK rate asked for there cannot be sent as asked (the
    // chip falls back to the band's lowest OFDM rate, which the driver did not choose).
    if (attempt == 0 && f->fixedRate && ((f->fixedRateCode >> 6) & 7) == 0 && channel_ > 14)
        engine_.AddViolation("CCK rate asked for on 5 GHz channel " + std::to_string(channel_) + " (" +
                             FrameKindText(f->frame) + ")");
    kxsim::Medium::TxParams params;
    params.phy = AttemptRate(*f, channel_, rates, attempt);
    params.retries = static_cast<uint8_t>(attempt);
    params.ac = static_cast<uint8_t>(queue == kQueueBeacon ? 3 : AccessCategory(f->qid));
    params.queue = static_cast<uint8_t>(queue);
    // A beacon or probe response carries the TSF of the moment it goes on the air, however long it contended.
    kxsim::Medium::OnAir stamp = [this, f](uint8_t* bytes, size_t length, uint64_t startUs) {
        if (StampTsfAt(bytes, length, startUs)) std::copy(bytes + 24, bytes + 32, f->frame.begin() + 24);
    };
    std::weak_ptr<int> alive = airAlive_;
    auto done = [this, alive, f, queue, attempt, then](const kxsim::Medium::TxReport& report) {
        if (alive.expired()) return;
        f->attempts = static_cast<uint8_t>(attempt + 1);
        f->acked = !report.ackRequired || report.acked || f->noAck;
        const uint32_t limit = f->retryLimit == 0 ? 1 : f->retryLimit;
        // (Detached from the air meanwhile: nothing more goes on it.)
        if (!f->acked && attempt + 1 < limit && medium_ != nullptr) {
            // No ACK came: the retransmission carries the Retry bit and contends again after the ACK timeout
            // (the air draws its backoff over the doubled contention window).
            f->frame[1] = static_cast<uint8_t>(f->frame[1] | 0x08);
            SendAttempt(f, queue, attempt + 1, then);
            return;
        }
        const bool unicast = f->frame.size() >= 10 && (f->frame[4] & 1) == 0;
        if (unicast && !f->noAck && f->wcid < WtblModel::kEntries)
            chip_->Wtbl().CountTransmission(f->wcid, f->attempts, f->acked);
        then();
    };
    if (!medium_->Send(radio_, f->frame.data(), f->frame.size(), params, done, stamp)) {
        // The radio is gone: nothing goes on the air.
        then();
    }
}

void TxDevice::Deliver(TxFrameRecord f) {
    auto shared = std::make_shared<TxFrameRecord>(std::move(f));
    SendOnAir(shared, kQueueBeacon, [this, shared] { Finish(*shared); });
}

bool TxDevice::Prepare(TxFrameRecord& f) {
    for (const std::string& v : CheckTxDescriptor(f, chip_->Wtbl(), chip_->Mac())) engine_.AddViolation(v);
    // A frame without acknowledgement is sent once; others up to the descriptor's count.
    f.retryLimit = f.noAck ? 0 : f.txCount;
    if (const std::string v = CheckHostProtection(f, chip_->Wtbl()); !v.empty()) engine_.AddViolation(v);
    if (!f.protectedFrame) return true;
    const auto key = chip_->Wtbl().KeyOf(f.wcid);
    if (!key.has_value()) return false;  // the check above recorded it; the chip drops the frame
    std::string error;
    if (!protect_.Apply(f, *key, chip_->Wtbl().KeyGeneration(f.wcid), &error)) {
        engine_.AddViolation("WLAN index " + std::to_string(f.wcid) + ": " + error);
        return false;
    }
    return true;
}

void TxDevice::SetFirmwareRunning(bool running) {
    std::set<uint8_t> endpoints = kDataEndpoints;
    if (running) endpoints.insert(kEndpointFirmwareAndData1);
    engine_.SetEndpoints(endpoints);
}

void TxDevice::AttachRadio(kxsim::Medium* medium, unsigned channel) {
    if (medium_ != nullptr) medium_->RemoveRadio(radio_);
    medium_ = medium;
    channel_ = channel;
    radio_ = medium_ != nullptr ? medium_->AddRadio("chip", channel,
                                                    [this](const kxsim::AirFrame& f) {
                                                        std::shared_ptr<const kxsim::Medium::Receiver> rx;
                                                        {
                                                            std::lock_guard<kxsim::ModelMutex> lk(rxMu_);
                                                            rx = rx_;
                                                        }
                                                        NoteIbssBeacon(f.bytes);
                                                        if (rx && *rx) (*rx)(f);
                                                    })
                                : 0;
}

void TxDevice::SetAirReceiver(kxsim::Medium::Receiver rx) {
    std::lock_guard<kxsim::ModelMutex> lk(rxMu_);
    rx_ = rx ? std::make_shared<const kxsim::Medium::Receiver>(std::move(rx)) : nullptr;
}

void TxDevice::ForgetSequences() {
    std::lock_guard<kxsim::ModelMutex> lk(seqMu_);
    sequences_ = TxSequenceCheck();
}

void TxDevice::SetFrameTap(std::function<void(const TxFrameRecord&)> tap) { tap_ = std::move(tap); }

void TxDevice::SetChannel(unsigned channel) {
    channel_ = channel;
    if (medium_ != nullptr) medium_->SetChannel(radio_, channel);
}

void TxDevice::Unplugged() {
    {
        std::lock_guard<kxsim::ModelMutex> lk(beaconMu_);
        beaconCycle_.reset();
    }
    AttachRadio(nullptr, channel_);
}

void TxDevice::Attached(kxsim::UsbBus* bus) {
    bus_ = bus;
    chip_->Attached(bus);
}

void TxDevice::Submit(const kxsim::UsbTransfer& t) {
    // A fault injected on a frame endpoint: the chip's USB face answers the transfer as the fault says (an
    // error, no answer, the device pulled) and its frames never reach the air; a slow answer is the engine's
    // normal one.
    if (!t.in && t.endpoint != 0) {
        const auto fault = chip_->NextBulkFault(t.endpoint);
        if (fault.has_value() && *fault != UsbFault::Slow && engine_.Takes(t.endpoint)) {
            chip_->Submit(t);
            return;
        }
    }
    if (bus_ != nullptr && engine_.Take(bus_, t)) {
        if (!t.in && t.endpoint != 0) chip_->SeenBulkOut(t);
        return;
    }
    chip_->Submit(t);
}

}  // namespace kxdev
