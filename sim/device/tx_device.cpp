// The chip with its transmit side on the medium.
#include "sim/device/tx_device.h"

namespace kxdev {

namespace {
const std::set<uint8_t> kDataEndpoints = {kEndpointMgmtAndData0, kEndpointData2, kEndpointData3, kEndpointData45};
}

TxDevice::TxDevice(std::shared_ptr<ChipUsbDevice> chip, bool fullSpeed) : chip_(std::move(chip)), engine_(fullSpeed) {
    engine_.SetEndpoints(kDataEndpoints);
    engine_.SetFrameSink([this](const TxFrameRecord& f) {
        if (medium_ != nullptr) medium_->Transmit(radio_, f.frame.data(), f.frame.size(), TxAirRate(f, channel_));
        if (tap_) tap_(f);
    });
}

TxDevice::~TxDevice() {
    if (medium_ != nullptr) medium_->RemoveRadio(radio_);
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
    radio_ = medium_ != nullptr ? medium_->AddRadio("chip", channel, nullptr) : 0;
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
