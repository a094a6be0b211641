// The adapter as a station in power save with a simulated access point (written from IEEE 802.11): the
// operating system asks for power saving, the driver's power-save decision tells the access point it dozes (a
// null frame with the power-management bit) and, its null acknowledged, the chip dozes until the access
// point's DTIM. The access point holds the frames of its distribution system for it and names it in its
// beacons' TIM. On the first beacon that names it the station polls (a PS-Poll, which wakes the chip and the
// station) and tells the access point it is awake (a null frame with the power-management bit clear): the
// poll's answer carries More Data, and the rest follow at once without it, all in that beacon's interval, and
// the operating system receives every frame. After its hold-off the station's next decision puts it back to
// power save (a null frame with the bit) and the chip dozes again. Read on the air with the times of the
// access point's beacons; the access point's view of the station's power-management mode, which follows the
// bit of the station's frames, is the driver's own at every 5 ms sample of the run but while a frame that
// changes it is on its way. A station in power save whose chip is still awake (frames came between its
// null frame and the beacon at which it would doze) stays in power save and polls once per beacon.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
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

namespace test_sta_power_save_air {

using kxhost::Bytes;
constexpr NDIS_OID kOidPowerMgmtRequest = 0x0E01017B;  // OID_DOT11_POWER_MGMT_REQUEST
constexpr uint64_t kIntervalUs = 102400;

kxpeer::ApConfig OpenAp() {
    kxpeer::ApConfig c;
    c.ssid = "kx-doze";
    c.channel = 6;
    return c;
}

struct Heard {
    Bytes bytes;
    uint64_t us;
};

class StaPowerSaveOnAir : public kxtest::HostOsApOnAir {
  protected:
    StaPowerSaveOnAir() : HostOsApOnAir(1, 7, OpenAp()) {}
    void SetUp() override {
        // Power save allowed (PSMode), the countdown after the last transmission running (PSMControl bit 1).
        host_.SetRegistry(kxhost::ParseRegistryText("PSMode = 1\nPSMControl = 2\n"));
        HostOsApOnAir::SetUp();
    }

    // Connects with power saving asked for, listening on the channel; runs until `dozing` says so.
    void ConnectAndSave(const std::function<bool()>& dozing) {
        air_->AddRadio("listener", 6, [this](const kxsim::AirFrame& f) {
            std::lock_guard<std::mutex> lk(heardLock_);
            heard_.push_back({f.bytes, f.tsfUs});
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
        std::memcpy(sta_.data(), pPort->CurrentAddress, 6);
        ASSERT_TRUE(host_.RunUntil(dozing, kxsim::Sec(12)));
        const kxpeer::ApStationInfo* s = ap_->Station(sta_);
        ASSERT_NE(s, nullptr);
        ASSERT_TRUE(s->powerSave) << "the access point holds the station dozing";
        aid_ = s->aid;
        ASSERT_NE(aid_, 0);
    }

    // kFrames frames from the distribution system to the station, each marked; what was heard before is
    // forgotten.
    void SendFromDs() {
        mark_ = os_->ReceiveMark();
        {
            std::lock_guard<std::mutex> lk(heardLock_);
            heard_.clear();
        }
        sentAt_ = kxsim::Now() / 10;
        for (uint8_t k = 1; k <= kFrames; ++k) {
            kxpeer::Msdu m;
            m.da = sta_;
            m.sa = {0x02, 0x44, 0x53, 0x00, 0x00, 0x01};
            m.payload = {0xAA, 0xAA, 0x03, 0, 0, 0, 0x88, 0xB5, 'p', 's', k};
            ap_->SendFromDs(m);
        }
    }

    // Runs `span`, setting the access point's view of the station's mode beside the driver's every 5 ms:
    // they may differ only while a frame that changes the mode is on its way (never at two samples running).
    void RunComparingModes(uint64_t span) {
        size_t samples = 0, differing = 0, runs = 0;
        bool differed = false;
        for (uint64_t t = 0; t < span; t += kxsim::Ms(5)) {
            host_.Run(kxsim::Ms(5));
            const kxpeer::ApStationInfo* s = ap_->Station(sta_);
            ASSERT_NE(s, nullptr);
            const bool differs = s->powerSave != (pAd->StaCfg.Psm == PWR_SAVE);
            ++samples;
            if (differs) ++differing;
            if (differs && differed) ++runs;
            differed = differs;
        }
        EXPECT_EQ(runs, 0u) << differing << " of " << samples << " samples differ";
    }

    size_t ReceivedMarked() {
        size_t received = 0;
        for (const auto& r : os_->ReceiveIndicationsSince(mark_)) {
            for (const Bytes& b : r.frames)
                if (b.size() >= 3 && b[b.size() - 3] == 'p' && b[b.size() - 2] == 's') ++received;
        }
        return received;
    }

    static constexpr size_t kFrames = 3;
    std::mutex heardLock_;
    std::vector<Heard> heard_;
    kxpeer::Mac sta_{};
    uint16_t aid_ = 0;
    uint64_t mark_ = 0, sentAt_ = 0;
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

// What the air showed after the frames were sent, its rules checked on the way: a PS-Poll only in the interval
// of a beacon whose TIM names the station, with its AID and the power-management bit, and only while the
// station's frames hold it dozing; a frame to a dozing station only in answer to a PS-Poll, with More Data
// while more wait; none to an active one with More Data.
struct AirWalk {
    const Heard* first = nullptr;                  // the first beacon naming the station after the frames came
    size_t polls = 0;                              // PS-Polls
    size_t nulls = 0;                              // the station's data and null frames
    std::vector<uint64_t> deliveries;              // the station's frames, when
    std::vector<uint64_t> namings;                 // the beacon naming the station before each delivery
    std::vector<std::pair<uint64_t, bool>> modes;  // the changes of the station's mode on the air
};

AirWalk WalkTheAir(const std::vector<Heard>& heard, const kxpeer::Mac& sta, uint16_t aid, uint64_t sentAt,
                   size_t frames) {
    AirWalk w;
    const kxpeer::Mac bssid = OpenAp().bssid;
    const Heard* naming = nullptr;  // the last beacon that named the station
    bool apDozing = true;           // the station's mode as its frames tell the access point
    bool polled = false;
    for (const Heard& h : heard) {
        const Bytes& f = h.bytes;
        if (f.size() < 16) continue;
        const bool fromAp = std::memcmp(&f[10], bssid.data(), 6) == 0;
        const bool data = ((f[0] >> 2) & 3) == 2 && f.size() >= 24;
        if (f[0] == 0x80 && fromAp) {
            if (TimNames(f, aid)) {
                naming = &h;
                if (w.first == nullptr && h.us > sentAt) w.first = &h;
            }
        } else if (f[0] == 0xA4 && std::memcmp(&f[10], sta.data(), 6) == 0) {
            SCOPED_TRACE("PS-Poll at " + std::to_string(h.us));
            EXPECT_NE(naming, nullptr) << "a PS-Poll only after a beacon whose TIM names the station";
            if (naming != nullptr) {
                EXPECT_LT(h.us, naming->us + kIntervalUs) << "in that beacon's interval";
            }
            EXPECT_EQ(f[2] | ((f[3] & 0x3F) << 8), aid) << "its AID";
            EXPECT_NE(f[1] & 0x10, 0) << "a poll keeps the power-management bit";
            EXPECT_TRUE(apDozing) << "only a station the access point holds dozing polls";
            polled = true;
            ++w.polls;
        } else if (data && (f[1] & 3) == 1 && std::memcmp(&f[10], sta.data(), 6) == 0) {
            const bool pm = (f[1] & 0x10) != 0;
            EXPECT_EQ(f[0], 0x48) << "a plain null frame";
            ++w.nulls;
            if (pm != apDozing) w.modes.emplace_back(h.us, pm);
            apDozing = pm;
        } else if (data && (f[1] & 3) == 2 && fromAp && std::memcmp(&f[4], sta.data(), 6) == 0 && (f[0] & 0x40) == 0) {
            SCOPED_TRACE("frame to the station at " + std::to_string(h.us));
            EXPECT_NE(w.first, nullptr) << "nothing reaches the dozing station before a beacon names it";
            w.deliveries.push_back(h.us);
            w.namings.push_back(naming != nullptr ? naming->us : 0);
            const bool moreData = (f[1] & 0x20) != 0;
            if (apDozing) {
                EXPECT_TRUE(polled) << "a dozing station's frame answers a PS-Poll";
                EXPECT_EQ(moreData, w.deliveries.size() < frames) << "More Data while more wait";
            } else {
                EXPECT_FALSE(moreData) << "no More Data to an active station";
            }
            polled = false;
        }
    }
    return w;
}

TEST_F(StaPowerSaveOnAir, TheDozingStationFetchesAllItsFramesOnTheFirstTimThatNamesIt) {
    // Its null frame acknowledged, the chip dozes (PM4) until the TBTT of the access point's DTIM.
    ConnectAndSave([this] { return host_.Firmware()->State().pmState == 1; });
    const kxdev::FirmwareState fw = host_.Firmware()->State();
    EXPECT_EQ(fw.pmNumber, 4);
    EXPECT_EQ(fw.pmDtim, OpenAp().dtimPeriod);
    EXPECT_EQ(fw.pmBeaconPeriod, 100);
    EXPECT_EQ(fw.pmWord24, 7u) << "the doze request's bytes 24-27";
    host_.Run(kxsim::Ms(350));  // a few beacons later
    const uint32_t pmCommands = host_.Firmware()->State().pmCommands;

    SendFromDs();
    RunComparingModes(kxsim::Sec(4));
    std::lock_guard<std::mutex> lk(heardLock_);
    const AirWalk w = WalkTheAir(heard_, sta_, aid_, sentAt_, kFrames);
    ASSERT_NE(w.first, nullptr);
    EXPECT_EQ(w.deliveries.size(), kFrames);
    EXPECT_EQ(w.polls, 1u);
    for (uint64_t us : w.deliveries)
        EXPECT_LT(us, w.first->us + kIntervalUs) << "every frame in the interval of the first beacon naming it";
    // On the air: awake right after the poll (bit clear), dozing again after the hold-off (bit set).
    ASSERT_EQ(w.modes.size(), 2u);
    EXPECT_FALSE(w.modes[0].second);
    EXPECT_LT(w.modes[0].first, w.first->us + kIntervalUs);
    EXPECT_TRUE(w.modes[1].second);
    EXPECT_GT(w.modes[1].first, w.modes[0].first + 1000000) << "after the hold-off";
    EXPECT_EQ(w.nulls, 2u) << "one null frame for each change";
    EXPECT_TRUE(ap_->Station(sta_)->powerSave);
    EXPECT_EQ(ap_->Station(sta_)->buffered, 0u);
    // The chip dozes again.
    const kxdev::FirmwareState after = host_.Firmware()->State();
    EXPECT_GT(after.pmCommands, pmCommands);
    EXPECT_EQ(after.pmNumber, 4);
    EXPECT_EQ(after.pmState, 1) << "entered";
    EXPECT_EQ(ReceivedMarked(), kFrames) << "the operating system receives every frame";
}

// Frames that reach the access point between the station's power-save null frame and the beacon at which
// its chip would doze: the station, in power save with its chip awake, polls at each beacon that names it
// and gets one frame each time, staying in power save (its poll wakes nothing), and dozes once the TIM no
// longer names it.
TEST_F(StaPowerSaveOnAir, AStationInPowerSaveWithItsChipAwakePollsAtEachTimAndStaysInPowerSave) {
    ConnectAndSave([this] {
        const kxpeer::ApStationInfo* s = ap_->Station(sta_);
        return s != nullptr && s->powerSave;
    });
    EXPECT_NE(host_.Firmware()->State().pmState, 1) << "not dozing yet";
    SendFromDs();
    RunComparingModes(kxsim::Sec(1));
    std::lock_guard<std::mutex> lk(heardLock_);
    const AirWalk w = WalkTheAir(heard_, sta_, aid_, sentAt_, kFrames);
    ASSERT_NE(w.first, nullptr);
    ASSERT_EQ(w.deliveries.size(), kFrames);
    EXPECT_EQ(w.polls, kFrames);
    for (size_t i = 0; i < kFrames; ++i) {
        EXPECT_LT(w.deliveries[i], w.namings[i] + kIntervalUs) << "in the interval of the beacon naming it";
        if (i > 0) {
            EXPECT_GT(w.namings[i], w.namings[i - 1]) << "one frame per beacon";
        }
    }
    EXPECT_TRUE(w.modes.empty()) << "the station stays in power save";
    EXPECT_EQ(w.nulls, 0u) << "and sends nothing but its polls";
    EXPECT_TRUE(ap_->Station(sta_)->powerSave);
    EXPECT_EQ(ap_->Station(sta_)->buffered, 0u);
    EXPECT_EQ(host_.Firmware()->State().pmState, 1) << "dozing once nothing waits";
    EXPECT_EQ(ReceivedMarked(), kFrames) << "the operating system receives every frame";
}

}  // namespace test_sta_power_save_air
