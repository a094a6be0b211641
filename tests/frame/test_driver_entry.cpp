// Driver entry, registration and unload, through the host as NDIS would call them.
#include <gtest/gtest.h>

#include "driver/frame/n6_driver.h"
#include "platform/ndis/nbl_host.h"
#include "platform/trace/trace_host.h"
#include "platform/wdf/wdf_host.h"
#include "tests/support/driver_host.h"

namespace test_driver_entry {

// Runs driver entry, unload and an early send through a simulated NDIS host, then reads the result
// from the registered characteristics and the host's records of framework, tracing and
// registration calls. Tests that need a particular NDIS version or an injected failure set it
// after building the DriverHost and before entry, because entry acts on it. Successful entry is
// paired with Unload, and Start with Stop, while the failure tests check that entry has already
// stopped tracing by itself.
TEST(DriverEntry, CharacteristicsForNdis60And61) {
    for (uint32_t version : {0x00060000u, 0x00060001u}) {
        kxtest::DriverHost host(1, &DriverEntry);
        kxsim::NdisHostSetVersion(version);
        ASSERT_EQ(host.CallDriverEntry(), STATUS_SUCCESS);
        const auto& c = host.Handlers();
        EXPECT_EQ(c.Header.Type, 0x8A);
        EXPECT_EQ(c.Header.Revision, 1);
        EXPECT_EQ(c.Header.Size, 136);
        EXPECT_EQ(c.MajorNdisVersion, 6);
        // The low half of the host version is the minor number, yet 6.0 and 6.1 must both be
        // declared as 0. Only the newer version in the next test is passed on as it stands.
        EXPECT_EQ(c.MinorNdisVersion, 0);
        EXPECT_EQ(c.MajorDriverVersion, 1);
        EXPECT_EQ(c.MinorDriverVersion, 1);
        EXPECT_EQ(c.Flags, NDIS_WDM_DRIVER);
        EXPECT_EQ(c.SetOptionsHandler, nullptr);
        EXPECT_EQ(c.InitializeHandlerEx, &N6Initialize);
        EXPECT_EQ(c.HaltHandlerEx, &N6Halt);
        EXPECT_EQ(c.UnloadHandler, &N6DriverUnload);
        EXPECT_EQ(c.SendNetBufferListsHandler, &N6XmitSendNetBufferLists);
        EXPECT_NE(c.CancelOidRequestHandler, nullptr);
        EXPECT_TRUE(kxsim::TraceStarted());
        auto wdf = kxsim::WdfHostDriver();
        EXPECT_TRUE(wdf.created);
        EXPECT_FALSE(wdf.hadDeviceAdd);
        EXPECT_EQ(wdf.initFlags & WdfDriverInitNoDispatchOverride, WdfDriverInitNoDispatchOverride);
        host.Unload();
    }
}

TEST(DriverEntry, NewerNdisDeclaresItsMinorVersion) {
    kxtest::DriverHost host(1, &DriverEntry);
    kxsim::NdisHostSetVersion(0x00060014);
    ASSERT_EQ(host.CallDriverEntry(), STATUS_SUCCESS);
    EXPECT_EQ(host.Handlers().MinorNdisVersion, 0x14);
    host.Unload();
}

TEST(DriverEntry, FailedFrameworkDriverStopsTracing) {
    kxtest::DriverHost host(1, &DriverEntry);
    kxsim::WdfHostFailDriverCreate(STATUS_INSUFFICIENT_RESOURCES);
    // The caller gets a general failure, not the STATUS_INSUFFICIENT_RESOURCES injected above.
    EXPECT_EQ(host.CallDriverEntry(), STATUS_UNSUCCESSFUL);
    EXPECT_FALSE(kxsim::TraceStarted());
    // TraceStarted() would also be false had tracing never begun; a stop count of one shows it was
    // started and then undone.
    EXPECT_EQ(kxsim::TraceStopCount(), 1u);
    // Zero calls fix the order: the framework driver is created before the miniport is registered,
    // so this failure leaves nothing to deregister.
    EXPECT_EQ(kxsim::NdisHostDriver().registerCalls, 0u);
}

TEST(DriverEntry, FailedRegistrationReturnsNdisStatus) {
    kxtest::DriverHost host(1, &DriverEntry);
    kxsim::NdisHostFailRegistration(NDIS_STATUS_RESOURCES);
    // Unlike the framework failure, the status NDIS gave is handed back unchanged.
    EXPECT_EQ(host.CallDriverEntry(), NDIS_STATUS_RESOURCES);
    EXPECT_FALSE(kxsim::TraceStarted());
}

TEST(DriverEntry, UnloadDeregistersExactlyOnce) {
    kxtest::DriverHost host(1, &DriverEntry);
    ASSERT_EQ(host.CallDriverEntry(), STATUS_SUCCESS);
    host.Unload();
    // The count matters because a second deregistration would leave the registered flag just as
    // false.
    EXPECT_EQ(kxsim::NdisHostDriver().deregisterCalls, 1u);
    EXPECT_FALSE(kxsim::NdisHostDriver().registered);
    EXPECT_EQ(kxsim::WdfHostDriver().unloadCalls, 1u);
    EXPECT_FALSE(kxsim::WdfHostDriver().miniportRegisteredAtUnload) << "the framework goes after the deregistration";
    EXPECT_FALSE(kxsim::TraceStarted());
    EXPECT_TRUE(kxsim::NdisHostCalls().empty());  // no deregistration with a bad handle
}

// Before the restart handler the miniport is not running: whatever the operating system sends comes back
// at once, each NET_BUFFER_LIST completed once with NDIS_STATUS_PAUSED, none kept.
TEST(DriverEntry, SentFramesComeBackPausedBeforeTheRestart) {
    kxtest::DriverHost host(3, &DriverEntry);
    ASSERT_EQ(host.Start(), NDIS_STATUS_SUCCESS);
    // Empties the completion record first, so the three counted below can only come from this
    // send.
    kxsim::NdisHostTakeSendCompletions();
    NET_BUFFER_LIST nbls[3] = {};
    nbls[0].Next = &nbls[1];
    nbls[1].Next = &nbls[2];
    host.Handlers().SendNetBufferListsHandler(host.AdapterContext(), &nbls[0], 0, 0);
    const auto done = kxsim::NdisHostTakeSendCompletions();
    ASSERT_EQ(done.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(done[i].first, &nbls[i]);
        EXPECT_EQ(done[i].second, NDIS_STATUS_PAUSED);
    }
    const auto report = host.Stop();
    EXPECT_EQ(report.driverAllocs, report.driverFrees);
}

}  // namespace test_driver_entry
