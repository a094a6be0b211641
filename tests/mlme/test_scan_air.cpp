// A scan over the simulated air: the driver's transmit path on the emulated chip sends its probe requests
// onto the medium, where simulated access points on channels 1, 6, 11 (hidden) and 36 answer; their beacons
// and probe responses come back through the real receive path: the chip's radio (following its channel),
// its receive side packing them into bulk-in buffers, the driver's posted frame-pipe reads and the bulk-in
// parser, which hands them to the MLME. Effects read: the scan table, the confirmation to the control machine, the
// channel the chip ends on, and tshark's dissection of every probe request in the capture.
#include <unistd.h>

#include <sstream>

#include "sim/air/medium.h"
#include "sim/peers/access_point.h"
#include "tests/mlme/air_fixture.h"
#include "tests/support/tshark_oracle.h"

namespace kxtest {
namespace test_scan_air {

constexpr UCHAR kSubtypeProbeReq = 4;
// The operating system's WPS element of a probe request: version 1.0, request type "enrollee, info only".
constexpr UCHAR kWpsIe[] = {0xDD, 0x0E, 0x00, 0x50, 0xF2, 0x04, 0x10, 0x4A,
                            0x00, 0x01, 0x10, 0x10, 0x3A, 0x00, 0x01, 0x00};

using ScanAir = MlmeAirFixture;

std::string SsidOf(const BSS_ENTRY& e) { return std::string(reinterpret_cast<const char*>(e.Ssid), e.SsidLen); }

TEST_F(ScanAir, FourAccessPointsOneHiddenAreFoundAndEveryProbeRequestDissects) {
    const std::string path = ::testing::TempDir() + "scan_air_" + std::to_string(getpid()) + ".pcap";
    {
        kxsim::Medium air(5);
        ASSERT_TRUE(air.OpenPcap(path));
        air.SetDefaultLink(kxsim::Medium::Link{-52, 0.0, 0});
        device_->AttachRadio(&air, 6);
        kxpeer::AccessPoint ap1(air, Ap("kx-one", 1, 1));
        kxpeer::AccessPoint ap6(air, Ap("kx-six", 6, 6));
        kxpeer::AccessPoint ap11(air, Ap("kx-hidden", 11, 11, true));
        kxpeer::AccessPoint ap36(air, Ap("kx-five", 36, 36));
        // The operating system's extra element (WPS) rides along in every probe request.
        PVOID ie = nullptr;
        ASSERT_EQ(PlatformAllocateMemory(pAd, &ie, sizeof(kWpsIe), KxTag("31KX")), NDIS_STATUS_SUCCESS);
        std::memcpy(ie, kWpsIe, sizeof(kWpsIe));
        pPort->AdditionalIEData = static_cast<PUCHAR>(ie);
        pPort->AdditionalIEDataLength = sizeof(kWpsIe);

        const MLME_SCAN_REQ_STRUCT r = ScanRequest(SCAN_ACTIVE, {"", "kx-hidden"});
        ASSERT_TRUE(MlmeEnqueue(pAd, pPort, MLME_MACHINE_SYNC, KX2_MLME_SCAN_REQ, sizeof(r), &r));
        for (int i = 0; i < 6000 && !(confirms_.size() == 1 && pPort->Mlme.SyncMachine.CurrState == SYNC_IDLE); ++i)
            RunMs(1);
        RunMs(20);
        device_->AttachRadio(nullptr, 0);
        air.ClosePcap();
    }
    // All four networks, the hidden one learnt from its answer to the second pass's directed probe.
    struct Want {
        uint8_t last;
        const char* ssid;
        UCHAR channel;
    } wants[] = {{1, "kx-one", 1}, {6, "kx-six", 6}, {11, "kx-hidden", 11}, {36, "kx-five", 36}};
    EXPECT_EQ(pAd->ScanTab.BssNr, 4);
    for (const Want& w : wants) {
        SCOPED_TRACE(w.ssid);
        const BSS_ENTRY* e = Find(w.last);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(SsidOf(*e), w.ssid);
        EXPECT_EQ(e->Channel, w.channel);
        EXPECT_EQ(e->bHidden, w.last == 11 ? 1 : 0);
        EXPECT_EQ(e->Rssi, -52) << "the signal the medium gave, carried in the chip's receive descriptor";
    }
    ASSERT_EQ(confirms_.size(), 1u);
    EXPECT_EQ(confirms_[0].MsgType, KX2_SCAN_CONF);
    EXPECT_EQ(confirms_[0].Status, MLME_SUCCESS);
    EXPECT_FALSE(KX_TEST_FLAG(pAd, fZPMP_ADAPTER_BSS_SCAN_IN_PROGRESS));
    ASSERT_FALSE(tunes_.empty());
    EXPECT_EQ(tunes_.back(), 6) << "back on the operating channel";
    EXPECT_EQ(pAd->HwCfg.LatchRfRegs.Channel, 6);
    EXPECT_EQ(pPort->AdditionalIEData, nullptr) << "the extra elements end with the scan";
    EXPECT_TRUE(Violations().empty());

    // The probe requests the chip sent: one wildcard per channel of the first pass (the directed one as well
    // once the hidden beacon was heard), the directed one again on channel 11 in the second pass.
    std::vector<std::pair<UCHAR, std::string>> probes;
    for (const kxdev::TxFrameRecord& f : frames_[kxdev::kEndpointMgmtAndData0]) {
        if (f.frame.size() < 26 || f.frame[0] != (kSubtypeProbeReq << 4)) continue;
        probes.push_back({f.frame[25] == 0 ? UCHAR(0) : UCHAR(1),
                          std::string(f.frame.begin() + 26, f.frame.begin() + 26 + f.frame[25])});
    }
    ASSERT_GE(probes.size(), 15u);
    size_t directed = 0;
    for (const auto& p : probes) directed += p.second == "kx-hidden" ? 1 : 0;
    EXPECT_GE(directed, 2u);

    if (!HaveTshark()) GTEST_SKIP() << "tshark is not installed";
    const auto frames = Dissect(path);
    ASSERT_FALSE(frames.empty());
    for (size_t i = 0; i < frames.size(); ++i) {
        EXPECT_FALSE(frames[i].malformed) << "frame " << i + 1;
        EXPECT_FALSE(frames[i].expertError) << "frame " << i + 1;
    }
    std::istringstream in(
        RunCommand("tshark -n -r " + path +
                   " -Y wlan.fc.type_subtype==4 -T fields -E separator=/t -e radiotap.channel.freq "
                   "-e wlan.tag.length -e wlan.supported_rates -e wlan.ht.capabilities -e wlan.extcap "
                   "-e wps.version 2>/dev/null"));
    std::string line;
    size_t seen = 0;
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        std::string freq, lengths, rates, ht, extcap, wps;
        std::getline(ls, freq, '\t');
        std::getline(ls, lengths, '\t');
        std::getline(ls, rates, '\t');
        std::getline(ls, ht, '\t');
        std::getline(ls, extcap, '\t');
        std::getline(ls, wps, '\t');
        SCOPED_TRACE(line);
        const bool band5 = std::stoi(freq) > 5000;
        EXPECT_FALSE(rates.empty());
        EXPECT_FALSE(ht.empty()) << "HT capabilities";
        EXPECT_EQ(extcap.empty(), band5) << "extended capabilities on 2.4 GHz only";
        EXPECT_EQ(wps, "0x10") << "the WPS element";
        ++seen;
    }
    EXPECT_EQ(seen, probes.size());
    if (!HasFailure()) unlink(path.c_str());
}

}  // namespace test_scan_air
}  // namespace kxtest
