// The utility's add-block-ack request (ZEV_OID_N6_SET_ADD_IMME_BA through the OID path) on a link the
// operating system connected, for the access point as the peer. The access point first opens a receive
// session with the station and sends it QoS data under it; when those frames arrive as retries, the receive
// path marks the access point, and the station then asks it for a window of 16 whatever size the request
// names. Evidence: the ADDBA Request on the air as tshark dissects it, and the access point's records.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "host/native_wifi_os.h"
#include "host/os_adhoc.h"
#include "host/os_connect.h"
#include "sim/peers/access_point.h"
#include "tests/mlme/host_air_fixture.h"
#include "tests/support/tshark_oracle.h"

namespace test_add_ba_air {

using kxhost::Bytes;
using kxpeer::Mac;

constexpr NDIS_OID kSetAddImmeBa = 0xFF8C0025;  // ZEV_OID_N6_SET_ADD_IMME_BA
constexpr uint8_t kTid = 0;
const Mac kBssid = {0x02, 0x4B, 0x58, 0xAB, 0x01, 0x06};
const Mac kDsHost = {0x02, 0xD5, 0x00, 0x00, 0x00, 0x0B};

kxpeer::ApConfig Network() {
    kxpeer::ApConfig c;
    c.ssid = "kx-addba";
    c.bssid = kBssid;
    c.channel = 6;
    return c;
}

std::string Text(const uint8_t* a) {
    char b[18];
    std::snprintf(b, sizeof(b), "%02x:%02x:%02x:%02x:%02x:%02x", a[0], a[1], a[2], a[3], a[4], a[5]);
    return b;
}

class AddBaAir : public kxtest::HostOsApOnAir {
  protected:
    AddBaAir() : HostOsApOnAir(13, 31, Network()) {}
    void SetUp() override {
        HostOsApOnAir::SetUp();
        pcap_ = ::testing::TempDir() + "kx_add_ba_air_" + std::to_string(getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".pcap";
        for (char& c : pcap_)
            if (c == '/' && &c > &pcap_[::testing::TempDir().size()]) c = '_';
    }
    void TearDown() override {
        HostOsApOnAir::TearDown();
        ::unlink(pcap_.c_str());
    }
    // A frame from the access point to the station, as the access point's radio puts it on the air.
    void FromAp(Bytes f) {
        ASSERT_TRUE(ap_->Inject(f));
        host_.Run(kxsim::Ms(5));
    }
    Bytes Header(uint8_t fc0, uint8_t fc1, const Mac& a3, uint16_t seq) const {
        Bytes f = {fc0, fc1, 0, 0};
        f.insert(f.end(), self_.begin(), self_.end());
        f.insert(f.end(), kBssid.begin(), kBssid.end());
        f.insert(f.end(), a3.begin(), a3.end());
        f.push_back(static_cast<uint8_t>(seq << 4));
        f.push_back(static_cast<uint8_t>(seq >> 4));
        return f;
    }
    // The access point's ADDBA Request for TID 0, window 64, immediate; the station accepts it.
    void ApOpensReceiveSession() {
        Bytes f = Header(0xD0, 0x00, kBssid, 100);
        const uint16_t params = static_cast<uint16_t>(0x0002 | (kTid << 2) | (64 << 6));
        f.insert(f.end(), {3, 0, 7, static_cast<uint8_t>(params), static_cast<uint8_t>(params >> 8), 0, 0, 0x00,
                           0x10});  // start sequence 256
        FromAp(f);
        host_.RunUntil([&] { return !ap_->AddBaResponses().empty(); }, kxsim::Ms(500));
        ASSERT_EQ(ap_->AddBaResponses().size(), 1u);
        ASSERT_EQ(ap_->AddBaResponses()[0].status, 0) << "the station takes the receive session";
    }
    // QoS data of TID 0 from the distribution system under the session, with the Retry bit as given.
    void ApSendsQosData(bool retry) {
        for (uint16_t i = 0; i < 3; ++i) {
            Bytes f =
                Header(0x88, static_cast<uint8_t>(0x02 | (retry ? 0x08 : 0)), kDsHost, static_cast<uint16_t>(256 + i));
            f.insert(f.end(), {kTid, 0, 0xAA, 0xAA, 0x03, 0, 0, 0, 0x88, 0xB5});
            f.insert(f.end(), 60, static_cast<uint8_t>(0x30 + i));
            FromAp(f);
        }
    }
    // The utility's request: originator, the access point, TID 0, the size asked for.
    NDIS_STATUS AskForSession(uint8_t size) {
        Bytes r(14, 0);
        std::copy(kBssid.begin(), kBssid.end(), r.begin() + 1);
        r[7] = kTid;
        r[8] = size;
        return os_->Set(kSetAddImmeBa, r).status;
    }
    // The buffer sizes of the ADDBA Requests the station sent the access point, as tshark reads them.
    std::vector<std::string> AddBaRequestSizes() {
        air_->ClosePcap();
        std::istringstream in(kxtest::RunCommand(
            "tshark -n -r " + pcap_ + " -Y 'wlan.ta==" + Text(self_.data()) + " && wlan.ra==" + Text(kBssid.data()) +
            " && wlan.fixed.category_code==3 && wlan.fixed.action_code==0' -T fields "
            "-e wlan.fixed.baparams.tid -e wlan.fixed.baparams.buffersize 2>/dev/null"));
        std::vector<std::string> v;
        for (std::string l; std::getline(in, l);) v.push_back(l);
        return v;
    }

    std::string pcap_;
    Mac self_{};
};

struct Case {
    const char* name;
    bool retry;
    const char* expected;  // TID and buffer size of the ADDBA Request
};
const Case kCases[] = {
    {"RetriedFrames", true, "0x0000\t16"},
    {"FirstTransmissions", false, "0x0000\t64"},
};

class AddBaAirCase : public AddBaAir, public ::testing::WithParamInterface<Case> {};

TEST_P(AddBaAirCase, ARetrySeenAccessPointIsAskedForAWindowOf16) {
    const Case& c = GetParam();
    ASSERT_EQ(host_.Restart(), NDIS_STATUS_SUCCESS);
    kxhost::OsConnectProfile p;
    p.ssid = Network().ssid;
    ASSERT_TRUE(kxhost::OsConnect(host_, *os_, p, kxsim::Sec(12)).connected);
    const auto self = kxhost::OsCurrentAddress(*os_);
    ASSERT_TRUE(self.has_value());
    std::copy(self->begin(), self->end(), self_.begin());
    ASSERT_TRUE(air_->OpenPcap(pcap_));
    ApOpensReceiveSession();
    ApSendsQosData(c.retry);
    // 80 is more than a window of an HT agreement holds: the peer's own size unless the mark says 16.
    EXPECT_EQ(AskForSession(80), NDIS_STATUS_SUCCESS);
    RunUntilSent(kxsim::Ms(100));
    if (!kxtest::HaveTshark()) GTEST_SKIP() << "tshark is not installed";
    const auto sizes = AddBaRequestSizes();
    ASSERT_EQ(sizes.size(), 1u);
    EXPECT_EQ(sizes[0], c.expected);
}

INSTANTIATE_TEST_SUITE_P(Peers, AddBaAirCase, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

}  // namespace test_add_ba_air
