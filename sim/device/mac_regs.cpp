/*
 * Decodes the MAC settings from the device's register words on request. It keeps no copy of them,
 * so each query reads the registers again and reflects what they hold at that moment. Power-on
 * values go straight into the register file passed in.
 */
#include "sim/device/mac_regs.h"

namespace kxdev {

bool MacRegsModel::TxEnabled() const {
    return (device_->Register(kArbScr) & (1u << 8)) == 0 && device_->Register(kTxQueueEnable) != 0;
}

bool MacRegsModel::RxEnabled() const {
    return (device_->Register(kArbScr) & (1u << 9)) == 0 && (device_->Register(kRxPath) & 1u) != 0;
}

uint32_t MacRegsModel::RxFilter() const { return device_->Register(kRxFilter); }

// Bytes 0-3 come from the low word and 4-5 from the high word, whose bit 16 marks the slot valid:
// 0x33221100 and 0x00015544 give 00:11:22:33:44:55.
std::optional<std::array<uint8_t, 6>> MacRegsModel::Slot(uint32_t base, uint32_t slot) const {
    const uint32_t low = device_->Register(base + 8 * slot);
    const uint32_t high = device_->Register(base + 8 * slot + 4);
    if ((high & 0x10000) == 0) return std::nullopt;
    std::array<uint8_t, 6> a{};
    for (int i = 0; i < 4; ++i) a[i] = static_cast<uint8_t>(low >> (8 * i));
    a[4] = static_cast<uint8_t>(high);
    a[5] = static_cast<uint8_t>(high >> 8);
    return a;
}

std::optional<std::array<uint8_t, 6>> MacRegsModel::OwnAddress(uint32_t slot) const {
    if (slot > 3) return std::nullopt;
    return Slot(kOwnAddress, slot);
}

std::optional<std::array<uint8_t, 6>> MacRegsModel::Bssid(uint32_t slot) const {
    if (slot > 2) return std::nullopt;
    return Slot(kBssid, slot);
}

MacRegsModel::Sync MacRegsModel::SyncOf(uint32_t bss) const {
    Sync s;
    if (bss > 3) return s;
    // The interval words lie in two separate pairs: BSS 3 reads the second word of the second
    // pair, 0x6030010C. The TSF mode and sync fields below are shared, so they come out alike for
    // each BSS.
    const uint32_t interval = device_->Register((bss < 2 ? kInterval01 : kInterval23) + 4 * (bss % 2));
    s.enabled = (interval & 0x80000000u) != 0;
    s.interval = static_cast<uint16_t>(interval);
    s.staField = static_cast<uint8_t>(interval >> 16);
    s.preTbtt = static_cast<uint8_t>(device_->Register(kPreTbtt) >> (8 * bss));
    s.bssEnabled = ((device_->Register(kBssEnable) >> bss) & 1u) != 0;
    s.tsfMode = device_->Register(kArbScr) & 3u;
    s.tsfSyncOn = device_->Register(kTsfSync) == 0x80008000u;
    return s;
}

MacRegsModel::BaRecipient MacRegsModel::Recipient() const {
    BaRecipient r;
    const uint32_t low = device_->Register(kBaRecipient);
    const uint32_t high = device_->Register(kBaRecipient + 4);
    for (int i = 0; i < 4; ++i) r.address[i] = static_cast<uint8_t>(low >> (8 * i));
    r.address[4] = static_cast<uint8_t>(high);
    r.address[5] = static_cast<uint8_t>(high >> 8);
    r.tid = static_cast<uint8_t>((high >> 16) & 0xF);
    // Address and TID are filled in even when this bit is clear, so callers have to test it first.
    r.valid = (high & (1u << 22)) != 0;
    return r;
}

void MacRegsModel::PowerOn(RegisterFile& regs) {
    // The page total sits in the upper half of the word: 430 is stored as 0x01AE0000.
    regs[kPseTotalPages] = kDefaultPsePages << 16;
    regs[kTemperature] = kDefaultTemperatureCode << 8;
}

}  // namespace kxdev
