// The adapter as a station in power save with a simulated access point (written from IEEE 802.11): the
// operating system asks for power saving, the driver's power-save decision tells the access point it dozes (a
// null frame with the power-management bit) and, its null acknowledged, the chip dozes until the access
// point's DTIM. The access point holds the frames of its distribution system for it and names it in its
// beacons' TIM: every frame reaches the station only after a beacon whose TIM names it and the driver's
// PS-Poll, in that beacon's interval, and the operating system receives every frame. (A PS-Poll sent while
// the chip dozes wakes it, and the driver counts itself awake until its next power-save decision, so the
// frames come one per such round.) Read on the air with the times of the access point's beacons.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "driver/sta/op_mode.h"
#include "host/os_connect.h"
#include "host/registry_file.h"
#include "platform/ndis/dot11_attrs.h"
#include "sim/device/firmware.h"
#include "tests/mlme/host_air_fixture.h"

namespace {

using kxhost::Bytes;
constexpr NDIS_OID kOidPowerMgmtRequest = 0x0E01017B;  // OID_DOT11_POWER_MGMT_REQUEST
constexpr uint64_t kIntervalUs = 102400;

kxpeer::ApConfig OpenAp() {
    kxpeer::ApConfig c;
    c.ssid = "kx-doze";
    c.channel = 6;
    return c;
}

class StaPowerSaveOnAir : public kxtest::HostOsApOnAir {
  protected:
    StaPowerSaveOnAir() : HostOsApOnAir(1, 7, OpenAp()) {}
    void SetUp() override {
        // Power save allowed (PSMode), the countdown after the last transmission running (PSMControl bit 1).
        host_.SetRegistry(kxhost::ParseRegistryText("PSMode = 1\nPSMControl = 2\n"));
        HostOsApOnAir::SetUp();
    }
};

struct Heard {
    Bytes bytes;
    uint64_t us;
};

// Whether a beacon's TIM names the association id.
bool TimNames(const Bytes& beacon, uint16_t aid) {
    for (size_t at = 36; at + 2 <= beacon.size() && at + 2 + beacon[at + 1] <= beacon.size();
         at += 2 + beacon[at + 1]) {
        if (beacon[at] != 5 || beacon[at + 1] < 4) continue;
        const size_t first = beacon[at + 4] & 0xFE, octet = aid / 8;
        if (octet < first || octet - first >= static_cast<size_t>(beacon[at + 1] - 3)) return false;
        return (beacon[at + 5 + octet - first] & (1u << (aid % 8))) != 0;
    }
    return false;
}

TEST_F(StaPowerSaveOnAir, TheDozingStationPollsForItsFramesAfterEachTimThatNamesIt) {
    auto heard = std::make_shared<std::pair<std::mutex, std::vector<Heard>>>();
    air_->AddRadio("listener", 6, [heard](const kxsim::AirFrame& f) {
        std::lock_guard<std::mutex> lk(heard->first);
        heard->second.push_back({f.bytes, f.tsfUs});
    });
    ASSERT_EQ(host_.Restart(), NDIS_STATUS_SUCCESS);  // NDIS runs the miniport before it passes traffic
    os_->StartReturning(kxsim::Ms(1));
    kxhost::OsConnectProfile p;
    p.ssid = "kx-doze";
    const kxhost::OsConnectOutcome o = kxhost::OsConnect(host_, *os_, p, kxsim::Sec(12));
    ASSERT_TRUE(o.connected);
    Bytes level(4, 0);
    level[0] = static_cast<uint8_t>(DOT11_POWER_SAVING_FAST_PSP);
    ASSERT_EQ(os_->Set(kOidPowerMgmtRequest, level).status, NDIS_STATUS_SUCCESS);
    host_.Run(kxsim::Sec(12));
    kxpeer::Mac sta{};
    std::memcpy(sta.data(), pPort->CurrentAddress, 6);
    uint16_t aid = 0;
    bool dozing = false;
    for (const kxpeer::ApStationInfo& s : ap_->Stations())
        if (s.mac == sta) {
            aid = s.aid;
            dozing = s.powerSave;
        }
    ASSERT_TRUE(dozing) << "the access point holds the station dozing";
    ASSERT_NE(aid, 0);
    // Its null frame was acknowledged: the chip dozes (PM4) until the TBTT of the access point's DTIM.
    const kxdev::FirmwareState fw = host_.Firmware()->State();
    EXPECT_EQ(fw.pmNumber, 4);
    EXPECT_EQ(fw.pmState, 1) << "entered";
    EXPECT_EQ(fw.pmDtim, OpenAp().dtimPeriod);
    EXPECT_EQ(fw.pmBeaconPeriod, 100);

    // Three frames from the distribution system to the station, each marked.
    const uint64_t mark = os_->ReceiveMark();
    {
        std::lock_guard<std::mutex> lk(heard->first);
        heard->second.clear();
    }
    const uint64_t sentAt = kxsim::Now() / 10;
    for (uint8_t k = 1; k <= 3; ++k) {
        kxpeer::Msdu m;
        m.da = sta;
        m.sa = {0x02, 0x44, 0x53, 0x00, 0x00, 0x01};
        m.payload = {0xAA, 0xAA, 0x03, 0, 0, 0, 0x88, 0xB5, 'p', 's', k};
        ap_->SendFromDs(m);
    }
    host_.Run(kxsim::Sec(8));

    std::lock_guard<std::mutex> lk(heard->first);
    const kxpeer::Mac bssid = OpenAp().bssid;
    const Heard* naming = nullptr;  // the last beacon that named the station
    uint64_t polled = 0;
    size_t delivered = 0, polls = 0;
    for (const Heard& h : heard->second) {
        const Bytes& f = h.bytes;
        if (f.size() < 16) continue;
        const bool fromAp = std::memcmp(&f[10], bssid.data(), 6) == 0;
        if (f[0] == 0x80 && fromAp) {
            if (TimNames(f, aid)) {
                naming = &h;
                polled = 0;
            }
        } else if (f[0] == 0xA4 && std::memcmp(&f[10], sta.data(), 6) == 0) {
            SCOPED_TRACE("PS-Poll at " + std::to_string(h.us));
            ASSERT_NE(naming, nullptr) << "a PS-Poll only after a beacon whose TIM names the station";
            EXPECT_LT(h.us, naming->us + kIntervalUs) << "in that beacon's interval";
            EXPECT_EQ(f[2] | ((f[3] & 0x3F) << 8), aid) << "its AID";
            polled = h.us;
            ++polls;
        } else if (((f[0] >> 2) & 3) == 2 && fromAp && f.size() >= 24 && std::memcmp(&f[4], sta.data(), 6) == 0) {
            SCOPED_TRACE("frame to the station at " + std::to_string(h.us));
            ASSERT_NE(naming, nullptr) << "nothing reaches the dozing station before a beacon names it";
            EXPECT_GT(naming->us, sentAt);
            EXPECT_NE(polled, 0u) << "each frame answers a PS-Poll";
            EXPECT_LT(h.us, naming->us + kIntervalUs);
            polled = 0;
            ++delivered;
        }
    }
    EXPECT_EQ(delivered, 3u);
    EXPECT_GE(polls, 3u);
    size_t received = 0;
    for (const auto& r : os_->ReceiveIndicationsSince(mark)) {
        for (const Bytes& b : r.frames)
            if (b.size() >= 3 && b[b.size() - 3] == 'p' && b[b.size() - 2] == 's') ++received;
    }
    EXPECT_EQ(received, 3u) << "the operating system receives every frame";
}

}  // namespace
