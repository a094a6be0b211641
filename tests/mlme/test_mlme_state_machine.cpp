// The state-machine framework (table bounds, a base above 0) and the mapping of received frames to
// (machine, message) on a station port, as one table over every management subtype, the authentication
// sequence numbers, the protected-frame rule, the action categories and the TDLS data frame.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/ndis/dot11_attrs.h"
#include "tests/mlme/mlme_fixture.h"

namespace test_mlme_state_machine {

// Drives the state-machine table and the frame classifier directly, without the queue or a handler
// run. The first test fills a small table with counting actions and tells from the global counter
// which entry ran. The fixture tests build raw 802.11 frames byte by byte, pass them through Map
// and compare the resulting machine and message numbers with rows of expected values. The mapping
// depends on port and adapter settings as well as on the frame, so tests that rely on link state
// set it before they map.
int g_calls = 0;
ULONG g_lastMsg = 0;
void Count(PADAPTER, const MLME_QUEUE_ELEM* e) {
    g_calls++;
    g_lastMsg = e->MsgType;
}
// Adds 100 where Count adds 1, so the total alone shows which action ran; 0 means the lookup found
// no entry to run.
void Other(PADAPTER, const MLME_QUEUE_ELEM*) { g_calls += 100; }

TEST(MlmeStateMachine, BaseAndBoundsOfTheTable) {
    // Like the WSC machine: 2 states x 5 messages from 34.
    STATE_MACHINE sm{};
    STATE_MACHINE_FUNC table[2 * 5];
    MlmeStateMachineInit(&sm, table, 2, 5, Count, 1, 34);
    EXPECT_EQ(sm.CurrState, 1u);
    // Messages 34 to 38 are the five columns, so 38 is the last valid one. If the table is stored
    // state by state, an unchecked (1, 33) would overwrite state 0, message 38, which the {0, 38,
    // 1} row below would reveal; (1, 39) and (2, 34) would both write index 10, one past the end.
    MlmeStateMachineSetAction(&sm, 1, 38, Other);
    MlmeStateMachineSetAction(&sm, 1, 33, Other);  // below the base: ignored
    MlmeStateMachineSetAction(&sm, 1, 39, Other);  // past the last column: ignored
    MlmeStateMachineSetAction(&sm, 2, 34, Other);  // no such state: ignored
    MLME_QUEUE_ELEM e{};
    struct Case {
        ULONG state;
        ULONG msg;
        int calls;
    } cases[] = {{1, 34, 1}, {1, 37, 1}, {1, 38, 100}, {1, 33, 0}, {1, 39, 0}, {0, 38, 1}, {2, 34, 0}, {7, 36, 0}};
    for (const Case& c : cases) {
        g_calls = 0;
        // Set directly, past any check on state changes, so that states 2 and 7 test the bounds
        // check of the lookup itself.
        sm.CurrState = c.state;
        e.MsgType = c.msg;
        MlmeStateMachinePerformAction(nullptr, &sm, &e);
        EXPECT_EQ(g_calls, c.calls) << "state " << c.state << " msg " << c.msg;
    }
}

class MsgTypeSubstTest : public kxtest::MlmeFixture {
  protected:
    // Builds a 24-byte header with the body from offset 24. The subtype fills the high nibble of
    // the first byte and the type bits stay 0 (management), so subtype 8 gives 0x80, a beacon. fc1
    // is the second frame control byte, where 0x40 marks a protected frame. The receiver address
    // starts with 0x02, whose lowest bit is clear, so the frame is unicast unless a test changes
    // it.
    std::vector<UCHAR> Mgmt(UCHAR subtype, std::vector<UCHAR> body = {}, UCHAR fc1 = 0) {
        std::vector<UCHAR> f(24, 0);
        f[0] = static_cast<UCHAR>(subtype << 4);
        f[1] = fc1;
        const UCHAR ra[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
        std::memcpy(&f[4], ra, 6);
        f.insert(f.end(), body.begin(), body.end());
        return f;
    }
    struct Result {
        BOOLEAN ok;
        ULONG machine;
        ULONG msg;
    };
    Result Map(const std::vector<UCHAR>& f) {
        // Zeroed first, so that a refused frame does not leave indeterminate numbers for a caller
        // that compares the machine without looking at ok.
        Result r{FALSE, 0, 0};
        r.ok = MlmeMsgTypeSubst(pAd, pPort, f.data(), static_cast<ULONG>(f.size()), &r.machine, &r.msg);
        return r;
    }
    // Sets every link condition the unprotected-frame rule depends on. 0x80 is the bit for
    // management frame protection capable in the RSN capabilities; 0x40, used further down, is the
    // separate "required" bit and does not satisfy the rule alone.
    void SecureLinkWithPmf() {
        pAd->PmfCfg.RSNCapability = 0x80;
        pPort->PortCfg.ApRsnCapability = 0x80;
        pPort->PortCfg.WepStatus = DOT11_CIPHER_ALGO_CCMP;
        pAd->StaCfg.PortSecured = 1;
    }
};

struct Want {
    const char* what;
    std::vector<UCHAR> frame;
    BOOLEAN ok;
    ULONG machine;
    ULONG msg;
};

TEST_F(MsgTypeSubstTest, ManagementSubtypesAndAuthenticationSequences) {
    // Authentication sequences 1 and 3 go to machine 3, and 2 and 4 to machine 2, both as message
    // 1. The sequence is a little-endian 16-bit field at body offset 2: the bytes 1, 1 make 0x0101
    // and must be refused, though the low byte alone would pass as 1. The control frame is a full
    // 24 bytes long, so its type and not its length causes the refusal.
    std::vector<Want> table = {
        {"assoc req", Mgmt(0), TRUE, 1, 4},
        {"assoc rsp", Mgmt(1), TRUE, 1, 5},
        {"reassoc req", Mgmt(2), TRUE, 1, 6},
        {"reassoc rsp", Mgmt(3), TRUE, 1, 7},
        {"probe req", Mgmt(4), TRUE, 4, 9},
        {"probe rsp", Mgmt(5), TRUE, 4, 4},
        {"subtype 6", Mgmt(6), FALSE, 0, 0},
        {"subtype 7", Mgmt(7), FALSE, 0, 0},
        {"beacon", Mgmt(8), TRUE, 4, 3},
        {"atim", Mgmt(9), TRUE, 4, 5},
        {"disassoc", Mgmt(10, {7, 0}), TRUE, 1, 3},
        {"deauth", Mgmt(12, {7, 0}), TRUE, 3, 2},
        {"action category 0", Mgmt(13, {0, 0}), TRUE, 8, 0},
        {"action no ack category 3", Mgmt(14, {3, 1}), TRUE, 8, 3},
        {"subtype 15", Mgmt(15), FALSE, 0, 0},
        {"auth seq 0", Mgmt(11, {0, 0, 0, 0}), FALSE, 0, 0},
        {"auth seq 1", Mgmt(11, {0, 0, 1, 0}), TRUE, 3, 1},
        {"auth seq 2", Mgmt(11, {0, 0, 2, 0}), TRUE, 2, 1},
        {"auth seq 3", Mgmt(11, {1, 0, 3, 0}), TRUE, 3, 1},
        {"auth seq 4", Mgmt(11, {1, 0, 4, 0}), TRUE, 2, 1},
        {"auth seq 5", Mgmt(11, {1, 0, 5, 0}), FALSE, 0, 0},
        {"auth seq 0x0101", Mgmt(11, {0, 0, 1, 1}), FALSE, 0, 0},
        {"auth without sequence", Mgmt(11, {0, 0}), FALSE, 0, 0},
        {"control frame", {0xD4, 0, 0, 0, 1, 2, 3, 4, 5, 6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, FALSE, 0, 0},
        {"short frame", {0x80, 0}, FALSE, 0, 0},
    };
    for (const Want& w : table) {
        Result r = Map(w.frame);
        EXPECT_EQ(r.ok, w.ok) << w.what;
        if (w.ok && r.ok) {
            EXPECT_EQ(r.machine, w.machine) << w.what;
            EXPECT_EQ(r.msg, w.msg) << w.what;
        }
    }
}

TEST_F(MsgTypeSubstTest, UnprotectedRobustFramesGoToTheSaQueryMachineOnlyUnderEveryCondition) {
    SecureLinkWithPmf();
    // Reasons 6 and 7 lead to machine 18 as message 0. The reason is compared as 16 bits, so the
    // bytes 7, 1 (0x0107) do not count as 7. Frames outside the rule still map to their ordinary
    // machine rather than being refused.
    std::vector<Want> table = {
        {"deauth reason 7", Mgmt(12, {7, 0}), TRUE, 18, 0},       {"deauth reason 6", Mgmt(12, {6, 0}), TRUE, 18, 0},
        {"disassoc reason 6", Mgmt(10, {6, 0}), TRUE, 18, 0},     {"deauth reason 1", Mgmt(12, {1, 0}), TRUE, 3, 2},
        {"deauth reason 0x0107", Mgmt(12, {7, 1}), TRUE, 3, 2},   {"disassoc reason 1", Mgmt(10, {1, 0}), TRUE, 1, 3},
        {"deauth protected", Mgmt(12, {7, 0}, 0x40), TRUE, 3, 2}, {"deauth without reason", Mgmt(12), TRUE, 3, 2},
    };
    auto group = Mgmt(12, {7, 0});
    // The lowest bit of the first address byte marks a group address.
    group[4] = 0x01;
    table.push_back({"deauth to a group address", group, TRUE, 3, 2});
    for (const Want& w : table) {
        Result r = Map(w.frame);
        ASSERT_TRUE(r.ok) << w.what;
        EXPECT_EQ(r.machine, w.machine) << w.what;
        EXPECT_EQ(r.msg, w.msg) << w.what;
    }
    // Each condition of the link on its own turns the rule off.
    struct Off {
        const char* what;
        void (*apply)(PADAPTER, PPORT);
    } offs[] = {
        {"adapter not MFP capable", [](PADAPTER a, PPORT) { a->PmfCfg.RSNCapability = 0; }},
        {"AP not MFP capable", [](PADAPTER, PPORT p) { p->PortCfg.ApRsnCapability = 0x40; }},
        {"TKIP link", [](PADAPTER, PPORT p) { p->PortCfg.WepStatus = DOT11_CIPHER_ALGO_TKIP; }},
        {"port not secured", [](PADAPTER a, PPORT) { a->StaCfg.PortSecured = 2; }},
    };
    for (const Off& o : offs) {
        // Restores the full set of conditions, so that just the one changed by apply is missing in
        // this pass.
        SecureLinkWithPmf();
        o.apply(pAd, pPort);
        Result r = Map(Mgmt(12, {7, 0}));
        EXPECT_EQ(r.machine, 3u) << o.what;
    }
}

TEST_F(MsgTypeSubstTest, ActionCategories) {
    const std::vector<UCHAR> p2p = {0x50, 0x6F, 0x9A, 0x09};
    // Vendor body: category, the three OUI bytes, the OUI type 0x09 for Wi-Fi Direct, then the
    // subtype that becomes the message number.
    auto vendor = [&](UCHAR category, UCHAR subtype) {
        std::vector<UCHAR> body = {category};
        body.insert(body.end(), p2p.begin(), p2p.end());
        body.push_back(subtype);
        return Mgmt(13, body);
    };
    // The vendor rows need a connect state that accepts them; the loops after the table try
    // refused and accepted states around this one.
    pPort->P2PCfg.P2PConnectState = 29;
    // Bit 7 of the category is dropped for the message number: 0x84 gives 4, and 0x96 becomes 22
    // and so 13, like 22 itself. The DLS match looks at the whole byte, which is why 0x82 goes to
    // machine 8 as message 2 instead.
    std::vector<Want> table = {
        {"DLS request", Mgmt(13, {2, 0}), TRUE, 7, 1},
        {"DLS response", Mgmt(13, {2, 1}), TRUE, 7, 2},
        {"DLS teardown", Mgmt(13, {2, 2}), TRUE, 7, 4},
        {"DLS action 3", Mgmt(13, {2, 3}), FALSE, 0, 0},
        {"category 0x82 is not DLS", Mgmt(13, {0x82, 0}), TRUE, 8, 2},
        {"SA query request", Mgmt(13, {8, 0}), TRUE, 18, 1},
        {"SA query response", Mgmt(13, {8, 1}), TRUE, 18, 2},
        {"SA query action 2", Mgmt(13, {8, 2}), FALSE, 0, 0},
        {"category 21", Mgmt(13, {21, 0}), TRUE, 8, 21},
        {"category 22", Mgmt(13, {22, 0}), TRUE, 8, 13},
        {"category 0x96", Mgmt(13, {0x96, 0}), TRUE, 8, 13},
        {"category 0x84", Mgmt(13, {0x84, 0}), TRUE, 8, 4},
        {"P2P vendor subtype 0 as client", vendor(0x7F, 0), TRUE, 17, 0},
        {"P2P vendor subtype 3, bit 7 set", vendor(0xFF, 3), TRUE, 17, 3},
        {"P2P vendor subtype 4", vendor(0x7F, 4), FALSE, 0, 0},
        {"vendor other OUI", Mgmt(13, {0x7F, 0x00, 0x50, 0xF2, 0x04, 0}), FALSE, 0, 0},
        {"action without body", Mgmt(13), FALSE, 0, 0},
    };
    for (const Want& w : table) {
        Result r = Map(w.frame);
        EXPECT_EQ(r.ok, w.ok) << w.what;
        if (w.ok && r.ok) {
            EXPECT_EQ(r.machine, w.machine) << w.what;
            EXPECT_EQ(r.msg, w.msg) << w.what;
        }
    }
    for (ULONG state : {13u, 28u}) {
        pPort->P2PCfg.P2PConnectState = state;
        EXPECT_FALSE(Map(vendor(0x7F, 1)).ok) << state;
    }
    for (ULONG state : {30u, 41u, 45u}) {
        pPort->P2PCfg.P2PConnectState = state;
        Result r = Map(vendor(0x7F, 1));
        EXPECT_TRUE(r.ok && r.machine == 17 && r.msg == 1) << state;
    }
}

TEST_F(MsgTypeSubstTest, TdlsDataFrameNeedsTheTdlsSwitchAndAnAllowedCipher) {
    std::vector<UCHAR> f(24, 0);
    f[0] = 0x08;  // data
    // An LLC/SNAP header with EtherType 0x890D at its bytes 6 and 7, then payload type 2, category
    // 12 (TDLS) and action 0. The expected message is 1, so it is not the raw action number.
    const UCHAR llc[] = {0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00, 0x89, 0x0D, 0x02, 0x0C, 0x00};
    f.insert(f.end(), llc, llc + sizeof(llc));
    pPort->DLSCapable = 1;
    pPort->DirectMode = 1;
    struct Cfg {
        const char* what;
        ULONG auth;
        ULONG cipher;
        bool tdls;
    } cfgs[] = {
        {"open", DOT11_AUTH_ALGO_80211_OPEN, DOT11_CIPHER_ALGO_NONE, true},
        {"RSNA CCMP", DOT11_AUTH_ALGO_RSNA, DOT11_CIPHER_ALGO_CCMP, true},
        {"RSNA-PSK TKIP", DOT11_AUTH_ALGO_RSNA_PSK, DOT11_CIPHER_ALGO_TKIP, true},
        {"WEP", DOT11_AUTH_ALGO_80211_OPEN, 0x101, false},
        {"RSNA-PSK none", DOT11_AUTH_ALGO_RSNA_PSK, DOT11_CIPHER_ALGO_NONE, false},
    };
    for (const Cfg& c : cfgs) {
        pPort->PortCfg.AuthMode = c.auth;
        pPort->PortCfg.WepStatus = c.cipher;
        Result r = Map(f);
        const bool tdls = r.ok && r.machine == MLME_MACHINE_TDLS && r.msg == 1;
        EXPECT_EQ(tdls, c.tdls) << c.what;
        // A frame not allowed as TDLS may be refused or fall through to the WPA machine, but must
        // not reach a third one.
        if (!c.tdls && r.ok) {
            EXPECT_EQ(r.machine, MLME_MACHINE_WPA) << c.what;  // taken as EAPOL
        }
    }
    // Back to a combination that passed above, so that DirectMode alone decides the next result.
    pPort->PortCfg.AuthMode = DOT11_AUTH_ALGO_80211_OPEN;
    pPort->PortCfg.WepStatus = DOT11_CIPHER_ALGO_NONE;
    pPort->DirectMode = 0;  // DLS mode
    Result r = Map(f);
    EXPECT_FALSE(r.ok && r.machine == MLME_MACHINE_TDLS);
    // A frame cut inside the LLC header is never TDLS.
    pPort->DirectMode = 1;
    // 30 bytes leave 6 of the 8 LLC/SNAP bytes, so the frame ends right before the EtherType.
    std::vector<UCHAR> cut(f.begin(), f.begin() + 30);
    r = Map(cut);
    EXPECT_FALSE(r.ok && r.machine == MLME_MACHINE_TDLS);
}

}  // namespace test_mlme_state_machine
