// The chip-control tests' fixture: the driver's USB layer open on the emulated chip (with its WTBL and MAC
// models), the chip capability of chip 4418 and helpers that read the chip's registers by the driver's
// logical addresses and list the register writes the driver made.
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <set>
#include <vector>

#include "driver/chip/reg_access.h"
#include "platform/trace/trace_host.h"
#include "sim/device/mac_regs.h"
#include "sim/device/wtbl_model.h"
#include "tests/support/usb_fixture.h"

namespace kxtest {

class ChipFixture : public UsbFixture {
  protected:
    void SetUp() override;
    kxdev::WtblModel& Wtbl() { return chip->Wtbl(); }
    kxdev::MacRegsModel& Mac() { return chip->Mac(); }
    // A register of the chip by the driver's (logical or bus) address.
    uint32_t Reg(ULONG address);
    void SetReg(ULONG address, uint32_t value);
    // The bus addresses the driver wrote since the log was last cleared, in order.
    std::vector<uint32_t> Writes();
    std::set<uint32_t> WrittenSet();
    // The register reads the driver made since the log was last cleared.
    size_t Reads();
    // The bus addresses of these logical addresses.
    static std::set<uint32_t> Bus(std::initializer_list<ULONG> logical);
};

}  // namespace kxtest
