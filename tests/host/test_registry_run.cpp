// The registry file through the whole stack: the host feeds it into the adapter's key, the driver module
// reads it at initialisation, and the run still releases everything.
#include <gtest/gtest.h>

#include "host/registry_file.h"
#include "platform/trace/trace_host.h"
#include "tests/support/driver_host.h"
#include "tests/support/host_fixture.h"

namespace test_registry_run {

kxhost::HaltReport RunWith(const std::string& registry, NDIS_STATUS* init) {
    kxtest::DriverHost host(3);
    host.SetRegistry(kxhost::ParseRegistryText(registry));
    if (host.Load() != STATUS_SUCCESS) {
        ADD_FAILURE() << "driver entry failed " << host.LoadError();
        *init = NDIS_STATUS_FAILURE;
        return host.Report();
    }
    *init = host.RunAdapter(kxsim::Sec(1));
    host.Unload();
    return host.Report();
}

TEST(RegistryRun, TheDriverReadsTheFile) {
    NDIS_STATUS init = NDIS_STATUS_FAILURE;
    auto report = RunWith(
        "NetworkAddress = 02-11-22-33-44-55\n"
        "VendorDesc = \"Bench card\"\n"
        "WEPKey1 = \"Zq7PassPhrase\"\n",
        &init);
    ASSERT_EQ(init, NDIS_STATUS_SUCCESS);
    EXPECT_TRUE(kxsim::TraceContains("Local MAC = 02:11:22:33:44:55"));
    EXPECT_TRUE(kxsim::TraceContains("VendorDesc=Bench card"));
    EXPECT_FALSE(kxsim::TraceContains("Zq7PassPhrase"));
    kxtest::ExpectCleanHalt(report);
}

}  // namespace test_registry_run
