// TDLS frames and keys in the shared core: the four frame checks over a table of good and damaged frames,
// the WMM Parameter element (all four access categories), the TPK's symmetry and the three handshake checks
// with their status codes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "driver/linkext/tdls.h"
#include "platform/ndis/dot11_attrs.h"
#include "tests/support/adapter_fixture.h"

namespace kxtest {
namespace test_tdls_frames {

using Bytes = std::vector<UCHAR>;

// The addresses differ only where a test needs them to: kOwn and kPeer share their first five
// bytes, so a check that compares fewer than six bytes would take one station for the other.
// kOther stands for a third station that takes no part in the link.
constexpr UCHAR kOwn[6] = {0x02, 0x00, 0x4C, 0x00, 0x00, 0x01};
constexpr UCHAR kPeer[6] = {0x02, 0x00, 0x4C, 0x00, 0x00, 0x02};
constexpr UCHAR kOther[6] = {0x02, 0x00, 0x4C, 0x00, 0x00, 0x09};
constexpr UCHAR kBssid[6] = {0x02, 0xA0, 0x00, 0x00, 0x00, 0x01};

// Builds the 35-byte start the TDLS frames here share: a 24-byte 802.11 data header with
// destination, BSSID and source in that order, the 8-byte LLC/SNAP header ending in EtherType
// 89-0D, payload type 2, category 12 and the action at offset 34. The action's own fields
// therefore begin at offset 35, and the cut points in the case tables count from there.
Bytes Envelope(UCHAR action) {
    Bytes f = {0x08, 0x02, 0x00, 0x00};  // from the AP
    f.insert(f.end(), kOwn, kOwn + 6);
    f.insert(f.end(), kBssid, kBssid + 6);
    f.insert(f.end(), kPeer, kPeer + 6);
    f.insert(f.end(), {0x00, 0x00, 0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00, 0x89, 0x0D, 0x02, 0x0C, action});
    return f;
}
void Add(Bytes& f, std::initializer_list<UCHAR> b) { f.insert(f.end(), b); }
void Add(Bytes& f, const UCHAR* p, size_t n) { f.insert(f.end(), p, p + n); }
// Appends the 20-byte Link Identifier: id and length, then the BSSID at +2, the initiator at +8
// and the responder at +14. The tests that damage a single address rely on these offsets. The
// order of the two stations matters, since it tells which side set the link up.
void LinkId(Bytes& f, const UCHAR* init, const UCHAR* resp) {
    Add(f, {101, 18});
    Add(f, kBssid, 6);
    Add(f, init, 6);
    Add(f, resp, 6);
}
// The length byte and the payload size come from the same argument, so the element is well formed
// whatever length is asked for. A test can thus give an element an unusual length without
// upsetting the walk over its neighbours.
Bytes Element(UCHAR id, UCHAR len, UCHAR fill = 0x11) {
    Bytes e = {id, len};
    e.insert(e.end(), len, fill);
    return e;
}

// A setup request from kPeer to this station: token 7, capability 0x0431, the given elements, then (as
// IEEE 802.11 orders them) the Link Identifier.
Bytes Request(const std::vector<Bytes>& elements, bool bLinkId = true) {
    // After the 35-byte envelope the token lands at offset 35, the little-endian capability at 36
    // and 37, and the first element at 38. With no elements the Link Identifier follows the
    // capability directly.
    Bytes f = Envelope(ACTION_TDLS_SETUP_REQ);
    Add(f, {7});
    Add(f, {0x31, 0x04});
    for (const Bytes& e : elements) f.insert(f.end(), e.begin(), e.end());
    if (bLinkId) LinkId(f, kPeer, kOwn);
    return f;
}

// Sets the adapter up as station kOwn on the access point kBssid, the two identities the frame
// checks compare a Link Identifier with. The base SetUp has to run first, because the port's
// fields are written straight after it.
class TdlsFrames : public AdapterFixture {
  protected:
    void SetUp() override {
        AdapterFixture::SetUp();
        std::memcpy(pPort->CurrentAddress, kOwn, 6);
        std::memcpy(pPort->PortCfg.Bssid, kBssid, 6);
        pPort->CommonCfg.PhyMode = 9;  // an HT mode
    }
    // Puts the port into RSNA-PSK with the given pairwise cipher. Call it before TdlsInsertRsnIE,
    // which takes the cipher suite it writes from the port.
    void Secure(ULONG cipher) {
        pPort->PortCfg.AuthMode = DOT11_AUTH_ALGO_RSNA_PSK;
        pPort->PortCfg.WepStatus = cipher;
    }
    // Receives the parsed fields. It starts zeroed for each test but is not cleared between calls
    // inside one, so a field check belongs right after the call that filled it.
    TDLS_FRAME_INFO info{};
};

// ---- the checks of received frames ----------------------------------------------------------------------

TEST_F(TdlsFrames, SetupRequestCases) {
    const Bytes good = Request({{1, 4, 0x82, 0x84, 0x8B, 0x96},
                                {50, 2, 0x0C, 0x12},
                                {46, 1, 0x0F},
                                Element(45, 26),
                                Element(48, 20),
                                Element(55, 82),
                                Element(56, 5),
                                {127, 1, 0x40},
                                {72, 1, 0x01}});
    struct Case {
        std::string name;
        Bytes frame;
        bool ok;
    };
    const size_t lid = good.size() - 20;  // the Link Identifier closes the frame
    // Each copy changes one byte of the closing Link Identifier: +2 is the first BSSID byte, +19
    // the last byte of the responder address and +1 the element length. Everything before it stays
    // valid, so a refusal can come only from that byte.
    Bytes wrongBssid = good;
    wrongBssid[lid + 2] ^= 1;
    Bytes notForMe = good;
    notForMe[lid + 19] ^= 1;
    Bytes badLinkId = good;
    badLinkId[lid + 1] = 17;
    // The cuts fall at field borders or inside a field: 34 bytes stop just before the action, 35
    // include the action but no token, and 37 hold the token and one of the two capability bytes.
    std::vector<Case> cases = {
        {"action header only", Bytes(good.begin(), good.begin() + 34), false},
        {"no dialog token", Bytes(good.begin(), good.begin() + 35), false},
        {"no capability", Bytes(good.begin(), good.begin() + 37), false},
        {"link identifier cut", Bytes(good.begin(), good.end() - 1), false},
        {"link identifier length", badLinkId, false},
        {"no link identifier", Request({{1, 1, 0x82}}, false), false},
        {"other BSSID", wrongBssid, false},
        {"responder is not this station", notForMe, false},
        {"13-byte supported rates", Request({Element(1, 13)}), false},
        {"13-byte extended rates are skipped", Request({Element(50, 13)}), true},
        {"bare request", Request({}), true},
        {"good", good, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PeerTdlsSetupReqSanity(pAd, pPort, c.frame.data(), static_cast<ULONG>(c.frame.size()), &info),
                  c.ok ? TRUE : FALSE);
    }
    // Parses the good frame once more so that the field checks below do not depend on which case
    // happened to run last in the table.
    ASSERT_TRUE(PeerTdlsSetupReqSanity(pAd, pPort, good.data(), static_cast<ULONG>(good.size()), &info));
    EXPECT_EQ(info.Token, 7);
    EXPECT_EQ(0, std::memcmp(info.SA, kPeer, 6));
    EXPECT_EQ(0, std::memcmp(info.InitiatorAddr, kPeer, 6));
    EXPECT_EQ(info.CapabilityInfo, 0x0431);
    EXPECT_EQ(info.SupRateLen, 4);
    EXPECT_EQ(info.SupRate[2], 0x8B);
    EXPECT_EQ(info.ExtRateLen, 2);
    EXPECT_EQ(info.bWmmCapable, 1);
    EXPECT_EQ(info.QosInfo, 0x0F);
    // The stored lengths follow two conventions. HT Capabilities and the rates count the payload
    // alone (26 and 4), while RSN, FTIE and Timeout Interval include the two header bytes: 20 + 2
    // = 22, 82 + 2 = 84 and 5 + 2 = 7.
    EXPECT_EQ(info.HtCapabilityLen, 26);
    EXPECT_EQ(info.RsnIeLen, 22);
    EXPECT_EQ(info.FTLen, 84);
    EXPECT_EQ(info.TILen, 7);
    EXPECT_EQ(info.ExtCapInfo[0], 0x40);
}

// The RSN element a TDLS setup carries: version 1, no group cipher (the direct link carries no group
// traffic), the port's pairwise cipher (00-0F-AC:2 TKIP, :4 CCMP), the TPK handshake AKM (00-0F-AC:7).
TEST_F(TdlsFrames, RsnElementNamesThePortsPairwiseCipherAndTheTpkAkm) {
    for (const auto& [cipher, suite] :
         {std::pair<ULONG, UCHAR>{DOT11_CIPHER_ALGO_TKIP, 2}, std::pair<ULONG, UCHAR>{DOT11_CIPHER_ALGO_CCMP, 4}}) {
        SCOPED_TRACE(suite);
        Secure(cipher);
        UCHAR out[64] = {};
        const ULONG n = TdlsInsertRsnIE(pPort, out);
        const Bytes want = {48, 20, 1, 0, 0, 0, 0, 0, 1, 0, 0x00, 0x0F, 0xAC, suite, 1, 0, 0x00, 0x0F, 0xAC, 7, 2, 0};
        // Comparing vectors checks the returned length as well as the bytes: the element has to be
        // exactly 22 bytes. The suite type is at offset 13, the AKM type at 19 and the
        // capabilities at 20 and 21, offsets the handshake tests below use to damage it.
        EXPECT_EQ(Bytes(out, out + n), want);
    }
}

TEST_F(TdlsFrames, ElementWalkKeepsWhatFitsAndSkipsOddLengths) {
    // FTIE of 81 or 83 bytes and a Timeout Interval of 6 are skipped; the element running past the end stops
    // the walk and what came before it stays.
    Bytes f = Request({Element(55, 81), Element(55, 83), Element(56, 6), Element(48, 20), {46, 1, 0x01}});
    // Announces 8 payload bytes but brings one, after the Link Identifier. The frame is still
    // accepted, and SupRateLen stays 0 because no part of the cut element is kept. The RSN and WMM
    // elements behind the odd-sized ones show that a skipped element is stepped over by its own
    // length.
    f.insert(f.end(), {1, 8, 0x82});  // past the end
    ASSERT_TRUE(PeerTdlsSetupReqSanity(pAd, pPort, f.data(), static_cast<ULONG>(f.size()), &info));
    EXPECT_EQ(info.FTLen, 0);
    EXPECT_EQ(info.TILen, 0);
    EXPECT_EQ(info.RsnIeLen, 22);
    EXPECT_EQ(info.bWmmCapable, 1);
    EXPECT_EQ(info.SupRateLen, 0);
    // Outside the HT modes the HT Capabilities are not kept.
    pPort->CommonCfg.PhyMode = 1;
    const Bytes h = Request({Element(45, 26)});
    ASSERT_TRUE(PeerTdlsSetupReqSanity(pAd, pPort, h.data(), static_cast<ULONG>(h.size()), &info));
    EXPECT_EQ(info.HtCapabilityLen, 0);
}

TEST_F(TdlsFrames, SetupResponseCases) {
    // Builds a response with the little-endian status at offsets 35 and 36 and the token at 37.
    // The capability, rates and Link Identifier follow only when full is set, because a response
    // that reports a failure may end after its token.
    auto response = [](USHORT status, bool full) {
        Bytes f = Envelope(ACTION_TDLS_SETUP_RSP);
        Add(f, {static_cast<UCHAR>(status), static_cast<UCHAR>(status >> 8), 9});
        if (full) {
            Add(f, {0x01, 0x04});
            Add(f, {1, 2, 0x82, 0x84});
            LinkId(f, kOwn, kPeer);
        }
        return f;
    };
    const Bytes good = response(0, true);
    Bytes notMine = good;
    notMine[good.size() - 7] ^= 1;  // the initiator named is not this station
    struct Case {
        std::string name;
        Bytes frame;
        bool ok;
        USHORT status;
    };
    // A cut at 36 leaves half the status, 37 the status without the token, and 39 one byte of the
    // capability. Taking 20 bytes off the end removes the whole Link Identifier, which a
    // successful response must have, while the same absence is accepted with status 37.
    const std::vector<Case> cases = {
        {"no status", Bytes(good.begin(), good.begin() + 36), false, 0},
        {"no dialog token", Bytes(good.begin(), good.begin() + 37), false, 0},
        {"failed status ends after the token", response(37, false), true, 37},
        {"success without link identifier", Bytes(good.begin(), good.end() - 20), false, 0},
        {"initiator is not this station", notMine, false, 0},
        {"no capability", Bytes(good.begin(), good.begin() + 39), false, 0},
        {"good", good, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const BOOLEAN ok =
            PeerTdlsSetupRspSanity(pAd, pPort, c.frame.data(), static_cast<ULONG>(c.frame.size()), &info);
        EXPECT_EQ(ok, c.ok ? TRUE : FALSE);
        if (ok) {
            EXPECT_EQ(info.StatusCode, c.status);
        }
    }
    ASSERT_TRUE(PeerTdlsSetupRspSanity(pAd, pPort, good.data(), static_cast<ULONG>(good.size()), &info));
    EXPECT_EQ(0, std::memcmp(info.ResponderAddr, kPeer, 6));
    EXPECT_EQ(info.Token, 9);
    EXPECT_EQ(info.SupRateLen, 2);
}

TEST_F(TdlsFrames, ConfirmCarriesAllFourAccessCategories) {
    // The arrays are indexed by access category number. Sending distinct values per category makes
    // a swapped or dropped record show up when the parsed structure is compared with this one.
    EDCA_PARM sent{};
    sent.bValid = TRUE;
    sent.EdcaUpdateCount = 5;
    sent.bAPSDCapable = TRUE;
    const UCHAR aifsn[4] = {3, 7, 2, 2}, cwmin[4] = {4, 4, 3, 2}, cwmax[4] = {10, 10, 4, 3};
    const USHORT txop[4] = {0, 0, 94, 47};
    for (int i = 0; i < 4; ++i) {
        sent.Aifsn[i] = aifsn[i];
        sent.Cwmin[i] = cwmin[i];
        sent.Cwmax[i] = cwmax[i];
        sent.Txop[i] = txop[i];
    }
    sent.bACM[2] = TRUE;
    UCHAR wmm[TDLS_WMM_PARM_IE_LEN];
    ASSERT_EQ(TdlsInsertWMMParameterIE(wmm, &sent), TDLS_WMM_PARM_IE_LEN);
    // The best-effort record (ACI 0) is there like the other three.
    EXPECT_EQ(wmm[10], 0x03);
    // The second byte of a record packs CWmax above CWmin: 10 << 4 | 4 = 0xA4. Records are four
    // bytes long from offset 10, so category 2 starts at 18, where its number, the admission
    // control bit and AIFSN 2 give 0x52. The QoS info at offset 8 is the update count 5 with the
    // APSD bit 0x80.
    EXPECT_EQ(wmm[11], 0xA4);
    EXPECT_EQ(wmm[18], (2 << 5) | 0x10 | 2);
    EXPECT_EQ(wmm[8], 0x85);

    Bytes f = Envelope(ACTION_TDLS_SETUP_CONF);
    Add(f, {0, 0, 9});
    Add(f, wmm, sizeof(wmm));
    Bytes otherOui(wmm, wmm + sizeof(wmm));
    otherOui[7] = 0;  // another subtype: skipped
    f.insert(f.end(), otherOui.begin(), otherOui.end());
    LinkId(f, kPeer, kOwn);
    ASSERT_TRUE(PeerTdlsSetupConfSanity(pAd, pPort, f.data(), static_cast<ULONG>(f.size()), &info));
    EXPECT_EQ(info.StatusCode, 0);
    // Compares the whole structure, so members that were never set in sent must come out of the
    // parser as zero too.
    EXPECT_EQ(0, std::memcmp(&info.EdcaParm, &sent, sizeof(sent)));

    // Short confirms leave the status at 37; one naming another responder is refused.
    for (ULONG len : {30u, 36u}) {
        EXPECT_FALSE(PeerTdlsSetupConfSanity(pAd, pPort, f.data(), len, &info));
        EXPECT_EQ(info.StatusCode, TDLS_STATUS_DECLINED);
    }
    Bytes other = f;
    // The last byte belongs to the responder address of the closing Link Identifier, which no
    // longer names this station.
    other[f.size() - 1] ^= 1;
    EXPECT_FALSE(PeerTdlsSetupConfSanity(pAd, pPort, other.data(), static_cast<ULONG>(other.size()), &info));
}

TEST_F(TdlsFrames, TeardownCases) {
    // Builds a teardown with reason 26 at offsets 35 and 36, an optional 84-byte FTIE and the
    // closing Link Identifier. The order of init and resp decides the expected bInitiator: 1 when
    // this station is named first, 0 when the peer is.
    auto teardown = [](const UCHAR* init, const UCHAR* resp, bool ftie) {
        Bytes f = Envelope(ACTION_TDLS_TEARDOWN);
        Add(f, {26, 0});
        if (ftie) {
            const Bytes e = Element(55, 82, 0);
            f.insert(f.end(), e.begin(), e.end());
        }
        LinkId(f, init, resp);
        return f;
    };
    struct Case {
        std::string name;
        Bytes frame;
        bool secured;
        bool ok;
        UCHAR bInitiator;
    };
    const Bytes asInit = teardown(kOwn, kPeer, true);
    auto teardown81 = [&] {
        Bytes f = Envelope(ACTION_TDLS_TEARDOWN);
        Add(f, {26, 0});
        const Bytes e = Element(55, 81, 0);
        f.insert(f.end(), e.begin(), e.end());
        LinkId(f, kOwn, kPeer);
        return f;
    };
    // An element of another id with the Link Identifier's length, ahead of it, is not taken for it.
    Bytes vendor18 = Envelope(ACTION_TDLS_TEARDOWN);
    Add(vendor18, {26, 0});
    const Bytes v = Element(221, 18);
    vendor18.insert(vendor18.end(), v.begin(), v.end());
    LinkId(vendor18, kOwn, kPeer);
    const std::vector<Case> cases = {
        {"no reason", Bytes(asInit.begin(), asInit.begin() + 36), false, false, 0},
        {"open port, an 18-byte element of another id first", vendor18, false, true, 1},
        {"link identifier cut", Bytes(asInit.begin(), asInit.end() - 1), false, false, 0},
        {"names neither station", teardown(kPeer, kOther, true), false, false, 0},
        {"open port, we initiated", teardown(kOwn, kPeer, false), false, true, 1},
        {"open port, we responded", teardown(kPeer, kOwn, false), false, true, 0},
        {"secured without FTIE", teardown(kOwn, kPeer, false), true, false, 0},
        {"secured, FTIE of 81 bytes", teardown81(), true, true, 1},
        {"secured", asInit, true, true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Set for every case, since the port is shared by the loop and a secured case would
        // otherwise carry over into the next. A port with RSNA-PSK refuses a teardown that has no
        // FTIE, and an open one accepts it.
        pPort->PortCfg.AuthMode = c.secured ? DOT11_AUTH_ALGO_RSNA_PSK : DOT11_AUTH_ALGO_80211_OPEN;
        const BOOLEAN ok =
            PeerTdlsTearDownSanity(pAd, pPort, c.frame.data(), static_cast<ULONG>(c.frame.size()), &info);
        EXPECT_EQ(ok, c.ok ? TRUE : FALSE);
        if (!ok) continue;
        EXPECT_EQ(info.bInitiator, c.bInitiator);
        EXPECT_EQ(0, std::memcmp(info.PeerAddr, kPeer, 6));
        EXPECT_EQ(info.ReasonCode, 26);
        // Only the complete secured frame is as long as asInit. The one with an 81-byte FTIE is a
        // byte shorter and is accepted with that element skipped, so its FTLen is 0.
        EXPECT_EQ(info.FTLen, c.secured && c.frame.size() == asInit.size() ? 84 : 0);
    }
}

// ---- keys and the handshake checks ----------------------------------------------------------------------

TEST(TdlsKey, TpkIsSymmetricInAddressesAndNonces) {
    // The nonces agree in 31 bytes and end in 0x9F and 0x80, so putting them in order has to look
    // at the very last byte.
    UCHAR n1[32], n2[32];
    for (int i = 0; i < 32; ++i) {
        n1[i] = static_cast<UCHAR>(0x80 + i);
        n2[i] = static_cast<UCHAR>(0x80 + (i == 31 ? 0 : i));  // differs only in the last byte
    }
    UCHAR t1[32], t2[32], t3[32], m1[16], m2[16], m3[16];
    // The second call swaps addresses and nonces together, the third swaps the addresses alone.
    // Equal keys from all three show that the pairs are ordered independently of each other, so
    // either station reaches the same TPK without knowing who is listed first.
    TdlsDeriveTpk(kOwn, kPeer, n1, n2, kBssid, t1, m1);
    TdlsDeriveTpk(kPeer, kOwn, n2, n1, kBssid, t2, m2);
    TdlsDeriveTpk(kPeer, kOwn, n1, n2, kBssid, t3, m3);
    EXPECT_EQ(0, std::memcmp(t1, t2, 32));
    EXPECT_EQ(0, std::memcmp(t1, t3, 32));
    EXPECT_EQ(0, std::memcmp(m1, m2, 16));
    // Another BSSID gives another key.
    UCHAR bssid[6] = {0x02, 0xA0, 0, 0, 0, 2};
    TdlsDeriveTpk(kOwn, kPeer, n1, n2, bssid, t3, m3);
    EXPECT_NE(0, std::memcmp(t1, t3, 32));
}

// Holds one valid set of handshake elements that a test damages piece by piece. The members are
// public because the damage functions reach them through a TdlsHandshakeChecks pointer, which
// protected access from a test's own subclass would not permit.
class TdlsHandshakeChecks : public TdlsFrames {
  public:
    void SetUp() override {
        TdlsFrames::SetUp();
        Reset();
    }
    // Restores the port security, the elements and their lengths, but not link. The order counts:
    // Secure comes before the RSN element that is built from the port's cipher, and snonce is
    // filled before the FTIE that copies it.
    void Reset() {
        Secure(DOT11_CIPHER_ALGO_CCMP);
        rsnLen = TDLS_RSN_IE_LEN;
        ftLen = TDLS_FTIE_LEN;
        tiLen = TDLS_TI_IE_LEN;
        TdlsInsertRsnIE(pPort, rsn);
        std::memset(snonce, 0x5A, 32);
        TdlsInsertFTIE(ftie, 0, nullptr, nullptr, snonce);
        TdlsInsertTimeoutIntervalIE(ti, 2, 3600);
    }
    // Runs the request check on the current elements and returns its status code, 0 for success.
    // Lengths are passed apart from the buffers, so a case makes an element absent by setting its
    // length to 0.
    USHORT Msg1() { return TdlsTPKMsg1Process(pAd, pPort, &link, rsn, rsnLen, ftie, ftLen, ti, tiLen); }
    UCHAR rsn[TDLS_MAX_RSN_IE_LEN] = {};
    UCHAR rsnLen = TDLS_RSN_IE_LEN;
    UCHAR ftie[TDLS_FTIE_LEN] = {};
    UCHAR ftLen = TDLS_FTIE_LEN;
    UCHAR ti[TDLS_TI_IE_LEN] = {};
    UCHAR tiLen = TDLS_TI_IE_LEN;
    UCHAR snonce[32] = {};
    TdlsLinkEntry link{};
};

TEST_F(TdlsHandshakeChecks, RequestChecksInOrder) {
    struct Case {
        std::string name;
        // A plain function pointer is enough because the lambdas capture nothing; they get the
        // fixture as their argument.
        void (*damage)(TdlsHandshakeChecks*);
        USHORT status;
    };
    const std::vector<Case> cases = {
        {"good", [](TdlsHandshakeChecks*) {}, 0},
        {"port open", [](TdlsHandshakeChecks* t) { t->pPort->PortCfg.AuthMode = DOT11_AUTH_ALGO_80211_OPEN; }, 5},
        {"no RSN", [](TdlsHandshakeChecks* t) { t->rsnLen = 0; }, 40},
        {"RSN version 0", [](TdlsHandshakeChecks* t) { t->rsn[2] = 0; }, 1},
        {"AKM not 7", [](TdlsHandshakeChecks* t) { t->rsn[19] = 2; }, 43},
        {"TKIP offered to a CCMP port", [](TdlsHandshakeChecks* t) { t->rsn[13] = 2; }, 19},
        {"RSN capabilities", [](TdlsHandshakeChecks* t) { t->rsn[20] = 0; }, 19},
        {"no FTIE", [](TdlsHandshakeChecks* t) { t->ftLen = 0; }, 55},
        {"ANonce already set", [](TdlsHandshakeChecks* t) { t->ftie[TDLS_FTIE_ANONCE_OFF] = 1; }, 55},
        {"MIC control set", [](TdlsHandshakeChecks* t) { t->ftie[2] = 1; }, 55},
        {"no timeout", [](TdlsHandshakeChecks* t) { t->tiLen = 0; }, 6},
        {"lifetime 3599", [](TdlsHandshakeChecks* t) { TdlsInsertTimeoutIntervalIE(t->ti, 2, 3599); }, 6},
        {"lifetime type 3", [](TdlsHandshakeChecks* t) { TdlsInsertTimeoutIntervalIE(t->ti, 3, 3600); }, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Undoes the previous case's damage, including a changed AuthMode, so that each status
        // comes from one fault alone. For example, lifetime 3599 gives 6 where the restored 3600
        // passes.
        Reset();
        c.damage(this);
        EXPECT_EQ(Msg1(), c.status);
    }
}

// The responder's MIC of message 2 and the initiator's of message 3, both ways through the checks.
TEST_F(TdlsHandshakeChecks, ResponseAndConfirmMics) {
    UCHAR anonce[32];
    std::memset(anonce, 0xC3, 32);
    // Responder (kPeer) side: TPK and the message-2 MIC.
    UCHAR tpk[32], name[16];
    // The peer derives with itself and its own nonce first. This station may list them the other
    // way round and still get the same key, which the comparison of got with tpk depends on.
    TdlsDeriveTpk(kPeer, kOwn, anonce, snonce, kBssid, tpk, name);
    UCHAR rsp[TDLS_FTIE_LEN], lid[TDLS_LINK_ID_IE_LEN], mic[16];
    TdlsInsertFTIE(rsp, 0, nullptr, anonce, snonce);
    TdlsInsertLinkIdentifierIE(lid, kBssid, kOwn, kPeer);
    TdlsSetupMic(tpk, kOwn, kPeer, 2, lid, rsn, TDLS_RSN_IE_LEN, ti, rsp, mic);
    // The MIC goes in after it is computed, because TdlsSetupMic is given the FTIE as it was built
    // without one. Filling the field earlier would change the input of the MIC.
    std::memcpy(rsp + TDLS_FTIE_MIC_OFF, mic, 16);

    // The link entry plays the initiator's memory of its request: the peer's address and the nonce
    // it sent. The response has to repeat that nonce.
    std::memcpy(link.MacAddr, kPeer, 6);
    std::memcpy(link.SNonce, snonce, 32);
    UCHAR got[32], gotName[16];
    EXPECT_EQ(TdlsTPKMsg2Process(pAd, pPort, &link, rsn, rsnLen, rsp, TDLS_FTIE_LEN, ti, tiLen, got, gotName), 0);
    EXPECT_EQ(0, std::memcmp(got, tpk, 32));
    // Flipping one bit breaks the MIC and gives 1; the same flip two lines on restores it, so the
    // next case starts from a valid response.
    rsp[TDLS_FTIE_MIC_OFF] ^= 1;
    EXPECT_EQ(TdlsTPKMsg2Process(pAd, pPort, &link, rsn, rsnLen, rsp, TDLS_FTIE_LEN, ti, tiLen, got, gotName), 1);
    rsp[TDLS_FTIE_MIC_OFF] ^= 1;
    rsn[21] = 1;  // capabilities 0x0102
    // The changed RSN element is also an input of the MIC, yet the answer is 45 and not 1: the
    // comparison of the RSN element decides before the MIC does. The nonce mismatch below likewise
    // gives 55.
    EXPECT_EQ(TdlsTPKMsg2Process(pAd, pPort, &link, rsn, rsnLen, rsp, TDLS_FTIE_LEN, ti, tiLen, got, gotName), 45);
    rsn[21] = 0;
    link.SNonce[0] ^= 1;
    EXPECT_EQ(TdlsTPKMsg2Process(pAd, pPort, &link, rsn, rsnLen, rsp, TDLS_FTIE_LEN, ti, tiLen, got, gotName), 55);

    // This station as responder checks the peer's confirm (peer = initiator, sequence 3).
    TdlsLinkEntry resp{};
    // As responder this station has already stored both nonces, the TPK and the lifetime, and the
    // confirm is checked against those. A separate entry is used because link now holds a damaged
    // nonce.
    std::memcpy(resp.MacAddr, kPeer, 6);
    std::memcpy(resp.SNonce, snonce, 32);
    std::memcpy(resp.ANonce, anonce, 32);
    std::memcpy(resp.TPK, tpk, 32);
    resp.KeyLifetime = 3600;
    UCHAR conf[TDLS_FTIE_LEN];
    TdlsInsertFTIE(conf, 0, nullptr, anonce, snonce);
    TdlsInsertLinkIdentifierIE(lid, kBssid, kPeer, kOwn);
    // The roles are reversed from message 2: the peer is the initiator in the Link Identifier and
    // in the address arguments, and the sequence is 3. The RSN element was put back above, so the
    // MIC covers the valid one.
    TdlsSetupMic(tpk, kPeer, kOwn, 3, lid, rsn, TDLS_RSN_IE_LEN, ti, conf, mic);
    std::memcpy(conf + TDLS_FTIE_MIC_OFF, mic, 16);
    EXPECT_EQ(TdlsTPKMsg3Process(pAd, pPort, &resp, rsn, rsnLen, conf, TDLS_FTIE_LEN, ti, tiLen), 0);
    // Here the stored side is altered and the frame stays intact. The Timeout Interval still says
    // 3600, so a stored 3601 gives 6, a different stored ANonce gives 55 and a different stored
    // TPK fails the MIC with 1. Each value is restored before the next is changed.
    resp.KeyLifetime = 3601;
    EXPECT_EQ(TdlsTPKMsg3Process(pAd, pPort, &resp, rsn, rsnLen, conf, TDLS_FTIE_LEN, ti, tiLen), 6);
    resp.KeyLifetime = 3600;
    resp.ANonce[5] ^= 1;
    EXPECT_EQ(TdlsTPKMsg3Process(pAd, pPort, &resp, rsn, rsnLen, conf, TDLS_FTIE_LEN, ti, tiLen), 55);
    resp.ANonce[5] ^= 1;
    resp.TPK[0] ^= 1;
    EXPECT_EQ(TdlsTPKMsg3Process(pAd, pPort, &resp, rsn, rsnLen, conf, TDLS_FTIE_LEN, ti, tiLen), 1);
}

}  // namespace test_tdls_frames
}  // namespace kxtest
