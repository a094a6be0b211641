// The registry file through the whole stack: the host feeds it into the adapter's key, the driver module
// reads it at initialisation, and the run still releases everything.
#include <gtest/gtest.h>

#include "host/host.h"
#include "host/registry_file.h"
#include "platform/trace/trace_host.h"

namespace {

kxhost::HaltReport RunWith(const std::string& registry, NDIS_STATUS* init) {
    kxhost::Host host(3);
    host.SetRegistry(kxhost::ParseRegistryText(registry));
    std::string err;
    if (!host.LoadModule(PENNOC_MODULE_PATH, &err)) {
        ADD_FAILURE() << err;
        *init = NDIS_STATUS_FAILURE;
        return host.Report();
    }
    EXPECT_EQ(host.CallDriverEntry(), STATUS_SUCCESS);
    *init = host.InitializeAdapter();
    if (*init == NDIS_STATUS_SUCCESS) {
        host.Run(kxsim::Sec(1));
        host.HaltAdapter();
    }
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
    EXPECT_EQ(report.driverAllocs, report.driverFrees);
    EXPECT_EQ(report.poolOutstanding, 0u);
}

}  // namespace
