// The chip's logical register addresses and the bus addresses the vendor requests carry.
#include "driver/chip/reg_access.h"

namespace {

struct CR_WINDOW {
    ULONG BusBase;
    ULONG LogicalBase;
    ULONG Size;
};

// Windows of the logical range 0x20000-0x3FFFF, searched in order; the first entry with logical base 0
// ends the table.
constexpr CR_WINDOW kCrWindows[] = {
    {0x60000000, 0x20000, 0x200},  {0x60100000, 0x21000, 0x200}, {0x60110000, 0x21200, 0x200},
    {0x60120000, 0x21400, 0x200},  {0x60130000, 0x21600, 0x200}, {0x60140000, 0x21800, 0x200},
    {0x60150000, 0x21A00, 0x200},  {0x60160000, 0x21C00, 0x200}, {0x60170000, 0x21E00, 0x200},
    {0x60180000, 0x22000, 0x1000}, {0x60190000, 0x23000, 0x200}, {0x601A0000, 0x23200, 0x200},
    {0x60300000, 0x24000, 0x400},  {0x60310000, 0x24400, 0x200}, {0x60320000, 0x28000, 0x4000},
    {0x60330000, 0x2C000, 0x200},  {0x60400000, 0x2D000, 0x200}, {0x80020000, 0, 0x2000},
};

ULONG RemapWindow(ULONG Address) {
    for (const CR_WINDOW& w : kCrWindows) {
        if (w.LogicalBase == 0) break;
        if (Address >= w.LogicalBase && Address - w.LogicalBase < w.Size) return w.BusBase + (Address - w.LogicalBase);
    }
    return 0;
}

}  // namespace

ULONG KxRemapCrAddress(ULONG Address) {
    if (Address < 0x2000) return Address + 0x80020000;
    if (Address < 0x4000) return Address + 0x7FFFE000;
    if (Address < 0x8000) return Address + 0x4FFFC000;
    if (Address < 0x10000) return Address + 0x9FFF8000;
    if (Address < 0x20000) return Address + 0x601F0000;
    if (Address < 0x40000) return RemapWindow(Address);
    if (Address < 0x80000) return Address + 0xA4FC0000;
    if (Address >= 0xC0000 && Address <= 0xC00FF) return Address + 0x80000000;
    return Address;
}
