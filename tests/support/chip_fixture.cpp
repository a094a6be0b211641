/*
 * Reads and sets registers directly in the emulated chip, and rebuilds the driver's own register
 * traffic from the chip's control log. The log holds bus addresses, so a test passes its logical
 * addresses through Bus before comparing them with WrittenSet, which drops order and duplicates.
 */
#include "tests/support/chip_fixture.h"

#include "driver/chip/reg_access.h"

namespace kxtest {

void ChipFixture::SetUp() {
    UsbFixture::SetUp();
    ASSERT_EQ(N6USBInterfaceStart(pAd), STATUS_SUCCESS);
    pAd->chipCap.WtblEntryCount = 128;
    pAd->chipCap.WtblWindowBase = 0xA5000000;
    // Cleared last, so a test's log holds nothing from the set-up.
    chip->ClearControlLog();
}

uint32_t ChipFixture::Reg(ULONG address) { return chip->Register(KxRemapCrAddress(address)); }

void ChipFixture::SetReg(ULONG address, uint32_t value) { chip->SetRegister(KxRemapCrAddress(address), value); }

std::vector<uint32_t> ChipFixture::Writes() {
    std::vector<uint32_t> v;
    for (auto& r : chip->ControlLog()) {
        // A write carries its address in two halves: wValue 0x8002 and wIndex 0x1134 give
        // 0x80021134.
        if (!r.in && r.setup.bRequest == 0x66) v.push_back((uint32_t{r.setup.wValue} << 16) | r.setup.wIndex);
    }
    return v;
}

std::set<uint32_t> ChipFixture::WrittenSet() {
    auto w = Writes();
    return std::set<uint32_t>(w.begin(), w.end());
}

size_t ChipFixture::Reads() {
    size_t n = 0;
    for (auto& r : chip->ControlLog()) n += r.in && r.setup.bRequest == 0x63;
    return n;
}

std::set<uint32_t> ChipFixture::Bus(std::initializer_list<ULONG> logical) {
    std::set<uint32_t> s;
    for (ULONG a : logical) s.insert(KxRemapCrAddress(a));
    return s;
}

}  // namespace kxtest
