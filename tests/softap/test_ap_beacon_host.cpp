// The beacon send step on an adapter the host initialised over the emulated chip, whose radio sits on a
// simulated medium with a listening radio: the beacons of the driver's own access point and of an ad hoc
// port reach the air and dissect cleanly under tshark; the beacon thread keeps them coming at the period
// of the beacon type on the virtual clock; a scan only re-arms the timer, a gone adapter not even that.
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "driver/frame/adapter_flags.h"
#include "driver/frame/user_cfg.h"
#include "driver/softap/ap.h"
#include "sim/air/medium.h"
#include "sim/device/chip_usb_device.h"
#include "sim/device/diag_regs.h"
#include "tests/support/host_fixture.h"
#include "tests/support/tshark_oracle.h"

namespace test_ap_beacon_host {

using Bytes = std::vector<uint8_t>;
// The first octet 0x02 sets the locally administered bit and leaves the group bit clear, so this
// is a valid individual address for an IBSS.
const UCHAR kBssid[6] = {0x02, 0x1B, 0x55, 0x00, 0x00, 0x07};

// One beacon as the listener got it. The gap checks subtract successive us values, which are
// microseconds on the medium's clock, so they measure air time and not the time of the call.
struct Heard {
    Bytes bytes;
    uint64_t us;
};

// Each test picks a role with DriverAp or Adhoc, runs the send step, and reads the result from
// heard_ (what went on air) and from pPort->SendBeaconTimer (what was armed for the next beacon).
class ApBeaconHost : public kxtest::HostFixture {
  protected:
    ApBeaconHost() : HostFixture(120) {}
    // The medium is attached before the base SetUp, so the adapter comes up with its radio already
    // on the air. The port is configured only after it, once pPort is known to exist.
    void SetUp() override {
        air_ = std::make_unique<kxsim::Medium>(5);
        // The process id and test name keep test processes running side by side from writing the
        // same capture.
        path_ = ::testing::TempDir() + "ap_beacon_" + std::to_string(getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".pcap";
        ASSERT_TRUE(air_->OpenPcap(path_));
        const auto radio = host_.AttachAir(air_.get());
        ASSERT_TRUE(radio.has_value());
        chipRadio_ = *radio;
        HostFixture::SetUp();
        ASSERT_NE(pPort, nullptr);
        // The listener shares the chip radio's channel, and the port is given the same number
        // below, so the channel announced in the beacon can be checked against pPort->Channel.
        const unsigned ch = air_->Channel(chipRadio_);
        listener_ = air_->AddRadio("listener", ch, [this](const kxsim::AirFrame& f) {
            // 0x80 is the first frame control octet of a beacon: version 0, type 0 (management),
            // subtype 8 in the upper four bits. The empty check must precede the index.
            if (f.from == chipRadio_ && !f.bytes.empty() && f.bytes[0] == 0x80) heard_.push_back({f.bytes, f.tsfUs});
        });
        pPort->Channel = static_cast<UCHAR>(ch);
        // Nine characters are copied without a terminator; SsidLen alone marks the end.
        std::memcpy(pPort->PortCfg.Ssid, "kx-beacon", 9);
        pPort->PortCfg.SsidLen = 9;
        // This interval does not set the timer: the tests expect re-arm periods of 200, 95 or 500
        // ms, chosen by beacon type and scan state.
        pPort->CommonCfg.BeaconPeriod = 100;
        pPort->SoftAP.ApCfg.DtimPeriod = 1;
        // Bits 0, 5 and 10: ESS, short preamble and short slot time.
        pPort->SoftAP.ApCfg.CapabilityInfo = 0x0421;
        // The access point's EDCA set as its start writes it (best effort, background, video, voice).
        EDCA_PARM& e = pPort->SoftAP.ApCfg.EdcaParm;
        // The contention windows are exponents: 4 means 2^4 - 1 = 15 slots, 10 means 1023.
        const UCHAR aifsn[4] = {3, 7, 2, 2}, cwmin[4] = {4, 4, 3, 2}, cwmax[4] = {6, 10, 4, 3};
        const USHORT txop[4] = {0, 0, 94, 47};
        for (int i = 0; i < 4; ++i) {
            e.Aifsn[i] = aifsn[i];
            e.Cwmin[i] = cwmin[i];
            e.Cwmax[i] = cwmax[i];
            e.Txop[i] = txop[i];
        }
    }
    // Beacons stop while the adapter still exists, and the host lets go of the medium before air_
    // is destroyed, since AttachAir was handed only a raw pointer.
    void TearDown() override {
        StopBeacons();
        HostFixture::TearDown();
        host_.DetachAir();
        air_->ClosePcap();
        air_.reset();
        // A failed test leaves its capture behind for inspection; a passed or skipped one removes
        // it.
        if (!HasFailure()) unlink(path_.c_str());
    }
    void DriverAp() {
        pPort->PortSubtype = PORTSUBTYPE_DRIVER_AP;
        pAd->BeaconPort.pApGoPort = pPort;
    }
    // An ad hoc port keeps the station subtype and differs by its status flags, so infrastructure
    // mode is cleared as ad hoc is set. It beacons under the IBSS's BSSID, not its own address.
    void Adhoc() {
        pPort->PortSubtype = PORTSUBTYPE_STA;
        pPort->OpStatusFlags |= fOP_STATUS_ADHOC_ON;
        pPort->OpStatusFlags &= ~fOP_STATUS_INFRA_ON;
        std::memcpy(pPort->PortCfg.Bssid, kBssid, 6);
        pAd->BeaconPort.pApGoPort = pPort;
    }
    void StopBeacons() {
        // TearDown also runs after a SetUp that failed early, when there may be no adapter yet.
        if (pAd == nullptr) return;
        pAd->BeaconPort.pApGoPort = nullptr;
        BOOLEAN cancelled = FALSE;
        PlatformCancelTimer(&pPort->SendBeaconTimer, &cancelled);
        // Five milliseconds of virtual time give a send already under way room to finish before
        // the next case clears heard_.
        host_.Run(kxsim::Ms(5));
    }
    // Zeroes what an earlier step left in the timer, so that a nonzero Period or bTimerSet
    // afterwards proves the step under test armed it.
    void ForgetTimer() {
        BOOLEAN cancelled = FALSE;
        PlatformCancelTimer(&pPort->SendBeaconTimer, &cancelled);
        pPort->SendBeaconTimer.bTimerSet = 0;
        pPort->SendBeaconTimer.Period = 0;
    }
    // One send step as its callers run it, then time for the frame to reach the air.
    void SendOne() {
        MgntPktSendBeacon(pPort);
        // 3 ms is far below the shortest period, 95 ms, so the timer just armed cannot expire here
        // and add a second beacon.
        host_.Run(kxsim::Ms(3));
    }

    std::unique_ptr<kxsim::Medium> air_;
    kxsim::Medium::RadioId chipRadio_ = 0;
    kxsim::Medium::RadioId listener_ = 0;
    std::vector<Heard> heard_;
    std::string path_;
};

TEST_F(ApBeaconHost, TheDriversAccessPointBeaconReachesTheAir) {
    DriverAp();
    SendOne();
    ASSERT_EQ(heard_.size(), 1u);
    const Bytes& f = heard_[0].bytes;
    // Offsets follow the management header: Addr1 at 4, Addr2 at 10, Addr3 at 16, sequence control
    // at 22. The body starts at 24 with an 8-byte timestamp and 2-byte interval, which puts the
    // capabilities at 34 and the first element at 36.
    EXPECT_EQ(Bytes(f.begin() + 4, f.begin() + 10), Bytes(6, 0xFF));
    EXPECT_EQ(Bytes(f.begin() + 10, f.begin() + 16), Bytes(pPort->CurrentAddress, pPort->CurrentAddress + 6));
    // An access point's BSSID is its own address, so Addr3 repeats Addr2.
    EXPECT_EQ(Bytes(f.begin() + 16, f.begin() + 22), Bytes(pPort->CurrentAddress, pPort->CurrentAddress + 6));
    EXPECT_EQ(f[34] | (f[35] << 8), 0x0421);
    EXPECT_EQ(Bytes(f.begin() + 36, f.begin() + 47), (Bytes{0, 9, 'k', 'x', '-', 'b', 'e', 'a', 'c', 'o', 'n'}));
    EXPECT_EQ(pPort->SendBeaconTimer.Period, 200u) << "firmware beacons (the default type): 200 ms";

    // The skip comes after the byte checks, so those still count on a machine without tshark.
    if (!kxtest::HaveTshark()) GTEST_SKIP() << "tshark is not installed";
    // The capture is closed first so that tshark reads a complete file.
    air_->ClosePcap();
    const auto d = kxtest::Dissect(path_);
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].typeSubtype, "0x0008");
    EXPECT_FALSE(d[0].malformed);
    EXPECT_FALSE(d[0].expertError);
    EXPECT_EQ(d[0].bytes, f);
    EXPECT_EQ(kxtest::RunCommand("tshark -n -r " + path_ +
                                 " -T fields -e wlan.ds.current_channel -e wlan.tim.dtim_period 2>/dev/null"),
              std::to_string(pPort->Channel) + "\t1\n");
}

TEST_F(ApBeaconHost, AnAdhocPortsBeaconReachesTheAir) {
    Adhoc();
    SendOne();
    ASSERT_EQ(heard_.size(), 1u);
    const Bytes& f = heard_[0].bytes;
    EXPECT_EQ(Bytes(f.begin() + 16, f.begin() + 22), Bytes(kBssid, kBssid + 6)) << "Addr3 the IBSS's BSSID";
    // Bit 0 (ESS) must be clear and bit 1 (IBSS) set.
    EXPECT_EQ(f[34] & 0x03, 0x02) << "IBSS capability";
    EXPECT_EQ(pPort->SendBeaconTimer.Period, 200u);

    if (!kxtest::HaveTshark()) GTEST_SKIP() << "tshark is not installed";
    air_->ClosePcap();
    const auto d = kxtest::Dissect(path_);
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].typeSubtype, "0x0008");
    EXPECT_FALSE(d[0].malformed);
    EXPECT_FALSE(d[0].expertError);
    EXPECT_EQ(d[0].bytes, f);
}

// The beacon thread sends one beacon per timer expiry, and each send step re-arms the timer: the beacons
// follow one another at the type's period on the virtual clock.
TEST_F(ApBeaconHost, TheBeaconThreadKeepsBeaconsComingAtTheTypesPeriod) {
    struct Case {
        const char* name;
        ULONG type;
        bool adhoc;
        ULONG periodMs;
    };
    const Case cases[] = {
        {"firmware beacons, access point", 1, false, 200},
        {"software beacons, access point", 2, false, 95},
        {"software beacons, ad hoc", 2, true, 95},
        {"beacon type 0, access point", 0, false, 200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pAd->BcnSendType = c.type;
        if (c.adhoc) {
            Adhoc();
        } else {
            DriverAp();
        }
        heard_.clear();
        // The first beacon is sent by hand and arms the timer; the later ones come from the beacon
        // thread.
        MgntPktSendBeacon(pPort);
        host_.Run(kxsim::Ms(1000));
        StopBeacons();
        ASSERT_GE(heard_.size(), 2u);
        for (size_t i = 1; i < heard_.size(); ++i) {
            const uint64_t gapUs = heard_[i].us - heard_[i - 1].us;
            // The gap may run up to 10 ms late but never early: for 95 ms it must lie from 95000
            // up to, not including, 105000 us.
            EXPECT_GE(gapUs, c.periodMs * 1000) << "beacon " << i;
            EXPECT_LT(gapUs, (c.periodMs + 10) * 1000) << "beacon " << i;
        }
        // The least count assumes the longest allowed gap: 1000 / 105 gives 9 beacons, 1000 / 210
        // gives 4.
        EXPECT_GE(heard_.size(), 1000 / (c.periodMs + 10));
        // Without this the access point case that follows the ad hoc one would still carry the ad
        // hoc flag.
        pPort->OpStatusFlags &= ~fOP_STATUS_ADHOC_ON;
    }
}

TEST_F(ApBeaconHost, WhileScanningNothingIsSentAndTheTimerWaitsLonger) {
    DriverAp();
    KX_SET_FLAG(pAd, fZPMP_ADAPTER_BSS_SCAN_IN_PROGRESS);
    for (ULONG type : {1u, 2u}) {
        pAd->BcnSendType = type;
        ForgetTimer();
        SendOne();
        EXPECT_EQ(pPort->SendBeaconTimer.Period, type == 2 ? 500u : 200u);
        EXPECT_NE(pPort->SendBeaconTimer.bTimerSet, 0);
    }
    EXPECT_TRUE(heard_.empty());
    const ULONG dtim = pPort->SoftAP.ApCfg.DtimCount;
    KX_CLEAR_FLAG(pAd, fZPMP_ADAPTER_BSS_SCAN_IN_PROGRESS);
    ForgetTimer();
    SendOne();
    EXPECT_EQ(heard_.size(), 1u) << "after the scan the next step sends";
    // BcnSendType is still 2 from the loop's last pass, hence 95 and not 200.
    EXPECT_EQ(pPort->SendBeaconTimer.Period, 95u);
    EXPECT_EQ(pPort->SoftAP.ApCfg.DtimCount, dtim) << "period 1: the count stays 0";
}

TEST_F(ApBeaconHost, AGoneAdapterNeitherSendsNorRearms) {
    DriverAp();
    for (ULONG flag : {fZPMP_ADAPTER_NIC_NOT_EXIST, fZPMP_ADAPTER_SURPRISE_REMOVED, fZPMP_ADAPTER_HALT_IN_PROGRESS}) {
        SCOPED_TRACE(flag);
        ForgetTimer();
        // The flag is up only for the call itself, so each pass tests one flag alone.
        KX_SET_FLAG(pAd, flag);
        MgntPktSendBeacon(pPort);
        KX_CLEAR_FLAG(pAd, flag);
        host_.Run(kxsim::Ms(3));
        EXPECT_EQ(pPort->SendBeaconTimer.bTimerSet, 0);
        EXPECT_EQ(pPort->SendBeaconTimer.Period, 0u);
    }
    // A null port must be tolerated as well; the check below covers this call and the three before
    // it.
    MgntPktSendBeacon(nullptr);
    EXPECT_TRUE(heard_.empty());
}

// A plain station port sends nothing, yet its timer is armed at the default type's 200 ms, so the
// step keeps recurring.
TEST_F(ApBeaconHost, APortThatDoesNotBeaconSendsNothingButKeepsTheTimer) {
    pPort->PortSubtype = PORTSUBTYPE_STA;
    pPort->OpStatusFlags &= ~fOP_STATUS_ADHOC_ON;
    ForgetTimer();
    SendOne();
    EXPECT_TRUE(heard_.empty());
    EXPECT_EQ(pPort->SendBeaconTimer.Period, 200u);
}

// With beacons from the chip's queue (types 0 and 1) and ClearBcnQEnable, each send step first stops the
// port's beacon queue, drops its frames in the packet switch engine and starts it again.
TEST_F(ApBeaconHost, FirmwareBeaconsClearTheBeaconQueueFirst) {
    constexpr uint32_t kBcnStart = 0x60120118;  // 0x21518
    using kxdev::DiagRegsModel;
    struct Case {
        ULONG type;
        UCHAR clear;
        bool cleared;
    };
    // The last two rows each drop one of the two conditions, type or enable, and either is enough
    // to leave the queue alone.
    const Case cases[] = {{1, 1, true}, {0, 1, true}, {2, 1, false}, {1, 0, false}};
    DriverAp();
    auto chip = host_.Chip();
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << ", clear " << int(c.clear));
        pAd->BcnSendType = c.type;
        pAd->RegistryCfg.ClearBcnQEnable = c.clear;
        // Both registers are zeroed so that a nonzero value can only come from this step.
        chip->SetRegister(DiagRegsModel::kPseQueueCmd, 0);
        chip->SetRegister(kBcnStart, 0);
        // heard_ grows across the cases, so the count is relative. The four steps take 12 ms in
        // all, too short for a timer to add a beacon.
        const size_t before = heard_.size();
        SendOne();
        EXPECT_EQ(heard_.size(), before + 1);
        const uint32_t cmd = chip->Register(DiagRegsModel::kPseQueueCmd);
        // Three fields of one command word are checked; with 7, 8 and 3 in place they make
        // 0x08C70000.
        EXPECT_EQ((cmd >> 16) & 0x1F, c.cleared ? 7u : 0u) << "the beacon queue";
        EXPECT_EQ((cmd >> 24) & 0x1F, c.cleared ? 8u : 0u);
        EXPECT_EQ((cmd >> 22) & 0x3, c.cleared ? 3u : 0u);
        EXPECT_EQ(chip->Register(kBcnStart), c.cleared ? 1u : 0u) << "slot 0's queue started again";
    }
}

}  // namespace test_ap_beacon_host
