// The data dequeue under Wi-Fi Direct: what holds queued frames back outside a group and inside one (absence
// periods, keeping silent, the blocking sub-state, a radio tuned away without a peer index, the adapter's
// flags), and the opportunistic power-save limit of a run (one frame per 10 TU of the CT window, at least
// one). The evidence is what the emulated chip took from the bulk-out pipe: which frames, in which order.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/frame/port.h"
#include "tests/support/tx_path_fixture.h"

namespace test_dequeue_p2p {

using kxtest::Bytes;

constexpr UCHAR kQueue = 2;
constexpr ULONG kClientOp = 29;     // P2P_I_AM_CLIENT_OP
constexpr ULONG kGoOp = 30;         // P2P_I_AM_GO_OP
constexpr ULONG kGoWps = 23;        // P2P_WPS_REGISTRA
constexpr ULONG kGoAssocAuth = 27;  // P2P_GO_ASSOC_AUTH

class DequeueP2p : public kxtest::TxPathFixture {
  protected:
    void SetUp() override {
        Start(false);
        keepBytes_ = true;
    }
    void Drain() { DrainPipe(kQueue); }
    // The bodies (from the LLC header) of the frames the chip took from the queue's pipe, from the
    // `from`th on.
    std::vector<Bytes> Sent(size_t from = 0) {
        std::vector<Bytes> out;
        const auto& all = frames_[kxtest::EndpointOfPipe(kQueue)];
        for (size_t i = from; i < all.size(); ++i)
            if (all[i].frame.size() > 24) out.emplace_back(all[i].frame.begin() + 24, all[i].frame.end());
        return out;
    }
    static Bytes Body(const Bytes& frame) { return Bytes(frame.begin() + 24, frame.end()); }
    void ResetP2p() {
        pPort->P2PCfg = P2P_CFG{};
        pPort->bKeepSlient = pPort->bKeepSlientAbsence = 0;
        pAd->HwCfg.LatchRfRegs.Channel = pPort->Channel;
    }
};

TEST_F(DequeueP2p, AbsenceSilenceAndTheGroupRulesHoldFramesBack) {
    struct Case {
        const char* name;
        ULONG state;  // P2PConnectState
        void (*set)(PADAPTER, PPORT);
        bool held;
    } const cases[] = {
        {"no group: nothing set", 0, [](PADAPTER, PPORT) {}, false},
        {"no group: keeping silent", 0, [](PADAPTER, PPORT p) { p->bKeepSlient = 1; }, true},
        {"no group: the absence byte", 0, [](PADAPTER, PPORT p) { p->bKeepSlientAbsence = 1; }, true},
        {"no group: inside an absence period", 0,
         [](PADAPTER, PPORT p) {
             p->P2PCfg.GONoAScheduleValid = 1;
             p->P2PCfg.bInAbsence = 1;
         },
         true},
        {"no group: a notice of absence, outside its periods", 0,
         [](PADAPTER, PPORT p) { p->P2PCfg.GONoAScheduleValid = 1; }, false},
        {"no group: a scan", 0, [](PADAPTER a, PPORT) { KX_SET_FLAG(a, fZPMP_ADAPTER_BSS_SCAN_IN_PROGRESS); }, true},
        {"no group: sub-state 35 means nothing", 0, [](PADAPTER, PPORT p) { p->P2PCfg.P2PSubState = 35; }, false},
        {"client: nothing set", kClientOp, [](PADAPTER, PPORT) {}, false},
        {"client: a scan does not hold data", kClientOp,
         [](PADAPTER a, PPORT) { KX_SET_FLAG(a, fZPMP_ADAPTER_BSS_SCAN_IN_PROGRESS); }, false},
        {"client: radio off", kClientOp, [](PADAPTER a, PPORT) { KX_SET_FLAG(a, fZPMP_ADAPTER_RADIO_OFF); }, true},
        {"client: NIC gone", kClientOp, [](PADAPTER a, PPORT) { KX_SET_FLAG(a, fZPMP_ADAPTER_NIC_NOT_EXIST); }, true},
        {"client: keeping silent", kClientOp, [](PADAPTER, PPORT p) { p->bKeepSlient = 1; }, true},
        {"group owner: the absence byte", kGoOp, [](PADAPTER, PPORT p) { p->bKeepSlientAbsence = 1; }, true},
        {"group owner: sub-state 35", kGoOp, [](PADAPTER, PPORT p) { p->P2PCfg.P2PSubState = 35; }, true},
        {"group owner: inside an absence period", kGoOp,
         [](PADAPTER, PPORT p) {
             p->P2PCfg.GONoAScheduleValid = 1;
             p->P2PCfg.bInAbsence = 1;
         },
         true},
        {"group owner: the pre-absence time before one", kGoOp,
         [](PADAPTER, PPORT p) {
             p->P2PCfg.GONoAScheduleValid = 1;
             p->P2PCfg.bPreAbsence = 1;
         },
         true},
        {"group owner: a pre-absence mark without a schedule", kGoOp,
         [](PADAPTER, PPORT p) { p->P2PCfg.bPreAbsence = 1; }, false},
        {"client: no peer index, radio tuned elsewhere", kClientOp,
         [](PADAPTER a, PPORT p) {
             p->P2PCfg.P2pIndex = 32;
             a->HwCfg.LatchRfRegs.Channel = static_cast<UCHAR>(p->Channel + 5);
         },
         true},
        {"client: no peer index, radio on the port's channel", kClientOp,
         [](PADAPTER, PPORT p) { p->P2PCfg.P2pIndex = 32; }, false},
        // An owner serving a device that joins its group (WPS, then the four-way handshake) keeps the group's
        // rules: a scan does not hold the joining device's handshake or the clients' data, an absence does.
        {"owner serving a joining device (WPS): a scan does not hold data", kGoWps,
         [](PADAPTER a, PPORT) { KX_SET_FLAG(a, fZPMP_ADAPTER_BSS_SCAN_IN_PROGRESS); }, false},
        {"owner serving a joining device (handshake): a scan does not hold data", kGoAssocAuth,
         [](PADAPTER a, PPORT) { KX_SET_FLAG(a, fZPMP_ADAPTER_BSS_SCAN_IN_PROGRESS); }, false},
        {"owner serving a joining device: inside an absence period", kGoAssocAuth,
         [](PADAPTER, PPORT p) {
             p->P2PCfg.bOneTimeNoAAnnounced = 1;
             p->P2PCfg.bInAbsence = 1;
         },
         true},
        {"owner serving a joining device: radio tuned away without a peer index", kGoWps,
         [](PADAPTER a, PPORT p) {
             p->P2PCfg.P2pIndex = 32;
             a->HwCfg.LatchRfRegs.Channel = static_cast<UCHAR>(p->Channel + 5);
         },
         true},
        {"forming a group as client: a scan holds data", 28,
         [](PADAPTER a, PPORT) { KX_SET_FLAG(a, fZPMP_ADAPTER_BSS_SCAN_IN_PROGRESS); }, true},
        {"client: a peer index, radio tuned elsewhere", kClientOp,
         [](PADAPTER a, PPORT p) {
             p->P2PCfg.P2pIndex = 1;
             a->HwCfg.LatchRfRegs.Channel = static_cast<UCHAR>(p->Channel + 5);
         },
         false},
    };
    TX_SW_QUEUE* q = &pAd->pTxCfg->TxSwQueue[kQueue];
    uint16_t seq = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResetP2p();
        const ULONG flags = pAd->Flags;
        pPort->P2PCfg.P2PConnectState = c.state;
        c.set(pAd, pPort);
        const Bytes frame = kxtest::DataFrame(seq, 80, seq);
        ++seq;
        const size_t before = Sent().size();
        ASSERT_TRUE(Queue(frame, kQueue));
        NdisCommonUsbDeQueuePacket(pAd, kQueue);
        const bool stayed = q->Number == 1;
        pAd->Flags = flags;
        ResetP2p();
        EXPECT_EQ(stayed, c.held);
        if (stayed) NdisCommonUsbDeQueuePacket(pAd, kQueue);  // released once the hold is over
        ASSERT_EQ(q->Number, 0u);
        Drain();
        ASSERT_EQ(Sent().size(), before + 1);
        EXPECT_EQ(Sent().back(), Body(frame));
    }
    EXPECT_TRUE(Violations().empty()) << Violations().front();
}

// Opportunistic power save: a run moves the frames its CT window has time for, the oldest first, and at
// least one however short the window.
TEST_F(DequeueP2p, TheCtWindowLimitsARunAndNeverStallsTheQueue) {
    struct Case {
        const char* name;
        UCHAR ctWindow;
        size_t perRun;
    } const cases[] = {
        {"25 TU: two frames a run", 25, 2},
        {"bit 7 is not part of the window", 0x80 | 25, 2},
        {"5 TU: still one frame a run", 5, 1},
        {"0 TU: still one frame a run", 0, 1},
    };
    TX_SW_QUEUE* q = &pAd->pTxCfg->TxSwQueue[kQueue];
    uint16_t seq = 100;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pPort->P2PCfg = P2P_CFG{};
        pPort->P2PCfg.bOppPsEnable = 1;
        pPort->P2PCfg.CTWindows = c.ctWindow;
        std::vector<Bytes> queued;
        for (int i = 0; i < 5; ++i) {
            queued.push_back(kxtest::DataFrame(seq, 60, seq));
            ++seq;
            ASSERT_TRUE(Queue(queued.back(), kQueue));
        }
        const size_t before = Sent().size();
        NdisCommonUsbDeQueuePacket(pAd, kQueue);
        Drain();
        std::vector<Bytes> want;
        for (size_t i = 0; i < c.perRun; ++i) want.push_back(Body(queued[i]));
        EXPECT_EQ(Sent(before), want);
        // The rest goes in later runs, in order.
        while (q->Number > 0) NdisCommonUsbDeQueuePacket(pAd, kQueue);
        Drain();
        want.clear();
        for (const Bytes& f : queued) want.push_back(Body(f));
        EXPECT_EQ(Sent(before), want);
    }
    EXPECT_TRUE(Violations().empty()) << Violations().front();
}

}  // namespace test_dequeue_p2p
