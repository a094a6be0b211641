// The operating system's connect against an adapter on a simulated medium with an open access point, for
// each state in which the driver will not start a connection: the connect request itself must answer a
// failure (an answer of success leaves the operating system waiting for a completion that never comes),
// and over the next twelve seconds of virtual time no connection start is indicated and the access point
// never hears from the station. The same run with nothing in the way starts the connection and reaches
// the access point, so the checks are shown to see a start when there is one.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <ostream>
#include <string>

#include "driver/frame/port.h"
#include "host/native_wifi_os.h"
#include "host/os_connect.h"
#include "tests/mlme/host_air_fixture.h"

namespace test_oid_connect_refusals {

// The operating system's own values of the statuses it tells apart.
constexpr NDIS_STATUS kConnectionStart = static_cast<NDIS_STATUS>(0x40030004);
constexpr NDIS_STATUS kPowerStateInvalid = static_cast<NDIS_STATUS>(0xC0232002);
constexpr NDIS_STATUS kInvalidState = static_cast<NDIS_STATUS>(0xC0000184);

kxpeer::ApConfig OpenAp() {
    kxpeer::ApConfig c;
    c.ssid = "kx-refuse";
    c.channel = 6;
    return c;
}

class ConnectRefusalOnAir : public kxtest::HostOsApOnAir {
  protected:
    ConnectRefusalOnAir() : HostOsApOnAir(3, 9, OpenAp()) {}
    bool ApHeardTheStation() const {
        for (const kxpeer::ApStationInfo& s : ap_->Stations())
            if (std::memcmp(s.mac.data(), pPort->CurrentAddress, 6) == 0) return true;
        return false;
    }
    // A connection start indicated since `from` (an index into the indications).
    bool ConnectionStartedSince(size_t from) const {
        const auto all = os_->Indications();
        for (size_t i = from; i < all.size(); ++i)
            if (all[i].code == kConnectionStart) return true;
        return false;
    }
};

struct RefusalCase {
    const char* what;
    uint32_t bssType;
    std::function<void(PADAPTER, PPORT)> setUp;
    NDIS_STATUS status;  // what the connect request answers
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.what; }

class ConnectRefusal : public ConnectRefusalOnAir, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(ConnectRefusal, TheConnectRequestAnswersWhatHappens) {
    const RefusalCase& c = GetParam();
    c.setUp(pAd, pPort);
    const size_t from = os_->Indications().size();
    kxhost::OsConnectProfile p;
    p.ssid = OpenAp().ssid;
    p.bssType = c.bssType;
    const kxhost::OsConnectOutcome o = kxhost::OsConnect(host_, *os_, p, kxsim::Sec(1));
    ASSERT_FALSE(o.requests.empty());
    ASSERT_EQ(o.requests.back().oid, kxhost::kOidDot11ConnectRequest) << "the settings before it were taken";
    EXPECT_EQ(o.requests.back().result.status, c.status);
    host_.Run(kxsim::Sec(12));
    if (c.status == NDIS_STATUS_SUCCESS) {
        EXPECT_TRUE(ConnectionStartedSince(from));
        EXPECT_TRUE(ApHeardTheStation());
    } else {
        EXPECT_FALSE(ConnectionStartedSince(from)) << "a refused request starts no connection";
        EXPECT_FALSE(ApHeardTheStation());
    }
}

const RefusalCase kCases[] = {
    {"Accepted", 1, [](PADAPTER, PPORT) {}, NDIS_STATUS_SUCCESS},
    {"RadioOff", 1, [](PADAPTER pAd, PPORT) { pAd->NicPowerState = 0; }, kPowerStateInvalid},
    {"Adhoc5GHzRefusedByTheRegistry", 2,
     [](PADAPTER pAd, PPORT pPort) {
         pAd->Adhoc5GDisable = 1;
         pPort->Channel = 36;
     },
     kInvalidState},
    {"RegistrarOfAWifiDirectWpsRun", 1, [](PADAPTER, PPORT pPort) { pPort->P2PCfg.P2PConnectState = 23; },
     kInvalidState},
};

INSTANTIATE_TEST_SUITE_P(States, ConnectRefusal, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<RefusalCase>& i) { return std::string(i.param.what); });

}  // namespace test_oid_connect_refusals
