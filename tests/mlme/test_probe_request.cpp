// Probe requests as built for a join and for a scan: which elements each carries for the channel, the PHY
// mode, the hidden-network switch and the scan type, read element by element from the bytes; every frame
// built is also put on the simulated air and dissected by tshark (no malformed frame).
#include <unistd.h>

#include <map>
#include <string>

#include "sim/air/medium.h"
#include "tests/mlme/sync_fixture.h"
#include "tests/support/tshark_oracle.h"

namespace kxtest {
namespace test_probe_request {

// Builds probe requests with the driver's two builders, one for a join and one for a scan, and
// checks them byte by byte. The helpers of the fixture call a builder, keep a copy of each frame
// that came out and split it into elements for the test to read. When a test ends, teardown sends
// the kept frames over a simulated medium into a capture and has tshark dissect them. A test that
// calls a builder directly, as the one for extra elements does, stays out of that capture.
constexpr UCHAR kBcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// The elements of a frame built in an MLME buffer, by ID (the last of a kind wins), after the header.
struct Built {
    std::vector<UCHAR> bytes;
    std::map<UCHAR, std::vector<UCHAR>> ie;
    bool Has(UCHAR id) const { return ie.count(id) != 0; }
    std::string Ssid() const {
        auto it = ie.find(IE_SSID);
        return it == ie.end() ? "<none>" : std::string(it->second.begin(), it->second.end());
    }
};

Built Parse(const UCHAR* p, ULONG len) {
    Built b;
    b.bytes.assign(p, p + len);
    // Elements start after the 24-byte management header. A length of 0, when the builder made
    // nothing, skips the loop and leaves both members empty.
    for (ULONG off = 24; off + 2 <= len;) {
        const UCHAR id = p[off], n = p[off + 1];
        // An element claiming more bytes than the frame has left ends the walk before anything is
        // read past the end. It is then missing from the map, and a test looking for it fails.
        if (off + 2 + n > len) break;
        b.ie[id].assign(p + off + 2, p + off + 2 + n);
        off += 2 + n;
    }
    return b;
}

class ProbeRequest : public SyncFixture {
  protected:
    void SetUp() override {
        SyncFixture::SetUp();
        ASSERT_EQ(MlmeAllocateMemoryEx(pAd, 0, reinterpret_cast<PVOID*>(&buf_)), NDIS_STATUS_SUCCESS);
        PVOID copy = nullptr;
        ASSERT_EQ(PlatformAllocateMemory(pAd, &copy, OUT_BUFFER_FOR_SEND_PROBE_REQ_LEN, KxTag("31KX")),
                  NDIS_STATUS_SUCCESS);
        // The join builder leaves a second copy of its frame here, so the buffer must be in place
        // before the first Join.
        pAd->pNicCfg->OutBufferForSendProbeReq = static_cast<PUCHAR>(copy);
        pPort->CommonCfg.HtCapability.HtCapInfo = 0x000C;
        pPort->CommonCfg.VhtCapability.VhtCapInfo = 0x00000002;
    }
    void TearDown() override {
        // Both buffers are released while the adapter still exists; the base teardown comes last
        // for that reason.
        MlmeFreeMemory(pAd, buf_);
        PlatformFreeMemory(pAd->pNicCfg->OutBufferForSendProbeReq, OUT_BUFFER_FOR_SEND_PROBE_REQ_LEN);
        pAd->pNicCfg->OutBufferForSendProbeReq = nullptr;
        // Without frames or without tshark there is nothing to dissect, and the byte checks of the
        // tests stand alone.
        if (!built_.empty() && HaveTshark()) {
            const std::string path = ::testing::TempDir() + "probe_request_" + std::to_string(getpid()) + ".pcap";
            {
                kxsim::Medium air;
                EXPECT_TRUE(air.OpenPcap(path));
                const auto radio = air.AddRadio("builder", 6, {});
                for (const auto& f : built_) air.Transmit(radio, f.data(), f.size(), 2);
                kxsim::RunFor(kxsim::Ms(20));  // every frame on the air before the capture closes
            }
            const auto frames = Dissect(path);
            // Equal counts show that no frame was lost on the way into the capture. Otherwise the
            // loop below would pass over a missing one unnoticed.
            EXPECT_EQ(frames.size(), built_.size());
            for (size_t i = 0; i < frames.size(); ++i) {
                EXPECT_FALSE(frames[i].malformed) << "frame " << i + 1;
                EXPECT_EQ(frames[i].typeSubtype, "0x0004") << "frame " << i + 1;
            }
            // After a failure the capture stays on disk for inspection.
            if (!HasFailure()) unlink(path.c_str());
        }
        SyncFixture::TearDown();
    }
    Built Join() {
        ULONG len = 0;
        MgntPktConstructProbeReqFrame(pPort, buf_, &len);
        // An empty result is not kept, since it would never reach the air and would upset the
        // frame count in teardown.
        if (len != 0) built_.emplace_back(buf_, buf_ + len);
        return Parse(buf_, len);
    }
    Built ScanProbe(ULONG index, UCHAR type) {
        ULONG len = 0;
        MlmeSyncMakeScanProbeReq(pAd, pPort, index, type, buf_, &len);
        if (len != 0) built_.emplace_back(buf_, buf_ + len);
        return Parse(buf_, len);
    }
    // The length is given apart from the text so that a test can claim more than the 32 bytes the
    // field holds. The copy itself stops at 32.
    void Desired(const std::string& ssid, ULONG len) {
        pPort->PortCfg.DesiredSSID.uSSIDLength = len;
        std::memcpy(pPort->PortCfg.DesiredSSID.ucSSID, ssid.data(), std::min<size_t>(ssid.size(), 32));
    }

    PUCHAR buf_ = nullptr;
    std::vector<std::vector<UCHAR>> built_;
};

TEST_F(ProbeRequest, TheJoinsProbeRequestByChannelModeAndSwitches) {
    struct Case {
        const char* what;
        UCHAR channel, phyMode, bssType;
        BOOLEAN hidden, vht, ch14BOnly, adhocN;
        ULONG staBssType;
        bool coexist;
        std::string ssid;
        size_t rates, ext;
        bool ht, extCap, vhtIe, directed;
    } cases[] = {
        {"2.4 GHz, wildcard", 6, PHY_11BGN_MIXED, 1, FALSE, FALSE, FALSE, FALSE, 1, true, "", 4, 8, true, true, false,
         true},
        {"hidden network: the desired SSID", 6, PHY_11BGN_MIXED, 1, TRUE, FALSE, FALSE, FALSE, 1, false, "kx-wanted", 4,
         8, true, false, false, true},
        {"5 GHz: OFDM only, VHT", 36, PHY_11VHT, 1, FALSE, TRUE, FALSE, FALSE, 1, true, "", 8, 0, true, false, true,
         true},
        {"5 GHz without VHT", 36, PHY_11ABGN_MIXED, 1, FALSE, FALSE, FALSE, FALSE, 1, true, "", 8, 0, true, false,
         false, true},
        {"channel 14 kept to 11b", 14, PHY_11BG_MIXED, 1, FALSE, FALSE, TRUE, FALSE, 1, false, "", 4, 0, false, false,
         false, true},
        {"ad hoc without HT", 6, PHY_11BGN_MIXED, 2, FALSE, FALSE, FALSE, FALSE, 2, false, "", 4, 8, false, false,
         false, false},
        {"ad hoc with HT", 6, PHY_11BGN_MIXED, 2, FALSE, FALSE, FALSE, TRUE, 2, false, "", 4, 8, true, false, false,
         false},
    };
    const UCHAR bssid[6] = {0x02, 0xAA, 0xBB, 0xCC, 0xDD, 0x07};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        pPort->Channel = c.channel;
        pPort->CommonCfg.PhyMode = pPort->CommonCfg.InitPhyMode = c.phyMode;
        pPort->CommonCfg.DesiredVhtPhy.bVhtEnable = c.vht;
        pPort->Ch14BOnly = c.ch14BOnly;
        pPort->bHiddenNetworkEnabled = c.hidden;
        pAd->StaCfg.BssType = c.staBssType;
        pAd->StaCfg.bAdhocNMode = c.adhocN;
        // Bit 27 is the coexistence switch. It brings in the extended capabilities on channel 6
        // but not on channel 36, where two cases set it and still expect none.
        pPort->CommonCfg.BACapability = c.coexist ? (1u << 27) : 0;
        pPort->MlmeAux.BssType = c.bssType;
        std::memcpy(pPort->MlmeAux.Bssid, bssid, 6);
        // Set for every case, yet only the one with the hidden-network switch may put it into the
        // frame; the others must send an empty SSID.
        Desired("kx-wanted", 9);
        const Built b = Join();
        ASSERT_GT(b.bytes.size(), 24u);
        // 0x40 is a management frame of subtype 4, a probe request.
        EXPECT_EQ(b.bytes[0], 0x40);
        EXPECT_EQ(std::memcmp(&b.bytes[10], pPort->CurrentAddress, 6), 0);
        // Receiver (offset 4) and BSSID (offset 16) change together: the BSS being joined for
        // infrastructure, broadcast for ad hoc.
        const UCHAR* to = c.directed ? bssid : kBcast;
        EXPECT_EQ(std::memcmp(&b.bytes[4], to, 6), 0);
        EXPECT_EQ(std::memcmp(&b.bytes[16], to, 6), 0);
        EXPECT_EQ(b.Ssid(), c.ssid);
        ASSERT_TRUE(b.Has(IE_SUPP_RATES));
        // On 2.4 GHz the four 11b rates stand here and the eight OFDM rates in the extended
        // element. On 5 GHz the eight OFDM rates move here and no extended element follows.
        // Channel 14 kept to 11b has the first four only.
        EXPECT_EQ(b.ie.at(IE_SUPP_RATES).size(), c.rates);
        EXPECT_EQ(b.Has(IE_EXT_SUPP_RATES) ? b.ie.at(IE_EXT_SUPP_RATES).size() : 0u, c.ext);
        EXPECT_EQ(b.Has(IE_HT_CAP), c.ht);
        if (c.ht) {
            EXPECT_EQ(b.ie.at(IE_HT_CAP).size(), 26u);
        }
        EXPECT_EQ(b.Has(IE_EXT_CAPABILITY), c.extCap);
        EXPECT_EQ(b.Has(IE_VHT_CAP), c.vhtIe);
        // The copy kept for resending while the join waits.
        EXPECT_EQ(pAd->pNicCfg->OutBufferForSendProbeReqLen, b.bytes.size());
        EXPECT_EQ(std::memcmp(pAd->pNicCfg->OutBufferForSendProbeReq, b.bytes.data(), b.bytes.size()), 0);
    }
}

TEST_F(ProbeRequest, ADesiredSsidLongerThan32BytesSendsNothing) {
    pPort->bHiddenNetworkEnabled = TRUE;
    pPort->Channel = 6;
    // One more than the limit, with 32 real bytes behind it, so only the length can cause the
    // refusal.
    Desired(std::string(32, 'x'), 33);
    EXPECT_EQ(Join().bytes.size(), 0u);
    Desired(std::string(32, 'x'), 0x120);  // the low byte alone would read 32
    EXPECT_EQ(Join().bytes.size(), 0u);
    // The limit itself is still accepted and all 32 bytes are sent.
    Desired(std::string(32, 'x'), 32);
    EXPECT_EQ(Join().Ssid(), std::string(32, 'x'));
}

TEST_F(ProbeRequest, TheScansProbeRequestByScanTypeAndHiddenMark) {
    pPort->CommonCfg.InitPhyMode = pPort->CommonCfg.PhyMode = PHY_11BGN_MIXED;
    const MLME_SCAN_REQ_STRUCT r = ScanRequest(SCAN_ACTIVE, {"", "kx-hidden"});
    // No scan is started here, so the list the builder picks from by index is filled by hand:
    // entry 0 is the wildcard, entry 1 the hidden name.
    std::memcpy(pPort->MlmeAux.Ssids, r.Ssids, sizeof(r.Ssids));
    struct Case {
        const char* what;
        UCHAR type, channel;
        UCHAR hiddenSeen;
        ULONG index;
        std::string ssid;
        size_t rates;
        bool ht;
    } cases[] = {
        {"wildcard before a hidden network is heard", SCAN_ACTIVE, 6, 0, 1, "", 4, true},
        {"the requested SSID once one is heard", SCAN_ACTIVE, 6, 1, 1, "kx-hidden", 4, true},
        {"a connect scan too", SCAN_ACTIVE_FAST, 6, 1, 1, "kx-hidden", 4, true},
        {"not a coexistence scan", SCAN_2040_BSS_COEXIST, 6, 1, 1, "", 4, true},
        {"Wi-Fi Direct: its wildcard and OFDM", SCAN_P2P, 6, 0, 0, "DIRECT-", 8, true},
        {"5 GHz", SCAN_ACTIVE, 40, 0, 0, "", 8, true},
        {"channel 14 kept to 11b: no HT", SCAN_ACTIVE, 14, 0, 0, "", 4, false},
    };
    // On for all cases, but it may only matter on channel 14: the cases on channels 6 and 40 still
    // expect HT.
    pPort->Ch14BOnly = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        pPort->ScaningChannel = c.channel;
        // With the mark clear, even index 1 is sent as a wildcard. Once it is set, the requested
        // name goes out, except in a coexistence scan.
        pPort->bHiddenApSeen = c.hiddenSeen;
        const Built b = ScanProbe(c.index, c.type);
        ASSERT_GT(b.bytes.size(), 24u);
        EXPECT_EQ(std::memcmp(&b.bytes[4], kBcast, 6), 0);
        EXPECT_EQ(b.Ssid(), c.ssid);
        EXPECT_EQ(b.ie.at(IE_SUPP_RATES).size(), c.rates);
        EXPECT_EQ(b.Has(IE_HT_CAP), c.ht);
    }
}

TEST_F(ProbeRequest, ExtraElementsOfTheSystemGoInOnlyWhileTheyFit) {
    pPort->ScaningChannel = 6;
    struct Case {
        ULONG len;
        bool in;
    } cases[] = {{16, true}, {1900, true}, {2030, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.len);
        std::vector<UCHAR> extra(c.len, 0);
        // Fills the block with well-formed vendor elements of at most 202 bytes, the last one
        // shortened to fit. For 1900 bytes that is nine full ones, 1818 bytes, and a last one of
        // 82 with a length byte of 80.
        for (ULONG off = 0; off + 2 <= c.len; off += 2 + 200) {
            extra[off] = IE_VENDOR_SPECIFIC;
            extra[off + 1] = static_cast<UCHAR>(std::min<ULONG>(200, c.len - off - 2));
        }
        pPort->AdditionalIEData = extra.data();
        pPort->AdditionalIEDataLength = c.len;
        ULONG len = 0;
        MlmeSyncMakeScanProbeReq(pAd, pPort, 0, SCAN_ACTIVE, buf_, &len);
        EXPECT_GT(len, 24u) << "the probe request still goes";
        EXPECT_LE(len, MLME_BUFFER_SIZE);
        // A frame longer than the block must contain it. At 2030 bytes the block would not fit
        // beside the rest, so the frame goes without it and stays shorter than 2030.
        EXPECT_EQ(len > c.len, c.in);
        if (c.in) {
            // The block is expected unchanged as the very end of the frame.
            EXPECT_EQ(std::memcmp(buf_ + len - c.len, extra.data(), c.len), 0);
        }
    }
    // The pointer still names a vector that died with the last pass, so it is cleared before
    // teardown can reach it.
    pPort->AdditionalIEData = nullptr;
    pPort->AdditionalIEDataLength = 0;
}

}  // namespace test_probe_request
}  // namespace kxtest
