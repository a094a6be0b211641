// Start values a freshly initialised pennoc reports to the operating system and the maker's utility before
// anything was set: they come from the user-configuration defaults, not from a zero-filled record.
#include <gtest/gtest.h>

#include <vector>

#include "host/native_wifi_os.h"
#include "tests/support/host_fixture.h"

namespace test_os_start_defaults {

using Bytes = std::vector<uint8_t>;

// The utility's query of the band a push-button search prefers (0 2.4 GHz, 1 5 GHz, 2 either band).
constexpr NDIS_OID kZevOidQueryPreferredWpsApPhyType = 0xFF710151;

uint32_t Word(const Bytes& b) {
    return b.size() < 4 ? 0xFFFFFFFFu : b[0] | b[1] << 8 | b[2] << 16 | uint32_t{b[3]} << 24;
}

class OsStartDefaults : public kxtest::HostFixture {};

// Until the utility names a band, a push-button search takes an access point of either band.
TEST_F(OsStartDefaults, PushButtonSearchPrefersNoBandUntilTold) {
    kxhost::NativeWifiOs os(host_);
    const kxhost::OidResult r = os.Query(kZevOidQueryPreferredWpsApPhyType, 4);
    ASSERT_EQ(r.status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(Word(r.buffer), 2u);
}

}  // namespace test_os_start_defaults
