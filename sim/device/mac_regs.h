// The chip's MAC block as the device shows it: power-on values of the registers the driver reads before it
// writes them (the packet-buffer page total, the temperature sensor), and what the driver's settings mean
// for the device's transmit and receive sides and for tests: transmit and receive enables, the receive
// filter, the own-address and BSSID slots, BSS synchronisation and TBTT, the recipient block-ack registers.
// The words live in the device's register file.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "sim/device/chip_usb_device.h"

namespace kxdev {

class MacRegsModel : public RegisterHook {
  public:
    // Bus addresses (logical addresses in the comments).
    static constexpr uint32_t kArbScr = 0x60120080;         // 0x21480: bit 8 TX off, bit 9 RX off, bits 0-1 TSF mode
    static constexpr uint32_t kTxQueueEnable = 0x60120100;  // 0x21500
    static constexpr uint32_t kRxPath = 0x60120070;         // 0x21470
    static constexpr uint32_t kRxFilter = 0x60140000;       // 0x21800
    static constexpr uint32_t kBssid = 0x60140004;          // 0x21804 + 8 x slot
    static constexpr uint32_t kOwnAddress = 0x60140024;     // 0x21824 + 8 x slot
    static constexpr uint32_t kBaRecipient = 0x60140068;    // 0x21868, 0x2186C
    static constexpr uint32_t kBssEnable = 0x60120118;      // 0x21518
    static constexpr uint32_t kPreTbtt = 0x60300030;        // 0x24030
    static constexpr uint32_t kInterval01 = 0x60300034;     // 0x24034, 0x24038
    static constexpr uint32_t kInterval23 = 0x60300108;     // 0x24108, 0x2410C
    static constexpr uint32_t kTsfSync = 0x60310058;        // 0x24458
    static constexpr uint32_t kPseTotalPages = 0xA0000120;
    static constexpr uint32_t kTemperature = 0x80022000;

    // Power-on values.
    static constexpr uint32_t kDefaultPsePages = 430;
    static constexpr uint32_t kDefaultTemperatureCode = 60;

    explicit MacRegsModel(ChipUsbDevice* device) : device_(device) {}

    bool TxEnabled() const;
    bool RxEnabled() const;
    uint32_t RxFilter() const;
    // The address of an own-address slot (0-3) or a BSSID slot (0-2), when marked valid.
    std::optional<std::array<uint8_t, 6>> OwnAddress(uint32_t slot) const;
    std::optional<std::array<uint8_t, 6>> Bssid(uint32_t slot) const;
    struct Sync {
        bool enabled = false;     // interval register bit 31
        uint16_t interval = 0;    // time units
        uint8_t staField = 0;     // bits 16-23 (infrastructure station)
        uint8_t preTbtt = 0;      // the BSS's byte of the pre-TBTT register
        bool bssEnabled = false;  // the BSS's bit in the BSS enable register
        uint32_t tsfMode = 0;     // ARB_SCR bits 0-1 (1 access point, 2 ad hoc)
        bool tsfSyncOn = false;   // 0x24458 = 0x80008000
    };
    Sync SyncOf(uint32_t bss) const;
    struct BaRecipient {
        std::array<uint8_t, 6> address{};
        uint8_t tid = 0;
        bool valid = false;  // bit 22
    };
    BaRecipient Recipient() const;

    void PowerOn(RegisterFile& regs) override;

  private:
    std::optional<std::array<uint8_t, 6>> Slot(uint32_t base, uint32_t slot) const;
    ChipUsbDevice* device_;
};

}  // namespace kxdev
