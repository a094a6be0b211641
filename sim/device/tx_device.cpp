// The chip with its transmit side on the medium.
#include "sim/device/tx_device.h"

#include "sim/device/diag_regs.h"
#include "sim/device/rx_units.h"
#include "sim/device/tx_checks.h"

namespace kxdev {

namespace {
const std::set<uint8_t> kDataEndpoints = {kEndpointMgmtAndData0, kEndpointData2, kEndpointData3, kEndpointData45};

// The rate a frame goes out at: a fixed-rate frame at the band's lowest basic rate, any other at the first
// rate code of its client-table entry (bits 6-8 the mode: 0 CCK with the index in bits 0-1, 1 OFDM with the
// SIGNAL field's RATE bits, 2 and above HT with the MCS in bits 0-5). An entry without rates sends at the
// band's lowest rate. Legacy rates in 500 kb/s units; an HT frame gives its MCS (*pMcs) and rate 0.
uint8_t AirRate(const TxFrameRecord& f, unsigned channel, const WtblModel& wtbl, uint8_t* pMcs) {
    *pMcs = kxsim::Medium::kLegacy;
    const auto rates = f.fixedRate ? std::nullopt : wtbl.RatesOf(f.wcid);
    if (!rates.has_value()) return TxLowestBasicRate(channel);
    const uint16_t code = rates->codes[0];
    switch ((code >> 6) & 7) {
        case 0: {
            static constexpr uint8_t kCck[4] = {2, 4, 11, 22};
            return kCck[code & 3];
        }
        case 1:
            switch (code & 0xF) {
                case 0xB:
                    return 12;
                case 0xF:
                    return 18;
                case 0xA:
                    return 24;
                case 0xE:
                    return 36;
                case 0x9:
                    return 48;
                case 0xD:
                    return 72;
                case 0x8:
                    return 96;
                default:
                    return 108;
            }
        default:
            *pMcs = static_cast<uint8_t>(code & 0x3F);
            return 0;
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
            std::lock_guard<std::mutex> lk(seqMu_);
            repeated = sequences_.Check(f.frame.data(), f.frame.size());
        }
        if (!repeated.empty()) engine_.AddViolation(repeated);
        if (medium_ != nullptr) {
            uint8_t mcs = kxsim::Medium::kLegacy;
            const uint8_t rate = AirRate(f, channel_, chip_->Wtbl(), &mcs);
            medium_->Transmit(radio_, f.frame.data(), f.frame.size(), rate, mcs);
        }
        if (tap_) tap_(f);
        if (f.statusReport && f.packetId == kPidRequireAck) {
            std::vector<uint8_t> unit;
            TxStatusRecord rec;
            rec.pid = f.packetId;
            rec.wlanIndex = f.wcid;
            rec.re = !txStatusAcked_.load();
            AppendTxStatusUnit(unit, {rec});
            chip_->QueueBulkIn(0x84, std::move(unit));
        }
    });
    // The queue filter command drops the frames the chip still holds for the queue and slot it names.
    chip_->Diag().SetFilterObserver(
        [this](uint8_t queue, bool matchSlot, uint8_t slot) { engine_.Flush(queue, matchSlot, slot); });
}

TxDevice::~TxDevice() {
    chip_->Diag().SetFilterObserver(nullptr);
    if (medium_ != nullptr) medium_->RemoveRadio(radio_);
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
    if (!protect_.Apply(f, *key, &error)) {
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
                                                        kxsim::Medium::Receiver rx;
                                                        {
                                                            std::lock_guard<std::mutex> lk(rxMu_);
                                                            rx = rx_;
                                                        }
                                                        if (rx) rx(f);
                                                    })
                                : 0;
}

void TxDevice::SetAirReceiver(kxsim::Medium::Receiver rx) {
    std::lock_guard<std::mutex> lk(rxMu_);
    rx_ = std::move(rx);
}

void TxDevice::ForgetSequences() {
    std::lock_guard<std::mutex> lk(seqMu_);
    sequences_ = TxSequenceCheck();
}

void TxDevice::SetFrameTap(std::function<void(const TxFrameRecord&)> tap) { tap_ = std::move(tap); }

void TxDevice::SetChannel(unsigned channel) {
    channel_ = channel;
    if (medium_ != nullptr) medium_->SetChannel(radio_, channel);
}

void TxDevice::Attached(kxsim::UsbBus* bus) {
    bus_ = bus;
    chip_->Attached(bus);
}

void TxDevice::Submit(const kxsim::UsbTransfer& t) {
    if (bus_ != nullptr && engine_.Take(bus_, t)) return;
    chip_->Submit(t);
}

}  // namespace kxdev
