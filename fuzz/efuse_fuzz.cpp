// libFuzzer target: the chip's efuse contents through the driver's read at initialisation
// (NICReadEEPROMParameters: the MAC address, thermal strap, country region, antenna and stream counts, and
// the stream registers it programs) over the emulated chip. The input's first byte says which of the three
// blocks the driver reads (0x00, 0x30, 0x40; bits 0-2) are programmed; the rest are the blocks' bytes in that
// order (bytes the input does not reach stay unprogrammed, 0xFF). The target traps when the adapter comes up
// with an address it must not use (multicast or all zero), stream counts outside 1..3 or a country region
// outside the registry's range, on a leak and on a bug the simulated kernel caught.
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
    const uint8_t programmed = data[0];
    const std::vector<uint8_t> bytes(data + 1, data + size);
    static constexpr uint32_t kBlocks[3] = {0x00, 0x30, 0x40};
    kxfuzz::BringUpOnce(
        [&](kxhost::Host& host) {
            host.SetChipSetup([&](kxdev::ChipUsbDevice& chip) {
                for (size_t b = 0; b < 3; ++b) {
                    if ((programmed & (1u << b)) == 0) continue;
                    std::vector<uint8_t> block(16, 0xFF);
                    for (size_t i = 0; i < 16 && b * 16 + i < bytes.size(); ++i) block[i] = bytes[b * 16 + i];
                    chip.ProgramEfuse(kBlocks[b], block);
                }
            });
        },
        [&](kxhost::Host&, PADAPTER pAd) {
            if (pAd == nullptr) __builtin_trap();  // no efuse content fails the initialisation
            PPORT pPort = pAd->PortList[0];
            if (UnusableAddress(pAd->PermanentAddress) || UnusableAddress(pAd->CurrentAddress)) __builtin_trap();
            if (BadStreams(pPort->CommonCfg.TxStream) || BadStreams(pPort->CommonCfg.RxStream)) __builtin_trap();
            if ((pAd->HwCfg.StreamCfg >> 4) != pPort->CommonCfg.TxStream) __builtin_trap();
            if ((pAd->HwCfg.StreamCfg & 0xF) != pPort->CommonCfg.RxStream) __builtin_trap();
            if (pPort->CommonCfg.CountryRegion > 33) __builtin_trap();
        },
        0);
    return 0;
}
