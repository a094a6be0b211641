// ostrel's debug output: the level and component-mask filter behind the driver's one trace macro, read on
// the host's trace sink.
#include <gtest/gtest.h>

#include "driver/ndis5/n5_debug.h"
#include "platform/kernel/sim_kernel.h"
#include "tests/support/trace_probe.h"

namespace test_n5_debug {

// The driver-wide settings as a test left them are put back at the end of each case.
class N5DebugTest : public ::testing::Test {
  protected:
    void SetUp() override {
        kxsim::KernelStart(1);
        level_ = DebugLevel;
        mask_ = DebugComponentMask;
        KxTraceFilter = &N5TraceFilter;
    }
    void TearDown() override {
        KxTraceFilter = nullptr;
        DebugLevel = level_;
        DebugComponentMask = mask_;
        kxsim::KernelStop();
    }
    LONG level_ = 0;
    ULONG mask_ = 0;
};

TEST_F(N5DebugTest, ComponentIndexIsTheLowestSetBit) {
    const std::pair<ULONG, ULONG> cases[] = {{0, 0},           {0x00000001, 0},  {0x00000008, 3},
                                             {0x00040000, 18}, {0x80000000, 31}, {0x00000C00, 10}};
    for (const auto& [mask, index] : cases) EXPECT_EQ(DbgGetComponentIndex(mask), index) << std::hex << mask;
}

TEST_F(N5DebugTest, FilterByLevelAndComponentMask) {
    struct Case {
        LONG debugLevel;
        ULONG mask;
        ULONG component;
        LONG level;
        bool printed;
    };
    const Case cases[] = {
        // Initial settings: levels 0 to 3 for every component, not 4 or 5.
        {3, 0xFFFFFFFF, 0x8, 3, true},
        {3, 0xFFFFFFFF, 0x8, 4, false},
        {3, 0xFFFFFFFF, 0x400, 5, false},
        {5, 0xFFFFFFFF, 0x400, 5, true},
        // Mask 0: only levels 0 to 2.
        {5, 0, 0x8, 0, true},
        {5, 0, 0x8, 1, true},
        {5, 0, 0x8, 2, true},
        {5, 0, 0x8, 3, false},
        {5, 0, 0xC007FFFF, 3, false},
        // A mask without the USB I/O bit: its TRACE and above go, its ERROR and WARN stay.
        {5, ~0x8u, 0x8, 3, false},
        {5, ~0x8u, 0x8, 5, false},
        {5, ~0x8u, 0x8, 2, true},
        {5, ~0x8u, 0x400, 3, true},
        // All components pass for any non-zero mask, also one without any of their bits.
        {3, 0x00100000, 0xC007FFFF, 3, true},
        // A site without a component prints nothing.
        {5, 0xFFFFFFFF, 0, 1, false},
    };
    for (const Case& c : cases) {
        DebugLevel = c.debugLevel;
        DebugComponentMask = c.mask;
        EXPECT_EQ(N5DbgPrintable(c.component, c.level) != FALSE, c.printed)
            << "level " << c.debugLevel << " mask " << std::hex << c.mask << " component " << c.component << std::dec
            << " at " << c.level;
    }
}

int g_evaluated = 0;
int Evaluated() { return ++g_evaluated; }

TEST_F(N5DebugTest, TraceMacroGoesThroughTheFilterToTheSink) {
    DebugComponentMask = ~(N5_DBG_COMP_USB_IO & ~N5_DBG_OWN);
    const size_t mark = kxtest::TraceMark();
    g_evaluated = 0;
    DBGPRINT(DBG_LVL_TRACE, N5_DBG_COMP_USB_IO, "usb trace %d\n", Evaluated());
    DBGPRINT(DBG_LVL_WARN, N5_DBG_COMP_USB_IO, "usb warn %d\n", Evaluated());
    DBGPRINT(DBG_LVL_ERROR, N5_DBG_COMP_USB_IO, "usb error %d\n", Evaluated());
    DBGPRINT(DBG_LVL_TRACE, N5_DBG_COMP_RX, "rx trace %d\n", Evaluated());
    DBGPRINT(DBG_LVL_INFO, N5_DBG_COMP_RX, "rx info %d\n", Evaluated());
    // The shared core's flags: its USB flag is the bus-neutral layer's component, not the USB I/O one.
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_USB, "core usb %d\n", Evaluated());
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_RX, "core rx verbose %d\n", Evaluated());
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_ALL, "handler %d\n", Evaluated());
    EXPECT_EQ(kxtest::CountTraces(mark, "usb trace"), 0u);
    EXPECT_EQ(kxtest::CountTraces(mark, "usb warn"), 1u);
    EXPECT_EQ(kxtest::CountTraces(mark, "usb error"), 1u);
    EXPECT_EQ(kxtest::CountTraces(mark, "rx trace"), 1u);
    EXPECT_EQ(kxtest::CountTraces(mark, "rx info"), 0u);
    EXPECT_EQ(kxtest::CountTraces(mark, "core usb"), 1u);
    EXPECT_EQ(kxtest::CountTraces(mark, "core rx verbose"), 0u);
    EXPECT_EQ(kxtest::CountTraces(mark, "handler"), 1u);
    // Refused messages evaluate none of their arguments.
    EXPECT_EQ(g_evaluated, 5);
}

}  // namespace test_n5_debug
