// The logical-to-bus register address map, as a table of cases.
#include <gtest/gtest.h>

#include "driver/chip/reg_access.h"

namespace test_cr_remap {

TEST(CrRemap, LogicalAddressesMapThroughTheirWindows) {
    struct Case {
        ULONG logical;
        ULONG bus;
    };
    const Case cases[] = {
        {0x00000, 0x80020000},
        {0x01000, 0x80021000},
        {0x01FFF, 0x80021FFF},  // below 0x2000
        {0x02000, 0x80000000},
        {0x03FFF, 0x80001FFF},  // 0x2000-0x3FFF
        {0x04000, 0x50000000},
        {0x07FFF, 0x50003FFF},  // 0x4000-0x7FFF
        {0x08000, 0xA0000000},
        {0x0FFFF, 0xA0007FFF},  // 0x8000-0xFFFF
        {0x10000, 0x60200000},
        {0x1FFFF, 0x6020FFFF},  // 0x10000-0x1FFFF
        {0x20000, 0x60000000},
        {0x201FF, 0x600001FF},  // first window
        {0x21800, 0x60140000},
        {0x22000, 0x60180000},
        {0x22FFF, 0x60180FFF},
        {0x23000, 0x60190000},
        {0x24000, 0x60300000},
        {0x28000, 0x60320000},
        {0x2BFFF, 0x60323FFF},
        {0x2C018, 0x60330018},
        {0x2D1FF, 0x604001FF},  // last window
        {0x20200, 0},
        {0x2D200, 0},
        {0x3FFFF, 0},  // between or after windows
        {0x40000, 0xA5000000},
        {0x7FFFF, 0xA503FFFF},  // client table window
        {0x80000, 0x80000},
        {0xBFFFF, 0xBFFFF},  // unchanged
        {0xC0000, 0x800C0000},
        {0xC00FF, 0x800C00FF},
        {0xC0100, 0xC0100},
        {0x50029018, 0x50029018},
        {0xA5000000, 0xA5000000},  // full bus addresses
    };
    for (const Case& c : cases) {
        EXPECT_EQ(KxRemapCrAddress(c.logical), c.bus) << std::hex << "logical 0x" << c.logical;
    }
}

}  // namespace test_cr_remap
