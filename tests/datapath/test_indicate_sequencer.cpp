// The connection-indication sequencer: which request may follow which (every request in every state the
// masks can reach), the extra conditions, the reset's closure of each open sequence, the reset's own
// requests during a reset, the history ring, and the WPS and halt filters of the status path. Effects are
// the indications the operating system received, in order, with their status values.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "driver/frame/port.h"
#include "tests/datapath/indicate_fixture.h"

namespace test_indicate_sequencer {

using kxtest::U32;

constexpr UCHAR kAp[6] = {0x02, 0xAA, 0xBB, 0xCC, 0xDD, 0x01};
constexpr NDIS_STATUS kConnStart = 0x40030004, kConnDone = 0x40030005, kAssocStart = 0x40030002,
                      kAssocDone = 0x40030003, kRoamStart = 0x40030006, kRoamDone = 0x40030007, kDisassoc = 0x40030008;

// The values index kReqName, kReqCode, kReqStatus and the after table, so a new request needs an
// entry at the same position in each of them, ahead of kReqCount.
enum Req { ConnStart, AssocStart, AssocDone, ConnDone, RoamStart, AdhocRoamStart, RoamDone, Disassoc, kReqCount };
const char* const kReqName[kReqCount] = {"connection start",      "association start", "association completion",
                                         "connection completion", "roaming start",     "ad hoc roaming start",
                                         "roaming completion",    "disassociation"};
// The request's code in the sequencer and the status code the operating system sees.
constexpr ULONG kReqCode[kReqCount] = {1, 2, 4, 8, 16, 16, 32, 64};
// The two roaming starts share code 16 and one status value. Only the mask they leave behind tells
// them apart: 34 for the infrastructure one, 32 for the ad hoc one.
constexpr NDIS_STATUS kReqStatus[kReqCount] = {kConnStart, kAssocStart, kAssocDone, kConnDone,
                                               kRoamStart, kRoamStart,  kRoamDone,  kDisassoc};

// Drives the sequencer through its public entry points and reads back what came out. The tests put
// a state in place either by replaying requests or by writing the port's fields directly, then
// compare the drained indications with the expected list.
class Sequencer : public kxtest::IndicateFixture {
  public:
    void SetUp() override {
        IndicateFixture::SetUp();
        std::memcpy(pPort->MlmeAux.Bssid, kAp, 6);
        std::memcpy(pPort->PortCfg.Bssid, kAp, 6);
        pPort->MlmeAux.BssType = 1;
    }
    // The status reaches only the two completions, the infrastructure roaming start and the
    // roaming completion; for the other requests the argument is dropped. The default tag 50 lies
    // below 900, so a request with it counts as an outside one while a reset runs.
    void Request(Req r, ULONG status = 0, ULONG tag = 50) {
        switch (r) {
            case ConnStart:
                PlatformIndicateConnectionStart(pAd, pPort, 1, nullptr, nullptr, 0, tag);
                break;
            case AssocStart:
                PlatformIndicateAssociationStart(pAd, pPort, nullptr, 1, tag);
                break;
            case AssocDone:
                PlatformIndicateAssociationCompletion(pAd, pPort, status, tag);
                break;
            case ConnDone:
                PlatformIndicateConnectionCompletion(pAd, pPort, status, tag);
                break;
            case RoamStart:
                PlatformIndicateRoamingStart(pAd, pPort, status, tag);
                break;
            case AdhocRoamStart:
                PlatformIndicateAdhocRoamingStart(pAd, pPort, kAp, reinterpret_cast<const UCHAR*>("net"), 3, tag);
                break;
            case RoamDone:
                PlatformIndicateRoamingCompletion(pAd, pPort, status, tag);
                break;
            default:
                PlatformIndicateDisassociation(pAd, pPort, kAp, 3, tag);
                break;
        }
    }
    // A connection start the operating system asked for.
    void Connect() {
        // An accepted start clears this flag, so it has to be set again before each connection
        // start that is meant to pass.
        pAd->bConnectRequestPending = 1;
        Request(ConnStart);
    }
    // (code, status value) of each indication since the last Take.
    std::vector<std::pair<NDIS_STATUS, uint32_t>> TakeWithStatus() {
        std::vector<std::pair<NDIS_STATUS, uint32_t>> out;
        for (const auto& r : Take()) {
            // The marker for indications whose buffer is not read for a status: starts and
            // disassociations. It keeps them distinct from a completion with status 0.
            uint32_t status = 0xFFFFFFFF;
            // The status follows the 4-byte object header directly in these two structures. In the
            // association completion a 6-byte MAC address comes between, ending at 10, and
            // alignment moves the status to offset 12.
            if (r.code == kConnDone || r.code == kRoamDone) status = U32(r.buffer, 4);
            if (r.code == kAssocDone) status = U32(r.buffer, 12);
            out.emplace_back(r.code, status);
        }
        return out;
    }
};

// The states the masks reach, each with the requests that may follow it, read from the legal paths.
struct StateCase {
    const char* name;
    // The sum of the codes that may come next. After an association completion, for example, 42 =
    // 2 (association start) + 8 (connection completion) + 32 (roaming completion).
    ULONG mask;
    // Must agree with the mask. Since both roaming starts use bit 16, a state that allows one has
    // to list the other as well.
    std::vector<Req> allowed;
};

TEST_F(Sequencer, EveryRequestInEveryStateFollowsTheAllowMask) {
    const std::vector<StateCase> states = {
        {"port just created", 0, {}},
        {"after a reset or a disassociation", 17, {ConnStart, RoamStart, AdhocRoamStart}},
        {"after a connection start", 10, {AssocStart, ConnDone}},
        {"after an association start", 4, {AssocDone}},
        {"after an association completion", 42, {AssocStart, ConnDone, RoamDone}},
        {"after a connection completion", 81, {ConnStart, RoamStart, AdhocRoamStart, Disassoc}},
        {"after an infrastructure roaming start", 34, {AssocStart, RoamDone}},
        {"after an ad hoc roaming start", 32, {RoamDone}},
        {"after a roaming completion", 88, {ConnDone, RoamStart, AdhocRoamStart, Disassoc}},
    };
    // What may follow each request once it was indicated.
    const std::vector<Req> after[kReqCount] = {
        {AssocStart, ConnDone},                            // connection start
        {AssocDone},                                       // association start
        {AssocStart, ConnDone, RoamDone},                  // association completion
        {ConnStart, RoamStart, AdhocRoamStart, Disassoc},  // connection completion
        {AssocStart, RoamDone},                            // roaming start
        {RoamDone},                                        // ad hoc roaming start
        {ConnDone, RoamStart, AdhocRoamStart, Disassoc},   // roaming completion
        {ConnStart, RoamStart, AdhocRoamStart},            // disassociation
    };
    // Combines with OR because the two roaming starts share a bit: connection start with both
    // roaming starts gives 1 | 16 | 16 = 17, where adding would give 33.
    auto maskOf = [](const std::vector<Req>& reqs) {
        ULONG m = 0;
        for (Req r : reqs) m |= kReqCode[r];
        return m;
    };
    // The state is written into the port instead of being reached through requests, so each of the
    // 9 x 8 pairs stands alone and the outcome of one cannot spoil the next.
    for (const auto& s : states) {
        for (int i = 0; i < kReqCount; ++i) {
            const Req r = static_cast<Req>(i);
            SCOPED_TRACE(std::string(s.name) + ", " + kReqName[r]);
            // Every extra condition holds: only the mask decides.
            pPort->IndicateAllowMask = s.mask;
            pPort->bIndicating = 0;
            // Set anew for each pair because accepted requests change these fields. A connection
            // start, for one, clears the pending request, and a later start would then be refused
            // for a reason other than the mask.
            pAd->bConnectRequestPending = 1;
            pPort->bConnectionStarted = 1;
            pPort->bAssociationStarted = 1;
            pPort->MlmeAux.bRoamStartIndicated = 0;
            Take();
            Request(r);
            const bool allowed = std::find(s.allowed.begin(), s.allowed.end(), r) != s.allowed.end();
            // The requested code is recorded before the verdict counts: it is expected for refused
            // requests too, while the mask moves only for accepted ones.
            EXPECT_EQ(pPort->CurrentIndicateState, kReqCode[r]);
            const auto codes = TakeCodes();
            if (allowed) {
                EXPECT_EQ(codes, std::vector<NDIS_STATUS>{kReqStatus[r]});
                EXPECT_EQ(pPort->IndicateAllowMask, maskOf(after[r]));
            } else {
                EXPECT_TRUE(codes.empty());
                EXPECT_EQ(pPort->IndicateAllowMask, s.mask);
            }
        }
    }
}

TEST_F(Sequencer, ExtraConditionsAndARunningBodyRefuseARequestTheMaskAllows) {
    struct Case {
        const char* name;
        // Breaks exactly one condition. It is called after the loop has made all of them hold, so
        // a refusal can only come from the one named in the case.
        std::function<void(PADAPTER, PPORT)> setUp;
        Req request;
    } cases[] = {
        {"connection start without a connect request", [](PADAPTER a, PPORT) { a->bConnectRequestPending = 0; },
         ConnStart},
        {"association completion without its start", [](PADAPTER, PPORT p) { p->bAssociationStarted = 0; }, AssocDone},
        {"connection completion without its start", [](PADAPTER, PPORT p) { p->bConnectionStarted = 0; }, ConnDone},
        {"a body is running", [](PADAPTER, PPORT p) { p->bIndicating = 1; }, ConnStart},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Has the bits of all request codes set (they add up to 127), which rules out the mask as
        // the cause of a refusal.
        pPort->IndicateAllowMask = 0xFF;
        pPort->bIndicating = 0;
        pAd->bConnectRequestPending = 1;
        pPort->bConnectionStarted = 1;
        pPort->bAssociationStarted = 1;
        c.setUp(pAd, pPort);
        Take();
        Request(c.request);
        EXPECT_TRUE(Take().empty());
        EXPECT_EQ(pPort->CurrentIndicateState, kReqCode[c.request]);
        EXPECT_EQ(pPort->IndicateAllowMask, 0xFFu);
    }
}

TEST_F(Sequencer, ConnectionStartTakesThePendingRequestAndItsCompletionEndsTheConnection) {
    Connect();
    EXPECT_EQ(pAd->bConnectRequestPending, 0);
    EXPECT_EQ(pAd->bConnectionInProgress, 1);
    // The mask is 10 here (association start 2, connection completion 8), so it lacks both bit 1
    // and bit 4. This request and the next leave no trace in the expected list: eight requests
    // after the connect, six indications in all, the connect's included.
    Request(ConnStart);  // no second start without a new request
    Request(AssocDone);  // no completion before its start
    Request(AssocStart);
    Request(AssocDone, 0);
    // Allowed because the mask after an association completion, 42, still contains bit 2; a
    // connection may try several access points before it completes.
    Request(AssocStart);  // a second candidate
    Request(AssocDone, 0);
    Request(ConnDone, 0);
    EXPECT_EQ(pAd->bConnectionInProgress, 0);
    const std::vector<std::pair<NDIS_STATUS, uint32_t>> want = {{kConnStart, 0xFFFFFFFF}, {kAssocStart, 0xFFFFFFFF},
                                                                {kAssocDone, 0},          {kAssocStart, 0xFFFFFFFF},
                                                                {kAssocDone, 0},          {kConnDone, 0}};
    EXPECT_EQ(TakeWithStatus(), want);
}

// One sequence left open by its requests, and the indications the reset must send to finish it. An
// empty closing list means that the reset must stay silent.
struct ResetCase {
    const char* name;
    std::function<void(Sequencer*)> open;
    std::vector<std::pair<NDIS_STATUS, uint32_t>> closing;
};

TEST_F(Sequencer, TheResetClosesWhatIsOpenAndLeavesAConnectionOrRoamingStartNext) {
    constexpr uint32_t kNone = 0xFFFFFFFF;
    // Leaves mask 81 and no pending request, the point from which a roaming start is allowed. The
    // cases below capture it by reference, which holds because they are used only inside this
    // test.
    auto connected = [](Sequencer* t) {
        t->Connect();
        t->Request(AssocStart);
        t->Request(AssocDone, 0);
        t->Request(ConnDone, 0);
    };
    // The closing order is from the inside out: an open association ends first with status 2, then
    // the connection or the roaming around it with status 6.
    const std::vector<ResetCase> cases = {
        {"a connection start", [](Sequencer* t) { t->Connect(); }, {{kConnDone, 6}}},
        {"an association start of a connection",
         [](Sequencer* t) {
             t->Connect();
             t->Request(AssocStart);
         },
         {{kAssocDone, 2}, {kConnDone, 6}}},
        {"an association start while roaming",
         [&](Sequencer* t) {
             connected(t);
             t->Request(RoamStart, 5);
             t->Request(AssocStart);
         },
         {{kAssocDone, 2}, {kRoamDone, 6}}},
        {"an association completion of a connection",
         [](Sequencer* t) {
             t->Connect();
             t->Request(AssocStart);
             t->Request(AssocDone, 0);
         },
         {{kConnDone, 6}}},
        {"an association completion while roaming",
         [&](Sequencer* t) {
             connected(t);
             t->Request(RoamStart, 5);
             t->Request(AssocStart);
             t->Request(AssocDone, 0);
         },
         {{kRoamDone, 6}}},
        {"a roaming start",
         [&](Sequencer* t) {
             connected(t);
             // No association is open here, yet the reset is expected to send a start and a failed
             // completion of its own before it ends the roaming.
             t->Request(RoamStart, 5);
         },
         {{kAssocStart, kNone}, {kAssocDone, 2}, {kRoamDone, 6}}},
        {"a roaming completion",
         [&](Sequencer* t) {
             connected(t);
             t->Request(RoamStart, 5);
             // The mask after this, 88, would still allow a connection completion, but the roaming
             // is already finished and the reset must not add one.
             t->Request(RoamDone, 0);
         },
         {}},
        {"a finished connection with a new connect request",
         [&](Sequencer* t) {
             connected(t);
             // Set after the connection has finished, since Connect uses up the flag. The reset
             // answers the waiting request with a start and a failed completion, so it does not
             // stay without a result.
             t->pAd->bConnectRequestPending = 1;
         },
         {{kConnStart, kNone}, {kConnDone, 6}}},
        {"a finished connection", connected, {}},
        {"nothing since the last reset", [](Sequencer*) {}, {}},
        {"an association start, then a disassociation the mask refused",
         [](Sequencer* t) {
             t->Connect();
             t->Request(AssocStart);
             // The mask is 4 after the association start, so bit 64 is refused, but the current
             // state still becomes 64. The expected closure is the same as without this request:
             // the last requested code alone does not tell what is open.
             t->Request(Disassoc);
         },
         {{kAssocDone, 2}, {kConnDone, 6}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Closes the connection start that the previous round left open, so that each case begins
        // with mask 17.
        PlatformIndicateResetAllStatus(pAd, pPort);
        // A request left pending would make the reset under test send an extra start and
        // completion, as in the case with a new connect request.
        pAd->bConnectRequestPending = 0;
        c.open(this);
        Take();
        PlatformIndicateResetAllStatus(pAd, pPort);
        EXPECT_EQ(TakeWithStatus(), c.closing);
        // 0x8000 is none of the request codes; it marks that the last event was a reset.
        EXPECT_EQ(pPort->CurrentIndicateState, 0x8000u);
        EXPECT_EQ(pAd->bConnectionInProgress, 0);
        EXPECT_EQ(pPort->bIndicateResetInProgress, 0);
        // Next: a connection start or a roaming start, nothing else.
        Request(Disassoc);
        // The mask after a reset is 17, without bit 64 or bit 2, so both requests are refused.
        Request(AssocStart);
        EXPECT_TRUE(Take().empty());
        pAd->bConnectRequestPending = 1;
        Request(ConnStart);
        EXPECT_EQ(TakeCodes(), std::vector<NDIS_STATUS>{kConnStart});
    }
}

TEST_F(Sequencer, DuringAResetOnlyTheResetsOwnRequestsPass) {
    // Setting this once is enough: the refused requests do not use it up, and it is still there
    // for tag 900.
    pAd->bConnectRequestPending = 1;
    pPort->bIndicateResetInProgress = 1;
    struct {
        ULONG tag;
        // The boundary lies between 899 and 900: tags from 900 on belong to the reset itself.
        bool passes;
    } cases[] = {{50, false}, {899, false}, {900, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tag);
        Request(ConnStart, 0, c.tag);
        EXPECT_EQ(TakeCodes().size(), c.passes ? 1u : 0u);
        EXPECT_EQ(pPort->CurrentIndicateState, 1u);
    }
    // A reset while one runs changes nothing.
    const ULONG mask = pPort->IndicateAllowMask;
    // The start with tag 900 has left a connection open, which a full reset would close with a
    // completion of status 6. Silence, an unchanged mask and state 1 instead of 0x8000 show that
    // the nested call returned early.
    PlatformIndicateResetAllStatus(pAd, pPort);
    EXPECT_TRUE(Take().empty());
    EXPECT_EQ(pPort->IndicateAllowMask, mask);
    EXPECT_EQ(pPort->CurrentIndicateState, 1u);
    EXPECT_EQ(pPort->bIndicateResetInProgress, 1);
}

TEST_F(Sequencer, TheHistoryKeepsItsFirstRecordAndCyclesThroughTheOthers) {
    // The fixture's reset wrote the first record (tag 0x9999) into slot 0.
    EXPECT_EQ(pPort->IndicateHistory[0].IndicateTag, 0x9999u);
    EXPECT_EQ(pPort->IndicateHistory[0].IndicateState, 0x8000u);
    // The index names the slot to be written next, not the last one written.
    EXPECT_EQ(pPort->IndicateHistoryIndex, 1);
    // 64 indications more: slots 1 to 63, then slot 1 again; slot 0 is never written again.
    for (ULONG i = 0; i < 64; ++i) {
        pAd->bConnectRequestPending = 1;
        Request(ConnStart, 0, 1000 + i);  // allowed after a reset or a disassociation
        Request(ConnDone, 6, 2000 + i);
        // Brings the mask back to 17, so the next round's connection start passes. Each round
        // therefore adds three records, 64 x 3 = 192 in total.
        Request(Disassoc, 0, 3000 + i);
    }
    // 192 records after the first: slot 1 + (191 mod 63) = 3 holds the last.
    EXPECT_EQ(pPort->IndicateHistory[0].IndicateTag, 0x9999u);
    // One lap covers 63 slots. Three laps take 189 records, and the remaining three go to slots 1,
    // 2 and 3, so the last tag, 3000 + 63, is in slot 3.
    EXPECT_EQ(pPort->IndicateHistory[3].IndicateTag, 3063u);
    EXPECT_EQ(pPort->IndicateHistory[3].IndicateState, 64u);
    EXPECT_EQ(pPort->IndicateHistory[3].AllowMask, 81u);  // the mask before the request
    EXPECT_EQ(pPort->IndicateHistory[3].bAllowed, 1);
    EXPECT_EQ(pPort->IndicateHistoryIndex, 4);
}

TEST_F(Sequencer, AWpsExchangeHidesTheConnectionCodesAndHaltHidesEveryDot11Status) {
    struct Case {
        const char* name;
        LONG wscState;
        ULONG flags;
        // What gets through the filter. The same five requests run in each case, so a shorter list
        // shows indications withheld on the way out, not requests refused by the sequencer.
        std::vector<NDIS_STATUS> seen;
    } cases[] = {
        {"no filter", 0, 0, {kConnStart, kAssocStart, kAssocDone, kConnDone, kDisassoc}},
        {"WPS exchange running", 1, 0, {kDisassoc}},
        {"adapter halting", 0, fZPMP_ADAPTER_HALT_IN_PROGRESS, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PlatformIndicateResetAllStatus(pAd, pPort);
        Take();
        // The filters are switched on only after the reset and the Take, so the reset's own
        // indications are not part of the comparison.
        pPort->WscControl.WscState = c.wscState;
        pAd->Flags |= c.flags;
        Connect();
        Request(AssocStart);
        Request(AssocDone, 0);
        Request(ConnDone, 0);
        Request(Disassoc);
        EXPECT_EQ(TakeCodes(), c.seen);
        // The sequencer moved on all the same.
        EXPECT_EQ(pPort->IndicateAllowMask, 17u);
        // Clears only the bits this case added and leaves the adapter's other flags alone; without
        // it the halt filter would stay on for whatever runs next on this adapter.
        pAd->Flags &= ~c.flags;
        pPort->WscControl.WscState = 0;
    }
}

}  // namespace test_indicate_sequencer
