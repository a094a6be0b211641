// The security facts of a network from its WPA and RSN elements, for beacons built here from 802.11's
// formats: both pairwise orders, WPA before RSN, truncated elements (not read: the network is marked as one
// whose security cannot be read, never open), WEP group suites, an ad hoc network,
// SHA-256 AKMs and elements the parse must skip. The beacons are written to a radiotap pcap and tshark
// dissects them: the suites it reads are the suites the cases claim to send.
#include <unistd.h>

#include <cstring>
#include <map>
#include <sstream>

#include "sim/air/pcap_writer.h"
#include "tests/mlme/bss_fixture.h"
#include "tests/support/tshark_oracle.h"

namespace kxtest {
namespace test_bss_cipher {

// The rows fill these fields by position, so adding or moving one shifts the meaning of each row
// after it. The numbers are the driver's own: in the rows below, pairwise WEP is 0x101, TKIP 2 and
// CCMP 4, while a WEP group keeps its suite type, 1 or 5.
struct Expect {
    ULONG authMode, authModeAux, wepStatus;
    ULONG rsnPair, rsnPairAux, rsnGroup;
    UCHAR rsnMixed;
    USHORT rsnCap;
    ULONG wpaPair, wpaPairAux, wpaGroup;
    UCHAR wpaMixed;
    ULONG wepGroup;
};

// The two flags are independent. An RSN element that ends after its AKM list is malformed to
// tshark yet readable to the driver, and one that offers just SAE is well formed yet leaves
// nothing the driver can join with.
struct CipherCase {
    const char* name;
    uint16_t cap;
    std::vector<std::pair<uint8_t, Bytes>> elements;  // (ID, content) after the DS element
    Expect e;
    bool wellFormed = true;   // tshark reads it without complaint
    bool unreadable = false;  // the network's security cannot be read: marked, never a candidate
};

// These are the last byte of a four-byte suite selector, after the OUI. The tshark test reads the
// same byte back out of the bodies.
constexpr uint8_t kWep40 = 1, kTkip = 2, kCcmp = 4, kWep104 = 5;
constexpr uint8_t kAkm8021x = 1, kAkmPsk = 2, kAkm8021xSha256 = 5, kAkmPskSha256 = 6, kAkmSae = 8;
constexpr uint16_t kPriv = kCapEss | kCapPrivacy;

// The negative default leaves the capabilities field out, so the body ends after the AKM list. A
// row that should satisfy tshark must pass a value, even if it is 0.
Bytes Rsn(uint8_t group, std::initializer_list<uint8_t> pw, std::initializer_list<uint8_t> akm, int cap = -1) {
    return SecurityBody(false, group, pw, akm, cap);
}
Bytes Wpa(uint8_t group, std::initializer_list<uint8_t> pw, std::initializer_list<uint8_t> akm) {
    return SecurityBody(true, group, pw, akm);
}
// Works on its own copy, so the full body isn't changed. The element is later sent with the
// shortened length: the damage is in the content, not in the element's length byte.
Bytes Cut(Bytes b, size_t n) {
    b.resize(n);
    return b;
}

std::vector<CipherCase> Cases() {
    const Bytes rsnVendorAkm = [] {
        Bytes b = Rsn(kCcmp, {kCcmp}, {kAkmPsk});
        // Offsets in the body with one pairwise suite: version 0-1, group 2-5, pairwise count 6-7,
        // pairwise suite 8-11, AKM count 12-13, AKM selector from 14. The type byte at 17 stays
        // that of PSK, so the parser must compare the OUI to refuse it. A second pairwise suite
        // would move all this by four.
        b[14] = 0x00;  // the AKM suite's OUI: 00-10-18, a vendor's
        b[15] = 0x10;
        b[16] = 0x18;
        return b;
    }();
    Bytes rsnV2 = Rsn(kCcmp, {kCcmp}, {kAkmPsk});
    // The version is little-endian, so this changes 1 to 2 and leaves the rest of the element
    // valid.
    rsnV2[0] = 2;
    // With both elements present, AuthMode comes from the first, AuthModeAux from the second and
    // WepStatus from the one parsed last: WPA TKIP then RSN CCMP gives 4, 7, 4, and the reverse
    // order gives 7, 4, 2. Pairwise suites are ranked by strength and not by position. The mixed
    // flag is 1 where the first pairwise cipher differs from the group. A cut at 12 leaves one
    // suite where the count says two; a cut at 7 leaves half a count. Such networks show the same
    // modes as static WEP, so just the unreadable mark tells them apart.
    return {
        {"open", kCapEss, {}, {1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"static WEP", kPriv, {}, {1, 1, 0x101, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"WPA2-PSK CCMP",
         kPriv,
         {{IE_RSN, Rsn(kCcmp, {kCcmp}, {kAkmPsk}, 0x0080)}},
         {7, 1, 4, 4, 0, 4, 0, 0x0080, 0, 0, 0, 0, 0}},
        {"RSN pairwise CCMP then TKIP",
         kPriv,
         {{IE_RSN, Rsn(kTkip, {kCcmp, kTkip}, {kAkmPsk}, 0)}},
         {7, 1, 4, 4, 2, 2, 1, 0, 0, 0, 0, 0, 0}},
        {"RSN pairwise TKIP then CCMP",
         kPriv,
         {{IE_RSN, Rsn(kTkip, {kTkip, kCcmp}, {kAkmPsk}, 0)}},
         {7, 1, 4, 4, 2, 2, 1, 0, 0, 0, 0, 0, 0}},
        {"WPA before RSN",
         kPriv,
         {{IE_VENDOR_SPECIFIC, Wpa(kTkip, {kTkip}, {kAkmPsk})}, {IE_RSN, Rsn(kTkip, {kCcmp, kTkip}, {kAkmPsk}, 0)}},
         {4, 7, 4, 4, 2, 2, 1, 0, 2, 0, 2, 0, 0}},
        {"RSN before WPA",
         kPriv,
         {{IE_RSN, Rsn(kTkip, {kCcmp}, {kAkmPsk}, 0)}, {IE_VENDOR_SPECIFIC, Wpa(kTkip, {kTkip}, {kAkmPsk})}},
         {7, 4, 2, 4, 0, 2, 1, 0, 2, 0, 2, 0, 0}},
        // tshark wants the capabilities field and the vendor's AKM suite body: it calls these two malformed.
        {"RSN ending after the AKM list",
         kPriv,
         {{IE_RSN, Rsn(kCcmp, {kCcmp}, {kAkm8021x})}},
         {6, 1, 4, 4, 0, 4, 0, 0, 0, 0, 0, 0, 0},
         false},
        {"RSN cut inside the pairwise list",
         kPriv,
         {{IE_RSN, Cut(Rsn(kCcmp, {kTkip, kCcmp}, {kAkmPsk}, 0), 12)}},
         {1, 1, 0x101, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         false,
         true},
        {"RSN cut after the group suite",
         kPriv,
         {{IE_RSN, Cut(Rsn(kCcmp, {kCcmp}, {kAkmPsk}), 7)}},
         {1, 1, 0x101, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         false,
         true},
        {"RSN CCMP with a WEP-40 group",
         kPriv,
         {{IE_RSN, Rsn(kWep40, {kCcmp}, {kAkm8021x}, 0)}},
         {6, 1, 4, 4, 0, 1, 1, 0, 0, 0, 0, 0, 1}},
        {"WPA CCMP with a WEP-104 group",
         kPriv,
         {{IE_VENDOR_SPECIFIC, Wpa(kWep104, {kCcmp}, {kAkmPsk})}},
         {4, 1, 4, 0, 0, 0, 0, 0, 4, 0, 5, 1, 5}},
        {"RSN WEP-40 and CCMP pairwise: CCMP ranks first",
         kPriv,
         {{IE_RSN, Rsn(kCcmp, {kWep40, kCcmp}, {kAkmPsk}, 0)}},
         {7, 1, 4, 4, 0x101, 4, 0, 0, 0, 0, 0, 0, 0}},
        {"ad hoc WPA-None",
         kCapIbss | kCapPrivacy,
         {{IE_VENDOR_SPECIFIC, Wpa(kTkip, {}, {kAkmPsk})}},
         {5, 5, 2, 0, 0, 0, 0, 0, 0, 2, 2, 1, 0}},
        {"RSN PSK-SHA256",
         kPriv,
         {{IE_RSN, Rsn(kCcmp, {kCcmp}, {kAkmPskSha256}, 0x00C0)}},
         {7, 1, 4, 4, 0, 4, 0, 0x00C0, 0, 0, 0, 0, 0}},
        {"RSN 802.1X-SHA256",
         kPriv,
         {{IE_RSN, Rsn(kCcmp, {kCcmp}, {kAkm8021xSha256}, 0)}},
         {6, 1, 4, 4, 0, 4, 0, 0, 0, 0, 0, 0, 0}},
        // An AKM of the standard's OUI that this driver does not speak: nothing to join with, never open.
        {"RSN with only SAE",
         kPriv,
         {{IE_RSN, Rsn(kCcmp, {kCcmp}, {kAkmSae}, 0)}},
         {1, 1, 4, 4, 0, 4, 0, 0, 0, 0, 0, 0, 0},
         true,
         true},
        {"RSN with a vendor AKM",
         kPriv,
         {{IE_RSN, rsnVendorAkm}},
         {1, 1, 4, 4, 0, 4, 0, 0, 0, 0, 0, 0, 0},
         false,
         true},
        {"RSN version 2 is skipped",
         kPriv,
         {{IE_RSN, rsnV2}},
         {1, 1, 0x101, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         false,
         true},
    };
}

// The elements are appended in row order, which the rows on WPA and RSN precedence depend on. The
// last byte gives each case its own BSSID, so the frames stay distinct when they share one
// capture.
MgmtFrame FrameOf(const CipherCase& c, uint8_t last) {
    MgmtFrame f = Announce(ApMac(last), "sec", 6, c.cap);
    for (const auto& [id, body] : c.elements) f.Ie(id, body);
    return f;
}

TEST(BssCipher, SecurityFactsOfEachElementMix) {
    uint8_t last = 1;
    for (const CipherCase& c : Cases()) {
        SCOPED_TRACE(c.name);
        BssWorld w;
        // The world is new, so the network must land in entry 0, the one read below.
        ASSERT_EQ(w.Offer(FrameOf(c, last++), -40), 0u);
        const BSS_ENTRY& b = w.Scan().BssEntry[0];
        EXPECT_EQ(b.AuthMode, c.e.authMode);
        EXPECT_EQ(b.AuthModeAux, c.e.authModeAux);
        EXPECT_EQ(b.WepStatus, c.e.wepStatus);
        EXPECT_EQ(b.RsnCipher.PairCipher, c.e.rsnPair);
        EXPECT_EQ(b.RsnCipher.PairCipherAux, c.e.rsnPairAux);
        EXPECT_EQ(b.RsnCipher.GroupCipher, c.e.rsnGroup);
        EXPECT_EQ(b.RsnCipher.bMixedMode, c.e.rsnMixed);
        EXPECT_EQ(b.RsnCipher.RsnCapability, c.e.rsnCap);
        EXPECT_EQ(b.WpaCipher.PairCipher, c.e.wpaPair);
        EXPECT_EQ(b.WpaCipher.PairCipherAux, c.e.wpaPairAux);
        EXPECT_EQ(b.WpaCipher.GroupCipher, c.e.wpaGroup);
        EXPECT_EQ(b.WpaCipher.bMixedMode, c.e.wpaMixed);
        EXPECT_EQ(b.WepGroupCipher, c.e.wepGroup);
        // The expectation is taken from the row's name, so a row that sends a SHA-256 AKM must
        // have "SHA256" in its name and the others must not.
        EXPECT_EQ(b.RsnCipher.bSha256Akm, std::string(c.name).find("SHA256") != std::string::npos ? 1 : 0);
        EXPECT_EQ(b.bSecurityIeUnreadable, c.unreadable ? 1 : 0);
    }
}

TEST(BssCipher, AVendorElementOfLengthSevenWithOui00904CIsNoted) {
    for (uint8_t len : {6, 7, 8}) {
        BssWorld w;
        MgmtFrame f = Announce(ApMac(1), "brcm", 6);
        Bytes body = {0x00, 0x90, 0x4C, 0x01, 0x02, 0x03, 0x04, 0x05};
        // Shortens the body from the end, so the OUI is present at each length and the length
        // alone decides: 7 is noted, 6 and 8 are not.
        body.resize(len);
        f.Ie(IE_VENDOR_SPECIFIC, body);
        ASSERT_EQ(w.Offer(f, -40), 0u);
        EXPECT_EQ(w.Scan().BssEntry[0].bBrcmVendorIe, len == 7 ? 1 : 0) << int(len);
    }
}

// An element block whose last element claims more bytes than the block holds: the walk stops there.
TEST(BssCipher, TheElementWalkStopsAtTheEndOfTheBlock) {
    BSS_ENTRY e{};
    // The parser is called directly here, without a beacon, so the privacy bit it would have been
    // given by the capability field is set by hand.
    e.Privacy = 1;
    const Bytes rsn = Rsn(kCcmp, {kCcmp}, {kAkmPsk}, 0);
    Bytes block = {IE_RSN, static_cast<uint8_t>(rsn.size())};
    block.insert(block.end(), rsn.begin(), rsn.end());
    // Claims 40 bytes while six follow. Those six are the start of a genuine WPA element, so a
    // walk that trusted the length would take them for WPA and read on past the block.
    block.insert(block.end(), {IE_VENDOR_SPECIFIC, 40, 0x00, 0x50, 0xF2, 0x01, 0x01, 0x00});
    std::memcpy(e.IeData, block.data(), block.size());
    e.IeDataLen = static_cast<USHORT>(block.size());
    BssCipherParse(&e);
    // The RSN element before the damaged one must still count: WPA2-PSK with CCMP. Stopping the
    // walk doesn't discard what was already read.
    EXPECT_EQ(e.AuthMode, 7u);
    EXPECT_EQ(e.WepStatus, 4u);
    EXPECT_EQ(e.WpaCipher.GroupCipher, 0u);
}

// tshark's fields of each frame: field name -> values.
std::vector<std::map<std::string, std::vector<std::string>>> Fields(const std::string& path,
                                                                    const std::vector<std::string>& names) {
    // One line per frame, with tabs between fields and spaces between repeated values of one
    // field: two pairwise suites arrive as "4 2" in a single cell.
    std::string cmd = "tshark -n -r " + path + " -T fields -E separator=/t -E occurrence=a -E aggregator=/s";
    for (const auto& n : names) cmd += " -e " + n;
    std::vector<std::map<std::string, std::vector<std::string>>> out;
    // Error output is dropped, so a failed run looks like empty output. The caller's check of the
    // frame count turns that into a test failure.
    std::istringstream in(RunCommand(cmd + " 2>/dev/null"));
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        std::string cell;
        std::map<std::string, std::vector<std::string>> frame;
        // Cells are matched to names by position. A field that the frame lacks is an empty cell
        // and gets no entry in the map, and a line that ends early leaves its remaining names
        // without one.
        for (size_t i = 0; i < names.size() && std::getline(ls, cell, '\t'); ++i) {
            std::istringstream vs(cell);
            std::string v;
            while (std::getline(vs, v, ' '))
                if (!v.empty()) frame[names[i]].push_back(v);
        }
        // Added even when no field had a value, so that index i of the result stays the frame of
        // case i.
        out.push_back(frame);
    }
    return out;
}

std::vector<unsigned long> Numbers(const std::vector<std::string>& v) {
    // Base 0 lets the prefix decide, because tshark prints suite types in decimal and the
    // capabilities in hex.
    std::vector<unsigned long> n;
    for (const auto& s : v) n.push_back(std::stoul(s, nullptr, 0));
    return n;
}

TEST(BssCipher, TsharkReadsTheSuitesTheCasesSend) {
    if (!HaveTshark()) GTEST_SKIP() << "tshark is not installed";
    // The process id keeps test runs in parallel from writing to the same capture.
    const std::string path = ::testing::TempDir() + "bss_cipher_" + std::to_string(getpid()) + ".pcap";
    const auto cases = Cases();
    {
        // The writer lives just in this block, so it is gone before tshark opens the file.
        kxsim::PcapWriter pcap;
        ASSERT_TRUE(pcap.Open(path));
        // Counts from 1 in case order, so case i has the BSSID byte i + 1. The second half of the
        // test rebuilds the same frame from that.
        uint8_t last = 1;
        uint64_t tsf = 1000;
        for (const CipherCase& c : cases) {
            const MgmtFrame f = FrameOf(c, last++);
            ASSERT_TRUE(pcap.Write(f.bytes().data(), f.size(), 6, 2, -40, tsf += 1000));
        }
    }
    const std::vector<std::string> names = {
        "_ws.malformed",         "wlan.rsn.gcs.type",        "wlan.rsn.pcs.type",       "wlan.rsn.akms.type",
        "wlan.rsn.capabilities", "wlan.wfa.ie.wpa.mcs.type", "wlan.wfa.ie.wpa.ucs.type"};
    const auto d = Fields(path, names);
    ASSERT_EQ(d.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        const CipherCase& c = cases[i];
        SCOPED_TRACE(c.name);
        // A copy that isn't const, because operator[] adds an empty vector for an absent field,
        // and the comparisons below rely on that meaning "no values".
        auto f = d[i];
        // What tshark reads from a malformed element can't serve as a reference. The driver's view
        // of these rows is checked in SecurityFactsOfEachElementMix.
        if (!c.wellFormed) continue;
        EXPECT_TRUE(f["_ws.malformed"].empty());
        // What the cases send, as tshark reads it.
        std::vector<unsigned long> rsnPcs, wpaUcs;
        for (const auto& [id, body] : c.elements) {
            const bool wpa = id == IE_VENDOR_SPECIFIC;
            // A WPA body starts with the vendor OUI and type, four bytes that RSN doesn't have;
            // from there the layouts match. The group type is at base + 5, the low byte of the
            // pairwise count at base + 6 and the suites start at base + 8. For RSN with TKIP and
            // CCMP the count is 2 and the types are read at 11 and 15.
            const size_t base = wpa ? 4 : 0;
            const size_t n = body[base + 6];
            for (size_t k = 0; k < n; ++k) (wpa ? wpaUcs : rsnPcs).push_back(body[base + 8 + 4 * k + 3]);
            const auto group = Numbers(f[wpa ? "wlan.wfa.ie.wpa.mcs.type" : "wlan.rsn.gcs.type"]);
            ASSERT_EQ(group.size(), 1u);
            EXPECT_EQ(group[0], body[base + 5]);
        }
        // Compared in the order sent, and against an empty list when the case has no RSN element,
        // so tshark must not find suites where none were sent.
        EXPECT_EQ(Numbers(f["wlan.rsn.pcs.type"]), rsnPcs);
        EXPECT_EQ(Numbers(f["wlan.wfa.ie.wpa.ucs.type"]), wpaUcs);
        // And what the table made of it.
        BssWorld w;
        ASSERT_EQ(w.Offer(FrameOf(c, static_cast<uint8_t>(i + 1)), -40), 0u);
        const BSS_ENTRY& b = w.Scan().BssEntry[0];
        // A case without RSN has no such field, and the table entry must then hold 0.
        const auto rsnCap = Numbers(f["wlan.rsn.capabilities"]);
        EXPECT_EQ(b.RsnCipher.RsnCapability, rsnCap.empty() ? 0u : rsnCap[0]);
        if (!rsnPcs.empty()) {
            EXPECT_EQ(b.RsnCipher.GroupCipher, Numbers(f["wlan.rsn.gcs.type"])[0]);
        }
    }
    // After a failure the capture is kept, so the frames can be looked at.
    if (!HasFailure()) unlink(path.c_str());
}

}  // namespace test_bss_cipher
}  // namespace kxtest
