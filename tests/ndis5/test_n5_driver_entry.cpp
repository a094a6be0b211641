// ostrel's driver entry: the NDIS 5.1 wrapper and the registered characteristics as the NDIS model keeps
// them, the failures of either step, and the entry's messages through this build's filter.
#include <gtest/gtest.h>

#include "driver/frame/platform_services.h"
#include "driver/ndis5/n5_debug.h"
#include "driver/ndis5/n5_miniport.h"
#include "platform/kernel/sim_kernel.h"
#include "platform/ndis/ndis51_host.h"
#include "platform/ndis/ndis_host.h"
#include "tests/support/trace_probe.h"

namespace test_n5_driver_entry {

// Each case runs DriverEntry against a freshly reset NDIS model, then reads back what the model
// recorded and what the entry traced. The entry changes process-wide state, so the fixture saves
// the debug level and the platform table before the call and puts them back afterwards.
class N5DriverEntryTest : public ::testing::Test {
  protected:
    void SetUp() override {
        kxsim::KernelStart(1);
        kxsim::NdisHostReset();
        kxsim::Ndis51HostReset();
        // Set after the resets, so that the entry finds NDIS 5.1: major version 5 in the high 16
        // bits, minor version 1 in the low 16.
        kxsim::NdisHostSetVersion(0x00050001);
        level_ = DebugLevel;
        os_ = PlatformOs();
    }
    void TearDown() override {
        // The filter pointer is global; clearing it keeps later tests in the same process from
        // tracing through this driver's filter.
        KxTraceFilter = nullptr;
        PlatformInstallOs(os_);
        DebugLevel = level_;
        kxsim::Ndis51HostReset();
        kxsim::KernelStop();
    }
    // Takes the trace mark just before the call, so Traced() counts only the messages of the
    // latest entry. The driver object and the registry path are zeroed locals that end with this
    // call, so nothing may use them afterwards.
    NTSTATUS Enter() {
        mark_ = kxtest::TraceMark();
        DRIVER_OBJECT driver{};
        UNICODE_STRING path{};
        return DriverEntry(&driver, &path);
    }
    size_t Traced(const char* text) const { return kxtest::CountFunctionTraces(mark_, "DriverEntry", text); }

    LONG level_ = 0;
    const PLATFORM_OS_OPS* os_ = nullptr;
    size_t mark_ = 0;
};

TEST_F(N5DriverEntryTest, RegistersTheFiveOneHandlerSet) {
    ASSERT_EQ(Enter(), NDIS_STATUS_SUCCESS);
    const auto& d = kxsim::Ndis51HostDriver();
    ASSERT_TRUE(d.registered);
    EXPECT_EQ(d.length, sizeof(NDIS51_MINIPORT_CHARACTERISTICS));
    EXPECT_EQ(d.chars.MajorNdisVersion, 5);
    EXPECT_EQ(d.chars.MinorNdisVersion, 1);
    EXPECT_EQ(d.chars.CheckForHangHandler, &N5CheckForHang);
    EXPECT_EQ(d.chars.HaltHandler, &N5Halt);
    EXPECT_EQ(d.chars.InitializeHandler, &N5Initialize);
    EXPECT_EQ(d.chars.QueryInformationHandler, &N5ProcessOIDQuery);
    EXPECT_EQ(d.chars.ResetHandler, &N5Reset);
    EXPECT_EQ(d.chars.SetInformationHandler, &N5ProcessOIDSet);
    EXPECT_EQ(d.chars.TransferDataHandler, &N5TransferData);
    EXPECT_EQ(d.chars.SendPacketsHandler, &N5XmitSendPktHandler);
    EXPECT_EQ(d.chars.PnPEventNotifyHandler, &N5DevicePnPEvent);
    EXPECT_EQ(d.chars.AdapterShutdownHandler, &N5Shutdown);
    // Slots the driver does not serve must be null, since NDIS takes a non-null entry as a handler
    // it may call.
    const PVOID unused[] = {d.chars.DisableInterruptHandler,  d.chars.EnableInterruptHandler,
                            d.chars.HandleInterruptHandler,   d.chars.ISRHandler,
                            d.chars.ReconfigureHandler,       d.chars.SendHandler,
                            d.chars.ReturnPacketHandler,      d.chars.AllocateCompleteHandler,
                            d.chars.CoCreateVcHandler,        d.chars.CoDeleteVcHandler,
                            d.chars.CoActivateVcHandler,      d.chars.CoDeactivateVcHandler,
                            d.chars.CoSendPacketsHandler,     d.chars.CoRequestHandler,
                            d.chars.CancelSendPacketsHandler, d.chars.Reserved1};
    for (PVOID p : unused) EXPECT_EQ(p, nullptr);
    // After a successful registration the wrapper must stay in place; only the failure path
    // terminates it.
    EXPECT_EQ(d.terminated, 0u);
    EXPECT_EQ(NdisVersion, 0x00050001u);
    EXPECT_EQ(Traced("====> DriverEntry"), 1u);
    EXPECT_EQ(Traced("NdisVersion = 0x50001"), 1u);
    EXPECT_EQ(Traced("<== DriverEntry, Status=0x00000000"), 1u);
}

TEST_F(N5DriverEntryTest, FailuresReturnTheirStatusAndLeaveNothingRegistered) {
    struct Case {
        const char* name;
        bool failWrapper;
        // NDIS_STATUS_SUCCESS here means that registration is not made to fail.
        NDIS_STATUS refusal;
        NTSTATUS result;
        uint32_t terminated;
        const char* message;
    };
    // Without a wrapper there is nothing to terminate, so the count stays 0. A refused
    // registration comes after the wrapper exists, so it is terminated once, and the refusal
    // status 0xC0010005 is returned unchanged.
    const Case cases[] = {
        {"no wrapper", true, NDIS_STATUS_SUCCESS, NDIS_STATUS_FAILURE, 0, "failed to InitWrapper, Status=c0000001"},
        {"registration refused", false, static_cast<NDIS_STATUS>(0xC0010005), static_cast<NTSTATUS>(0xC0010005), 1,
         "NdisMRegisterMiniportDriver Status = 0xc0010005"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Reset comes before the failures are set, so each case's termination count starts from
        // zero.
        kxsim::Ndis51HostReset();
        kxsim::Ndis51HostFailWrapper(c.failWrapper);
        kxsim::Ndis51HostFailRegistration(c.refusal);
        // Below TRACE only the error messages can appear.
        DebugLevel = 2;
        EXPECT_EQ(Enter(), c.result);
        EXPECT_FALSE(kxsim::Ndis51HostDriver().registered);
        EXPECT_EQ(kxsim::Ndis51HostDriver().terminated, c.terminated);
        EXPECT_EQ(Traced(c.message), 1u);
        // The entry and exit banners are filtered out at level 2, while the error message above
        // still gets through.
        EXPECT_EQ(Traced("====> DriverEntry"), 0u);
        EXPECT_EQ(Traced("<== DriverEntry"), 0u);
    }
}

}  // namespace test_n5_driver_entry
