// The BSS table as the scan fills it: hidden-SSID learning, the Wi-Fi Direct SSID suffix, one BSSID on two
// bands, the full-table policy, the signal of frames heard on an adjacent channel, removal, the deletion of
// a channel's entries that keeps the associated network, the HT centre channel and the kept element and
// WPS blocks.
#include <cstring>

#include "tests/mlme/bss_fixture.h"

namespace kxtest {
namespace test_bss_table {

class BssTable : public ::testing::Test {
  protected:
    BssWorld w;
};

TEST_F(BssTable, AHiddenNetworkLearnsItsSsidFromAProbeResponseAndKeepsIt) {
    const Mac ap = ApMac(1);
    ASSERT_EQ(w.Offer(Announce(ap, std::string(7, '\0'), 6), -50), 0u);
    EXPECT_EQ(w.Scan().BssNr, 1);
    EXPECT_EQ(w.Scan().BssEntry[0].SsidLen, 0) << "an all-zero SSID is not taken";
    ASSERT_EQ(w.Offer(Announce(ap, "kx-hidden", 6, kCapEss, SUBTYPE_PROBE_RSP), -50), 0u) << "same entry";
    EXPECT_EQ(SsidOf(w.Scan().BssEntry[0]), "kx-hidden");
    // The beacons that follow carry zero bytes again, or nothing at all.
    ASSERT_EQ(w.Offer(Announce(ap, std::string(9, '\0'), 6), -50), 0u);
    ASSERT_EQ(w.Offer(Announce(ap, "", 6), -50), 0u);
    EXPECT_EQ(w.Scan().BssNr, 1);
    EXPECT_EQ(SsidOf(w.Scan().BssEntry[0]), "kx-hidden");
}

TEST_F(BssTable, AWifiDirectGroupKeepsOneEntryWhenItsSsidSuffixChanges) {
    const Mac go = ApMac(2);
    ASSERT_EQ(w.Offer(Announce(go, "DIRECT-ab-first", 1), -40), 0u);
    ASSERT_EQ(w.Offer(Announce(go, "DIRECT-xy-second", 1), -40), 0u);
    EXPECT_EQ(w.Scan().BssNr, 1);
    EXPECT_EQ(SsidOf(w.Scan().BssEntry[0]), "DIRECT-xy-second");
    // A plain network that is renamed keeps its entry too (the search by BSSID on its band).
    const Mac ap = ApMac(3);
    ASSERT_EQ(w.Offer(Announce(ap, "old-name", 11), -40), 1u);
    ASSERT_EQ(w.Offer(Announce(ap, "new", 11), -40), 1u);
    EXPECT_EQ(w.Scan().BssNr, 2);
    EXPECT_EQ(SsidOf(w.Scan().BssEntry[1]), "new");
}

TEST_F(BssTable, OneBssidOnBothBandsKeepsTwoEntries) {
    const Mac ap = ApMac(4);
    ASSERT_EQ(w.Offer(Announce(ap, "dual-24", 6), -40), 0u);
    ASSERT_EQ(w.Offer(Announce(ap, "dual-5", 36), -60), 1u);
    ASSERT_EQ(w.Offer(Announce(ap, "dual-24", 6), -41), 0u);
    ASSERT_EQ(w.Offer(Announce(ap, "dual-5", 40), -61), 1u) << "another 5 GHz channel: the same 5 GHz entry";
    ASSERT_EQ(w.Scan().BssNr, 2);
    EXPECT_EQ(SsidOf(w.Scan().BssEntry[0]), "dual-24");
    EXPECT_EQ(w.Scan().BssEntry[0].Channel, 6);
    EXPECT_EQ(SsidOf(w.Scan().BssEntry[1]), "dual-5");
    EXPECT_EQ(w.Scan().BssEntry[1].Channel, 40);
    EXPECT_EQ(BssTableSearch(w.ad.get(), w.port.get(), &w.Scan(), ap.data(), 1), 0u);
    EXPECT_EQ(BssTableSearch(w.ad.get(), w.port.get(), &w.Scan(), ap.data(), 149), 1u);
    EXPECT_EQ(BssTableSearchWithSsid(&w.Scan(), ap.data(), reinterpret_cast<const UCHAR*>("dual-5"), 6, 100), 1u);
    EXPECT_EQ(BssTableSearchWithSsid(&w.Scan(), ap.data(), reinterpret_cast<const UCHAR*>("dual-5"), 6, 1),
              BSS_NOT_FOUND);
    EXPECT_EQ(BssTableSearchByBssid(&w.Scan(), ap.data()), 0u);
}

// Fills the table with 128 networks on channel 1.
void Fill(BssWorld& w) {
    for (int i = 0; i < 128; ++i) {
        const Mac m = {0x02, 0x77, 0x00, 0x00, static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i)};
        ASSERT_EQ(w.Offer(Announce(m, "net" + std::to_string(i), 1), -70), static_cast<ULONG>(i));
    }
}

// A full table of strangers: a network the port wants (being joined by SSID or BSSID, of the operating
// system's desired SSID, or joined) takes the slot of the weakest entry that matches no profile, whatever its
// signal, and the slot is cleared first; a stranger as strong as the table does not get in. An entry a
// profile asks for is never taken over; the network being joined gets in even when every entry is wanted.
TEST_F(BssTable, AFullTableGivesTheWeakestStrangersSlotToTheWantedNetworkAndClearsIt) {
    Fill(w);
    ASSERT_EQ(w.Scan().BssNr, 128);
    EXPECT_EQ(w.Offer(Announce(ApMac(9), "stranger", 1), -70), BSS_NOT_FOUND) << "no stronger than the table";
    w.Scan().BssEntry[7].Rssi = -90;
    w.Scan().BssEntry[20].Rssi = -85;
    w.Scan().BssEntry[3].Rssi = -80;
    std::memcpy(w.port->MlmeAux.Ssid, "target", 6);
    w.port->MlmeAux.SsidLen = 6;
    EXPECT_EQ(w.Offer(Announce(ApMac(10), "target", 1), -95), 7u) << "the weakest stranger's slot, signal aside";
    EXPECT_EQ(SsidOf(w.Scan().BssEntry[7]), "target");
    // A second AP of the same network takes the next weakest stranger's; the first is refreshed in place.
    EXPECT_EQ(w.Offer(Announce(ApMac(11), "target", 6), -70), 20u);
    EXPECT_EQ(w.Offer(Announce(ApMac(10), "target", 1), -95), 7u);
    // By BSSID too; a hidden network being joined takes a clean slot: nothing of the network that held it
    // (its SSID, its security and element blocks) is left for the join to use.
    w.Scan().BssEntry[3].IeDataLen = 200;  // a longer block would survive a refresh
    w.Scan().BssEntry[3].WepStatus = 4;
    w.Scan().BssEntry[3].BeaconWscIeLen = 10;
    std::memcpy(w.port->MlmeAux.Bssid, ApMac(12).data(), 6);
    EXPECT_EQ(w.Offer(Announce(ApMac(12), "", 11), -70), 3u);
    const BSS_ENTRY& hidden = w.Scan().BssEntry[3];
    EXPECT_EQ(hidden.SsidLen, 0) << "not net3's name";
    EXPECT_LT(hidden.IeDataLen, 200) << "only the new frame's elements";
    EXPECT_EQ(hidden.BeaconWscIeLen, 0);
    EXPECT_EQ(hidden.WepStatus, w.Scan().BssEntry[0].WepStatus) << "an open network, as net0";
    EXPECT_EQ(w.Scan().BssNr, 128);
    EXPECT_EQ(w.Scan().BssOverwriteIdx, 3);
    // With a connection up: the desired SSID of the operating system is wanted too; the joined network, the
    // network being joined and the entries of a wanted SSID are never taken over.
    w.port->OpStatusFlags |= fOP_STATUS_MEDIA_CONNECTED;
    std::memcpy(w.port->PortCfg.Bssid, ApMac(10).data(), 6);
    std::memcpy(w.port->PortCfg.DesiredSSID.ucSSID, "office", 6);
    w.port->PortCfg.DesiredSSID.uSSIDLength = 6;
    EXPECT_EQ(w.Offer(Announce(ApMac(16), "", 1), -70), BSS_NOT_FOUND) << "a hidden stranger is not wanted";
    const ULONG office = w.Offer(Announce(ApMac(13), "office", 1), -99);
    ASSERT_NE(office, BSS_NOT_FOUND);
    EXPECT_NE(office, 7u);
    EXPECT_NE(office, 20u);
    EXPECT_NE(office, 3u);
    EXPECT_EQ(w.Offer(Announce(ApMac(10), "target", 1), -71), 7u) << "a known entry is still refreshed";
    EXPECT_EQ(w.Scan().BssEntry[7].Rssi, -71);
    // Every entry wanted (by name): a network of a wanted name waits, the network being joined does not.
    for (ULONG i = 0; i < 128; ++i) {
        BSS_ENTRY& e = w.Scan().BssEntry[i];
        if (i == 7 || i == 3) continue;
        std::memcpy(e.Ssid, "office", 6);
        e.SsidLen = 6;
    }
    EXPECT_EQ(w.Offer(Announce(ApMac(14), "office", 1), -40), BSS_NOT_FOUND);
    std::memcpy(w.port->LastBssid, ApMac(12).data(), 6);  // entry 3 stays wanted as the network last joined
    std::memcpy(w.port->MlmeAux.Bssid, ApMac(15).data(), 6);
    const ULONG joining = w.Offer(Announce(ApMac(15), "office", 1), -40);
    ASSERT_NE(joining, BSS_NOT_FOUND);
    EXPECT_NE(joining, 7u) << "the joined network stays";
    EXPECT_NE(BssTableSearchByBssid(&w.Scan(), ApMac(10).data()), BSS_NOT_FOUND);
}

// 128 networks (forged ones, say) fill the table at -80 dBm: a stronger network still gets in, in the slot of
// the weakest, up to a share of 32 per filling; the associated network is never taken over.
TEST_F(BssTable, AFullTableLetsStrongerNetworksInUpToAShare) {
    for (int i = 0; i < 128; ++i) {
        const Mac m = {0x02, 0x66, 0x00, 0x00, 0x00, static_cast<uint8_t>(i)};
        ASSERT_EQ(w.Offer(Announce(m, "forged" + std::to_string(i), 13), static_cast<CHAR>(i == 5 ? -90 : -80)),
                  static_cast<ULONG>(i));
    }
    // The weakest (-90) is the associated network: it stays.
    w.port->OpStatusFlags |= fOP_STATUS_MEDIA_CONNECTED;
    const Mac home = {0x02, 0x66, 0x00, 0x00, 0x00, 5};
    std::memcpy(w.port->PortCfg.Bssid, home.data(), 6);
    struct Case {
        const char* what;
        CHAR rssi;
        UCHAR trusted;
        bool stored;
    } cases[] = {
        {"2 dB above the weakest", -78, 1, false},
        {"heard from a neighbouring channel", -40, 0, false},
        {"3 dB above", -77, 1, true},
        {"much stronger", -40, 1, true},
    };
    uint8_t last = 100;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Mac real = ApMac(++last);
        const ULONG idx = w.Offer(w.Scan(), Announce(real, "real", 6).bytes(), c.rssi, c.trusted);
        EXPECT_EQ(idx != BSS_NOT_FOUND, c.stored);
        if (idx == BSS_NOT_FOUND) continue;
        EXPECT_NE(idx, 5u) << "the associated network stays";
        EXPECT_EQ(SsidOf(w.Scan().BssEntry[idx]), "real");
        EXPECT_EQ(w.Scan().BssEntry[idx].Rssi, c.rssi);
    }
    EXPECT_NE(BssTableSearchByBssid(&w.Scan(), home.data()), BSS_NOT_FOUND);
    // The share: 30 more stronger networks get in, the 33rd of this filling does not.
    for (uint8_t i = 0; i < 30; ++i) EXPECT_NE(w.Offer(Announce(ApMac(i + 150), "real", 6), -40), BSS_NOT_FOUND);
    EXPECT_EQ(w.Offer(Announce(ApMac(200), "real", 6), -40), BSS_NOT_FOUND);
    EXPECT_EQ(w.Scan().BssNr, 128);
    // The table emptied by a channel's deletion and filled again: the share starts again.
    BssTableDeleteEntryByChannel(w.ad.get(), &w.Scan(), 6);
    while (w.Scan().BssNr < 128) {
        const Mac m = {0x02, 0x67, 0x00, 0x00, 0x00, w.Scan().BssNr};
        ASSERT_NE(w.Offer(Announce(m, "refill", 13), -80), BSS_NOT_FOUND);
    }
    EXPECT_NE(w.Offer(Announce(ApMac(201), "real", 6), -40), BSS_NOT_FOUND);
}

// Unconnected, with a network being joined by SSID and another joined before: only those two take a slot by
// turns; a stranger still needs the margin, and every other network can give way to a strong one.
TEST_F(BssTable, AFullTableTakesTheJoinedNetworksByTurnsAndOthersByTheMargin) {
    for (int i = 0; i < 128; ++i) {
        const Mac m = {0x02, 0x66, 0x00, 0x00, 0x00, static_cast<uint8_t>(i)};
        ASSERT_EQ(w.Offer(Announce(m, "forged" + std::to_string(i), 13), -80), static_cast<ULONG>(i));
    }
    const Mac before = ApMac(90);
    std::memcpy(w.port->LastBssid, before.data(), 6);
    const char wanted[] = "wanted";
    w.port->MlmeAux.SsidLen = 6;
    std::memcpy(w.port->MlmeAux.Ssid, wanted, 6);
    EXPECT_EQ(w.Offer(Announce(ApMac(91), "stranger", 6), -79), BSS_NOT_FOUND) << "1 dB above the weakest";
    EXPECT_NE(w.Offer(Announce(before, "before", 6), -95), BSS_NOT_FOUND) << "the network joined before";
    EXPECT_NE(w.Offer(Announce(ApMac(92), "wanted", 6), -95), BSS_NOT_FOUND) << "the network being joined";
    EXPECT_NE(w.Offer(Announce(ApMac(93), "strong", 6), -40), BSS_NOT_FOUND) << "a strong stranger";
    EXPECT_NE(BssTableSearchByBssid(&w.Scan(), before.data()), BSS_NOT_FOUND);
}

TEST_F(BssTable, AGroupAddressedBssidIsNeverStored) {
    for (const Mac& m : {Mac{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, Mac{0x01, 0x00, 0x5E, 0x00, 0x00, 0x01}}) {
        EXPECT_EQ(w.Offer(Announce(m, "group", 6), -40), BSS_NOT_FOUND);
        EXPECT_EQ(w.Offer(Announce(m, "group", 6, kCapIbss), -40), BSS_NOT_FOUND);
    }
    EXPECT_EQ(w.Scan().BssNr, 0);
}

TEST_F(BssTable, AFrameFromAnAdjacentChannelDoesNotLowerAKnownSignal) {
    const Mac ap = ApMac(5);
    ASSERT_EQ(w.Offer(Announce(ap, "adj", 6), -45, 0), 0u);
    EXPECT_EQ(w.Scan().BssEntry[0].Rssi, -45) << "a first reading is taken even when not trusted";
    ASSERT_EQ(w.Offer(Announce(ap, "adj", 6), -80, 0), 0u);
    EXPECT_EQ(w.Scan().BssEntry[0].Rssi, -45);
    ASSERT_EQ(w.Offer(Announce(ap, "adj", 6), -60, 1), 0u);
    EXPECT_EQ(w.Scan().BssEntry[0].Rssi, -60);
}

TEST_F(BssTable, RemovingShiftsLaterEntriesAndZeroesTheFreedSlot) {
    Fill(w);
    const Mac last = {0x02, 0x77, 0x00, 0x00, 0x00, 127};
    BssTableRemoveEntry(&w.Scan(), last.data(), 6);
    EXPECT_EQ(w.Scan().BssNr, 128) << "the channel must match";
    BssTableRemoveEntry(&w.Scan(), last.data(), 1);
    EXPECT_EQ(w.Scan().BssNr, 127);
    const BSS_ENTRY zero{};
    EXPECT_EQ(std::memcmp(&w.Scan().BssEntry[127], &zero, sizeof(BSS_ENTRY)), 0);
    const Mac second = {0x02, 0x77, 0x00, 0x00, 0x00, 1};
    BssTableRemoveEntry(&w.Scan(), second.data(), 1);
    EXPECT_EQ(w.Scan().BssNr, 126);
    EXPECT_EQ(SsidOf(w.Scan().BssEntry[0]), "net0");
    EXPECT_EQ(SsidOf(w.Scan().BssEntry[1]), "net2");
    EXPECT_EQ(SsidOf(w.Scan().BssEntry[125]), "net126");
}

TEST_F(BssTable, DeletingAChannelKeepsTheAssociatedNetwork) {
    ASSERT_EQ(w.Offer(Announce(ApMac(1), "home", 6), -40), 0u);
    ASSERT_EQ(w.Offer(Announce(ApMac(2), "cafe", 6), -40), 1u);
    ASSERT_EQ(w.Offer(Announce(ApMac(3), "other", 11), -40), 2u);
    ASSERT_EQ(w.Offer(Announce(ApMac(4), "neighbour", 6), -40), 3u);
    w.port->OpStatusFlags |= fOP_STATUS_MEDIA_CONNECTED;
    std::memcpy(w.port->PortCfg.Bssid, ApMac(1).data(), 6);
    std::memcpy(w.port->PortCfg.Ssid, "home", 4);
    w.port->PortCfg.SsidLen = 4;
    BssTableDeleteEntryByChannel(w.ad.get(), &w.Scan(), 6);
    ASSERT_EQ(w.Scan().BssNr, 2);
    EXPECT_EQ(SsidOf(w.Scan().BssEntry[0]), "home");
    EXPECT_EQ(SsidOf(w.Scan().BssEntry[1]), "other");
    // Without the connection the associated network goes as well.
    w.port->OpStatusFlags &= ~fOP_STATUS_MEDIA_CONNECTED;
    BssTableDeleteEntryByChannel(w.ad.get(), &w.Scan(), 6);
    ASSERT_EQ(w.Scan().BssNr, 1);
    EXPECT_EQ(SsidOf(w.Scan().BssEntry[0]), "other");
}

TEST_F(BssTable, TheHtOperationGivesTheCentreChannel) {
    struct Case {
        uint8_t channel;
        uint8_t offset;  // of the HT Operation element
        bool ht40;       // 40 MHz in the HT capabilities
        uint8_t phyMode;
        uint8_t centre;
        uint8_t htLen;
    } cases[] = {
        {6, EXTCHA_ABOVE, true, 9, 8, 26},   {6, EXTCHA_BELOW, true, 9, 4, 26},   {6, EXTCHA_ABOVE, false, 9, 6, 26},
        {13, EXTCHA_BELOW, true, 9, 11, 26}, {12, EXTCHA_BELOW, true, 9, 10, 26}, {2, EXTCHA_BELOW, true, 9, 2, 26},
        {36, EXTCHA_ABOVE, true, 5, 38, 26}, {36, EXTCHA_ABOVE, true, 0, 36, 0},  {44, EXTCHA_NONE, true, 5, 44, 26},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "channel " << int(c.channel) << " offset " << int(c.offset));
        BssWorld v;
        v.port->CommonCfg.PhyMode = c.phyMode;
        Bytes htcap(26, 0);
        htcap[0] = c.ht40 ? 0x02 : 0x00;
        Bytes htop(22, 0);
        htop[0] = c.channel;
        htop[1] = static_cast<uint8_t>(c.offset | (c.offset ? 0x04 : 0));
        MgmtFrame f = Announce(ApMac(7), "ht", c.channel);
        f.Ie(IE_HT_CAP, htcap).Ie(IE_ADD_HT, htop);
        ASSERT_EQ(v.Offer(f, -40), 0u);
        const BSS_ENTRY& e = v.Scan().BssEntry[0];
        EXPECT_EQ(e.CentralChannel, c.centre);
        EXPECT_EQ(e.Channel, c.channel);
        EXPECT_EQ(e.HtCapabilityLen, c.htLen);
    }
}

TEST_F(BssTable, AShorterElementBlockKeepsTheLongerOneExceptDuringWps) {
    const Mac ap = ApMac(8);
    MgmtFrame longer = Announce(ap, "blocks", 1);
    longer.Ie(IE_EXT_CAPABILITY, {1, 2, 3, 4, 5, 6, 7, 8});
    ASSERT_EQ(w.Offer(longer, -40), 0u);
    const USHORT longLen = w.Scan().BssEntry[0].IeDataLen;
    ASSERT_GT(longLen, 0);
    ASSERT_EQ(w.Offer(Announce(ap, "blocks", 1), -40), 0u);
    EXPECT_EQ(w.Scan().BssEntry[0].IeDataLen, longLen);
    w.port->WscControl.WscState = 1;
    ASSERT_EQ(w.Offer(Announce(ap, "blocks", 1), -40), 0u);
    EXPECT_LT(w.Scan().BssEntry[0].IeDataLen, longLen);
}

// A WSC element's content with a Version2 subelement and the AP Setup Locked attribute.
Bytes WscContent(uint8_t version2, int setupLocked) {
    Bytes c = {0x00, 0x50, 0xF2, 0x04, 0x10, 0x4A, 0x00, 0x01, 0x10};
    if (setupLocked >= 0) c.insert(c.end(), {0x10, 0x57, 0x00, 0x01, static_cast<uint8_t>(setupLocked)});
    c.insert(c.end(), {0x10, 0x49, 0x00, 0x09, 0x00, 0x37, 0x2A, 0x05, 0x01, 0x77, 0x00, 0x01, version2});
    return c;
}

TEST_F(BssTable, TheWscElementsAreKeptAndReadForVersionAndSetupLock) {
    const Mac ap = ApMac(9);
    MgmtFrame beacon = Announce(ap, "wps", 1);
    beacon.Ie(IE_VENDOR_SPECIFIC, WscContent(0x20, 1));
    ASSERT_EQ(w.Offer(beacon, -40), 0u);
    const BSS_ENTRY& e = w.Scan().BssEntry[0];
    EXPECT_EQ(e.bWscIeSeen, 1);
    EXPECT_GT(e.BeaconWscIeLen, 0);
    EXPECT_EQ(e.bWscApSetupLocked, 1);
    EXPECT_EQ(e.WscApVersion2, 0x10) << "the WPS check of the element block resets it after the stored element";
    // A later frame without WSC leaves the stored element, and says it carried none.
    ASSERT_EQ(w.Offer(Announce(ap, "wps", 1), -40), 0u);
    EXPECT_GT(e.BeaconWscIeLen, 0);
    EXPECT_EQ(e.bWscIeSeen, 0);
    EXPECT_EQ(e.bWscApSetupLocked, 1) << "read again from the stored element";
    // The probe response's element is read before the beacon's.
    MgmtFrame rsp = Announce(ap, "wps", 1, kCapEss, SUBTYPE_PROBE_RSP);
    rsp.Ie(IE_VENDOR_SPECIFIC, WscContent(0x20, -1));
    ASSERT_EQ(w.Offer(rsp, -40), 0u);
    EXPECT_GT(e.ProbeRspWscIeLen, 0);
    EXPECT_EQ(e.bWscApSetupLocked, 0);
}

TEST(BssWscAttributes, ReadingStopsAtTheEndOfTheElementAndOfEachAttribute) {
    struct Case {
        const char* name;
        Bytes ie;
        uint8_t version2;
        uint8_t locked;
    } cases[] = {
        {"whole",
         {221,  19,   0x00, 0x50, 0xF2, 0x04, 0x10, 0x57, 0x00, 0x01, 0x01,
          0x10, 0x49, 0x00, 0x06, 0x00, 0x37, 0x2A, 0x00, 0x01, 0x20},
         0x20,
         1},
        {"attribute length past the end",
         {221, 10, 0x00, 0x50, 0xF2, 0x04, 0x10, 0x57, 0x00, 0x09, 0x01, 0x00},
         0x10,
         0},
        {"subelement length past the attribute",
         {221, 14, 0x00, 0x50, 0xF2, 0x04, 0x10, 0x49, 0x00, 0x06, 0x00, 0x37, 0x2A, 0x00, 0x05, 0x20},
         0x10,
         0},
        {"element length larger than the block",
         {221, 200, 0x00, 0x50, 0xF2, 0x04, 0x10, 0x57, 0x00, 0x01, 0x01},
         0x10,
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UCHAR version2 = 0x10;
        UCHAR locked = 0;
        EXPECT_TRUE(WscReadApAttributes(c.ie.data(), static_cast<ULONG>(c.ie.size()), &version2, &locked));
        EXPECT_EQ(version2, c.version2);
        EXPECT_EQ(locked, c.locked);
    }
}

TEST_F(BssTable, AnSsidLongerThan32BytesIsNeverStored) {
    const UCHAR ssid[40] = {'x'};
    const UCHAR bssid[6] = {2, 0, 0, 0, 0, 1};
    EXPECT_EQ(BssTableSetEntry(w.ad.get(), w.port.get(), &w.Scan(), bssid, ssid, 33, 1, 100, nullptr, 0, 1, nullptr, 0,
                               nullptr, 0, nullptr, nullptr, nullptr, nullptr, 0, 0, 0, 1, -40, 0, nullptr, nullptr,
                               nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 1),
              BSS_NOT_FOUND);
    EXPECT_EQ(w.Scan().BssNr, 0);
    EXPECT_EQ(BssTableSearchForUpdate(&w.Scan(), bssid, ssid, 33, 1), BSS_NOT_FOUND);
}

TEST_F(BssTable, AWpsConnectionThatFoundNoSingleCandidateFallsBackToTheBandSearch) {
    ASSERT_EQ(w.Offer(Announce(ApMac(1), "wps-ap", 6), -40), 0u);
    w.port->WscControl.WscMode = WSC_PBC_MODE;
    w.port->WscControl.WscState = 2;
    w.port->WscControl.WscStatus = 3;
    EXPECT_EQ(BssTableSearch(w.ad.get(), w.port.get(), &w.Scan(), ApMac(1).data(), 6), 0u);
    EXPECT_EQ(BssTableSearch(w.ad.get(), w.port.get(), &w.Scan(), ApMac(1).data(), 36), BSS_NOT_FOUND);
}

TEST_F(BssTable, InitAndClearSecondaryEmptyTheTables) {
    ASSERT_EQ(w.Offer(Announce(ApMac(1), "a", 6), -40), 0u);
    BssTableInit(&w.Scan());
    EXPECT_EQ(w.Scan().BssNr, 0);
    EXPECT_EQ(w.Scan().BssEntry[0].Channel, 0);
    BssTableInit(nullptr);
    NIC_CFG nic{};
    std::vector<BSS_ENTRY> reposit(MAX_LEN_OF_BSS_TABLE);
    reposit[5].Channel = 11;
    nic.RepositBssTable.pBssEntry = reposit.data();
    nic.RepositBssTable.BssNr = 7;
    nic.RepositBssTable.SidePair[3][1] = 99;
    w.ad->pNicCfg = &nic;
    BssTableClearSecondary(w.ad.get());
    EXPECT_EQ(reposit[5].Channel, 0);
    EXPECT_EQ(nic.RepositBssTable.SidePair[3][1], 0u);
    EXPECT_EQ(nic.RepositBssTable.BssNr, 7) << "the repository's owner rebuilds its count";
    w.ad->pNicCfg = nullptr;
}

}  // namespace test_bss_table
}  // namespace kxtest
