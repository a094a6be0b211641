// The operating system's scan request and network list, issued by the host through the miniport's OID
// handler: the checks of a DOT11_SCAN_REQUEST_V2 (the SSID array must lie inside the buffer), one scan
// confirmation naming each accepted request, the repeated-scan throttles on the virtual clock, the logo
// test's channel order for one scan, the DOT11_BSS_ENTRY bytes of a network, the repository that keeps a
// network BssidRepositTime seconds after it was last seen, and the flush that keeps the joined network.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "driver/frame/nic_cfg.h"
#include "driver/frame/port.h"
#include "driver/frame/user_cfg.h"
#include "driver/mlme/mlme.h"
#include "driver/mlme/sync.h"
#include "driver/oid/oid_table.h"
#include "driver/sta/link_metrics.h"
#include "driver/sta/sta_services.h"
#include "driver/usb/hif_cfg.h"
#include "host/native_wifi_os.h"
#include "host/os_scan.h"
#include "platform/kernel/sim_kernel.h"
#include "tests/support/host_fixture.h"

namespace test_oid_scan {

using kxhost::Bytes;

constexpr NDIS_STATUS kScanConfirm = static_cast<NDIS_STATUS>(0x40030000);
constexpr NDIS_STATUS kBufferOverflow = static_cast<NDIS_STATUS>(0x80000005);

void PutLe32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
uint32_t Le32(const Bytes& b, size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

class ScanOid : public kxtest::HostFixture {
  protected:
    void SetUp() override {
        kxtest::HostFixture::SetUp();
        os_ = std::make_unique<kxhost::NativeWifiOs>(host_);
    }
    void TearDown() override {
        // Nothing the test started may still run at halt.
        host_.Run(kxsim::Sec(11));
        os_->ReturnHeldNow();
        os_.reset();
        kxtest::HostFixture::TearDown();
    }
    // The scan confirmations indicated since index `from` that name the request.
    std::vector<uint32_t> ConfirmsOf(const void* requestId, size_t from = 0) const {
        std::vector<uint32_t> v;
        const auto all = os_->Indications();
        for (size_t i = from; i < all.size(); ++i)
            if (all[i].code == kScanConfirm && all[i].requestId == requestId)
                v.push_back(all[i].buffer.size() >= 4 ? Le32(all[i].buffer, 0) : 0xFFFFFFFF);
        return v;
    }
    // Runs virtual time until the request's confirmation or maxWait; the time it took (100 ns).
    uint64_t WaitConfirm(const void* requestId, uint64_t maxWait = kxsim::Sec(10)) {
        const uint64_t start = kxsim::Now();
        while (ConfirmsOf(requestId).empty() && kxsim::Now() - start < maxWait) host_.Run(kxsim::Ms(10));
        return kxsim::Now() - start;
    }
    kxhost::OidResult Scan(const Bytes& request) { return os_->Set(kxhost::kOidDot11ScanRequest, request); }
    Bytes Wildcard() const { return kxhost::BuildScanRequest(3, 1, {""}); }

    std::unique_ptr<kxhost::NativeWifiOs> os_;
};

TEST_F(ScanOid, MalformedRequestsAreRefusedWithTheirBytesAndNothingScans) {
    struct Case {
        const char* what;
        Bytes request;
        NDIS_STATUS status;
        uint32_t bytesRead;
        uint32_t bytesNeeded;
    };
    Bytes shortOne = Wildcard();
    shortOne.resize(59);
    Bytes noSsid = kxhost::BuildScanRequest(3, 1, {});
    noSsid.resize(60);
    // One SSID announced at offset 0 of the variable part, its 36 bytes ending one byte past the buffer.
    Bytes pastEnd = Wildcard();
    pastEnd.resize(56 + 35);
    Bytes farOffset = Wildcard();
    PutLe32(farOffset, 20, 0xFFFFFFF0);  // an offset whose sum with the array wraps 32 bits
    Bytes manySsids = Wildcard();
    PutLe32(manySsids, 24, 0x08000000);  // 36 times this count wraps 32 bits
    Bytes longSsid = Wildcard();
    PutLe32(longSsid, 56, 33);
    Bytes badBss = Wildcard();
    PutLe32(badBss, 0, 4);
    Bytes forcedOnly = Wildcard();
    PutLe32(forcedOnly, 12, 0x80000000);
    const Case cases[] = {
        {"59 bytes", shortOne, NDIS_STATUS_INVALID_LENGTH, 59, 60},
        {"no SSID", noSsid, NDIS_STATUS_INVALID_DATA, 60, 60},
        {"SSID array one byte past the buffer", pastEnd, NDIS_STATUS_INVALID_LENGTH, 60, 60},
        {"SSID offset wrapping", farOffset, NDIS_STATUS_INVALID_LENGTH, 60, 60},
        {"SSID count wrapping", manySsids, NDIS_STATUS_INVALID_LENGTH, 60, 60},
        {"SSID of 33 bytes", longSsid, NDIS_STATUS_INVALID_LENGTH, 60, 60},
        {"BSS type 4", badBss, NDIS_STATUS_NOT_SUPPORTED, 60, 60},
        {"the forced bit alone", forcedOnly, NDIS_STATUS_NOT_SUPPORTED, 60, 60},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const size_t before = os_->Indications().size();
        const kxhost::OidResult r = Scan(c.request);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.bytesRead, c.bytesRead);
        EXPECT_EQ(r.bytesNeeded, c.bytesNeeded);
        EXPECT_FALSE(KX_TEST_FLAG(pAd, fZPMP_ADAPTER_BSS_SCAN_IN_PROGRESS));
        EXPECT_EQ(pAd->bNeedIndicateScanStatus, 0);
        EXPECT_TRUE(ConfirmsOf(r.requestId, before).empty()) << "a refused request is not confirmed";
        EXPECT_EQ(pPort->Mlme.SyncMachine.CurrState, SYNC_IDLE);
    }
}

TEST_F(ScanOid, AnAcceptedScanRunsAndIsConfirmedOnceNamingItsRequest) {
    for (uint32_t scanType : {1u, 0x80000003u}) {
        SCOPED_TRACE(scanType);
        const ULONG scansBefore = pAd->ScanCompleteCount;
        const kxhost::OidResult r = Scan(kxhost::BuildScanRequest(3, scanType, {""}));
        ASSERT_EQ(r.status, NDIS_STATUS_SUCCESS);
        EXPECT_EQ(r.bytesRead, 92u);
        EXPECT_EQ(pPort->Mlme.SyncMachine.CurrState, SCAN_LISTEN) << "the scan runs";
        // A second request while this one is owed its confirmation is refused, and takes nothing of it.
        const kxhost::OidResult busy = Scan(Wildcard());
        EXPECT_EQ(busy.status, NDIS_STATUS_DOT11_MEDIA_IN_USE);
        EXPECT_LT(WaitConfirm(r.requestId), kxsim::Sec(10));
        host_.Run(kxsim::Sec(11));  // past the watchdog
        EXPECT_EQ(ConfirmsOf(r.requestId), std::vector<uint32_t>{0});
        EXPECT_TRUE(ConfirmsOf(busy.requestId).empty());
        EXPECT_EQ(pAd->ScanCompleteCount, scansBefore + 1);
        EXPECT_EQ(pPort->Mlme.SyncMachine.CurrState, SYNC_IDLE);
    }
}

// A scan of the adapter's own runs when the operating system asks: its request is confirmed at once and
// once; the running scan's end owes it nothing more.
TEST_F(ScanOid, ARequestWhileTheAdaptersOwnScanRunsIsConfirmedOnce) {
    MLME_SCAN_REQ_STRUCT own{};
    own.BssType = 3;
    own.ScanType = SCAN_ACTIVE;
    own.NumOfSsids = 1;
    ASSERT_TRUE(MlmeEnqueue(pAd, pPort, MLME_MACHINE_SYNC, KX2_MLME_SCAN_REQ, sizeof(own), &own));
    KX_SET_FLAG(pAd, fZPMP_ADAPTER_BSS_SCAN_IN_PROGRESS);
    const kxhost::OidResult r = Scan(Wildcard());
    EXPECT_EQ(r.status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(ConfirmsOf(r.requestId), std::vector<uint32_t>{0}) << "confirmed at once";
    host_.Run(kxsim::Sec(12));
    EXPECT_EQ(pPort->Mlme.SyncMachine.CurrState, SYNC_IDLE);
    EXPECT_EQ(ConfirmsOf(r.requestId), std::vector<uint32_t>{0}) << "and only once";
}

// While the connection-control machine is busy (here waiting for a join), a scan request is confirmed at
// once without a scan, and the adapter is not left marked as scanning. A machine still waiting for the
// confirmation of a scan the watchdog gave up on (the sync machine idle) takes the next request and scans.
TEST_F(ScanOid, ARequestWhileTheControlMachineWaitsIsConfirmedAndScansOnlyWhenNothingRuns) {
    constexpr ULONG kCntlWaitJoin = 2;
    const struct {
        const char* what;
        ULONG cntlState;
        bool scans;
    } cases[] = {{"waiting for a join", kCntlWaitJoin, false},
                 {"waiting for an abandoned scan", CNTL_WAIT_OID_LIST_SCAN, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        pPort->CntlMachine.CurrState = c.cntlState;
        const ULONG scansBefore = pAd->ScanCompleteCount;
        const kxhost::OidResult r = Scan(Wildcard());
        EXPECT_EQ(r.status, NDIS_STATUS_SUCCESS);
        EXPECT_EQ(KX_TEST_FLAG(pAd, fZPMP_ADAPTER_BSS_SCAN_IN_PROGRESS), c.scans);
        WaitConfirm(r.requestId);
        EXPECT_EQ(ConfirmsOf(r.requestId), std::vector<uint32_t>{0});
        EXPECT_EQ(pAd->ScanCompleteCount, scansBefore + (c.scans ? 1 : 0));
        EXPECT_EQ(pPort->Mlme.SyncMachine.CurrState, SYNC_IDLE);
    }
    pPort->CntlMachine.CurrState = CNTL_IDLE;
}

// SmartScan on a linked port: a request 60 s after the last accepted one is confirmed at once without a
// scan and restarts the 60 s clock; one 70 s after that scans again.
TEST_F(ScanOid, SmartScanAnswersTheSixtySecondRepeatAtOnceAndRestartsItsClock) {
    pAd->SmartScan = 1;
    // No access point beacons here: the one-second work takes the link down after three silent seconds, so
    // the link is set again before each request, and no driver scan or reconnection runs meanwhile.
    pAd->StaCfg.bAutoReconnect = 0;
    struct Step {
        uint64_t after;  // virtual time since the previous request
        bool scans;
    } steps[] = {{0, true}, {kxsim::Sec(60), false}, {kxsim::Sec(70), true}};
    uint64_t last = kxsim::Now();
    ULONGLONG lastMs = 0;
    for (const Step& s : steps) {
        SCOPED_TRACE(s.after);
        if (kxsim::Now() < last + s.after) host_.Run(last + s.after - kxsim::Now());
        last = kxsim::Now();
        pPort->OpStatusFlags |= fOP_STATUS_INFRA_ON;
        const ULONG scansBefore = pAd->ScanCompleteCount;
        const kxhost::OidResult r = Scan(Wildcard());
        ASSERT_EQ(r.status, NDIS_STATUS_SUCCESS);
        EXPECT_EQ(pPort->Mlme.SyncMachine.CurrState, s.scans ? SCAN_LISTEN : SYNC_IDLE);
        EXPECT_LT(WaitConfirm(r.requestId), s.scans ? kxsim::Sec(10) : kxsim::Ms(1));
        EXPECT_EQ(pAd->ScanCompleteCount, scansBefore + (s.scans ? 1 : 0));
        EXPECT_EQ(ConfirmsOf(r.requestId), std::vector<uint32_t>{0});
        if (s.after != 0) {
            EXPECT_EQ(pAd->LastScanTimeFromNdis - lastMs, s.after / 10000) << "the clock restarts at each request";
        }
        lastMs = pAd->LastScanTimeFromNdis;
    }
    pPort->OpStatusFlags &= ~fOP_STATUS_INFRA_ON;
}

// An accepted request clears the mark of the hidden-network pass that a time-out of an earlier scan left,
// also when it is answered without a scan (the sixty-second repeat under SmartScan).
TEST_F(ScanOid, AnAcceptedRequestClearsTheHiddenPassMark) {
    pAd->SmartScan = 1;
    pAd->StaCfg.bAutoReconnect = 0;
    pPort->OpStatusFlags |= fOP_STATUS_INFRA_ON;
    const kxhost::OidResult first = Scan(Wildcard());
    ASSERT_EQ(first.status, NDIS_STATUS_SUCCESS);
    WaitConfirm(first.requestId);
    host_.Run(kxsim::Sec(60) - (kxsim::Now() % 10000));
    pPort->OpStatusFlags |= fOP_STATUS_INFRA_ON;
    pAd->bScanHiddenOnly = TRUE;
    const ULONG scansBefore = pAd->ScanCompleteCount;
    const kxhost::OidResult r = Scan(Wildcard());
    ASSERT_EQ(r.status, NDIS_STATUS_SUCCESS);
    EXPECT_FALSE(pAd->bScanHiddenOnly);
    EXPECT_EQ(pAd->ScanCompleteCount, scansBefore) << "answered without a scan";
    pPort->OpStatusFlags &= ~fOP_STATUS_INFRA_ON;
}

// With SuppressScan 2 every request is confirmed without a scan, but one after a flush (served before the
// utility asked for the suppression) scans.
TEST_F(ScanOid, AfterAFlushTheNextRequestScansEvenWithSuppressScanTwo) {
    host_.Run(kxsim::Sec(1));
    // The third request finds the flush's mark taken by the scan that followed it: no scan again.
    for (bool flushFirst : {false, true, false}) {
        SCOPED_TRACE(flushFirst);
        pAd->SuppressScan = 0;
        if (flushFirst) {
            EXPECT_EQ(os_->Set(kxhost::kOidDot11FlushBssList, {}).status, NDIS_STATUS_SUCCESS);
        }
        pAd->SuppressScan = 2;
        const ULONG scansBefore = pAd->ScanCompleteCount;
        const kxhost::OidResult r = Scan(Wildcard());
        ASSERT_EQ(r.status, NDIS_STATUS_SUCCESS);
        WaitConfirm(r.requestId);
        EXPECT_EQ(ConfirmsOf(r.requestId), std::vector<uint32_t>{0});
        EXPECT_EQ(pAd->ScanCompleteCount, scansBefore + (flushFirst ? 1 : 0));
    }
    pAd->SuppressScan = 0;
}

// The logo test scans channels 1 to 11 in its own order, for that scan only.
TEST_F(ScanOid, TheLogoTestOrderHoldsForOneScanOnly) {
    // Dual band (channels 1 to 11 and 36 to 48), so that the logo test's list is visibly shorter.
    pAd->HwCfg.ChannelMode = 1;
    pPort->CommonCfg.PhyMode = pPort->CommonCfg.InitPhyMode = PHY_11ABGN_MIXED;
    pPort->CommonCfg.CountryRegion = 0;
    pPort->CommonCfg.CountryRegionABand = 6;
    BuildChannelList(pAd, pPort);
    const UCHAR before = pAd->HwCfg.ChannelListNum;
    ASSERT_GT(before, 11);
    pAd->OnTestingWHQL = 1;
    const kxhost::OidResult r = Scan(Wildcard());
    ASSERT_EQ(r.status, NDIS_STATUS_SUCCESS);
    const UCHAR order[] = {1, 3, 6, 8, 11, 2, 4, 5, 7, 9, 10};
    ASSERT_EQ(pAd->HwCfg.ChannelListNum, sizeof(order));
    for (size_t i = 0; i < sizeof(order); ++i) EXPECT_EQ(pAd->HwCfg.ChannelList[i].Channel, order[i]) << i;
    EXPECT_EQ(pPort->ScaningChannel, 1) << "the walk starts on the list's first channel";
    WaitConfirm(r.requestId);
    EXPECT_EQ(ConfirmsOf(r.requestId), std::vector<uint32_t>{0});
    pAd->OnTestingWHQL = 0;
    EXPECT_EQ(pAd->HwCfg.ChannelListNum, before) << "the adapter's channel list is whole again";
    EXPECT_EQ(pAd->HwCfg.ChannelList[before - 1].Channel, 48);
}

// The operating system's extra probe-request elements are kept on the port until the scan ends, taken only
// when they lie inside the request; a halt in the middle of the scan leaves nothing behind (the fixture's
// clean halt).
class ScanAtHalt : public kxtest::HostFixture {};

TEST_F(ScanAtHalt, ExtraElementsOfAScanCutShortByTheHaltAreFreed) {
    kxhost::NativeWifiOs os(host_);
    Bytes request = kxhost::BuildScanRequest(3, 1, {""});
    const Bytes ies = {0xDD, 0x04, 0x00, 0x11, 0x22, 0x33};
    PutLe32(request, 48, 36);  // the elements follow the one SSID entry
    PutLe32(request, 52, static_cast<uint32_t>(ies.size()));
    request.insert(request.end(), ies.begin(), ies.end());
    const kxhost::OidResult r = os.Set(kxhost::kOidDot11ScanRequest, request);
    ASSERT_EQ(r.status, NDIS_STATUS_SUCCESS);
    ASSERT_EQ(pPort->AdditionalIEDataLength, ies.size());
    EXPECT_EQ(Bytes(pPort->AdditionalIEData, pPort->AdditionalIEData + ies.size()), ies);
    // Elements announced past the end of the request are not taken.
    Bytes outside = request;
    PutLe32(outside, 52, static_cast<uint32_t>(ies.size() + 1));
    host_.Run(kxsim::Sec(11));
    EXPECT_EQ(pPort->AdditionalIEData, nullptr) << "freed at the scan's end";
    const kxhost::OidResult r2 = os.Set(kxhost::kOidDot11ScanRequest, outside);
    ASSERT_EQ(r2.status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(pPort->AdditionalIEData, nullptr);
    os.ReturnHeldNow();
}

TEST_F(ScanAtHalt, AHaltInTheMiddleOfAScanWithExtraElementsLeavesNothing) {
    kxhost::NativeWifiOs os(host_);
    Bytes request = kxhost::BuildScanRequest(3, 1, {""});
    PutLe32(request, 48, 36);
    PutLe32(request, 52, 3);
    request.insert(request.end(), {0xDD, 0x01, 0x00});
    ASSERT_EQ(os.Set(kxhost::kOidDot11ScanRequest, request).status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(pPort->Mlme.SyncMachine.CurrState, SCAN_LISTEN);
    EXPECT_NE(pPort->AdditionalIEData, nullptr);
}

// ---- the network list ------------------------------------------------------------------------------

BSS_ENTRY Network(uint8_t id, const char* ssid, UCHAR channel, CHAR rssi) {
    BSS_ENTRY e{};
    const UCHAR bssid[6] = {0x02, 0x4B, 0x58, 0xA0, 0x00, id};
    std::memcpy(e.Bssid, bssid, 6);
    e.Channel = e.CentralChannel = channel;
    e.BssType = 1;
    e.BeaconPeriod = 100;
    e.TimeStamp = 0x1122334455667788ull;
    e.LastBeaconRxTime = 0x0102030405060708ull;
    e.bValid = 1;
    e.Rssi = rssi;
    e.CapabilityInfo = 0x0411;
    e.SsidLen = static_cast<UCHAR>(std::strlen(ssid));
    std::memcpy(e.Ssid, ssid, e.SsidLen);
    const UCHAR ies[] = {0x01, 0x04, 0x82, 0x84, 0x8B, 0x96, 0x03, 0x01, channel};
    e.IeDataLen = sizeof(ies);
    std::memcpy(e.IeData, ies, sizeof(ies));
    return e;
}

class BssList : public ScanOid {
  protected:
    void SetUp() override {
        ScanOid::SetUp();
        pAd->ScanListByRssi = 0;  // table order unless a test asks for signal order
    }
    void Fill(std::initializer_list<BSS_ENTRY> entries) {
        BssTableInit(&pAd->ScanTab);
        for (const BSS_ENTRY& e : entries) pAd->ScanTab.BssEntry[pAd->ScanTab.BssNr++] = e;
        pAd->pNicCfg->bBssListRefresh = 1;  // as a scan's end leaves it
    }
    std::vector<kxhost::ListedNetwork> List() {
        const kxhost::OidResult r = os_->Method(kxhost::kOidDot11EnumBssList, {}, 8192, 0);
        EXPECT_EQ(r.status, NDIS_STATUS_SUCCESS);
        std::vector<kxhost::ListedNetwork> v;
        EXPECT_TRUE(kxhost::ParseBssList(r.buffer, &v));
        return v;
    }
    std::vector<std::string> Ssids() {
        std::vector<std::string> v;
        for (const auto& n : List()) v.push_back(n.ssid);
        return v;
    }
};

TEST_F(BssList, OneEntryHasTheGoldenBytes) {
    BSS_ENTRY e = Network(7, "kx-gold", 6, -45);
    const UCHAR wps[] = {0xDD, 0x05, 0x00, 0x50, 0xF2, 0x04, 0x10};
    std::memcpy(e.ProbeRspWscIe, wps, sizeof(wps));
    e.ProbeRspWscIeLen = sizeof(wps);
    Fill({e});
    const kxhost::OidResult r = os_->Method(kxhost::kOidDot11EnumBssList, {}, 256, 0);
    ASSERT_EQ(r.status, NDIS_STATUS_SUCCESS);
    const uint32_t phy = MlmeInfoGetCurrentPhyIdx(pAd, 6);
    // Written out field by field from the DOT11_BYTE_ARRAY and DOT11_BSS_ENTRY layouts.
    Bytes want = {0x80,
                  0x01,
                  0x10,
                  0x00,  // object header: default type, revision 1, size 16
                  0x59,
                  0x00,
                  0x00,
                  0x00,  // uNumOfBytes: 64 + 25
                  0x59,
                  0x00,
                  0x00,
                  0x00,  // uTotalNumOfBytes
                  static_cast<uint8_t>(phy),
                  static_cast<uint8_t>(phy >> 8),
                  static_cast<uint8_t>(phy >> 16),
                  static_cast<uint8_t>(phy >> 24),  // uPhyId
                  0x85,
                  0x09,
                  0x00,
                  0x00,
                  0,
                  0,
                  0,
                  0,
                  0,
                  0,
                  0,
                  0,  // 2437 MHz, then the rest of the union
                  0x02,
                  0x4B,
                  0x58,
                  0xA0,
                  0x00,
                  0x07,
                  0,
                  0,  // BSSID
                  0x01,
                  0x00,
                  0x00,
                  0x00,  // infrastructure
                  0xD3,
                  0xFF,
                  0xFF,
                  0xFF,  // -45 dBm
                  0x64,
                  0x00,
                  0x00,
                  0x00,  // 100 %
                  0x01,
                  0x00,
                  0x64,
                  0x00,  // in the regulatory domain; 100 TU
                  0x88,
                  0x77,
                  0x66,
                  0x55,
                  0x44,
                  0x33,
                  0x22,
                  0x11,  // TSF
                  0x08,
                  0x07,
                  0x06,
                  0x05,
                  0x04,
                  0x03,
                  0x02,
                  0x01,  // host time
                  0x11,
                  0x04,
                  0x00,
                  0x00,  // capability
                  0x19,
                  0x00,
                  0x00,
                  0x00,  // 2 + 7 + 9 + 7 bytes of elements
                  0x00,
                  0x07,
                  'k',
                  'x',
                  '-',
                  'g',
                  'o',
                  'l',
                  'd',  // SSID element
                  0x01,
                  0x04,
                  0x82,
                  0x84,
                  0x8B,
                  0x96,
                  0x03,
                  0x01,
                  0x06,  // the frame's elements
                  0xDD,
                  0x05,
                  0x00,
                  0x50,
                  0xF2,
                  0x04,
                  0x10};  // WPS
    EXPECT_EQ(r.bytesWritten, want.size());
    EXPECT_EQ(r.bytesNeeded, 0u);
    ASSERT_GE(r.buffer.size(), want.size());
    EXPECT_EQ(Bytes(r.buffer.begin(), r.buffer.begin() + static_cast<long>(want.size())), want);
}

TEST_F(BssList, FrequenciesFollowTheChannelNumbering) {
    const struct {
        UCHAR channel;
        ULONG mhz;
    } cases[] = {{1, 2412},  {6, 2437},   {13, 2472},  {14, 2484},  {36, 5180},
                 {64, 5320}, {100, 5500}, {144, 5720}, {149, 5745}, {165, 5825}};
    for (const auto& c : cases) EXPECT_EQ(N6ChannelToFrequency(c.channel), c.mhz) << int(c.channel);
}

// A station list that does not fit: the miniport tells the size needed, the host grows its buffer and
// the list comes whole.
TEST_F(BssList, TheOsGrowsItsBufferToTheSizeTheStationListNeeds) {
    Fill({Network(1, "kx-a", 1, -40), Network(2, "kx-b", 6, -50), Network(3, "kx-c", 11, -60)});
    const Bytes none;
    const kxhost::OidResult tiny = os_->Method(kxhost::kOidDot11EnumBssList, none, 8, 0);
    EXPECT_EQ(tiny.status, kBufferOverflow);
    EXPECT_EQ(tiny.bytesNeeded, 16u);
    const kxhost::OidResult small = os_->Method(kxhost::kOidDot11EnumBssList, none, 100, 0);
    EXPECT_EQ(small.status, kBufferOverflow);
    EXPECT_EQ(small.bytesWritten, 0u);
    const uint32_t each = 64 + 2 + 4 + 9;
    EXPECT_EQ(small.bytesNeeded, 12 + 3 * each);
    const kxhost::OidResult whole = os_->Method(kxhost::kOidDot11EnumBssList, none, small.bytesNeeded, 0);
    EXPECT_EQ(whole.status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(whole.bytesWritten, small.bytesNeeded);
    std::vector<kxhost::ListedNetwork> v;
    ASSERT_TRUE(kxhost::ParseBssList(whole.buffer, &v));
    ASSERT_EQ(v.size(), 3u);
    EXPECT_EQ(v[2].ssid, "kx-c");
    EXPECT_EQ(v[2].channel, 11u);
    EXPECT_EQ(v[2].rssi, -60);
}

// An access-point port lists five networks into a 12-byte buffer: nothing fits, every size is counted.
TEST_F(BssList, AnAccessPointPortReportsTheTotalsWhenNothingFits) {
    Fill({Network(1, "a", 1, -40), Network(2, "bb", 6, -50), Network(3, "ccc", 11, -60), Network(4, "dddd", 36, -70),
          Network(5, "eeeee", 44, -80)});
    pPort->PortType = PORT_TYPE_EXT_AP;
    const kxhost::OidResult r = os_->Method(kxhost::kOidDot11EnumBssList, {}, 12, 0);
    pPort->PortType = PORT_TYPE_EXT_STA;
    EXPECT_EQ(r.status, kBufferOverflow);
    ASSERT_EQ(r.buffer.size(), 12u);
    EXPECT_EQ(Le32(r.buffer, 4), 0u);
    const uint32_t total = 5 * (64 + 2 + 9) + (1 + 2 + 3 + 4 + 5);
    EXPECT_EQ(Le32(r.buffer, 8), total);
    EXPECT_EQ(r.bytesWritten, 12u);
    EXPECT_EQ(r.bytesNeeded, 12 + total + (64 + 2 + 9 + 5)) << "plus the last entry considered";
}

// A network missed by the latest scans stays listed BssidRepositTime seconds after it was last seen, on
// the station's list and the access point's alike.
TEST_F(BssList, TheRepositoryKeepsAMissedNetworkForItsTimeAndNoLonger) {
    for (ULONG portType : {PORT_TYPE_EXT_STA, PORT_TYPE_EXT_AP}) {
        SCOPED_TRACE(portType);
        pPort->PortType = portType;
        pPort->BssidRepositTime = 20;
        pAd->pNicCfg->RepositBssTable.BssNr = 0;
        Fill({Network(1, "kx-old", 1, -40), Network(2, "kx-both", 6, -50)});
        EXPECT_EQ(Ssids(), (std::vector<std::string>{"kx-old", "kx-both"}));
        struct Step {
            uint64_t after;
            std::vector<std::string> listed;
        } steps[] = {{kxsim::Sec(15), {"kx-both", "kx-new", "kx-old"}}, {kxsim::Sec(10), {"kx-both", "kx-new"}}};
        for (const Step& s : steps) {
            host_.Run(s.after);
            // Each scan sees only these two; the old one was last seen at the start.
            Fill({Network(2, "kx-both", 6, -50), Network(3, "kx-new", 11, -60)});
            EXPECT_EQ(Ssids(), s.listed);
        }
    }
    pPort->PortType = PORT_TYPE_EXT_STA;
}

// Ages are taken over the whole 64-bit time: a network unseen for 430 s (past a 32-bit wrap of the
// 100 ns clock) is old, whatever the low words say.
TEST_F(BssList, ANetworkUnseenForFourHundredThirtySecondsIsNotFresh) {
    pPort->BssidRepositTime = 20;
    Fill({Network(1, "kx-gone", 1, -40)});
    EXPECT_EQ(Ssids(), std::vector<std::string>{"kx-gone"});
    host_.Run(kxsim::Sec(430));
    Fill({Network(2, "kx-here", 6, -50)});
    EXPECT_EQ(Ssids(), std::vector<std::string>{"kx-here"});
}

TEST_F(BssList, AFlushWhileJoinedLeavesExactlyTheJoinedNetwork) {
    Fill({Network(1, "kx-a", 1, -40), Network(2, "kx-joined", 6, -50), Network(3, "kx-c", 11, -60)});
    EXPECT_EQ(List().size(), 3u);
    std::memcpy(pPort->PortCfg.Bssid, pAd->ScanTab.BssEntry[1].Bssid, 6);
    std::memcpy(pPort->PortCfg.Ssid, "kx-joined", 9);
    pPort->PortCfg.SsidLen = 9;
    pPort->Channel = 6;
    pPort->OpStatusFlags |= fOP_STATUS_MEDIA_CONNECTED;
    const kxhost::OidResult r = os_->Set(kxhost::kOidDot11FlushBssList, {});
    pPort->OpStatusFlags &= ~fOP_STATUS_MEDIA_CONNECTED;
    EXPECT_EQ(r.status, NDIS_STATUS_SUCCESS);
    ASSERT_EQ(pAd->ScanTab.BssNr, 1);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(pAd->ScanTab.BssEntry[0].Ssid), 9), "kx-joined");
    EXPECT_EQ(pAd->pNicCfg->RepositBssTable.BssNr, 0) << "no all-zero entries are left counted";
    EXPECT_EQ(Ssids(), std::vector<std::string>{"kx-joined"});
    EXPECT_EQ(pAd->pNicCfg->bBssListFlushed, 1);
}

TEST_F(BssList, AFlushIsSkippedUnderSmartScanSixtySecondsAfterAScanRequest) {
    Fill({Network(1, "kx-a", 1, -40)});
    EXPECT_EQ(List().size(), 1u);
    pAd->SmartScan = 1;
    pPort->OpStatusFlags |= fOP_STATUS_INFRA_ON;
    LARGE_INTEGER now;
    NdisGetCurrentSystemTime(&now);
    pAd->LastScanTimeFromNdis = static_cast<ULONGLONG>(now.QuadPart) / 10000 - 60000;
    EXPECT_EQ(os_->Set(kxhost::kOidDot11FlushBssList, {}).status, NDIS_STATUS_SUCCESS);
    pPort->OpStatusFlags &= ~fOP_STATUS_INFRA_ON;
    EXPECT_EQ(pAd->ScanTab.BssNr, 1);
    EXPECT_EQ(pAd->pNicCfg->bBssListFlushed, 0);
}

// The station list merges the scan table into the repository once a scan, reset or reconnection asked for
// it (and that request stays in force), or when the scan table's size differs from the last merge's;
// the certification-test mode merges only on request.
TEST_F(BssList, TheStationListMergesWhenAskedOrWhenTheScanTableChangedSize) {
    pPort->BssidRepositTime = 20;
    Fill({Network(1, "kx-a", 1, -40), Network(2, "kx-b", 6, -50)});
    EXPECT_EQ(Ssids(), (std::vector<std::string>{"kx-a", "kx-b"}));
    EXPECT_EQ(pAd->pNicCfg->bBssListRefresh, 1) << "the request to merge stays";
    EXPECT_EQ(pAd->pNicCfg->MergeCount, 2);

    pAd->pNicCfg->bBssListRefresh = 0;
    BssTableInit(&pAd->ScanTab);
    pAd->ScanTab.BssEntry[0] = Network(3, "kx-c", 11, -45);
    pAd->ScanTab.BssEntry[1] = Network(4, "kx-d", 1, -55);
    pAd->ScanTab.BssNr = 2;
    EXPECT_EQ(Ssids(), (std::vector<std::string>{"kx-a", "kx-b"})) << "same size: no merge";

    pAd->ScanTab.BssEntry[2] = Network(5, "kx-e", 6, -65);
    pAd->ScanTab.BssNr = 3;
    EXPECT_EQ(Ssids(), (std::vector<std::string>{"kx-c", "kx-d", "kx-e", "kx-a", "kx-b"}));
    EXPECT_EQ(pAd->pNicCfg->MergeCount, 5) << "the older networks kept count";

    pAd->OnTestingWHQL = 1;
    pAd->ScanTab.BssNr = 1;
    EXPECT_EQ(Ssids().size(), 5u) << "the test mode merges only on request";
    pAd->pNicCfg->bBssListRefresh = 1;
    EXPECT_EQ(Ssids(), (std::vector<std::string>{"kx-c", "kx-d", "kx-e", "kx-a", "kx-b"}))
        << "kx-c seen now, the others kept from the repository";
    pAd->OnTestingWHQL = 0;
}

// With ScanListByRssi the network of the SSID being joined comes first, then the others by falling
// signal; without it, the repository's order.
TEST_F(BssList, SignalOrderPutsTheJoinedSsidFirst) {
    Fill({Network(1, "kx-weak", 1, -70), Network(2, "kx-strong", 6, -40), Network(3, "kx-mine", 11, -85),
          Network(4, "kx-mid", 1, -55)});
    std::memcpy(pPort->MlmeAux.Ssid, "kx-mine", 7);
    pPort->MlmeAux.SsidLen = 7;
    pAd->ScanListByRssi = 1;
    EXPECT_EQ(Ssids(), (std::vector<std::string>{"kx-mine", "kx-strong", "kx-mid", "kx-weak"}));
    pAd->ScanListByRssi = 0;
    EXPECT_EQ(Ssids(), (std::vector<std::string>{"kx-weak", "kx-strong", "kx-mine", "kx-mid"}));
    pPort->MlmeAux.SsidLen = 0;
}

// A network seen again without WPS elements keeps those of its older sighting, and lists them.
TEST_F(BssList, AFreshSightingWithoutWpsKeepsTheOlderWpsBlocks) {
    BSS_ENTRY withWps = Network(1, "kx-wps", 6, -45);
    const UCHAR beacon[] = {0xDD, 0x06, 0x00, 0x50, 0xF2, 0x04, 0x10, 0x4A};
    const UCHAR probe[] = {0xDD, 0x05, 0x00, 0x50, 0xF2, 0x04, 0x11};
    std::memcpy(withWps.BeaconWscIe, beacon, sizeof(beacon));
    withWps.BeaconWscIeLen = sizeof(beacon);
    std::memcpy(withWps.ProbeRspWscIe, probe, sizeof(probe));
    withWps.ProbeRspWscIeLen = sizeof(probe);
    Fill({withWps});
    ASSERT_EQ(List().size(), 1u);
    Fill({Network(1, "kx-wps", 6, -50)});
    const std::vector<kxhost::ListedNetwork> listed = List();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].rssi, -50) << "the fresh sighting";
    // SSID element, the frame's elements, then the longer WPS block first.
    Bytes want = {0x00, 0x06, 'k', 'x', '-', 'w', 'p', 's', 0x01, 0x04, 0x82, 0x84, 0x8B, 0x96, 0x03, 0x01, 0x06};
    want.insert(want.end(), beacon, beacon + sizeof(beacon));
    want.insert(want.end(), probe, probe + sizeof(probe));
    EXPECT_EQ(listed[0].ies, want);
}

}  // namespace test_oid_scan
