// The access point's checks of received management frames: association and reassociation requests (their
// differing rules, the WPA/RSN check that removes a station), disassociation, authentication, probe
// requests and the beacons of other networks. Well-formed and malformed frames come from a table; every
// frame is also cut at every length and parsed from a buffer of exactly that size, so that a read past the
// frame shows under ASan and a cut element is never used.
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "driver/frame/user_cfg.h"
#include "driver/security/security.h"
#include "driver/softap/ap_sanity.h"
#include "driver/softap/mac_table.h"
#include "platform/ndis/dot11_attrs.h"
#include "tests/mlme/mlme_fixture.h"

namespace kxtest {
namespace test_ap_sanity {

using Bytes = std::vector<UCHAR>;
// The addresses all differ, so a parser that reads the wrong header field shows up in the
// comparisons. Mgmt puts kSta in address 2 and kOwn in address 3. kOldAp appears only in the fixed
// part of a reassociation request.
const UCHAR kOwn[6] = {0x02, 0x00, 0x4C, 0x00, 0x00, 0x01};
const UCHAR kSta[6] = {0x02, 0x5A, 0x00, 0x00, 0x00, 0x09};
const UCHAR kOldAp[6] = {0x02, 0x77, 0x00, 0x00, 0x00, 0x03};
const UCHAR kBcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// The length byte is taken from the body, so an element built here is consistent as long as the
// body is at most 255 bytes. Elements that claim more than they carry are written as raw Bytes
// instead, such as {45, 26} followed by only 10 bytes.
Bytes Ie(UCHAR id, const Bytes& body) {
    Bytes e = {id, static_cast<UCHAR>(body.size())};
    e.insert(e.end(), body.begin(), body.end());
    return e;
}
Bytes Fill(size_t n, UCHAR v) { return Bytes(n, v); }
// Joins the parts without adding or checking anything, so whole elements can be followed by a
// broken tail.
Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
// A management frame of that subtype from the station: header, fixed fields, elements.
Bytes Mgmt(UCHAR subtype, const UCHAR* a1, const Bytes& fixed, const Bytes& ies) {
    // The shift leaves the version and type bits 0, which means a management frame: subtype 8
    // gives 0x80 and subtype 11 gives 0xB0. The three zeros are the flags byte and the duration.
    Bytes f = {static_cast<UCHAR>(subtype << 4), 0, 0, 0};
    f.insert(f.end(), a1, a1 + 6);
    f.insert(f.end(), kSta, kSta + 6);
    f.insert(f.end(), kOwn, kOwn + 6);
    // Sequence control, low byte first: 0x0010 is sequence number 1, fragment 0. It completes the
    // 24-byte header (2 + 2 + 18 + 2) that the cut-at-every-length tests count on.
    f.insert(f.end(), {0x10, 0x00});
    return Cat({f, fixed, ies});
}

// Seven bytes in the frame, two of them id and length. Checks that expect only the name therefore
// compare from begin() + 2.
const Bytes kSsid = Ie(0, {'k', 'x', '-', 'a', 'p'});
// Rates are in units of 500 kbit/s and the top bit marks a basic rate, so 0x82 is 1 Mbit/s, basic.
// With the eight rates of kExt the list comes to 12, the most the parser keeps.
const Bytes kRates = Ie(1, {0x82, 0x84, 0x8B, 0x96});
const Bytes kExt = Ie(50, {0x0C, 0x12, 0x18, 0x24, 0x30, 0x48, 0x60, 0x6C});
// 26 and 12 are the body lengths the parser accepts for HT and VHT capabilities; bodies of 25 and
// 13 bytes are ignored. The fill values are arbitrary and only show which element was copied.
const Bytes kHtCap = Ie(45, Fill(26, 0x4E));
const Bytes kVhtCap = Ie(191, Fill(12, 0x3A));
// Vendor elements share id 221 and are told apart by the first bytes of the body. This one, kWps
// and kWpaShort have the same three-byte OUI and differ in the fourth byte: 2, 4 and 1.
const Bytes kWmmInfo = Ie(221, {0x00, 0x50, 0xF2, 0x02, 0x00, 0x01, 0x0F});
// The fourth body byte, 0x04 here, is the value expected back in QuorinIe.
const Bytes kQuorin = Ie(221, {0x02, 0x5A, 0x71, 0x04, 0, 0, 0});
// With a zero flags byte the two requests differ: association reports 0, the same as for no
// element, while reassociation reports 0xF0000000.
const Bytes kQuorinNoFlags = Ie(221, {0x02, 0x5A, 0x71, 0x00, 0, 0, 0});
const Bytes kP2p = Ie(221, {0x50, 0x6F, 0x9A, 0x09, 0x02, 0x02, 0x00, 0x25, 0x00});
const Bytes kP2pBare = Ie(221, {0x50, 0x6F, 0x9A, 0x09});
const Bytes kWps = Ie(221, {0x00, 0x50, 0xF2, 0x04, 0x10, 0x4A, 0x00, 0x01, 0x10});
// The four-byte prefix is followed by a 26-byte HT capability body. Its fill differs from that of
// kHtCap, so a test can tell which of the two the parser kept.
const Bytes kPreNHt = Ie(221, Cat({{0x00, 0x90, 0x4C, 0x33}, Fill(26, 0x6D)}));
// The 20-byte body is version 1, group cipher CCMP (00-0F-AC type 4), one pairwise cipher CCMP,
// one key management suite of type 2 (PSK) and zero capabilities. The next three elements each
// change a single suite type, so a rejection can be pinned on that suite.
const Bytes kRsnCcmp = Ie(48, {0x01, 0x00, 0x00, 0x0F, 0xAC, 0x04, 0x01, 0x00, 0x00, 0x0F,
                               0xAC, 0x04, 0x01, 0x00, 0x00, 0x0F, 0xAC, 0x02, 0x00, 0x00});
const Bytes kRsnTkipGroup = Ie(48, {0x01, 0x00, 0x00, 0x0F, 0xAC, 0x02, 0x01, 0x00, 0x00, 0x0F,
                                    0xAC, 0x04, 0x01, 0x00, 0x00, 0x0F, 0xAC, 0x02, 0x00, 0x00});
const Bytes kRsnTkipPairwise = Ie(48, {0x01, 0x00, 0x00, 0x0F, 0xAC, 0x04, 0x01, 0x00, 0x00, 0x0F,
                                       0xAC, 0x02, 0x01, 0x00, 0x00, 0x0F, 0xAC, 0x02, 0x00, 0x00});
const Bytes kRsn8021x = Ie(48, {0x01, 0x00, 0x00, 0x0F, 0xAC, 0x04, 0x01, 0x00, 0x00, 0x0F,
                                0xAC, 0x04, 0x01, 0x00, 0x00, 0x0F, 0xAC, 0x01, 0x00, 0x00});
// The body stops inside the group cipher suite: four bytes of OUI and type, two of version, then
// two of the suite's four.
const Bytes kWpaShort = Ie(221, {0x00, 0x50, 0xF2, 0x01, 0x01, 0x00, 0x00, 0x50});

Bytes AssocFixed() { return {0x21, 0x04, 0x0A, 0x00}; }  // capability 0x0421, listen interval 10
// The current access point's address follows the four bytes shared with association, so the
// elements start at offset 34 instead of 28.
Bytes ReassocFixed() { return Cat({AssocFixed(), Bytes(kOldAp, kOldAp + 6)}); }

// Gives each test an open 11bgn access point on channel 6 whose address matches the frames from
// Mgmt. Tests that need security, another band or another PHY mode change the port afterwards.
class ApSanity : public MlmeFixture {
  protected:
    void SetUp() override {
        MlmeFixture::SetUp();
        // Own address and BSSID are both kOwn, which is what Mgmt writes into address 3 and what
        // the unicast frames carry in address 1.
        std::memcpy(pPort->CurrentAddress, kOwn, 6);
        std::memcpy(pPort->PortCfg.Bssid, kOwn, 6);
        pAd->OpMode = OPMODE_AP;
        pPort->PortSubtype = PORTSUBTYPE_DRIVER_AP;
        // On an open access point the parser keeps no security element, so RSNIE_Len stays 0 even
        // when the station sends one. Secure() switches this.
        pPort->PortCfg.AuthMode = DOT11_AUTH_ALGO_80211_OPEN;
        // An HT mode is needed for HT capabilities to be kept; the beacon table switches to
        // PHY_11BG_MIXED to show them dropped.
        pPort->SoftAP.ApCfg.PhyMode = PHY_11BGN_MIXED;
        pPort->Channel = 6;
    }
    void TearDown() override {
        pAd->OpMode = 0;
        MlmeFixture::TearDown();
    }
    // Parses from a heap buffer of exactly the frame's size.
    BOOLEAN Assoc(const Bytes& f, bool reassoc, AP_ASSOC_REQ_FIELDS* out) {
        Bytes exact(f);
        // Both parsers fill the same structure, so one table row and one check can serve both
        // kinds of request. The length passed includes the 24-byte header.
        return reassoc ? ApSanityPeerReassocReqSanity(pAd, 0, exact.data(), static_cast<ULONG>(exact.size()), out)
                       : ApSanityPeerAssocReqSanity(pAd, 0, exact.data(), static_cast<ULONG>(exact.size()), out);
    }
    // Takes the port's state into account: Channel decides whether a missing DS element is
    // acceptable, and PhyMode whether HT capabilities are kept.
    BOOLEAN Beacon(const Bytes& f, AP_PEER_BEACON_FIELDS* out) {
        Bytes exact(f);
        return ApSanityMlmeSyncPeerBeaconAndProbeRspSanity(pAd, pPort, exact.data(), static_cast<ULONG>(exact.size()),
                                                           out);
    }
    // Turns the open port of SetUp into RSNA-PSK with CCMP. Call it before parsing, since the
    // outcome for a station's security element depends on these settings.
    void Secure() {
        pPort->PortCfg.AuthMode = DOT11_AUTH_ALGO_RSNA_PSK;
        pPort->PortCfg.WepStatus = DOT11_CIPHER_ALGO_CCMP;
        ZPMPAPMakeRSNIE(pAd, pPort, DOT11_AUTH_ALGO_RSNA_PSK, DOT11_CIPHER_ALGO_CCMP);
    }
};

// Turns an output array and its reported length into a vector, so one comparison covers both
// length and content. A length of 0 gives an empty vector, which is how "nothing kept" is checked.
Bytes V(const UCHAR* p, size_t n) { return Bytes(p, p + n); }

// Each row runs once as an association and once as a reassociation request with the same elements.
// The two verdicts are separate because reassociation is stricter about oversized rates and a
// second SSID.
struct AssocCase {
    const char* name;
    Bytes ies;
    bool validAssoc, validReassoc;
    // Runs only when the frame was accepted, and may be null when the verdict is all that matters.
    // The flag lets a check expect different results for the two requests.
    std::function<void(const AP_ASSOC_REQ_FIELDS&, bool reassoc)> check;
};

TEST_F(ApSanity, AssociationAndReassociationRequests) {
    const AssocCase cases[] = {
        {"everything an HT station sends",
         Cat({kSsid, kRates, kExt, kHtCap, kVhtCap, kWmmInfo, kQuorin, kP2p, kP2p, kWps}), true, true,
         [](const AP_ASSOC_REQ_FIELDS& o, bool) {
             EXPECT_EQ(V(o.Addr2, 6), V(kSta, 6));
             // Little-endian in the frame: bytes 0x21, 0x04 read as 0x0421.
             EXPECT_EQ(o.CapabilityInfo, 0x0421);
             EXPECT_EQ(o.ListenInterval, 10);
             EXPECT_EQ(V(o.Ssid, o.SsidLen), Bytes(kSsid.begin() + 2, kSsid.end()));
             // Extended rates are appended to the supported ones in frame order, 4 + 8 = 12.
             EXPECT_EQ(V(o.Rates, o.RatesLen),
                       (Bytes{0x82, 0x84, 0x8B, 0x96, 0x0C, 0x12, 0x18, 0x24, 0x30, 0x48, 0x60, 0x6C}));
             EXPECT_EQ(V(o.HtCap, o.HtCapLen), Fill(26, 0x4E));
             EXPECT_EQ(V(o.VhtCap, o.VhtCapLen), Fill(12, 0x3A));
             EXPECT_TRUE(o.bWmmCapable);
             EXPECT_EQ(o.QuorinIe, 0x04u);
             // Id and length bytes are included here, so two 11-byte elements give 22 bytes.
             EXPECT_EQ(V(o.P2pIe, o.P2pIeLen), Cat({kP2p, kP2p})) << "P2P elements kept whole, one after the other";
             // Unlike the P2P elements, the WPS element is kept without its id and length bytes.
             EXPECT_EQ(V(o.WscIe, o.WscIeLen), Bytes(kWps.begin() + 2, kWps.end()));
             EXPECT_EQ(o.RSNIE_Len, 0);
         }},
        {"supported rates of length 0", Cat({kSsid, Ie(1, {})}), true, true,
         [](const AP_ASSOC_REQ_FIELDS& o, bool re) {
             // An association request with an empty rates element gets a default set of eight
             // rates: 1, 2, 5.5, 11, 9, 18, 36 and 54 Mbit/s. Reassociation is accepted too, but
             // the list stays empty.
             const Bytes want = re ? Bytes{} : Bytes{0x82, 0x84, 0x8B, 0x96, 0x12, 0x24, 0x48, 0x6C};
             EXPECT_EQ(V(o.Rates, o.RatesLen), want);
         }},
        {"13 supported rates", Cat({kSsid, Ie(1, Fill(13, 0x82))}), true, false,
         [](const AP_ASSOC_REQ_FIELDS& o, bool) {
             // Thirteen rates exceed the limit of 12. Association discards them and uses the same
             // default set, while reassociation rejects the frame.
             EXPECT_EQ(V(o.Rates, o.RatesLen), (Bytes{0x82, 0x84, 0x8B, 0x96, 0x12, 0x24, 0x48, 0x6C}));
         }},
        {"extended rates stop at 12", Cat({kSsid, Ie(1, Fill(8, 0x82)), Ie(50, Fill(8, 0x6C))}), true, true,
         [](const AP_ASSOC_REQ_FIELDS& o, bool) {
             // Eight supported rates leave room for four more, so the last four of the eight
             // extended rates are dropped.
             EXPECT_EQ(V(o.Rates, o.RatesLen), Cat({Fill(8, 0x82), Fill(4, 0x6C)}));
         }},
        {"SSID of 33 bytes", Cat({Ie(0, Fill(33, 'a')), kRates}), false, false, nullptr},
        {"second SSID of 33 bytes", Cat({kSsid, Ie(0, Fill(33, 'a')), kRates}), true, false, nullptr},
        {"two SSIDs", Cat({kSsid, Ie(0, {'o', 't', 'h'}), kRates}), true, true,
         [](const AP_ASSOC_REQ_FIELDS& o, bool re) {
             // Association keeps the first SSID and ignores later ones; reassociation lets a later
             // one replace it. That is also why an oversized second SSID fails only the
             // reassociation request.
             EXPECT_EQ(V(o.Ssid, o.SsidLen), re ? (Bytes{'o', 't', 'h'}) : Bytes(kSsid.begin() + 2, kSsid.end()));
         }},
        {"SSID of 32 bytes", Cat({Ie(0, Fill(32, 's')), kRates}), true, true,
         [](const AP_ASSOC_REQ_FIELDS& o, bool) { EXPECT_EQ(V(o.Ssid, o.SsidLen), Fill(32, 's')); }},
        {"no SSID", kRates, false, false, nullptr},
        {"no rates", kSsid, false, false, nullptr},
        {"no elements", {}, false, false, nullptr},
        {"rates element running past the end", Cat({kSsid, Bytes{1, 8, 0x82, 0x84}}), false, false, nullptr},
        {"HT element running past the end", Cat({kSsid, kRates, Bytes{45, 26}, Fill(10, 0x4E)}), true, true,
         [](const AP_ASSOC_REQ_FIELDS& o, bool) { EXPECT_EQ(o.HtCapLen, 0); }},
        {"lone element byte at the end", Cat({kSsid, kRates, Bytes{45}}), true, true, nullptr},
        {"short HT capabilities", Cat({kSsid, kRates, Ie(45, Fill(25, 0x4E))}), true, true,
         [](const AP_ASSOC_REQ_FIELDS& o, bool) { EXPECT_EQ(o.HtCapLen, 0); }},
        {"long VHT capabilities", Cat({kSsid, kRates, Ie(191, Fill(13, 0x3A))}), true, true,
         [](const AP_ASSOC_REQ_FIELDS& o, bool) { EXPECT_EQ(o.VhtCapLen, 0); }},
        {"pre-standard HT without HT capabilities", Cat({kSsid, kRates, kPreNHt}), true, true,
         [](const AP_ASSOC_REQ_FIELDS& o, bool) { EXPECT_EQ(V(o.HtCap, o.HtCapLen), Fill(26, 0x6D)); }},
        {"pre-standard HT after HT capabilities", Cat({kSsid, kRates, kHtCap, kPreNHt}), true, true,
         [](const AP_ASSOC_REQ_FIELDS& o, bool) { EXPECT_EQ(V(o.HtCap, o.HtCapLen), Fill(26, 0x4E)); }},
        {"P2P element of OUI and type only", Cat({kSsid, kRates, kP2pBare}), true, true,
         [](const AP_ASSOC_REQ_FIELDS& o, bool re) { EXPECT_EQ(V(o.P2pIe, o.P2pIeLen), re ? Bytes{} : kP2pBare); }},
        {"Quorin element without flags", Cat({kSsid, kRates, kQuorinNoFlags}), true, true,
         [](const AP_ASSOC_REQ_FIELDS& o, bool re) { EXPECT_EQ(o.QuorinIe, re ? 0xF0000000u : 0u); }},
        {"WPA element of 8 bytes on an open access point", Cat({kSsid, kRates, kWpaShort}), true, true,
         [](const AP_ASSOC_REQ_FIELDS& o, bool) { EXPECT_EQ(o.RSNIE_Len, 0); }},
        {"RSN element on an open access point", Cat({kSsid, kRates, kRsnCcmp}), true, true,
         [](const AP_ASSOC_REQ_FIELDS& o, bool) { EXPECT_EQ(o.RSNIE_Len, 0); }},
    };
    for (const AssocCase& c : cases) {
        for (bool re : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (re ? " (reassociation)" : " (association)"));
            const Bytes f = Mgmt(re ? 2 : 0, kOwn, re ? ReassocFixed() : AssocFixed(), c.ies);
            AP_ASSOC_REQ_FIELDS out;
            // A length the parser fails to write stays at the fill pattern, so checks that expect
            // 0 prove that it was really set.
            std::memset(&out, 0xCC, sizeof(out));
            const bool valid = Assoc(f, re, &out) == TRUE;
            EXPECT_EQ(valid, re ? c.validReassoc : c.validAssoc);
            if (valid && re) {
                // Only a reassociation request carries this address; it is read from offset 28,
                // after capability and listen interval.
                EXPECT_EQ(V(out.ApAddr, 6), V(kOldAp, 6));
            }
            if (valid && c.check) c.check(out, re);
        }
    }
}

TEST_F(ApSanity, AssociationRequestCutAtEveryLength) {
    pPort->SoftAP.ApCfg.PhyMode = PHY_11BGN_MIXED;
    for (bool re : {false, true}) {
        const Bytes fixed = re ? ReassocFixed() : AssocFixed();
        // The order matters to the arithmetic below: extended rates, HT and VHT directly follow
        // the mandatory elements, and the Quorin element comes last so that it is whole only in
        // the uncut frame.
        const Bytes ies = Cat({kSsid, kRates, kExt, kHtCap, kVhtCap, kP2p, kWps, kWmmInfo, kQuorin});
        const Bytes f = Mgmt(re ? 2 : 0, kOwn, fixed, ies);
        // The request is usable once both mandatory elements are whole.
        const size_t mandatoryEnd = 24 + fixed.size() + kSsid.size() + kRates.size();
        // Both ends are included: an empty buffer must be refused and the full frame accepted.
        for (size_t len = 0; len <= f.size(); ++len) {
            SCOPED_TRACE(len);
            AP_ASSOC_REQ_FIELDS out;
            const bool valid = Assoc(Bytes(f.begin(), f.begin() + len), re, &out) == TRUE;
            // Checks both sides of the boundary. For association mandatoryEnd is 24 + 4 + 7 + 6 =
            // 41, so 40 bytes must fail and 41 pass; a cut optional element after that must not
            // spoil the request.
            EXPECT_EQ(valid, len >= mandatoryEnd);
            if (!valid) continue;
            // An element is used only once it is whole in the frame.
            const size_t htEnd = mandatoryEnd + kExt.size() + kHtCap.size();
            // A partly received rates element adds nothing: in an association request 50 bytes
            // still give 4 rates, and 51 give 12.
            EXPECT_EQ(out.RatesLen, len >= mandatoryEnd + kExt.size() ? 12 : 4);
            EXPECT_EQ(out.HtCapLen, len >= htEnd ? 26 : 0);
            EXPECT_EQ(out.VhtCapLen, len >= htEnd + kVhtCap.size() ? 12 : 0);
            EXPECT_EQ(out.QuorinIe, len == f.size() ? 4u : 0u);
        }
    }
}

TEST_F(ApSanity, SecurityElementOfARsnAccessPoint) {
    Secure();
    // Tells two kinds of rejection apart. A well-formed RSN element with the wrong suite also
    // removes the station, while an element of bad length is refused and leaves the MAC-table
    // entry alone.
    struct Case {
        const char* name;
        Bytes ie;
        bool entry;  // the station has a MAC-table entry
        bool valid;
        bool removed;  // the station was disassociated and removed
    } cases[] = {
        {"matching RSN element", kRsnCcmp, true, true, false},
        {"group cipher TKIP", kRsnTkipGroup, true, false, true},
        {"pairwise cipher TKIP", kRsnTkipPairwise, true, false, true},
        {"802.1X key management", kRsn8021x, true, false, true},
        {"WPA element of 8 bytes", kWpaShort, true, false, false},
        {"RSN element of 91 bytes", Ie(48, Cat({Bytes(kRsnCcmp.begin() + 2, kRsnCcmp.end()), Fill(71, 0)})), true,
         false, false},
        {"RSN element without a MAC-table entry", kRsnCcmp, false, false, false},
        {"WMM parameter-like vendor element", Ie(221, {0x00, 0x50, 0xF2, 0x03, 0x00, 0x01, 0x00}), true, true, false},
        {"unknown vendor element", Ie(221, {0x00, 0x10, 0x18, 0x02, 0x00}), true, true, false},
    };
    for (const Case& c : cases) {
        for (bool re : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (re ? " (reassociation)" : " (association)"));
            PMAC_TAB_ENTRY e = nullptr;
            if (c.entry) {
                // Inserted afresh on every pass, because the previous pass has removed or deleted
                // the station.
                e = MacTableInsertEntry(pAd, pPort, kSta, TRUE);
                ASSERT_NE(e, nullptr);
                e->Aid = e->wcid;  // as the association gives it
            }
            // Apart from the mandatory elements, the security element is the only one, so the
            // verdict depends on it alone.
            const Bytes f = Mgmt(re ? 2 : 0, kOwn, re ? ReassocFixed() : AssocFixed(), Cat({kSsid, kRates, c.ie}));
            AP_ASSOC_REQ_FIELDS out;
            EXPECT_EQ(Assoc(f, re, &out) == TRUE, c.valid);
            // Accepted vendor elements are not RSN elements, so there is no stored copy to compare
            // for them.
            if (c.valid && c.ie[0] == 48) {
                // Stored without id and length: the 20 body bytes of kRsnCcmp.
                EXPECT_EQ(V(out.RSN_IE, out.RSNIE_Len), Bytes(c.ie.begin() + 2, c.ie.end()));
                ASSERT_NE(MacTableLookup(pAd, pPort, kSta), nullptr);
                EXPECT_EQ(MacTableLookup(pAd, pPort, kSta)->WepStatus, DOT11_CIPHER_ALGO_CCMP);
            }
            // Looked up again instead of using e, since the parse may have removed the entry that
            // e points to.
            PMAC_TAB_ENTRY after = MacTableLookup(pAd, pPort, kSta);
            EXPECT_EQ(after == nullptr, c.removed || !c.entry);
            // Leaves the table without this station. Otherwise the row that needs a missing entry
            // would find one left by an earlier row.
            if (after != nullptr) MacTableDeleteAndResetEntry(pAd, pPort, after->wcid, kSta, TRUE);
        }
    }
}

TEST_F(ApSanity, DisassociationAuthenticationAndProbeRequest) {
    // Disassociation (and deauthentication): sent to this station alone, with a reason.
    struct DisCase {
        const char* name;
        Bytes f;
        bool valid;
    } dis[] = {
        {"unicast", Mgmt(10, kOwn, {0x08, 0x00}, {}), true},
        {"deauthentication with trailing bytes", Mgmt(12, kOwn, {0x08, 0x00, 0xDD}, {}), true},
        {"broadcast", Mgmt(12, kBcast, {0x08, 0x00}, {}), false},
        {"multicast", Mgmt(10, Bytes{0x01, 0x00, 0x5E, 0, 0, 1}.data(), {0x08, 0x00}, {}), false},
        {"reason cut", Mgmt(10, kOwn, {0x08}, {}), false},
        {"header only", Mgmt(10, kOwn, {}, {}), false},
    };
    for (const DisCase& c : dis) {
        SCOPED_TRACE(c.name);
        UCHAR addr[6];
        // A start value no row expects, so a reason of 8 can only have come from the frame.
        USHORT reason = 0xFFFF;
        Bytes exact(c.f);
        // One parser serves both subtypes, 10 for disassociation and 12 for deauthentication.
        EXPECT_EQ(
            ApSanityPeerDisassocSanity(pAd, exact.data(), static_cast<ULONG>(exact.size()), addr, &reason) == TRUE,
            c.valid);
        if (c.valid) {
            EXPECT_EQ(V(addr, 6), V(kSta, 6));
            EXPECT_EQ(reason, 8);
        }
    }

    // Authentication.
    const Bytes challenge = Cat({{16, 128}, Fill(128, 0xC7)});
    struct AuthCase {
        const char* name;
        Bytes body;
        bool valid;
        USHORT alg, seq, status;
        bool withChallenge;
    } auth[] = {
        {"open, sequence 1", {0, 0, 1, 0, 0, 0}, true, 0, 1, 0, false},
        {"open, sequence 2 with status", {0, 0, 2, 0, 0x0D, 0}, true, 0, 2, 13, false},
        {"open, sequence 3", {0, 0, 3, 0, 0, 0}, false, 0, 3, 0, false},
        {"shared key, sequence 1", {1, 0, 1, 0, 0, 0}, true, 1, 1, 0, false},
        {"shared key, sequence 4", {1, 0, 4, 0, 0, 0}, true, 1, 4, 0, false},
        {"shared key, sequence 3 with the challenge", Cat({{1, 0, 3, 0, 0, 0}, challenge}), true, 1, 3, 0, true},
        {"shared key, sequence 3 with a cut challenge",
         Cat({{1, 0, 3, 0, 0, 0}, Bytes(challenge.begin(), challenge.end() - 1)}), false, 1, 3, 0, false},
        {"shared key, sequence 5", {1, 0, 5, 0, 0, 0}, false, 1, 5, 0, false},
        {"algorithm 3", {3, 0, 1, 0, 0, 0}, false, 3, 1, 0, false},
        {"status cut", {0, 0, 1, 0, 0}, false, 0, 0, 0, false},
    };
    for (const AuthCase& c : auth) {
        SCOPED_TRACE(c.name);
        Bytes f = Mgmt(11, kOwn, c.body, {});
        UCHAR addr[6];
        USHORT alg = 0xFFFF, seq = 0xFFFF, status = 0xFFFF;
        UCHAR text[128];
        std::memset(text, 0xEE, sizeof(text));
        EXPECT_EQ(ApSanityPeerAuthSanity(pAd, f.data(), static_cast<ULONG>(f.size()), addr, &alg, &seq, &status,
                                         text) == TRUE,
                  c.valid);
        // The three 16-bit fields need six bytes. Once they are there, address, algorithm,
        // sequence and status are filled in even for a refused frame, such as one with algorithm
        // 3. The row with a cut status has five bytes, so its expected values are not compared.
        if (c.body.size() >= 6) {
            EXPECT_EQ(V(addr, 6), V(kSta, 6));
            EXPECT_EQ(alg, c.alg);
            EXPECT_EQ(seq, c.seq);
            EXPECT_EQ(status, c.status);
        }
        // Only sequence 3 of shared key carries the text; the 0xEE fill shows if any of the 128
        // bytes was not copied.
        if (c.withChallenge) {
            EXPECT_EQ(V(text, 128), Fill(128, 0xC7));
        }
    }

    // Probe request: the first element must be an SSID of at most 32 bytes.
    struct ProbeCase {
        const char* name;
        Bytes ies;
        bool valid;
        Bytes ssid;
    } probe[] = {
        {"wildcard", Cat({Ie(0, {}), kRates}), true, {}},
        {"directed", Cat({kSsid, kRates}), true, Bytes(kSsid.begin() + 2, kSsid.end())},
        {"SSID of 32 bytes", Ie(0, Fill(32, 'q')), true, Fill(32, 'q')},
        {"SSID of 33 bytes", Ie(0, Fill(33, 'q')), false, {}},
        {"rates first", Cat({kRates, kSsid}), false, {}},
        {"SSID running past the end", Bytes{0, 5, 'k', 'x'}, false, {}},
        {"lone element byte", Bytes{0}, false, {}},
        {"no elements", {}, false, {}},
        {"rest of the frame not read", Cat({Ie(0, {}), Bytes{1, 200}}), true, {}},
    };
    for (const ProbeCase& c : probe) {
        SCOPED_TRACE(c.name);
        // A probe request has no fixed fields, so its elements start right after the header at
        // offset 24.
        Bytes f = Mgmt(4, kBcast, {}, c.ies);
        // The buffer holds exactly 32 bytes, so an SSID of 33 must be refused before it is copied.
        UCHAR addr[6], ssid[32];
        // A wildcard SSID has to set this to 0; the start value would otherwise make the
        // comparison below read far past the buffer.
        UCHAR ssidLen = 0xFF;
        EXPECT_EQ(ApSanityPeerProbeReqSanity(pAd, f.data(), static_cast<ULONG>(f.size()), addr, ssid, &ssidLen) == TRUE,
                  c.valid);
        if (c.valid) {
            EXPECT_EQ(V(addr, 6), V(kSta, 6));
            EXPECT_EQ(V(ssid, ssidLen), c.ssid);
        }
    }
}

// The fixed part of a beacon: timestamp, interval 100, capability.
Bytes BeaconFixed(USHORT cap) {
    // Twelve bytes, so a beacon's elements start at 24 + 12 = 36. The capability goes low byte
    // first: 0x0401 becomes 0x01, 0x04.
    return {1, 2, 3, 4, 5, 6, 7, 8, 100, 0, static_cast<UCHAR>(cap), static_cast<UCHAR>(cap >> 8)};
}

TEST_F(ApSanity, BeaconsOfOtherNetworks) {
    const Bytes ds6 = Ie(3, {6});
    struct Case {
        const char* name;
        // Matters when the DS element is missing: on channel 36 the beacon is accepted and takes
        // the port's channel, on channel 6 it is refused.
        UCHAR portChannel;
        UCHAR apPhyMode;
        // Bit 0 marks an infrastructure network and bit 1 an independent one, so 0x0401 gives
        // BssType 1 and 0x0002 gives 2.
        USHORT cap;
        Bytes ies;
        bool valid;
        std::function<void(const AP_PEER_BEACON_FIELDS&)> check;
    } cases[] = {
        {"802.11g network", 6, PHY_11BGN_MIXED, 0x0401, Cat({kSsid, kRates, ds6, Ie(42, {0x03}), kExt}), true,
         [](const AP_PEER_BEACON_FIELDS& o) {
             EXPECT_EQ(V(o.Addr2, 6), V(kSta, 6));
             // The BSSID comes from address 3 and the sender from address 2; they differ here, so
             // a mix-up would show.
             EXPECT_EQ(V(o.Bssid, 6), V(kOwn, 6));
             EXPECT_EQ(V(o.TimeStamp, 8), (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
             EXPECT_EQ(o.BeaconPeriod, 100);
             EXPECT_EQ(o.CapabilityInfo, 0x0401);
             EXPECT_EQ(o.BssType, 1);
             EXPECT_EQ(V(o.Ssid, o.SsidLen), Bytes(kSsid.begin() + 2, kSsid.end()));
             EXPECT_EQ(o.Channel, 6);
             EXPECT_EQ(o.Erp, 0x03);
             EXPECT_TRUE(o.bExtRatesPresent);
             EXPECT_EQ(o.RatesLen, 12);
             EXPECT_EQ(o.HtCapLen, 0);
             EXPECT_EQ(o.VhtCapLen, 0);
         }},
        {"independent HT network", 6, PHY_11BGN_MIXED, 0x0002, Cat({kSsid, kRates, ds6, kHtCap, kVhtCap}), true,
         [](const AP_PEER_BEACON_FIELDS& o) {
             EXPECT_EQ(o.BssType, 2);
             EXPECT_EQ(o.HtCapLen, 26);
             EXPECT_EQ(o.VhtCapLen, 12);
             EXPECT_FALSE(o.bExtRatesPresent);
             EXPECT_EQ(o.RatesLen, 4);
         }},
        {"HT capabilities on a non-HT access point", 6, PHY_11BG_MIXED, 1, Cat({kSsid, kRates, ds6, kHtCap}), true,
         [](const AP_PEER_BEACON_FIELDS& o) { EXPECT_EQ(o.HtCapLen, 0); }},
        {"short HT capabilities", 6, PHY_11BGN_MIXED, 1, Cat({kSsid, kRates, ds6, Ie(45, Fill(25, 1))}), true,
         [](const AP_PEER_BEACON_FIELDS& o) { EXPECT_EQ(o.HtCapLen, 0); }},
        {"ERP element of 2 bytes", 6, PHY_11BGN_MIXED, 1, Cat({kSsid, kRates, ds6, Ie(42, {1, 1})}), true,
         [](const AP_PEER_BEACON_FIELDS& o) { EXPECT_EQ(o.Erp, 0); }},
        {"skipped elements", 6, PHY_11BGN_MIXED, 1,
         Cat({kSsid, Ie(5, {0, 1, 0, 0}), kRates, Ie(221, {1, 2, 3}), ds6, Ie(7, {'D', 'E', ' '})}), true, nullptr},
        {"SSID of 33 bytes", 6, PHY_11BGN_MIXED, 1, Cat({Ie(0, Fill(33, 'a')), kRates, ds6}), false, nullptr},
        {"13 supported rates", 6, PHY_11BGN_MIXED, 1, Cat({kSsid, Ie(1, Fill(13, 2)), ds6}), false, nullptr},
        {"DS element of 2 bytes", 6, PHY_11BGN_MIXED, 1, Cat({kSsid, kRates, Ie(3, {6, 0})}), false, nullptr},
        {"no DS element on 2.4 GHz", 6, PHY_11BGN_MIXED, 1, Cat({kSsid, kRates}), false, nullptr},
        {"no DS element on 5 GHz", 36, PHY_11BGN_MIXED, 1, Cat({kSsid, kRates}), true,
         [](const AP_PEER_BEACON_FIELDS& o) { EXPECT_EQ(o.Channel, 36); }},
        {"no SSID", 6, PHY_11BGN_MIXED, 1, Cat({kRates, ds6}), false, nullptr},
        {"no rates", 6, PHY_11BGN_MIXED, 1, Cat({kSsid, ds6}), false, nullptr},
        {"DS element running past the end", 6, PHY_11BGN_MIXED, 1, Cat({kSsid, kRates, Bytes{3, 1}}), false, nullptr},
        {"HT element running past the end", 6, PHY_11BGN_MIXED, 1, Cat({kSsid, kRates, ds6, Bytes{45, 26, 1, 2}}), true,
         [](const AP_PEER_BEACON_FIELDS& o) { EXPECT_EQ(o.HtCapLen, 0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both port settings are written for every row, before parsing, because rows change them
        // and the parser reads them.
        pPort->Channel = c.portChannel;
        pPort->SoftAP.ApCfg.PhyMode = c.apPhyMode;
        AP_PEER_BEACON_FIELDS out;
        const bool valid = Beacon(Mgmt(8, kBcast, BeaconFixed(c.cap), c.ies), &out) == TRUE;
        EXPECT_EQ(valid, c.valid);
        if (valid && c.check) c.check(out);
    }

    // Cut at every length: usable once SSID, rates and DS are whole.
    pPort->Channel = 6;
    pPort->SoftAP.ApCfg.PhyMode = PHY_11BGN_MIXED;
    const Bytes f = Mgmt(8, kBcast, BeaconFixed(1), Cat({kSsid, kRates, ds6, kExt, kHtCap}));
    // 36 + 7 + 6 + 3 = 52: a beacon of 51 bytes is refused for its cut DS element, and one of 52
    // is accepted.
    const size_t mandatoryEnd = 36 + kSsid.size() + kRates.size() + ds6.size();
    for (size_t len = 0; len <= f.size(); ++len) {
        SCOPED_TRACE(len);
        AP_PEER_BEACON_FIELDS out;
        const bool valid = Beacon(Bytes(f.begin(), f.begin() + len), &out) == TRUE;
        EXPECT_EQ(valid, len >= mandatoryEnd);
        if (valid) {
            // The HT element is last and ends at byte 90, so at 89 bytes the beacon is still valid
            // but reports no HT capabilities.
            EXPECT_EQ(out.HtCapLen, len == f.size() ? 26 : 0);
        }
    }
}

}  // namespace test_ap_sanity
}  // namespace kxtest
