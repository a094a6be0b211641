// Association responses, authentication, deauthentication and probe-request checks, and the internal
// request records: what each accepts, refuses and returns.
#include <cstring>
#include <string>

#include "tests/sta/sanity_fixture.h"

namespace kxtest {
namespace test_frame_sanity {

// An association response: capability, status, AID, then the elements given.
MgmtFrame AssocRsp(uint16_t status, uint16_t aid = 0xC005) {
    // The fixed fields take 6 bytes after the 24-byte header, so a response without elements is 30
    // bytes long. The cuts in the tables below count on that. The default AID has its top two bits
    // set: 0xC005 with them masked off is 5, the value a successful parse must report.
    MgmtFrame f(1, kStaAddr, kApAddr, kApAddr);
    f.U16(0x0411).U16(status).U16(aid);
    return f;
}

// The frame goes into a heap block of exactly its own size, so a parser reading even one byte too
// far leaves the allocation, where a memory checker can see it. The block is freed on return, so
// callers can read the result afterwards only because it holds values, not pointers into the
// frame.
BOOLEAN ParseAssocRsp(SanityWorld& w, const Bytes& frame, PEER_ASSOC_RSP_FIELDS* out) {
    std::unique_ptr<uint8_t[]> exact(new uint8_t[frame.size()]);
    std::copy(frame.begin(), frame.end(), exact.get());
    return PeerAssocRspSanity(w.ad.get(), w.port.get(), exact.get(), static_cast<ULONG>(frame.size()), out);
}

TEST(AssocRspSanity, RefusalStatusReturnsOnlyTheFixedFields) {
    SanityWorld w;
    PEER_ASSOC_RSP_FIELDS out;
    // The fill makes leftovers visible: the zeros and the 0xFF expected below must have been
    // written by the parser, since an untouched byte would still read 0xCC.
    memset(&out, 0xCC, sizeof(out));
    // Status 17 with no AID and no elements: accepted, only address, capability and status.
    MgmtFrame f(1, kStaAddr, kApAddr, kApAddr);
    // The frame ends after the status, at 28 bytes. With status 0 the table below refuses even 29
    // bytes, so the missing AID is tolerated here because of the refusal status.
    f.U16(0x0411).U16(17);
    ASSERT_TRUE(ParseAssocRsp(w, f.bytes(), &out));
    EXPECT_EQ(out.Status, 17);
    EXPECT_EQ(out.CapabilityInfo, 0x0411);
    EXPECT_EQ(0, memcmp(out.Addr2, kApAddr, 6));
    EXPECT_EQ(out.Aid, 0);
    EXPECT_EQ(out.SupRateLen, 0);
    EXPECT_EQ(out.NewExtChannelOffset, 0xFF);
    EXPECT_FALSE(out.EdcaParm.bValid);
}

// The supported rates must be the first element and hold at most 12 bytes. The Raw rows announce
// more than they carry, such as 4 rates with only 2 present. The cuts leave 3 of the 6 fixed bytes
// (27 - 24), which splits the status, and 5 of them (29 - 24), which splits the AID.
TEST(AssocRspSanity, Table) {
    struct Case {
        const char* name;
        Bytes frame;
        BOOLEAN expect;
    } cases[] = {
        {"rates first", AssocRsp(0).Rates({0x82, 0x84}).bytes(), TRUE},
        {"12 rates", AssocRsp(0).Rates(Filled(12, 0x0C)).bytes(), TRUE},
        {"13 rates", AssocRsp(0).Rates(Filled(13, 0x0C)).bytes(), FALSE},
        {"first element not rates", AssocRsp(0).Ssid("x").Rates({2}).bytes(), FALSE},
        {"no elements", AssocRsp(0).bytes(), FALSE},
        {"rates running past the frame", AssocRsp(0).Raw({IE_SUPP_RATES, 4, 2, 4}).bytes(), FALSE},
        {"later element running past the frame", AssocRsp(0).Rates({2}).Raw({IE_HT_CAP, 26, 1}).bytes(), FALSE},
        {"a lone byte at the end", AssocRsp(0).Rates({2}).Raw({IE_ERP}).bytes(), FALSE},
        {"no status field", Cut(AssocRsp(0).bytes(), 27), FALSE},
        {"status 0 without an AID", Cut(AssocRsp(0).bytes(), 29), FALSE},
    };
    for (const Case& c : cases) {
        SanityWorld w;
        // Left uninitialised on purpose of this loop: only the return value is checked, so no
        // field may be read here.
        PEER_ASSOC_RSP_FIELDS out;
        EXPECT_EQ(ParseAssocRsp(w, c.frame, &out), c.expect) << c.name;
    }
}

TEST(AssocRspSanity, ElementsOfASuccessfulResponse) {
    // Each byte holds the AIFSN in its low four bits and the access category in bits 5 and 6. 0x27
    // is therefore category 1 (background) with AIFSN 7, which is what the QID_AC_BK check
    // expects.
    static const uint8_t aciAifsn[4] = {0x03, 0x27, 0x42, 0x62};
    // The low four bits are the exponent of the minimum contention window, the high four that of
    // the maximum. The video byte 0x43 gives 3 and 4, and the parser reports the exponent 3
    // itself, not the window of 7 slots it stands for.
    static const uint8_t ecw[4] = {0xA4, 0xA4, 0x43, 0x32};
    static const uint16_t txop[4] = {0, 0, 94, 47};
    Bytes op = Filled(22, 0);
    op[0] = 6;
    op[1] = 0x05;
    // Rates come first because the parser refuses any other order. In the WMM element, 0x81 sets
    // the APSD bit (0x80) and a parameter set count of 1, which become bAPSDCapable and
    // EdcaUpdateCount.
    MgmtFrame f = AssocRsp(0)
                      .Rates({0x82, 0x84, 0x8B, 0x96})
                      .Ie(IE_EXT_SUPP_RATES, {0x0C, 0x12, 0x18, 0x24})
                      .Ie(IE_HT_CAP, Filled(26, 0x3C))
                      .Ie(IE_ADD_HT, op)
                      .Ie(IE_NEW_EXT_CHA_OFFSET, {1})
                      .Ie(IE_EXT_CAPABILITY, {0x04, 0, 0, 0, 0, 0, 0, 0x40})
                      .Ie(IE_VHT_CAP, Filled(12, 0x21))
                      .Ie(IE_VHT_OP, {1, 42, 0, 0xFA, 0xFF})
                      .Ie(IE_VENDOR_SPECIFIC, WmmParameter(0x81, aciAifsn, ecw, txop))
                      .Ie(IE_VENDOR_SPECIFIC, {0x50, 0x6F, 0x9A, 0x09, 0x02, 0x02, 0x00, 0x21, 0x00})
                      .Ie(IE_VENDOR_SPECIFIC, {0x02, 0x5A, 0x71, 0x07, 0, 0, 0});
    SanityWorld w;
    PEER_ASSOC_RSP_FIELDS out;
    ASSERT_TRUE(ParseAssocRsp(w, f.bytes(), &out));
    EXPECT_EQ(out.Status, 0);
    EXPECT_EQ(out.Aid, 5) << "the top two bits of the AID field are not part of it";
    EXPECT_EQ(out.SupRateLen, 4);
    EXPECT_EQ(Bytes(out.SupRate, out.SupRate + 4), (Bytes{0x82, 0x84, 0x8B, 0x96}));
    EXPECT_EQ(out.ExtRateLen, 4);
    EXPECT_EQ(out.ExtRate[3], 0x24);
    EXPECT_EQ(out.HtCapabilityLen, 26);
    EXPECT_EQ(out.HtCapability.AmpduParm, 0x3C);
    EXPECT_EQ(out.AddHtInfoLen, 22);
    EXPECT_EQ(out.AddHtInfo.ControlChan, 6);
    EXPECT_EQ(out.AddHtInfo.AddHtInfo, 0x05);
    EXPECT_EQ(out.NewExtChannelOffset, 1);
    EXPECT_EQ(out.ExtCapInfo[0], 0x04);
    // The first and the last of the eight bytes are checked, so a copy that stops early is
    // noticed.
    EXPECT_EQ(out.ExtCapInfo[7], 0x40);
    EXPECT_TRUE(out.bVhtCapable);
    EXPECT_EQ(out.VhtOpInfo.ChannelCenterFreqSeg1, 42);
    // The length counts the element's 9 payload bytes, from the OUI on, without the element ID and
    // length bytes.
    EXPECT_EQ(out.P2pIeLen, 9);
    // The flags come from the 0x07 that follows the three OUI bytes of the last vendor element.
    EXPECT_EQ(out.QuorinIeFlags, 7u);
    EXPECT_TRUE(out.EdcaParm.bValid);
    EXPECT_TRUE(out.EdcaParm.bAPSDCapable);
    EXPECT_EQ(out.EdcaParm.EdcaUpdateCount, 1);
    EXPECT_EQ(out.EdcaParm.Aifsn[QID_AC_BK], 7);
    EXPECT_EQ(out.EdcaParm.Txop[QID_AC_VO], 47);
    EXPECT_EQ(out.EdcaParm.Cwmin[QID_AC_VI], 3);
}

// Unlike 13 supported rates, 13 extended rates do not fail the frame. The element is dropped as a
// whole, so the length becomes 0 rather than being clipped to 12.
TEST(AssocRspSanity, ExtendedRatesKeptUpToTwelve) {
    for (size_t n : {size_t{12}, size_t{13}}) {
        SanityWorld w;
        PEER_ASSOC_RSP_FIELDS out;
        ASSERT_TRUE(ParseAssocRsp(w, AssocRsp(0).Rates({2}).Ie(IE_EXT_SUPP_RATES, Filled(n, 0x6C)).bytes(), &out));
        EXPECT_EQ(out.ExtRateLen, n == 12 ? 12 : 0) << n << " extended rates";
    }
}

TEST(AssocRspSanity, HtOnlyInHtModesAndOddLengthsIgnored) {
    // Each odd element is complete within the frame; only its length is unsuitable. That is why
    // the parse still succeeds and the element is merely ignored, whereas an element running past
    // the end refuses the frame.
    MgmtFrame f = AssocRsp(0)
                      .Rates({2})
                      .Ie(IE_HT_CAP2, Filled(26, 0x3C))  // the pre-standard IDs count too
                      .Ie(IE_ADD_HT2, Filled(22, 0x01))
                      .Ie(IE_EXT_CAPABILITY, Filled(9, 0xFF))
                      .Ie(IE_VHT_CAP, Filled(11, 0x21))
                      .Ie(IE_VHT_OP, {1, 42, 0, 0xFA, 0xFF})
                      .Ie(IE_VENDOR_SPECIFIC, {0x50, 0x6F, 0x9A});
    SanityWorld w;
    PEER_ASSOC_RSP_FIELDS out;
    ASSERT_TRUE(ParseAssocRsp(w, f.bytes(), &out));
    EXPECT_EQ(out.HtCapabilityLen, 26);
    EXPECT_EQ(out.AddHtInfoLen, 22);
    EXPECT_EQ(out.ExtCapInfo[0], 0) << "an over-long extended capabilities element is not copied";
    EXPECT_FALSE(out.bVhtCapable) << "VHT capabilities of 11 bytes do not count";
    // Three bytes are just the OUI with no type byte after it, so the element cannot be counted as
    // P2P.
    EXPECT_EQ(out.P2pIeLen, 0);

    w.port->CommonCfg.PhyMode = 4;  // 802.11g only
    // The same result record is used again while it still holds 26 and 22 from the first parse, so
    // the zeros below show that the parser resets these lengths itself.
    ASSERT_TRUE(ParseAssocRsp(w, f.bytes(), &out));
    EXPECT_EQ(out.HtCapabilityLen, 0);
    EXPECT_EQ(out.AddHtInfoLen, 0);
}

// Deauthentication and disassociation.
TEST(DisassocSanity, LengthAndGroupAddress) {
    // A complete frame is 26 bytes: the 24-byte header and a two-byte reason. Lengths 24 and 25
    // leave no reason or half of one.
    struct Case {
        const char* name;
        bool broadcast;
        size_t length;
        bool mfp;
        BOOLEAN expect;
    } cases[] = {
        {"unicast with reason", false, 26, false, TRUE},
        {"unicast without reason", false, 24, false, FALSE},
        {"unicast with one reason byte", false, 25, false, FALSE},
        {"broadcast without protection", true, 26, false, FALSE},
        {"broadcast with protection", true, 26, true, TRUE},
    };
    for (const Case& c : cases) {
        SanityWorld w;
        if (c.mfp) {
            // Bit 0x0080 of the RSN capabilities is MFPC (protection capable) and 0x0040 is MFPR
            // (protection required). The station needs only the first; the AP's 0x00C0 has both.
            w.ad->PmfCfg.RSNCapability = 0x0080;
            w.port->PortCfg.ApRsnCapability = 0x00C0;
            w.port->PortCfg.WepStatus = DOT11_CIPHER_ALGO_CCMP;
        }
        // Subtype 12 is deauthentication. The loop at the end uses subtype 10, disassociation, and
        // the same function checks both.
        MgmtFrame f(12, c.broadcast ? kBroadcast : kStaAddr, kApAddr, kApAddr);
        f.U16(7);
        Bytes frame = Cut(f.bytes(), c.length);
        std::unique_ptr<uint8_t[]> exact(new uint8_t[frame.size()]);
        std::copy(frame.begin(), frame.end(), exact.get());
        UCHAR addr[6] = {};
        // The start value differs from the reason sent, so a 7 afterwards can only have come from
        // the frame.
        USHORT reason = 0xFFFF;
        EXPECT_EQ(PeerDisassocSanity(w.ad.get(), exact.get(), static_cast<ULONG>(frame.size()), addr, &reason),
                  c.expect)
            << c.name;
        if (c.expect) {
            EXPECT_EQ(reason, 7) << c.name;
            EXPECT_EQ(0, memcmp(addr, kApAddr, 6)) << c.name;
        }
    }
    // Protection needs all three: the station's MFPC, the AP's MFPC and CCMP.
    for (int missing = 0; missing < 3; ++missing) {
        SanityWorld w;
        // Each pass takes away one condition and keeps the other two. 0x0040 is MFPR without MFPC,
        // so a check that looked at the wrong bit would accept the frame and fail the test.
        w.ad->PmfCfg.RSNCapability = missing == 0 ? 0x0040 : 0x0080;
        w.port->PortCfg.ApRsnCapability = missing == 1 ? 0x0040 : 0x0080;
        w.port->PortCfg.WepStatus = missing == 2 ? 2 : DOT11_CIPHER_ALGO_CCMP;
        MgmtFrame f(10, kBroadcast, kApAddr, kApAddr);
        f.U16(7);
        UCHAR addr[6];
        USHORT reason;
        EXPECT_FALSE(PeerDisassocSanity(w.ad.get(), f.bytes().data(), f.size(), addr, &reason)) << missing;
    }
}

// Authentication frames: algorithm, sequence and the shared-key challenge.
MgmtFrame Auth(uint16_t alg, uint16_t seq, uint16_t status) {
    MgmtFrame f(11, kStaAddr, kApAddr, kApAddr);
    f.U16(alg).U16(seq).U16(status);
    return f;
}

Bytes Challenge() {
    Bytes t(CIPHER_TEXT_LEN);
    // The factor is odd, so the values, taken modulo 256, do not repeat within the 128 bytes: 11,
    // 48, 85, 122 and so on. A copy that is shifted or starts at the wrong offset cannot match by
    // chance.
    for (size_t i = 0; i < t.size(); ++i) t[i] = static_cast<uint8_t>(i * 37 + 11);
    return t;
}

// A full challenge frame is 24 + 6 + 2 + 128 = 160 bytes, and the cut row keeps 159. The
// short-element row announces 127 bytes but adds a zero byte to reach 160 again, so the element's
// own length must cause the refusal, not the frame size. Status 13 in a sequence 2 frame lifts the
// need for a challenge.
TEST(AuthSanity, Table) {
    const Bytes text = Challenge();
    struct Case {
        const char* name;
        Bytes frame;
        BOOLEAN expect;
    } cases[] = {
        {"open 1", Auth(0, 1, 0).bytes(), TRUE},
        {"open 2", Auth(0, 2, 0).bytes(), TRUE},
        {"open 3", Auth(0, 3, 0).bytes(), FALSE},
        {"open 0", Auth(0, 0, 0).bytes(), FALSE},
        {"shared 1", Auth(1, 1, 0).bytes(), TRUE},
        {"shared 4", Auth(1, 4, 0).bytes(), TRUE},
        {"shared 5", Auth(1, 5, 0).bytes(), FALSE},
        {"algorithm 2", Auth(2, 1, 0).bytes(), FALSE},
        {"algorithm 3 (SAE)", Auth(3, 1, 0).bytes(), FALSE},
        {"shared 2 with challenge", Auth(1, 2, 0).Ie(IE_CHALLENGE_TEXT, text).bytes(), TRUE},
        {"shared 3 with challenge", Auth(1, 3, 0).Ie(IE_CHALLENGE_TEXT, text).bytes(), TRUE},
        {"shared 2 refused by the AP, no challenge", Auth(1, 2, 13).bytes(), TRUE},
        {"shared 2 without challenge", Auth(1, 2, 0).bytes(), FALSE},
        {"shared 2 with the challenge cut by one byte",
         Cut(Auth(1, 2, 0).Ie(IE_CHALLENGE_TEXT, text).bytes(), 24 + 6 + 2 + 127), FALSE},
        {"shared 2 with a short challenge element",
         Auth(1, 2, 0).Ie(IE_CHALLENGE_TEXT, Bytes(text.begin(), text.end() - 1)).Raw({0}).bytes(), FALSE},
        {"shared 2 with another element", Auth(1, 2, 0).Ie(15, text).bytes(), FALSE},
        {"fixed fields cut short", Cut(Auth(0, 1, 0).bytes(), 29), FALSE},
        {"header only", Cut(Auth(0, 1, 0).bytes(), 24), FALSE},
    };
    for (const Case& c : cases) {
        SanityWorld w;
        std::unique_ptr<uint8_t[]> exact(new uint8_t[c.frame.size()]);
        std::copy(c.frame.begin(), c.frame.end(), exact.get());
        UCHAR addr[6];
        // These stay unset until the call, and a refused frame may leave them so. The challenge
        // condition below tests c.expect first, which keeps them from being read after a refusal.
        USHORT alg, seq, status;
        UCHAR chlg[CIPHER_TEXT_LEN];
        // With this fill, the zeros expected after a refusal must come from the function clearing
        // the buffer, even when the frame is only a header.
        memset(chlg, 0xCC, sizeof(chlg));
        EXPECT_EQ(PeerAuthSanity(w.ad.get(), exact.get(), static_cast<ULONG>(c.frame.size()), addr, &alg, &seq, &status,
                                 chlg),
                  c.expect)
            << c.name;
        // Only an accepted challenge frame fills the text; every other answer leaves it cleared.
        const bool challenge = c.expect && alg == 1 && (seq == 2 || seq == 3) && status == 0;
        EXPECT_EQ(Bytes(chlg, chlg + CIPHER_TEXT_LEN), challenge ? text : Bytes(CIPHER_TEXT_LEN, 0)) << c.name;
    }
}

TEST(AuthSanity, ChallengeIsTheReceivedText) {
    const Bytes text = Challenge();
    MgmtFrame f = Auth(1, 2, 0).Ie(IE_CHALLENGE_TEXT, text);
    // Pins the frame layout that the cut in the table above is computed from; should the builder
    // change, this fails instead of the cut quietly testing another length.
    ASSERT_EQ(f.size(), 24u + 6 + 2 + 128);
    SanityWorld w;
    UCHAR addr[6];
    USHORT alg, seq, status;
    UCHAR chlg[CIPHER_TEXT_LEN] = {};
    ASSERT_TRUE(PeerAuthSanity(w.ad.get(), f.bytes().data(), f.size(), addr, &alg, &seq, &status, chlg));
    EXPECT_EQ(Bytes(chlg, chlg + CIPHER_TEXT_LEN), text);
    EXPECT_EQ(alg, 1);
    EXPECT_EQ(seq, 2);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(0, memcmp(addr, kApAddr, 6));
}

MgmtFrame ProbeReq() { return MgmtFrame(4, kBroadcast, kStaAddr, kBroadcast); }

// The SSID must come first and the rates directly after it, so even an extended rates element
// between them is refused. The first two rows send the same frame: four rates pass in ad hoc mode
// 0 and fail in mode 2, which shows that the mode decides.
TEST(ProbeReqSanity, Table) {
    struct Case {
        const char* name;
        Bytes frame;
        ULONG adhocMode;
        BOOLEAN expect;
    } cases[] = {
        {"4 rates", ProbeReq().Ssid("kx").Rates({2, 4, 11, 22}).bytes(), 0, TRUE},
        {"4 rates, 802.11g-only ad hoc", ProbeReq().Ssid("kx").Rates({2, 4, 11, 22}).bytes(), 2, FALSE},
        {"8 rates, 802.11g-only ad hoc", ProbeReq().Ssid("kx").Rates(Filled(8, 12)).bytes(), 2, TRUE},
        {"wildcard SSID", ProbeReq().Ssid("").Rates({2}).bytes(), 0, TRUE},
        {"SSID of 32 bytes", ProbeReq().Ie(IE_SSID, Filled(32, 'a')).Rates({2}).bytes(), 0, TRUE},
        {"SSID of 33 bytes", ProbeReq().Ie(IE_SSID, Filled(33, 'a')).Rates({2}).bytes(), 0, FALSE},
        {"rates first", ProbeReq().Rates({2}).Ssid("kx").bytes(), 0, FALSE},
        {"no rates", ProbeReq().Ssid("kx").bytes(), 0, FALSE},
        {"another element after the SSID", ProbeReq().Ssid("kx").Ie(IE_EXT_SUPP_RATES, {2}).bytes(), 0, FALSE},
        {"SSID running past the frame", ProbeReq().Raw({IE_SSID, 5, 'a'}).bytes(), 0, FALSE},
        {"rates running past the frame", ProbeReq().Ssid("kx").Raw({IE_SUPP_RATES, 8, 2}).bytes(), 0, FALSE},
        {"header only", ProbeReq().bytes(), 0, FALSE},
    };
    for (const Case& c : cases) {
        SanityWorld w;
        w.ad->StaCfg.AdhocMode = c.adhocMode;
        std::unique_ptr<uint8_t[]> exact(new uint8_t[c.frame.size()]);
        std::copy(c.frame.begin(), c.frame.end(), exact.get());
        UCHAR addr[6];
        UCHAR ssid[MAX_LEN_OF_SSID];
        // The loop does not check the SSID or its length; the parse after the loop does that.
        UCHAR ssidLen = 0xFF;
        EXPECT_EQ(PeerProbeReqSanity(w.ad.get(), exact.get(), static_cast<ULONG>(c.frame.size()), addr, ssid, &ssidLen),
                  c.expect)
            << c.name;
        if (c.expect) {
            EXPECT_EQ(0, memcmp(addr, kStaAddr, 6)) << c.name;
        }
    }
    SanityWorld w;
    MgmtFrame f = ProbeReq().Ssid("kxnet").Rates({2});
    UCHAR addr[6];
    UCHAR ssid[MAX_LEN_OF_SSID];
    UCHAR ssidLen = 0;
    ASSERT_TRUE(PeerProbeReqSanity(w.ad.get(), f.bytes().data(), f.size(), addr, ssid, &ssidLen));
    // The string is built from the returned length because the buffer was never initialised, so
    // nothing guarantees a terminator after the five characters.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(ssid), ssidLen), "kxnet");
}

TEST(RequestSanity, StartAssocAndAuthRecords) {
    SanityWorld w;
    MLME_START_REQ_STRUCT start{};
    memset(start.Ssid, 's', sizeof(start.Ssid));
    UCHAR ssid[MAX_LEN_OF_SSID];
    UCHAR ssidLen = 0;
    start.SsidLen = 32;
    EXPECT_TRUE(MlmeStartReqSanity(w.ad.get(), &start, sizeof(start), ssid, &ssidLen));
    EXPECT_EQ(ssidLen, 32);
    start.SsidLen = 33;
    EXPECT_FALSE(MlmeStartReqSanity(w.ad.get(), &start, sizeof(start), ssid, &ssidLen));
    // The length goes back to a valid 3 so that the record size, one byte short, is the only
    // reason left for refusal.
    start.SsidLen = 3;
    EXPECT_FALSE(MlmeStartReqSanity(w.ad.get(), &start, sizeof(start) - 1, ssid, &ssidLen)) << "short record";

    MLME_ASSOC_REQ_STRUCT assoc{};
    memcpy(assoc.Addr, kApAddr, 6);
    assoc.CapabilityInfo = 0x0431;
    assoc.ListenIntv = 10;
    assoc.Timeout = 300;
    UCHAR addr[6] = {};
    USHORT cap = 0, listen = 0;
    ULONG timeout = 0;
    EXPECT_TRUE(MlmeAssocReqSanity(w.ad.get(), &assoc, sizeof(assoc), addr, &cap, &timeout, &listen));
    EXPECT_EQ(0, memcmp(addr, kApAddr, 6));
    EXPECT_EQ(cap, 0x0431);
    EXPECT_EQ(listen, 10);
    EXPECT_EQ(timeout, 300u);
    // The record is the one just accepted; only the length passed in is smaller, so the refusal
    // must come from comparing that length with the record's size.
    EXPECT_FALSE(MlmeAssocReqSanity(w.ad.get(), &assoc, 6, addr, &cap, &timeout, &listen));

    // Algorithms 0 and 1 pass, as in the frame check above, and a group address is refused. In the
    // last row the record in memory is whole and only the announced length is one byte short.
    struct AuthCase {
        const uint8_t* addr;
        USHORT alg;
        ULONG length;
        BOOLEAN expect;
    } cases[] = {{kApAddr, 0, sizeof(MLME_AUTH_REQ_STRUCT), TRUE},
                 {kApAddr, 1, sizeof(MLME_AUTH_REQ_STRUCT), TRUE},
                 {kApAddr, 2, sizeof(MLME_AUTH_REQ_STRUCT), FALSE},
                 {kBroadcast, 0, sizeof(MLME_AUTH_REQ_STRUCT), FALSE},
                 {kApAddr, 0, sizeof(MLME_AUTH_REQ_STRUCT) - 1, FALSE}};
    for (const AuthCase& c : cases) {
        MLME_AUTH_REQ_STRUCT auth{};
        memcpy(auth.Addr, c.addr, 6);
        auth.Alg = c.alg;
        auth.Timeout = 200;
        // Neither accepted algorithm equals 0xFF, so the check below proves that the call stored
        // the value.
        USHORT alg = 0xFF;
        EXPECT_EQ(MlmeAuthReqSanity(w.ad.get(), &auth, c.length, addr, &timeout, &alg), c.expect)
            << c.alg << " " << c.length;
        if (c.expect) {
            EXPECT_EQ(alg, c.alg);
            EXPECT_EQ(timeout, 200u);
        }
    }
}

}  // namespace test_frame_sanity
}  // namespace kxtest
