// The TDLS link table in the shared core: the search table (buckets, collisions, the free list), the
// transmit-side lookup, learning, the search-table retries, the idle ageing of a connected link (29 seconds
// keep it, the 30th ends it), a refusal that must not take down a link already up, and the teardown of
// every link. Effects read: the link slots, the search table and the messages left in the MLME queue.
#include <gtest/gtest.h>

#include <cstring>

#include "driver/linkext/linkext.h"
#include "driver/linkext/tdls.h"
#include "driver/mlme/mlme.h"
#include "driver/softap/mac_table.h"
#include "driver/sta/cntl.h"
#include "tests/support/adapter_fixture.h"
#include "tests/support/mlme_queue_probe.h"

namespace kxtest {
namespace test_tdls_link {

constexpr UCHAR kOwn[6] = {0x02, 0x00, 0x4C, 0x00, 0x00, 0x01};
constexpr UCHAR kPeer[6] = {0x02, 0x00, 0x4C, 0x00, 0x00, 0x02};
constexpr UCHAR kBssid[6] = {0x02, 0xA0, 0x00, 0x00, 0x00, 0x01};

class TdlsLinkTable : public AdapterFixture {
  protected:
    void SetUp() override {
        AdapterFixture::SetUp();
        ASSERT_EQ(MlmeQueueInitialize(&pAd->Mlme.Queue), NDIS_STATUS_SUCCESS);
        ASSERT_EQ(TdlsInit(pAd), NDIS_STATUS_SUCCESS);
        ASSERT_NE(pAd->StaCfg.pTdlsSearchEntryPool, nullptr);
        std::memcpy(pPort->CurrentAddress, kOwn, 6);
        std::memcpy(pPort->PortCfg.Bssid, kBssid, 6);
        pPort->DLSCapable = 1;
        pPort->DirectMode = 1;
        pPort->OpStatusFlags |= fOP_STATUS_INFRA_ON;
    }
    void TearDown() override {
        TdlsSearchTabDestory(pAd);
        AdapterFixture::TearDown();
    }
    TdlsLinkEntry& Connected(ULONG i, const UCHAR* peer) {
        TdlsLinkEntry& t = pAd->StaCfg.TDLSEntry[i];
        std::memcpy(t.MacAddr, peer, 6);
        t.Valid = 1;
        t.Status = TDLS_MODE_CONNECTED;
        return t;
    }
};

TEST_F(TdlsLinkTable, SearchTableBucketsCollisionsAndFreeList) {
    STA_CFG& c = pAd->StaCfg;
    EXPECT_EQ(c.TdlsSearchEntryFreeList.Number, TDLS_SEARCH_ENTRY_NUM);
    EXPECT_TRUE(TdlsSearchTabInsert(pAd, kPeer));
    EXPECT_TRUE(TdlsSearchTabLookup(pAd, kPeer));
    EXPECT_FALSE(TdlsSearchTabInsert(pAd, kPeer)) << "known already";
    // Same XOR of the six bytes: the colliding address is not learned.
    const UCHAR twin[6] = {0x00, 0x02, 0x4C, 0x00, 0x00, 0x02};
    EXPECT_FALSE(TdlsSearchTabInsert(pAd, twin));
    EXPECT_FALSE(TdlsSearchTabLookup(pAd, twin));
    EXPECT_EQ(c.TdlsSearchEntryFreeList.Number, TDLS_SEARCH_ENTRY_NUM - 1);
    // Deleting the twin removes the entry of its bucket all the same, and says it was another one.
    EXPECT_FALSE(TdlsSearchTabDelete(pAd, twin));
    EXPECT_FALSE(TdlsSearchTabLookup(pAd, kPeer));
    EXPECT_TRUE(TdlsSearchTabDelete(pAd, kPeer)) << "an empty bucket";
    EXPECT_EQ(c.TdlsSearchEntryFreeList.Number, TDLS_SEARCH_ENTRY_NUM);
}

TEST_F(TdlsLinkTable, LookupsAndTokens) {
    EXPECT_EQ(TdlsSearchLinkId(pAd, kPeer), -1);
    EXPECT_EQ(TdlsLinkSearch(pAd, kPeer), -1);
    TdlsLinkEntry& t = Connected(2, kPeer);
    t.Status = TDLS_MODE_WAIT_ADD;
    EXPECT_EQ(TdlsSearchLinkId(pAd, kPeer), 2);
    EXPECT_EQ(TdlsLinkSearch(pAd, kPeer), -1) << "not up yet";
    for (UCHAR s : {TDLS_MODE_CONNECTED, TDLS_MODE_TEARDOWN_SENT}) {
        t.Status = s;
        EXPECT_EQ(TdlsLinkSearch(pAd, kPeer), 2);
    }
    for (ULONG i = 0; i < MAX_NUM_OF_TDLS_ENTRY; ++i) pAd->StaCfg.TDLSEntry[i].Valid = 1;
    const UCHAR other[6] = {0x02, 0, 0, 0, 0, 9};
    EXPECT_EQ(TdlsSearchLinkId(pAd, other), static_cast<INT>(MAX_NUM_OF_TDLS_ENTRY)) << "full";
    // Dialog tokens run 1..255 and skip 0.
    pAd->StaCfg.TdlsDialogToken = 254;
    EXPECT_EQ(TdlsNextDialogToken(pAd), 255);
    EXPECT_EQ(TdlsNextDialogToken(pAd), 1);
}

TEST_F(TdlsLinkTable, LearningAsksOnceAndRetriesFiveTimesThenFreesTheSlot) {
    MlmeQueueProbe probe(pAd);
    TdlsDiscoveryPacketLearnAndCheck(pAd, kPeer);
    TdlsDiscoveryPacketLearnAndCheck(pAd, kPeer);
    EXPECT_EQ(probe.Count(MLME_MACHINE_CNTL, CNTL_ZEV_OID_N6_SET_DLS_PARAM), 1u);
    // While a learning call runs, another returns without learning.
    const UCHAR other[6] = {0x02, 0, 0, 0, 0, 9};
    pAd->StaCfg.bTdlsDiscoveryRunning = TRUE;
    TdlsDiscoveryPacketLearnAndCheck(pAd, other);
    pAd->StaCfg.bTdlsDiscoveryRunning = FALSE;
    EXPECT_FALSE(TdlsSearchTabLookup(pAd, other));
    // A slot reserved for the peer that never answers.
    TdlsLinkEntry& t = Connected(0, kPeer);
    t.Status = TDLS_MODE_WAIT_RESULT;
    TdlsSearchEntry* e = pAd->StaCfg.TdlsSearchTab[0x4C ^ 0x02 ^ 0x02].pHead;
    ASSERT_NE(e, nullptr);
    for (int retry = 0; retry < 5; ++retry) {
        e->LastRefTime = 0;  // more than 5 s ago
        TdlsSearchTabMaintenance(pAd);
    }
    EXPECT_EQ(probe.Count(MLME_MACHINE_CNTL, CNTL_ZEV_OID_N6_SET_DLS_PARAM), 6u);
    EXPECT_EQ(t.Valid, 1);
    TdlsSearchTabMaintenance(pAd);
    EXPECT_EQ(t.Valid, 0) << "the slot is given up after the fifth retry";
    EXPECT_EQ(probe.Count(MLME_MACHINE_CNTL, CNTL_ZEV_OID_N6_SET_DLS_PARAM), 6u);
}

TEST_F(TdlsLinkTable, TwentyNineSilentSecondsKeepTheLinkTheThirtiethEndsIt) {
    MacTabPoolInit(pAd);
    MlmeSyncInitMacTab(pPort);
    PMAC_TAB_ENTRY e = MacTableInsertEntryWithRole(pAd, pPort, kPeer, TRUE, ROLE_WLANIDX_CLIENT);
    ASSERT_NE(e, nullptr);
    e->ValidAsCLI = 1;
    TdlsLinkEntry& t = Connected(1, kPeer);
    t.Wcid = e->Aid;
    MlmeQueueProbe probe(pAd);
    for (int s = 1; s <= 29; ++s) TdlsLinkMaintenance(pAd);
    EXPECT_EQ(t.Valid, 1);
    e->NoDataIdleCount = 0;  // a frame from the peer
    for (int s = 1; s <= 29; ++s) TdlsLinkMaintenance(pAd);
    EXPECT_EQ(t.Valid, 1);
    EXPECT_EQ(probe.Count(MLME_MACHINE_TDLS, KX2_MLME_TDLS_TEARDOWN_REQ), 0u);
    TdlsLinkMaintenance(pAd);
    EXPECT_EQ(t.Valid, 0);
    EXPECT_EQ(t.Status, TDLS_MODE_NONE);
    EXPECT_EQ(probe.Count(MLME_MACHINE_TDLS, KX2_MLME_TDLS_TEARDOWN_REQ), 1u);
}

// A setup response with a failed status ends a setup in progress but leaves a link that is up alone.
TEST_F(TdlsLinkTable, FailedResponseEndsASetupButNotALinkThatIsUp) {
    auto failed = [&](USHORT status) {
        MLME_QUEUE_ELEM m{};
        const UCHAR f[38] = {0x08,
                             0x02,
                             0,
                             0,
                             kOwn[0],
                             kOwn[1],
                             kOwn[2],
                             kOwn[3],
                             kOwn[4],
                             kOwn[5],
                             kBssid[0],
                             kBssid[1],
                             kBssid[2],
                             kBssid[3],
                             kBssid[4],
                             kBssid[5],
                             kPeer[0],
                             kPeer[1],
                             kPeer[2],
                             kPeer[3],
                             kPeer[4],
                             kPeer[5],
                             0,
                             0,
                             0xAA,
                             0xAA,
                             0x03,
                             0,
                             0,
                             0,
                             0x89,
                             0x0D,
                             2,
                             12,
                             ACTION_TDLS_SETUP_RSP,
                             static_cast<UCHAR>(status),
                             0,
                             5};
        std::memcpy(m.Msg, f, sizeof(f));
        m.MsgLen = sizeof(f);
        TdlsPeerMsgAction(pAd, &m);
    };
    TdlsLinkEntry& t = Connected(0, kPeer);
    failed(37);
    EXPECT_EQ(t.Valid, 1);
    EXPECT_EQ(t.Status, TDLS_MODE_CONNECTED);
    t.Status = TDLS_MODE_WAIT_RESULT;
    failed(37);
    EXPECT_EQ(t.Valid, 0);
    EXPECT_EQ(t.Status, TDLS_MODE_NONE);
}

TEST_F(TdlsLinkTable, TearDownAllLinksEmptiesSlotsAndSearchTable) {
    Connected(0, kPeer).Status = TDLS_MODE_WAIT_ADD;
    ASSERT_TRUE(TdlsSearchTabInsert(pAd, kPeer));
    TdlsTearDownAllLinks(pAd, pPort, FALSE);
    EXPECT_EQ(pAd->StaCfg.TDLSEntry[0].Valid, 1) << "only connected links are told before leaving";
    TdlsTearDownAllLinks(pAd, pPort, TRUE);
    EXPECT_EQ(pAd->StaCfg.TDLSEntry[0].Valid, 0);
    EXPECT_FALSE(TdlsSearchTabLookup(pAd, kPeer));
    EXPECT_EQ(pAd->StaCfg.TdlsSearchEntryFreeList.Number, TDLS_SEARCH_ENTRY_NUM);
}

}  // namespace test_tdls_link
}  // namespace kxtest
