// The association machine in the shared core: the test holds the MLME handler (SyncFixture), so what the
// machine confirms to the connection-control machine is recorded, and the frames it sends stay in the
// management ring for the test to read. Responses and disassociations from the AP are built here byte by
// byte and handed to the machine as the receive path would. Time is the simulator's virtual clock.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <set>
#include <vector>

#include "driver/datapath/rx_cfg.h"
#include "driver/p2p/p2p_ctrl.h"
#include "driver/softap/mac_table.h"
#include "driver/sta/sta_services.h"
#include "driver/usb/hif_cfg.h"
#include "platform/kernel/sim_kernel.h"
#include "tests/mlme/sync_fixture.h"

namespace kxtest {
namespace test_assoc_machine {

using Bytes = std::vector<UCHAR>;

constexpr UCHAR kAp[6] = {0x02, 0xAA, 0xBB, 0xCC, 0xDD, 0x01};
constexpr UCHAR kOther[6] = {0x02, 0xAA, 0xBB, 0xCC, 0xDD, 0x09};
constexpr ULONG ASSOC_IDLE = 0, ASSOC_WAIT_RSP = 1, DISASSOC_WAIT_RSP = 3;

Bytes Header(UCHAR subtype, const UCHAR* from, const UCHAR* to) {
    Bytes f = {static_cast<UCHAR>(subtype << 4), 0, 0, 0};
    f.insert(f.end(), to, to + 6);
    f.insert(f.end(), from, from + 6);
    f.insert(f.end(), from, from + 6);
    f.insert(f.end(), {0, 0});
    return f;
}

void Le16(Bytes& b, USHORT v) { b.insert(b.end(), {static_cast<UCHAR>(v), static_cast<UCHAR>(v >> 8)}); }

class AssocMachine : public SyncFixture {
  protected:
    void SetUp() override {
        SyncFixture::SetUp();
        MlmeSyncInitMacTab(pPort);  // the port's broadcast and AP entries, as port start-up leaves them
        std::memcpy(pPort->MlmeAux.Bssid, kAp, 6);
        pAd->StaCfg.BssType = 1;
        pAd->AssociationState = 1;
    }
    ULONG State() const { return pPort->Mlme.AssocMachine.CurrState; }
    void Deliver(ULONG MsgType, const Bytes& frame) {
        ASSERT_TRUE(
            MlmeEnqueue(pAd, pPort, MLME_MACHINE_ASSOC, MsgType, static_cast<ULONG>(frame.size()), frame.data()));
        Pump();
    }
    // The request has gone out: the machine waits for the response with its timer armed.
    void Waiting(ULONG timeoutMs = 1000) {
        pPort->Mlme.AssocMachine.CurrState = ASSOC_WAIT_RSP;
        PlatformSetTimer(pPort, &pPort->Mlme.MlmeAssocTimeoutTimerCallbackTimer, timeoutMs);
    }
    // An association response from `from` with a status; on success AID 5 | 0xC000 and the rates, then any
    // further elements.
    Bytes Response(USHORT status, const UCHAR* from = kAp, const Bytes& extra = {}) {
        Bytes f = Header(1, from, pPort->CurrentAddress);
        Le16(f, 0x0411);  // ESS, privacy, short slot time
        Le16(f, status);
        Le16(f, 0xC005);
        f.insert(f.end(), {1, 4, 0x82, 0x84, 0x8B, 0x96});
        f.insert(f.end(), extra.begin(), extra.end());
        return f;
    }
    std::vector<Bytes> Sent() {
        std::vector<Bytes> out;
        for (auto& s : pAd->pHifCfg->MgmtRing) {
            if (s.Valid && s.pBuffer != nullptr && seen_.insert(s.pBuffer).second)
                out.emplace_back(s.pBuffer, s.pBuffer + s.Length);
        }
        return out;
    }
    std::vector<CntlConfirm> TakeConfirms() {
        auto c = confirms_;
        confirms_.clear();
        return c;
    }
    // The association request the machine queued for itself (machine 1, message 0), if any, left queued.
    bool QueuedAssocRequest(MLME_ASSOC_REQ_STRUCT* pReq) const {
        const MLME_QUEUE& q = pAd->Mlme.Queue;
        for (ULONG i = 0, idx = q.Head; i < q.Num; ++i, idx = (idx + 1) % MAX_LEN_OF_MLME_QUEUE) {
            const MLME_QUEUE_ELEM& e = q.Entry[idx];
            if (e.Machine == MLME_MACHINE_ASSOC && e.MsgType == KX2_MLME_ASSOC_REQ && e.MsgLen >= sizeof(*pReq)) {
                std::memcpy(pReq, e.Msg, sizeof(*pReq));
                return true;
            }
        }
        return false;
    }
    // Drops what is queued, unrun.
    void DropQueued() {
        MLME_QUEUE_ELEM* e = nullptr;
        while (MlmeDequeue(&pAd->Mlme.Queue, &e)) {
            e->Occupied = FALSE;
            e->MsgLen = 0;
        }
    }
    std::set<PUCHAR> seen_;
};

void ExpectConfirms(const std::vector<CntlConfirm>& got, std::vector<std::pair<ULONG, USHORT>> want) {
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(got[i].MsgType, want[i].first) << "confirmation " << i;
        EXPECT_EQ(got[i].Status, want[i].second) << "confirmation " << i;
    }
}

TEST_F(AssocMachine, ASuccessfulResponseRecordsTheGrantAndConfirmsZero) {
    pPort->CommonCfg.PhyMode = PHY_11BGN_MIXED;  // the response's HT elements are read
    Waiting();
    // HT capabilities and operation, no WMM parameter element.
    Bytes ht = {45, 26, 0x0C, 0x00, 0x1B, 0xFF, 0xFF};
    ht.resize(2 + 26, 0);
    Bytes op = {61, 22, 6};
    op.resize(2 + 22, 0);
    Bytes extra = ht;
    extra.insert(extra.end(), op.begin(), op.end());
    const Bytes rsp = Response(0, kAp, extra);
    Deliver(KX2_PEER_ASSOC_RSP, rsp);

    ExpectConfirms(TakeConfirms(), {{KX2_ASSOC_CONF, 0}});
    EXPECT_EQ(State(), ASSOC_IDLE);
    EXPECT_EQ(pAd->AssociationState, 3u);
    EXPECT_EQ(pPort->MlmeAux.Aid, 5);
    EXPECT_EQ(pPort->MlmeAux.CapabilityInfo, 0x0411 & 0x0533);
    EXPECT_EQ(pPort->MlmeAux.SupRateLen, 4);
    EXPECT_NE(pPort->OpStatusFlags & fOP_STATUS_MEDIA_CONNECTED, 0u);
    EXPECT_EQ(0, std::memcmp(pPort->PortCfg.Bssid, kAp, 6));
    EXPECT_EQ(pAd->pRxCfg->bStaAssociated, 1);
    // The response frame as received, for the association-completion indication.
    ASSERT_EQ(pAd->AssocRspFrameLen, rsp.size());
    EXPECT_EQ(0, std::memcmp(pAd->AssocRspFrame, rsp.data(), rsp.size()));
    // An HT AP without EDCA parameters: the default set (BE, BK, VI, VO).
    const EDCA_PARM& e = pPort->MlmeAux.APEdcaParm;
    EXPECT_TRUE(e.bValid);
    const UCHAR aifsn[4] = {3, 7, 2, 2}, cwmin[4] = {4, 4, 3, 2}, cwmax[4] = {10, 10, 4, 3};
    const USHORT txop[4] = {0, 0, 94, 47};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(e.Aifsn[i], aifsn[i]) << i;
        EXPECT_EQ(e.Cwmin[i], cwmin[i]) << i;
        EXPECT_EQ(e.Cwmax[i], cwmax[i]) << i;
        EXPECT_EQ(e.Txop[i], txop[i]) << i;
    }
}

TEST_F(AssocMachine, ANonHtApWithoutEdcaKeepsNoEdcaSet) {
    Waiting();
    Deliver(KX2_PEER_ASSOC_RSP, Response(0));
    ExpectConfirms(TakeConfirms(), {{KX2_ASSOC_CONF, 0}});
    EXPECT_FALSE(pPort->MlmeAux.APEdcaParm.bValid);
}

TEST_F(AssocMachine, TheResponseSideOfTheAssociationRecordComesFromTheApsEntry) {
    BSS_ENTRY& b = pAd->ScanTab.BssEntry[0];
    std::memcpy(b.Bssid, kAp, 6);
    b.Channel = pPort->Channel;
    b.bValid = 1;
    const UCHAR ies[] = {0, 3, 'k', 'x', 'n', 1, 1, 0x82, 0xDD, 3, 1, 2, 3};
    std::memcpy(b.IeData, ies, sizeof(ies));
    b.IeDataLen = sizeof(ies);
    pAd->ScanTab.BssNr = 1;
    pPort->ScaningChannel = pPort->Channel;
    Waiting();
    Deliver(KX2_PEER_ASSOC_RSP, Response(0));
    const NDIS_802_11_ASSOCIATION_INFORMATION& ai = pAd->StaCfg.AssocInfo;
    EXPECT_EQ(ai.Length, 40u);
    EXPECT_EQ(ai.AvailableResponseFixedIEs, 7);
    EXPECT_EQ(ai.ResponseFixedIEs.Capabilities, 0x0411) << "unmasked";
    EXPECT_EQ(ai.ResponseFixedIEs.StatusCode, 0);
    EXPECT_EQ(ai.ResponseFixedIEs.AssociationId, 5);
    EXPECT_EQ(ai.ResponseIELength, sizeof(ies));
    ASSERT_EQ(pAd->StaCfg.ResVarIELen, sizeof(ies));
    EXPECT_EQ(0, std::memcmp(pAd->StaCfg.ResVarIEs, ies, sizeof(ies)));
}

TEST_F(AssocMachine, TheApsRefusalStatusIsPassedOn) {
    struct Case {
        USHORT status;
        Bytes extra;
    };
    const Case cases[] = {
        {17, {}},                         // too many stations
        {30, {}},                         // come back later, but no time given
        {30, {56, 5, 2, 0xD0, 7, 0, 0}},  // a timeout interval of another type
    };
    for (const Case& c : cases) {
        Waiting();
        Deliver(KX2_PEER_ASSOC_RSP, Response(c.status, kAp, c.extra));
        ExpectConfirms(TakeConfirms(), {{KX2_ASSOC_CONF, c.status}});
        EXPECT_EQ(State(), ASSOC_IDLE);
        EXPECT_NE(pAd->AssociationState, 3u);
    }
}

TEST_F(AssocMachine, AComebackTimeReArmsTheTimerWithoutAConfirmation) {
    Waiting();
    // Timeout interval element, type 3 (association comeback time), 2000 time units: 2048 ms.
    Deliver(KX2_PEER_ASSOC_RSP, Response(30, kAp, {56, 5, 3, 0xD0, 0x07, 0, 0}));
    EXPECT_TRUE(TakeConfirms().empty());
    EXPECT_EQ(State(), ASSOC_WAIT_RSP);
    // The old 1000 ms time-out no longer fires; the comeback time does, as a resend counting one retry.
    kxsim::RunFor(kxsim::Ms(2047));
    MLME_ASSOC_REQ_STRUCT req{};
    EXPECT_FALSE(QueuedAssocRequest(&req));
    EXPECT_EQ(pAd->AssocRetryCount, 0);
    kxsim::RunFor(kxsim::Ms(1));
    ASSERT_TRUE(QueuedAssocRequest(&req));
    EXPECT_EQ(pAd->AssocRetryCount, 1);
}

TEST_F(AssocMachine, AComebackTimeBeyondTheWatchdogEndsTheAttemptAtOnce) {
    Waiting();
    // 0xFFFFFFFF time units: more than a month.
    Deliver(KX2_PEER_ASSOC_RSP, Response(30, kAp, {56, 5, 3, 0xFF, 0xFF, 0xFF, 0xFF}));
    ExpectConfirms(TakeConfirms(), {{KX2_ASSOC_CONF, 30}});
    EXPECT_EQ(State(), ASSOC_IDLE);
}

TEST_F(AssocMachine, AResponseFromAnotherAddressOrMalformedIsIgnored) {
    Waiting();
    Deliver(KX2_PEER_ASSOC_RSP, Response(0, kOther));
    Bytes shortFrame = Header(1, kAp, pPort->CurrentAddress);
    Deliver(KX2_PEER_ASSOC_RSP, shortFrame);
    EXPECT_TRUE(TakeConfirms().empty());
    EXPECT_EQ(State(), ASSOC_WAIT_RSP);
    EXPECT_NE(pAd->AssociationState, 3u);
}

TEST_F(AssocMachine, ASilentApIsAskedTwiceMoreThenTheAttemptTimesOut) {
    std::memcpy(pPort->MlmeAux.Bssid, kAp, 6);
    pPort->MlmeAux.CapabilityInfo = 0xFFFF;
    pAd->AssocListenInterval = 3;
    for (UCHAR retry = 1; retry <= 2; ++retry) {
        Waiting(retry == 1 ? 700 : 1000);
        kxsim::RunFor(kxsim::Ms(retry == 1 ? 700 : 1000));
        MLME_ASSOC_REQ_STRUCT req{};
        ASSERT_TRUE(QueuedAssocRequest(&req)) << "resend " << int(retry);
        EXPECT_EQ(0, std::memcmp(req.Addr, kAp, 6));
        EXPECT_EQ(req.CapabilityInfo, 0x0533);
        EXPECT_EQ(req.Timeout, 1000u);
        EXPECT_EQ(req.ListenIntv, 3);
        EXPECT_EQ(pAd->AssocRetryCount, retry);
        EXPECT_EQ(pAd->AssociationState, 2u);
        EXPECT_EQ(pPort->CntlMachine.CurrState, CNTL_WAIT_ASSOC);
        EXPECT_EQ(State(), ASSOC_IDLE);
        DropQueued();  // the resend itself is the request action's (no frame builder here)
    }
    Waiting();
    RunMs(1000);
    ExpectConfirms(TakeConfirms(), {{KX2_ASSOC_CONF, 16}});
    EXPECT_EQ(State(), ASSOC_IDLE);
}

TEST_F(AssocMachine, TimeOutsDoNothingWhileTheAdapterHalts) {
    Waiting();
    KX_SET_FLAG(pAd, fZPMP_ADAPTER_HALT_IN_PROGRESS);
    kxsim::RunFor(kxsim::Ms(1000));
    KX_CLEAR_FLAG(pAd, fZPMP_ADAPTER_HALT_IN_PROGRESS);
    Pump();
    EXPECT_TRUE(TakeConfirms().empty());
    EXPECT_EQ(pAd->AssocRetryCount, 0);
    EXPECT_EQ(State(), ASSOC_WAIT_RSP);
}

TEST_F(AssocMachine, ARequestInAWrongStateIsRefusedWith83AndTheOldTimerStaysArmed) {
    Waiting();
    MLME_ASSOC_REQ_STRUCT req{};
    std::memcpy(req.Addr, kAp, 6);
    req.Timeout = 1000;
    ASSERT_TRUE(MlmeEnqueue(pAd, pPort, MLME_MACHINE_ASSOC, KX2_MLME_ASSOC_REQ, sizeof(req), &req));
    Pump();
    ExpectConfirms(TakeConfirms(), {{KX2_ASSOC_CONF, 83}});
    EXPECT_EQ(State(), ASSOC_IDLE);
    kxsim::RunFor(kxsim::Ms(1000));
    MLME_ASSOC_REQ_STRUCT again{};
    EXPECT_TRUE(QueuedAssocRequest(&again)) << "the old timer's expiry resends";
    DropQueued();

    // The same for reassociation and disassociation requests.
    for (auto [msg, conf] :
         {std::pair{KX2_MLME_REASSOC_REQ, KX2_REASSOC_CONF}, std::pair{KX2_MLME_DISASSOC_REQ, KX2_DISASSOC_CONF}}) {
        pPort->Mlme.AssocMachine.CurrState = DISASSOC_WAIT_RSP;
        ASSERT_TRUE(MlmeEnqueue(pAd, pPort, MLME_MACHINE_ASSOC, msg, sizeof(req), &req));
        Pump();
        ExpectConfirms(TakeConfirms(), {{conf, 83}});
        EXPECT_EQ(State(), ASSOC_IDLE);
    }
}

TEST_F(AssocMachine, NoRequestFrameEndsTheAttemptAsWithoutABuffer) {
    MLME_ASSOC_REQ_STRUCT req{};
    std::memcpy(req.Addr, kAp, 6);
    req.Timeout = 1000;
    pPort->MlmeAux.SsidLen = 5;
    std::memcpy(pPort->MlmeAux.Ssid, "kxnet", 5);
    const UCHAR rates[4] = {0x82, 0x84, 0x8B, 0x96};
    std::memcpy(pPort->MlmeAux.SupRate, rates, 4);
    pPort->MlmeAux.SupRateLen = 4;
    req.CapabilityInfo = 0x0411;
    req.ListenIntv = 2;
    Sent();
    ASSERT_TRUE(MlmeEnqueue(pAd, pPort, MLME_MACHINE_ASSOC, KX2_MLME_ASSOC_REQ, sizeof(req), &req));
    Pump();
    // The request side of the association record is refilled before the frame is built.
    const NDIS_802_11_ASSOCIATION_INFORMATION& ai = pAd->StaCfg.AssocInfo;
    EXPECT_EQ(ai.Length, 40u);
    EXPECT_EQ(ai.AvailableRequestFixedIEs, 3);
    EXPECT_EQ(ai.RequestFixedIEs.Capabilities, 0x0411);
    EXPECT_EQ(ai.RequestFixedIEs.ListenInterval, 2);
    EXPECT_EQ(ai.OffsetRequestIEs, 40u);
    const Bytes ies = {0, 5, 'k', 'x', 'n', 'e', 't', 1, 4, 0x82, 0x84, 0x8B, 0x96};
    ASSERT_GE(pAd->StaCfg.ReqVarIELen, ies.size());
    EXPECT_EQ(0, std::memcmp(pAd->StaCfg.ReqVarIEs, ies.data(), ies.size()));
    if (Sent().empty()) {
        // Without the frame builder nothing goes out: the control machine learns of it at once.
        ExpectConfirms(TakeConfirms(), {{KX2_ASSOC_CONF, 82}});
        EXPECT_EQ(State(), ASSOC_IDLE);
    } else {
        EXPECT_EQ(State(), ASSOC_WAIT_RSP);
    }
}

TEST_F(AssocMachine, AShortRequestRecordIsRefusedWith81) {
    const UCHAR shortBody[6] = {0x02, 0xAA, 0xBB, 0xCC, 0xDD, 0x01};
    Sent();
    ASSERT_TRUE(MlmeEnqueue(pAd, pPort, MLME_MACHINE_ASSOC, KX2_MLME_ASSOC_REQ, sizeof(shortBody), shortBody));
    Pump();
    ExpectConfirms(TakeConfirms(), {{KX2_ASSOC_CONF, 81}});
    EXPECT_TRUE(Sent().empty());
    EXPECT_EQ(State(), ASSOC_IDLE);
}

TEST_F(AssocMachine, TheMicFailureBlockRefusesTheLastNetwork) {
    std::memcpy(pPort->LastBssid, kAp, 6);
    pAd->bCounterMeasureBlock = 1;
    MLME_ASSOC_REQ_STRUCT req{};
    std::memcpy(req.Addr, kAp, 6);
    Sent();
    ASSERT_TRUE(MlmeEnqueue(pAd, pPort, MLME_MACHINE_ASSOC, KX2_MLME_ASSOC_REQ, sizeof(req), &req));
    Pump();
    ExpectConfirms(TakeConfirms(), {{KX2_ASSOC_CONF, 83}});
    EXPECT_TRUE(Sent().empty());
}

// A sent 26-byte disassociation or deauthentication: subtype, addresses and reason.
void ExpectLeaveFrame(const Bytes& f, UCHAR subtype, const UCHAR* da, const UCHAR* sa, const UCHAR* bssid,
                      USHORT reason) {
    ASSERT_EQ(f.size(), 26u);
    EXPECT_EQ(f[0], subtype << 4);
    EXPECT_EQ(0, std::memcmp(&f[4], da, 6));
    EXPECT_EQ(0, std::memcmp(&f[10], sa, 6));
    EXPECT_EQ(0, std::memcmp(&f[16], bssid, 6));
    EXPECT_EQ(f[24] | (f[25] << 8), reason);
}

TEST_F(AssocMachine, ProtectionPolicyViolationsEndTheAttemptWith31) {
    struct Case {
        USHORT apCaps, ownCaps;
        bool violation;
        USHORT ownAfter;
    };
    const Case cases[] = {
        {0x40, 0x80, true, 0x80},   // the AP requires without being capable, we are capable
        {0x00, 0xC0, true, 0xC0},   // we require, the AP offers nothing
        {0x00, 0x80, false, 0x00},  // we are only capable: protection is dropped
        {0x80, 0xC0, false, 0xC0},  // both capable
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "AP 0x" << std::hex << c.apCaps << " own 0x" << c.ownCaps);
        pPort->PortCfg.ApRsnCapability = c.apCaps;
        pAd->PmfCfg.RSNCapability = c.ownCaps;
        pPort->Mlme.AssocMachine.CurrState = ASSOC_IDLE;
        MLME_ASSOC_REQ_STRUCT req{};
        std::memcpy(req.Addr, kAp, 6);
        req.Timeout = 1000;
        Sent();
        ASSERT_TRUE(MlmeEnqueue(pAd, pPort, MLME_MACHINE_ASSOC, KX2_MLME_ASSOC_REQ, sizeof(req), &req));
        Pump();
        EXPECT_EQ(pAd->PmfCfg.RSNCapability, c.ownAfter);
        if (c.violation) {
            // The attempt fails at once: the control machine waits for the association's confirmation.
            ExpectConfirms(TakeConfirms(), {{KX2_ASSOC_CONF, 31}});
            const auto sent = Sent();
            ASSERT_EQ(sent.size(), 2u) << "a disassociation and a deauthentication, no request";
            ExpectLeaveFrame(sent[0], 10, kAp, pPort->CurrentAddress, kAp, 31);
            ExpectLeaveFrame(sent[1], 12, kAp, pPort->CurrentAddress, kAp, 31);
            EXPECT_EQ(State(), DISASSOC_WAIT_RSP);
            RunMs(1);
            ExpectConfirms(TakeConfirms(), {{KX2_DISASSOC_CONF, 0}});
            EXPECT_EQ(State(), ASSOC_IDLE);
        } else {
            for (const CntlConfirm& k : TakeConfirms()) EXPECT_NE(k.Status, 31);
        }
        DropQueued();
        BOOLEAN cancelled = FALSE;
        PlatformCancelTimer(&pPort->Mlme.MlmeAssocTimeoutTimerCallbackTimer, &cancelled);
    }
}

TEST_F(AssocMachine, ADisassociationRequestSendsBothFramesThenConfirmsZero) {
    MLME_DISASSOC_REQ_STRUCT req{};
    std::memcpy(req.Addr, kAp, 6);
    req.Reason = 3;
    Sent();
    ASSERT_TRUE(MlmeEnqueue(pAd, pPort, MLME_MACHINE_ASSOC, KX2_MLME_DISASSOC_REQ, sizeof(req), &req));
    Pump();
    const auto sent = Sent();
    ASSERT_EQ(sent.size(), 2u);
    ExpectLeaveFrame(sent[0], 10, kAp, pPort->CurrentAddress, kAp, 3);
    ExpectLeaveFrame(sent[1], 12, kAp, pPort->CurrentAddress, kAp, 3);
    EXPECT_EQ(State(), DISASSOC_WAIT_RSP);
    EXPECT_TRUE(TakeConfirms().empty());
    RunMs(1);
    ExpectConfirms(TakeConfirms(), {{KX2_DISASSOC_CONF, 0}});
    EXPECT_EQ(State(), ASSOC_IDLE);

    // Sent without the machine (device leaving D0): the same frames, no state change, no confirmation.
    MLME_QUEUE_ELEM e{};
    e.PortNumber = pPort->PortNumber;
    e.MsgLen = sizeof(req);
    std::memcpy(e.Msg, &req, sizeof(req));
    MlmeAssocSendDisassocFrame(pAd, &e);
    const auto direct = Sent();
    ASSERT_EQ(direct.size(), 2u);
    ExpectLeaveFrame(direct[0], 10, kAp, pPort->CurrentAddress, kAp, 3);
    ExpectLeaveFrame(direct[1], 12, kAp, pPort->CurrentAddress, kAp, 3);
    RunMs(5);
    EXPECT_TRUE(TakeConfirms().empty());
    EXPECT_EQ(State(), ASSOC_IDLE);
}

TEST_F(AssocMachine, AModeSwitchSendsBothFramesWithReason7ToTheAddressGiven) {
    std::memcpy(pPort->PortCfg.Bssid, kAp, 6);
    Sent();
    MlmeAssocOpModeSwitchDisassoc(pAd, kOther);
    const auto sent = Sent();
    ASSERT_EQ(sent.size(), 2u);
    ExpectLeaveFrame(sent[0], 10, kOther, pPort->CurrentAddress, kAp, 7);
    ExpectLeaveFrame(sent[1], 12, kOther, pPort->CurrentAddress, kAp, 7);
    Pump();
    EXPECT_TRUE(TakeConfirms().empty());
}

TEST_F(AssocMachine, OnlyADisassociationFromOurApTakesTheLinkDown) {
    pPort->OpStatusFlags |= fOP_STATUS_INFRA_ON | fOP_STATUS_MEDIA_CONNECTED;
    std::memcpy(pPort->PortCfg.Bssid, kAp, 6);
    pAd->AssociationState = 3;
    Bytes other = Header(10, kOther, pPort->CurrentAddress);
    Le16(other, 8);
    Deliver(KX2_PEER_DISASSOC_REQ, other);
    EXPECT_NE(pPort->OpStatusFlags & fOP_STATUS_INFRA_ON, 0u);
    EXPECT_EQ(pAd->AssociationState, 3u);

    Bytes ours = Header(10, kAp, pPort->CurrentAddress);
    Le16(ours, 8);
    Deliver(KX2_PEER_DISASSOC_REQ, ours);
    EXPECT_EQ(pPort->OpStatusFlags & (fOP_STATUS_INFRA_ON | fOP_STATUS_MEDIA_CONNECTED), 0u);
    EXPECT_EQ(pAd->AssociationState, 1u);
    EXPECT_EQ(pPort->bLedLinkDownPending, 1);
    EXPECT_EQ(State(), ASSOC_IDLE);
    EXPECT_TRUE(TakeConfirms().empty());
}

// The access point's disassociation tells the utility and the LED as its deauthentication does: a Wi-Fi
// Direct peer's manual reason (51) signals the utility's event object with event 26 and the access point's
// address while the port's Wi-Fi Direct function is on; another reason, or the function off, signals
// nothing. A WPS success pattern held on the LED is not switched off. No vendor request sets the Wi-Fi
// Direct function bytes this path reads, so the test sets them on the port.
TEST_F(AssocMachine, TheApsDisassociationTellsTheUtilityAndTheLedAsItsDeauthenticationDoes) {
    std::unique_ptr<P2P_CTRL> ctrl;
    if (pAd->pP2pCtrll == nullptr) {
        ctrl = std::make_unique<P2P_CTRL>();
        pAd->pP2pCtrll = ctrl.get();
    }
    PPORT savedDevice = pAd->pP2pCtrll->pP2pDevicePort;
    pAd->pP2pCtrll->pP2pDevicePort = pPort;
    const uint32_t ev = kxsim::UserEventCreate();
    ASSERT_TRUE(P2pRegisterUserEvent(pAd, pPort, ev));
    kxsim::UserEventTake(ev);
    const struct {
        const char* what;
        USHORT reason;
        UCHAR wfdOn;
        UCHAR wfdMode;  // the vendor Wi-Fi Direct mode byte (32 and above: no event)
        UCHAR ledHeld;
        UCHAR ledMode;
        LONG wscState;
        bool signalled;
        UCHAR ledRequest;  // the LED thread's request afterwards (0xEE: none made)
    } kCases[] = {
        {"manual reason with the function on", 51, 1, 31, 0, 0, 0, true, 12},
        {"manual reason in mode 32", 51, 1, 32, 0, 0, 0, false, 12},
        {"another reason", 8, 1, 0, 0, 0, 0, false, 12},
        {"manual reason with the function off", 51, 0, 0, 0, 0, 0, false, 12},
        {"a WPS success pattern holds the LED", 8, 1, 0, 1, 0, 0, false, 0xEE},
        {"a WPS run in the WPS LED mode", 8, 1, 0, 0, 6, 3, false, 0},
        {"a WPS run in another LED mode", 8, 1, 0, 0, 0, 3, false, 0xEE},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        pPort->OpStatusFlags |= fOP_STATUS_INFRA_ON | fOP_STATUS_MEDIA_CONNECTED;
        std::memcpy(pPort->PortCfg.Bssid, kAp, 6);
        pPort->P2PCfg.bWfdFunctionEnabled = c.wfdOn;
        pPort->P2PCfg.WfdModeByte = c.wfdMode;
        pPort->P2PCfg.P2pUserEvent = 0;
        pPort->WscControl.WscSkipTurnOffLED = c.ledHeld;
        pPort->WscControl.WscState = c.wscState;
        pAd->LedMode = c.ledMode;
        pAd->LedRequestStatus = 0xEE;
        Bytes f = Header(10, kAp, pPort->CurrentAddress);
        Le16(f, c.reason);
        Deliver(KX2_PEER_DISASSOC_REQ, f);
        EXPECT_EQ(pPort->OpStatusFlags & fOP_STATUS_INFRA_ON, 0u);
        EXPECT_EQ(kxsim::UserEventTake(ev), c.signalled) << "the utility's event object";
        if (c.signalled) {
            EXPECT_EQ(pPort->P2PCfg.P2pUserEvent, 26u);
            EXPECT_EQ(std::memcmp(pPort->P2PCfg.P2pStatusAddr, kAp, 6), 0) << "the access point's address";
        }
        EXPECT_EQ(pAd->LedRequestStatus, c.ledRequest);
    }
    pPort->WscControl.WscSkipTurnOffLED = 0;
    pPort->WscControl.WscState = 0;
    pAd->LedMode = 0;
    pPort->P2PCfg.WfdModeByte = 0;
    pPort->P2PCfg.bWfdFunctionEnabled = 0;
    P2pReleaseUserEvents(pAd);
    kxsim::UserEventClose(ev);
    pAd->pP2pCtrll->pP2pDevicePort = savedDevice;
    if (ctrl) pAd->pP2pCtrll = nullptr;
}

}  // namespace test_assoc_machine
}  // namespace kxtest
