// Beacons of another network heard again and again by an idle station (shared core, fake bus, both word
// sizes): a repeat of the frame last parsed and passed over is passed over again with the same outcome, and
// every frame or state that differs in what the parse or the decision reads is taken in full. The outcome is
// read where the station keeps it (its candidate table, the endurance count) and in the trace messages
// counted by level, which a full parse of each frame produces.
#include <array>
#include <string>

#include "driver/mlme/sync_beacon_memo.h"
#include "platform/trace/trace.h"
#include "platform/trace/trace_host.h"
#include "tests/mlme/sync_fixture.h"
#include "tests/sta/sanity_fixture.h"

namespace kxtest {
namespace test_sync_beacon_memo {

constexpr uint8_t kCafe[6] = {0x02, 0xA0, 0x00, 0x00, 0x00, 0x07};
using Counts = std::array<ULONG64, SYNC_BEACON_MEMO_LEVELS>;

struct Variant {
    uint64_t tsf = 0x1122334455667788ull;
    uint16_t seq = 0x0010;
    uint8_t dtimCount = 2;
    const char* ssid = "kx-cafe";
    uint8_t ds = 6;
    bool shortQbss = false;  // a QBSS Load of 4 bytes, which the parser passes by without its message
    bool cutLast = false;    // the last element runs past the frame's end
    uint16_t interval = 100;
    uint8_t dtimPeriod = 3;
    uint8_t timBitmap = 0;      // the TIM's partial virtual bitmap (one octet)
    uint8_t channelUsage = 20;  // the QBSS Load's channel utilization, an element after the TIM
    uint8_t vendorLast = 0;     // the last byte of the vendor element
    size_t padTo = 0;           // unknown elements added until the frame is this long
};

// A beacon of the cafe's network with elements whose parse counts verbose messages (an unknown element, a
// vendor element, a QBSS Load) and a TIM whose DTIM count goes round.
MgmtFrame CafeBeacon(const Variant& v) {
    MgmtFrame f(SUBTYPE_BEACON, kBroadcast, kCafe, kCafe);
    f.bytes()[22] = static_cast<uint8_t>(v.seq);
    f.bytes()[23] = static_cast<uint8_t>(v.seq >> 8);
    for (int i = 0; i < 8; ++i) f.bytes().push_back(static_cast<uint8_t>(v.tsf >> (8 * i)));
    f.U16(v.interval).U16(0x0401);
    f.Basics(v.ds, v.ssid).Ie(IE_TIM, {v.dtimCount, v.dtimPeriod, 0, v.timBitmap});
    if (v.shortQbss)
        f.Ie(IE_QBSS_LOAD, {1, 0, v.channelUsage, 0});
    else
        f.Ie(IE_QBSS_LOAD, {1, 0, v.channelUsage, 0, 0});
    f.Ie(200, {1, 2, 3});
    // The vendor element (7 bytes) ends the frame: unknown elements before it fill it up to padTo.
    while (f.size() + 7 + 2 <= v.padTo) f.Ie(201, Bytes(std::min<size_t>(v.padTo - f.size() - 7 - 2, 200), 0x5A));
    f.Ie(IE_VENDOR_SPECIFIC, {0x00, 0x10, 0x18, 0x02, v.vendorLast});
    if (v.cutLast) f.bytes().push_back(IE_VENDOR_SPECIFIC), f.bytes().push_back(9), f.bytes().push_back(0);
    return f;
}

class IdleBeacon : public SyncFixture {
  protected:
    void SetUp() override {
        SyncFixture::SetUp();
        Channels(PHY_11BG_MIXED, 1);
        pAd->OpMode = OPMODE_STA;
        pAd->HwCfg.AntCfgNic.field.RxPath = 2;
        pAd->RegistryCfg.EnduranceTest = 1;
        // An idle station that keeps the name of its own network, on the cafe's channel.
        std::memcpy(pPort->PortCfg.Ssid, "kx-home", 7);
        pPort->PortCfg.SsidLen = 7;
        keep_ = kxsim::TraceKeepLevel();
        kxsim::TraceSetKeepLevel(TRACE_LEVEL_WARNING);  // verbose messages counted, not kept
    }
    void TearDown() override {
        kxsim::TraceSetKeepLevel(keep_);
        SyncFixture::TearDown();
    }
    // The messages counted by level while the frame went through the receive classification and the sync
    // machine's action.
    Counts Hear(const MgmtFrame& f) {
        Counts before{};
        Counts after{};
        for (ULONG i = 0; i < SYNC_BEACON_MEMO_LEVELS; ++i) before[i] = KxTraceGate.Messages[i];
        EXPECT_TRUE(MlmeEnqueueForRecv(pAd, pPort, 1, -40, -45, -50, f.size(), f.bytes().data()));
        Pump();
        for (ULONG i = 0; i < SYNC_BEACON_MEMO_LEVELS; ++i) after[i] = KxTraceGate.Messages[i] - before[i];
        return after;
    }
    ULONG Candidates() const { return pPort->MlmeAux.SsidBssTab.BssNr; }

    uint32_t keep_ = TRACE_LEVEL_VERBOSE;
};

TEST_F(IdleBeacon, ARepeatIsPassedOverWithTheFullParsesOutcome) {
    const Counts first = Hear(CafeBeacon({}));
    EXPECT_GE(first[TRACE_LEVEL_VERBOSE], 4u) << "the parse's own messages and the pass-over's";
    EXPECT_EQ(first[TRACE_LEVEL_WARNING], 0u);
    EXPECT_TRUE(pPort->Mlme.BeaconMemo.bValid) << "the frame is kept";
    // The TSF, the sequence number and the DTIM count change from beacon to beacon.
    for (uint8_t i = 0; i < 6; ++i) {
        Variant v;
        v.tsf += 102400u * (i + 1u);
        v.seq = static_cast<uint16_t>(v.seq + 16u * (i + 1u));
        v.dtimCount = static_cast<uint8_t>(i % 3);
        EXPECT_EQ(Hear(CafeBeacon(v)), first) << "beacon " << int(i);
    }
    EXPECT_EQ(Candidates(), 0u);
    EXPECT_EQ(pPort->Mlme.EnduranceOtherBeaconCount, 7u);
}

// After the kept frame, a frame or a state that differs where the parse or the decision looks.
TEST_F(IdleBeacon, WhatDiffersIsTakenInFull) {
    struct Case {
        const char* what;
        Variant frame;
        std::function<void(IdleBeacon&)> change;
        ULONG candidates;
        ULONG64 warnings;
        int verboseBeyondFirst;
    };
    const Case cases[] = {
        {"the SSID is the port's", {.ssid = "kx-home"}, nullptr, 1, 0, 99},
        {"the port took the cafe's SSID",
         {},
         [](IdleBeacon& t) { std::memcpy(t.pPort->PortCfg.Ssid, "kx-cafe", 7); },
         1,
         0,
         99},
        {"an element's length changed", {.shortQbss = true}, nullptr, 0, 0, -1},
        {"the last element runs past the end", {.cutLast = true}, nullptr, 0, 1, 99},
        {"the DS channel left the channel list", {}, [](IdleBeacon& t) { t.pAd->HwCfg.ChannelListNum = 5; }, 0, 1, 99},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BssTableInit(&pPort->MlmeAux.SsidBssTab);
        std::memcpy(pPort->PortCfg.Ssid, "kx-home", 7);
        Channels(PHY_11BG_MIXED, 1);
        const Counts first = Hear(CafeBeacon({}));
        ASSERT_TRUE(pPort->Mlme.BeaconMemo.bValid);
        if (c.change) c.change(*this);
        const Counts then = Hear(CafeBeacon(c.frame));
        EXPECT_EQ(Candidates(), c.candidates);
        EXPECT_EQ(then[TRACE_LEVEL_WARNING], c.warnings);
        if (c.verboseBeyondFirst != 99) {
            EXPECT_EQ(
                static_cast<long long>(then[TRACE_LEVEL_VERBOSE]) - static_cast<long long>(first[TRACE_LEVEL_VERBOSE]),
                c.verboseBeyondFirst);
        }
    }
}

TEST_F(IdleBeacon, MessagesKeptOrFilteredAreNotCountedAgainInTheirPlace) {
    const Counts first = Hear(CafeBeacon({}));
    ASSERT_TRUE(pPort->Mlme.BeaconMemo.bValid);
    // The sink now keeps verbose messages: the repeat's parse writes its records.
    kxsim::TraceSetKeepLevel(TRACE_LEVEL_VERBOSE);
    const size_t before = kxsim::TraceRecords().size();
    EXPECT_EQ(Hear(CafeBeacon({.seq = 0x20})), first);
    size_t unknown = 0;
    const auto records = kxsim::TraceRecords();
    for (size_t i = before; i < records.size(); ++i)
        unknown += records[i].text.find("unrecognized EID = 200") != std::string::npos ? 1 : 0;
    EXPECT_EQ(unknown, 1u) << "the parse ran and wrote its message";
    EXPECT_FALSE(pPort->Mlme.BeaconMemo.bValid) << "a parse whose messages were kept is not kept";
    // Counted only again: kept again, and a filter in front of the sink stops the memo.
    kxsim::TraceSetKeepLevel(TRACE_LEVEL_WARNING);
    Hear(CafeBeacon({}));
    ASSERT_TRUE(pPort->Mlme.BeaconMemo.bValid);
    KxTraceFilter = [](ULONG Level, ULONG) -> BOOLEAN { return Level < TRACE_LEVEL_VERBOSE ? TRUE : FALSE; };
    const Counts filtered = Hear(CafeBeacon({.seq = 0x30}));
    KxTraceFilter = nullptr;
    EXPECT_EQ(filtered[TRACE_LEVEL_VERBOSE], 0u) << "the filter stopped every verbose message";
}

TEST_F(IdleBeacon, AFrameComesBackAfterAnotherWithItsOwnOutcome) {
    // Two frames of the network take turns: each repeat is compared with the frame kept last, never an older one.
    const Counts a = Hear(CafeBeacon({}));
    const Counts b = Hear(CafeBeacon({.shortQbss = true}));
    ASSERT_NE(a, b);
    EXPECT_EQ(Hear(CafeBeacon({.seq = 0x20})), a);
    EXPECT_EQ(Hear(CafeBeacon({.seq = 0x30, .shortQbss = true})), b);
    EXPECT_EQ(Hear(CafeBeacon({.seq = 0x40})), a);
}

TEST_F(IdleBeacon, AParseBehindAFilterIsNotKept) {
    // A filter that stops verbose messages, then none: the repeat counts what a parse without it counts.
    KxTraceFilter = [](ULONG Level, ULONG) -> BOOLEAN { return Level < TRACE_LEVEL_VERBOSE ? TRUE : FALSE; };
    const Counts filtered = Hear(CafeBeacon({}));
    KxTraceFilter = nullptr;
    EXPECT_EQ(filtered[TRACE_LEVEL_VERBOSE], 0u);
    EXPECT_FALSE(pPort->Mlme.BeaconMemo.bValid);
    const Counts open = Hear(CafeBeacon({.seq = 0x20}));
    EXPECT_GE(open[TRACE_LEVEL_VERBOSE], 4u);
    EXPECT_EQ(Hear(CafeBeacon({.seq = 0x30})), open);
}

// Only a true repeat takes the short path. Which path a frame took shows in the kept frame: a full parse that
// passes a frame over keeps that frame (its TSF), a repeat passed over again leaves the one kept before. Each
// change keeps the frame's length, so that the length check alone cannot tell it apart.
TEST_F(IdleBeacon, OnlyATrueRepeatIsPassedOverWithoutAParse) {
    const uint8_t own[6] = {0x02, 0xA0, 0x00, 0x00, 0x00, 0x01};
    struct Case {
        const char* what;
        bool onLink;
        Variant frame;
        bool shortPath;
    };
    const Case cases[] = {
        {"a true repeat: TSF, sequence number and DTIM count moved", false, {.seq = 0x20, .dtimCount = 1}, true},
        {"a true repeat on a link (the TIM read: its DTIM count too)", true, {.seq = 0x20}, true},
        {"on a link the TIM's DTIM count moved", true, {.seq = 0x20, .dtimCount = 1}, false},
        {"off a link the TIM's bitmap is not read", false, {.timBitmap = 0x02}, true},
        {"the beacon interval changed", false, {.interval = 200}, false},
        {"the beacon interval's high byte changed", false, {.interval = 100 + 256}, false},
        {"on a link the TIM's bitmap changed", true, {.timBitmap = 0x02}, false},
        {"on a link the TIM's DTIM period changed", true, {.dtimPeriod = 2}, false},
        {"an element after the TIM changed", false, {.channelUsage = 21}, false},
        {"the last byte changed", false, {.vendorLast = 0x01}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        pPort->Mlme.BeaconMemo.bValid = FALSE;
        if (c.onLink) {
            std::memcpy(pPort->PortCfg.Bssid, own, 6);
            pPort->OpStatusFlags |= fOP_STATUS_INFRA_ON | fOP_STATUS_MEDIA_CONNECTED;
        } else {
            pPort->OpStatusFlags &= ~(fOP_STATUS_INFRA_ON | fOP_STATUS_MEDIA_CONNECTED);
        }
        MgmtFrame first = CafeBeacon({});
        Variant v = c.frame;
        v.tsf += 102400;  // every later beacon has its own TSF
        MgmtFrame then = CafeBeacon(v);
        ASSERT_EQ(then.size(), first.size());
        const Counts full = Hear(first);
        ASSERT_TRUE(pPort->Mlme.BeaconMemo.bValid);
        const Counts again = Hear(then);
        EXPECT_EQ(again, full) << "the same outcome either way";
        ASSERT_TRUE(pPort->Mlme.BeaconMemo.bValid);
        const UCHAR* kept = pPort->Mlme.BeaconMemo.Msg;
        EXPECT_EQ(std::memcmp(kept, (c.shortPath ? first : then).bytes().data(), then.size()), 0)
            << (c.shortPath ? "passed over without a parse" : "parsed in full and kept");
    }
}

// A frame longer than the memo's buffer is never kept and each of its repeats is parsed in full; one that just
// fits is kept and its repeat is not parsed again.
TEST_F(IdleBeacon, ABeaconLongerThanTheBufferIsParsedEveryTime) {
    for (const size_t length : {size_t{SYNC_BEACON_MEMO_LEN}, size_t{SYNC_BEACON_MEMO_LEN + 1}}) {
        SCOPED_TRACE(length);
        pPort->Mlme.BeaconMemo.bValid = FALSE;
        MgmtFrame first = CafeBeacon({.padTo = length});
        ASSERT_EQ(first.size(), length);
        const Counts full = Hear(first);
        const bool fits = length <= SYNC_BEACON_MEMO_LEN;
        EXPECT_EQ(pPort->Mlme.BeaconMemo.bValid != FALSE, fits);
        EXPECT_EQ(Hear(CafeBeacon({.seq = 0x20, .padTo = length})), full);
        EXPECT_EQ(pPort->Mlme.BeaconMemo.bValid != FALSE, fits);
    }
}

TEST_F(IdleBeacon, TheTimIsComparedWhenTheLinkReadsIt) {
    // A station on a link decodes every beacon's TIM: another network's beacons are kept with it whole.
    const uint8_t own[6] = {0x02, 0xA0, 0x00, 0x00, 0x00, 0x01};
    std::memcpy(pPort->PortCfg.Bssid, own, 6);
    pPort->OpStatusFlags |= fOP_STATUS_INFRA_ON | fOP_STATUS_MEDIA_CONNECTED;
    Hear(CafeBeacon({}));
    ASSERT_TRUE(pPort->Mlme.BeaconMemo.bValid);
    EXPECT_EQ(pPort->Mlme.BeaconMemo.TimBody, 0u);
    pPort->OpStatusFlags &= ~(fOP_STATUS_INFRA_ON | fOP_STATUS_MEDIA_CONNECTED);
    Hear(CafeBeacon({}));
    EXPECT_NE(pPort->Mlme.BeaconMemo.TimBody, 0u) << "an idle station's parse does not read it";
}

}  // namespace test_sync_beacon_memo
}  // namespace kxtest
