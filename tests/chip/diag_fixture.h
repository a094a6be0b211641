// The diagnostics tests' fixture: the whole stack on the emulated chip (firmware fixture) with helpers
// that read and set the chip's registers by the driver's addresses and list the driver's register traffic
// and the commands it queued.
#pragma once

#include <vector>

#include "driver/chip/reg_access.h"
#include "driver/frame/internal_cmd.h"
#include "driver/frame/port.h"
#include "tests/support/fw_fixture.h"

namespace kxtest {

class DiagFixture : public FwFixture {
  protected:
    uint32_t Reg(ULONG address) { return chip->Register(KxRemapCrAddress(address)); }
    void SetReg(ULONG address, uint32_t v) { chip->SetRegister(KxRemapCrAddress(address), v); }
    // Bus addresses the driver wrote, or read, since the control log was cleared, in order.
    std::vector<uint32_t> Writes() { return Accesses(false); }
    std::vector<uint32_t> Reads() { return Accesses(true); }
    size_t ReadsOf(ULONG address) {
        size_t n = 0;
        for (uint32_t a : Reads()) n += a == KxRemapCrAddress(address);
        return n;
    }
    // The ids of the commands waiting for the command thread.
    std::vector<ULONG> Queued() const {
        std::vector<ULONG> v;
        for (PINTERNAL_CMD c = pHif->CmdQ.Head; c != nullptr; c = c->Next) v.push_back(c->CmdId);
        return v;
    }
    PPORT Port() { return pAd->PortList[0]; }

  private:
    std::vector<uint32_t> Accesses(bool in) {
        std::vector<uint32_t> v;
        for (auto& r : chip->ControlLog()) {
            if (r.in == in && r.setup.bRequest == (in ? 0x63 : 0x66))
                v.push_back((uint32_t{r.setup.wValue} << 16) | r.setup.wIndex);
        }
        return v;
    }
};

}  // namespace kxtest
