// DLS without a bus (both word sizes): the request, response and teardown frames byte by byte as the
// 802.11 DLS action frames lay them out, the checks of received frames (a table of good and malformed
// ones), the internal request's check, the one-second time-out count, the transmit path's lookup and the
// STAKey request's layout.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "driver/chip/phy_cfg.h"
#include "driver/frame/port.h"
#include "driver/linkext/dls.h"
#include "driver/linkext/linkext.h"
#include "driver/mlme/mlme.h"
#include "driver/softap/mac_table.h"
#include "driver/sta/cntl.h"
#include "driver/usb/mgmt_ring.h"
#include "sim/peers/eapol_key.h"
#include "sim/peers/peer_crypto.h"
#include "tests/linkext/ba_peer_fixture.h"
#include "tests/support/mlme_queue_probe.h"

namespace test_dls {

using Bytes = std::vector<UCHAR>;

// The three addresses differ only in their last bytes, so a builder that swaps destination, source
// or BSSID yields bytes that no longer match the expected frame.
const UCHAR kOwn[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x0A};
const UCHAR kPeer[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x0B};
const UCHAR kBss[6] = {0x02, 0x00, 0x00, 0x00, 0x5A, 0x01};

Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
// The pointer must refer to at least six readable bytes; no length is passed or checked.
Bytes Mac(const UCHAR* m) { return Bytes(m, m + 6); }
// A management action header: Address 1, Address 2, Address 3.
Bytes Header(const UCHAR* a1, const UCHAR* a2, const UCHAR* a3) {
    // The result is 24 bytes: 4 for frame control (0xD0 in the first byte marks a management
    // action frame) and duration, 18 for the addresses, 2 for sequence control. A DLS body
    // therefore starts at offset 24, which the offsets in the HT test build on.
    return Cat({{0xD0, 0x00, 0x00, 0x00}, Mac(a1), Mac(a2), Mac(a3), {0x00, 0x00}});
}

// Puts the port into the state of an associated station with DLS enabled, with known addresses,
// capability and rates, so that the built frames can be compared with literal bytes. Tests then
// change single fields to reach the other branches.
class DlsFrames : public kxtest::BaPeerFixture {
  protected:
    void SetUp() override {
        BaPeerFixture::SetUp();
        // Port and adapter each hold their own copy of the address, and both are set so that the
        // result does not depend on which one the driver reads.
        std::memcpy(pPort->CurrentAddress, kOwn, 6);
        std::memcpy(pAd->CurrentAddress, kOwn, 6);
        std::memcpy(pPort->PortCfg.Bssid, kBss, 6);
        // Goes on the air low byte first, so the expected frames show it as 0x11, 0x04.
        pAd->StaActive.CapabilityInfo = 0x0411;
        MLME_AUX& aux = pPort->MlmeAux;
        const UCHAR sup[4] = {0x82, 0x84, 0x8B, 0x96};
        std::memcpy(aux.SupRate, sup, 4);
        aux.SupRateLen = 4;
        const UCHAR ext[2] = {0x0C, 0x12};
        std::memcpy(aux.ExtRate, ext, 2);
        aux.ExtRateLen = 2;
        // With no HT capability stored, the frames end after the rates. The HT tests set this
        // length and an HT PhyMode themselves.
        aux.HtCapabilityLen = 0;
        pPort->DLSCapable = 1;
        // With DirectMode at 1 the lookup finds no DLS link, as a later test shows, so the fixture
        // starts from 0.
        pPort->DirectMode = 0;
        pPort->PortSubtype = PORTSUBTYPE_STA;
        pPort->OpStatusFlags |= fOP_STATUS_INFRA_ON;
        // The filler is non-zero so that a byte the builder counts in its length but never writes
        // shows up as 0xEE in the comparison.
        frame_.assign(MLME_BUFFER_SIZE, 0xEE);
    }
    // Copies just the part the builder claims to have written. The length must not exceed
    // MLME_BUFFER_SIZE; the builder's failure value 0 gives an empty vector.
    Bytes Built(ULONG len) const { return Bytes(frame_.begin(), frame_.begin() + len); }
    // Fills a slot of the adapter's own table and returns a reference to it, so later changes act
    // on the live entry. Every slot filled here names the same peer, kPeer.
    DLS_ENTRY& Entry(ULONG i, UCHAR status, USHORT timeout) {
        DLS_ENTRY& e = pAd->DLSEntry[i];
        e.Valid = 1;
        e.Status = status;
        // TimeOut is the configured value and CountDownTimer the running one; both start equal, as
        // for a link that has not aged yet.
        e.TimeOut = e.CountDownTimer = timeout;
        std::memcpy(e.MacAddr, kPeer, 6);
        return e;
    }

    Bytes frame_;
};

TEST_F(DlsFrames, RequestResponseAndTeardownAreLaidOutAsTheActionFramesSay) {
    DLS_ENTRY& e = Entry(0, 0, 300);
    // Two elements: ID 1 with the four supported rates, then ID 50 with the two extended ones, ten
    // bytes together.
    const Bytes rates = {1, 4, 0x82, 0x84, 0x8B, 0x96, 50, 2, 0x0C, 0x12};
    // The frame is addressed to the access point, which relays it, so the peer appears only in the
    // body, as destination before source. The time-out 300 is 0x012C and is sent as 0x2C, 0x01.
    EXPECT_EQ(Built(DlsBuildRequest(pAd, pPort, frame_.data(), &e)),
              Cat({Header(kBss, kOwn, kBss), {2, 0}, Mac(kPeer), Mac(kOwn), {0x11, 0x04, 0x2C, 0x01}, rates}));
    // A response carries a two-byte status after the action code and has no time-out. With status
    // 0 the capability and the rates follow.
    EXPECT_EQ(Built(DlsBuildResponse(pAd, pPort, frame_.data(), kPeer, 0)),
              Cat({Header(kBss, kOwn, kBss), {2, 1, 0, 0}, Mac(kPeer), Mac(kOwn), {0x11, 0x04}, rates}));
    EXPECT_EQ(Built(DlsBuildResponse(pAd, pPort, frame_.data(), kPeer, 32)),
              Cat({Header(kBss, kOwn, kBss), {2, 1, 32, 0}, Mac(kPeer), Mac(kOwn)}))
        << "a refusal ends after the source address";
    EXPECT_EQ(Built(DlsBuildTearDown(pAd, pPort, frame_.data(), kPeer, 39)),
              Cat({Header(kBss, kOwn, kBss), {2, 2}, Mac(kPeer), Mac(kOwn), {39, 0}}));
}

TEST_F(DlsFrames, HtCapabilitiesFollowTheRatesOnAnHtPortAndNeedTheAccessPointsEntry) {
    DLS_ENTRY& e = Entry(0, 0, 0);
    pPort->CommonCfg.PhyMode = 9;  // an HT mode
    pPort->MlmeAux.HtCapabilityLen = SIZE_HT_CAP_IE;
    // Only the high byte of this little-endian field is set. Bit 1, the 40 MHz bit, is left clear
    // so that its presence in the frame must come from the builder.
    pPort->MlmeAux.HtCapability.HtCapInfo = 0x0100;
    PMAC_TAB_ENTRY pAp = MacTabFindEntryByRole(pPort, ROLE_WLANIDX_AP);
    ASSERT_NE(pAp, nullptr);
    WRITE_PHY_CFG_BW(pAd, &pAp->TxPhyCfg, BW_40);
    const ULONG len = DlsBuildRequest(pAd, pPort, frame_.data(), &e);
    // 42 bytes are the 24-byte header, category and action (2), two addresses (12), capability (2)
    // and time-out (2). The rates add 10, and the HT element adds its 2-byte head and 26 bytes of
    // content.
    ASSERT_EQ(len, 42u + 10 + 28);
    // Offset 52 is 42 plus the 10 bytes of rates, the first byte behind them.
    EXPECT_EQ(frame_[52], 45);
    EXPECT_EQ(frame_[53], SIZE_HT_CAP_IE);
    EXPECT_EQ(frame_[54], 0x02) << "40 MHz supported: the access point's link is 40 MHz wide";
    // The high byte of 0x0100 comes through unchanged, so the builder altered only the width bit
    // it had to.
    EXPECT_EQ(frame_[55], 0x01);
    // The entry stays in the table but the search by role no longer finds it. The builder then
    // returns length 0 instead of a frame with a guessed width.
    pAp->WlanIdxRole = ROLE_WLANIDX_CLIENT;  // no access-point entry any more
    EXPECT_EQ(DlsBuildRequest(pAd, pPort, frame_.data(), &e), 0u) << "not sent";
}

// A peer's request relayed by the access point to an HT port whose access point link is 40 MHz wide: the
// peer's new entry is 40 MHz wide only when its HT capabilities offer 40 MHz (bit 1); another bit (LDPC,
// bit 0) or none leaves it at 20 MHz.
TEST_F(DlsFrames, APeersEntryIsFortyMhzWideOnlyWhenItOffersFortyMhz) {
    ASSERT_EQ(MlmeInitMemory(pAd, 4, MLME_BUFFER_SIZE), NDIS_STATUS_SUCCESS);
    pPort->CommonCfg.bWmmCapable = TRUE;
    pPort->CommonCfg.PhyMode = 9;  // an HT mode
    pPort->MlmeAux.HtCapabilityLen = SIZE_HT_CAP_IE;
    PMAC_TAB_ENTRY pAp = MacTabFindEntryByRole(pPort, ROLE_WLANIDX_AP);
    ASSERT_NE(pAp, nullptr);
    WRITE_PHY_CFG_BW(pAd, &pAp->TxPhyCfg, BW_40);
    // The first value is the low byte of the HT capability information, the second the width
    // expected for the peer. The 0x01 case catches a test for non-zero instead of a test of bit 1.
    const struct {
        UCHAR capInfo;
        ULONG bw;
    } cases[] = {{0x02, BW_40}, {0x01, BW_20}, {0x00, BW_20}};
    UCHAR n = 0;
    for (const auto& c : cases) {
        // The last byte runs 0, 1, 2, so the lookup below cannot return an entry left by the
        // previous case, which might have another width.
        UCHAR peer[6] = {0x02, 0x00, 0x00, 0x00, 0x01, n++};  // one DLS entry each
        // A relayed frame has the BSSID as transmitter; the requesting peer is named only as the
        // source in the body, and that is the address the new entry must carry. The HT element is
        // 3 listed bytes plus 23 zeros, matching its length of 26.
        const Bytes req = Cat({Header(kOwn, kBss, kBss),
                               {2, 0},
                               Mac(kOwn),
                               Mac(peer),
                               {0x11, 0x04, 10, 0},
                               {1, 1, 0x82},
                               {45, 26, c.capInfo, 0x00, 0x17},
                               Bytes(23, 0)});
        MLME_QUEUE_ELEM e{};
        e.PortNumber = pPort->PortNumber;
        std::memcpy(e.Msg, req.data(), req.size());
        e.MsgLen = static_cast<ULONG>(req.size());
        PeerDlsReqAction(pAd, &e);
        const PMAC_TAB_ENTRY pEntry = MacTableLookup(pAd, pPort, peer);
        ASSERT_NE(pEntry, nullptr) << int{c.capInfo};
        // HT mode is expected in all three cases, so a 20 MHz result comes from the width bit and
        // not from the peer being taken for a non-HT station.
        EXPECT_EQ(READ_PHY_CFG_MODE(pAd, &pEntry->TxPhyCfg), MODE_HTMIX) << int{c.capInfo};
        EXPECT_EQ(READ_PHY_CFG_BW(pAd, &pEntry->TxPhyCfg), c.bw) << int{c.capInfo};
    }
    MlmeFreeMemoryHandler(pAd);
    CleanUpMLMEWaitQueue(pAd);  // the responses handed to the ring (no bus takes them here)
}

// One received frame and the verdict expected of one check. The field kind is used as an index
// into the array of checks, so its numbers and that array's order belong together.
struct CheckCase {
    const char* name;
    Bytes frame;
    int kind;  // 0 request, 1 response, 2 teardown
    bool accepted;
};

TEST_F(DlsFrames, TheChecksReadOnlyWhatTheFrameHolds) {
    const Bytes h = Header(kOwn, kBss, kBss);
    // A complete HT element: ID 45, length 26, three chosen bytes and 23 zeros.
    const Bytes ht = Cat({{45, 26, 0x02, 0x00, 0x17}, Bytes(23, 0)});
    // The value checks after the loop take entries 0, 4 and 9 by position. A new case therefore
    // goes at the end, or those indices must be moved with it.
    const std::vector<CheckCase> cases = {
        {"request", Cat({h, {2, 0}, Mac(kOwn), Mac(kPeer), {0x11, 0x04, 10, 0}, {1, 1, 0x82}, ht}), 0, true},
        {"request, no elements", Cat({h, {2, 0}, Mac(kOwn), Mac(kPeer), {0x11, 0x04, 10, 0}}), 0, true},
        {"request one byte short", Cat({h, {2, 0}, Mac(kOwn), Mac(kPeer), {0x11, 0x04, 10}}), 0, false},
        {"request, rates past the end", Cat({h, {2, 0}, Mac(kOwn), Mac(kPeer), {0x11, 0x04, 10, 0}, {1, 9, 0x82}}), 0,
         false},
        {"request, HT longer than 26 skipped",
         Cat({h, {2, 0}, Mac(kOwn), Mac(kPeer), {0, 0, 0, 0}, {45, 27}, Bytes(27, 0)}), 0, true},
        {"request as a response", Cat({h, {2, 0}, Mac(kOwn), Mac(kPeer), {0, 0, 0, 0}}), 1, false},
        {"wrong category", Cat({h, {3, 0}, Mac(kOwn), Mac(kPeer), {0, 0, 0, 0}}), 0, false},
        {"response, success", Cat({h, {2, 1, 0, 0}, Mac(kOwn), Mac(kPeer), {0x11, 0x04}, ht}), 1, true},
        {"response, success without capability", Cat({h, {2, 1, 0, 0}, Mac(kOwn), Mac(kPeer)}), 1, false},
        {"response, refusal", Cat({h, {2, 1, 37, 0}, Mac(kOwn), Mac(kPeer)}), 1, true},
        {"response cut in the source", Cat({h, {2, 1, 37, 0}, Mac(kOwn), {2, 0, 0}}), 1, false},
        {"teardown", Cat({h, {2, 2}, Mac(kOwn), Mac(kPeer), {39, 0}}), 2, true},
        {"teardown without reason", Cat({h, {2, 2}, Mac(kOwn), Mac(kPeer)}), 2, false},
        {"header only", h, 2, false},
        {"nothing", {}, 0, false},
    };
    using Check = BOOLEAN (*)(PADAPTER, const UCHAR*, ULONG, DLS_PEER_FRAME*);
    // The order must stay request, response, teardown to match CheckCase::kind.
    const Check checks[] = {PeerDlsReqSanity, PeerDlsRspSanity, PeerDlsTearDownSanity};
    for (const CheckCase& c : cases) {
        // An exact copy: a read past the end is a read past the allocation.
        std::vector<UCHAR> copy(c.frame);
        DLS_PEER_FRAME f;
        // For the empty frame data() may be null, so a check has to reject on the length before it
        // reads a byte.
        const BOOLEAN ok = checks[c.kind](pAd, copy.data(), static_cast<ULONG>(copy.size()), &f);
        EXPECT_EQ(ok != FALSE, c.accepted) << c.name;
        // The parsed fields are compared only after acceptance; f is not initialised, so after a
        // refusal it may hold indeterminate values.
        if (!ok) continue;
        EXPECT_EQ(0, std::memcmp(f.DA, kOwn, 6)) << c.name;
        EXPECT_EQ(0, std::memcmp(f.SA, kPeer, 6)) << c.name;
        // Address 2 is the relaying access point and must be kept apart from SA, which is the
        // peer.
        EXPECT_EQ(0, std::memcmp(f.Addr2, kBss, 6)) << c.name;
    }
    // The loop checks only verdict and addresses. The remaining fields are read here from three
    // accepted frames, all into the same f.
    DLS_PEER_FRAME f;
    const Bytes req = cases[0].frame;
    ASSERT_TRUE(PeerDlsReqSanity(pAd, req.data(), static_cast<ULONG>(req.size()), &f));
    EXPECT_EQ(f.DlsTimeout, 10);
    EXPECT_EQ(f.CapabilityInfo, 0x0411);
    EXPECT_EQ(f.HtCapabilityLen, SIZE_HT_CAP_IE);
    EXPECT_EQ(f.HtCapability.HtCapInfo, 0x0002);
    EXPECT_EQ(f.HtCapability.AmpduParm, 0x17);
    const Bytes longHt = cases[4].frame;
    ASSERT_TRUE(PeerDlsReqSanity(pAd, longHt.data(), static_cast<ULONG>(longHt.size()), &f));
    // The previous parse left 26 in this field, so 0 shows that the check resets it when it skips
    // the oversized element, and that no stale capability carries over.
    EXPECT_EQ(f.HtCapabilityLen, 0);
    const Bytes rsp = cases[9].frame;
    ASSERT_TRUE(PeerDlsRspSanity(pAd, rsp.data(), static_cast<ULONG>(rsp.size()), &f));
    EXPECT_EQ(f.StatusCode, 37);
}

TEST_F(DlsFrames, TheInternalRequestNamesOneOfTheAdaptersEntries) {
    MLME_QUEUE_ELEM e{};
    TdlsMlmeRequest req{};
    DLS_ENTRY stranger{};
    // Three candidates: a slot of the adapter's table, an entry of the right type that lies
    // outside it, and null. Only the first may pass, so the check must compare the pointer with
    // the table and not merely test it for null.
    for (PVOID p : {static_cast<PVOID>(&pAd->DLSEntry[2]), static_cast<PVOID>(&stranger), PVOID{}}) {
        MlmeCntDlsParmFill(pAd, &req, p, 37);
        // The request travels as raw bytes in the queue element, with the pointer inside it, so
        // the entry must outlive the message.
        std::memcpy(e.Msg, &req, sizeof(req));
        e.MsgLen = CNTL_DLS_REQ_LEN;
        DLS_ENTRY* pEntry = nullptr;
        USHORT reason = 0;
        const BOOLEAN ok = MlmeDlsReqSanity(pAd, &e, &pEntry, &reason);
        EXPECT_EQ(ok != FALSE, p == &pAd->DLSEntry[2]);
        if (ok) {
            EXPECT_EQ(pEntry, &pAd->DLSEntry[2]);
            EXPECT_EQ(reason, 37);
        }
    }
    e.MsgLen = CNTL_DLS_REQ_LEN - 1;
    DLS_ENTRY* pEntry = nullptr;
    USHORT reason = 0;
    EXPECT_FALSE(MlmeDlsReqSanity(pAd, &e, &pEntry, &reason));
}

TEST_F(DlsFrames, ALinkOfTenSecondsEndsAtTheEleventhCheckWithReason39) {
    kxtest::MlmeQueueProbe probe(pAd);
    Entry(1, DLS_FINISH, 10);
    // The ten checks use up the time-out of 10 but leave the link valid; only the next one ends
    // it. No teardown may be queued before that.
    for (int i = 0; i < 10; ++i) {
        DlsCheckTimeout(pAd, pPort);
        EXPECT_EQ(pAd->DLSEntry[1].Valid, 1) << i;
    }
    EXPECT_EQ(probe.Count(MLME_MACHINE_DLS, MT2_MLME_DLS_TEAR_DOWN), 0u);
    DlsCheckTimeout(pAd, pPort);
    EXPECT_EQ(pAd->DLSEntry[1].Valid, 0);
    ASSERT_EQ(probe.Count(MLME_MACHINE_DLS, MT2_MLME_DLS_TEAR_DOWN), 1u);
    // The queue is searched slot by slot, since the position of the teardown is not fixed; free
    // slots and messages for other state machines are passed over.
    for (const MLME_QUEUE_ELEM& q : pAd->Mlme.Queue.Entry) {
        if (!q.Occupied || q.Machine != MLME_MACHINE_DLS) continue;
        DLS_ENTRY* pEntry = nullptr;
        USHORT reason = 0;
        // The entry is already invalid at this point, yet the request must still be accepted: the
        // teardown needs the entry to know which peer to address, so the check may not depend on
        // Valid.
        ASSERT_TRUE(MlmeDlsReqSanity(pAd, &q, &pEntry, &reason));
        EXPECT_EQ(pEntry, &pAd->DLSEntry[1]);
        EXPECT_EQ(reason, DLS_REASON_TIMEOUT);
    }
}

TEST_F(DlsFrames, OnlyEstablishedLinksOfAnActivePortAreFoundOrAged) {
    kxtest::MlmeQueueProbe probe(pAd);
    // With a time-out of 1, five checks would be more than enough to end an established link, so
    // survival below means the link was not aged.
    Entry(2, DLS_WAIT_KEY, 1);
    EXPECT_EQ(DlsEntrySearch(pAd, pPort, kPeer), -1) << "waiting for its key";
    for (int i = 0; i < 5; ++i) DlsCheckTimeout(pAd, pPort);
    EXPECT_EQ(pAd->DLSEntry[2].CountDownTimer, 1) << "not aged while waiting";
    // Only the status changes, so the search result moving from -1 to slot 2 is due to it alone.
    pAd->DLSEntry[2].Status = DLS_FINISH;
    EXPECT_EQ(DlsEntrySearch(pAd, pPort, kPeer), 2);
    EXPECT_EQ(DlsEntrySearch(pAd, pPort, kBss), -1);
    pPort->DirectMode = 1;
    EXPECT_EQ(DlsEntrySearch(pAd, pPort, kPeer), -1) << "TDLS selected";
    for (int i = 0; i < 5; ++i) DlsCheckTimeout(pAd, pPort);
    EXPECT_EQ(pAd->DLSEntry[2].Valid, 1);
    pPort->DirectMode = 0;
    // A configured time-out of 0 means the link does not expire, whatever the running timer holds.
    pAd->DLSEntry[2].TimeOut = 0;
    for (int i = 0; i < 5; ++i) DlsCheckTimeout(pAd, pPort);
    EXPECT_EQ(pAd->DLSEntry[2].Valid, 1) << "no time-out";
    // The probe has been in place since the start, so this covers all three idle phases: waiting
    // for the key, TDLS selected and no time-out.
    EXPECT_EQ(probe.Count(MLME_MACHINE_DLS, MT2_MLME_DLS_TEAR_DOWN), 0u);
}

TEST_F(DlsFrames, TheTeardownOfAllLinksEndsTheEstablishedOnesOnly) {
    // Both entries name the same peer, so the teardown must choose by status and not by address.
    Entry(0, DLS_FINISH, 10);
    Entry(2, DLS_WAIT_KEY, 10);
    DlsTearDownAllLinks(pAd, pPort);
    EXPECT_EQ(pAd->DLSEntry[0].Valid, 0);
    EXPECT_EQ(pAd->DLSEntry[0].Status, DLS_NONE);
    EXPECT_EQ(pAd->DLSEntry[2].Valid, 1) << "a link still waiting for its key is left to its own set-up";
    EXPECT_EQ(pAd->DLSEntry[2].Status, DLS_WAIT_KEY);
}

// The STAKey request's MIC key as the access point side can derive it: the PTK of the driver's fixed
// 32-byte material used as PMK and as both nonces, for the BSSID (authenticator) and the adapter's address
// (supplicant); its first 16 bytes key the MIC (OpenSSL, through the simulated peers' own code).
kxpeer::Bytes StaKeyKck(const UCHAR* aa, const UCHAR* spa, bool tkip) {
    const std::string text = "direct link STAKey request: key.";
    // Built from the string's characters, without the terminating zero; an extra byte would change
    // the derived key.
    const kxpeer::Bytes material(text.begin(), text.end());
    kxpeer::Mac a{}, s{};
    std::memcpy(a.data(), aa, 6);
    std::memcpy(s.data(), spa, 6);
    return kxpeer::DerivePtk(material, a, s, material, material, tkip).kck;
}

TEST_F(DlsFrames, TheStaKeyRequestIsSignedUnderTheFixedMaterialsKeyAndNamesThePeer) {
    struct Case {
        const char* name;
        ULONG auth, pair, group;
        UCHAR descriptor, version;
    };
    // Descriptor 2 with version 2 is expected where the group cipher is 4, and 254 with version 1
    // where it is 2. The second case keeps pairwise cipher 2 and still expects version 2, so the
    // pairwise cipher alone does not decide.
    const Case cases[] = {
        {"RSNA-PSK with CCMP", 7, 4, 4, 2, 2},
        {"RSNA with a CCMP group cipher", 6, 2, 4, 2, 2},
        {"WPA-PSK with TKIP", 4, 2, 2, 254, 1},
        {"WPA with TKIP", 3, 2, 2, 254, 1},
    };
    // Whatever key session the driver's own supplicant holds, the request is signed the same way.
    pAd->StaCfg.bPtkInstalled = FALSE;
    // A recognisable non-zero key: if the builder signed with the session's PTK, the MIC check
    // below would fail.
    for (ULONG i = 0; i < 16; ++i) pAd->StaCfg.PTK[i] = static_cast<UCHAR>(i + 1);
    // The counter is stored high byte first, so this sets it to 5. Every case expects 5 again, so
    // building a request does not advance it.
    pAd->StaCfg.ReplayCounter[7] = 5;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pPort->PortCfg.AuthMode = c.auth;
        pPort->PortCfg.PairCipher = c.pair;
        pPort->PortCfg.GroupCipher = c.group;
        Bytes f(DLS_STAKEY_FRAME_LEN, 0xEE);
        ASSERT_TRUE(DlsBuildSTAKeyRequest(pAd, pPort, f.data(), kPeer));
        // A data frame towards the distribution system: BSSID as receiver, own address as
        // transmitter, BSSID again as destination. The peer is named only in the key data.
        EXPECT_EQ(Bytes(f.begin(), f.begin() + 24), Cat({{0x08, 0x01, 0, 0}, Mac(kBss), Mac(kOwn), Mac(kBss), {0, 0}}));
        EXPECT_EQ(Bytes(f.begin() + 24, f.begin() + 32), (Bytes{0xAA, 0xAA, 0x03, 0, 0, 0, 0x88, 0x8E}));
        // The EAPOL part starts behind the 24-byte header and the 8-byte LLC/SNAP header with
        // EtherType 0x888E.
        const UCHAR* e = f.data() + 32;
        // The length 107 excludes the 4-byte EAPOL header, so the part is 111 bytes long and ends
        // where the last comparison below ends. In the key information, 0x0B sets the MIC, secure
        // and request bits, and the low byte holds the version.
        EXPECT_EQ(Bytes(e, e + 9), (Bytes{1, 3, 0, 107, c.descriptor, 0x0B, c.version, 0, 0}));
        EXPECT_EQ(Bytes(e + 9, e + 17), (Bytes{0, 0, 0, 0, 0, 0, 0, 5}));
        // 32, 16, 8 and 8 bytes, which must be written as zero over the 0xEE filler. The 16 bytes
        // after them, from 81 to 96, are the MIC and are left to the verification below.
        EXPECT_EQ(Bytes(e + 17, e + 81), Bytes(64, 0)) << "nonce, IV, RSC and key ID";
        // The key data length 12 covers one element: its 2-byte head and 10 bytes of content, of
        // which the last 6 are the peer's address.
        EXPECT_EQ(Bytes(e + 97, e + 111), Cat({{0, 12, 221, 10, 0x02, 0x5A, 0x71, 3}, Mac(kPeer)}));
        const kxpeer::Bytes eapol(e, e + DLS_STAKEY_EAPOL_LEN);
        // The peer code recomputes the MIC over the whole EAPOL part, so this also covers bytes
        // not compared above.
        EXPECT_TRUE(kxpeer::EapolKeyMicValid(eapol, StaKeyKck(kBss, kOwn, c.version == 1)));
        // The roles are not interchangeable: the key of another access point or adapter does not verify it.
        const UCHAR other[6] = {0x02, 0x00, 0x00, 0x00, 0x5A, 0x02};
        EXPECT_FALSE(kxpeer::EapolKeyMicValid(eapol, StaKeyKck(other, kOwn, c.version == 1)));
        EXPECT_FALSE(kxpeer::EapolKeyMicValid(eapol, StaKeyKck(kBss, other, c.version == 1)));
    }
}

}  // namespace test_dls
