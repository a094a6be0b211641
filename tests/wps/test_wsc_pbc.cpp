// Push-button sessions on the simulated air, on the virtual clock: the scans the session makes (its probe
// requests heard on the air, with their times), the decision 10 s after the start over the access points
// whose beacons announce push button (Device Password ID 4), and what follows: one access point (one UUID-E
// on two channels counts once) is joined by its BSSID, two give the overlap status, none give a rescan after
// 5 s and a new decision 15 s later until the walk time ends the session. The button of a connected station
// leaves its network first; the configured-PIN access-point model is marked from its beacons; a Wi-Fi Direct
// enrollee's receive time-out acts on its client port.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "driver/frame/cmd_thread.h"
#include "driver/frame/internal_cmd.h"
#include "driver/frame/port.h"
#include "driver/sta/cntl.h"
#include "driver/wps/wps.h"
#include "sim/device/firmware.h"
#include "tests/mlme/host_air_fixture.h"

namespace test_wsc_pbc {

using Bytes = kxpeer::Bytes;

// A WPS element that announces an active push-button session, with a UUID-E.
Bytes PbcElement(uint8_t uuidSeed) {
    Bytes b = {0xDD, 0,    0x00, 0x50, 0xF2, 0x04, 0x10, 0x4A, 0x00, 0x01, 0x10, 0x10, 0x44, 0x00, 0x01, 0x02,
               0x10, 0x41, 0x00, 0x01, 0x01, 0x10, 0x12, 0x00, 0x02, 0x00, 0x04, 0x10, 0x47, 0x00, 0x10};
    for (int i = 0; i < 16; ++i) b.push_back(static_cast<uint8_t>(uuidSeed + i));
    b.insert(b.end(), {0x10, 0x49, 0x00, 0x06, 0x00, 0x37, 0x2A, 0x00, 0x01, 0x20});
    b[1] = static_cast<uint8_t>(b.size() - 2);
    return b;
}

kxpeer::ApConfig Ap(uint8_t last, unsigned channel, bool pbc, uint8_t uuidSeed) {
    kxpeer::ApConfig c;
    c.ssid = "kx-pbc";
    c.bssid = {0x02, 0x4B, 0x58, 0x50, 0x42, last};
    c.channel = channel;
    if (pbc) c.extraElements = PbcElement(uuidSeed);
    return c;
}

class WscPbc : public kxtest::HostApOnAir {
  protected:
    WscPbc() : HostApOnAir(62, 62, Ap(1, 1, false, 0)) {}
    void SetUp() override {
        HostApOnAir::SetUp();
        air_->AddRadio("listener", 1, [this](const kxsim::AirFrame& f) {
            if (f.bytes.size() >= 16 && f.bytes[0] == 0x40 &&
                std::memcmp(f.bytes.data() + 10, pPort->CurrentAddress, 6) == 0) {
                probes_.push_back(f.tsfUs);
                lastProbe_ = f.bytes;
            }
            if (f.bytes.size() >= 16 && f.bytes[0] == 0x00)
                assocTo_.push_back(Bytes(f.bytes.begin() + 4, f.bytes.begin() + 10));
        });
    }
    void Start() {
        WSC_CTRL& wsc = pPort->WscControl;
        wsc.WscConfigMode = WSC_ENROLLEE;
        wsc.WscMode = WSC_PBC_MODE;
        wsc.PreferredWpsApPhyType = 2;
        start_ = kxsim::Now();
        WscPushPBCAction(pAd, pPort);
    }
    // The scans seen on channel 1: the virtual second (from the start) of each burst of probe requests.
    std::vector<uint64_t> ScanSeconds() const {
        std::vector<uint64_t> out;
        uint64_t last = 0;
        for (uint64_t us : probes_) {
            if (!out.empty() && us - last < 2000000) {
                last = us;
                continue;
            }
            last = us;
            out.push_back((us * 10 - start_) / 10000000);
        }
        return out;
    }
    std::vector<uint64_t> probes_;
    Bytes lastProbe_;
    std::vector<Bytes> assocTo_;
    uint64_t start_ = 0;
};

TEST_F(WscPbc, NoPushButtonAccessPointRescansUntilTheWalkTimeEnds) {
    pAd->RegistryCfg.LedCustMode = 1;  // a station's WPS statuses reach the LED
    Start();
    host_.Run(kxsim::Ms(9500));
    const uint32_t ledCommands = host_.Firmware()->State().ledCommands;
    host_.Run(kxsim::Ms(1000));
    EXPECT_EQ(pPort->WscControl.WscStatus, STATUS_WSC_PBC_NO_AP);
    EXPECT_EQ(pPort->WscControl.WscState, WSC_STATE_PBC_SEARCH);
    // The emulated chip's firmware took the WPS error behaviour (1) for LED 0 at the decision.
    EXPECT_EQ(host_.Firmware()->State().ledCommands, ledCommands + 1);
    EXPECT_EQ(host_.Firmware()->State().ledBehavior.at(0), 1u);
    host_.Run(kxsim::Sec(110));
    // Scans at the start, then 5 s after each decision; decisions at 10 s, then every 20 s (5 + 15).
    EXPECT_EQ(ScanSeconds(), (std::vector<uint64_t>{0, 15, 35, 55, 75, 95, 115}));
    EXPECT_EQ(pPort->WscControl.WscStatus, STATUS_WSC_EAP_FAILED) << "the walk time ended it";
    EXPECT_EQ(pPort->WscControl.WscState, WSC_STATE_OFF);
    const size_t seen = probes_.size();
    host_.Run(kxsim::Sec(30));
    EXPECT_EQ(probes_.size(), seen) << "no scan after the session ended";
}

TEST_F(WscPbc, TwoPushButtonAccessPointsOverlap) {
    kxpeer::AccessPoint a(*air_, Ap(2, 1, true, 0x10));
    kxpeer::AccessPoint b(*air_, Ap(3, 6, true, 0x20));
    pAd->RegistryCfg.LedCustMode = 1;
    Start();
    host_.Run(kxsim::Ms(9500));
    const uint32_t ledCommands = host_.Firmware()->State().ledCommands;
    host_.Run(kxsim::Ms(1000));
    EXPECT_EQ(pPort->WscControl.WscStatus, STATUS_WSC_PBC_SESSION_OVERLAP);
    EXPECT_EQ(pPort->WscControl.WscState, WSC_STATE_PBC_SEARCH);
    // The overlap shows on the emulated chip: one LED command at the decision, behaviour 2 for LED 0.
    EXPECT_EQ(host_.Firmware()->State().ledCommands, ledCommands + 1);
    EXPECT_EQ(host_.Firmware()->State().ledBehavior.at(0), 2u);
    EXPECT_EQ(pPort->WscControl.WscBssTab.BssNr, 2u);
    host_.Run(kxsim::Sec(20));
    EXPECT_EQ(ScanSeconds(), (std::vector<uint64_t>{0})) << "no further search after an overlap";
    EXPECT_TRUE(assocTo_.empty());
}

TEST_F(WscPbc, OneAccessPointOnTwoChannelsIsJoinedByItsFirstEntry) {
    kxpeer::AccessPoint a(*air_, Ap(4, 1, true, 0x30));
    kxpeer::AccessPoint b(*air_, Ap(5, 11, true, 0x30));  // the same UUID-E
    Start();
    host_.Run(kxsim::Ms(10500));
    const WSC_CTRL& wsc = pPort->WscControl;
    ASSERT_GE(wsc.WscStatus, STATUS_WSC_START_ASSOC);
    EXPECT_NE(wsc.WscStatus, STATUS_WSC_PBC_SESSION_OVERLAP);
    EXPECT_EQ(0, std::memcmp(wsc.WscAPBssid, wsc.WscBssTab.BssEntry[0].Bssid, 6)) << "the first entry";
    host_.Run(kxsim::Sec(1));
    const kxpeer::Mac first = {wsc.WscAPBssid[0], wsc.WscAPBssid[1], wsc.WscAPBssid[2],
                               wsc.WscAPBssid[3], wsc.WscAPBssid[4], wsc.WscAPBssid[5]};
    EXPECT_EQ(first[5], 4) << "the entry found first (channel 1 is scanned first)";
    const kxpeer::AccessPoint& chosen = first[5] == 4 ? a : b;
    kxpeer::Mac self{};
    std::memcpy(self.data(), pPort->CurrentAddress, 6);
    EXPECT_NE(chosen.Station(self), nullptr) << "the station joined the access point it chose";
}

// The device's button: the GPIO check of the command thread reads the emulated chip's GPIO register, whose
// push-button bit reads 0 (pressed); an armed check starts a push-button session whose probe requests
// carry the WPS element with Device Password ID 4 (push button).
TEST_F(WscPbc, TheButtonStartsAPushButtonSession) {
    pAd->HwButtonFlags |= 0x80;
    pPort->PbcCheck = 1;
    pAd->WSCVersion2 = 0x20;
    pAd->bRadioOn = 1;
    ASSERT_EQ(KXEnqueueInternalCmd(pAd, pPort, ZP_OID_CHECK_GPIO, nullptr, 0), NDIS_STATUS_SUCCESS);
    host_.Run(kxsim::Sec(3));
    const WSC_CTRL& wsc = pPort->WscControl;
    EXPECT_EQ(pPort->PbcCheck, 0) << "the check is used up";
    EXPECT_EQ(wsc.WscConfigMode, WSC_ENROLLEE);
    EXPECT_EQ(wsc.WscMode, WSC_PBC_MODE);
    EXPECT_EQ(wsc.WscState, WSC_STATE_START);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(wsc.RegData.PinCode), 8), "00000000");
    ASSERT_FALSE(lastProbe_.empty()) << "the session scans";
    const Bytes pbc = {0x10, 0x12, 0x00, 0x02, 0x00, 0x04};
    EXPECT_NE(std::search(lastProbe_.begin(), lastProbe_.end(), pbc.begin(), pbc.end()), lastProbe_.end())
        << "the probe request's WPS element announces push button";
    host_.Run(kxsim::Sec(10));
    EXPECT_EQ(wsc.WscStatus, STATUS_WSC_PBC_NO_AP) << "the decision 10 s after the session started";
}

// A connected station's button press leaves its network first: a disassociation of reason 8 to its access
// point on the air, and the WPS-disconnect mark set; the push-button decision that joins an access point
// again clears the mark and starts the connect's attempt count afresh.
TEST_F(WscPbc, TheButtonLeavesTheCurrentNetworkFirst) {
    kxpeer::AccessPoint a(*air_, Ap(6, 1, true, 0x40));
    std::vector<Bytes> disassoc;
    air_->AddRadio("disassoc", 1, [this, &disassoc](const kxsim::AirFrame& f) {
        if (f.bytes.size() >= 26 && f.bytes[0] == 0xA0 &&
            std::memcmp(f.bytes.data() + 10, pPort->CurrentAddress, 6) == 0)
            disassoc.push_back(f.bytes);
    });
    Start();
    host_.Run(kxsim::Ms(11000));
    kxpeer::Mac self{};
    std::memcpy(self.data(), pPort->CurrentAddress, 6);
    ASSERT_NE(a.Station(self), nullptr) << "joined by the first session";
    ASSERT_NE(pPort->OpStatusFlags & fOP_STATUS_INFRA_ON, 0u);
    EXPECT_FALSE(pAd->StaCfg.bWscDisconnect);

    pAd->HwButtonFlags |= 0x80;
    pPort->PbcCheck = 1;
    pAd->bRadioOn = 1;
    ASSERT_EQ(KXEnqueueInternalCmd(pAd, pPort, ZP_OID_CHECK_GPIO, nullptr, 0), NDIS_STATUS_SUCCESS);
    host_.Run(kxsim::Sec(2));
    ASSERT_EQ(disassoc.size(), 1u);
    EXPECT_EQ(Bytes(disassoc[0].begin() + 4, disassoc[0].begin() + 10),
              Bytes(a.Config().bssid.begin(), a.Config().bssid.end()));
    EXPECT_EQ(disassoc[0][24] | (disassoc[0][25] << 8), 8);
    EXPECT_EQ(a.Station(self), nullptr) << "the access point let it go";
    EXPECT_TRUE(pAd->StaCfg.bWscDisconnect);
    EXPECT_EQ(pPort->MlmeAux.AutoReconnectSsidLen, 32) << "no reconnection of its own";

    pAd->ScanCompleteCount = 3;  // scans an earlier connect request counted
    host_.Run(kxsim::Sec(12));   // the session's decision, 10 s after its start
    EXPECT_FALSE(pAd->StaCfg.bWscDisconnect) << "the decision found its access point";
    EXPECT_EQ(pAd->ScanCompleteCount, 0u);
    EXPECT_NE(a.Station(self), nullptr) << "joined again by the button's session";
}

// The access-point model that keeps announcing the default PIN while configured is marked in the scan table
// from the WSC element of its beacons (model name, one of two model numbers, configured state, password ID
// 0); any other model number, state, name or password leaves the mark clear.
TEST_F(WscPbc, TheConfiguredPinAccessPointModelIsMarkedFromItsBeacons) {
    struct Case {
        const char* name;
        const char* model;
        const char* number;
        uint8_t state;
        uint8_t passwordId;
        uint8_t marked;
    } const cases[] = {
        {"the model", "ARV4525PW", "1.04.001", 2, 0, 1},
        {"its other firmware", "ARV4525PW", "1.04.000", 2, 0, 1},
        {"another firmware", "ARV4525PW", "1.04.002", 2, 0, 0},
        {"unconfigured", "ARV4525PW", "1.04.001", 1, 0, 0},
        {"push button", "ARV4525PW", "1.04.001", 2, 4, 0},
        {"another model", "ARV4525PX", "1.04.001", 2, 0, 0},
    };
    std::vector<std::unique_ptr<kxpeer::AccessPoint>> aps;
    uint8_t last = 0x60;
    for (const auto& c : cases) {
        Bytes e = {0xDD, 0,    0x00, 0x50, 0xF2,    0x04, 0x10, 0x4A, 0x00, 0x01, 0x10,
                   0x10, 0x44, 0x00, 0x01, c.state, 0x10, 0x12, 0x00, 0x02, 0x00, c.passwordId};
        for (const auto& [type, text] : {std::pair<uint8_t, const char*>{0x23, c.model}, {0x24, c.number}}) {
            e.insert(e.end(), {0x10, type, 0x00, static_cast<uint8_t>(std::strlen(text))});
            e.insert(e.end(), text, text + std::strlen(text));
        }
        e[1] = static_cast<uint8_t>(e.size() - 2);
        kxpeer::ApConfig ap = Ap(last++, 1, false, 0);
        ap.extraElements = e;
        aps.push_back(std::make_unique<kxpeer::AccessPoint>(*air_, ap));
    }
    Start();
    host_.Run(kxsim::Ms(5000));
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        const auto& bssid = aps[i]->Config().bssid;
        const BSS_ENTRY* found = nullptr;
        for (ULONG j = 0; j < pAd->ScanTab.BssNr; ++j)
            if (std::memcmp(pAd->ScanTab.BssEntry[j].Bssid, bssid.data(), 6) == 0) found = &pAd->ScanTab.BssEntry[j];
        ASSERT_NE(found, nullptr) << "scanned";
        EXPECT_EQ(found->bConfiguredPinAP, cases[i].marked);
    }
}

// The receive time-out of a Wi-Fi Direct enrollee whose exchange runs on the operating system's connected
// Wi-Fi Direct client port acts on that port: it leaves its access point (the control machine waits for the
// disassociation) and goes back to joining, while the port that holds the Wi-Fi Direct state is left as it
// was.
TEST_F(WscPbc, AWiFiDirectEnrolleesReceiveTimeoutActsOnItsClientPort) {
    kxpeer::AccessPoint a(*air_, Ap(7, 1, true, 0x50));
    Start();
    host_.Run(kxsim::Ms(11000));
    ASSERT_NE(pPort->OpStatusFlags & fOP_STATUS_INFRA_ON, 0u) << "joined";
    PlatformCancelTimer(&pPort->Mlme.WscEAPRxTimeoutTimer, nullptr);
    // The adapter's port becomes the operating system's Wi-Fi Direct client port number 1; the Wi-Fi Direct
    // state lives on another port that names it.
    pPort->PortNumber = 1;
    pAd->PortList[1] = pPort;
    pPort->bActive = TRUE;
    pPort->PortSubtype = 1;
    const ULONG opMode = pAd->OpMode;
    pAd->OpMode = 3;
    auto device = std::make_unique<PORT>();
    device->pAd = pAd;
    device->P2PCfg.PortNumber = 1;
    device->P2PCfg.P2PConnectState = P2P_DO_WPS_ENROLLEE;
    device->WscControl.WscState = WSC_STATE_WAIT_M2;
    WscEAPRxTimeoutTimerCallback(nullptr, device.get(), nullptr, nullptr);
    EXPECT_EQ(pPort->CntlMachine.CurrState, CNTL_WAIT_DISASSOC) << "it leaves its access point";
    EXPECT_EQ(pPort->WscControl.WscState, WSC_STATE_CONN_AP);
    EXPECT_EQ(pPort->WscControl.WscStatus, STATUS_WSC_START_ASSOC);
    EXPECT_NE(pPort->Mlme.WscRxTimeOuttoScanTimer.bTimerSet, 0);
    EXPECT_EQ(device->WscControl.WscState, WSC_STATE_WAIT_M2) << "the Wi-Fi Direct state's port is left alone";
    host_.Run(kxsim::Sec(2));
    EXPECT_EQ(pPort->WscControl.WscStatus, STATUS_WSC_SCAN_AP) << "the client port's rescan 1 s later";
    EXPECT_EQ(device->WscControl.WscState, WSC_STATE_WAIT_M2);
    WscStop(pAd, pPort);
    pAd->OpMode = opMode;
    pAd->PortList[1] = nullptr;
    pPort->PortNumber = 0;
    pPort->PortSubtype = 0;
}

}  // namespace test_wsc_pbc

namespace test_wsc_pbc {

// The button while the utility polls it (its hardware-button query) or runs its sessions itself: a press
// is told to the utility once, and a session starts only when the utility does not run them (no probe
// request on the air otherwise).
TEST_F(WscPbc, TheButtonIsToldToThePollingUtilityAndLeftToItWhenItRunsTheSessions) {
    const struct {
        const char* what;
        UCHAR polled;
        UCHAR byUtility;
        UCHAR pressedAfter;
        bool session;
    } kCases[] = {
        {"not polled, the driver's session", 0, 0, 0, true},
        {"polled, the driver's session", 1, 0, 1, true},
        {"polled, the utility's session", 1, 1, 1, false},
    };
    pAd->WSCVersion2 = 0x20;
    pAd->bRadioOn = 1;
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        WscStop(pAd, pPort);
        pPort->WscControl.WscMode = 0;
        lastProbe_.clear();
        pAd->WscHwPbcPressed = 0;
        pPort->WscControl.WscHwPbcCheckArmed = c.polled;
        pPort->WscControl.WscHwPbcByUtility = c.byUtility;
        pAd->HwButtonFlags |= 0x80;
        pPort->PbcCheck = 1;
        ASSERT_EQ(KXEnqueueInternalCmd(pAd, pPort, ZP_OID_CHECK_GPIO, nullptr, 0), NDIS_STATUS_SUCCESS);
        host_.Run(kxsim::Sec(3));
        EXPECT_EQ(pAd->WscHwPbcPressed, c.pressedAfter);
        EXPECT_EQ(pPort->WscControl.WscHwPbcCheckArmed, 0) << "a press or no poll: not polled any more";
        EXPECT_EQ(pPort->WscControl.WscMode == WSC_PBC_MODE, c.session);
        EXPECT_EQ(!lastProbe_.empty(), c.session) << "the session's scan on the air";
    }
}

}  // namespace test_wsc_pbc
