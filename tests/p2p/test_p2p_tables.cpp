// The peer, persistent-group, credential and discovery tables: refused addresses, tokens and roles of new
// peers, no duplicate of a peer in its table, delete semantics and the count, the search limits, and the
// utility's persistent-table buffer (its length, its count byte, entries without an address).
#include <cstring>
#include <vector>

#include "tests/p2p/p2p_fixture.h"

namespace test_p2p_tables {

using kxtest::Mac;

Mac Peer(UCHAR n) { return {0x02, 0x00, 0x00, 0x00, 0x01, n}; }

class P2pTablesTest : public kxtest::P2pCoreFixture {
  protected:
    void SetUp() override {
        P2pCoreFixture::SetUp();
        P2pInitConfig(pAd);
    }
    UCHAR Insert(const Mac& a, ULONG state = P2PSTATE_DISCOVERY) {
        return P2pGroupTabInsert(pAd, a.data(), state, nullptr, 0);
    }
    // Occupied peer slots, counted from the table itself.
    int Occupied() const {
        int n = 0;
        for (const auto& e : ctl->P2PTable.Client) n += e.P2pClientState != P2PSTATE_NONE;
        return n;
    }
    P2P_CLIENT_ENTRY& Client(UCHAR i) { return ctl->P2PTable.Client[i]; }
    P2P_DISCO_ENTRY& Disco(UCHAR i) { return ctl->P2PTable.DiscoEntry[i]; }
};

TEST_F(P2pTablesTest, ZeroGroupAndBroadcastAddressesAreRefusedEverywhere) {
    const Mac refused[] = {{0, 0, 0, 0, 0, 0},
                           {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
                           {0x01, 0x00, 0x5E, 0, 0, 1},
                           {0x33, 0x33, 0, 0, 0, 1}};
    for (const Mac& a : refused) {
        EXPECT_EQ(Insert(a), P2P_NO_ENTRY);
        EXPECT_EQ(P2pGroupTabSearch(pAd, a.data()), P2P_NO_ENTRY);
        EXPECT_EQ(P2pDiscoTabInsert(pAd, a.data(), nullptr, nullptr, 0), P2P_NO_ENTRY);
        EXPECT_EQ(P2pDiscoTabSearch(pAd, a.data(), nullptr, nullptr), P2P_NO_ENTRY);
        EXPECT_EQ(P2pDiscoTabSearch(pAd, nullptr, a.data(), nullptr), P2P_NO_ENTRY);
        UCHAR idx = 77;
        EXPECT_FALSE(P2pCrednEntrySearch(pAd, a.data(), &idx));
        EXPECT_EQ(idx, 77);
    }
    EXPECT_EQ(ctl->ClientNumber, 0);
    EXPECT_EQ(ctl->DiscoNumber, 0);
}

TEST_F(P2pTablesTest, NewPeersTakeTheFirstFreeSlotWithRuleTokenAndDefaults) {
    for (ULONG seed = 1; seed <= 300; ++seed) {
        RandomSeed(pAd, seed);
        P2pGroupTabInit(pAd);
        const ULONG state = seed % 2 ? P2PSTATE_DISCOVERY_GO : P2PSTATE_DISCOVERY_CLIENT;
        const UCHAR i = Insert(Peer(1), state);
        ASSERT_EQ(i, 0);
        EXPECT_GE(Client(i).GeneralToken, 1);
        EXPECT_LE(Client(i).GeneralToken, 245);
        EXPECT_EQ(Client(i).Rule, state == P2PSTATE_DISCOVERY_GO ? P2P_IS_GO : P2P_IS_CLIENT);
        EXPECT_EQ(Client(i).MyGOIndex, P2P_NO_ENTRY);
    }
    // A peer inserted without a state still occupies its slot: the next peer does not take it.
    P2pGroupTabInit(pAd);
    EXPECT_EQ(Insert(Peer(1), P2PSTATE_NONE), 0);
    EXPECT_EQ(Insert(Peer(2)), 1);
    EXPECT_EQ(ctl->ClientNumber, Occupied());
    // Inserting a known peer again updates it in place; a non-zero state replaces the old one, the SSID
    // length is stored even when 0.
    const UCHAR ssid[] = {'D', 'I', 'R', 'E', 'C', 'T', '-', 'z'};
    EXPECT_EQ(P2pGroupTabInsert(pAd, Peer(2).data(), P2PSTATE_GO_WPS, ssid, sizeof(ssid)), 1);
    EXPECT_EQ(Client(1).P2pClientState, P2PSTATE_GO_WPS);
    EXPECT_EQ(Client(1).SsidLen, 8);
    EXPECT_EQ(P2pGroupTabInsert(pAd, Peer(2).data(), P2PSTATE_NONE, nullptr, 0), 1);
    EXPECT_EQ(Client(1).P2pClientState, P2PSTATE_GO_WPS);
    EXPECT_EQ(Client(1).SsidLen, 0);
    EXPECT_EQ(ctl->ClientNumber, 2);
}

TEST_F(P2pTablesTest, FullTableDeleteSemanticsAndTheCount) {
    for (UCHAR n = 0; n < MAX_P2P_GROUP_SIZE; ++n) ASSERT_EQ(Insert(Peer(n)), n);
    EXPECT_EQ(Insert(Peer(200)), P2P_NO_ENTRY);
    EXPECT_EQ(ctl->ClientNumber, 30);
    struct Step {
        const char* name;
        UCHAR index;
        bool byAddress;
        UCHAR addrOf;
        UCHAR result;
        UCHAR count;
    } const steps[] = {
        {"by index", 4, false, 0, 4, 29},
        {"the same free slot again: count unchanged", 4, false, 0, 4, 29},
        {"by address", 255, true, 9, 9, 28},
        {"an address not in the table", 255, true, 250, 255, 28},
        {"index 30 without an address: nothing", 30, false, 0, 30, 28},
        {"index 200 without an address: nothing", 200, false, 0, 200, 28},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        const Mac a = Peer(s.addrOf);
        EXPECT_EQ(P2pGroupTabDelete(pAd, s.index, s.byAddress ? a.data() : nullptr), s.result);
        EXPECT_EQ(ctl->ClientNumber, s.count);
        EXPECT_EQ(Occupied(), s.count);
    }
    EXPECT_EQ(Client(4).P2pClientState, P2PSTATE_NONE);
    EXPECT_EQ(Client(4).Rule, P2P_IS_CLIENT);
    EXPECT_EQ(Client(4).MyGOIndex, P2P_NO_ENTRY);
    EXPECT_TRUE(P2pIsZeroAddr(Client(4).DevAddr));
    // A freed slot is taken again, the earliest first.
    EXPECT_EQ(Insert(Peer(201)), 4);
    EXPECT_EQ(Insert(Peer(202)), 9);
}

TEST_F(P2pTablesTest, AKnownPeerOrDeviceNeverTakesASecondSlot) {
    // A peer behind a freed earlier slot is updated where it is.
    EXPECT_EQ(Insert(Peer(1)), 0);
    EXPECT_EQ(Insert(Peer(2)), 1);
    P2pGroupTabDelete(pAd, 0, nullptr);
    EXPECT_EQ(Insert(Peer(2), P2PSTATE_GO_WPS), 1);
    EXPECT_EQ(Client(1).P2pClientState, P2PSTATE_GO_WPS);
    EXPECT_EQ(Occupied(), 1);
    EXPECT_EQ(ctl->ClientNumber, 1);
    // The same for a discovered device behind a freed slot.
    Disco(P2pDiscoTabInsert(pAd, Peer(1).data(), nullptr, nullptr, 0)).Valid = 1;
    Disco(P2pDiscoTabInsert(pAd, Peer(2).data(), nullptr, nullptr, 0)).Valid = 1;
    Disco(0).Valid = 0;
    std::memset(Disco(0).DevAddr, 0, 6);
    EXPECT_EQ(P2pDiscoTabInsert(pAd, Peer(2).data(), nullptr, nullptr, 0), 1);
    EXPECT_EQ(P2pDiscoTabInsert(pAd, Peer(3).data(), nullptr, nullptr, 0), 0);
}

TEST_F(P2pTablesTest, SearchMatchesAnyOfThreeAddressesOfLiveEntriesAndAnswersTheLast) {
    const UCHAR a = Insert(Peer(1));
    const UCHAR b = Insert(Peer(2));
    std::memcpy(Client(a).InterfaceAddr, Peer(50).data(), 6);
    std::memcpy(Client(b).bssid, Peer(50).data(), 6);
    EXPECT_EQ(P2pGroupTabSearch(pAd, Peer(1).data()), a);
    EXPECT_EQ(P2pGroupTabSearch(pAd, Peer(50).data()), b);
    P2pGroupTabDelete(pAd, b, nullptr);
    EXPECT_EQ(P2pGroupTabSearch(pAd, Peer(50).data()), a);
    EXPECT_EQ(P2pGroupTabSearch(pAd, Peer(2).data()), P2P_NO_ENTRY);
}

TEST_F(P2pTablesTest, DiscoveryTableInsertSearchAndItsListOfSevenMatches) {
    // An entry the discovery code has not yet validated is taken again, and counted once.
    EXPECT_EQ(P2pDiscoTabInsert(pAd, Peer(1).data(), nullptr, nullptr, 0), 0);
    EXPECT_EQ(P2pDiscoTabInsert(pAd, Peer(2).data(), nullptr, nullptr, 0), 0);
    EXPECT_EQ(ctl->DiscoNumber, 1);
    Disco(0).Valid = 1;
    EXPECT_EQ(P2pDiscoTabInsert(pAd, Peer(2).data(), Peer(60).data(), nullptr, 0), 0);  // known: same slot
    EXPECT_EQ(std::memcmp(Disco(0).InterfaceAddr, Peer(60).data(), 6), 0);
    EXPECT_EQ(P2pDiscoTabSearch(pAd, Peer(2).data(), nullptr, nullptr), 0);
    // Nine valid devices behind one interface address: seven indices listed, the eighth answered.
    for (UCHAR n = 10; n < 19; ++n) {
        const UCHAR i = P2pDiscoTabInsert(pAd, Peer(n).data(), Peer(99).data(), nullptr, 0);
        ASSERT_NE(i, P2P_NO_ENTRY);
        Disco(i).Valid = 1;
    }
    UCHAR list[8];
    std::memset(list, 0xEE, sizeof(list));
    EXPECT_EQ(P2pDiscoTabSearch(pAd, nullptr, Peer(99).data(), list), 8);
    EXPECT_EQ(std::vector<UCHAR>(list, list + 8), (std::vector<UCHAR>{1, 2, 3, 4, 5, 6, 7, 0xEE}));
    // Without a list, the last match.
    EXPECT_EQ(P2pDiscoTabSearch(pAd, nullptr, Peer(99).data(), nullptr), 9);
    EXPECT_EQ(ctl->DiscoNumber, 10);
    P2pDiscoTabInit(pAd);
    EXPECT_EQ(ctl->DiscoNumber, 0);
    EXPECT_EQ(P2pDiscoTabSearch(pAd, nullptr, Peer(99).data(), nullptr), P2P_NO_ENTRY);
}

TEST_F(P2pTablesTest, PersistentTableBufferLengthCountAndEntriesWithoutAnAddress) {
    P2P_PERSISTENT_TABLE_BUFFER buf{};
    auto raw = [&] { return reinterpret_cast<const UCHAR*>(&buf); };
    for (UCHAR i = 0; i < 8; ++i) {
        buf.Entry[i].Valid = 1;
        buf.Entry[i].MyRule = 1;
        if (i != 1 && i != 5) std::memcpy(buf.Entry[i].Addr, Peer(i).data(), 6);  // 1 and 5 without one
    }
    struct Case {
        const char* name;
        UCHAR count;
        ULONG length;
        bool taken;
        UCHAR entries;
    } const cases[] = {
        {"all eight, two without an address", 8, sizeof(buf), true, 6},
        {"the first three", 3, sizeof(buf), true, 2},
        {"none", 0, sizeof(buf), true, 0},
        {"a count of 200 is refused", 200, sizeof(buf), false, 0},
        {"a count of 9 is refused", 9, sizeof(buf), false, 0},
        {"a short buffer is refused", 8, sizeof(buf) - 1, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        P2pPerstTabClean(pAd);
        ctl->PerstNumber = 0;
        buf.Count = c.count;
        EXPECT_EQ(P2pPerstTabSet(pAd, raw(), c.length) == TRUE, c.taken);
        EXPECT_EQ(ctl->PerstNumber, c.entries);
        // In the buffer's order without gaps; the rest zero.
        UCHAR expect = 0;
        for (UCHAR i = 0; i < 8; ++i) {
            if (i < c.entries) {
                while (expect == 1 || expect == 5) ++expect;
                EXPECT_EQ(std::memcmp(ctl->PerstTab[i].Addr, Peer(expect).data(), 6), 0) << int(i);
                ++expect;
            } else {
                EXPECT_EQ(ctl->PerstTab[i].Valid, 0) << int(i);
            }
        }
    }
    // A refused buffer leaves the table as it was.
    buf.Count = 8;
    ASSERT_TRUE(P2pPerstTabSet(pAd, raw(), sizeof(buf)));
    buf.Count = 200;
    EXPECT_FALSE(P2pPerstTabSet(pAd, raw(), sizeof(buf)));
    EXPECT_EQ(ctl->PerstNumber, 6);
    EXPECT_EQ(P2pPerstTabSearch(pAd, Peer(7).data()), 0);
}

TEST_F(P2pTablesTest, AStoppedClientDropsPeersInCommandStatesAndTheirNegotiationMarks) {
    const ULONG states[] = {P2PSTATE_DISCOVERY, P2PSTATE_GO_DISCO_COMMAND, P2PSTATE_INVITE_COMMAND,
                            P2PSTATE_WAIT_GO_COMFIRM, P2PSTATE_NONP2P_WPS};
    for (UCHAR i = 0; i < 5; ++i) {
        ASSERT_EQ(Insert(Peer(i), states[i]), i);
        Client(i).P2pFlag = 0x1F;
    }
    P2pGroupTabEndCommands(pAd);
    EXPECT_EQ(Client(0).P2pClientState, P2PSTATE_DISCOVERY);
    EXPECT_EQ(Client(1).P2pClientState, P2PSTATE_GO_DISCO_COMMAND);
    EXPECT_EQ(Client(0).P2pFlag, 0x07);
    EXPECT_EQ(Client(1).P2pFlag, 0x07);
    for (UCHAR i = 2; i < 5; ++i) EXPECT_EQ(Client(i).P2pClientState, P2PSTATE_NONE) << int(i);
    EXPECT_EQ(ctl->ClientNumber, 2);
    EXPECT_EQ(Occupied(), 2);
}

TEST_F(P2pTablesTest, CredentialTableIsNeverFilledSoNoSearchFindsAnEntry) {
    for (UCHAR n = 0; n < 20; ++n) {
        UCHAR idx = 99;
        EXPECT_FALSE(P2pCrednEntrySearch(pAd, Peer(n).data(), &idx));
    }
}

}  // namespace test_p2p_tables

namespace test_p2p_tables {

// Copies between the client table and a MAC-table entry never touch a slot past the table.
TEST_F(P2pTablesTest, CopiesWithTheMacTableStayInsideTheClientTable) {
    PPORT p0 = pAd->PortList[0];
    ASSERT_NE(p0, nullptr);
    const UCHAR wcid = MacTabGetWcidByRole(p0, ROLE_WLANIDX_BSSID);
    PMAC_TAB_ENTRY pEntry = MacTabFindEntryByWcid(p0, wcid);
    ASSERT_NE(pEntry, nullptr);
    std::memcpy(pEntry->P2pInfo.InterfaceAddr, Peer(7).data(), 6);
    std::vector<UCHAR> before(reinterpret_cast<const UCHAR*>(ctl), reinterpret_cast<const UCHAR*>(ctl) + sizeof(*ctl));
    P2pCopyMacTabtoP2PTab(pAd, MAX_P2P_GROUP_SIZE, wcid);
    P2pCopyP2PTabtoMacTab(pAd, MAX_P2P_GROUP_SIZE, wcid);
    EXPECT_EQ(std::memcmp(before.data(), ctl, sizeof(*ctl)), 0);
    P2pCopyMacTabtoP2PTab(pAd, MAX_P2P_GROUP_SIZE - 1, wcid);  // the last slot is a slot
    EXPECT_EQ(std::memcmp(Client(MAX_P2P_GROUP_SIZE - 1).bssid, Peer(7).data(), 6), 0);
}

}  // namespace test_p2p_tables

namespace test_p2p_tables {

// A full peer table: hearsay (peers known only from another's Group Info or an unasked frame) gives way to a
// device seen itself, the oldest first, but never to more hearsay; a device the utility named in a connect
// list takes the slot of any discovered peer; a peer that something works with (in formation, the one the
// user is asked about, one named in a connect list) keeps its slot; the clients of an owner that went lose
// their owner index. The count stays the number of occupied slots.
TEST_F(P2pTablesTest, AFullTableGivesWayToWhatOutweighsHearsay) {
    pPort->P2PCfg.PopUpIndex = P2P_NO_ENTRY;
    for (UCHAR n = 0; n < MAX_P2P_GROUP_SIZE; ++n)
        ASSERT_EQ(P2pGroupTabInsertHearsay(pAd, Peer(n).data(), P2PSTATE_DISCOVERY, nullptr, 0), n);
    EXPECT_EQ(Client(3).P2pFlag, P2PFLAG_HEARSAY);
    const Mac more = {0x02, 0x00, 0x00, 0x00, 0x02, 1};
    EXPECT_EQ(P2pGroupTabInsertHearsay(pAd, more.data(), P2PSTATE_DISCOVERY, nullptr, 0), 0) << "hearsay for hearsay";
    EXPECT_EQ(P2pGroupTabSearch(pAd, Peer(0).data()), P2P_NO_ENTRY);
    // Slots 0 and 1 in formation, slot 2 the user's pop-up, slot 3 named by the utility: kept.
    Client(0).P2pClientState = P2PSTATE_SENT_GO_NEG_REQ;
    Client(1).P2pClientState = P2PSTATE_SENT_GO_NEG_REQ;
    pPort->P2PCfg.PopUpIndex = 2;
    std::memcpy(pPort->P2PCfg.ConnectingMAC[0], Peer(3).data(), 6);
    Client(4).P2pClientState = P2PSTATE_DISCOVERY_GO;
    Client(5).MyGOIndex = 4;
    Client(5).P2pClientState = P2PSTATE_DISCOVERY_CLIENT;
    const Mac seen = {0x02, 0x00, 0x00, 0x00, 0x03, 1};
    EXPECT_EQ(Insert(seen), 4) << "a device seen itself takes the first hearsay slot nothing works with";
    EXPECT_EQ(Client(4).P2pFlag, 0);
    EXPECT_EQ(Client(5).MyGOIndex, P2P_NO_ENTRY) << "its clients lose the owner that went";
    EXPECT_EQ(Client(1).P2pClientState, P2PSTATE_SENT_GO_NEG_REQ);
    EXPECT_NE(P2pGroupTabSearch(pAd, Peer(2).data()), P2P_NO_ENTRY);
    EXPECT_NE(P2pGroupTabSearch(pAd, Peer(3).data()), P2P_NO_ENTRY);
    // A known hearsay peer seen itself is hearsay no more; hearsay about a known peer changes no mark.
    EXPECT_EQ(Insert(Peer(6)), 6);
    EXPECT_EQ(Client(6).P2pFlag, 0);
    EXPECT_EQ(P2pGroupTabInsertHearsay(pAd, Peer(6).data(), P2PSTATE_NONE, nullptr, 0), 6);
    EXPECT_EQ(Client(6).P2pFlag, 0);
    EXPECT_EQ(ctl->ClientNumber, Occupied());

    // A table of devices seen themselves: no room for hearsay or for another device seen, but a device the
    // utility named takes the first discovered slot that nothing works with.
    P2pGroupTabInit(pAd);
    pPort->P2PCfg.PopUpIndex = P2P_NO_ENTRY;
    PlatformZeroMemory(pPort->P2PCfg.ConnectingMAC, sizeof(pPort->P2PCfg.ConnectingMAC));
    for (UCHAR n = 0; n < MAX_P2P_GROUP_SIZE; ++n) ASSERT_EQ(Insert(Peer(n)), n);
    EXPECT_EQ(P2pGroupTabInsertHearsay(pAd, more.data(), P2PSTATE_DISCOVERY, nullptr, 0), P2P_NO_ENTRY);
    EXPECT_EQ(Insert(seen), P2P_NO_ENTRY);
    Client(0).P2pClientState = P2PSTATE_CLIENT_WPS;
    std::memcpy(pPort->P2PCfg.ConnectingMAC[1], seen.data(), 6);
    EXPECT_EQ(Insert(seen), 1) << "the named device gets a slot";
    EXPECT_EQ(ctl->ClientNumber, MAX_P2P_GROUP_SIZE);
    EXPECT_EQ(ctl->ClientNumber, Occupied());
}

}  // namespace test_p2p_tables
