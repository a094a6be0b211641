// The legacy 802.11 connection requests issued by the host, as an NDIS 5.1 client configures a station,
// against an adapter on a simulated medium with an open access point: the SSID request answers at once and
// the station then associates with the access point (the access point's own record says so), in the
// infrastructure mode and with the listen interval the power-mode request chose (read from the association
// request on the air by tshark); the disassociate request takes the link down and the access point hears it;
// the BSSID-list scan fills the scan table from the access point's answers, and each of its skip rules
// leaves the table empty.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <string>

#include "driver/frame/port.h"
#include "driver/mlme/bss_table.h"
#include "driver/oid/oid_set_legacy.h"
#include "host/native_wifi_os.h"
#include "tests/mlme/host_air_fixture.h"
#include "tests/oid/oid_set_fixture.h"
#include "tests/support/tshark_oracle.h"

namespace test_oid_set_legacy_air {

using kxhost::Bytes;

constexpr NDIS_OID kSsid = 0x0D010102;
constexpr NDIS_OID kInfrastructure = 0x0D010108;
constexpr NDIS_OID kDisassociate = 0x0D010115;
constexpr NDIS_OID kPowerMode = 0x0D010216;
constexpr NDIS_OID kBssidListScan = 0x0D01011A;
constexpr NDIS_OID kZpBssidListScan = 0x0D81011A;
constexpr NDIS_OID kBssid = 0x0D010101;
const kxpeer::Mac kApBssid = {0x02, 0x4B, 0x58, 0x4C, 0x53, 0x01};

// The name has to match the one that the tests put into their SSID requests, since that is how the
// station picks this access point.
kxpeer::ApConfig LegacyAp() {
    kxpeer::ApConfig c;
    c.ssid = "kx-legacy";
    c.bssid = kApBssid;
    c.channel = 6;
    return c;
}

// The record is always 36 bytes, a 4-byte length and a name field of 32. For "kx-legacy" that is
// the length 9, nine characters and 23 zero bytes.
Bytes SsidRecord(const std::string& ssid) {
    Bytes b = kxtest::Le32(static_cast<uint32_t>(ssid.size()));
    b.insert(b.end(), ssid.begin(), ssid.end());
    b.resize(36, 0);
    return b;
}

// Places the host's OID interface on top of the simulated air and records the traffic. The tests
// judge a connection by the access point's record and a scan by the driver's table, and run
// simulated time in small steps until either changes.
class LegacyOnAir : public kxtest::HostApOnAir {
  protected:
    LegacyOnAir() : HostApOnAir(5, 11, LegacyAp()) {}
    // The base class has to come first, because it provides the medium and the host used here. The
    // capture opens before any request, so no association request is missed, and the process id
    // keeps test processes running side by side from sharing a file.
    void SetUp() override {
        HostApOnAir::SetUp();
        pcap_ = ::testing::TempDir() + "legacy_air_" + std::to_string(getpid()) + ".pcap";
        ASSERT_TRUE(air_->OpenPcap(pcap_));
        os_ = std::make_unique<kxhost::NativeWifiOs>(host_);
    }
    // The OID interface works on the host, so it returns what it still holds and goes away before
    // the base class takes the host down. The capture stays on disk after a failure so that it can
    // be examined.
    void TearDown() override {
        os_->ReturnHeldNow();
        os_.reset();
        HostApOnAir::TearDown();
        if (!HasFailure()) unlink(pcap_.c_str());
    }
    kxhost::OidResult Set(NDIS_OID oid, const Bytes& data) { return os_->Set(oid, data); }
    // Looks the station up in the access point by its current address. Null means that the access
    // point has no record of it, so callers have to check before reading.
    const kxpeer::ApStationInfo* Us() const {
        kxpeer::Mac m;
        std::memcpy(m.data(), pPort->CurrentAddress, 6);
        return ap_->Station(m);
    }
    bool Associated() const { return Us() != nullptr && Us()->associated; }
    bool ApInScanTable() const {
        // The second bound keeps the loop inside the array even if the count were larger than the
        // table.
        for (ULONG i = 0; i < pAd->ScanTab.BssNr && i < MAX_LEN_OF_BSS_TABLE; ++i)
            if (std::memcmp(pAd->ScanTab.BssEntry[i].Bssid, kApBssid.data(), 6) == 0) return true;
        return false;
    }
    // The listen intervals of the association requests on the air, as tshark read them.
    std::vector<uint16_t> AssocListenIntervals() {
        // The capture is closed before tshark reads it, so this belongs at the end of a test;
        // frames sent later are not recorded.
        air_->ClosePcap();
        std::vector<uint16_t> v;
        // An empty result can also mean that tshark is not installed, so the caller has to ask for
        // that before it treats empty as a failure.
        if (!kxtest::HaveTshark()) return v;
        for (const kxtest::DissectedFrame& f : kxtest::Dissect(pcap_)) {
            // Type and subtype 0 are the association request. The 28 bytes are the 24-byte header,
            // 2 bytes of capabilities and the 2 bytes of the listen interval read below.
            if (f.typeSubtype != "0x0000" || f.bytes.size() < 28) continue;
            EXPECT_FALSE(f.malformed);
            // The field is little-endian: the bytes 03 00 give 3.
            v.push_back(static_cast<uint16_t>(f.bytes[26] | f.bytes[27] << 8));
        }
        return v;
    }

    std::unique_ptr<kxhost::NativeWifiOs> os_;
    std::string pcap_;
};

TEST_F(LegacyOnAir, AnSsidRequestConnectsTheStationAndDisassociateTakesItDown) {
    // The mode and the power setting come before the SSID, because the SSID request starts the
    // connection and the listen interval travels in its association request.
    ASSERT_EQ(Set(kInfrastructure, kxtest::Le32(1)).status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(pAd->StaCfg.BssType, 1u);
    ASSERT_EQ(Set(kPowerMode, kxtest::Le32(NDIS_802_11_POWER_MODE_FAST_PSP)).status, NDIS_STATUS_SUCCESS);
    // A BSSID alone starts nothing.
    ASSERT_EQ(Set(kBssid, Bytes(kApBssid.begin(), kApBssid.end())).status, NDIS_STATUS_SUCCESS);
    // A full second of simulated time gives a connection started by mistake the chance to reach
    // the access point.
    host_.Run(kxsim::Sec(1));
    EXPECT_EQ(Us(), nullptr);

    const kxhost::OidResult r = Set(kSsid, SsidRecord("kx-legacy"));
    EXPECT_EQ(r.status, NDIS_STATUS_SUCCESS);
    // No simulated time has passed since the request, so this sees only what the request did
    // before it returned.
    EXPECT_FALSE(Associated()) << "the request answers before the connection is made";
    EXPECT_EQ(pPort->PortCfg.DesiredSSID.uSSIDLength, 9u);
    // Waits up to 12 simulated seconds in steps of 100 ms and stops as soon as the access point
    // lists the station.
    for (int i = 0; i < 120 && !Associated(); ++i) host_.Run(kxsim::Ms(100));
    ASSERT_TRUE(Associated()) << "the work item's connect request associated the station";
    // The access point may record the association before the station has handled the answer, so
    // the station gets a little more time before its own flags are read.
    host_.Run(kxsim::Ms(200));
    EXPECT_NE(pPort->OpStatusFlags & fOP_STATUS_INFRA_ON, 0u);
    EXPECT_EQ(std::memcmp(pPort->PortCfg.Bssid, kApBssid.data(), 6), 0);

    const kxhost::OidResult d = Set(kDisassociate, {});
    host_.Run(kxsim::Ms(50));
    EXPECT_EQ(d.status, NDIS_STATUS_SUCCESS);
    EXPECT_FALSE(Associated()) << "the access point took the disassociation";
    EXPECT_EQ(pPort->OpStatusFlags & fOP_STATUS_INFRA_ON, 0u);
    EXPECT_EQ(Set(kDisassociate, {}).status, static_cast<NDIS_STATUS>(STATUS_INVALID_DEVICE_STATE))
        << "nothing left to disassociate";

    // Reading the capture ends it, which is why this check comes after the disassociation.
    const std::vector<uint16_t> intervals = AssocListenIntervals();
    if (kxtest::HaveTshark()) {
        ASSERT_FALSE(intervals.empty());
        for (uint16_t li : intervals) EXPECT_EQ(li, 3u) << "fast power saving listens every third beacon";
    }
}

TEST_F(LegacyOnAir, AnAccessPointsSsidRequestLeavesTheStationAlone) {
    pAd->OpMode = OPMODE_AP;
    EXPECT_EQ(Set(kSsid, SsidRecord("kx-legacy")).status, NDIS_STATUS_SUCCESS);
    Bytes tooLong = SsidRecord("kx-legacy");
    // The record is already at its full 36 bytes, so a single byte more makes it 37 and the length
    // is refused.
    tooLong.push_back(0);
    EXPECT_EQ(Set(kSsid, tooLong).status, NDIS_STATUS_INVALID_LENGTH);
    // The first request reported success, so only the passing of time can show that no connection
    // follows from it.
    host_.Run(kxsim::Sec(3));
    EXPECT_EQ(Us(), nullptr);
    EXPECT_EQ(pPort->PortCfg.DesiredSSID.uSSIDLength, 0u);
    pAd->OpMode = OPMODE_STA;
}

TEST_F(LegacyOnAir, TheBssidListScanFillsTheScanTable) {
    const kxhost::OidResult r = Set(kBssidListScan, {});
    EXPECT_EQ(r.status, NDIS_STATUS_SUCCESS);
    for (int i = 0; i < 100 && !ApInScanTable(); ++i) host_.Run(kxsim::Ms(100));
    EXPECT_TRUE(ApInScanTable());
    // An accepted scan leaves this word at 0; the test of the skipped scans below finds 99 in it.
    EXPECT_EQ(pAd->ScanWscWord, 0u);
}

TEST_F(LegacyOnAir, SkippedScansLeaveTheScanTableEmpty) {
    struct Case {
        const char* what;
        // Sets up the single condition that should suppress the scan, after the loop has saved the
        // fields it may touch. Only the WPS row reports an error to the host; the others answer
        // with success although nothing is scanned.
        std::function<void()> arrange;
        NDIS_OID oid;
        NDIS_STATUS status;
    } cases[] = {
        {"the driver's access point", [&] { pAd->OpMode = OPMODE_AP; }, kBssidListScan, NDIS_STATUS_SUCCESS},
        {"a WPS exchange runs", [&] { pPort->WscControl.WscState = 5; }, kBssidListScan,
         static_cast<NDIS_STATUS>(STATUS_INSUFFICIENT_RESOURCES)},
        {"Wi-Fi Direct searches", [&] { pPort->P2PCfg.P2PDiscoProvState = P2P_SEARCH; }, kBssidListScan,
         NDIS_STATUS_SUCCESS},
        {"a group is formed as client", [&] { pPort->P2PCfg.P2PConnectState = 17; }, kBssidListScan,
         NDIS_STATUS_SUCCESS},
        {"an autonomous group owner registers",
         [&] {
             pPort->P2PCfg.GoIntent = 16;
             pPort->P2PCfg.P2PConnectState = 23;
         },
         kBssidListScan, NDIS_STATUS_SUCCESS},
        {"linked, keys not in place",
         [&] {
             // The three settings belong together: a link, a mode that needs keys, and a port that
             // is not secured yet.
             pPort->OpStatusFlags |= fOP_STATUS_MEDIA_CONNECTED;
             pPort->PortCfg.AuthMode = NDIS_802_11_AUTH_MODE_WPA2_PSK;
             pAd->StaCfg.PortSecured = WPA_802_1X_PORT_NOT_SECURED;
         },
         kBssidListScan, NDIS_STATUS_SUCCESS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ULONG opMode = pAd->OpMode;
        // The Wi-Fi Direct settings are copied as a whole, since the rows change different members
        // of them, and are put back before the next row.
        const P2P_CFG p2p = pPort->P2PCfg;
        const ULONG flags = pPort->OpStatusFlags;
        const ULONG auth = pPort->PortCfg.AuthMode;
        c.arrange();
        EXPECT_EQ(Set(c.oid, {}).status, c.status);
        // Three seconds pass so that a scan started despite the condition could fill the table.
        // The table is not cleared between rows, so such a scan would show up in the following
        // rows as well.
        host_.Run(kxsim::Sec(3));
        EXPECT_FALSE(ApInScanTable());
        pAd->OpMode = opMode;
        pPort->P2PCfg = p2p;
        pPort->WscControl.WscState = 0;
        pPort->OpStatusFlags = flags;
        pPort->PortCfg.AuthMode = auth;
    }
    EXPECT_EQ(pAd->ScanWscWord, 99u) << "the WPS code learns why the scan was skipped";
}

TEST_F(LegacyOnAir, TheFirstScanAfterAnEnrolleesWpsIsSwallowedAndTheSecondScans) {
    pAd->OpMode = 3;  // Wi-Fi Direct beside the station
    // The first request uses this state up, moving it from 26 to 24, and is then dropped although
    // it reports success. The second finds 24 and scans, so a host has to ask twice.
    pPort->P2PCfg.P2PConnectState = 26;
    EXPECT_EQ(Set(kBssidListScan, {}).status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(pPort->P2PCfg.P2PConnectState, 24u);
    host_.Run(kxsim::Sec(3));
    EXPECT_FALSE(ApInScanTable());
    EXPECT_EQ(Set(kBssidListScan, {}).status, NDIS_STATUS_SUCCESS);
    for (int i = 0; i < 100 && !ApInScanTable(); ++i) host_.Run(kxsim::Ms(100));
    EXPECT_TRUE(ApInScanTable());
    pAd->OpMode = OPMODE_STA;
    pPort->P2PCfg.P2PConnectState = 0;
}

TEST_F(LegacyOnAir, ThePrivateScanCodeScansWhereTheStandardOneWaitsForKeys) {
    // The same kind of state as the row with a link but no keys in the skip table, where the
    // standard code does not scan.
    pPort->OpStatusFlags |= fOP_STATUS_MEDIA_CONNECTED;
    pPort->PortCfg.AuthMode = NDIS_802_11_AUTH_MODE_WPA_PSK;
    pAd->StaCfg.PortSecured = WPA_802_1X_PORT_NOT_SECURED;
    EXPECT_EQ(Set(kZpBssidListScan, {}).status, NDIS_STATUS_SUCCESS);
    // The link flag was only set by hand and no connection stands behind it. It is removed once
    // the request has been answered and before simulated time goes on.
    pPort->OpStatusFlags &= ~fOP_STATUS_MEDIA_CONNECTED;
    for (int i = 0; i < 100 && !ApInScanTable(); ++i) host_.Run(kxsim::Ms(100));
    EXPECT_TRUE(ApInScanTable());
}

}  // namespace test_oid_set_legacy_air
