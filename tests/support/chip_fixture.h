// The chip-control tests' fixture: the driver's USB layer open on the emulated chip (with its WTBL and MAC
// models), the chip capability of chip 4418 and helpers that read the chip's registers by the driver's
// logical addresses and list the register writes the driver made.
#pragma once

#include <cstring>
#include <set>
#include <vector>

#include "driver/chip/reg_access.h"
#include "platform/trace/trace_host.h"
#include "sim/device/mac_regs.h"
#include "sim/device/wtbl_model.h"
#include "tests/usb/usb_fixture.h"

class ChipFixture : public UsbFixture {
  protected:
    void SetUp() override {
        UsbFixture::SetUp();
        ASSERT_EQ(N6USBInterfaceStart(pAd), STATUS_SUCCESS);
        pAd->chipCap.WtblEntryCount = 128;
        pAd->chipCap.WtblWindowBase = 0xA5000000;
        chip->ClearControlLog();
    }
    kxdev::WtblModel& Wtbl() { return chip->Wtbl(); }
    kxdev::MacRegsModel& Mac() { return chip->Mac(); }
    // A register of the chip by the driver's (logical or bus) address.
    uint32_t Reg(ULONG address) { return chip->Register(KxRemapCrAddress(address)); }
    void SetReg(ULONG address, uint32_t value) { chip->SetRegister(KxRemapCrAddress(address), value); }
    // The bus addresses the driver wrote since the log was last cleared, in order.
    std::vector<uint32_t> Writes() {
        std::vector<uint32_t> v;
        for (auto& r : chip->ControlLog()) {
            if (!r.in && r.setup.bRequest == 0x66) v.push_back((uint32_t{r.setup.wValue} << 16) | r.setup.wIndex);
        }
        return v;
    }
    std::set<uint32_t> WrittenSet() {
        auto w = Writes();
        return std::set<uint32_t>(w.begin(), w.end());
    }
    size_t Reads() {
        size_t n = 0;
        for (auto& r : chip->ControlLog()) n += r.in && r.setup.bRequest == 0x63;
        return n;
    }
    static std::set<uint32_t> Bus(std::initializer_list<ULONG> logical) {
        std::set<uint32_t> s;
        for (ULONG a : logical) s.insert(KxRemapCrAddress(a));
        return s;
    }
};
