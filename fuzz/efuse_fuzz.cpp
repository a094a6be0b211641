// libFuzzer target: the chip's efuse contents through the driver's read that its initialize handler makes
// (NICReadEEPROMParameters: the MAC address, thermal strap, country region, antenna and stream counts, and
// the stream registers it programs) on the adapter brought up once over the emulated chip
// (host_bring_up.h). The input's first byte says which of the three blocks the driver reads (0x00, 0x30,
// 0x40; bits 0-2) are programmed; the rest are the blocks' bytes in that order (bytes the input does not
// reach stay unprogrammed, 0xFF). The target traps when the adapter takes an address it must not use
// (multicast or all zero), stream counts outside 1..3 or a country region outside the registry's range, on
// a bug the simulated kernel caught and, at the end of the run, on a leak.
//
// State between inputs: every input writes all three blocks (an unprogrammed block reads as 0xFF, as
// erased ones do), and the two values the read keeps when the efuse says nothing (the country region, the
// thermal switch that the strap only turns on) are put back to their values after the bring-up first.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "driver/frame/efuse_params.h"
#include "driver/frame/port.h"
#include "fuzz/host_bring_up.h"
#include "sim/device/chip_usb_device.h"

namespace {

bool UnusableAddress(const UCHAR* a) {
    if (a[0] & 0x01) return true;
    for (int i = 0; i < 6; ++i)
        if (a[i] != 0) return false;
    return true;
}

bool BadStreams(UCHAR n) { return n < 1 || n > KX_MAX_STREAMS; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    PADAPTER pAd = kxfuzz::LiveAdapter();
    PPORT pPort = pAd->PortList[0];
    static const UCHAR baseCountry = pPort->CommonCfg.CountryRegion;
    static const auto baseThermal = pAd->RegistryCfg.ThermalEnable;
    const uint8_t programmed = data[0];
    const std::vector<uint8_t> bytes(data + 1, data + size);
    static constexpr uint32_t kBlocks[3] = {0x00, 0x30, 0x40};
    const std::shared_ptr<kxdev::ChipUsbDevice> chip = kxfuzz::FuzzHost()->Chip();
    if (!chip) __builtin_trap();
    for (size_t b = 0; b < 3; ++b) {
        std::vector<uint8_t> block(16, 0xFF);
        if ((programmed & (1u << b)) != 0)
            for (size_t i = 0; i < 16 && b * 16 + i < bytes.size(); ++i) block[i] = bytes[b * 16 + i];
        chip->ProgramEfuse(kBlocks[b], block);
    }
    pPort->CommonCfg.CountryRegion = baseCountry;
    pAd->RegistryCfg.ThermalEnable = baseThermal;
    kxfuzz::ForgetChipHistory();
    (void)NICReadEEPROMParameters(pAd);
    if (UnusableAddress(pAd->PermanentAddress) || UnusableAddress(pAd->CurrentAddress)) __builtin_trap();
    if (BadStreams(pPort->CommonCfg.TxStream) || BadStreams(pPort->CommonCfg.RxStream)) __builtin_trap();
    if ((pAd->HwCfg.StreamCfg >> 4) != pPort->CommonCfg.TxStream) __builtin_trap();
    if ((pAd->HwCfg.StreamCfg & 0xF) != pPort->CommonCfg.RxStream) __builtin_trap();
    if (pPort->CommonCfg.CountryRegion > 33) __builtin_trap();
    kxfuzz::CheckNoBugs();
    kxfuzz::ForgetChipHistory();
    return 0;
}
