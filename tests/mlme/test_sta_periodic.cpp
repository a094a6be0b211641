// The station's one-second work, roaming and reconnection, channel quality, the rate runs and the
// power-save decision, on an adapter with its MLME over the fake bus. The test plays the clock and the
// receive side second by second (beacons refresh the last-beacon time, frames raise the second's
// counters) and holds the MLME handler, so that what the work asks of the connection-control machine
// (machine 5, not built yet) stays queued and is read back: connect, scan and roaming requests. Effects
// read: the indications the operating system got (reason, tag, address), the link flags, the scan table
// copies, the channel quality, the power-save state and the rate runs' bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "driver/chip/phy_cfg.h"
#include "driver/datapath/indicate.h"
#include "driver/frame/nic_cfg.h"
#include "driver/frame/noa_dequeue.h"
#include "driver/linkext/linkext.h"
#include "driver/mlme/bss_table.h"
#include "driver/mlme/sync.h"
#include "driver/softap/mac_table.h"
#include "driver/sta/cntl.h"
#include "driver/sta/sanity.h"
#include "driver/sta/sta_services.h"
#include "driver/usb/hif_cfg.h"
#include "platform/kernel/sim_kernel.h"
#include "tests/mlme/fw_cmd_recorder.h"
#include "tests/mlme/mlme_fixture.h"
#include "tests/mlme/sync_fixture.h"
#include "tests/support/fake_bus.h"
#include "tests/support/scan_confirm_probe.h"

namespace kxtest {
namespace test_sta_periodic {

constexpr UCHAR kAp[6] = {0x02, 0xAA, 0xBB, 0xCC, 0xDD, 0x06};
constexpr UCHAR kOtherAp[6] = {0x02, 0xAA, 0xBB, 0xCC, 0xDD, 0x0B};
constexpr char kSsid[] = "kx-home";

struct Queued {
    ULONG Machine;
    ULONG MsgType;
    std::vector<UCHAR> Body;
};

class StaPeriodic : public MlmeFixture {
  protected:
    void SetUp() override {
        MlmeFixture::SetUp();
        UseFakeBus(pAd);
        pAd->Mlme.HandlerRunning = TRUE;  // requests to the control machine stay queued for the test
        pPort->bActive = TRUE;
        pPort->PortType = PORT_TYPE_EXT_STA;
        pPort->PortSubtype = PORTSUBTYPE_STA;
        pPort->Channel = pPort->CentralChannel = 6;
        pAd->HwCfg.AntCfgNic.field.RxPath = 2;
        pAd->BeaconLostTime = 3;
        pAd->KeepReconnectCnt = 3;
        pAd->StaCfg.bAutoReconnect = TRUE;
        pAd->StaCfg.BssType = BSS_TYPE_INFRASTRUCTURE;
        pAd->PSMode = 0;
        MlmeSyncInitMacTab(pPort);
        RecordFwCmds(pAd);  // link down programs the chip's slot time and EDCA
        if (pAd->NumberOfPorts == 0) pAd->NumberOfPorts = 1;
        Indications().clear();
    }
    void TearDown() override {
        if (pAd != nullptr) {
            Taken();
            pAd->Mlme.HandlerRunning = FALSE;
        }
        MlmeFixture::TearDown();
    }

    static void SetSsid(UCHAR* dst, UCHAR* len, const char* s) {
        *len = static_cast<UCHAR>(std::strlen(s));
        std::memcpy(dst, s, *len);
    }
    BSS_ENTRY& AddBss(const UCHAR* bssid, const char* ssid, UCHAR channel, CHAR rssi, UCHAR bssType = 1) {
        BSS_ENTRY& e = pAd->ScanTab.BssEntry[pAd->ScanTab.BssNr++];
        std::memset(&e, 0, sizeof(e));
        std::memcpy(e.Bssid, bssid, 6);
        SetSsid(e.Ssid, &e.SsidLen, ssid);
        e.Channel = e.CentralChannel = channel;
        e.Rssi = rssi;
        e.BssType = bssType;
        e.AuthMode = e.AuthModeAux = pPort->PortCfg.AuthMode;
        return e;
    }
    // The station is linked to kAp on channel 6 and the operating system was told of the connection.
    void Connect() {
        pPort->OpStatusFlags |= fOP_STATUS_INFRA_ON | fOP_STATUS_MEDIA_CONNECTED;
        std::memcpy(pPort->PortCfg.Bssid, kAp, 6);
        SetSsid(pPort->PortCfg.Ssid, &pPort->PortCfg.SsidLen, kSsid);
        SetSsid(pPort->MlmeAux.AutoReconnectSsid, &pPort->MlmeAux.AutoReconnectSsidLen, kSsid);
        PMAC_TAB_ENTRY pAp = MacTabFindEntryByRole(pPort, ROLE_WLANIDX_AP);
        ASSERT_NE(pAp, nullptr);
        std::memcpy(pAp->Addr, kAp, 6);
        pAp->ValidAsCLI = 1;
        pAd->AssociationState = 3;
        pAd->bConnectRequestPending = 1;
        PlatformIndicateConnectionStart(pAd, pPort, 1, nullptr, nullptr, 0, 1);
        PlatformIndicateAssociationStart(pAd, pPort, nullptr, 1, 2);
        PlatformIndicateAssociationCompletion(pAd, pPort, 0, 3);
        PlatformIndicateConnectionCompletion(pAd, pPort, 0, 4);
        Indications().clear();
        for (CHAR& r : pPort->RssiSample.LastRssi) r = -50;
    }
    ULONGLONG Now() const {
        LARGE_INTEGER t;
        NdisGetCurrentSystemTime(&t);
        return static_cast<ULONGLONG>(t.QuadPart);
    }
    // One second of virtual time: the access point's beacons (when it is on) and `data` data frames arrive,
    // then the one-second work runs and the counting period ends.
    void Second(bool beacons, ULONG data = 0) {
        kxsim::RunFor(kxsim::Sec(1));
        pAd->Mlme.MlmeSecondCount++;
        pAd->Mlme.MlmeCurrentTime = Now();
        ZEV_COUNTERS& c = pAd->Counter.ZEVCounters;
        if (beacons) {
            pAd->LastBeaconRxTime = pAd->Mlme.MlmeCurrentTime;
            c.OneSecRxMgmtCnt = c.OneSecRxLinkMgmtCnt = 10;
        }
        pAd->OneSecRxOkDataCnt = data;
        c.OneSecRxOkCnt = c.OneSecRxMgmtCnt + data;
        STAMlmePeriodicExec(pAd);
        c = ZEV_COUNTERS{};
        pAd->OneSecRxOkDataCnt = 0;
    }
    // Every element queued since the last call, in order (their slots freed).
    std::vector<Queued> Taken() {
        std::vector<Queued> out;
        MLME_QUEUE_ELEM* e = nullptr;
        while (MlmeDequeue(&pAd->Mlme.Queue, &e)) {
            out.push_back({e->Machine, e->MsgType, std::vector<UCHAR>(e->Msg, e->Msg + e->MsgLen)});
            e->Occupied = FALSE;
            e->MsgLen = 0;
        }
        return out;
    }
    static size_t Count(const std::vector<Queued>& q, ULONG machine, ULONG type) {
        return static_cast<size_t>(std::count_if(
            q.begin(), q.end(), [&](const Queued& x) { return x.Machine == machine && x.MsgType == type; }));
    }
    std::vector<IndicationRecord> Disassociations() const {
        std::vector<IndicationRecord> d;
        for (const IndicationRecord& r : Indications())
            if (r.Kind == Indication::Disassociation) d.push_back(r);
        return d;
    }
    bool ReconnectSsidCleared() const {
        const MLME_AUX& a = pPort->MlmeAux;
        return a.AutoReconnectSsidLen == 32 &&
               std::all_of(a.AutoReconnectSsid, a.AutoReconnectSsid + 32, [](UCHAR b) { return b == 0; });
    }
};

// The access point goes off the air: three silent seconds after its last beacon the link is declared lost
// (disassociation, reason 2 "unreachable", tag 106, to the AP's address), taken down, and reconnection is
// asked for at once and in the following seconds, KeepReconnectCnt requests in all; then the reconnect
// SSID is cleared and nothing more is asked. The channel-quality rule (more than BeaconLostTime seconds)
// has not fired by then: the silent-second rule comes first.
TEST_F(StaPeriodic, AnAccessPointSwitchedOffIsLostAfterThreeSilentSecondsAndReconnectionStopsAtTheLimit) {
    Connect();
    AddBss(kAp, kSsid, 6, -50);
    // Another network stays in the scan table: link down takes the lost access point out of it.
    AddBss(kOtherAp, "elsewhere", 11, -80);
    pAd->Mlme.MlmeSecondCount = 100;  // past any start-up rule; the loss lands away from the scan seconds
    for (int i = 0; i < 3; ++i) Second(true, 5);
    Taken();
    Second(false);
    Second(false);
    EXPECT_TRUE(Disassociations().empty()) << "two silent seconds are not a loss";
    EXPECT_TRUE(pPort->OpStatusFlags & fOP_STATUS_INFRA_ON);
    const ULONG qualityBefore = pPort->ChannelQuality;
    Second(false);  // 3 s after the last beacon
    auto d = Disassociations();
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].Status, 2u);
    EXPECT_EQ(d[0].Tag, 106u);
    EXPECT_TRUE(std::equal(kAp, kAp + 6, d[0].Addr));
    EXPECT_EQ(pPort->ChannelQuality, qualityBefore) << "the channel-quality rule did not fire first";
    EXPECT_FALSE(pPort->OpStatusFlags & (fOP_STATUS_INFRA_ON | fOP_STATUS_MEDIA_CONNECTED));
    EXPECT_EQ(pAd->AssociationState, 1u);
    EXPECT_EQ(pPort->bLinkLost, 1);
    EXPECT_EQ(pPort->PortConnectState, PORT_CONNECT_STATE_CONNECTING);
    EXPECT_TRUE(pPort->MlmeAux.bAutoReconnectInProgress);
    EXPECT_EQ(pAd->pNicCfg->bBssListRefresh, 1);
    size_t connects = Count(Taken(), MLME_MACHINE_CNTL, MLME_CNTL_OID_CONNECT_REQ);
    EXPECT_EQ(connects, 1u) << "reconnection starts in the same second";
    for (int i = 0; i < 12; ++i) {
        Second(false);
        connects += Count(Taken(), MLME_MACHINE_CNTL, MLME_CNTL_OID_CONNECT_REQ);
    }
    EXPECT_EQ(connects, pAd->KeepReconnectCnt);
    EXPECT_TRUE(ReconnectSsidCleared());
    EXPECT_FALSE(MlmeValidSsid(pPort->MlmeAux.AutoReconnectSsid, pPort->MlmeAux.AutoReconnectSsidLen));
    EXPECT_EQ(Disassociations().size(), 1u);
}

// Frames keep arriving but beacons do not: the silent-second rule never fires; once the last beacon is
// more than BeaconLostTime (3) seconds old the channel quality becomes 0 and the work asks to reconnect
// although the port is still marked connected.
TEST_F(StaPeriodic, ReceptionsWithoutBeaconsZeroTheChannelQualityAndReconnect) {
    Connect();
    AddBss(kAp, kSsid, 6, -50);
    pAd->Mlme.MlmeSecondCount = 200;
    for (int i = 0; i < 3; ++i) Second(true, 20);
    Taken();
    EXPECT_GT(pPort->ChannelQuality, 50u);
    for (int i = 0; i < 3; ++i) Second(false, 20);  // last beacon 3 s old: not more than BeaconLostTime
    EXPECT_GT(pPort->ChannelQuality, 0u);
    EXPECT_EQ(Count(Taken(), MLME_MACHINE_CNTL, MLME_CNTL_OID_CONNECT_REQ), 0u);
    Second(false, 20);  // 4 s
    EXPECT_EQ(pPort->ChannelQuality, 0u);
    EXPECT_EQ(Count(Taken(), MLME_MACHINE_CNTL, MLME_CNTL_OID_CONNECT_REQ), 1u);
    EXPECT_EQ(pAd->BeaconLossRecoveryCount, 1u);
    EXPECT_TRUE(Disassociations().empty()) << "a second with receptions never takes the link down";
    EXPECT_TRUE(pPort->OpStatusFlags & fOP_STATUS_INFRA_ON);
}

// A scan starts the count of seconds on the channel again: beacons missed while the scan was away are not
// taken for a lost access point in the first second back on the channel.
TEST_F(StaPeriodic, TheFirstSecondAfterAScanJudgesNoBeaconLoss) {
    Connect();
    AddBss(kAp, kSsid, 6, -50);
    pAd->Mlme.MlmeSecondCount = 200;
    for (int i = 0; i < 3; ++i) Second(true, 20);
    Taken();
    MlmeSetScanInProgress(pAd);
    kxsim::RunFor(kxsim::Sec(5));
    KX_CLEAR_FLAG(pAd, fZPMP_ADAPTER_BSS_SCAN_IN_PROGRESS);
    Second(false, 20);
    EXPECT_GT(pPort->ChannelQuality, 0u);
    EXPECT_EQ(Count(Taken(), MLME_MACHINE_CNTL, MLME_CNTL_OID_CONNECT_REQ), 0u);
}

// A connected TDLS slot whose peer has no MAC-table entry in the keep-alive second does not stop the
// beacon-loss check of that second.
TEST_F(StaPeriodic, ADirectLinkSlotWithoutAnEntryDoesNotStopTheBeaconLossCheck) {
    Connect();
    AddBss(kAp, kSsid, 6, -50);
    pPort->DLSCapable = 1;
    pPort->DirectMode = 1;  // TDLS
    pAd->StaCfg.TDLSEntry[0] = {
        .MacAddr = {0x02, 0x77, 0x77, 0x77, 0x77, 0x77}, .Status = TDLS_MODE_CONNECTED, .Valid = 1};
    pAd->Mlme.MlmeSecondCount = 300;  // beacons until 301, the loss at 304: slot 0's keep-alive second
    Second(true, 5);
    for (int i = 0; i < 3; ++i) Second(false);
    ASSERT_EQ(pAd->Mlme.MlmeSecondCount % 10, 4u);
    ASSERT_EQ(Disassociations().size(), 1u);
    EXPECT_FALSE(pPort->OpStatusFlags & fOP_STATUS_INFRA_ON);
    EXPECT_EQ(Count(Taken(), MLME_MACHINE_CNTL, MLME_CNTL_OID_CONNECT_REQ), 1u);
}

// Two access points of one network: the link's (current, -80 dBm) and another at -60 dBm. Below the
// roaming threshold (-75 dBm) the one-second work asks the control machine to roam (message 52), to the
// other AP only (the stronger one of another network is not a candidate). It leaves the roaming start
// unmarked: the request indicates the start and marks it, and drops itself when it finds the mark set.
TEST_F(StaPeriodic, AWeakLinkRoamsToTheStrongerAccessPointOfItsNetwork) {
    Connect();
    AddBss(kAp, kSsid, 6, -80);
    AddBss(kOtherAp, kSsid, 11, -60);
    const UCHAR foreign[6] = {0x02, 0xAA, 0xBB, 0xCC, 0xDD, 0x24};
    AddBss(foreign, "kx-other", 36, -40);
    for (CHAR& r : pPort->RssiSample.LastRssi) r = -80;
    pAd->FastRoamingSetting = FAST_ROAMING_ENABLE | (75u << 8);
    pAd->FastRoamingDelta = 10;
    pAd->Mlme.MlmeSecondCount = 400;
    Second(true, 5);
    pAd->LastScanTime = Now();  // a scan 0 s ago: its results may be used
    Taken();
    Second(true, 5);
    auto q = Taken();
    EXPECT_EQ(Count(q, MLME_MACHINE_CNTL, MLME_CNTL_ROAMING_REQ), 1u);
    EXPECT_EQ(pPort->MlmeAux.bRoamStartIndicated, 0);
    ASSERT_EQ(pPort->MlmeAux.RoamTab.BssNr, 1u);
    EXPECT_TRUE(std::equal(kOtherAp, kOtherAp + 6, pPort->MlmeAux.RoamTab.BssEntry[0].Bssid));
    EXPECT_EQ(pAd->RoamingAttemptCount, 1u);
    // Above the threshold nothing is asked.
    for (CHAR& r : pPort->RssiSample.LastRssi) r = -70;
    Second(true, 5);
    EXPECT_EQ(Count(Taken(), MLME_MACHINE_CNTL, MLME_CNTL_ROAMING_REQ), 0u);
}

// Which candidate the fast-roaming check takes (current link -80 dBm, margin 10 dB, a scan 2 s old).
struct FastRoamCase {
    const char* name;
    bool beaconsArrive;
    CHAR rssi;
    UCHAR channel;
    bool taken;
};
class FastRoamCandidates : public StaPeriodic, public ::testing::WithParamInterface<FastRoamCase> {};

TEST_P(FastRoamCandidates, TakenOrSkipped) {
    const FastRoamCase& c = GetParam();
    Connect();
    AddBss(kAp, kSsid, 6, -80);
    AddBss(kOtherAp, kSsid, c.channel, c.rssi);
    for (CHAR& r : pPort->RssiSample.LastRssi) r = -80;
    pAd->FastRoamingDelta = 10;
    kxsim::RunFor(kxsim::Sec(20));
    const ULONGLONG now = Now();
    pAd->LastScanTime = now - 2 * MLME_ONE_SECOND_100NS;
    pAd->LastBeaconRxTime = c.beaconsArrive ? now : now - 2 * MLME_ONE_SECOND_100NS;
    MlmeCheckForFastRoaming(pAd, now);
    const auto q = Taken();
    EXPECT_EQ(Count(q, MLME_MACHINE_CNTL, MLME_CNTL_ROAMING_REQ), c.taken ? 1u : 0u);
    EXPECT_EQ(pPort->MlmeAux.RoamTab.BssNr, c.taken ? 1u : 0u);
    EXPECT_EQ(Count(q, MLME_MACHINE_CNTL, MLME_CNTL_OID_SCAN_REQ), 0u) << "the last scan is fresh";
}

INSTANTIATE_TEST_SUITE_P(StaPeriodic, FastRoamCandidates,
                         ::testing::Values(FastRoamCase{"MarginReached", true, -70, 11, true},
                                           FastRoamCase{"BelowMarginWhileBeaconsArrive", true, -71, 11, false},
                                           FastRoamCase{"AnyStrongerOnceBeaconsStop", false, -75, 11, true},
                                           FastRoamCase{"WeakOnTheSameChannel", false, -85, 6, false},
                                           FastRoamCase{"WeakOnAnotherChannel", false, -85, 11, true}),
                         [](const ::testing::TestParamInfo<FastRoamCase>& i) { return std::string(i.param.name); });

// The access point deauthenticated the station: every other AP of the network with the port's
// authentication enters RoamTab whatever its signal; the current AP, an IBSS, another network and another
// authentication do not. With the control machine busy nothing is asked.
TEST_F(StaPeriodic, AfterADeauthenticationEveryApOfTheNetworkIsARoamingCandidate) {
    Connect();
    pPort->PortCfg.AuthMode = DOT11_AUTH_ALGO_RSNA_PSK;
    AddBss(kAp, kSsid, 6, -50);
    std::set<UCHAR> want;
    for (UCHAR i = 0; i < 30; ++i) {
        const UCHAR b[6] = {0x02, 0x10, 0x00, 0x00, 0x00, i};
        AddBss(b, kSsid, static_cast<UCHAR>(1 + i % 11), static_cast<CHAR>(-95 + 2 * i));
        want.insert(i);
    }
    const UCHAR ibss[6] = {0x02, 0x20, 0, 0, 0, 1}, other[6] = {0x02, 0x20, 0, 0, 0, 2},
                auth[6] = {0x02, 0x20, 0, 0, 0, 3};
    AddBss(ibss, kSsid, 1, -30, 2);
    AddBss(other, "kx-elsewhere", 1, -30);
    AddBss(auth, kSsid, 1, -30).AuthMode = DOT11_AUTH_ALGO_80211_OPEN;
    pAd->ScanTab.BssEntry[pAd->ScanTab.BssNr - 1].AuthModeAux = DOT11_AUTH_ALGO_80211_OPEN;

    EXPECT_TRUE(MlmeCheckForRoaming(pAd, pPort, Now()));
    EXPECT_EQ(Count(Taken(), MLME_MACHINE_CNTL, MLME_CNTL_ROAMING_REQ), 1u);
    std::set<UCHAR> got;
    const BSS_TABLE& r = pPort->MlmeAux.RoamTab;
    for (ULONG i = 0; i < r.BssNr; ++i) {
        EXPECT_EQ(r.BssEntry[i].Bssid[1], 0x10) << i;
        got.insert(r.BssEntry[i].Bssid[5]);
    }
    EXPECT_EQ(got, want);
    EXPECT_EQ(r.BssNr, 30u);

    pPort->CntlMachine.CurrState = CNTL_WAIT_OID_LIST_SCAN;
    EXPECT_FALSE(MlmeCheckForRoaming(pAd, pPort, Now()));
    EXPECT_TRUE(Taken().empty());
}

// Without any candidate the roaming check scans instead, but never twice within 10 s. The scan request is
// the operating system's 60-byte form with scan type "active, forced".
TEST_F(StaPeriodic, WithoutCandidatesTheRoamingCheckScansAtMostEveryTenSeconds) {
    Connect();
    AddBss(kAp, kSsid, 6, -50);
    kxsim::RunFor(kxsim::Sec(30));
    ULONGLONG t = Now();
    EXPECT_FALSE(MlmeCheckForRoaming(pAd, pPort, t));
    auto q = Taken();
    ASSERT_EQ(q.size(), 1u);
    EXPECT_EQ(q[0].Machine, MLME_MACHINE_CNTL);
    EXPECT_EQ(q[0].MsgType, MLME_CNTL_OID_SCAN_REQ);
    ASSERT_EQ(q[0].Body.size(), 60u);
    EXPECT_EQ(q[0].Body[12] | q[0].Body[13] << 8 | q[0].Body[14] << 16 | static_cast<ULONG>(q[0].Body[15]) << 24,
              0x80000001u);
    for (size_t i = 0; i < 60; ++i)
        if (i < 12 || i > 15) {
            EXPECT_EQ(q[0].Body[i], 0) << i;
        }
    for (ULONGLONG later : {5ULL, 10ULL}) {
        EXPECT_FALSE(MlmeCheckForRoaming(pAd, pPort, t + later * MLME_ONE_SECOND_100NS));
        EXPECT_TRUE(Taken().empty()) << later << " s after the scan";
    }
    EXPECT_FALSE(MlmeCheckForRoaming(pAd, pPort, t + 11 * MLME_ONE_SECOND_100NS));
    EXPECT_EQ(Count(Taken(), MLME_MACHINE_CNTL, MLME_CNTL_OID_SCAN_REQ), 1u);
}

// The reconnect SSID rule: at most 32 bytes, none below 0x20; an empty SSID is valid.
TEST_F(StaPeriodic, OnlyPrintableSsidsOfAtMost32BytesAreUsedForReconnection) {
    const UCHAR ok[32] = {'a'};
    const UCHAR ctl[3] = {'a', 0x1F, 'b'};
    EXPECT_TRUE(MlmeValidSsid(ok, 1));
    EXPECT_TRUE(MlmeValidSsid(ok, 0));
    EXPECT_FALSE(MlmeValidSsid(ctl, 3));
    EXPECT_FALSE(MlmeValidSsid(ok, 33));
    // A control character keeps the station from asking.
    std::memcpy(pPort->MlmeAux.AutoReconnectSsid, ctl, 3);
    pPort->MlmeAux.AutoReconnectSsidLen = 3;
    MlmeAutoReconnectLastSSID(pAd, pPort);
    EXPECT_TRUE(Taken().empty());
    pPort->MlmeAux.AutoReconnectSsidLen = 0;
    MlmeAutoReconnectLastSSID(pAd, pPort);
    EXPECT_EQ(Count(Taken(), MLME_MACHINE_CNTL, MLME_CNTL_OID_CONNECT_REQ), 1u);
}

// The channel-quality index from one second's counters and the link's signal (rows worked out by hand:
// NormRssi x 50 + (100 - TxPER) x 30 + (100 - RxPER) x 20, over 100).
struct QualityCase {
    ULONG noRetry, retry, fail, rxOk, fcs;
    CHAR rssi;
    ULONG quality;
};
class ChannelQualityFormula : public StaPeriodic, public ::testing::WithParamInterface<QualityCase> {};

TEST_P(ChannelQualityFormula, GivesTheIndex) {
    const QualityCase& c = GetParam();
    Connect();
    ZEV_COUNTERS& z = pAd->Counter.ZEVCounters;
    z.OneSecTxNoRetryOkCount = c.noRetry;
    z.OneSecTxRetryOkCount = c.retry;
    z.OneSecTxFailCount = c.fail;
    z.OneSecRxOkCnt = c.rxOk;
    z.OneSecRxFcsErrCnt = c.fcs;
    for (CHAR& r : pPort->RssiSample.LastRssi) r = c.rssi;
    pAd->LastBeaconRxTime = Now();
    MlmeCalculateChannelQuality(pAd, pPort, Now());
    EXPECT_EQ(pPort->ChannelQuality, c.quality);
}

INSTANTIATE_TEST_SUITE_P(StaPeriodic, ChannelQualityFormula,
                         ::testing::Values(QualityCase{100, 0, 0, 100, 0, -65, 75},  // 2500 + 3000 + 2000
                                           QualityCase{0, 4, 0, 0, 0, -65, 75},      // fewer than 5: no errors
                                           QualityCase{10, 0, 40, 0, 0, -65, 60},    // TxCnt 20, TxPER 50
                                           QualityCase{10, 10, 0, 80, 20, -40, 81},  // TxPER 50, RxPER 20
                                           QualityCase{100, 0, 0, 100, 0, -39, 100},
                                           QualityCase{100, 0, 0, 100, 0, -91, 50}));

// Power save is entered only when all seven conditions hold; each one missing keeps the station awake.
struct PsmCase {
    const char* name;
    void (*breakIt)(PADAPTER, PPORT);
};
class PsmDecision : public StaPeriodic, public ::testing::WithParamInterface<PsmCase> {};

TEST_P(PsmDecision, EachConditionIsNeeded) {
    Connect();
    pAd->PSMode = 1;
    pAd->StaCfg.Psm = 0;
    pAd->TrackInfo.CountDowntoPsm = 0;
    pAd->OneSecTxTotal = 50;
    pAd->LastOneSecRxOkDataCnt = 50;
    if (GetParam().breakIt != nullptr) GetParam().breakIt(pAd, pPort);
    const USHORT before = pAd->StaCfg.Psm;
    MlmeCheckPsmChange(pAd, pPort, Now());
    EXPECT_EQ(pAd->StaCfg.Psm, GetParam().breakIt == nullptr ? 1 : before);
}

INSTANTIATE_TEST_SUITE_P(
    StaPeriodic, PsmDecision,
    ::testing::Values(PsmCase{"AllHold", nullptr},
                      PsmCase{"NotInfrastructure", [](PADAPTER, PPORT p) { p->OpStatusFlags &= ~fOP_STATUS_INFRA_ON; }},
                      PsmCase{"ConstantlyAwakeMode", [](PADAPTER a, PPORT) { a->PSMode = 0; }},
                      PsmCase{"AlreadyInPowerSave", [](PADAPTER a, PPORT) { a->StaCfg.Psm = 2; }},
                      PsmCase{"ControlMachineBusy", [](PADAPTER, PPORT p) { p->CntlMachine.CurrState = 3; }},
                      PsmCase{"SentAFrameWithoutRetry",
                              [](PADAPTER a, PPORT) { a->Counter.ZEVCounters.OneSecTxNoRetryOkCount = 1; }},
                      PsmCase{"CountDownNotOver", [](PADAPTER a, PPORT) { a->TrackInfo.CountDowntoPsm = 1; }},
                      PsmCase{"BusySending", [](PADAPTER a, PPORT) { a->OneSecTxTotal = 51; }},
                      PsmCase{"BusyReceiving", [](PADAPTER a, PPORT) { a->LastOneSecRxOkDataCnt = 60; }}),
    [](const ::testing::TestParamInfo<PsmCase>& i) { return std::string(i.param.name); });

// Idle radio-off (PM5) never comes in the first 30 seconds after start; with everything else idle it comes
// in the 31st.
TEST_F(StaPeriodic, NoIdleRadioOffInTheFirstThirtySeconds) {
    pAd->PSMode = 1;
    pAd->StaCfg.PSMControl = 0x1;
    pAd->StaCfg.bAutoReconnect = FALSE;
    pAd->bRadioOn = 1;
    for (ULONG s = 1; s <= 30; ++s) {
        Second(false);
        ASSERT_FALSE(KX_TEST_FLAG(pAd, fZPMP_ADAPTER_IDLE_RADIO_OFF)) << "second " << s;
    }
    Second(false);
    EXPECT_TRUE(KX_TEST_FLAG(pAd, fZPMP_ADAPTER_IDLE_RADIO_OFF));
}

// A rate run during a DMA recovery does nothing: the requests it would clear stay; afterwards both runs
// clear them and leave the running byte at 0 for the recovery to proceed.
TEST_F(StaPeriodic, RateRunsSkipDuringADmaRecovery) {
    Connect();
    pAd->bStaQuickRateCheck = 1;
    pAd->bThermalChanged = 1;
    pAd->pHifCfg->BulkOut.bPSEResetStopTx = 1;
    StaQuickResponeForRateUpExec(pAd, pPort);
    MlmeDynamicTxRateSwitching(pAd, pPort);
    EXPECT_EQ(pAd->bStaQuickRateCheck, 1);
    EXPECT_EQ(pAd->bThermalChanged, 1);
    EXPECT_EQ(pAd->bStaRaRunning, 0);
    pAd->pHifCfg->BulkOut.bPSEResetStopTx = 0;
    StaQuickResponeForRateUpExec(pAd, pPort);
    MlmeDynamicTxRateSwitching(pAd, pPort);
    EXPECT_EQ(pAd->bStaQuickRateCheck, 0);
    EXPECT_EQ(pAd->bThermalChanged, 0);
    EXPECT_EQ(pAd->bStaRaRunning, 0);
    // Without a port the run still gives the running byte back.
    pAd->bThermalChanged = 1;
    MlmeDynamicTxRateSwitching(pAd, nullptr);
    EXPECT_EQ(pAd->bStaRaRunning, 0);
}

// The RTS switch of the rate run, with one station link: a peer fast enough on the HT tables turns RTS
// protection off; a slower one or a second link keeps it on.
struct RtsCase {
    bool twoStream;
    UCHAR mcs;
    bool linked;
    UCHAR disable;
};
class RtsSwitch : public StaPeriodic, public ::testing::WithParamInterface<RtsCase> {};

TEST_P(RtsSwitch, FollowsTheAccessPointsRate) {
    const RtsCase& c = GetParam();
    Connect();
    PMAC_TAB_ENTRY pAp = MacTabFindEntryByRole(pPort, ROLE_WLANIDX_AP);
    ASSERT_NE(pAp, nullptr);
    if (!c.linked) std::memset(pAp->Addr, 0, 6);
    // The peer's capabilities choose its table again on every pass: MCS 0-15 on two chains or MCS 0-7.
    pAp->HtCapability[3] = 0xFF;
    pAp->HtCapability[4] = c.twoStream ? 0xFF : 0x00;
    pPort->CommonCfg.TxStream = 2;
    pAd->RaSetup.Value3 = 2;
    pAp->RaInternal.pucTable = c.twoStream ? RateSwitchTableAdapt11N2S : RateSwitchTableAdapt11N1S;
    WRITE_PHY_CFG_MODE(pAd, &pAp->TxPhyCfg, 2);
    WRITE_PHY_CFG_MCS(pAd, &pAp->TxPhyCfg, c.mcs);
    pAd->bDisableRtsProtect = c.disable ? 0 : 1;
    MlmeDynamicTxRateSwitching(pAd, pPort);
    EXPECT_EQ(pAd->bDisableRtsProtect, c.disable);
}

INSTANTIATE_TEST_SUITE_P(StaPeriodic, RtsSwitch,
                         ::testing::Values(RtsCase{true, 15, true, 1}, RtsCase{true, 14, true, 1},
                                           RtsCase{true, 13, true, 0}, RtsCase{false, 6, true, 1},
                                           RtsCase{false, 5, true, 0}, RtsCase{true, 15, false, 0}));

// Not associated, with nothing in the scan table: the work scans for the reconnect SSID through the sync
// machine (one SSID, fast active scan), with the control machine waiting for it, at most every 10 s.
TEST_F(StaPeriodic, UnassociatedWithAnEmptyTableScansForTheReconnectSsid) {
    SetSsid(pPort->MlmeAux.AutoReconnectSsid, &pPort->MlmeAux.AutoReconnectSsidLen, kSsid);
    kxsim::RunFor(kxsim::Sec(20));
    pAd->Mlme.MlmeSecondCount = 500;
    Second(false);
    auto q = Taken();
    ASSERT_EQ(Count(q, MLME_MACHINE_SYNC, KX2_MLME_SCAN_REQ), 1u);
    MLME_SCAN_REQ_STRUCT r;
    ASSERT_EQ(q[0].Body.size(), sizeof(r));
    std::memcpy(&r, q[0].Body.data(), sizeof(r));
    EXPECT_EQ(r.ScanType, SCAN_ACTIVE_FAST);
    EXPECT_EQ(r.BssType, 3);
    ASSERT_EQ(r.NumOfSsids, 1u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.Ssids[0].ucSSID), r.Ssids[0].uSSIDLength), kSsid);
    EXPECT_EQ(pPort->CntlMachine.CurrState, CNTL_WAIT_OID_LIST_SCAN);
    pPort->CntlMachine.CurrState = CNTL_IDLE;
    for (int i = 0; i < 9; ++i) Second(false);
    EXPECT_EQ(Count(Taken(), MLME_MACHINE_SYNC, KX2_MLME_SCAN_REQ), 0u);
    Second(false);
    Second(false);
    EXPECT_EQ(Count(Taken(), MLME_MACHINE_SYNC, KX2_MLME_SCAN_REQ), 1u);
}

// A Wi-Fi Direct client (port 0 in the client role of a group, whose beacon-loss check reads the group
// owner's clock) runs a long discovery scan: its first silent second back on the channel is not taken for a
// lost group, since the end of the scan restarts the group owner's clock. What is read is the operating
// system's side: no disassociation, and the link still up.
TEST_F(StaPeriodic, AWiFiDirectClientsLongDiscoveryScanIsNoBeaconLoss) {
    Connect();
    pPort->PortType = PORT_TYPE_P2P_CLIENT;
    pAd->pP2pCtrll->pP2pDevicePort = pPort;
    const UCHAR kGo[6] = {0x02, 0x4B, 0x58, 0x44, 0x70, 0x01};
    PMAC_TAB_ENTRY pGo = MacTableInsertEntryWithRole(pAd, pPort, kGo, FALSE, ROLE_WLANIDX_P2P_GO);
    ASSERT_NE(pGo, nullptr);
    pGo->ValidAsCLI = 1;
    P2P_CFG& p2p = pPort->P2PCfg;
    p2p.P2PDiscoProvState = P2P_SEARCH;
    const UCHAR social[3] = {1, 6, 11};
    std::memcpy(p2p.P2pProprietary.ListenChanel, social, sizeof(social));
    p2p.P2pProprietary.ListenChanelCount = 3;
    pAd->Mlme.MlmeSecondCount = 700;
    Second(true, 5);
    pGo->LastBeaconRxTime = Now();  // the group owner's last beacon before the discovery
    kxsim::RunFor(kxsim::Ms(2700));
    MLME_SCAN_REQ_STRUCT req{};
    req.BssType = 3;
    req.ScanType = SCAN_P2P;
    ASSERT_TRUE(MlmeEnqueue(pAd, pPort, MLME_MACHINE_SYNC, KX2_MLME_SCAN_REQ, sizeof(req), &req));
    std::vector<CntlConfirm> confirms;
    PumpMlme(pAd, &confirms);
    ASSERT_TRUE(KX_TEST_FLAG(pAd, fZPMP_ADAPTER_BSS_SCAN_IN_PROGRESS));
    for (int ms = 0; ms < 3000 && pPort->Mlme.SyncMachine.CurrState != SYNC_IDLE; ++ms) {
        kxsim::RunFor(kxsim::Ms(1));
        PumpMlme(pAd, &confirms);
    }
    ASSERT_EQ(pPort->Mlme.SyncMachine.CurrState, SYNC_IDLE);
    ASSERT_EQ(confirms.size(), 1u);
    EXPECT_EQ(confirms[0].MsgType, KX2_SCAN_CONF);
    KX_CLEAR_FLAG(pAd, fZPMP_ADAPTER_BSS_SCAN_IN_PROGRESS);  // what the control machine does with the confirm
    p2p.P2PDiscoProvState = P2P_IDLE;                        // the discovery round is over
    Second(false);  // silent, more than 3 s after the group owner's last beacon before the scan
    EXPECT_TRUE(Disassociations().empty());
    EXPECT_TRUE(pPort->OpStatusFlags & fOP_STATUS_INFRA_ON);
    pPort->OpStatusFlags &= ~(fOP_STATUS_INFRA_ON | fOP_STATUS_MEDIA_CONNECTED);
}

// Wi-Fi Direct and the driver's own scans and reconnections. The device is port 0 (every role of this
// driver runs there). Each case sets one Wi-Fi Direct state and says whether the request still reaches the
// control machine: the automatic scan (while the logo test runs, a discovery or a group formation holds the
// radio) and the reconnection (a managed AP that sent the station away for cross connection or
// infrastructure management is not asked again while Wi-Fi Direct runs; a WPS registration of a busy Wi-Fi
// Direct station port is left alone).
struct P2pHoldCase {
    const char* Name;
    bool Reconnect;  // MlmeAutoReconnectLastSSID, else MlmeAutoScan under the logo test
    ULONG DiscoState;
    ULONG ConnectState;
    ULONG MsState;
    UCHAR MinorReason;
    LONG WscState;
    ULONG PortSubtype;
    ULONG CntlState;
    bool Queued;
    bool NoDevicePort = false;  // no Wi-Fi Direct device port at all
    ULONG HoldOff = 150;        // periods of the managed AP's hold-off still to run
};
void PrintTo(const P2pHoldCase& c, std::ostream* os) { *os << c.Name; }
class P2pHolds : public StaPeriodic, public ::testing::WithParamInterface<P2pHoldCase> {};
TEST_P(P2pHolds, TheRequestIsQueuedOrNot) {
    const P2pHoldCase& c = GetParam();
    pAd->pP2pCtrll->pP2pDevicePort = c.NoDevicePort ? nullptr : pPort;
    P2P_CFG& p2p = pPort->P2PCfg;
    p2p.P2PDiscoProvState = c.DiscoState;
    p2p.P2PConnectState = c.ConnectState;
    p2p.P2pMsState = c.MsState;
    p2p.P2pManagedParm.MinorReason = c.MinorReason;
    p2p.P2pCounter.CounterManagedDeauth = c.HoldOff;
    pPort->WscControl.WscState = c.WscState;
    pPort->PortSubtype = c.PortSubtype;
    pPort->CntlMachine.CurrState = c.CntlState;
    SetSsid(pPort->MlmeAux.AutoReconnectSsid, &pPort->MlmeAux.AutoReconnectSsidLen, kSsid);
    ULONG expected = MLME_CNTL_OID_CONNECT_REQ;
    if (c.Reconnect) {
        pAd->OpMode = 3;
        MlmeAutoReconnectLastSSID(pAd, pPort);
    } else {
        pAd->OnTestingWHQL = 1;
        expected = MLME_CNTL_OID_SCAN_REQ;
        MlmeAutoScan(pAd);
    }
    const auto q = Taken();
    if (!c.Queued) {
        EXPECT_TRUE(q.empty()) << c.Name;
        EXPECT_EQ(pPort->PortConnectState, 0u) << c.Name;
        return;
    }
    // A WPS registration reconnects by BSSID through the control machine; the others queue the request.
    if (c.WscState >= 2) expected = CNTL_ZP_OID_802_11_BSSID;
    EXPECT_EQ(Count(q, MLME_MACHINE_CNTL, expected), 1u) << c.Name;
}
INSTANTIATE_TEST_SUITE_P(
    StaPeriodic, P2pHolds,
    ::testing::Values(
        P2pHoldCase{"scan, nothing runs", false, P2P_IDLE, 13, P2pMs_STATE_IDLE, 0, 0, 0, 0, true},
        P2pHoldCase{"scan, a search runs", false, P2P_SEARCH, 13, P2pMs_STATE_IDLE, 0, 0, 0, 0, false},
        P2pHoldCase{"scan, a listen runs", false, P2P_LISTEN, 13, P2pMs_STATE_IDLE, 0, 0, 0, 0, false},
        P2pHoldCase{"scan, a group forms", false, P2P_IDLE, P2P_ANY_IN_FORMATION_AS_CLIENT, P2pMs_STATE_IDLE, 0, 0, 0,
                    0, false},
        P2pHoldCase{"scan, formation state", false, P2P_IDLE, 13, P2pMs_STATE_FORMATION, 0, 0, 0, 0, false},
        P2pHoldCase{"reconnect, no managed AP", true, P2P_IDLE, 13, P2pMs_STATE_IDLE, 0, 0, 0, 0, true},
        P2pHoldCase{"reconnect, managed AP reason 2", true, P2P_IDLE, 13, P2pMs_STATE_IDLE, 2, 0, 0, 0, false},
        P2pHoldCase{"reconnect, managed AP reason 4", true, P2P_ENABLE_LISTEN_ONLY, 13, P2pMs_STATE_IDLE, 4, 0, 0, 0,
                    false},
        P2pHoldCase{"reconnect, reason 3", true, P2P_IDLE, 13, P2pMs_STATE_IDLE, 3, 0, 0, 0, true},
        P2pHoldCase{"reconnect, managed AP reason 2, hold-off over", true, P2P_IDLE, 13, P2pMs_STATE_IDLE, 2, 0, 0, 0,
                    true, false, 0},
        P2pHoldCase{"reconnect, managed AP without Wi-Fi Direct", true, P2P_DISABLE, 13, P2pMs_STATE_IDLE, 2, 0, 0, 0,
                    true},
        P2pHoldCase{"scan, no Wi-Fi Direct device port", false, P2P_SEARCH, P2P_ANY_IN_FORMATION_AS_CLIENT,
                    P2pMs_STATE_FORMATION, 0, 0, 0, 0, true, true},
        // A WPS registration of a Wi-Fi Direct station port while a discovery runs: left alone while the port's
        // control machine is busy in an idle, listening or enrollee connect state; reconnected by BSSID in any
        // other connect state, or with the machine idle.
        P2pHoldCase{"WPS, busy port, connect idle", true, P2P_IDLE, P2P_CONNECT_IDLE, P2pMs_STATE_IDLE, 0, 5, 1,
                    CNTL_WAIT_OID_LIST_SCAN, false},
        P2pHoldCase{"WPS, busy port, listening", true, P2P_IDLE, 14, P2pMs_STATE_IDLE, 0, 5, 1, CNTL_WAIT_OID_LIST_SCAN,
                    false},
        P2pHoldCase{"WPS, busy port, enrollee", true, P2P_IDLE, P2P_DO_WPS_ENROLLEE, P2pMs_STATE_IDLE, 0, 5, 1,
                    CNTL_WAIT_OID_LIST_SCAN, false},
        P2pHoldCase{"WPS, busy port, group owner forming", true, P2P_IDLE, P2P_ANY_IN_FORMATION_AS_GO, P2pMs_STATE_IDLE,
                    0, 5, 1, CNTL_WAIT_OID_LIST_SCAN, true},
        P2pHoldCase{"WPS, idle port, connect idle", true, P2P_IDLE, P2P_CONNECT_IDLE, P2pMs_STATE_IDLE, 0, 5, 1,
                    CNTL_IDLE, true}),
    [](const ::testing::TestParamInfo<P2pHoldCase>& i) { return "Case" + std::to_string(i.index); });

// A WPS registration on a Wi-Fi Direct station port whose control machine is busy is left alone; with the
// machine idle the registration goes on (the control machine's WPS reconnection by BSSID).
TEST_F(StaPeriodic, AWpsRegistrationOfABusyWiFiDirectStationPortIsLeftAlone) {
    pAd->pP2pCtrll->pP2pDevicePort = pPort;
    pAd->OpMode = 3;
    pPort->P2PCfg.P2PDiscoProvState = P2P_IDLE;
    pPort->P2PCfg.P2PConnectState = P2P_DO_WPS_ENROLLEE;
    pPort->PortSubtype = 1;
    pPort->WscControl.WscState = 5;
    pPort->CntlMachine.CurrState = CNTL_WAIT_OID_LIST_SCAN;
    pAd->StaCfg.bAutoReconnect = 0;
    const ULONG before = pPort->WscControl.WscState;
    MlmeAutoReconnectLastSSID(pAd, pPort);
    EXPECT_TRUE(Taken().empty());
    EXPECT_EQ(pPort->WscControl.WscState, before);
}

// The 20/40 coexistence scan of the one-second work marks the information request of the next coexistence
// report (bit 0 of BSSCoexist2040).
TEST_F(StaPeriodic, TheCoexistenceScanMarksTheReportsInformationRequest) {
    Connect();
    pAd->OpStatusFlags |= 0x10000;
    pPort->OpStatusFlags |= 0x10000;
    pPort->Dot11BssWidthTriggerScanInt = 10;
    pPort->CommonCfg.BSSCoexist2040 = 0;
    kxsim::RunFor(kxsim::Sec(20));
    pAd->Mlme.MlmeSecondCount = 808;
    Second(true, 5);
    EXPECT_EQ(Count(Taken(), MLME_MACHINE_SYNC, KX2_MLME_SCAN_REQ), 1u);
    EXPECT_EQ(pPort->CommonCfg.BSSCoexist2040 & 0x1u, 1u);
    pPort->OpStatusFlags &= ~(fOP_STATUS_INFRA_ON | fOP_STATUS_MEDIA_CONNECTED);
}

// A beacon loss while a Wi-Fi Direct discovery holds the radio takes the link down as one the peer ended:
// the keys of the secured link go with it. Without a discovery they stay for the reconnection.
TEST_F(StaPeriodic, ABeaconLossDuringAWiFiDirectDiscoveryRemovesTheLinksKeys) {
    for (const ULONG disco : {ULONG{P2P_SEARCH}, ULONG{P2P_IDLE}}) {
        SCOPED_TRACE(disco);
        Connect();
        AddBss(kAp, kSsid, 6, -50);
        pAd->pP2pCtrll->pP2pDevicePort = pPort;
        pPort->P2PCfg.P2PDiscoProvState = disco;
        pPort->PortCfg.AuthMode = DOT11_AUTH_ALGO_RSNA_PSK;
        CIPHER_KEY& group = pPort->SharedKey[1];
        group.CipherAlg = CIPHER_AES;
        group.KeyLen = 16;
        pAd->Mlme.MlmeSecondCount = 1000;
        Second(true, 5);
        for (int i = 0; i < 3; ++i) Second(false);
        ASSERT_EQ(Disassociations().size(), 1u);
        EXPECT_EQ(group.KeyLen, disco == P2P_SEARCH ? 0 : 16);
        Indications().clear();
        Taken();
        MlmeSyncInitMacTab(pPort);
    }
}

// Received DELBAs are counted per link: the beacon-loss link down starts the count again.
TEST_F(StaPeriodic, LinkDownZeroesTheDelbaCount) {
    Connect();
    AddBss(kAp, kSsid, 6, -50);
    pAd->Mlme.MlmeSecondCount = 900;
    Second(true, 5);
    pPort->PeerDelBACount = 2;  // two DELBAs received on this link
    for (int i = 0; i < 3; ++i) Second(false);
    ASSERT_EQ(Disassociations().size(), 1u);
    EXPECT_EQ(pPort->PeerDelBACount, 0);
}

// Link quality is indicated on even seconds while linked.
TEST_F(StaPeriodic, LinkQualityIsIndicatedEveryOtherSecondWhileLinked) {
    Connect();
    pAd->Mlme.MlmeSecondCount = 600;
    for (int i = 0; i < 4; ++i) Second(true, 5);
    size_t n = 0;
    for (const IndicationRecord& r : Indications()) n += r.Kind == Indication::LinkQuality ? 1 : 0;
    EXPECT_EQ(n, 2u);
}

}  // namespace test_sta_periodic
}  // namespace kxtest
