// The ad hoc half of the idle beacon action on an adapter the host initialised over the emulated chip. The
// beacons are those a simulated IBSS station sends, read by the driver's own beacon parser as the idle
// action does. Effects read: the port's BSSID and link state, the status indications the operating system
// received, the MAC table, the emulated chip's WTBL (receive entry and WEP key), the block-ack table and
// the adapter's ad hoc peer list.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "driver/chip/phy_cfg.h"
#include "driver/frame/nic_cfg.h"
#include "driver/frame/user_cfg.h"
#include "driver/linkext/ba_table.h"
#include "driver/mlme/bss_table.h"
#include "driver/mlme/sync.h"
#include "driver/softap/mac_table.h"
#include "driver/sta/sanity.h"
#include "platform/ndis/dot11_attrs.h"
#include "platform/ndis/dot11_status.h"
#include "platform/ndis/nbl_host.h"
#include "sim/air/medium.h"
#include "sim/device/wtbl_model.h"
#include "sim/peers/ibss_station.h"
#include "tests/support/host_fixture.h"

namespace test_adhoc_beacon_host {

using kxpeer::Mac;
constexpr Mac kBssid5 = {0x02, 0x00, 0x00, 0x00, 0x00, 0x05};
constexpr Mac kBssid7 = {0x02, 0x00, 0x00, 0x00, 0x00, 0x07};

class AdhocBeaconHost : public kxtest::HostFixture {
  protected:
    AdhocBeaconHost() : HostFixture(36) {}
    void SetUp() override {
        HostFixture::SetUp();
        pPort->OpStatusFlags |= fOP_STATUS_ADHOC_ON;
        pPort->OpStatusFlags &= ~fOP_STATUS_INFRA_ON;
        std::memcpy(pPort->PortCfg.Ssid, "kx-adhoc", 8);
        pPort->PortCfg.SsidLen = 8;
        pPort->PortCfg.WepStatus = DOT11_CIPHER_ALGO_NONE;
        pPort->Channel = pPort->CentralChannel = 6;
        pPort->CommonCfg.BeaconPeriod = 100;
        air_ = std::make_unique<kxsim::Medium>(3);
    }
    void TearDown() override {
        stations_.clear();
        air_.reset();
        HostFixture::TearDown();
    }
    kxpeer::IbssStation& Station(const Mac& bssid, uint8_t last, bool privacy = false, bool ht = false) {
        kxpeer::IbssConfig c;
        c.name = "ibss" + std::to_string(last);
        c.bssid = bssid;
        c.address = {0x02, 0x33, 0x44, 0x55, 0x66, last};
        c.privacy = privacy;
        c.ht = ht;
        stations_.push_back(std::make_unique<kxpeer::IbssStation>(*air_, c));
        return *stations_.back();
    }
    void OwnBssid(const Mac& b) { std::memcpy(pPort->PortCfg.Bssid, b.data(), 6); }
    Mac PortBssid() const {
        Mac m;
        std::memcpy(m.data(), pPort->PortCfg.Bssid, 6);
        return m;
    }
    // The station's next beacon through the driver's parser into the ad hoc half of the idle action, the
    // way the idle action calls it: the merge check for another BSSID, then, for the port's own BSSID (also
    // after a merge), the link and the peer.
    BOOLEAN Hear(const kxpeer::IbssStation& s, UCHAR wcid = 255) {
        const kxpeer::Bytes f = s.BeaconFrame();
        auto e = std::make_unique<MLME_QUEUE_ELEM>();
        e->Machine = MLME_MACHINE_SYNC;
        e->MsgType = KX2_PEER_BEACON;
        e->Channel = 6;
        e->Wcid = wcid;
        e->Rssi0 = e->Rssi1 = e->Rssi2 = -40;
        e->MsgLen = static_cast<ULONG>(f.size());
        std::memcpy(e->Msg, f.data(), f.size());
        std::vector<UCHAR> var(MAX_VIE_LEN), wsc1(MAX_WSC_IE_LEN), wsc2(MAX_WSC_IE_LEN);
        PEER_BEACON_FIELDS fields{};
        fields.pVarIE = var.data();
        fields.pBcnWscIE = wsc1.data();
        fields.pProbeRspWscIE = wsc2.data();
        EXPECT_TRUE(MlmeSyncPeerBeaconAndProbeRspSanity(pAd, pPort, e->Msg, e->MsgLen, 6, &fields));
        if (std::memcmp(fields.Bssid, pPort->PortCfg.Bssid, 6) != 0) {
            if (!MlmeSyncAdhocPeerBeacon(pAd, pPort, e.get(), &fields, FALSE)) return FALSE;
            if (std::memcmp(fields.Bssid, pPort->PortCfg.Bssid, 6) != 0) return TRUE;  // no merge
        }
        return MlmeSyncAdhocPeerBeacon(pAd, pPort, e.get(), &fields, TRUE);
    }
    static std::vector<NDIS_STATUS> Codes(size_t from) {
        std::vector<NDIS_STATUS> out;
        const auto all = kxsim::NdisHostStatusIndications();
        for (size_t i = from; i < all.size(); ++i) out.push_back(all[i].code);
        return out;
    }
    static size_t Mark() { return kxsim::NdisHostStatusIndications().size(); }
    static bool Has(const std::vector<NDIS_STATUS>& v, NDIS_STATUS c) {
        return std::find(v.begin(), v.end(), c) != v.end();
    }
    PMAC_TAB_ENTRY Entry(const kxpeer::IbssStation& s) { return MacTableLookup(pAd, pPort, s.Address().data()); }
    bool OnPeerList(const kxpeer::IbssStation& s) {
        for (ADHOC_PEER_RECORD* p = pAd->pAdhocPeerInUse; p != nullptr; p = p->pNext)
            if (std::memcmp(p->Addr, s.Address().data(), 6) == 0) return true;
        return false;
    }

    std::unique_ptr<kxsim::Medium> air_;
    std::vector<std::unique_ptr<kxpeer::IbssStation>> stations_;
};

TEST_F(AdhocBeaconHost, TheSmallerBssidMergesIntoTheLargerOneAndIndicatesTheRoam) {
    OwnBssid(kBssid5);
    const auto& seven = Station(kBssid7, 7);
    const size_t mark = Mark();
    EXPECT_TRUE(Hear(seven));
    EXPECT_EQ(PortBssid(), kBssid7);
    const auto codes = Codes(mark);
    ASSERT_GE(codes.size(), 2u);
    EXPECT_EQ(codes[0], NDIS_STATUS_DOT11_ROAMING_START);
    EXPECT_EQ(codes[1], NDIS_STATUS_DOT11_ROAMING_COMPLETION);
    EXPECT_TRUE(Has(codes, NDIS_STATUS_DOT11_LINK_QUALITY)) << "the link to the merged IBSS";
    EXPECT_EQ(pPort->bAdhocMerged, 0) << "the merge's mark ends with the frame";
    // From here on the frame is of our BSSID: the link is up and the station is a peer.
    EXPECT_NE(pPort->OpStatusFlags & fOP_STATUS_MEDIA_CONNECTED, 0u);
    EXPECT_NE(Entry(seven), nullptr);
    EXPECT_NE(BssTableSearch(pAd, pPort, &pAd->ScanTab, kBssid7.data(), 6), BSS_NOT_FOUND);
}

TEST_F(AdhocBeaconHost, TheLargerBssidStaysAndADifferentCipherNeverMerges) {
    struct Case {
        const char* what;
        Mac own, theirs;
        bool privacy;
        BOOLEAN kept;
    } cases[] = {
        {"we hold the larger BSSID", kBssid7, kBssid5, false, TRUE},
        {"a WEP IBSS while we are open", kBssid5, kBssid7, true, FALSE},
        {"the broadcast address as BSSID", kBssid5, kxpeer::kBroadcastMac, false, FALSE},
        {"a group address as BSSID", kBssid5, {0x03, 0, 0, 0, 0, 0x09}, false, FALSE},
    };
    uint8_t last = 20;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OwnBssid(c.own);
        const auto& s = Station(c.theirs, ++last, c.privacy);
        const size_t mark = Mark();
        EXPECT_EQ(Hear(s), c.kept);
        EXPECT_EQ(PortBssid(), c.own);
        EXPECT_TRUE(Codes(mark).empty());
        EXPECT_EQ(Entry(s), nullptr);
        EXPECT_EQ(pPort->OpStatusFlags & fOP_STATUS_MEDIA_CONNECTED, 0u);
    }
}

TEST_F(AdhocBeaconHost, AWepPeerGetsItsEntryReceiveEntryKeyListPlaceAndHtBlockAck) {
    OwnBssid(kBssid5);
    pPort->PortCfg.WepStatus = DOT11_CIPHER_ALGO_WEP40;
    pPort->PortCfg.DefaultKeyId = 2;
    CIPHER_KEY& k = pPort->SharedKey[2];
    k.CipherAlg = CIPHER_WEP64;
    k.KeyLen = 5;
    const UCHAR key[5] = {0x11, 0x22, 0x33, 0x44, 0x55};
    std::memcpy(k.Key, key, 5);
    pPort->CommonCfg.PhyMode = PHY_11BGN_MIXED;
    pAd->StaCfg.bAdhocNMode = TRUE;
    pPort->CommonCfg.DesiredHtPhy.MCSSet[0] = 0xFF;
    pPort->CommonCfg.BACapability |= BA_CAP_AUTO_BA | (32u << 8);
    const auto& peer = Station(kBssid5, 9, true, true);

    EXPECT_TRUE(Hear(peer));
    PMAC_TAB_ENTRY e = Entry(peer);
    ASSERT_NE(e, nullptr);
    host_.Run(kxsim::Ms(50));  // anything the command thread was asked to do for the chip
    const auto& wtbl = host_.Chip()->Wtbl();
    EXPECT_EQ(wtbl.FindPeer(peer.Address().data()), std::optional<uint32_t>(e->wcid));
    const auto installed = wtbl.KeyOf(e->wcid);
    ASSERT_TRUE(installed.has_value());
    EXPECT_EQ(installed->keyIndex, 2);
    EXPECT_EQ(installed->material, std::vector<uint8_t>(key, key + 5));
    EXPECT_TRUE(OnPeerList(peer));
    // HT: the peer's MCS 0-7 in common, its first block-ack session on TID 0.
    EXPECT_EQ(READ_PHY_CFG_MODE(pAd, &e->TxPhyCfg), MODE_HTMIX);
    EXPECT_EQ(READ_PHY_CFG_MCS(pAd, &e->TxPhyCfg), 7u);
    EXPECT_TRUE(pAd->StaActive.SupportedHtPhy.bHtEnable);
    EXPECT_EQ(e->TXBAbitmap, 0x1);
    const UCHAR ori = e->BAOriWcidArray[0];
    ASSERT_NE(ori, 0);
    EXPECT_EQ(pPort->BATable.BAOriEntry[ori].TID, 0);
    EXPECT_EQ(pPort->BATable.BAOriEntry[ori].Wcid, e->wcid);
    for (UCHAR tid = 1; tid < NUM_OF_TID; ++tid) EXPECT_EQ(e->BAOriWcidArray[tid], 0) << int(tid);
    EXPECT_EQ(pPort->CommonCfg.BaLimit, 14);

    // The peer's next beacon, now known to the hardware: no second session, no second list record.
    const ULONG listed = pAd->AdhocPeerInUseCount;
    EXPECT_TRUE(Hear(peer, e->wcid));
    EXPECT_EQ(pAd->AdhocPeerInUseCount, listed);
    EXPECT_EQ(e->TXBAbitmap, 0x1);
}

TEST_F(AdhocBeaconHost, ABeaconFromAGroupAddressAdmitsNoPeer) {
    OwnBssid(kBssid5);
    pAd->pNicCfg->NdisVersion = NDIS_VERSION_6_20;  // every new peer would be indicated
    pAd->AdhocCreator = 0;
    for (const Mac& from : {kxpeer::kBroadcastMac, Mac{0x01, 0x00, 0x5E, 0x00, 0x00, 0x01}}) {
        kxpeer::IbssConfig c;
        c.name = "group";
        c.bssid = kBssid5;
        c.address = from;
        stations_.push_back(std::make_unique<kxpeer::IbssStation>(*air_, c));
        const auto& s = *stations_.back();
        const size_t mark = Mark();
        const ULONG listed = pAd->AdhocPeerInUseCount;
        const auto before = host_.Chip()->Wtbl().FindPeer(from.data());  // the port's own broadcast entry
        EXPECT_FALSE(Hear(s));
        EXPECT_EQ(Entry(s), nullptr);
        host_.Run(kxsim::Ms(50));
        EXPECT_EQ(host_.Chip()->Wtbl().FindPeer(from.data()), before) << "no receive entry";
        EXPECT_EQ(pAd->AdhocPeerInUseCount, listed);
        EXPECT_FALSE(Has(Codes(mark), NDIS_STATUS_DOT11_ASSOCIATION_START));
        EXPECT_EQ(pPort->OpStatusFlags & fOP_STATUS_MEDIA_CONNECTED, 0u);
    }
}

TEST_F(AdhocBeaconHost, NewPeersAreIndicatedByNdisVersionAndRole) {
    struct Case {
        const char* what;
        ULONG ndis;
        UCHAR creator;
        bool indicated;
    } cases[] = {
        {"NDIS 6.20", NDIS_VERSION_6_20, 1, true},
        {"NDIS 6.30, we formed the IBSS", NDIS_VERSION_6_30, 1, false},
        {"NDIS 6.30, we joined it", NDIS_VERSION_6_30, 0, true},
        {"NDIS 6.40", 0x00060028, 0, false},
    };
    OwnBssid(kBssid5);
    uint8_t last = 40;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        pAd->pNicCfg->NdisVersion = c.ndis;
        pAd->AdhocCreator = c.creator;
        const auto& s = Station(kBssid5, ++last);
        const size_t mark = Mark();
        EXPECT_TRUE(Hear(s));
        ASSERT_NE(Entry(s), nullptr);
        const auto codes = Codes(mark);
        EXPECT_EQ(Has(codes, NDIS_STATUS_DOT11_ASSOCIATION_START), c.indicated);
        EXPECT_EQ(Has(codes, NDIS_STATUS_DOT11_ASSOCIATION_COMPLETION), c.indicated);
    }
}

TEST_F(AdhocBeaconHost, TenEarlyBeaconsAmongTwoPeersSetTheEarlyBeaconMark) {
    OwnBssid(kBssid5);
    const auto& a = Station(kBssid5, 51);
    const auto& b = Station(kBssid5, 52);
    ASSERT_TRUE(Hear(a));
    ASSERT_TRUE(Hear(b));
    const UCHAR wcid = Entry(a)->wcid;
    // Beacons of a that come at once, sooner than its beacon period: nine do not yet set the mark.
    for (int i = 0; i < 9; ++i) Hear(a, wcid);
    EXPECT_EQ(pAd->bAdhocEarlyBeacon, 0);
    Hear(a, wcid);
    EXPECT_EQ(pAd->bAdhocEarlyBeacon, 1);
    // A beacon on time lowers the count again.
    host_.Run(kxsim::Ms(200));
    Hear(a, wcid);
    EXPECT_EQ(pAd->AdhocEarlyBeaconCount, 9);
}

TEST_F(AdhocBeaconHost, AFullMacTableDropsTheNewPeer) {
    OwnBssid(kBssid5);
    std::vector<PMAC_TAB_ENTRY> taken;
    for (UCHAR i = 0; i < MAX_LEN_OF_MAC_TABLE; ++i) {
        const UCHAR addr[6] = {0x02, 0x77, 0, 0, 0, i};
        PMAC_TAB_ENTRY e = MacTableInsertEntry(pAd, pPort, addr, TRUE);
        if (e == nullptr) break;
        taken.push_back(e);
    }
    const auto& s = Station(kBssid5, 60);
    EXPECT_FALSE(Hear(s));
    EXPECT_EQ(Entry(s), nullptr);
    EXPECT_FALSE(OnPeerList(s));
    for (PMAC_TAB_ENTRY e : taken) {
        UCHAR addr[6];
        std::memcpy(addr, e->Addr, 6);
        MacTableDeleteAndResetEntry(pAd, pPort, e->wcid, addr, TRUE);
    }
    host_.Run(kxsim::Ms(50));
    EXPECT_TRUE(Hear(s)) << "tried again at its next beacon";
    EXPECT_NE(Entry(s), nullptr);
}

}  // namespace test_adhoc_beacon_host
