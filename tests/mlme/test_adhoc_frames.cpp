// The frames an ad hoc port sends for its IBSS: beacons and probe responses by channel, rate mode, HT and
// security setting, read back with the simulated peers' own element and security parsers; the rate state
// the beacon builder leaves; the probe-request action (answered only for the wildcard or our SSID, only
// while the port is ad hoc and the sync machine idle); and the probe to a quiet peer. Every frame built is
// also put on the simulated air and dissected by tshark (no malformed frame, no expert error).
#include <unistd.h>

#include <map>
#include <set>
#include <sstream>
#include <string>

#include "driver/chip/phy_cfg.h"
#include "driver/datapath/tx_cfg.h"
#include "sim/air/medium.h"
#include "sim/peers/ieee80211.h"
#include "tests/mlme/sync_fixture.h"
#include "tests/support/tshark_oracle.h"

namespace kxtest {
namespace test_adhoc_frames {

// The same six bytes SyncFixture::SetUp writes to the port's CurrentAddress. The beacon test
// compares the transmitter address with them, so the two places must change together.
constexpr UCHAR kOwn[6] = {0x02, 0x00, 0x4C, 0x00, 0x00, 0x01};
constexpr UCHAR kBssid[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x05};
constexpr UCHAR kPeer[6] = {0x02, 0x33, 0x44, 0x55, 0x66, 0x01};
constexpr UCHAR kBcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
using Bytes = std::vector<uint8_t>;

// Offsets count from the start of the 802.11 header: 24 bytes of header, 8 of timestamp and 2 of
// beacon interval put the capability field at 34, low byte first, so the bytes 0x22 0x00 read as
// 0x0022. Capability() needs at least 36 bytes, and Keep() leaves `ie` empty for a frame with no
// more than that, so check the size before relying on either.
struct Frame {
    Bytes bytes;
    kxpeer::Elements ie;
    uint16_t Capability() const { return static_cast<uint16_t>(bytes[34] | bytes[35] << 8); }
    const Bytes* Find(uint8_t id) const { return ie.Find(id); }
};

// Frames reach built_ in two ways: Beacon() and ProbeRsp() pass theirs through Keep(), while tests
// that take frames from the management ring push them by hand. TearDown() replays built_ in that
// order, so a frame number in a failure message is the 1-based place in built_.
class AdhocFrames : public SyncFixture {
  protected:
    void SetUp() override {
        SyncFixture::SetUp();
        // Needed before the first Beacon(): the builder returns length 0 when no MAC table entry
        // has the role ROLE_WLANIDX_BSSID, as NoBroadcastEntryNoBeacon shows.
        MlmeSyncInitMacTab(pPort);
        std::memcpy(pPort->PortCfg.Bssid, kBssid, 6);
        std::memcpy(pPort->PortCfg.Ssid, "kx-adhoc", 8);
        pPort->PortCfg.SsidLen = 8;
        pPort->OpStatusFlags |= fOP_STATUS_ADHOC_ON;
        pPort->CommonCfg.BeaconPeriod = 100;
        pPort->CommonCfg.TxPreamble = 1;
        // Greenfield starts out set so that the beacon test can see the builder clear it, both in
        // the element and in this field of the port.
        pPort->CommonCfg.HtCapability.HtCapInfo = 0x001E;  // 40 MHz, greenfield, short GI 20 MHz
        // Byte 1 is set here but not in DesiredHtPhy below. The difference lets the beacon test
        // tell which of the two sets went into the element.
        pPort->CommonCfg.HtCapability.MCSSet[0] = 0xFF;
        pPort->CommonCfg.HtCapability.MCSSet[1] = 0xFF;
        pPort->CommonCfg.DesiredHtPhy.MCSSet[0] = 0xFF;  // the port allows MCS 0-7 only
        pPort->CommonCfg.AddHtInfo.ControlChan = 6;
        pPort->CommonCfg.AddHtInfo.AddHtInfo = EXTCHA_ABOVE | ADD_HT_INFO_RECOM_WIDTH;
        pPort->CommonCfg.VhtCapability.VhtCapInfo = 0x00000002;
        pAd->StaCfg.AdhocMode = 1;
        // One buffer serves every ProbeRsp() of a test, each call overwriting the last; Keep()
        // copies the frame out first. TearDown() gives it back while the adapter still exists.
        ASSERT_EQ(MlmeAllocateMemoryEx(pAd, 0, reinterpret_cast<PVOID*>(&buf_)), NDIS_STATUS_SUCCESS);
    }
    void TearDown() override {
        MlmeFreeMemory(pAd, buf_);
        // Without tshark this whole check is passed over silently, and the test stands on its own
        // assertions.
        if (!built_.empty() && HaveTshark()) {
            // The process id keeps test processes running side by side from writing to the same
            // capture. The file is removed only if the test passed, so a failure leaves it behind
            // for inspection.
            const std::string path = ::testing::TempDir() + "adhoc_frames_" + std::to_string(getpid()) + ".pcap";
            {
                // The inner block ends the medium's life, and with it the capture, before tshark
                // opens the file.
                kxsim::Medium air;
                EXPECT_TRUE(air.OpenPcap(path));
                const auto radio = air.AddRadio("ibss", 6, {});
                // Sent in the order of built_, which the comparison by index below depends on.
                for (const auto& f : built_) air.Transmit(radio, f.data(), f.size(), 2);
                kxsim::RunFor(kxsim::Ms(20));  // every frame on the air before the capture closes
            }
            const auto frames = Dissect(path);
            EXPECT_EQ(frames.size(), built_.size());
            // Bounded by both sizes: a count mismatch has already been reported above without
            // ending the function, and the frames that do pair up are still worth checking.
            for (size_t i = 0; i < frames.size() && i < built_.size(); ++i) {
                EXPECT_FALSE(frames[i].malformed) << "frame " << i + 1;
                EXPECT_FALSE(frames[i].expertError) << "frame " << i + 1;
                EXPECT_EQ(frames[i].bytes, built_[i]) << "frame " << i + 1;
            }
            if (!HasFailure()) unlink(path.c_str());
        }
        SyncFixture::TearDown();
    }
    // Copies the frame, so the caller's buffer can be reused at once. Elements start at 36, after
    // the 24-byte header and 12 bytes of fixed fields, which fits beacons and probe responses but
    // not probe requests. A frame of 36 bytes or less, such as the 0 of a builder that gave up,
    // comes back with no elements and is not put on the air in TearDown(). A parse error is
    // reported but does not stop the test.
    Frame Keep(const UCHAR* p, ULONG len) {
        Frame f;
        f.bytes.assign(p, p + len);
        if (len > 36) {
            built_.push_back(f.bytes);
            auto e = kxpeer::ParseElements(p + 36, len - 36);
            EXPECT_TRUE(e.has_value()) << "every element inside the frame";
            if (e) f.ie = *e;
        }
        return f;
    }
    // Building a beacon also changes the port: it sets the management and broadcast rates, the
    // rate lists in StaActive and BeaconPort.pApGoPort. Tests call it for these effects too, so it
    // is not a plain read of the port's state. The builder reports the length twice, as its result
    // and through `len`, and the two must agree.
    Frame Beacon() {
        UCHAR dest[MLME_BUFFER_SIZE];
        ULONG len = 0;
        const ULONG ret = MgntPktConstructIBSSBeaconFrame(pPort, dest, &len);
        EXPECT_EQ(ret, len);
        return Keep(dest, len);
    }
    // Addressed to kPeer. Unlike Beacon(), this leaves BeaconPort.pApGoPort alone, which the probe
    // response test checks.
    Frame ProbeRsp() {
        ULONG len = 0;
        MgntPktConstructProbRspFrame(pPort, kPeer, buf_, &len);
        return Keep(buf_, len);
    }
    // The management frames queued since the last call (the fake bus sends none, so they stay in the ring).
    std::vector<Bytes> Sent() {
        std::vector<Bytes> out;
        HIF_CFG* h = pAd->pHifCfg;
        for (auto& s : h->MgmtRing) {
            // Sent frames stay in their slots, so the buffer's address tells new frames from those
            // returned before. This holds as long as no buffer is freed and its address reused
            // within a test. The result is in slot order.
            if (s.Valid && s.pBuffer != nullptr && seen_.insert(s.pBuffer).second) {
                Bytes b(s.pBuffer, s.pBuffer + s.Length);
                out.push_back(b);
            }
        }
        return out;
    }
    // A probe request from the peer for an SSID (an empty one is the wildcard), as the receive path
    // queues it for the sync machine.
    void HearProbeRequest(const std::string& ssid) {
        Bytes f = kxpeer::Header(kxpeer::kProbeRequest, 0, kxpeer::kBroadcastMac,
                                 kxpeer::Mac{kPeer[0], kPeer[1], kPeer[2], kPeer[3], kPeer[4], kPeer[5]},
                                 kxpeer::kBroadcastMac);
        kxpeer::PutElement(f, kxpeer::kEidSsid, Bytes(ssid.begin(), ssid.end()));
        kxpeer::PutElement(f, kxpeer::kEidRates, {0x82, 0x84, 0x8B, 0x96});
        MLME_QUEUE_ELEM e{};
        e.Machine = MLME_MACHINE_SYNC;
        e.MsgType = KX2_PEER_PROBE_REQ;
        e.PortNumber = 0;
        e.Wcid = 255;
        e.MsgLen = static_cast<ULONG>(f.size());
        std::memcpy(e.Msg, f.data(), f.size());
        // Runs the action directly, without the MLME queue or Pump(), so it sees exactly the
        // CurrState the test has set, and the answer is in the ring when this returns.
        MlmeStateMachinePerformAction(pAd, &pPort->Mlme.SyncMachine, &e);
    }

    PUCHAR buf_ = nullptr;
    // Copies of the frames to dissect, independent of the driver's buffers, which may be gone or
    // overwritten by TearDown().
    std::vector<Bytes> built_;
    // Used only to recognise a buffer; these pointers are not read through.
    std::set<PUCHAR> seen_;
};

// Lets a byte list stand inside a test macro: the parentheses of the call keep the commas of the
// braces from splitting the macro's arguments.
Bytes B(std::initializer_list<uint8_t> l) { return Bytes(l); }

TEST_F(AdhocFrames, BeaconRatesErpAndHtByChannelAndMode) {
    struct Case {
        const char* what;
        UCHAR channel;
        ULONG adhocMode;
        UCHAR ch14BOnly;
        BOOLEAN adhocN;
        // Rate bytes count units of 500 kbit/s, with the top bit marking a basic rate: 0x82 is 2
        // units, 1 Mbit/s, basic; 0x0C is 12 units, 6 Mbit/s, not basic; 0x8C is the same 6 Mbit/s
        // as a basic rate.
        Bytes sup, ext;
        bool erp, ht;
        // An rtsRate of 9 is the value the loop puts in beforehand, so it means the builder left
        // RtsRate alone; 3 and 4 are values it wrote. bcastMcs is kept apart from the management
        // MCS, which is 0 in all the cases, because on channel 36 the broadcast entry gets 4.
        UCHAR mlmeRate, rtsRate, mgmtMode, bcastMcs;
    } cases[] = {
        {"channel 6, 802.11b rates only",
         6,
         0,
         0,
         FALSE,
         B({0x82, 0x84, 0x8B, 0x96}),
         {},
         false,
         false,
         0,
         9,
         MODE_CCK,
         0},
        {"channel 6, OFDM as extended rates", 6, 1, 0, FALSE, B({0x82, 0x84, 0x8B, 0x96}),
         B({0x0C, 0x12, 0x18, 0x24, 0x30, 0x48, 0x60, 0x6C}), true, false, 0, 3, MODE_CCK, 0},
        {"channel 6 with HT", 6, 1, 0, TRUE, B({0x82, 0x84, 0x8B, 0x96}),
         B({0x0C, 0x12, 0x18, 0x24, 0x30, 0x48, 0x60, 0x6C}), true, true, 0, 3, MODE_CCK, 0},
        {"channel 14 kept to 11b: no HT",
         14,
         1,
         1,
         TRUE,
         B({0x82, 0x84, 0x8B, 0x96}),
         {},
         false,
         false,
         0,
         9,
         MODE_CCK,
         0},
        {"channel 36: eight OFDM rates",
         36,
         1,
         0,
         FALSE,
         B({0x8C, 0x12, 0x98, 0x24, 0xB0, 0x48, 0x60, 0x6C}),
         {},
         false,
         false,
         4,
         4,
         MODE_OFDM,
         4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        pPort->Channel = c.channel;
        pPort->Ch14BOnly = c.ch14BOnly;
        pAd->StaCfg.AdhocMode = c.adhocMode;
        pAd->StaCfg.bAdhocNMode = c.adhocN;
        // The same PHY mode for each case, so the differences come from the channel and the ad hoc
        // settings alone.
        pPort->CommonCfg.PhyMode = PHY_11ABGN_MIXED;
        pPort->CommonCfg.RtsRate = 9;  // left as it is where the IBSS's rates do not set it
        // Cleared each time, so that the check at the end of the loop shows this beacon set it and
        // not the one before.
        pAd->BeaconPort.pApGoPort = nullptr;
        const Frame f = Beacon();
        ASSERT_GT(f.bytes.size(), 36u);
        EXPECT_EQ(f.bytes[0], 0x80);
        EXPECT_EQ(Bytes(f.bytes.begin() + 4, f.bytes.begin() + 10), Bytes(kBcast, kBcast + 6));
        EXPECT_EQ(Bytes(f.bytes.begin() + 10, f.bytes.begin() + 16), Bytes(kOwn, kOwn + 6));
        EXPECT_EQ(Bytes(f.bytes.begin() + 16, f.bytes.begin() + 22), Bytes(kBssid, kBssid + 6));
        EXPECT_EQ(f.bytes[32] | f.bytes[33] << 8, 100) << "beacon interval";
        // 0x0002 is the IBSS bit and 0x0020 short preamble, which follows from TxPreamble 1 in
        // SetUp(). Privacy would add 0x0010.
        EXPECT_EQ(f.Capability(), 0x0022) << "IBSS, short preamble, no privacy";
        ASSERT_NE(f.Find(kxpeer::kEidSsid), nullptr);
        EXPECT_EQ(*f.Find(kxpeer::kEidSsid), B({'k', 'x', '-', 'a', 'd', 'h', 'o', 'c'}));
        ASSERT_NE(f.Find(kxpeer::kEidRates), nullptr);
        EXPECT_EQ(*f.Find(kxpeer::kEidRates), c.sup);
        ASSERT_NE(f.Find(kxpeer::kEidDsParameter), nullptr);
        EXPECT_EQ(*f.Find(kxpeer::kEidDsParameter), B({c.channel}));
        ASSERT_NE(f.Find(kxpeer::kEidIbssParameter), nullptr);
        EXPECT_EQ(f.Find(kxpeer::kEidIbssParameter)->size(), 2u);
        EXPECT_EQ(f.Find(kxpeer::kEidErp) != nullptr, c.erp);
        if (c.erp) {
            EXPECT_EQ(*f.Find(kxpeer::kEidErp), B({0x04}));
        }
        EXPECT_EQ(f.Find(kxpeer::kEidExtRates) != nullptr, !c.ext.empty());
        if (!c.ext.empty()) {
            EXPECT_EQ(*f.Find(kxpeer::kEidExtRates), c.ext);
        }
        EXPECT_EQ(f.Find(kxpeer::kEidHtCapabilities) != nullptr, c.ht);
        EXPECT_EQ(f.Find(kxpeer::kEidHtOperation) != nullptr, c.ht);
        if (c.ht) {
            const Bytes& cap = *f.Find(kxpeer::kEidHtCapabilities);
            ASSERT_EQ(cap.size(), 26u);
            EXPECT_EQ(cap[0] & HT_CAP_INFO_GF, 0) << "greenfield is not announced";
            // The MCS set is bytes 3 to 18 of the element, after two bytes of capability info and
            // one of A-MPDU parameters.
            EXPECT_EQ(Bytes(cap.begin() + 3, cap.begin() + 19),
                      Bytes(pPort->CommonCfg.DesiredHtPhy.MCSSet, pPort->CommonCfg.DesiredHtPhy.MCSSet + 16))
                << "the MCS set the port allows, not the one it could do";
            const Bytes& op = *f.Find(kxpeer::kEidHtOperation);
            ASSERT_EQ(op.size(), 22u);
            EXPECT_NE(op[2] & ADD_HT_INFO2_NON_GF_PRESENT, 0);
            // The cleared bit stays cleared for later cases. Another HT case added to the table
            // would have to set it again to test anything here.
            EXPECT_EQ(pPort->CommonCfg.HtCapability.HtCapInfo & HT_CAP_INFO_GF, 0) << "kept in the port";
        }
        // The rate state the beacon leaves behind.
        EXPECT_EQ(pPort->MlmeRate, c.mlmeRate);
        EXPECT_EQ(pPort->CommonCfg.BasicMlmeRate, c.mlmeRate);
        EXPECT_EQ(pPort->CommonCfg.RtsRate, c.rtsRate);
        EXPECT_EQ(READ_PHY_CFG_MODE(pAd, &pPort->CommonCfg.MgmtPhyCfg), c.mgmtMode);
        EXPECT_EQ(READ_PHY_CFG_MCS(pAd, &pPort->CommonCfg.MgmtPhyCfg), 0u);
        PMAC_TAB_ENTRY bc = MacTabFindEntryByRole(pPort, ROLE_WLANIDX_BSSID);
        ASSERT_NE(bc, nullptr);
        EXPECT_EQ(READ_PHY_CFG_MODE(pAd, &bc->TxPhyCfg), c.mgmtMode);
        EXPECT_EQ(READ_PHY_CFG_MCS(pAd, &bc->TxPhyCfg), c.bcastMcs);
        EXPECT_EQ(Bytes(pAd->StaActive.SupRate, pAd->StaActive.SupRate + pAd->StaActive.SupRateLen), c.sup);
        // Also catches leftovers: the channel 14 case follows one with eight extended rates and
        // must end with none.
        EXPECT_EQ(Bytes(pAd->StaActive.ExtRate, pAd->StaActive.ExtRate + pAd->StaActive.ExtRateLen), c.ext);
        EXPECT_EQ(pAd->BeaconPort.pApGoPort, pPort);
        EXPECT_EQ(pAd->pTxCfg->BeaconLen, f.bytes.size());
    }
}

// An IBSS the station starts announces short preamble only when the station is set to it (TxPreamble 1, not
// long 0 or automatic 2): tshark reads the bit from the beacons on the air, and the started network's entry
// in the scan table (the operating system's list) says the same.
TEST_F(AdhocFrames, AnIbssStartAnnouncesShortPreambleOnlyWhenTheStationUsesIt) {
    pPort->CommonCfg.PhyMode = PHY_11BG_MIXED;
    pPort->AcceptAnyBSSID = TRUE;
    struct Case {
        USHORT txPreamble;
        bool shortPreamble;
    } cases[] = {{1, true}, {0, false}, {2, false}};
    std::vector<Bytes> beacons;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.txPreamble);
        // Emptied so that the count of one and confirms_[0] below belong to this start and not to
        // an earlier case.
        confirms_.clear();
        pPort->CommonCfg.TxPreamble = c.txPreamble;
        MLME_START_REQ_STRUCT r{};
        std::memcpy(r.Ssid, "kx-adhoc", 8);
        r.SsidLen = 8;
        // Enqueue() pumps the queue before it returns, so the sync machine's confirm, addressed to
        // machine 5, is already recorded in confirms_.
        Enqueue(KX2_MLME_START_REQ, &r, sizeof(r));
        ASSERT_EQ(CountConfirms(KX2_START_CONF), 1u);
        ASSERT_EQ(confirms_[0].Status, MLME_SUCCESS);
        // Link up takes the started network's BSSID into the port; its beacons follow.
        std::memcpy(pPort->PortCfg.Bssid, pPort->MlmeAux.Bssid, 6);
        beacons.push_back(Beacon().bytes);
        const ULONG idx = BssTableSearch(pAd, pPort, &pAd->ScanTab, pPort->MlmeAux.Bssid, pPort->Channel);
        ASSERT_NE(idx, BSS_NOT_FOUND);
        EXPECT_EQ((pAd->ScanTab.BssEntry[idx].CapabilityInfo & 0x0020) != 0, c.shortPreamble);
    }
    // Placed after the loop so that the start confirms and the scan table are checked even where
    // tshark is missing.
    if (!HaveTshark()) GTEST_SKIP() << "tshark is not installed";
    const std::string path = ::testing::TempDir() + "adhoc_preamble_" + std::to_string(getpid()) + ".pcap";
    {
        kxsim::Medium air;
        ASSERT_TRUE(air.OpenPcap(path));
        const auto radio = air.AddRadio("ibss", 6, {});
        for (const Bytes& b : beacons) air.Transmit(radio, b.data(), b.size(), 2);
        kxsim::RunFor(kxsim::Ms(20));  // every beacon on the air before the capture closes
    }
    // Prints one line per frame with two columns, the IBSS bit and the short preamble bit, parted
    // by a tab.
    std::istringstream in(RunCommand("tshark -n -r " + path +
                                     " -T fields -E separator=/t -e wlan.fixed.capabilities.ibss"
                                     " -e wlan.fixed.capabilities.short_preamble 2>/dev/null"));
    // Accepts both ways a boolean field may be printed, as 1 or as True. Anything else counts as
    // false.
    auto truth = [](const std::string& v) { return v == "1" || v == "True"; };
    std::string line;
    size_t i = 0;
    while (std::getline(in, line) && i < std::size(cases)) {
        SCOPED_TRACE(line);
        const size_t tab = line.find('\t');
        ASSERT_NE(tab, std::string::npos);
        EXPECT_TRUE(truth(line.substr(0, tab))) << "an IBSS beacon";
        EXPECT_EQ(truth(line.substr(tab + 1)), cases[i].shortPreamble) << "TxPreamble " << cases[i].txPreamble;
        ++i;
    }
    // With no output from tshark the loop above would run zero times and check nothing; this count
    // turns that into a failure.
    EXPECT_EQ(i, std::size(cases));
    if (!HasFailure()) unlink(path.c_str());
}

TEST_F(AdhocFrames, SecurityElementsOfBeaconsAndProbeResponses) {
    struct Case {
        const char* what;
        ULONG auth, cipher;
        bool privacy;
        // `kind` says which element must be present, and the other must then be absent. `suite` is
        // expected as both the group and the only pairwise cipher. Kind 0 can still have privacy
        // set, as for WEP and for RSN-PSK with TKIP.
        int kind;  // 0 none, 1 WPA, 2 RSN
        uint8_t suite;
    } cases[] = {
        {"open", DOT11_AUTH_ALGO_80211_OPEN, DOT11_CIPHER_ALGO_NONE, false, 0, 0},
        {"WEP", DOT11_AUTH_ALGO_80211_OPEN, DOT11_CIPHER_ALGO_WEP, true, 0, 0},
        {"WPA-None TKIP", DOT11_AUTH_ALGO_WPA_NONE, DOT11_CIPHER_ALGO_TKIP, true, 1, kxpeer::kCipherTkip},
        {"WPA-None CCMP", DOT11_AUTH_ALGO_WPA_NONE, DOT11_CIPHER_ALGO_CCMP, true, 1, kxpeer::kCipherCcmp},
        {"RSN-PSK CCMP", DOT11_AUTH_ALGO_RSNA_PSK, DOT11_CIPHER_ALGO_CCMP, true, 2, kxpeer::kCipherCcmp},
        {"RSN-PSK TKIP: none", DOT11_AUTH_ALGO_RSNA_PSK, DOT11_CIPHER_ALGO_TKIP, true, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        pPort->PortCfg.AuthMode = c.auth;
        pPort->PortCfg.WepStatus = c.cipher;
        // Both frames are built before the loop body runs, beacon first, under the same security
        // setting, so the two builders are held to the same expectations.
        for (const Frame& f : {Beacon(), ProbeRsp()}) {
            ASSERT_GT(f.bytes.size(), 36u);
            EXPECT_EQ((f.Capability() & 0x0010) != 0, c.privacy);
            const Bytes* rsn = f.Find(kxpeer::kEidRsn);
            const Bytes* wpa = f.ie.FindVendor(kxpeer::kOuiWpa);
            EXPECT_EQ(rsn != nullptr, c.kind == 2);
            EXPECT_EQ(wpa != nullptr, c.kind == 1);
            std::optional<kxpeer::SecurityElement> s;
            if (c.kind == 2 && rsn != nullptr) s = kxpeer::ParseRsn(*rsn);
            if (c.kind == 1 && wpa != nullptr) s = kxpeer::ParseWpa(*wpa);
            if (c.kind == 0) continue;
            ASSERT_TRUE(s.has_value());
            EXPECT_EQ(s->group, c.suite);
            EXPECT_EQ(s->pairwise, std::vector<uint8_t>({c.suite}));
            // WPA-None is expected with the single AKM type 0, where RSN has the PSK type.
            EXPECT_EQ(s->akm, std::vector<uint8_t>({static_cast<uint8_t>(c.kind == 2 ? kxpeer::kAkmPsk : 0)}));
        }
    }
}

TEST_F(AdhocFrames, ProbeResponseCarriesErpZeroSecondaryOffsetAndVhtOn5GHz) {
    pAd->StaCfg.bAdhocNMode = TRUE;
    pPort->CommonCfg.PhyMode = PHY_11VHT;
    pPort->Channel = 6;
    Frame f = ProbeRsp();
    ASSERT_GT(f.bytes.size(), 36u);
    EXPECT_EQ(f.bytes[0], 0x50);
    EXPECT_EQ(Bytes(f.bytes.begin() + 4, f.bytes.begin() + 10), Bytes(kPeer, kPeer + 6));
    EXPECT_EQ(Bytes(f.bytes.begin() + 16, f.bytes.begin() + 22), Bytes(kBssid, kBssid + 6));
    ASSERT_NE(f.Find(kxpeer::kEidErp), nullptr);
    // The beacon test expects 0x04 in this element from its builder; the probe response carries
    // 0x00.
    EXPECT_EQ(*f.Find(kxpeer::kEidErp), B({0x00}));
    ASSERT_NE(f.Find(IE_NEW_EXT_CHA_OFFSET), nullptr);
    // Only the offset is carried. SetUp() put EXTCHA_ABOVE into AddHtInfo together with the width
    // flag, and that flag must not show up here.
    EXPECT_EQ(*f.Find(IE_NEW_EXT_CHA_OFFSET), B({EXTCHA_ABOVE}));
    EXPECT_EQ(pPort->CommonCfg.NewExtChanOffset, EXTCHA_ABOVE);
    EXPECT_EQ(f.Find(IE_VHT_CAP), nullptr) << "no VHT on 2.4 GHz";
    // SetUp() builds no beacon and neither does this test. A Beacon() call added above would set
    // the pointer and break this check.
    EXPECT_EQ(pAd->BeaconPort.pApGoPort, nullptr) << "a probe response does not make the port beacon";

    pPort->Channel = 36;
    pPort->CommonCfg.DesiredVhtPhy.bVhtEnable = 1;
    f = ProbeRsp();
    ASSERT_NE(f.Find(IE_VHT_CAP), nullptr);
    // Four bytes of capability info and eight of MCS and rate maps; the operation element below
    // has three bytes of channel information and a two-byte MCS map.
    EXPECT_EQ(f.Find(IE_VHT_CAP)->size(), 12u);
    ASSERT_NE(f.Find(IE_VHT_OP), nullptr);
    EXPECT_EQ(f.Find(IE_VHT_OP)->size(), 5u);
    EXPECT_EQ(*f.Find(kxpeer::kEidRates), B({0x8C, 0x12, 0x98, 0x24, 0xB0, 0x48, 0x60, 0x6C}));
}

TEST_F(AdhocFrames, TheOperatingSystemsExtraElementsRideAlong) {
    // A vendor element: id 0xDD, length 5, OUI 00 11 22, type 01 and one data byte 02. FindVendor
    // takes OUI and type as one number, 0x00112201, and the body it finds is the five bytes after
    // id and length.
    const UCHAR extra[] = {0xDD, 0x05, 0x00, 0x11, 0x22, 0x01, 0x02};
    PVOID p = nullptr;
    ASSERT_EQ(PlatformAllocateMemory(pAd, &p, sizeof(extra), KxTag("31KX")), NDIS_STATUS_SUCCESS);
    std::memcpy(p, extra, sizeof(extra));
    pPort->VariableIE = p;
    pPort->VariableIELength = sizeof(extra);
    const Frame f = Beacon();
    const Frame r = ProbeRsp();
    // Taken off the port before the buffer is freed and before the first assertion that could
    // leave the test, so the port is not left pointing to freed memory. The frames are copies and
    // stay valid.
    pPort->VariableIE = nullptr;
    pPort->VariableIELength = 0;
    PlatformFreeMemory(p, sizeof(extra));
    for (const Frame* x : {&f, &r}) {
        const Bytes* v = x->ie.FindVendor(0x00112201);
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(*v, B({0x00, 0x11, 0x22, 0x01, 0x02}));
    }
}

TEST_F(AdhocFrames, NoBroadcastEntryNoBeacon) {
    PMAC_TAB_ENTRY bc = MacTabFindEntryByRole(pPort, ROLE_WLANIDX_BSSID);
    ASSERT_NE(bc, nullptr);
    // Hides the entry from the lookup by role without deleting it; the role is put back at the end
    // so that teardown finds the table as it was set up.
    bc->WlanIdxRole = ROLE_WLANIDX_AP;
    UCHAR dest[MLME_BUFFER_SIZE];
    // A value other than 0, so the check below shows that the builder writes the length even when
    // it gives up.
    ULONG len = 77;
    EXPECT_EQ(MgntPktConstructIBSSBeaconFrame(pPort, dest, &len), 0u);
    EXPECT_EQ(len, 0u);
    EXPECT_EQ(pAd->BeaconPort.pApGoPort, nullptr);
    bc->WlanIdxRole = ROLE_WLANIDX_BSSID;
}

TEST_F(AdhocFrames, AProbeRequestIsAnsweredForTheWildcardOrOurSsidWhileIdleAndAdhoc) {
    struct Case {
        const char* what;
        const char* ssid;
        ULONG state;
        bool adhoc;
        bool answered;
    } cases[] = {
        {"wildcard", "", SYNC_IDLE, true, true},
        {"our SSID", "kx-adhoc", SYNC_IDLE, true, true},
        {"another SSID", "kx-other", SYNC_IDLE, true, false},
        {"a longer SSID that starts like ours", "kx-adhoc2", SYNC_IDLE, true, false},
        {"not ad hoc", "", SYNC_IDLE, false, false},
        {"while scanning", "", SCAN_LISTEN, true, false},
        {"while joining", "", JOIN_WAIT_BEACON, true, false},
    };
    // Marks whatever is already in the ring as seen, so that the first case counts only its own
    // answer.
    Sent();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Set directly, with no scan or join behind it; only the state's effect on the answer is
        // tested.
        pPort->Mlme.SyncMachine.CurrState = c.state;
        if (c.adhoc)
            pPort->OpStatusFlags |= fOP_STATUS_ADHOC_ON;
        else
            pPort->OpStatusFlags &= ~fOP_STATUS_ADHOC_ON;
        HearProbeRequest(c.ssid);
        const auto sent = Sent();
        ASSERT_EQ(sent.empty(), !c.answered);
        if (!c.answered) continue;
        const Bytes& f = sent.back();
        ASSERT_GT(f.size(), 36u);
        EXPECT_EQ(f[0], 0x50);
        EXPECT_EQ(Bytes(f.begin() + 4, f.begin() + 10), Bytes(kPeer, kPeer + 6));
        // Taken from the ring and not through Keep(), so it has to be added by hand to be
        // dissected in TearDown().
        built_.push_back(f);
    }
    // The last case leaves the machine in JOIN_WAIT_BEACON, and TearDown() pumps the queue once
    // more.
    pPort->Mlme.SyncMachine.CurrState = SYNC_IDLE;
}

TEST_F(AdhocFrames, AQuietPeerGetsAUnicastProbeRequestWithTheIbssRates) {
    struct Case {
        const char* what;
        UCHAR channel, ch14BOnly, vht;
        // Counts the supported rates element alone. On channel 6 the eight OFDM rates belong to
        // the extended rates, so 4 is expected there, against 8 on channel 36.
        size_t rates;
        bool vhtIe;
    } cases[] = {
        {"channel 6", 6, 0, 0, 4, false},
        {"channel 14 kept to 11b", 14, 1, 0, 4, false},
        {"channel 36 with VHT", 36, 0, 1, 8, true},
    };
    Sent();
    pPort->CommonCfg.PhyMode = PHY_11VHT;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        pPort->Channel = c.channel;
        pPort->Ch14BOnly = c.ch14BOnly;
        pPort->CommonCfg.DesiredVhtPhy.bVhtEnable = c.vht;
        Beacon();  // the IBSS's rates on this channel
        MlmeSyncProbeInactiveStation(pAd, pPort, kPeer);
        const auto sent = Sent();
        ASSERT_EQ(sent.size(), 1u);
        const Bytes& f = sent[0];
        EXPECT_EQ(f[0], 0x40);
        EXPECT_EQ(Bytes(f.begin() + 4, f.begin() + 10), Bytes(kPeer, kPeer + 6));
        EXPECT_EQ(Bytes(f.begin() + 16, f.begin() + 22), Bytes(kBssid, kBssid + 6));
        // A probe request has no fixed fields, so its elements start right after the 24-byte
        // header and not at 36. Keep() would parse it from the wrong place, which is why the frame
        // is handled here.
        auto e = kxpeer::ParseElements(f.data() + 24, f.size() - 24);
        ASSERT_TRUE(e.has_value());
        ASSERT_NE(e->Find(kxpeer::kEidSsid), nullptr);
        EXPECT_EQ(e->Find(kxpeer::kEidSsid)->size(), 8u);
        ASSERT_NE(e->Find(kxpeer::kEidRates), nullptr);
        EXPECT_EQ(e->Find(kxpeer::kEidRates)->size(), c.rates);
        EXPECT_EQ(e->Find(IE_VHT_CAP) != nullptr, c.vhtIe);
        built_.push_back(f);
    }
}

}  // namespace test_adhoc_frames
}  // namespace kxtest
