// Candidate selection: which scanned networks BssTableSsidSort takes for the port's request (a matrix of
// security cases) and the order it gives them (signal, stable; 5 GHz first only with PreferABand and
// channel mode 1 on port 0; the WPS AP first); the network-list order; the non-HT channel records.
#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/kernel/sim_kernel.h"
#include "tests/mlme/bss_fixture.h"
#include "tests/support/pool_probe.h"

namespace kxtest {
namespace test_bss_sort {

constexpr uint8_t kWep40 = 1, kTkip = 2, kCcmp = 4;
constexpr uint8_t kAkmPsk = 2;
constexpr uint16_t kPriv = kCapEss | kCapPrivacy;

// The network an AP announces.
struct Ap {
    uint16_t cap;
    std::vector<std::pair<uint8_t, Bytes>> elements;
};

Ap Open() { return {kCapEss, {}}; }
// The privacy bit without a security element is how WEP shows itself; a beacon carries nothing
// that tells the key length.
Ap Wep() { return {kPriv, {}}; }
Ap Rsn(uint8_t group, std::initializer_list<uint8_t> pw) {
    // AKM is PSK and the capabilities are 0 in each of these, so the rows differ just in their
    // group and pairwise suites.
    return {kPriv, {{IE_RSN, SecurityBody(false, group, pw, {kAkmPsk}, 0)}}};
}
Ap Wpa(uint8_t group, std::initializer_list<uint8_t> pw) {
    return {kPriv, {{IE_VENDOR_SPECIFIC, SecurityBody(true, group, pw, {kAkmPsk})}}};
}

// The port's request and its switches.
struct Request {
    // The values are those found in a scanned BSS_ENTRY: 7 with 4 is WPA2-PSK with CCMP, 1 with 0
    // is open, and both 1 and 0x101 as cipher ask for WEP.
    ULONG auth;
    ULONG cipher;
    bool exclude = false;
    bool checkEncry = false;
    bool eapolExempt = false;
    bool whql = false;
};

// The wcn flag is checked apart from taken, because being a candidate doesn't imply it: a WEP
// request takes an open AP with bWCN clear when unencrypted traffic is allowed, but with bWCN set
// when it is excluded and the WHQL switch is on.
struct SecurityCase {
    const char* name;
    Request req;
    Ap ap;
    bool taken;
    bool wcn;
};

// The switches follow the two mode values by position: exclude, checkEncry, eapolExempt, whql. For
// WPA requests the pairwise suite decides: an AP with CCMP pairwise and a TKIP group serves a CCMP
// request but not a TKIP one. For a WEP request facing a WPA2 AP, the encryption check refuses it
// unless EAPOL is exempt.
std::vector<SecurityCase> SecurityCases() {
    return {
        {"WPA2-PSK CCMP, AP CCMP", {7, 4}, Rsn(kCcmp, {kCcmp}), true, false},
        {"WPA2-PSK CCMP, AP CCMP pairwise and TKIP group", {7, 4}, Rsn(kTkip, {kCcmp}), true, false},
        {"WPA2-PSK CCMP, AP CCMP and TKIP pairwise, TKIP group", {7, 4}, Rsn(kTkip, {kTkip, kCcmp}), true, false},
        {"WPA2-PSK CCMP, AP TKIP only", {7, 4}, Rsn(kTkip, {kTkip}), false, false},
        {"WPA2-PSK CCMP, WPA-only AP", {7, 4}, Wpa(kCcmp, {kCcmp}), false, false},
        {"WPA2-PSK TKIP, mixed AP without TKIP pairwise", {7, 2}, Rsn(kTkip, {kCcmp}), false, false},
        {"WPA2-PSK TKIP, mixed AP with TKIP pairwise", {7, 2}, Rsn(kTkip, {kCcmp, kTkip}), true, false},
        {"WPA-PSK TKIP, WPA TKIP AP", {4, 2}, Wpa(kTkip, {kTkip}), true, false},
        {"WPA-PSK CCMP, WPA CCMP with WEP-40 group", {4, 4}, Wpa(kWep40, {kCcmp}), true, false},
        {"open, AP with privacy", {1, 0}, Wep(), false, false},
        {"open, open AP", {1, 0}, Open(), true, false},
        {"open, WPA2 AP", {1, 0}, Rsn(kCcmp, {kCcmp}), false, false},
        {"WEP, open AP, unencrypted allowed", {1, 0x101}, Open(), true, false},
        {"WEP, open AP, unencrypted excluded", {1, 0x101, true}, Open(), false, false},
        {"WEP, open AP, unencrypted excluded, WHQL test", {1, 0x101, true, false, false, true}, Open(), true, true},
        {"WEP, WEP AP, unencrypted excluded", {1, 0x101, true}, Wep(), true, false},
        {"WEP-40, WEP AP, encryption checked", {1, 1, true, true}, Wep(), true, false},
        {"WEP, WPA2 AP, encryption checked, no EAPOL exemption",
         {1, 0x101, true, true},
         Rsn(kCcmp, {kCcmp}),
         false,
         false},
        {"WEP, WPA2 AP, encryption checked, EAPOL exempt",
         {1, 0x101, true, true, true},
         Rsn(kCcmp, {kCcmp}),
         true,
         true},
        {"WEP, WPA2 AP, encryption not checked", {1, 0x101, true, false}, Rsn(kCcmp, {kCcmp}), true, true},
        {"shared key WEP, WEP AP", {2, 0x101, true}, Wep(), true, false},
        {"WPA-None request", {5, 2}, Wpa(kTkip, {kTkip}), false, false},
    };
}

struct SortWorld : BssWorld {
    DOT11_PRIVACY_EXEMPTION exemption{};
    uint8_t next = 1;
    // Turns the BSSID filter off for the tests in general, since the desired list names none of
    // the APs added here.
    SortWorld() { port->AcceptAnyBSSID = TRUE; }
    // Offers an AP's beacon; its BSSID ends in the returned byte.
    uint8_t Add(const Ap& ap, CHAR rssi, uint8_t channel = 6, const std::string& ssid = "net") {
        // Ids start at 1 and go up by one, so each call makes a new table entry and the ids also
        // give the scan order.
        const uint8_t id = next++;
        MgmtFrame f = Announce(ApMac(id), ssid, channel, ap.cap);
        for (const auto& [eid, body] : ap.elements) f.Ie(eid, body);
        EXPECT_NE(Offer(f, rssi), BSS_NOT_FOUND);
        return id;
    }
    void Ask(const Request& r) {
        port->PortCfg.AuthMode = r.auth;
        port->PortCfg.WepStatus = r.cipher;
        port->ExcludeUnencrypted = r.exclude;
        port->CommonCfg.WepConnectCheckEncry = r.checkEncry;
        ad->OnTestingWHQL = r.whql;
        // The field holds the EtherType in network byte order: 0x8E88 is EAPOL's 0x888E with its
        // bytes swapped, and 0x0008 is IPv4's 0x0800. An exemption is present either way, so the
        // driver has to look at its type and not just at the count.
        exemption.usEtherType = r.eapolExempt ? 0x8E88 : 0x0008;
        // Points into this world, so the entry lives as long as the port that refers to it.
        port->PrivacyExemptionEntries = &exemption;
        port->PrivacyExemptionCount = 1;
    }
    // Fills the port's own candidate table, which is also what Order reads, so Order shows the
    // result of the latest Sort. An empty name is passed with length 0 and makes an any-SSID
    // request.
    BSS_TABLE& Sort(const std::string& ssid = "net") {
        BssTableSsidSort(ad.get(), port.get(), &port->MlmeAux.SsidBssTab, reinterpret_cast<const UCHAR*>(ssid.data()),
                         static_cast<UCHAR>(ssid.size()));
        return port->MlmeAux.SsidBssTab;
    }
    // The last BSSID bytes of the candidates, in order.
    std::vector<int> Order() {
        std::vector<int> v;
        const BSS_TABLE& t = port->MlmeAux.SsidBssTab;
        for (int i = 0; i < t.BssNr; ++i) v.push_back(t.BssEntry[i].Bssid[5]);
        return v;
    }
};

TEST(BssSsidSort, TheSecurityTestOfANamedNetwork) {
    for (const SecurityCase& c : SecurityCases()) {
        SCOPED_TRACE(c.name);
        SortWorld w;
        w.Add(c.ap, -50);
        w.Ask(c.req);
        // One AP is on offer, so the count is a yes or no on the security test alone; name, type
        // and BSSID already match.
        const BSS_TABLE& out = w.Sort();
        EXPECT_EQ(out.BssNr, c.taken ? 1 : 0);
        EXPECT_EQ(w.port->MlmeAux.bWCN, c.wcn ? TRUE : FALSE);
    }
}

TEST(BssSsidSort, TheShortSecurityTestOfAnAnySsidRequest) {
    struct Case {
        const char* name;
        Request req;
        Ap ap;
        bool taken;
    } cases[] = {
        {"open, open AP", {1, 0}, Open(), true},
        {"open, WEP AP", {1, 0}, Wep(), false},
        {"WEP, WEP AP", {1, 0x101}, Wep(), true},
        {"WEP, open AP", {1, 0x101}, Open(), false},
        {"WPA2-PSK CCMP, mixed AP", {7, 4}, Rsn(kTkip, {kCcmp}), true},
        {"WPA2-PSK CCMP, TKIP-only AP", {7, 4}, Rsn(kTkip, {kTkip}), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SortWorld w;
        w.Add(c.ap, -50, 6, "anything");
        w.Add(Open(), -50, 6, std::string(4, '\0'));  // hidden: never a candidate of an any-SSID request
        w.Ask(c.req);
        // The stricter rule shows in the WEP request with an open AP: refused here, though a named
        // request with the same switches takes it. The hidden AP is open too, so if it were
        // accepted the open request would count one too many.
        EXPECT_EQ(w.Sort("").BssNr, c.taken ? 1 : 0);
    }
}

TEST(BssSsidSort, NameBssTypeBssidFilterAndTheRadarChannelsOfAnAdHocRequest) {
    SortWorld w;
    w.Add(Open(), -50, 6, "net");
    w.Add(Open(), -50, 6, "other");
    w.Add({kCapIbss, {}}, -50, 52, "net");
    w.Add({kCapIbss, {}}, -50, 36, "net");
    // The four APs have ids 1 to 4 in the order added: a match, a wrong name, and two ad hoc
    // networks on channels 52 and 36.
    w.Ask({1, 0});
    w.Sort();
    EXPECT_EQ(w.Order(), std::vector<int>({1}));
    w.port->AcceptAnyBSSID = FALSE;
    // No AP has this address, so with the filter on, even the network that matches by name must
    // drop out.
    std::memcpy(w.port->PortCfg.DesiredBSSIDList[0], ApMac(9).data(), 6);
    w.Sort();
    EXPECT_EQ(w.Order(), std::vector<int>{});
    std::memcpy(w.port->PortCfg.DesiredBSSIDList[0], ApMac(1).data(), 6);
    w.Sort();
    EXPECT_EQ(w.Order(), std::vector<int>({1}));
    // The same table now gives the two ad hoc networks and no longer the infrastructure one.
    w.ad->StaCfg.BssType = BSS_TYPE_INDEPENDENT;
    w.port->AcceptAnyBSSID = TRUE;
    w.Sort();
    EXPECT_EQ(w.Order(), std::vector<int>({3, 4}));
    // Channel 52 is a radar channel, so the ad hoc network there is dropped and the one on channel
    // 36 stays.
    w.port->bIEEE80211H = TRUE;
    w.Sort();
    EXPECT_EQ(w.Order(), std::vector<int>({4}));
}

TEST(BssSsidSort, ARunningWpsExchangeTakesItsApAsItIsAndTheProfileFlagAloneDoesNot) {
    SortWorld w;
    w.Add(Rsn(kTkip, {kCcmp, kTkip}), -50);
    w.Ask({1, 0});
    EXPECT_EQ(w.Sort().BssNr, 0);
    w.port->bWscActiveProfile = 1;
    EXPECT_EQ(w.Sort().BssNr, 0) << "the utility's profile flag does not skip the security test by itself";
    w.port->WscControl.WscMode = WSC_PBC_MODE;
    EXPECT_EQ(w.Sort().BssNr, 0) << "nor with an exchange set up that does not run yet";
    w.port->bWscActiveProfile = 0;
    // The mode is already set, so this is the step that makes the exchange count as running. The
    // profile flag was cleared just before, which shows that it isn't needed either.
    w.port->WscControl.WscState = 1;
    EXPECT_EQ(w.Sort().BssNr, 1);
    // The sort has a side effect here: it overwrites the port's open request with the AP's own
    // security, including CCMP pairwise and the TKIP group. A later sort of this port would start
    // from these values.
    EXPECT_EQ(w.port->PortCfg.AuthMode, 7u);
    EXPECT_EQ(w.port->PortCfg.WepStatus, 4u);
    EXPECT_EQ(w.port->PortCfg.PairCipher, 4u);
    EXPECT_EQ(w.port->PortCfg.GroupCipher, 2u);
}

TEST(BssSsidSort, StrongestFirstAndEqualSignalsKeepTheirScanOrder) {
    SortWorld w;
    w.Ask({1, 0});
    // An exchange sort would move B behind C when it brings D to the front.
    const int a = w.Add(Open(), -50), b = w.Add(Open(), -50), c = w.Add(Open(), -60), d = w.Add(Open(), -40),
              e = w.Add(Open(), -60), f = w.Add(Open(), -90);
    w.Sort();
    EXPECT_EQ(w.Order(), std::vector<int>({d, a, b, c, e, f}));
}

TEST(BssSsidSort, FiveGigahertzFirstOnlyWithPreferABandAndChannelModeOneOnPortZero) {
    struct Case {
        uint8_t prefer, channelMode;
        ULONG portNumber;
        bool aFirst;
    } cases[] = {{1, 1, 0, true}, {0, 1, 0, false}, {1, 0, 0, false}, {1, 2, 0, false}, {1, 1, 1, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "PreferABand " << int(c.prefer) << " ChannelMode " << int(c.channelMode)
                                        << " port " << c.portNumber);
        SortWorld w;
        w.Ask({1, 0});
        // Declarators are evaluated from left to right, so the ids are 1 to 4 in this order and
        // the two bands alternate in the scan table.
        const int g1 = w.Add(Open(), -40, 1), a1 = w.Add(Open(), -80, 36), g2 = w.Add(Open(), -60, 11),
                  a2 = w.Add(Open(), -70, 149);
        w.ad->HwCfg.PreferABand = c.prefer;
        w.ad->HwCfg.ChannelMode = c.channelMode;
        w.port->PortNumber = c.portNumber;
        w.Sort();
        // The preference ranks whole bands and not single networks: at -70 and -80 both 5 GHz APs
        // go ahead of the one at -40, while inside each band the stronger still comes first.
        EXPECT_EQ(w.Order(), c.aFirst ? std::vector<int>({a2, a1, g1, g2}) : std::vector<int>({g1, g2, a2, a1}));
    }
}

TEST(BssSsidSort, TheWpsApGoesToTheFront) {
    SortWorld w;
    w.Ask({1, 0});
    const int s = w.Add(Open(), -30), m = w.Add(Open(), -50), weak = w.Add(Open(), -90);
    std::memcpy(w.port->WscControl.WscAPBssid, ApMac(static_cast<uint8_t>(weak)).data(), 6);
    w.Sort();
    // By signal the order is s, m, weak. The WPS AP changes places with the head instead of
    // pushing the others down, which is why the strongest ends up last.
    EXPECT_EQ(w.Order(), std::vector<int>({weak, m, s}));
}

TEST(BssSsidSort, AFullTableSortsStablyByIndices) {
    SortWorld w;
    w.Ask({1, 0});
    std::vector<std::pair<int, int>> expect;  // (rssi, scan position)
    for (int i = 0; i < 128; ++i) {
        // Since 37 and 61 have no common factor, 61 steps in a row visit each level from -30 to
        // -90 once in scrambled order, and then repeat. Positions 0, 61 and 122 all get -30, so
        // there are many ties to test stability with.
        const CHAR rssi = static_cast<CHAR>(-30 - (i * 37) % 61);
        // The last byte is the scan position, which lets the result be checked for order among
        // equal signals.
        const Mac m = {0x02, 0x66, 0, 0, 0, static_cast<uint8_t>(i)};
        ASSERT_EQ(w.Offer(Announce(m, "net", static_cast<uint8_t>(1 + i % 11)), rssi), static_cast<ULONG>(i));
        expect.emplace_back(rssi, i);
    }
    // Compares signals alone, so equal ones stay in scan order, the same promise the driver's sort
    // must keep.
    std::stable_sort(expect.begin(), expect.end(), [](auto x, auto y) { return x.first > y.first; });
    const BSS_TABLE& out = w.Sort();
    ASSERT_EQ(out.BssNr, 128);
    for (int i = 0; i < 128; ++i) {
        EXPECT_EQ(out.BssEntry[i].Bssid[5], expect[i].second) << i;
        // The signal is checked along with the address, so an entry moved only in part would be
        // noticed.
        EXPECT_EQ(out.BssEntry[i].Rssi, expect[i].first) << i;
    }
}

TEST(BssSsidSort, AFailedScratchAllocationLeavesTheOrder) {
    kxsim::KernelStart(3);
    {
        // The inner block destroys the world before the simulated kernel stops.
        SortWorld w;
        w.Ask({1, 0});
        const int a = w.Add(Open(), -80), b = w.Add(Open(), -40);
        kxsim::PoolFailTag(BSS_SORT_TAG, true);
        w.Sort();
        kxsim::PoolFailTag(BSS_SORT_TAG, false);
        // Without scratch memory the candidates are still found, but they stay in scan order
        // although the second is stronger.
        EXPECT_EQ(w.Order(), std::vector<int>({a, b}));
        PoolProbe probe;
        w.Sort();
        EXPECT_EQ(w.Order(), std::vector<int>({b, a}));
        // The probe is set up just before the second sort, so this checks that the successful path
        // gives its scratch memory back.
        probe.ExpectNothingLeft();
    }
    kxsim::KernelStop();
}

TEST(BssIndexBySignal, TheJoinedNetworkFirstThenByStrength) {
    SortWorld w;
    w.ad->ScanListByRssi = 1;
    w.Add(Open(), -70, 1, "x");
    w.Add(Open(), -40, 1, "y");
    w.Add(Open(), -90, 1, "joined");
    w.Add(Open(), -55, 1, "z");
    std::memcpy(w.port->MlmeAux.Ssid, "joined", 6);
    w.port->MlmeAux.SsidLen = 6;
    UCHAR index[MAX_LEN_OF_BSS_TABLE];
    // The fill value marks untouched slots. With four networks the function may write four
    // indices, and slot 4 has to keep the mark.
    std::memset(index, 0xEE, sizeof(index));
    NdisCommonBuildBssIndexBySignal(w.ad.get(), index);
    // Index 2 is the joined network and leads in spite of being the weakest at -90. The rest
    // follow by signal: -40, -55, -70.
    EXPECT_EQ(std::vector<int>(index, index + 4), std::vector<int>({2, 1, 3, 0}));
    EXPECT_EQ(index[4], 0xEE);
    // Off: the array is left as it was.
    w.ad->ScanListByRssi = 0;
    std::memset(index, 0xEE, sizeof(index));
    NdisCommonBuildBssIndexBySignal(w.ad.get(), index);
    EXPECT_EQ(index[0], 0xEE);
    // The repository, when it exists, is the source.
    w.ad->ScanListByRssi = 1;
    NIC_CFG nic{};
    std::vector<BSS_ENTRY> reposit(MAX_LEN_OF_BSS_TABLE);
    // No name is set in these entries, so none matches the joined network and signal alone
    // decides: -20 at index 1 comes first.
    reposit[0].Rssi = -80;
    reposit[1].Rssi = -20;
    nic.RepositBssTable.pBssEntry = reposit.data();
    nic.RepositBssTable.BssNr = 2;
    w.ad->pNicCfg = &nic;
    NdisCommonBuildBssIndexBySignal(w.ad.get(), index);
    EXPECT_EQ(std::vector<int>(index, index + 2), std::vector<int>({1, 0}));
    // The adapter belongs to the world, which was declared before nic and so outlives it.
    // Resetting the pointer keeps the world's teardown from seeing a destroyed object.
    w.ad->pNicCfg = nullptr;
}

TEST(BssScanChannels, NonHtChannelsAreRecordedOnceUpToThirtyTwo) {
    SortWorld w;
    INTOLERANT_CHANNEL_LIST& list = w.port->IntolerantChannelList;
    const UCHAR bssid[6] = {2, 0, 0, 0, 0, 1};
    MlmeRecordScanChannel(w.ad.get(), w.port.get(), &list, bssid, nullptr, 0, 81, 6);
    MlmeRecordScanChannel(w.ad.get(), w.port.get(), &list, bssid, nullptr, 0, 81, 6);
    EXPECT_EQ(list.Count, 1);
    MlmeRecordScanChannel(w.ad.get(), w.port.get(), &list, bssid, nullptr, 0, 0, 6);
    EXPECT_EQ(list.Count, 2) << "another operating class";
    // Two records exist already, so channels 1 to 30 fill entries 2 to 31 and the last ten calls
    // must be dropped without writing past the end.
    for (UCHAR i = 0; i < 40; ++i)
        MlmeRecordScanChannel(w.ad.get(), w.port.get(), &list, bssid, nullptr, 0, 100, static_cast<UCHAR>(i + 1));
    EXPECT_EQ(list.Count, 32);
    EXPECT_EQ(list.Entry[31].Channel, 30);
    EXPECT_EQ(list.Entry[31].OperatingClass, 100);
    // An HT AP is not recorded; a 40 MHz intolerant one sets the transition delay.
    w.port->Dot11BssWidthChanTranDelay = 1500;
    HT_CAPABILITY_IE ht{};
    // This AP is HT but its capabilities don't have the intolerant bit, so the delay must stay 0
    // although the port has one configured.
    MlmeRecordScanChannel(w.ad.get(), w.port.get(), &list, bssid, &ht, 26, 0, 1);
    EXPECT_EQ(list.Dot11BssWidthChanTranDelay, 0u);
    // Bit 14 of the HT capabilities is the 40 MHz intolerant bit.
    ht.HtCapInfo = 0x4000;
    MlmeClearScanChannelRecords(w.ad.get(), w.port.get());
    EXPECT_EQ(list.Count, 0);
    EXPECT_EQ(list.Entry[0].bValid, 0);
    MlmeRecordScanChannel(w.ad.get(), w.port.get(), &list, bssid, &ht, 26, 0, 1);
    // The delay is taken from the port's setting, and the count stays 0: an HT AP affects the
    // delay without using up a record.
    EXPECT_EQ(list.Dot11BssWidthChanTranDelay, 1500u);
    EXPECT_EQ(list.Count, 0);
    // Clearing has to reset the delay as well as the records, or one intolerant AP would go on
    // counting after it is gone.
    MlmeClearScanChannelRecords(w.ad.get(), w.port.get());
    EXPECT_EQ(list.Dot11BssWidthChanTranDelay, 0u);
}

}  // namespace test_bss_sort
}  // namespace kxtest
