/*
 * Plays the chip's firmware side on the USB bus: it takes image downloads and command messages
 * from bulk-out transfers and passes the other transfers to the inner device. Submit parses and
 * logs a packet, runs it under mu_, then completes the transfer and queues an answer after
 * releasing the lock. A download goes start-to-load, image data, start-to-run, and commands take
 * effect once the image runs. Protocol errors are collected as violations while the transfer
 * itself still succeeds. Delayed work holds weak pointers and generation numbers, so a restart or
 * a new doze makes older timers lapse.
 */
#include "sim/device/firmware.h"

#include "sim/byte_order.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>

#include "platform/kernel/sim_kernel.h"
#include "sim/device/bulk_in_events.h"
#include "sim/device/firmware_image.h"
#include "sim/device/mac_regs.h"

namespace kxdev {

namespace {

constexpr uint8_t kPm4 = 4;
constexpr uint8_t kPmEnter = 1;
constexpr uint64_t kBeaconWatchMs = 100;
constexpr uint64_t kBeaconsLost = 10;  // beacon periods without a beacon of the BSS before the event
// Stands in when the power command gives a beacon period of 0.
constexpr uint64_t kDefaultBeaconPeriodTu = 100;
constexpr size_t kBeaconSendersKept = 64;
// Header sizes differ by endpoint: download packets have 12 bytes before the payload, command
// messages 32, the first 12 of which are laid out alike.
constexpr size_t kDownloadHeader = 12;
constexpr size_t kCommandHeader = 32;
constexpr uint8_t kPacketType = 0xA0;
constexpr uint16_t kPortQueueCmd = 0x8000;
constexpr uint16_t kPortQueueData = 0xC000;
constexpr uint8_t kCmdRestart = 0xEF;
constexpr uint8_t kCmdStartToLoad = 0x01;
constexpr uint8_t kCmdScatter = 0xEE;
constexpr uint8_t kCmdStartToRun = 0x02;
constexpr uint8_t kCmdExtended = 0xED;
constexpr uint32_t kLoadAddress = 0x00100000;

std::string Hex(uint32_t v) {
    char b[16];
    std::snprintf(b, sizeof(b), "0x%X", v);
    return b;
}

}  // namespace

// Without an inner device the chip itself gets the passed-on transfers. That fallback reads chip_,
// so chip_ has to be initialized before inner_.
FirmwareDevice::FirmwareDevice(std::shared_ptr<ChipUsbDevice> chip, std::shared_ptr<kxsim::UsbDeviceModel> inner,
                               FirmwareConfig config)
    : chip_(std::move(chip)), inner_(inner ? std::move(inner) : chip_), config_(config) {
    chip_->SetRegister(kFwStatusRegister, kFwStatusReady);
}

FirmwareDevice::~FirmwareDevice() = default;

void FirmwareDevice::Attached(kxsim::UsbBus* bus) {
    {
        std::lock_guard<kxsim::ModelMutex> lk(mu_);
        bus_ = bus;
    }
    // Called after the lock is released, so the inner device's attach code does not run under mu_.
    inner_->Attached(bus);
}

void FirmwareDevice::PortCycled() {
    // The inner device handles the cycle first; the boot loader's ready status is then written on
    // top of whatever that left in the register.
    inner_->PortCycled();
    std::lock_guard<kxsim::ModelMutex> lk(mu_);
    EnterBootLoader();
}

// Takes mu_ itself, so it must be called without the lock held. Control and bulk-in transfers are
// never taken, and the command endpoint is taken whether or not the firmware runs, so that early
// commands get logged as violations.
bool FirmwareDevice::TakesTransfer(const kxsim::UsbTransfer& t) {
    if (t.in || t.endpoint == 0) return false;
    if (t.endpoint == kFwCommandEndpoint) return true;
    if (t.endpoint != kFwDownloadEndpoint) return false;
    std::lock_guard<kxsim::ModelMutex> lk(mu_);
    // The length test comes first because the bytes after it may be read just when a full 12-byte
    // header is there.
    if (!state_.running) return true;
    // While the firmware runs, the firmware pipe also carries data ring 1: only a restart packet is ours.
    return t.length >= kDownloadHeader && t.buffer[4] == kCmdRestart && t.buffer[5] == kPacketType &&
           kxbytes::GetLe16(t.buffer) == kDownloadHeader && kxbytes::GetLe16(t.buffer + 2) == kPortQueueCmd;
}

void FirmwareDevice::Submit(const kxsim::UsbTransfer& t) {
    if (!TakesTransfer(t)) {
        inner_->Submit(t);
        return;
    }
    // Copied up front, so the parsing below does not depend on the transfer's buffer.
    std::vector<uint8_t> data(t.buffer, t.buffer + t.length);
    std::vector<uint8_t> answer;
    kxsim::UsbBus* bus;
    uint64_t completeAfter;
    uint64_t answerAfter;
    {
        std::lock_guard<kxsim::ModelMutex> lk(mu_);
        bus = bus_;
        completeAfter = config_.bulkOutLatency;
        // Counted from the same moment as the completion, so the answer trails it by
        // answerLatency: latencies of 100 and 50 complete the transfer at 100 and answer at 150.
        answerAfter = config_.bulkOutLatency + config_.answerLatency;
        FwPacketRecord p;
        p.endpoint = t.endpoint;
        p.transferLength = t.length;
        p.time = kxsim::Now();
        // A packet too short for the header is still logged with its endpoint, length and time,
        // but nothing in it is run.
        if (data.size() < kDownloadHeader) {
            Violation("packet of " + std::to_string(data.size()) + " bytes on endpoint " + Hex(t.endpoint));
        } else {
            p.length = kxbytes::GetLe16(&data[0]);
            p.portQueue = kxbytes::GetLe16(&data[2]);
            p.command = data[4];
            p.setQuery = data[6];
            p.seq = data[7];
            if (data[5] != kPacketType) Violation("packet type " + Hex(data[5]));
            // The length field counts header and payload without the tail padding, so a
            // well-formed transfer is exactly kFwTailPad bytes longer than the field says.
            if (p.length > data.size()) {
                Violation("header length " + std::to_string(p.length) + " beyond the transfer of " +
                          std::to_string(data.size()));
            } else if (data.size() != p.length + kFwTailPad) {
                Violation("transfer of " + std::to_string(data.size()) + " bytes for a packet of " +
                          std::to_string(p.length) + " (tail padding)");
            }
            CheckSequence(p);
            const size_t header = t.endpoint == kFwCommandEndpoint ? kCommandHeader : kDownloadHeader;
            // Clamped to what really arrived, so a header length beyond the transfer cannot make
            // the payload copy run past the data.
            const size_t end = std::min<size_t>(p.length, data.size());
            if (t.endpoint == kFwCommandEndpoint && end >= kCommandHeader) {
                p.extCommand = data[9];
                p.option = data[11];
            }
            if (end > header) p.payload.assign(data.begin() + header, data.begin() + end);
            // Runs under mu_, which is why the handlers return the answer instead of queueing it:
            // QueueAnswer takes the lock itself.
            answer = t.endpoint == kFwCommandEndpoint ? RunCommand(p) : RunDownloadPacket(p, data);
        }
        packets_.push_back(std::move(p));
        // Trimmed in blocks: the 4097th record drops the oldest 1024 and leaves 3073, so the
        // costly move to the front happens rarely.
        if (packets_.size() > 4096) packets_.erase(packets_.begin(), packets_.begin() + 1024);
    }
    // Malformed packets complete with success too; a test finds the problem in Violations.
    if (bus != nullptr) bus->Complete(t.id, STATUS_SUCCESS, t.length, completeAfter);
    if (!answer.empty()) QueueAnswer(std::move(answer), answerAfter);
}

void FirmwareDevice::CheckSequence(const FwPacketRecord& p) {
    if (p.seq > 127) Violation("sequence " + std::to_string(p.seq) + " above 127");
}

// Expects mu_ held. An empty result means that no event is sent, as for image data, which is not
// acknowledged chunk by chunk.
std::vector<uint8_t> FirmwareDevice::RunDownloadPacket(const FwPacketRecord& p, const std::vector<uint8_t>& data) {
    const size_t end = std::min<size_t>(p.length, data.size());
    switch (p.command) {
        case kCmdRestart:
            if (p.portQueue != kPortQueueCmd) Violation("restart with port/queue " + Hex(p.portQueue));
            EnterBootLoader();
            return BuildFwEvent(kCmdRestart, p.seq, 0, {});
        case kCmdStartToLoad: {
            if (state_.running) Violation("start-to-load while the firmware runs");
            if (p.payload.size() != 12) {
                Violation("start-to-load payload of " + std::to_string(p.payload.size()) + " bytes");
                return {};
            }
            // The 12 payload bytes are three little-endian words: load address, image length,
            // mode. A wrong address or mode is logged, yet the load goes on.
            if (kxbytes::GetLe32(&p.payload[0]) != kLoadAddress)
                Violation("load address " + Hex(kxbytes::GetLe32(&p.payload[0])));
            if (kxbytes::GetLe32(&p.payload[8]) != 0x80000000u)
                Violation("load mode " + Hex(kxbytes::GetLe32(&p.payload[8])));
            state_.imageLength = kxbytes::GetLe32(&p.payload[4]);
            if (state_.imageLength > kFwImageMaxLength)
                Violation("image of " + std::to_string(state_.imageLength) +
                          " bytes announced, more than the chip holds");
            // A repeated start-to-load discards what was loaded before and starts counting from
            // zero.
            state_.loadedBytes = 0;
            image_.clear();
            return BuildFwEvent(kCmdStartToLoad, p.seq, 0, {});
        }
        case kCmdScatter:
            if (p.portQueue != kPortQueueData) Violation("image data with port/queue " + Hex(p.portQueue));
            if (state_.running) Violation("image data while the firmware runs");
            if (end > kDownloadHeader) {
                // An image of 0x4000 bytes fits in two chunks, 0x3800 and 0x800. Bytes beyond the
                // announced length are kept and counted, so the length comparison in StartImage
                // then refuses the image.
                const size_t n = end - kDownloadHeader;
                if (n > 0x3800) Violation("image chunk of " + std::to_string(n) + " bytes");
                if (state_.loadedBytes + n > state_.imageLength) Violation("image data beyond the announced length");
                image_.insert(image_.end(), data.begin() + kDownloadHeader, data.begin() + end);
                state_.loadedBytes += static_cast<uint32_t>(n);
            }
            return {};
        case kCmdStartToRun:
            if (p.payload.size() != 8 || kxbytes::GetLe32(&p.payload[0]) != 1 ||
                kxbytes::GetLe32(&p.payload[4]) != kLoadAddress)
                Violation("start-to-run payload");
            StartImage();
            // Acknowledges the command, not the start: the running status follows after runDelay,
            // and does not come if StartImage refused the image.
            return BuildFwEvent(kCmdStartToRun, p.seq, 0, {});
        default:
            Violation("download command " + Hex(p.command));
            return {};
    }
}

// Expects mu_ held. It checks the image now but starts it later from a timer, so the device stays
// in the boot loader for the length of runDelay.
void FirmwareDevice::StartImage() {
    if (state_.loadedBytes != state_.imageLength) {
        Violation("start-to-run after " + std::to_string(state_.loadedBytes) + " of " +
                  std::to_string(state_.imageLength) + " image bytes");
        return;
    }
    // Whatever came is checked: an image too short for the layout is refused like a damaged one.
    const std::string problem = CheckFirmwareImage(image_);
    if (!problem.empty()) {
        Violation("image refused: " + problem);
        return;
    }
    // Set by SetNeverRun: the image is accepted without a violation, but the running status never
    // appears.
    if (neverRun_) return;
    // Version and generation are taken now, because the image may be cleared and the generation
    // moved on before the timer fires.
    const uint32_t version = FirmwareImageVersion(image_);
    const uint64_t generation = generation_;
    std::weak_ptr<FirmwareDevice> self = weak_from_this();
    kxsim::ScheduleAfter(config_.runDelay, [self, version, generation] {
        auto d = self.lock();
        if (!d) return;
        std::function<void(bool)> observer;
        {
            std::lock_guard<kxsim::ModelMutex> lk(d->mu_);
            // A restart, port cycle or power loss in the meantime has raised the generation, so
            // this start no longer counts.
            if (d->generation_ != generation) return;
            d->state_.running = true;
            d->state_.runs++;
            observer = d->runningObserver_;
        }
        // The version is written before the status, so whoever polls for the running status finds
        // the version already in place. Both writes and the observer call happen outside mu_.
        d->chip_->SetRegister(kFwVersionRegister, version);
        d->chip_->SetRegister(kFwStatusRegister, kFwStatusRunning);
        if (observer) observer(true);
    });
}

// Expects mu_ held, as its callers do. Raising the generation cancels a start still waiting in
// StartImage. Settings made by commands, such as channel and radio, are kept here; LosePower
// clears those it resets itself.
void FirmwareDevice::EnterBootLoader() {
    const bool wasRunning = state_.running;
    state_.running = false;
    state_.imageLength = 0;
    state_.loadedBytes = 0;
    image_.clear();
    generation_++;
    chip_->SetRegister(kFwStatusRegister, kFwStatusReady);
    // Nobody is told when the firmware was not running, so a restart in the boot loader stays
    // silent.
    if (wasRunning && runningObserver_) {
        // Told from the device's context, outside the lock.
        std::function<void(bool)> observer = runningObserver_;
        kxsim::ScheduleAfter(0, [observer] { observer(false); });
    }
}

// Expects mu_ held. A wrong command id or port/queue is logged without stopping the command,
// whereas a message shorter than its header, or one sent before the firmware runs, is dropped
// unanswered.
std::vector<uint8_t> FirmwareDevice::RunCommand(const FwPacketRecord& p) {
    if (!state_.running) {
        Violation("command message " + Hex(p.extCommand) + " before the firmware runs");
        return {};
    }
    if (p.command != kCmdExtended) Violation("command id " + Hex(p.command));
    if (p.portQueue != kPortQueueCmd) Violation("command with port/queue " + Hex(p.portQueue));
    if (p.length < kCommandHeader) {
        Violation("command message of " + std::to_string(p.length) + " bytes");
        return {};
    }
    const std::vector<uint8_t>& d = p.payload;
    // Guards the fixed offsets used in the cases: a payload that is too short is logged and leaves
    // the state alone.
    auto need = [&](size_t n) {
        if (d.size() >= n) return true;
        Violation("command " + Hex(p.extCommand) + " payload of " + std::to_string(d.size()) + " bytes");
        return false;
    };
    switch (p.extCommand) {
        case 0x05:
            if (need(4)) {
                // Values other than 1 and 2 leave the radio as it is but still count as a command.
                if (d[0] == 1) state_.radioOn = true;
                if (d[0] == 2) state_.radioOn = false;
                state_.radioCommands++;
            }
            break;
        case 0x07:
            if (need(32)) {
                state_.pmNumber = d[0];
                state_.pmState = d[1];
                std::memcpy(state_.pmBssid.data(), &d[2], 6);
                state_.pmRxFilter = kxbytes::GetLe32(&d[16]);
                state_.pmDtim = d[8];
                state_.pmBeaconPeriod = kxbytes::GetLe16(&d[10]);
                state_.pmAid = kxbytes::GetLe32(&d[12]);
                state_.pmWord24 = kxbytes::GetLe32(&d[24]);
                state_.pmBssIndex = d[28];
                state_.pmWakeValue = d[30];
                state_.pmCommands++;
                // A doze starts with mode 4 and state enter, and ends with a state other than
                // enter. Entering another mode changes neither.
                if (state_.pmNumber == kPm4 && state_.pmState == kPmEnter) {
                    dozing_ = true;
                    dozeStart_ = kxsim::Now();
                    lastBeacon_.clear();  // the watch counts from the doze's start
                    // Repeating the enter command restarts the watch: the older timer chain sees a
                    // different generation and ends, so two chains do not run side by side.
                    const uint64_t generation = ++dozeGeneration_;
                    std::weak_ptr<FirmwareDevice> self = weak_from_this();
                    kxsim::ScheduleAfter(kxsim::Ms(kBeaconWatchMs), [self, generation] {
                        if (auto fw = self.lock()) fw->WatchBeacons(generation);
                    });
                } else if (state_.pmState != kPmEnter) {
                    dozing_ = false;
                }
            }
            break;
        case 0x08:
            if (need(36)) {
                state_.controlChannel = d[0];
                state_.centralChannel = d[1];
                state_.bandwidth = d[2];
                state_.txStreams = d[3];
                state_.rxStreams = d[4];
                state_.channelSwitches++;
                if (channelObserver_) {
                    // Copied and called from a timer because mu_ is held here; an observer that
                    // asks this device for its state would otherwise run into the lock.
                    std::function<void(unsigned)> observer = channelObserver_;
                    const unsigned channel = d[0];
                    kxsim::ScheduleAfter(0, [observer, channel] { observer(channel); });
                }
            }
            break;
        case 0x13:
            if (need(1)) state_.fwLogLevel = d[0];
            break;
        case 0x17:
            if (need(8)) {
                // The first word is the key and the second the behavior, so a later command for
                // the same key replaces the earlier value.
                state_.ledBehavior[kxbytes::GetLe32(&d[0])] = kxbytes::GetLe32(&d[4]);
                state_.ledCommands++;
            }
            break;
        case 0x21:
            // The full 1024-byte payload is required although just its first byte is kept.
            if (need(1024)) state_.efuseBufferSource = d[0];
            break;
        case 0x23:
            if (need(4)) {
                state_.thermalHighEnable = d[0];
                state_.thermalHigh = d[1];
                state_.thermalLowEnable = d[2];
                state_.thermalLow = d[3];
            }
            break;
        case 0x27:
            if (need(4)) {
                const size_t n = d[0];
                // Four lead bytes are followed by 8 per entry, so the maximum of 4 entries needs
                // 36 bytes. A record that fails this changes no queue.
                if (n > 4 || d.size() < 4 + 8 * n) {
                    Violation("EDCA record of " + std::to_string(n) + " entries in " + std::to_string(d.size()) +
                              " bytes");
                    break;
                }
                state_.edcaEntries = static_cast<uint32_t>(n);
                for (size_t i = 0; i < n; ++i) {
                    const uint8_t* e = &d[4 + 8 * i];
                    // A bad queue number skips this entry alone; the rest are applied, and
                    // edcaEntries keeps the announced count.
                    if (e[0] >= 4) {
                        Violation("EDCA queue " + std::to_string(e[0]));
                        continue;
                    }
                    FirmwareState::Edca& q = state_.edca[e[0]];
                    q.valid = true;
                    // The mask in e[1] says which values are present: 0x5 updates aifsn and cwMax
                    // and leaves cwMin and txop as they were.
                    if (e[1] & 0x1) q.aifsn = e[2];
                    if (e[1] & 0x2) q.cwMin = e[3];
                    if (e[1] & 0x4) q.cwMax = kxbytes::GetLe16(&e[4]);
                    if (e[1] & 0x8) q.txop = kxbytes::GetLe16(&e[6]);
                }
            }
            break;
        case 0x28:
            if (need(8)) {
                state_.slotTime = d[0];
                state_.sifs = d[1];
                state_.rifs = d[2];
                state_.eifs = kxbytes::GetLe16(&d[4]);
            }
            break;
        case 0x33:
            if (need(8)) {
                state_.beaconHwBss = d[0];
                state_.beaconExtBss = d[1];
                state_.beaconEnable = d[2];
                state_.beaconPeriod = kxbytes::GetLe16(&d[4]);
                if (beaconObserver_) {
                    std::function<void(bool, uint16_t)> observer = beaconObserver_;
                    // Enable and period are copied now, so the observer gets this command's values
                    // even if another follows before the timer fires. It is told of repeated
                    // settings as well.
                    const bool enable = d[2] != 0;
                    const uint16_t period = state_.beaconPeriod;
                    kxsim::ScheduleAfter(0, [observer, enable, period] { observer(enable, period); });
                }
            }
            break;
        default:
            Violation("unknown extended command " + Hex(p.extCommand));
            break;
    }
    // An answer is sent just for option 1. This point is also reached after a short payload or an
    // unknown command, so those are answered too.
    if (p.option != 1) return {};
    return CmdResultEvent(p.seq, p.extCommand, 0);
}

// Takes mu_ itself and must be called without it. An answer already scheduled is still delivered
// if the firmware restarts meanwhile, since the timer checks nothing but that the chip exists.
void FirmwareDevice::QueueAnswer(std::vector<uint8_t> bytes, uint64_t delay) {
    {
        std::lock_guard<kxsim::ModelMutex> lk(mu_);
        if (!answers_) return;
        // A dropped answer uses up one of the count and is not included in answersSent_. With
        // answers switched off the count stays untouched.
        if (dropAnswers_ > 0) {
            dropAnswers_--;
            return;
        }
        answersSent_++;
    }
    std::weak_ptr<ChipUsbDevice> chip = chip_;
    kxsim::ScheduleAfter(delay, [chip, bytes = std::move(bytes)]() mutable {
        if (auto c = chip.lock()) c->QueueBulkIn(kFwEventEndpoint, std::move(bytes));
    });
}

// Expects mu_ held, since it appends to the list that Violations copies under the lock.
void FirmwareDevice::Violation(const std::string& what) { violations_.push_back(what); }

// Read when StartImage schedules the start, so a start already waiting keeps its old delay.
void FirmwareDevice::SetRunDelay(uint64_t delay100ns) {
    std::lock_guard<kxsim::ModelMutex> lk(mu_);
    config_.runDelay = delay100ns;
}

// Delays the answers as well, because their time is the sum of both latencies.
void FirmwareDevice::SetBulkOutLatency(uint64_t delay100ns) {
    std::lock_guard<kxsim::ModelMutex> lk(mu_);
    config_.bulkOutLatency = delay100ns;
}

void FirmwareDevice::SetAnswerLatency(uint64_t delay100ns) {
    std::lock_guard<kxsim::ModelMutex> lk(mu_);
    config_.answerLatency = delay100ns;
}

void FirmwareDevice::SetAnswers(bool on) {
    std::lock_guard<kxsim::ModelMutex> lk(mu_);
    answers_ = on;
}

// Sets the number of answers still to be dropped rather than adding to it; 0 ends the dropping.
void FirmwareDevice::DropAnswers(uint32_t count) {
    std::lock_guard<kxsim::ModelMutex> lk(mu_);
    dropAnswers_ = count;
}

// Does not stop a start that is already scheduled, since the flag is looked at when start-to-run
// arrives.
void FirmwareDevice::SetNeverRun(bool on) {
    std::lock_guard<kxsim::ModelMutex> lk(mu_);
    neverRun_ = on;
}

void FirmwareDevice::LoseFirmware() {
    std::lock_guard<kxsim::ModelMutex> lk(mu_);
    EnterBootLoader();
}

// Goes further than LoseFirmware by resetting radio, channel, power, EDCA, timing and beacon
// settings too. Log level, LED behavior, thermal limits and the command counters are kept.
void FirmwareDevice::LosePower() {
    std::function<void(bool, uint16_t)> beaconObserver;
    {
        std::lock_guard<kxsim::ModelMutex> lk(mu_);
        chip_->LosePower();
        EnterBootLoader();
        // Has to come before beaconEnable is cleared below, so that the observer is told of a stop
        // just when beacons were on.
        if (state_.beaconEnable != 0) beaconObserver = beaconObserver_;
        state_.radioOn = true;
        state_.controlChannel = state_.centralChannel = state_.bandwidth = 0;
        state_.txStreams = state_.rxStreams = 0;
        state_.pmNumber = state_.pmState = 0;
        state_.pmBssid = {};
        state_.pmRxFilter = state_.pmAid = state_.pmWord24 = 0;
        state_.pmDtim = state_.pmBssIndex = state_.pmWakeValue = 0;
        state_.pmBeaconPeriod = 0;
        state_.edca = {};
        state_.slotTime = state_.sifs = state_.rifs = 0;
        state_.eifs = 0;
        state_.beaconHwBss = state_.beaconExtBss = state_.beaconEnable = 0;
        state_.beaconPeriod = 0;
        dozing_ = false;
        // Ends the beacon watch even if a new doze begins before its next timer fires.
        dozeGeneration_++;
    }
    // The chip's beacons stop with it (told from the device's context, outside the lock).
    if (beaconObserver) kxsim::ScheduleAfter(0, [beaconObserver] { beaconObserver(false, 0); });
}

// An empty function turns the notices off. One already scheduled by EnterBootLoader still goes to
// the observer it copied.
void FirmwareDevice::SetRunningObserver(std::function<void(bool)> observer) {
    std::lock_guard<kxsim::ModelMutex> lk(mu_);
    runningObserver_ = std::move(observer);
}

void FirmwareDevice::SetChannelObserver(std::function<void(unsigned)> observer) {
    std::lock_guard<kxsim::ModelMutex> lk(mu_);
    channelObserver_ = std::move(observer);
}

void FirmwareDevice::SetBeaconObserver(std::function<void(bool, uint16_t)> observer) {
    std::lock_guard<kxsim::ModelMutex> lk(mu_);
    beaconObserver_ = std::move(observer);
}

// Goes straight to the chip without delay, so SetAnswers, DropAnswers and the answer count do not
// affect unsolicited events.
void FirmwareDevice::SendEvent(std::vector<uint8_t> bytes) { chip_->QueueBulkIn(kFwEventEndpoint, std::move(bytes)); }
void FirmwareDevice::SendFwLog(const std::string& text) { SendEvent(FwLogEvent(text)); }
void FirmwareDevice::SendBeaconLoss(const std::array<uint8_t, 6>& bssid) { SendEvent(BeaconLossEvent(bssid)); }
void FirmwareDevice::HearBeacon(const std::array<uint8_t, 6>& bssid) {
    std::lock_guard<kxsim::ModelMutex> lk(mu_);
    if (!dozing_) return;  // only a dozing station's beacons are watched
    // Keeps the map at 64 senders at most; one already in it just gets its time refreshed.
    if (lastBeacon_.size() >= kBeaconSendersKept && lastBeacon_.find(bssid) == lastBeacon_.end()) lastBeacon_.clear();
    lastBeacon_[bssid] = kxsim::Now();
}

// One step of a timer chain that reschedules itself every 100 ms. It ends when the doze is over or
// replaced, when the firmware stops, or after a loss is reported, so a doze yields at most one
// loss event.
void FirmwareDevice::WatchBeacons(uint64_t generation) {
    std::optional<std::array<uint8_t, 6>> lost;
    {
        std::lock_guard<kxsim::ModelMutex> lk(mu_);
        if (!dozing_ || generation != dozeGeneration_ || !state_.running) return;
        const uint64_t period = state_.pmBeaconPeriod != 0 ? state_.pmBeaconPeriod : kDefaultBeaconPeriodTu;
        // With a period of 100 this is 10 * 100 * 1024 * 10 = 10,240,000 units, or 1.024 s, so a
        // BSS silent from the doze's start is reported at the check after about 1.1 s.
        const uint64_t limit = kBeaconsLost * period * 1024 * 10;  // time units of 1.024 ms, in 100 ns
        for (uint32_t slot = 0; slot < 3 && !lost; ++slot) {
            const auto bssid = chip_->Mac().Bssid(slot);
            if (!bssid) continue;
            const auto it = lastBeacon_.find(*bssid);
            // A BSS not heard since the doze began is timed from the doze's start, which gives it
            // the full limit before it counts as lost.
            const uint64_t last = it != lastBeacon_.end() ? it->second : dozeStart_;
            if (kxsim::Now() - last > limit) lost = bssid;
        }
    }
    if (lost) {
        // Sent after the lock is released, and the return leaves the chain without a next timer.
        SendBeaconLoss(*lost);
        return;
    }
    std::weak_ptr<FirmwareDevice> self = weak_from_this();
    kxsim::ScheduleAfter(kxsim::Ms(kBeaconWatchMs), [self, generation] {
        if (auto fw = self.lock()) fw->WatchBeacons(generation);
    });
}

void FirmwareDevice::SendThermal(uint8_t type, uint8_t temperature) { SendEvent(ThermalEvent(type, temperature)); }
void FirmwareDevice::SendBeaconUpdate() { SendEvent(BeaconUpdateEvent()); }

// Returns a copy made under the lock, so the fields belong together and do not change while the
// caller looks at them.
FirmwareState FirmwareDevice::State() const {
    std::lock_guard<kxsim::ModelMutex> lk(mu_);
    return state_;
}

bool FirmwareDevice::Running() const {
    std::lock_guard<kxsim::ModelMutex> lk(mu_);
    return state_.running;
}

std::vector<FwPacketRecord> FirmwareDevice::Packets() const {
    std::lock_guard<kxsim::ModelMutex> lk(mu_);
    return packets_;
}

// Keeps the order of arrival, within what the trimmed packet log still holds.
std::vector<FwPacketRecord> FirmwareDevice::Packets(uint8_t endpoint) const {
    std::lock_guard<kxsim::ModelMutex> lk(mu_);
    std::vector<FwPacketRecord> out;
    for (const auto& p : packets_)
        if (p.endpoint == endpoint) out.push_back(p);
    return out;
}

std::vector<std::string> FirmwareDevice::Violations() const {
    std::lock_guard<kxsim::ModelMutex> lk(mu_);
    return violations_;
}

// Counts answers when they are scheduled, so one may be included before it reaches the endpoint.
uint64_t FirmwareDevice::AnswersSent() const {
    std::lock_guard<kxsim::ModelMutex> lk(mu_);
    return answersSent_;
}

// Empties the two logs but leaves the answer count and the counters in state_ running, so tests
// should compare those against an earlier value.
void FirmwareDevice::ClearLog() {
    std::lock_guard<kxsim::ModelMutex> lk(mu_);
    packets_.clear();
    violations_.clear();
}

}  // namespace kxdev
