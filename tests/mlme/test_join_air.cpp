// A join over the simulated air with an access point that hides its SSID: the join's probe request and its
// saved copy, the hidden beacon that makes the join send it again, the probe response that completes the
// join (KX2_JOIN_CONF with status 0 and the AP's address); then an association request built from what the
// join agreed (MlmeAux) goes out through the driver's management path and tshark dissects it.
#include <unistd.h>

#include <sstream>
#include <string>

#include "driver/frame/ndis_common.h"
#include "driver/frame/nic_cfg.h"
#include "tests/mlme/air_fixture.h"
#include "tests/support/tshark_oracle.h"

namespace kxtest {
namespace test_join_air {

constexpr UCHAR kSubtypeProbeReq = 4;
constexpr UCHAR kSubtypeAssocReq = 0;
const char* const kSsid = "kx-hidden";

class JoinAir : public MlmeAirFixture {
  protected:
    void SetUp() override {
        MlmeAirFixture::SetUp();
        if (HasFatalFailure()) return;
        // The connection-control side's part: the hidden network is candidate 0, asked for by name.
        pPort->bHiddenNetworkEnabled = TRUE;
        DOT11_SSID& d = pPort->PortCfg.DesiredSSID;
        d.uSSIDLength = static_cast<ULONG>(std::strlen(kSsid));
        std::memcpy(d.ucSSID, kSsid, d.uSSIDLength);
        BSS_TABLE& t = pPort->MlmeAux.SsidBssTab;
        t.BssNr = 1;
        BSS_ENTRY& e = t.BssEntry[0];
        const kxpeer::ApConfig c = Ap(kSsid, 6, 6, true);
        std::memcpy(e.Bssid, c.bssid.data(), 6);
        e.SsidLen = static_cast<UCHAR>(std::strlen(kSsid));
        std::memcpy(e.Ssid, kSsid, e.SsidLen);
        e.Channel = e.CentralChannel = 6;
        e.BssType = 1;
        e.bHidden = 1;
        pPort->CommonCfg.DesiredHtPhy.bHtEnable = TRUE;
        pPort->CommonCfg.DesiredHtPhy.ShortGIfor20 = 1;
    }
    // The probe requests the chip sent, with their SSIDs and Address 1.
    struct Probe {
        std::string ssid;
        std::vector<UCHAR> addr1;
        std::vector<UCHAR> bytes;
    };
    std::vector<Probe> Probes() const {
        std::vector<Probe> out;
        for (const kxdev::TxFrameRecord& f : frames_.at(kxdev::kEndpointMgmtAndData0)) {
            if (f.frame.size() < 26 || f.frame[0] != (kSubtypeProbeReq << 4)) continue;
            out.push_back({std::string(f.frame.begin() + 26, f.frame.begin() + 26 + f.frame[25]),
                           std::vector<UCHAR>(f.frame.begin() + 4, f.frame.begin() + 10), f.frame});
        }
        return out;
    }
    // An association request from MlmeAux: capability, listen interval, SSID, the agreed rates and HT
    // capabilities, put together with the MLME's frame builder.
    ULONG BuildAssocRequest(PUCHAR buf) {
        const MLME_AUX& aux = pPort->MlmeAux;
        MlmeInitMgmtHeader(pAd, pPort, buf, kSubtypeAssocReq, 0, aux.Bssid, aux.Bssid);
        const USHORT capability = aux.CapabilityInfo;
        const USHORT listen = 10;
        const UCHAR ssidHdr[2] = {0, aux.SsidLen};
        const UCHAR supHdr[2] = {1, aux.SupRateLen};
        const UCHAR extHdr[2] = {50, aux.ExtRateLen};
        const UCHAR htHdr[2] = {45, SIZE_HT_CAP_IE};
        ULONG len = 0;
        MlmeBuildOutgoingFrame(buf + 24, &len, ULONG(2), reinterpret_cast<const UCHAR*>(&capability), ULONG(2),
                               reinterpret_cast<const UCHAR*>(&listen), ULONG(2), ssidHdr, ULONG(aux.SsidLen), aux.Ssid,
                               ULONG(2), supHdr, ULONG(aux.SupRateLen), aux.SupRate, MLME_END_OF_ARGS);
        ULONG more = 0;
        if (aux.ExtRateLen != 0) {
            MlmeBuildOutgoingFrame(buf + 24 + len, &more, ULONG(2), extHdr, ULONG(aux.ExtRateLen), aux.ExtRate,
                                   MLME_END_OF_ARGS);
            len += more;
        }
        if (aux.HtCapabilityLen != 0) {
            MlmeBuildOutgoingFrame(buf + 24 + len, &more, ULONG(2), htHdr, ULONG(SIZE_HT_CAP_IE),
                                   reinterpret_cast<const UCHAR*>(&aux.HtCapability), MLME_END_OF_ARGS);
            len += more;
        }
        return 24 + len;
    }
};

TEST_F(JoinAir, AHiddenAccessPointIsJoinedThroughItsProbeResponse) {
    const std::string path = ::testing::TempDir() + "join_air_" + std::to_string(getpid()) + ".pcap";
    NIC_CFG* pNic = pAd->pNicCfg;
    ASSERT_NE(pNic, nullptr);
    ASSERT_NE(pNic->OutBufferForSendProbeReq, nullptr) << "the saved probe request's buffer";
    const kxpeer::ApConfig cfg = Ap(kSsid, 6, 6, true);
    {
        kxsim::Medium air(7);
        ASSERT_TRUE(air.OpenPcap(path));
        air.SetDefaultLink(kxsim::Medium::Link{-48, 0.0, 0});
        device_->AttachRadio(&air, 6);
        kxpeer::AccessPoint ap(air, cfg);
        // The AP is off when the join starts: its first probe request goes unanswered, so that the first
        // frame heard is the hidden beacon.
        ap.SwitchOff();
        const ULONG idx = 0;
        ASSERT_TRUE(MlmeEnqueue(pAd, pPort, MLME_MACHINE_SYNC, KX2_MLME_JOIN_REQ, sizeof(idx), &idx));
        RunMs(5);
        ASSERT_EQ(pPort->Mlme.SyncMachine.CurrState, JOIN_WAIT_BEACON);
        const std::vector<Probe> first = Probes();
        ASSERT_EQ(first.size(), 1u);
        EXPECT_EQ(first[0].ssid, kSsid);
        EXPECT_EQ(first[0].addr1, std::vector<UCHAR>(cfg.bssid.begin(), cfg.bssid.end())) << "directed to the AP";
        ASSERT_EQ(pNic->OutBufferForSendProbeReqLen, first[0].bytes.size());
        // The copy is the frame as sent, but for the duration and sequence number the transmit path gives it.
        std::vector<UCHAR> saved(pNic->OutBufferForSendProbeReq,
                                 pNic->OutBufferForSendProbeReq + pNic->OutBufferForSendProbeReqLen);
        std::vector<UCHAR> sent = first[0].bytes;
        for (const size_t i : {2, 3, 22, 23}) saved[i] = sent[i] = 0;
        EXPECT_EQ(saved, sent);

        ap.SwitchOn();
        for (int i = 0; i < 3000 && confirms_.empty(); ++i) RunMs(1);
        // Only a join that ended well has agreed anything to associate with.
        ASSERT_EQ(confirms_.size(), 1u);
        ASSERT_EQ(confirms_[0].Status, MLME_SUCCESS);
        ASSERT_NE(pPort->MlmeAux.SupRateLen, 0) << "the hidden network's rates were kept";

        // After the join, the association request from what it agreed.
        PUCHAR buf = nullptr;
        ASSERT_EQ(MlmeAllocateMemoryEx(pAd, MlmeLocation(90, __LINE__), reinterpret_cast<PVOID*>(&buf)),
                  NDIS_STATUS_SUCCESS);
        const ULONG len = BuildAssocRequest(buf);
        NdisCommonMiniportMMRequest(pAd, buf, len, 0);
        MlmeFreeMemory(pAd, buf);
        RunMs(20);
        device_->AttachRadio(nullptr, 0);
        air.ClosePcap();
    }
    ASSERT_EQ(confirms_.size(), 1u);
    EXPECT_EQ(confirms_[0].MsgType, KX2_JOIN_CONF);
    EXPECT_EQ(confirms_[0].Status, MLME_SUCCESS);
    ASSERT_EQ(confirms_[0].Body.size(), 8u);
    EXPECT_EQ(std::vector<UCHAR>(confirms_[0].Body.begin() + 2, confirms_[0].Body.end()),
              std::vector<UCHAR>(cfg.bssid.begin(), cfg.bssid.end()))
        << "the transmitter address of the AP's frame";
    EXPECT_EQ(pPort->Mlme.SyncMachine.CurrState, SYNC_IDLE);
    EXPECT_EQ(pPort->bStartJoin, 0);
    const std::vector<Probe> all = Probes();
    ASSERT_GE(all.size(), 2u) << "the hidden beacon made the join ask again";
    for (const Probe& p : all) EXPECT_EQ(p.ssid, kSsid);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(pPort->MlmeAux.Ssid), pPort->MlmeAux.SsidLen), kSsid);
    EXPECT_EQ(pPort->MlmeAux.HtCapabilityLen, SIZE_HT_CAP_IE) << "the AP offers HT";
    EXPECT_TRUE(Violations().empty());

    if (!HaveTshark()) GTEST_SKIP() << "tshark is not installed";
    const auto frames = Dissect(path);
    ASSERT_FALSE(frames.empty());
    size_t assoc = 0;
    for (size_t i = 0; i < frames.size(); ++i) {
        EXPECT_FALSE(frames[i].malformed) << "frame " << i + 1;
        EXPECT_FALSE(frames[i].expertError) << "frame " << i + 1;
        assoc += frames[i].typeSubtype == "0x0000" ? 1 : 0;
    }
    EXPECT_EQ(assoc, 1u);
    std::istringstream in(RunCommand("tshark -n -r " + path +
                                     " -Y wlan.fc.type_subtype==0 -T fields -E separator=/t -e wlan.ssid "
                                     "-e wlan.supported_rates -e wlan.ht.capabilities -e wlan.ht.mcsset.rxbitmask.0to7 "
                                     "2>/dev/null"));
    std::string ssid, rates, ht, mcs;
    std::getline(in, ssid, '\t');
    std::getline(in, rates, '\t');
    std::getline(in, ht, '\t');
    std::getline(in, mcs);
    EXPECT_EQ(ssid, "6b782d68696464656e") << "tshark prints the SSID's bytes";
    EXPECT_FALSE(rates.empty());
    EXPECT_FALSE(ht.empty()) << "the agreed HT capabilities";
    EXPECT_EQ(mcs, "0x000000ff") << "one receive path: MCS 0-7";
    if (!HasFailure()) unlink(path.c_str());
}

}  // namespace test_join_air
}  // namespace kxtest
