// pennoc's send handler on an adapter the host initialised over the emulated chip: chains of send
// packets go in; the effects are the lists completed to NDIS (once each, with their status), the units
// on the software queues and what they describe, PendingSendNblCount and the idle pool.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "driver/datapath/datapath.h"
#include "driver/datapath/n6_xmit.h"
#include "driver/datapath/tx_unit.h"
#include "driver/datapath/xmit.h"
#include "driver/frame/ndis_common.h"
#include "driver/sta/sta_services.h"
#include "platform/kernel/sim_kernel.h"
#include "platform/ndis/dot11_attrs.h"
#include "platform/ndis/nbl_host.h"
#include "tests/support/host_fixture.h"
#include "tests/support/send_nbl.h"

namespace test_send_entry {

using kxtest::Bytes;
using kxtest::NbSpec;

// Always returns exactly `length` bytes. DataFrame is asked for length - 32 bytes of payload, or
// none for short frames because the unsigned subtraction would wrap, and resize then cuts or pads
// with 0x5A. Frame(23) therefore ends inside the 24-byte 802.11 header.
Bytes Frame(size_t length, uint16_t seq = 1) {
    Bytes f = kxtest::DataFrame(seq, length > 32 ? length - 32 : 0, seq);
    f.resize(length, 0x5A);
    return f;
}

// One buffer with no cuts, offset or trailing bytes. The -1 means that no MDL fails to map; the
// tables below put the index of the failing MDL there.
NbSpec Nb(size_t length) { return NbSpec{Frame(length), {}, 0, -1, 0}; }

class SendEntry : public kxtest::HostFixture {
  protected:
    // A send is accepted only on a restarted adapter whose port has its link up, so both are
    // arranged here. Completions left over from the start are thrown away so that the first
    // Completed() of a test sees its own lists only.
    void SetUp() override {
        kxtest::HostFixture::SetUp();
        ASSERT_EQ(host_.Restart(), NDIS_STATUS_SUCCESS);
        pPort->OpStatusFlags |= fOP_STATUS_INFRA_ON;
        kxsim::NdisHostTakeSendCompletions();
    }
    // Time runs first so that queued units can leave normally, then whatever is still queued is
    // completed by force. Both happen while nbls_ exists, since the fixture's members are
    // destroyed after TearDown.
    void TearDown() override {
        host_.Run(kxsim::Ms(20));
        NdisCommonCompleteAllTxQueues(pAd);
        kxsim::NdisHostTakeSendCompletions();
        pPort->OpStatusFlags &= ~fOP_STATUS_INFRA_ON;
        kxtest::HostFixture::TearDown();
    }

  public:
    // This and PauseAndRestart are public because the EAPOL cases call them from lambdas through a
    // SendEntry pointer, which protected access would not allow.
    PPORT Port() const { return pPort; }
    void PauseAndRestart() {
        EXPECT_EQ(host_.Pause(kxsim::Sec(1)).status, NDIS_STATUS_SUCCESS);
        EXPECT_EQ(host_.Restart(), NDIS_STATUS_SUCCESS);
    }

  protected:
    void Send(PNET_BUFFER_LIST chain) { N6XmitSendNetBufferLists(pAd, chain, 0, 0); }
    // Completions since the last call, by list (a list completed twice shows up twice).
    std::multimap<PNET_BUFFER_LIST, NDIS_STATUS> Completed() {
        // Sorting by list pointer loses the order of completion. Tests that check the order read
        // NdisHostTakeSendCompletions directly.
        std::multimap<PNET_BUFFER_LIST, NDIS_STATUS> m;
        for (auto& [nbl, status] : kxsim::NdisHostTakeSendCompletions()) m.emplace(nbl, status);
        return m;
    }
    // A snapshot in queue index order, head to tail within each queue. It takes no queue lock, so
    // call it only while nothing else is working on the queues.
    std::vector<PXCU> QueuedUnits() const {
        std::vector<PXCU> v;
        for (const TX_SW_QUEUE& q : pAd->pTxCfg->TxSwQueue)
            for (PXCU p = q.Head; p != nullptr; p = p->Next) v.push_back(p);
        return v;
    }
    // Units free to be taken. With nothing queued, held or in flight this equals NUM_OF_XCU, which
    // several tests use as their check for leaks.
    ULONG Idle() const { return pAd->pTxCfg->XcuIdelQueue.Number; }
    // The frame a unit describes, gathered from its buffer list.
    static Bytes Described(const XCU* u) {
        // Entry 0 is the unit's own copy of the header and the later entries are payload pieces,
        // so joining them in order must give back the caller's frame. For 300 bytes in one MDL
        // that is 24 bytes plus 276.
        Bytes b;
        for (ULONG i = 0; i < u->BufCount; ++i)
            b.insert(b.end(), u->BufList[i].pVa, u->BufList[i].pVa + u->BufList[i].Length);
        return b;
    }

    kxtest::SendNbls nbls_;
};

// kAtOnce means the list was completed before the send call returned, kAfterRun that it came back
// only after simulated time had passed.
enum When { kAtOnce, kAfterRun };

struct ListOutcome {
    When when;
    NDIS_STATUS status;
};

// A chain to send and what it must lead to. outcomes runs parallel to lists, one entry for each
// list at the same index.
struct ChainCase {
    const char* name;
    std::vector<std::vector<NbSpec>> lists;
    std::vector<ListOutcome> outcomes;
    size_t queued;  // units on the software queues right after the call
    LONG pending;   // PendingSendNblCount right after the call
};

// Each chain is checked twice, straight after the call and again after a run. This separates lists
// refused inside the handler from lists whose units had to be sent first.
TEST_F(SendEntry, ChainsOfSendPackets) {
    const Bytes f100 = Frame(100);
    // A buffer is accepted from 24 to 2346 bytes, in at most 128 mapped MDLs, with the whole
    // header in the first one. A buffer that fails ends the chain: its list and all later ones
    // fail, but units already queued are still sent. With buffers of 100, 23 and 100 bytes one
    // unit is queued, and the list returns its failure only when that unit is done. A list without
    // buffers fails alone and the chain goes on.
    const ChainCase cases[] = {
        {"one frame", {{Nb(100)}}, {{kAfterRun, NDIS_STATUS_SUCCESS}}, 1, 1},
        {"three buffers, the second fails",
         {{Nb(100), Nb(23), Nb(100)}, {Nb(100)}},
         {{kAfterRun, STATUS_UNSUCCESSFUL}, {kAtOnce, STATUS_UNSUCCESSFUL}},
         1,
         1},
        {"the first buffer fails",
         {{Nb(23), Nb(100)}, {Nb(100)}},
         {{kAtOnce, STATUS_UNSUCCESSFUL}, {kAtOnce, STATUS_UNSUCCESSFUL}},
         0,
         0},
        {"a failing list after a good one",
         {{Nb(100), Nb(100)}, {Nb(2347)}, {Nb(60)}},
         {{kAfterRun, NDIS_STATUS_SUCCESS}, {kAtOnce, STATUS_UNSUCCESSFUL}, {kAtOnce, STATUS_UNSUCCESSFUL}},
         2,
         1},
        {"DataLength 23", {{Nb(23)}}, {{kAtOnce, STATUS_UNSUCCESSFUL}}, 0, 0},
        {"DataLength 24", {{Nb(24)}}, {{kAfterRun, NDIS_STATUS_SUCCESS}}, 1, 1},
        {"DataLength 2346", {{Nb(2346)}}, {{kAfterRun, NDIS_STATUS_SUCCESS}}, 1, 1},
        {"DataLength 2347", {{Nb(2347)}}, {{kAtOnce, STATUS_UNSUCCESSFUL}}, 0, 0},
        {"128 MDLs",
         {{NbSpec{Frame(24 + 127), kxtest::SplitCuts(24, 128), 0, -1, 0}}},
         {{kAfterRun, NDIS_STATUS_SUCCESS}},
         1,
         1},
        {"129 MDLs",
         {{NbSpec{Frame(24 + 128), kxtest::SplitCuts(24, 129), 0, -1, 0}}},
         {{kAtOnce, STATUS_UNSUCCESSFUL}},
         0,
         0},
        {"header split over two MDLs", {{NbSpec{f100, {23}, 0, -1, 0}}}, {{kAtOnce, STATUS_UNSUCCESSFUL}}, 0, 0},
        {"header alone in the first MDL",
         {{NbSpec{f100, {24, 30}, 0, -1, 0}}},
         {{kAfterRun, NDIS_STATUS_SUCCESS}},
         1,
         1},
        {"header after an offset", {{NbSpec{f100, {40}, 16, -1, 8}}}, {{kAfterRun, NDIS_STATUS_SUCCESS}}, 1, 1},
        {"first MDL not mapped", {{NbSpec{f100, {50}, 0, 0, 0}}}, {{kAtOnce, STATUS_UNSUCCESSFUL}}, 0, 0},
        {"later MDL not mapped", {{NbSpec{f100, {50, 20}, 0, 2, 0}}}, {{kAtOnce, STATUS_UNSUCCESSFUL}}, 0, 0},
        {"a list without buffers",
         {{}, {Nb(100)}},
         {{kAtOnce, NDIS_STATUS_INVALID_LENGTH}, {kAfterRun, NDIS_STATUS_SUCCESS}},
         1,
         1},
    };
    for (const ChainCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<PNET_BUFFER_LIST> lists;
        for (const auto& l : c.lists) lists.push_back(nbls_.Make(l));
        // Read for each case, as the expected drop is relative: a chain that queues two units must
        // leave idle - 2, so buffers that were refused keep no unit.
        const ULONG idle = Idle();
        Send(kxtest::SendNbls::Chain(lists));
        auto atOnce = Completed();
        EXPECT_EQ(QueuedUnits().size(), c.queued);
        EXPECT_EQ(pAd->PendingSendNblCount, c.pending);
        EXPECT_EQ(Idle(), idle - c.queued);
        // Long enough in simulated time for the queued units to be dequeued, sent and completed.
        host_.Run(kxsim::Ms(20));
        auto later = Completed();
        for (size_t i = 0; i < lists.size(); ++i) {
            auto& where = c.outcomes[i].when == kAtOnce ? atOnce : later;
            auto& other = c.outcomes[i].when == kAtOnce ? later : atOnce;
            // This has to be an ASSERT, because the status check below dereferences the result of
            // find(), which is end() when the list is absent.
            ASSERT_EQ(where.count(lists[i]), 1u) << "list " << i;
            EXPECT_EQ(other.count(lists[i]), 0u) << "list " << i;
            EXPECT_EQ(where.find(lists[i])->second, c.outcomes[i].status) << "list " << i;
        }
        // Catches completions the loop cannot see, namely those of a list that was not in the
        // chain.
        EXPECT_EQ(atOnce.size() + later.size(), lists.size());
        // Whatever mix of success and failure the chain had, the counters and the pool must be
        // back at their starting values, or the next case would start from a wrong base.
        EXPECT_EQ(pAd->PendingSendNblCount, 0);
        EXPECT_EQ(Idle(), idle);
        EXPECT_EQ(pAd->pTxCfg->TxQueuedCnt, 0);
    }
}

TEST_F(SendEntry, UnitsDescribeTheFrameWithoutCopyingIt) {
    struct Case {
        const char* name;
        NbSpec nb;
        // The header copy takes one buffer entry and each MDL with payload takes another, while
        // mdlCount counts the MDLs of the frame.
        UCHAR bufCount;
        UCHAR mdlCount;
    };
    const Bytes f = Frame(300);
    // In the case with offset and trailing bytes the first MDL holds the header and some payload,
    // so there are 1 + 3 = 4 entries over 3 MDLs. When the header is alone in the first MDL, that
    // MDL gives no payload entry: 1 + 2 = 3 entries over 3 MDLs. A frame of only 24 bytes needs
    // just the header entry.
    const Case cases[] = {
        {"24 bytes", NbSpec{Frame(24), {}, 0, -1, 0}, 1, 1},
        {"one MDL", NbSpec{f, {}, 0, -1, 0}, 2, 1},
        {"header alone first", NbSpec{f, {24, 100}, 0, -1, 0}, 3, 3},
        {"offset and trailing bytes", NbSpec{f, {60, 100}, 10, -1, 40}, 4, 3},
        {"one byte MDLs", NbSpec{Frame(24 + 20), kxtest::SplitCuts(24, 21), 0, -1, 0}, 21, 21},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The same buffer is used twice so that a buffer with a successor and a last buffer are
        // both seen. Priority 5 does not matter here: without WMM both units land on one queue, in
        // buffer order.
        PNET_BUFFER_LIST nbl = nbls_.Make({c.nb, c.nb}, 5);
        Send(nbl);
        std::vector<PXCU> units = QueuedUnits();
        ASSERT_EQ(units.size(), 2u);
        PNET_BUFFER nb = NET_BUFFER_LIST_FIRST_NB(nbl);
        // nb advances in step with the units, which works because the queue keeps the order of the
        // buffers in the list.
        for (PXCU u : units) {
            EXPECT_EQ(Described(u), c.nb.frame);
            EXPECT_EQ(u->FrameLength, c.nb.frame.size());
            EXPECT_EQ(u->BufCount, c.bufCount);
            EXPECT_EQ(u->MdlCount, c.mdlCount);
            EXPECT_EQ(u->BufList[0].pVa, u->HeaderBuf);
            // Only the header is copied: the payload entries point into the caller's buffers.
            if (u->BufCount > 1) {
                EXPECT_NE(u->BufList[1].pMdl, nullptr);
            }
            EXPECT_EQ(u->pNetBuffer, nb);
            EXPECT_EQ(u->pNetBufferList, nbl);
            EXPECT_EQ(u->Source, XCU_SOURCE_NDIS);
            EXPECT_EQ(u->FrameFormat, XCU_FORMAT_802_11);
            // While a buffer is in flight its third reserved slot holds the index of its unit,
            // stored as a pointer-sized integer.
            EXPECT_EQ(reinterpret_cast<uintptr_t>(nb->MiniportReserved[2]), u->SlotIndex);
            // Only the last buffer of a list carries the list pointer; the ones before it hold
            // null.
            EXPECT_EQ(nb->MiniportReserved[1], NET_BUFFER_NEXT_NB(nb) == nullptr ? nbl : nullptr);
            nb = NET_BUFFER_NEXT_NB(nb);
        }
        // The list counts its unfinished buffers, so both are still open until the units complete.
        EXPECT_EQ(N6XmitNblPartsLeft(nbl), 2u);
        host_.Run(kxsim::Ms(20));
        auto done = Completed();
        ASSERT_EQ(done.count(nbl), 1u);
        EXPECT_EQ(done.find(nbl)->second, NDIS_STATUS_SUCCESS);
        // Completion must clear both reserved slots, so that a returned buffer carries no trace of
        // a unit that may already be in use again.
        for (PNET_BUFFER b = NET_BUFFER_LIST_FIRST_NB(nbl); b != nullptr; b = NET_BUFFER_NEXT_NB(b)) {
            EXPECT_EQ(b->MiniportReserved[1], nullptr);
            EXPECT_EQ(b->MiniportReserved[2], nullptr);
        }
    }
}

TEST_F(SendEntry, TooFewFreeUnitsCompletesTheListAndAllAfterIt) {
    // Units are taken straight from the pool until three are left. List a uses one, so b finds two
    // for its three buffers and is refused as a whole. List c would fit, but it follows the
    // refused list and gets the same status.
    std::vector<PXCU> held;
    while (Idle() > 3) held.push_back(XmitTakeIdleUnit(pAd));
    PNET_BUFFER_LIST a = nbls_.Make({Nb(100)});
    PNET_BUFFER_LIST b = nbls_.Make({Nb(100), Nb(100), Nb(100)});  // two units left for three buffers
    PNET_BUFFER_LIST c = nbls_.Make({Nb(100)});
    Send(kxtest::SendNbls::Chain({a, b, c}));
    auto done = Completed();
    EXPECT_EQ(done.size(), 2u);
    ASSERT_EQ(done.count(b), 1u);
    ASSERT_EQ(done.count(c), 1u);
    EXPECT_EQ(done.find(b)->second, NDIS_STATUS_RESOURCES);
    EXPECT_EQ(done.find(c)->second, NDIS_STATUS_RESOURCES);
    EXPECT_EQ(pAd->PendingSendNblCount, 1);
    // Still two: the refused list must not keep the units that were free when it was tried.
    EXPECT_EQ(Idle(), 2u);
    // These units were never queued. Completing them is the way back to the idle pool, and the
    // final count shows that none was lost.
    for (PXCU u : held) PlatformCompleteTxPacket(pAd, u, NDIS_STATUS_SUCCESS);
    host_.Run(kxsim::Ms(20));
    done = Completed();
    ASSERT_EQ(done.count(a), 1u);
    EXPECT_EQ(done.find(a)->second, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(Idle(), NUM_OF_XCU);
}

// A refusal before any list is looked at must complete the whole chain with one status, count
// nothing as pending and queue nothing.
TEST_F(SendEntry, PreCheckRefusalCompletesEveryListWithIt) {
    struct Case {
        const char* name;
        ULONG flags;
        ULONG miniportState;
        NDIS_STATUS status;
    };
    // The second row shows the precedence: with the adapter both paused and resetting, the paused
    // status is the one reported.
    const Case cases[] = {
        {"paused", 0, 1, NDIS_STATUS_PAUSED},
        {"paused while resetting", fZPMP_ADAPTER_RESET_IN_PROGRESS, 1, NDIS_STATUS_PAUSED},
        {"radio off", fZPMP_ADAPTER_RADIO_OFF, 2, NDIS_STATUS_FAILURE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ULONG flags = pAd->Flags;
        pAd->Flags |= c.flags;
        pAd->MiniportState = c.miniportState;
        PNET_BUFFER_LIST a = nbls_.Make({Nb(100), Nb(100)});
        PNET_BUFFER_LIST b = nbls_.Make({Nb(100)});
        Send(kxtest::SendNbls::Chain({a, b}));
        auto done = Completed();
        // Restored before the assertions, since a failing ASSERT leaves the test body at once and
        // TearDown needs a running adapter.
        pAd->Flags = flags;
        pAd->MiniportState = 2;
        ASSERT_EQ(done.size(), 2u);
        EXPECT_EQ(done.find(a)->second, c.status);
        EXPECT_EQ(done.find(b)->second, c.status);
        EXPECT_EQ(pAd->PendingSendNblCount, 0);
        EXPECT_TRUE(QueuedUnits().empty());
    }
    // An idle port refuses too, and sends once its link is up.
    pPort->OpStatusFlags &= ~fOP_STATUS_INFRA_ON;
    PNET_BUFFER_LIST a = nbls_.Make({Nb(100)});
    Send(a);
    auto done = Completed();
    ASSERT_EQ(done.count(a), 1u);
    EXPECT_EQ(done.find(a)->second, NDIS_STATUS_FAILURE);
    pPort->OpStatusFlags |= fOP_STATUS_INFRA_ON;
    PNET_BUFFER_LIST b = nbls_.Make({Nb(100)});
    Send(b);
    // Accepted this time: no completion yet and one unit waiting, which TearDown sends or
    // completes.
    EXPECT_TRUE(Completed().empty());
    EXPECT_EQ(QueuedUnits().size(), 1u);
}

TEST_F(SendEntry, UserPriorityChoosesTheQueueUnderWmm) {
    // 802.1D priority to access category: BE BK BK BE VI VI VO VO; WMMInfo above 7 counts as best effort.
    const UCHAR queueOf[16] = {1, 0, 0, 1, 2, 2, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1};
    // The queue numbers in the table are expected only on an adapter with at least five pipes.
    ASSERT_GE(NdisCommonGetNumberOfPipes(pAd), 5);
    // Without WMM every priority goes to queue 1 and the unit records priority 0; with WMM the
    // table applies. Priority 6 thus moves from queue 1 to queue 3.
    for (bool wmm : {false, true}) {
        if (wmm) pPort->OpStatusFlags |= fOP_STATUS_WMM_INUSED;
        for (int up = 0; up < 16; ++up) {
            SCOPED_TRACE(std::to_string(up) + (wmm ? " WMM" : ""));
            Send(nbls_.Make({Nb(100)}, up));
            std::vector<PXCU> units = QueuedUnits();
            ASSERT_EQ(units.size(), 1u);
            EXPECT_EQ(units[0]->QueIdx, wmm ? queueOf[up] : 1);
            // Values from 8 to 15 are not kept: 9 under WMM gives queue 1 and priority 0.
            EXPECT_EQ(units[0]->UserPriority, wmm && up < 8 ? up : 0);
            // The queue must be empty again before the next priority is tried, as the check above
            // expects exactly one unit. The completions are taken only to discard them.
            host_.Run(kxsim::Ms(5));
            Completed();
        }
    }
    pPort->OpStatusFlags &= ~fOP_STATUS_WMM_INUSED;
}

// Builds a data frame to the access point: the 802.11 header, an LLC/SNAP header with EtherType 88
// 8E, and an EAPOL header of the given type, 1 for Start and 3 for Key. A key message also gets
// the first bytes of its descriptor, with the key information high byte first: 0x008A becomes 00
// 8A.
Bytes EapolFrame(uint8_t type, uint16_t keyInfo = 0) {
    Bytes f = kxtest::Header(0x08, 0x01, kxtest::kAccessPoint, kxtest::kStation, kxtest::kAccessPoint, 3);
    f.insert(f.end(), {0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00, 0x88, 0x8E, 0x02, type, 0x00, 0x00});
    if (type == 3)
        f.insert(f.end(), {0x02, static_cast<uint8_t>(keyInfo >> 8), static_cast<uint8_t>(keyInfo), 0, 0x10});
    return f;
}

// Sets up every condition under which the first EAPOL-Start is held back.
// TheHoldOnlyAppliesToWep8021XSetUps removes them one at a time, so a new condition belongs in
// both places.
class EapolHold : public SendEntry {
  protected:
    void SetUp() override {
        SendEntry::SetUp();
        exemption_ = DOT11_PRIVACY_EXEMPTION{};
        // Written byte by byte so that memory holds 88 8E whatever the byte order of the host.
        auto* t = reinterpret_cast<UCHAR*>(&exemption_.usEtherType);
        t[0] = 0x88;  // network byte order
        t[1] = 0x8E;
        pAd->StaCfg.BssType = 1;
        pPort->ExcludeUnencrypted = TRUE;
        pPort->PrivacyExemptionEntries = &exemption_;
        pPort->PrivacyExemptionCount = 1;
        // One of three values for which a Start is held; the others, 1 and 5, are tried at the end
        // of TheHoldOnlyAppliesToWep8021XSetUps.
        pPort->PortCfg.WepStatus = 0x101;
        XmitSetEapolStartHold(pAd, TRUE);
    }
    // The port points at exemption_, a member of this fixture, so the pointer and its count are
    // cleared before the fixture goes away.
    void TearDown() override {
        XmitSetEapolStartHold(pAd, FALSE);
        pPort->PrivacyExemptionEntries = nullptr;
        pPort->PrivacyExemptionCount = 0;
        pPort->ExcludeUnencrypted = FALSE;
        pPort->PortCfg.WepStatus = 0;
        SendEntry::TearDown();
    }
    // The operating system sends EAPOL with "always exempt" in its send context: the frame leaves in the
    // clear while the WEP key is not there yet.
    PNET_BUFFER_LIST Eapol(uint8_t type, uint16_t keyInfo = 0) {
        PNET_BUFFER_LIST nbl = nbls_.Make(EapolFrame(type, keyInfo));
        // The list stores only a pointer to the send context, so exempt_ is a member and stays
        // valid while lists are in flight.
        NET_BUFFER_LIST_INFO(nbl, MediaSpecificInformation) = &exempt_;
        return nbl;
    }
    DOT11_PRIVACY_EXEMPTION exemption_{};
    // The 1 is the exemption action type, the "always exempt" that Eapol() relies on.
    DOT11_EXTSTA_SEND_CONTEXT exempt_{{}, 1, 0, 0, nullptr, 0};
};

// The hold catches one Start only. What comes after it overtakes it, and the held list stays
// pending until it is released.
TEST_F(EapolHold, TheFirstStartWaitsForTheRelease) {
    PNET_BUFFER_LIST start = Eapol(1);
    Send(start);
    EXPECT_TRUE(QueuedUnits().empty());
    // A non-zero length is the sign that a frame is being held; it reads 0 when there is none.
    EXPECT_NE(pAd->pTxCfg->HeldFrameLength, 0u);
    PNET_BUFFER_LIST key = Eapol(3, 0x008A);
    PNET_BUFFER_LIST second = Eapol(1);
    Send(kxtest::SendNbls::Chain({key, second}));
    EXPECT_EQ(QueuedUnits().size(), 2u);  // a key message and a second Start go at once
    host_.Run(kxsim::Ms(20));
    auto done = Completed();
    EXPECT_EQ(done.size(), 2u);
    for (const auto& [nbl, status] : done) EXPECT_EQ(status, NDIS_STATUS_SUCCESS);
    // Running the clock does not free the held frame, and its list still counts as pending.
    EXPECT_EQ(done.count(start), 0u);
    EXPECT_EQ(pAd->PendingSendNblCount, 1);
    // The first call queues the held frame and returns true. The second finds nothing left to
    // release and returns false, so the frame cannot be sent twice.
    EXPECT_TRUE(XmitReleaseHeldEapolStart(pAd, XMIT_HELD_QUEUE));
    EXPECT_FALSE(XmitReleaseHeldEapolStart(pAd, XMIT_HELD_QUEUE));
    host_.Run(kxsim::Ms(20));
    done = Completed();
    ASSERT_EQ(done.count(start), 1u);
    EXPECT_EQ(done.find(start)->second, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(pAd->PendingSendNblCount, 0);
    EXPECT_EQ(Idle(), NUM_OF_XCU);
    EXPECT_EQ(pAd->pTxCfg->TxQueuedCnt, 0);
}

// A held Start sits on no software queue, so both ways of ending the link have to complete it
// themselves, each with its own status, and leave no frame, unit or count behind.
TEST_F(EapolHold, AHeldStartIsCompletedWhenTheLinkGoesDownOrTheAdapterPauses) {
    struct Case {
        const char* name;
        std::function<void(SendEntry*)> end;
        NDIS_STATUS status;
    };
    const Case cases[] = {
        {"link down", [](SendEntry* t) { MlmeCntLinkDown(t->Port(), FALSE); }, NDIS_STATUS_FAILURE},
        {"pause", [](SendEntry* t) { t->PauseAndRestart(); }, STATUS_UNSUCCESSFUL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both are set again for each case: the case before may have ended the link, and a hold
        // catches only one Start.
        pPort->OpStatusFlags |= fOP_STATUS_INFRA_ON;
        XmitSetEapolStartHold(pAd, TRUE);
        PNET_BUFFER_LIST start = Eapol(1);
        Send(start);
        // Shows that the Start is really waiting before the link or the adapter is taken down;
        // otherwise the check below could pass on a frame that was simply sent.
        EXPECT_TRUE(Completed().empty());
        c.end(this);
        auto done = Completed();
        ASSERT_EQ(done.count(start), 1u);
        EXPECT_EQ(done.find(start)->second, c.status);
        EXPECT_EQ(pAd->PendingSendNblCount, 0);
        EXPECT_EQ(Idle(), NUM_OF_XCU);
        EXPECT_EQ(pAd->pTxCfg->HeldFrameLength, 0u);
        EXPECT_EQ(pAd->pTxCfg->TxQueuedCnt, 0);
    }
}

// Every row takes away exactly one condition of the hold, and the Start must then be queued at
// once like any other frame.
TEST_F(EapolHold, TheHoldOnlyAppliesToWep8021XSetUps) {
    struct Case {
        const char* name;
        std::function<void(PADAPTER, PPORT)> set;
    };
    const Case cases[] = {
        {"TKIP", [](PADAPTER, PPORT p) { p->PortCfg.WepStatus = 2; }},
        {"CCMP", [](PADAPTER, PPORT p) { p->PortCfg.WepStatus = 4; }},
        {"no cipher", [](PADAPTER, PPORT p) { p->PortCfg.WepStatus = 0; }},
        {"ad hoc", [](PADAPTER a, PPORT) { a->StaCfg.BssType = 2; }},
        {"unencrypted frames allowed", [](PADAPTER, PPORT p) { p->ExcludeUnencrypted = FALSE; }},
        {"no exemption", [](PADAPTER, PPORT p) { p->PrivacyExemptionCount = 0; }},
        {"hold not set", [](PADAPTER a, PPORT) { XmitSetEapolStartHold(a, FALSE); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // All conditions are put back before c.set changes one, so a row never inherits the change
        // made by the row before it.
        pAd->StaCfg.BssType = 1;
        pPort->ExcludeUnencrypted = TRUE;
        pPort->PrivacyExemptionCount = 1;
        pPort->PortCfg.WepStatus = 0x101;
        XmitSetEapolStartHold(pAd, TRUE);
        c.set(pAd, pPort);
        Send(Eapol(1));
        EXPECT_EQ(QueuedUnits().size(), 1u);
        EXPECT_EQ(pAd->pTxCfg->HeldFrameLength, 0u);
        host_.Run(kxsim::Ms(10));
        Completed();
    }
    // The counterpart: two more WepStatus values for which the Start is held. This relies on the
    // last row above having changed only the hold itself, which is set again here. Each held frame
    // is completed by hand, so the next value starts with none.
    for (ULONG wep : {1u, 5u}) {
        pPort->PortCfg.WepStatus = wep;
        XmitSetEapolStartHold(pAd, TRUE);
        Send(Eapol(1));
        EXPECT_TRUE(QueuedUnits().empty()) << wep;
        EXPECT_TRUE(XmitCompleteHeldEapolStart(pAd, NDIS_STATUS_FAILURE));
        Completed();
    }
}

// Completes the units of a three-buffer list by hand, with a chosen status for each, to show that
// the list is reported at the third one and that the worst status is kept wherever it occurs.
TEST_F(SendEntry, AListCompletesAtItsLastBufferWithTheWorstStatus) {
    struct Case {
        NDIS_STATUS s[3];
        NDIS_STATUS expected;
    };
    // The rows rank the statuses: STATUS_UNSUCCESSFUL outweighs success and
    // NDIS_STATUS_NOT_ACCEPTED, and NDIS_STATUS_LOW_POWER_STATE outweighs all of these. In the
    // third row a failure of the first buffer survives two later successes.
    const Case cases[] = {
        {{NDIS_STATUS_SUCCESS, NDIS_STATUS_SUCCESS, NDIS_STATUS_SUCCESS}, NDIS_STATUS_SUCCESS},
        {{NDIS_STATUS_SUCCESS, NDIS_STATUS_SUCCESS, STATUS_UNSUCCESSFUL}, STATUS_UNSUCCESSFUL},
        {{STATUS_UNSUCCESSFUL, NDIS_STATUS_SUCCESS, NDIS_STATUS_SUCCESS}, STATUS_UNSUCCESSFUL},
        {{NDIS_STATUS_NOT_ACCEPTED, STATUS_UNSUCCESSFUL, NDIS_STATUS_SUCCESS}, STATUS_UNSUCCESSFUL},
        {{NDIS_STATUS_LOW_POWER_STATE, STATUS_UNSUCCESSFUL, NDIS_STATUS_NOT_ACCEPTED}, NDIS_STATUS_LOW_POWER_STATE},
    };
    for (const Case& c : cases) {
        PNET_BUFFER_LIST nbl = nbls_.Make({Nb(100), Nb(100), Nb(100)});
        Send(nbl);
        std::vector<PXCU> units = QueuedUnits();
        ASSERT_EQ(units.size(), 3u);
        for (PXCU u : units) {
            // The units are taken off their queues so that the dequeue cannot send them as well.
            // The queue is changed under its lock, and each unit must be the head because units
            // leave in the order they were queued.
            NdisAcquireSpinLock(&pAd->pTxCfg->TxSwQueueLock[u->QueIdx]);
            EXPECT_EQ(XmitQueueRemoveHead(&pAd->pTxCfg->TxSwQueue[u->QueIdx]), u);
            NdisReleaseSpinLock(&pAd->pTxCfg->TxSwQueueLock[u->QueIdx]);
        }
        const LONG completedLists = pAd->SendCompleteCount;
        for (int i = 0; i < 3; ++i) {
            EXPECT_TRUE(Completed().empty()) << i;
            // The count is of lists, not buffers, so it stays at 1 until the last part is done.
            EXPECT_EQ(pAd->PendingSendNblCount, 1);
            PlatformCompleteTxPacket(pAd, units[i], c.s[i]);
            // A unit goes back to the end of the idle queue as soon as its own buffer is done,
            // without waiting for the rest of the list.
            EXPECT_EQ(pAd->pTxCfg->XcuIdelQueue.Tail, units[i]);
        }
        auto done = Completed();
        ASSERT_EQ(done.count(nbl), 1u);
        EXPECT_EQ(done.find(nbl)->second, c.expected);
        EXPECT_EQ(pAd->PendingSendNblCount, 0);
        EXPECT_EQ(pAd->SendCompleteCount, completedLists + 1);
        EXPECT_EQ(pAd->pTxCfg->TxQueuedCnt, 0);
    }
}

// The completion of a run's parts (the services table's entry), with each form it takes: success, a failure
// recorded on every list, a part that comes after its list was completed (reported, the list not completed
// again, the parts after it still counted). The lists done come back once, in the order of their last parts,
// and the counters move once per list.
TEST_F(SendEntry, PartsOfARunCompleteTheirListsOnce) {
    struct Case {
        const char* name;
        NDIS_STATUS status;
        bool late;  // list b was completed before the run
    } const cases[] = {
        {"success", NDIS_STATUS_SUCCESS, false},
        {"failure", STATUS_UNSUCCESSFUL, false},
        {"a late part", NDIS_STATUS_SUCCESS, true},
        {"a late part and a failure", STATUS_UNSUCCESSFUL, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PNET_BUFFER_LIST a = nbls_.Make({Nb(100), Nb(100)});
        PNET_BUFFER_LIST b = nbls_.Make({Nb(100)});
        PNET_BUFFER_LIST d = nbls_.Make({Nb(100)});
        // Nothing is sent here. The part counts and the pending count are set by hand to the state
        // a send would leave, and the completion function is called directly.
        N6XmitSetNblParts(a, 2);
        // No parts left is how a list that has already been completed looks.
        N6XmitSetNblParts(b, c.late ? 0 : 1);
        N6XmitSetNblParts(d, 1);
        // Any non-null value will do as a marker: a completed list must have it cleared, an
        // untouched one must keep it.
        for (PNET_BUFFER_LIST l : {a, b, d})
            for (PNET_BUFFER nb = l->FirstNetBuffer; nb != nullptr; nb = nb->Next) nb->MiniportReserved[2] = nb;
        // A list completed earlier is no longer pending, so in the late cases only a and d are
        // counted.
        const LONG lists = c.late ? 2 : 3;
        pAd->PendingSendNblCount += lists;
        const LONG pending = pAd->PendingSendNblCount;
        const LONG completed = pAd->SendCompleteCount;
        // One entry for each part, naming its list; the null entry must be passed over. List a has
        // parts at 0 and 3, b at 2 and d at 4, so by last part the order is b, a, d, although a
        // appears first.
        PVOID parts[] = {a, nullptr, b, a, d};
        N6XmitCompleteSendParts(pAd, parts, 5, c.status);

        std::vector<PNET_BUFFER_LIST> expected = {b, a, d};
        // The late list is b, which stands first in the expected order.
        if (c.late) expected.erase(expected.begin());
        const auto done = kxsim::NdisHostTakeSendCompletions();
        ASSERT_EQ(done.size(), expected.size());
        for (size_t i = 0; i < done.size(); ++i) {
            EXPECT_EQ(done[i].first, expected[i]) << i;
            EXPECT_EQ(done[i].second, c.status) << i;
            EXPECT_EQ(N6XmitNblPartsLeft(done[i].first), 0u) << i;
            for (PNET_BUFFER nb = done[i].first->FirstNetBuffer; nb != nullptr; nb = nb->Next)
                EXPECT_EQ(nb->MiniportReserved[2], nullptr) << i;
        }
        // The last list handed back must end the chain and not still link to another list.
        EXPECT_EQ(d->Next, nullptr);
        EXPECT_EQ(pAd->PendingSendNblCount, pending - lists);
        EXPECT_EQ(pAd->SendCompleteCount, completed + lists);
        if (c.late) {
            EXPECT_EQ(b->FirstNetBuffer->MiniportReserved[2], b->FirstNetBuffer);  // not completed again
        }
    }
}

// The lists one dequeue run writes come back in the order they were sent, each once, with success; their
// units are back on the idle queue in the order the run wrote them, and every count is back where it was.
TEST_F(SendEntry, ListsOfOneRunCompleteInTheirOrder) {
    // Six lists of one buffer each, with lengths from 100 to 105 so that the frames differ.
    std::vector<PNET_BUFFER_LIST> lists;
    for (int i = 0; i < 6; ++i) lists.push_back(nbls_.Make({Nb(100 + i)}));
    const ULONG idle = Idle();
    const LONG completedLists = pAd->SendCompleteCount;
    Send(kxtest::SendNbls::Chain(lists));
    // The units belong to the pool, so these pointers can still be compared after the units have
    // gone back to it.
    const std::vector<PXCU> units = QueuedUnits();
    ASSERT_EQ(units.size(), lists.size());
    host_.Run(kxsim::Ms(20));
    std::vector<PNET_BUFFER_LIST> order;
    for (auto& [nbl, status] : kxsim::NdisHostTakeSendCompletions()) {
        order.push_back(nbl);
        EXPECT_EQ(status, NDIS_STATUS_SUCCESS);
    }
    EXPECT_EQ(order, lists);
    EXPECT_EQ(pAd->SendCompleteCount, completedLists + static_cast<LONG>(lists.size()));
    EXPECT_EQ(pAd->PendingSendNblCount, 0);
    EXPECT_EQ(pAd->pTxCfg->TxQueuedCnt, 0);
    ASSERT_EQ(Idle(), idle);
    std::vector<PXCU> tail;
    for (PXCU p = pAd->pTxCfg->XcuIdelQueue.Head; p != nullptr; p = p->Next) tail.push_back(p);
    // Guards the iterator arithmetic below, which would step before the beginning if fewer units
    // were idle than were sent.
    ASSERT_GE(tail.size(), units.size());
    // Finished units are appended to the idle queue, so its last six entries must be the six units
    // in the order they were queued.
    EXPECT_EQ(std::vector<PXCU>(tail.end() - static_cast<std::ptrdiff_t>(units.size()), tail.end()), units);
    EXPECT_EQ(pAd->pTxCfg->XcuIdelQueue.Tail, units.back());
}

// A unit of the run that the hard transmit refuses is completed after the units written before it and
// before those after it: a length the ring cannot carry ends the run (the next run sends the rest), buffers
// that do not hold the frame drop only that unit.
TEST_F(SendEntry, ARefusedUnitCompletesAfterThoseTheRunWroteBeforeIt) {
    struct Case {
        const char* name;
        // Damages a unit that is already on the queue, so that the hard transmit is the one to
        // refuse it.
        void (*spoil)(PXCU u);
    } const cases[] = {
        {"longer than 2,346 bytes", [](PXCU u) { u->FrameLength = 2347; }},
        {"a buffer without its bytes", [](PXCU u) { u->BufList[1].pVa = nullptr; }},
    };
    // Only the middle list fails; its neighbours must succeed in either case.
    const NDIS_STATUS expected[] = {NDIS_STATUS_SUCCESS, STATUS_UNSUCCESSFUL, NDIS_STATUS_SUCCESS};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<PNET_BUFFER_LIST> lists;
        for (int i = 0; i < 3; ++i) lists.push_back(nbls_.Make({Nb(100 + i)}));
        Send(kxtest::SendNbls::Chain(lists));
        const std::vector<PXCU> units = QueuedUnits();
        ASSERT_EQ(units.size(), lists.size());
        // This must come after Send, since the send handler itself refuses a buffer of 2347 bytes.
        // Entry 1 of the buffer list exists because a 101-byte frame has payload beyond its
        // header.
        c.spoil(units[1]);
        // Also covers the second run that the length case needs for the unit behind the refused
        // one.
        host_.Run(kxsim::Ms(20));
        const auto done = kxsim::NdisHostTakeSendCompletions();
        ASSERT_EQ(done.size(), lists.size());
        for (size_t i = 0; i < done.size(); ++i) {
            EXPECT_EQ(done[i].first, lists[i]) << i;
            EXPECT_EQ(done[i].second, expected[i]) << i;
        }
        EXPECT_TRUE(QueuedUnits().empty());
        EXPECT_EQ(pAd->PendingSendNblCount, 0);
    }
}

TEST_F(SendEntry, NullFrameToTheAccessPointAfterATransferRecovery) {
    // The two addresses differ in their bytes, so a swapped address field would show in the
    // comparison.
    const UCHAR bssid[6] = {0x02, 0xAA, 0xBB, 0xCC, 0xDD, 0x01};
    const UCHAR own[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
    std::memcpy(pPort->PortCfg.Bssid, bssid, 6);
    std::memcpy(pPort->CurrentAddress, own, 6);
    pPort->CommonCfg.TxRate = 4;
    pPort->SifsTime = 10;
    // A frame the driver builds itself has no list from NDIS and borrows an internal record from
    // this pool instead. The count must drop by one while the frame is queued and recover once it
    // is sent.
    const ULONG records = pAd->pTxCfg->TxNblPool.Number;
    // This switch gates the function: the end of the test clears it and expects a refusal with
    // nothing queued.
    pAd->PSEWatchDogEn = 1;
    EXPECT_EQ(NdisCommonUsbSendNullToAp(pAd, pPort), NDIS_STATUS_SUCCESS);
    std::vector<PXCU> units = QueuedUnits();
    ASSERT_EQ(units.size(), 1u);
    // A bare 24-byte header. With ToDS set the addresses are the BSSID, the own address and the
    // destination, which is the access point again; the sequence control is zero.
    Bytes expected = {0x48, 0x01, 60, 0};  // null function, ToDS; an acknowledgement at 6 Mb/s after SIFS
    expected.insert(expected.end(), bssid, bssid + 6);
    expected.insert(expected.end(), own, own + 6);
    expected.insert(expected.end(), bssid, bssid + 6);
    expected.insert(expected.end(), {0, 0});
    EXPECT_EQ(Described(units[0]), expected);
    EXPECT_EQ(units[0]->Source, XCU_SOURCE_DRIVER);
    EXPECT_EQ(pAd->pTxCfg->TxNblPool.Number, records - 1);
    host_.Run(kxsim::Ms(20));
    // Sent: the unit and the internal record are back, and nothing reached NDIS.
    EXPECT_TRUE(QueuedUnits().empty());
    EXPECT_EQ(Idle(), NUM_OF_XCU);
    EXPECT_EQ(pAd->pTxCfg->TxNblPool.Number, records);
    EXPECT_TRUE(Completed().empty());
    // With the transfer recovery off nothing is sent.
    pAd->PSEWatchDogEn = 0;
    EXPECT_NE(NdisCommonUsbSendNullToAp(pAd, pPort), NDIS_STATUS_SUCCESS);
    EXPECT_TRUE(QueuedUnits().empty());
    pAd->PSEWatchDogEn = 1;
}

// Four senders on their own threads, the dequeue and the bulk-out side completing at the same time, with
// seeded switch points inside the platform calls: every list completes once, successfully.
struct Senders {
    // The state the sender threads share. The test owns it on its stack, so it may not leave
    // before all of them have finished.
    PADAPTER pAd;
    std::vector<std::vector<PNET_BUFFER_LIST>> lists;
    KEVENT done;
    int finished = 0;
};
// A thread receives only its index as context and finds everything else through this pointer,
// which has to be set before the first thread starts.
Senders* g_senders = nullptr;

void SenderThread(PVOID ctx) {
    const auto me = static_cast<size_t>(reinterpret_cast<uintptr_t>(ctx));
    for (PNET_BUFFER_LIST nbl : g_senders->lists[me]) {
        N6XmitSendNetBufferLists(g_senders->pAd, nbl, 0, 0);
        // A non-null Context is only a mark meaning "pause after this list"; its value is not used
        // otherwise.
        if (nbl->Context != nullptr) PlatformSleep(200);  // some senders pause between lists
    }
    // The last sender to finish, and no other, signals the event.
    if (++g_senders->finished == static_cast<int>(g_senders->lists.size())) KeSetEvent(&g_senders->done, 0, FALSE);
    PsTerminateSystemThread(STATUS_SUCCESS);
}

TEST_F(SendEntry, FourSendersWithConcurrentCompletionLoseNoList) {
    constexpr size_t kSenders = 4;
    constexpr size_t kLists = 40;
    Senders s{pAd, std::vector<std::vector<PNET_BUFFER_LIST>>(kSenders), {}};
    uint16_t seq = 0;
    for (size_t t = 0; t < kSenders; ++t) {
        for (size_t i = 0; i < kLists; ++i) {
            std::vector<NbSpec> nbs;
            // One to three buffers, varying with list and sender: sender 1 gives its list 4 a
            // count of (4 + 1) % 3 + 1 = 3.
            for (size_t k = 0; k <= (i + t) % 3; ++k)
                nbs.push_back(NbSpec{Frame(60 + (seq % 200), seq), {30}, 0, -1, 0}), ++seq;
            PNET_BUFFER_LIST nbl = nbls_.Make(nbs);
            // Sender t pauses after lists t, t + 7, t + 14 and so on, six times each in 40 lists,
            // so the pauses of the senders fall at different places.
            nbl->Context = (i % 7 == t) ? nbl : nullptr;
            s.lists[t].push_back(nbl);
        }
    }
    g_senders = &s;
    KeInitializeEvent(&s.done, NotificationEvent, FALSE);
    // Seed 3 turns the extra switch points on, and the 0 after the run turns them off again for
    // the checks.
    kxsim::SetSwitchPoints(3);
    for (uintptr_t t = 0; t < kSenders; ++t) {
        HANDLE h;
        ASSERT_EQ(PsCreateSystemThread(&h, 0, nullptr, nullptr, nullptr, &SenderThread, reinterpret_cast<PVOID>(t)),
                  STATUS_SUCCESS);
        // Closes only the handle; the thread runs on until it terminates itself.
        ZwClose(h);
    }
    std::multimap<PNET_BUFFER_LIST, NDIS_STATUS> done;
    const size_t total = kSenders * kLists;
    // The condition also collects the completions each time it is evaluated. It needs both parts:
    // all senders finished, so that none still uses s, and all 160 lists returned.
    kxsim::RunUntil(
        [&] {
            for (auto& [nbl, status] : kxsim::NdisHostTakeSendCompletions()) done.emplace(nbl, status);
            return s.finished == static_cast<int>(kSenders) && done.size() >= total;
        },
        kxsim::Sec(10));
    kxsim::SetSwitchPoints(0);
    g_senders = nullptr;
    // A list completed twice by now would push the size above 160 or take the place of a missing
    // one, which the count for each list below would show.
    EXPECT_EQ(done.size(), total);
    for (const auto& per : s.lists) {
        for (PNET_BUFFER_LIST nbl : per) {
            nbl->Context = nullptr;
            ASSERT_EQ(done.count(nbl), 1u);
            EXPECT_EQ(done.find(nbl)->second, NDIS_STATUS_SUCCESS);
        }
    }
    EXPECT_EQ(pAd->PendingSendNblCount, 0);
    EXPECT_EQ(Idle(), NUM_OF_XCU);
    EXPECT_EQ(pAd->pTxCfg->TxQueuedCnt, 0);
}

}  // namespace test_send_entry
