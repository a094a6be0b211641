// The connection-control machine on the connect road: a connect request with two candidates of one SSID
// walks join, authentication and association with the worker machines' confirmations (played by the test),
// failures move to the next candidate, an exhausted list ends with completion status 6 at the operating
// system; roaming over RoamTab, a connect by BSSID and the scan for a connect. Effects read: the requests the
// machine queued for the worker machines, its state, the MAC table and the indications the operating system
// received.
#include <gtest/gtest.h>

#include <algorithm>

#include "driver/frame/nic_cfg.h"
#include "tests/sta/cntl_fixture.h"

namespace test_cntl_connect {

using kxtest::CntlFixture;
using kxtest::V6;
using kxtest::WorkerRequest;

class CntlConnect : public CntlFixture {
  protected:
    void SetUp() override {
        CntlFixture::SetUp();
        AddBss(kApOther, "kx-other", 11, -20);
        AddBss(kApB, "kx-net", 6, -70);
        AddBss(kApA, "kx-net", 1, -40);  // the stronger one is tried first
    }
    // The connect request up to the first join; returns that join.
    WorkerRequest Connect() {
        Send(CNTL_OID_DOT11_CONNECT_REQUEST);
        return OnlyRequest();
    }
    // The one request queued: a disassociation (reason 3) from this AP, the machine waiting for it in a state.
    void ExpectDisassociation(const UCHAR* bssid, ULONG state = CNTL_WAIT_DISASSOC) {
        const WorkerRequest dis = OnlyRequest();
        EXPECT_EQ(dis.Machine, MLME_MACHINE_ASSOC);
        EXPECT_EQ(dis.MsgType, KX2_MLME_DISASSOC_REQ);
        ASSERT_EQ(dis.Body.size(), 8u);
        EXPECT_EQ(std::vector<UCHAR>(dis.Body.begin(), dis.Body.begin() + 6), V6(bssid));
        EXPECT_EQ(dis.Body[6] | (dis.Body[7] << 8), 3);
        EXPECT_EQ(State(), state);
    }
};

TEST_F(CntlConnect, WalksJoinAuthAssocToLinkUp) {
    const WorkerRequest join = Connect();
    EXPECT_EQ(JoinIndexOf(join), 0u);
    EXPECT_EQ(JoinedBssid(join), V6(kApA));
    EXPECT_EQ(State(), CNTL_WAIT_JOIN);
    EXPECT_EQ(pPort->MlmeAux.SsidBssTab.BssNr, 2);
    EXPECT_EQ(pAd->AssociationState, DOT11_ASSOC_STATE_UNAUTH_UNASSOC);
    EXPECT_EQ(TakeCodes(), std::vector<NDIS_STATUS>{NDIS_STATUS_DOT11_CONNECTION_START});

    JoinConf(0);
    const WorkerRequest auth = OnlyRequest();
    EXPECT_EQ(auth.Machine, MLME_MACHINE_AUTH);
    EXPECT_EQ(auth.MsgType, KX2_MLME_AUTH_REQ);
    ASSERT_EQ(auth.Body.size(), 12u);
    EXPECT_EQ(std::vector<UCHAR>(auth.Body.begin(), auth.Body.begin() + 6), V6(kApA));
    EXPECT_EQ(auth.Body[6] | (auth.Body[7] << 8), 0);  // open system
    EXPECT_EQ(kxtest::Le32(auth.Body, 8), 1000u);
    EXPECT_EQ(State(), CNTL_WAIT_AUTH);

    Confirm(KX2_AUTH_CONF, 0);
    const WorkerRequest assoc = OnlyRequest();
    EXPECT_EQ(assoc.Machine, MLME_MACHINE_ASSOC);
    EXPECT_EQ(assoc.MsgType, KX2_MLME_ASSOC_REQ);
    ASSERT_EQ(assoc.Body.size(), 16u);
    EXPECT_EQ(std::vector<UCHAR>(assoc.Body.begin(), assoc.Body.begin() + 6), V6(kApA));
    EXPECT_EQ(assoc.Body[6] | (assoc.Body[7] << 8), 0x0421 & 0x0533);  // capability, masked
    EXPECT_EQ(kxtest::Le32(assoc.Body, 12), 1000u);
    EXPECT_EQ(State(), CNTL_WAIT_ASSOC);
    EXPECT_EQ(pAd->AssociationState, DOT11_ASSOC_STATE_AUTH_UNASSOC);

    // The association machine opens the association sequence before it confirms.
    PlatformIndicateAssociationStart(pAd, pPort, &pPort->MlmeAux.SsidBssTab.BssEntry[0], TRUE, 50);
    TakeIndications();
    pAd->AssocRetryCount = 2;
    Confirm(KX2_ASSOC_CONF, 0);
    EXPECT_TRUE(TakeRequests().empty());
    EXPECT_EQ(State(), CNTL_IDLE);
    EXPECT_EQ(pAd->AssocRetryCount, 0);
    // The association completion comes first; link up then completes the connection.
    const auto ind = TakeIndications();
    ASSERT_GE(ind.size(), 2u);
    EXPECT_EQ(ind[0].code, NDIS_STATUS_DOT11_ASSOCIATION_COMPLETION);
    EXPECT_EQ(kxtest::Le32(ind[0].buffer, 12), 0u);
    EXPECT_TRUE(std::any_of(ind.begin(), ind.end(),
                            [](const auto& i) { return i.code == NDIS_STATUS_DOT11_CONNECTION_COMPLETION; }));
    // The AP's peer entry holds its address.
    const MAC_TAB_ENTRY* pAp = MacTabFindEntryByRole(pPort, ROLE_WLANIDX_AP);
    ASSERT_NE(pAp, nullptr);
    EXPECT_EQ(V6(pAp->Addr), V6(kApA));
    EXPECT_GE(pAp->MpduDensity, 5);
}

TEST_F(CntlConnect, SharedKeyPortAuthenticatesWithSharedKey) {
    pPort->PortCfg.AuthMode = DOT11_AUTH_ALGO_80211_SHARED_KEY;
    pPort->PortCfg.WepStatus = pPort->PortCfg.UnicastCipherAlgorithm = DOT11_CIPHER_ALGO_WEP;
    pPort->PortCfg.SavedCipher = DOT11_CIPHER_ALGO_WEP;
    for (ULONG i = 0; i < pAd->ScanTab.BssNr; ++i) {
        pAd->ScanTab.BssEntry[i].Privacy = 1;
        pAd->ScanTab.BssEntry[i].WepStatus = DOT11_CIPHER_ALGO_WEP;
    }
    Connect();
    JoinConf(0);
    const WorkerRequest auth = OnlyRequest();
    ASSERT_EQ(auth.Body.size(), 12u);
    EXPECT_EQ(auth.Body[6] | (auth.Body[7] << 8), 1);
}

// A failure at each step of the first candidate: what the machine asks for next.
struct FailureCase {
    const char* name;
    int failAt;           // 0 join, 1 auth twice, 2 association
    ULONG nextJoinIndex;  // the join that follows
    ULONG bssIdxAfter;    // MlmeAux.BssIdx afterwards
    const UCHAR* nextBssid;
};

class CntlFailure : public CntlConnect, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(CntlFailure, MovesOnToTheNextCandidate) {
    const FailureCase& c = GetParam();
    Connect();
    if (c.failAt >= 1) {
        JoinConf(0);
        TakeRequests();
    }
    if (c.failAt == 0) {
        JoinConf(MLME_JOIN_TIMEOUT);
    } else if (c.failAt == 1) {
        Confirm(KX2_AUTH_CONF, 13);  // the AP's status: unsupported algorithm
        const WorkerRequest retry = OnlyRequest();
        EXPECT_EQ(retry.Machine, MLME_MACHINE_AUTH);
        EXPECT_EQ(State(), CNTL_WAIT_AUTH2);
        Confirm(KX2_AUTH_CONF, 13);
    } else {
        Confirm(KX2_AUTH_CONF, 0);
        TakeRequests();
        Confirm(KX2_ASSOC_CONF, 17);
    }
    const WorkerRequest next = OnlyRequest();
    EXPECT_EQ(JoinIndexOf(next), c.nextJoinIndex);
    EXPECT_EQ(JoinedBssid(next), V6(c.nextBssid));
    EXPECT_EQ(pPort->MlmeAux.BssIdx, c.bssIdxAfter);
    EXPECT_EQ(State(), CNTL_WAIT_JOIN);
}

// Each failure moves on to the next candidate.
INSTANTIATE_TEST_SUITE_P(Steps, CntlFailure,
                         ::testing::Values(FailureCase{"join", 0, 1, 1, CntlFixture::kApB},
                                           FailureCase{"auth", 1, 1, 1, CntlFixture::kApB},
                                           FailureCase{"assoc", 2, 1, 1, CntlFixture::kApB}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CntlConnect, AuthFailureThenSuccessAssociates) {
    Connect();
    JoinConf(0);
    TakeRequests();
    Confirm(KX2_AUTH_CONF, 16);
    TakeRequests();
    Confirm(KX2_AUTH_CONF, 0);
    const WorkerRequest assoc = OnlyRequest();
    EXPECT_EQ(assoc.Machine, MLME_MACHINE_ASSOC);
    EXPECT_EQ(State(), CNTL_WAIT_ASSOC);
}

TEST_F(CntlConnect, ExhaustedListEndsWithConnectionCompletionStatus6) {
    Connect();
    JoinConf(MLME_JOIN_TIMEOUT);
    TakeRequests();
    JoinConf(MLME_JOIN_TIMEOUT);
    EXPECT_TRUE(TakeRequests().empty());
    EXPECT_EQ(State(), CNTL_IDLE);
    const auto ind = TakeIndications();
    ASSERT_EQ(ind.size(), 2u);
    EXPECT_EQ(ind[0].code, NDIS_STATUS_DOT11_CONNECTION_START);
    EXPECT_EQ(ind[1].code, NDIS_STATUS_DOT11_CONNECTION_COMPLETION);
    EXPECT_EQ(kxtest::Le32(ind[1].buffer, 4), 6u);
}

TEST_F(CntlConnect, AfterAFirstConnectionTheAttemptIsARoamingSequence) {
    pPort->MlmeAux.bStaCanRoam = TRUE;
    Connect();
    JoinConf(MLME_JOIN_TIMEOUT);
    TakeRequests();
    JoinConf(MLME_JOIN_TIMEOUT);
    const auto ind = TakeIndications();
    ASSERT_EQ(ind.size(), 2u);
    EXPECT_EQ(ind[0].code, NDIS_STATUS_DOT11_ROAMING_START);
    EXPECT_EQ(kxtest::Le32(ind[0].buffer, 48), 12u);  // association lost
    EXPECT_EQ(ind[1].code, NDIS_STATUS_DOT11_ROAMING_COMPLETION);
    EXPECT_EQ(kxtest::Le32(ind[1].buffer, 4), 6u);
}

// An association under WPA2 marks the keys as not in place only when it is to another network than the
// previous link's; open and WEP links keep the mark as it is.
TEST_F(CntlConnect, AnAssociationToANewNetworkMarksTheKeysNotInPlace) {
    struct Case {
        const char* name;
        ULONG authMode;
        const UCHAR* previous;
        ULONG secured;
    } cases[] = {
        {"WPA2 to the previous link's AP", DOT11_AUTH_ALGO_RSNA_PSK, kApA, WPA_802_1X_PORT_SECURED},
        {"WPA2 to another AP", DOT11_AUTH_ALGO_RSNA_PSK, kApB, WPA_802_1X_PORT_NOT_SECURED},
        {"open to another AP", DOT11_AUTH_ALGO_80211_OPEN, kApB, WPA_802_1X_PORT_SECURED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pPort->PortCfg.AuthMode = c.authMode;
        std::memcpy(pPort->LastBssid, c.previous, 6);
        std::memcpy(pPort->MlmeAux.Bssid, kApA, 6);
        pAd->StaCfg.PortSecured = WPA_802_1X_PORT_SECURED;
        pPort->CntlMachine.CurrState = CNTL_WAIT_ASSOC;
        Confirm(KX2_ASSOC_CONF, 0);
        EXPECT_EQ(State(), CNTL_IDLE);
        EXPECT_EQ(pAd->StaCfg.PortSecured, c.secured);
        TakeIndications();
    }
}

TEST_F(CntlConnect, NoCandidateWithAutoReconnectScansForTheSsid) {
    Desire("kx-absent");
    pAd->StaCfg.bAutoReconnect = TRUE;
    Send(CNTL_OID_DOT11_CONNECT_REQUEST);
    const WorkerRequest scan = OnlyRequest();
    EXPECT_EQ(scan.Machine, MLME_MACHINE_SYNC);
    EXPECT_EQ(scan.MsgType, KX2_MLME_SCAN_REQ);
    ASSERT_EQ(scan.Body.size(), sizeof(MLME_SCAN_REQ_STRUCT));
    MLME_SCAN_REQ_STRUCT req{};
    std::memcpy(&req, scan.Body.data(), sizeof(req));
    EXPECT_EQ(req.BssType, CNTL_BSS_ANY);
    EXPECT_EQ(req.ScanType, SCAN_ACTIVE_FAST);
    ASSERT_EQ(req.NumOfSsids, 1u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(req.Ssids[0].ucSSID), req.Ssids[0].uSSIDLength), "kx-absent");
    EXPECT_EQ(State(), CNTL_WAIT_SCAN_FOR_CONNECT);
    EXPECT_TRUE(TakeCodes().empty());
    EXPECT_TRUE(pAd->bScanForConnect) << "the connect scan keeps a channel's old entries";

    // Three scans later the operating system's request gives up: start, then completion 6.
    pAd->bConnectWaitCompletion = 1;
    pAd->ScanCompleteCount = 3;
    Confirm(KX2_SCAN_CONF, 0);
    EXPECT_EQ(State(), CNTL_IDLE);
    EXPECT_FALSE(pAd->bScanForConnect) << "the scans after the connect scan drop old entries again";
    EXPECT_EQ(pAd->bConnectWaitCompletion, 0);
    EXPECT_EQ(pPort->MlmeAux.AutoReconnectSsidLen, 32);
    const auto ind = TakeIndications();
    ASSERT_EQ(ind.size(), 2u);
    EXPECT_EQ(ind[0].code, NDIS_STATUS_DOT11_CONNECTION_START);
    EXPECT_EQ(ind[1].code, NDIS_STATUS_DOT11_CONNECTION_COMPLETION);
    EXPECT_EQ(kxtest::Le32(ind[1].buffer, 4), 6u);
}

// Once the operating system's request has ended in a link, losing the network later only makes the station
// look for it again: no scan count gives up on a request that is no longer open.
TEST_F(CntlConnect, AfterALinkTheScansForTheLostNetworkNeverGiveUpTheRequest) {
    pAd->StaCfg.bAutoReconnect = TRUE;
    pAd->bConnectWaitCompletion = 1;  // as the operating system's connect request leaves it
    Connect();
    JoinConf(0);
    Confirm(KX2_AUTH_CONF, 0);
    TakeRequests();
    Confirm(KX2_ASSOC_CONF, 0);
    ASSERT_NE(pPort->OpStatusFlags & fOP_STATUS_MEDIA_CONNECTED, 0u);
    TakeIndications();

    // The network goes away with its link; three scans for it find nothing.
    MlmeCntLinkDown(pPort, TRUE);
    pAd->ScanTab.BssNr = 0;
    pPort->CntlMachine.CurrState = CNTL_WAIT_SCAN_FOR_CONNECT;
    pAd->ScanCompleteCount = 3;
    Confirm(KX2_SCAN_CONF, 0);
    for (const auto& i : TakeIndications()) {
        EXPECT_NE(i.code, NDIS_STATUS_DOT11_CONNECTION_START);
        EXPECT_NE(i.code, NDIS_STATUS_DOT11_CONNECTION_COMPLETION);
    }
    // The station keeps the network to reconnect to.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(pPort->MlmeAux.AutoReconnectSsid),
                          pPort->MlmeAux.AutoReconnectSsidLen),
              "kx-net");
}

TEST_F(CntlConnect, AlreadyOnTheBestCandidateLeavesTheLinkAlone) {
    pPort->OpStatusFlags |= fOP_STATUS_INFRA_ON | fOP_STATUS_MEDIA_CONNECTED;
    std::memcpy(pPort->PortCfg.Bssid, kApA, 6);
    std::memcpy(pPort->PortCfg.Ssid, "kx-net", 6);
    pPort->PortCfg.SsidLen = 6;
    Send(CNTL_OID_DOT11_CONNECT_REQUEST);
    EXPECT_TRUE(TakeRequests().empty());
    EXPECT_EQ(State(), CNTL_IDLE);
    EXPECT_TRUE(TakeCodes().empty());

    // Unless the configuration changed since the link came up (the utility's configuration set and the
    // legacy security requests leave this mark): then the link is left to be joined again.
    pAd->pNicCfg->bSecurityChanged = 1;
    Send(CNTL_OID_DOT11_CONNECT_REQUEST);
    ExpectDisassociation(kApA);
    pAd->pNicCfg->bSecurityChanged = 0;
}

// The legacy SSID request's mark: the next connect by SSID leaves the network it is on to join it again
// (the NDIS 5.1 stack waits for a media connect), once; an automatic reconnection never does.
TEST_F(CntlConnect, ALegacySsidRequestJoinsTheNetworkItIsOnAgainOnce) {
    struct Case {
        const char* name;
        UCHAR mark;
        BOOLEAN autoReconnect;
        bool rejoins;
    };
    const Case cases[] = {
        {"the legacy SSID request", 1, FALSE, true},
        {"no legacy request", 0, FALSE, false},
        {"an automatic reconnection after the mark", 1, TRUE, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pPort->OpStatusFlags |= fOP_STATUS_INFRA_ON | fOP_STATUS_MEDIA_CONNECTED;
        std::memcpy(pPort->PortCfg.Bssid, kApA, 6);
        std::memcpy(pPort->PortCfg.Ssid, "kx-net", 6);
        pPort->PortCfg.SsidLen = 6;
        std::memcpy(pPort->MlmeAux.AutoReconnectSsid, "kx-net", 6);
        pPort->MlmeAux.AutoReconnectSsidLen = 6;
        pPort->MlmeAux.bAutoReconnectInProgress = c.autoReconnect;
        pPort->CntlMachine.CurrState = CNTL_IDLE;
        pAd->bLegacySsidRejoin = c.mark;
        Send(CNTL_OID_DOT11_CONNECT_REQUEST);
        if (c.rejoins) {
            ExpectDisassociation(kApA);
        } else {
            EXPECT_TRUE(TakeRequests().empty());
            EXPECT_EQ(State(), CNTL_IDLE);
        }
        EXPECT_EQ(pAd->bLegacySsidRejoin, 0);
        // The mark is spent: the next request stays on the network.
        pPort->MlmeAux.bAutoReconnectInProgress = FALSE;
        pPort->CntlMachine.CurrState = CNTL_IDLE;
        Send(CNTL_OID_DOT11_CONNECT_REQUEST);
        EXPECT_TRUE(TakeRequests().empty());
        EXPECT_EQ(State(), CNTL_IDLE);
    }
}

TEST_F(CntlConnect, ConnectedToAnotherNetworkDisassociatesFirst) {
    pPort->OpStatusFlags |= fOP_STATUS_INFRA_ON | fOP_STATUS_MEDIA_CONNECTED;
    std::memcpy(pPort->PortCfg.Bssid, kApOther, 6);
    std::memcpy(pPort->PortCfg.Ssid, "kx-other", 8);
    pPort->PortCfg.SsidLen = 8;
    Send(CNTL_OID_DOT11_CONNECT_REQUEST);
    ExpectDisassociation(kApOther);
    EXPECT_EQ(pAd->bKeepDepartingNetwork, 1);

    // The disassociation confirmed: the link goes down and the first candidate is joined.
    Confirm(KX2_DISASSOC_CONF, 0);
    EXPECT_EQ(pPort->OpStatusFlags & (fOP_STATUS_INFRA_ON | fOP_STATUS_MEDIA_CONNECTED), 0u);
    const WorkerRequest join = OnlyRequest();
    EXPECT_EQ(JoinedBssid(join), V6(kApA));
    EXPECT_EQ(State(), CNTL_WAIT_JOIN);
}

TEST_F(CntlConnect, RoamingRequestJoinsTheStrongestRoamingCandidate) {
    BSS_TABLE& roam = pPort->MlmeAux.RoamTab;
    roam.BssNr = 2;
    roam.BssEntry[0] = pAd->ScanTab.BssEntry[1];  // kApB, -70
    roam.BssEntry[1] = pAd->ScanTab.BssEntry[2];  // kApA, -40
    Send(KX2_MLME_ROAMING_REQ);
    const WorkerRequest join = OnlyRequest();
    EXPECT_EQ(JoinIndexOf(join), 0u);
    EXPECT_EQ(JoinedBssid(join), V6(kApA));
    EXPECT_EQ(State(), CNTL_WAIT_JOIN);
    const auto ind = TakeIndications();
    ASSERT_EQ(ind.size(), 1u);
    EXPECT_EQ(ind[0].code, NDIS_STATUS_DOT11_ROAMING_START);
    EXPECT_EQ(kxtest::Le32(ind[0].buffer, 48), 12u);
}

TEST_F(CntlConnect, RoamingRequestDuringAnOpenRoamingSequenceIsDropped) {
    pPort->MlmeAux.RoamTab.BssNr = 1;
    pPort->MlmeAux.RoamTab.BssEntry[0] = pAd->ScanTab.BssEntry[1];
    pPort->MlmeAux.bRoamStartIndicated = 1;
    Send(KX2_MLME_ROAMING_REQ);
    EXPECT_TRUE(TakeRequests().empty());
    EXPECT_EQ(State(), CNTL_IDLE);
    EXPECT_TRUE(TakeCodes().empty());
}

TEST_F(CntlConnect, BssidRequestJoinsThatNetworkAlone) {
    Send(CNTL_ZP_OID_802_11_BSSID, kApB, 6);
    const WorkerRequest join = OnlyRequest();
    EXPECT_EQ(JoinIndexOf(join), 0u);
    EXPECT_EQ(JoinedBssid(join), V6(kApB));
    EXPECT_EQ(pPort->MlmeAux.SsidBssTab.BssNr, 1);
    EXPECT_EQ(State(), CNTL_WAIT_JOIN);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(pPort->MlmeAux.AutoReconnectSsid),
                          pPort->MlmeAux.AutoReconnectSsidLen),
              "kx-net");
}

TEST_F(CntlConnect, BssidNotInTheScanTableEndsQuietly) {
    const UCHAR unknown[6] = {0x02, 0xEE, 0, 0, 0, 1};
    Send(CNTL_ZP_OID_802_11_BSSID, unknown, 6);
    EXPECT_TRUE(TakeRequests().empty());
    EXPECT_EQ(State(), CNTL_IDLE);
    EXPECT_TRUE(TakeCodes().empty());
}

TEST_F(CntlConnect, RadioOffDropsTheRequestAndKeepsTheCountdown) {
    KX_SET_FLAG(pAd, fZPMP_ADAPTER_RADIO_OFF);
    pAd->CountDowntoRadioOff = 77;
    Send(CNTL_OID_DOT11_CONNECT_REQUEST);
    EXPECT_TRUE(TakeRequests().empty());
    EXPECT_EQ(pAd->CountDowntoRadioOff, 77u);
    EXPECT_EQ(State(), CNTL_IDLE);
    KX_CLEAR_FLAG(pAd, fZPMP_ADAPTER_RADIO_OFF);
}

TEST_F(CntlConnect, MessagesAStateDoesNotExpectAreDropped) {
    Confirm(KX2_DISASSOC_CONF, 0);  // in CNTL_IDLE
    EXPECT_EQ(State(), CNTL_IDLE);
    Connect();
    Confirm(KX2_DEAUTH_CONF, 0);  // in CNTL_WAIT_JOIN
    Confirm(KX2_REASSOC_CONF, 0);
    EXPECT_EQ(State(), CNTL_WAIT_JOIN);
    EXPECT_TRUE(TakeRequests().empty());
}

TEST_F(CntlConnect, FromTheThirdMessageInWaitAuthEverythingIsDropped) {
    Connect();
    JoinConf(0);
    TakeRequests();
    Confirm(KX2_DEAUTH_CONF, 0);
    Confirm(KX2_DEAUTH_CONF, 0);
    Confirm(KX2_DEAUTH_CONF, 0);  // three messages counted
    EXPECT_EQ(pAd->AuthRetryCount, 3);
    Confirm(KX2_AUTH_CONF, 0);  // even a success
    EXPECT_TRUE(TakeRequests().empty());
    EXPECT_EQ(State(), CNTL_WAIT_AUTH);
}

// Every candidate of a connect is tried as often as the machine intends, whatever failed before it: a
// join once, authentication once and once again, association once; then the next candidate. Four
// candidates of one SSID, each failing at one step: the worker requests show each candidate's attempts
// in order (four: the authentication's count of messages spans no more than one candidate), and the
// operating system gets the completion with status 6 once the list is exhausted.
enum class RefusedStep { Auth, Assoc };
class CntlCandidates : public CntlConnect, public ::testing::WithParamInterface<RefusedStep> {};

TEST_P(CntlCandidates, EachCandidateIsTriedTheStatedNumberOfTimes) {
    static constexpr UCHAR kApC[6] = {0x02, 0xAA, 0x00, 0x00, 0x00, 0x0D};
    static constexpr UCHAR kApD[6] = {0x02, 0xAA, 0x00, 0x00, 0x00, 0x0E};
    AddBss(kApC, "kx-net", 11, -60);
    AddBss(kApD, "kx-net", 6, -80);
    {
        WorkerRequest join = Connect();
        std::vector<std::vector<UCHAR>> joined;
        for (int candidate = 0; candidate < 4; ++candidate) {
            SCOPED_TRACE(candidate);
            joined.push_back(JoinedBssid(join));
            JoinConf(0);
            WorkerRequest auth = OnlyRequest();
            ASSERT_EQ(auth.Machine, MLME_MACHINE_AUTH);
            if (GetParam() == RefusedStep::Auth) {
                Confirm(KX2_AUTH_CONF, 16);
                WorkerRequest again = OnlyRequest();
                ASSERT_EQ(again.Machine, MLME_MACHINE_AUTH) << "one retry of the authentication";
                Confirm(KX2_AUTH_CONF, 16);
            } else {
                Confirm(KX2_AUTH_CONF, 0);
                ASSERT_EQ(OnlyRequest().Machine, MLME_MACHINE_ASSOC);
                Confirm(KX2_ASSOC_CONF, 17);
            }
            const auto next = TakeRequests();
            if (candidate < 3) {
                ASSERT_EQ(next.size(), 1u) << "the next candidate is joined";
                join = next[0];
            } else {
                EXPECT_TRUE(next.empty());
            }
        }
        EXPECT_EQ(joined, (std::vector<std::vector<UCHAR>>{V6(kApA), V6(kApC), V6(kApB), V6(kApD)}))
            << "each candidate once, strongest first";
        EXPECT_EQ(State(), CNTL_IDLE);
        const auto ind = TakeIndications();
        ASSERT_FALSE(ind.empty());
        EXPECT_EQ(ind.back().code, NDIS_STATUS_DOT11_CONNECTION_COMPLETION);
        EXPECT_EQ(kxtest::Le32(ind.back().buffer, 4), 6u);
    }
}

INSTANTIATE_TEST_SUITE_P(Refusals, CntlCandidates, ::testing::Values(RefusedStep::Auth, RefusedStep::Assoc),
                         [](const auto& info) {
                             return std::string(info.param == RefusedStep::Auth ? "auth" : "assoc");
                         });

TEST_F(CntlConnect, DisassociateRequestInIdleTakesTheLinkDown) {
    pPort->OpStatusFlags |= fOP_STATUS_INFRA_ON | fOP_STATUS_MEDIA_CONNECTED;
    std::memcpy(pPort->PortCfg.Bssid, kApA, 6);
    Send(CNTL_OID_802_11_DISASSOCIATE);
    ExpectDisassociation(kApA, CNTL_WAIT_OID_DISASSOC);
    Confirm(KX2_DISASSOC_CONF, 0);
    EXPECT_EQ(State(), CNTL_IDLE);
    EXPECT_EQ(pPort->OpStatusFlags & (fOP_STATUS_INFRA_ON | fOP_STATUS_MEDIA_CONNECTED), 0u);
}

TEST_F(CntlConnect, EnqueueConfirmReachesPortZerosMachine) {
    Connect();
    EXPECT_TRUE(MlmeCntlEnqueueConfirm(pAd, KX2_JOIN_CONF, MLME_JOIN_TIMEOUT));
    Pump();
    EXPECT_EQ(JoinedBssid(OnlyRequest()), V6(kApB));
}

}  // namespace test_cntl_connect
