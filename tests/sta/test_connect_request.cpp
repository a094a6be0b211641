// The connect request and the desired BSS type in the shared core: which requests are refused with which
// status (and leave everything as it was), the 50 ms delay before the control machine gets the request, the
// two connection watchdogs on the virtual clock, and the security defaults the BSS type sets. The test holds
// the MLME handler (SyncFixture): what reaches the connection-control machine is recorded.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "driver/datapath/indicate.h"
#include "driver/sta/sta_services.h"
#include "tests/mlme/sync_fixture.h"

namespace kxtest {
namespace test_connect_request {

// The message type under which a delivered request is counted. The statuses after it are spelled
// as numbers, so a driver constant that changed its value fails the comparison here.
constexpr ULONG kOidConnectRequest = 0x0E010181;
constexpr NDIS_STATUS kInvalidOid = static_cast<NDIS_STATUS>(0xC0010017);
constexpr NDIS_STATUS kInvalidData = static_cast<NDIS_STATUS>(0xC0010015);
constexpr NDIS_STATUS kMediaInUse = static_cast<NDIS_STATUS>(0xC0232001);
constexpr NDIS_STATUS kFailure = static_cast<NDIS_STATUS>(0xC0000001);
constexpr NDIS_STATUS kInvalidState = static_cast<NDIS_STATUS>(0xC0000184);
constexpr NDIS_STATUS kPowerStateInvalid = static_cast<NDIS_STATUS>(0xC0232002);

class ConnectRequest : public SyncFixture {
  protected:
    // The baseline from which a request is accepted: power state 1 (0 is refused), infrastructure
    // type, a single port. The refusal test puts these same values back by hand after each case,
    // so a change here has to be repeated there.
    void SetUp() override {
        SyncFixture::SetUp();
        pAd->NicPowerState = 1;
        pAd->StaCfg.BssType = 1;
        pAd->NumberOfPorts = 1;
        PlatformIndicateResetAllStatus(pAd, pPort);
    }
    ULONG ConnectRequestsQueued() const { return CountConfirms(kOidConnectRequest); }
};

TEST_F(ConnectRequest, TheControlMachineGetsTheRequest50MsLater) {
    // The fields start with values other than the expected ones, so each later check proves that
    // the request wrote them. The saved name "home" with length 4 ends as length 32 with a leading
    // zero byte, not as length 0.
    pAd->CountDowntoRadioOff = 3;
    pPort->MlmeAux.bStaCanRoam = TRUE;
    pPort->MlmeAux.AutoReconnectSsidLen = 4;
    std::memcpy(pPort->MlmeAux.AutoReconnectSsid, "home", 4);
    pPort->PortNumber = 0;
    ASSERT_EQ(MlmeInfoConnectRequest(pAd, pPort), NDIS_STATUS_SUCCESS);
    EXPECT_EQ(pAd->CountDowntoRadioOff, 120u);
    EXPECT_EQ(pAd->bConnectRequestPending, 1) << "a connection start is owed";
    EXPECT_EQ(pAd->bConnectWaitCompletion, 1);
    EXPECT_FALSE(pPort->MlmeAux.bStaCanRoam);
    EXPECT_EQ(pPort->MlmeAux.AutoReconnectSsidLen, 32);
    EXPECT_EQ(pPort->MlmeAux.AutoReconnectSsid[0], 0);
    EXPECT_EQ(pAd->ucActivePortNum, 0);
    // Both sides of the limit: nothing is queued after 49 ms, exactly one request after 50 ms.
    RunMs(49);
    EXPECT_EQ(ConnectRequestsQueued(), 0u) << "the request completes before the connection starts";
    RunMs(1);
    EXPECT_EQ(ConnectRequestsQueued(), 1u);
    EXPECT_EQ(pPort->PortConnectState, PORT_CONNECT_STATE_CONNECTING);
}

TEST_F(ConnectRequest, NoConnectionStartWithin9500MsClosesTheSequence) {
    ASSERT_EQ(MlmeInfoConnectRequest(pAd, pPort), NDIS_STATUS_SUCCESS);
    // The watchdog's 9500 ms count from the end of the 50 ms delay, not from the call: at 9549 ms
    // the start is still owed, at 9550 ms it is closed.
    RunMs(50 + 9499);
    EXPECT_EQ(pAd->bConnectRequestPending, 1);
    RunMs(1);
    EXPECT_EQ(pAd->bConnectRequestPending, 0) << "the watchdog closed the owed connection start";
    EXPECT_EQ(pPort->LastIndicatedState, INDICATE_STATE_RESET);
}

// The times from the call: the start is indicated at 5050 ms, so the second watchdog is due at
// 17050 ms. The first stop, at 10550 ms, lies past the 9550 ms at which the first watchdog would
// have fired; the next two are 17049 ms and 17050 ms.
TEST_F(ConnectRequest, AConnectionStartTradesTheFirstWatchdogForThe12SecondOne) {
    ASSERT_EQ(MlmeInfoConnectRequest(pAd, pPort), NDIS_STATUS_SUCCESS);
    RunMs(50 + 5000);
    PlatformIndicateConnectionStart(pAd, pPort, 1, nullptr, nullptr, 0, 1);
    ASSERT_EQ(pAd->bConnectionInProgress, 1);
    RunMs(4500 + 1000);
    EXPECT_EQ(pAd->bConnectionInProgress, 1) << "the 9.5 s watchdog was cancelled";
    RunMs(12000 - 5500 - 1);
    EXPECT_EQ(pAd->bConnectionInProgress, 1);
    RunMs(1);
    EXPECT_EQ(pAd->bConnectionInProgress, 0) << "12 s after the start without a completion";
    EXPECT_EQ(pPort->LastIndicatedState, INDICATE_STATE_RESET);
}

TEST_F(ConnectRequest, ACompletedConnectionLeavesTheSecondWatchdogSilent) {
    ASSERT_EQ(MlmeInfoConnectRequest(pAd, pPort), NDIS_STATUS_SUCCESS);
    RunMs(50);
    PlatformIndicateConnectionStart(pAd, pPort, 1, nullptr, nullptr, 0, 1);
    PlatformIndicateConnectionCompletion(pAd, pPort, 0, 2);
    const ULONG last = pPort->LastIndicatedState;
    // Ends at 13050 ms from the call, past the due times of both watchdogs (9550 ms and 12050 ms).
    // Either one firing would show as a change of the last indicated state.
    RunMs(13000);
    EXPECT_EQ(pPort->LastIndicatedState, last);
    EXPECT_EQ(pAd->bConnectionInProgress, 0);
}

TEST_F(ConnectRequest, ASecondRequestWhileTheMachineIsBusyRestartsItAndReArmsTheDelay) {
    ASSERT_EQ(MlmeInfoConnectRequest(pAd, pPort), NDIS_STATUS_SUCCESS);
    // The first delay has 20 ms left when the second request comes. Had it kept running, a request
    // would be queued within the next 49 ms; the final count of one shows that the delay was
    // replaced and not doubled.
    RunMs(30);
    pPort->CntlMachine.CurrState = CNTL_WAIT_ASSOC;
    pPort->Mlme.AssocMachine.CurrState = 1;
    pAd->AssocRetryCount = 1;
    pAd->Mlme.HandlerRunning = FALSE;  // the restart takes the handler itself
    ASSERT_EQ(MlmeInfoConnectRequest(pAd, pPort), NDIS_STATUS_SUCCESS);
    // Held by the test again before the clock moves, so that the delayed request is recorded and
    // not processed.
    pAd->Mlme.HandlerRunning = TRUE;
    EXPECT_EQ(pPort->Mlme.AssocMachine.CurrState, 0u);
    EXPECT_EQ(pAd->AssocRetryCount, 0);
    RunMs(49);
    EXPECT_EQ(ConnectRequestsQueued(), 0u);
    RunMs(1);
    EXPECT_EQ(ConnectRequestsQueued(), 1u);
}

TEST_F(ConnectRequest, RefusalsCarryTheirStatusAndStartNothing) {
    struct Case {
        const char* what;
        std::function<void(ConnectRequest*)> setUp;
        NDIS_STATUS status;
    };
    const Case cases[] = {
        {"extensible access point port", [](ConnectRequest* t) { t->pPort->PortType = PORT_TYPE_EXT_AP; }, kInvalidOid},
        {"port type 0", [](ConnectRequest* t) { t->pPort->PortType = 0; }, kInvalidOid},
        {"port 0 connected elsewhere",
         [](ConnectRequest* t) {
             t->pAd->NumberOfPorts = 2;
             t->pPort->OpStatusFlags |= fOP_STATUS_MEDIA_CONNECTED;
         },
         kMediaInUse},
        {"a WPS run on the port", [](ConnectRequest* t) { t->pPort->WscControl.WscState = 3; }, kFailure},
        {"radio off", [](ConnectRequest* t) { t->pAd->NicPowerState = 0; }, kPowerStateInvalid},
        {"5 GHz ad hoc refused by the registry",
         [](ConnectRequest* t) {
             // This refusal takes three settings together: the registry switch, the ad hoc type
             // (2) and a 5 GHz channel.
             t->pAd->Adhoc5GDisable = 1;
             t->pAd->StaCfg.BssType = 2;
             t->pPort->Channel = 36;
         },
         kInvalidState},
        {"registrar of a Wi-Fi Direct WPS run", [](ConnectRequest* t) { t->pPort->P2PCfg.P2PConnectState = 23; },
         kInvalidState},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Saved because the class's own set-up does not choose them; the other fields go back to
        // known constants. Every field a case touches must be restored below, or the next case
        // could be refused for the previous case's reason.
        const ULONG type = pPort->PortType;
        const ULONG ch = pPort->Channel;
        c.setUp(this);
        pAd->CountDowntoRadioOff = 3;
        // An accepted request would turn this 4 into 32, so finding 4 afterwards shows that the
        // refusal came before the saved name was cleared.
        pPort->MlmeAux.AutoReconnectSsidLen = 4;
        EXPECT_EQ(MlmeInfoConnectRequest(pAd, pPort), c.status);
        EXPECT_EQ(pAd->CountDowntoRadioOff, 120u) << "set before the checks";
        EXPECT_EQ(pAd->bConnectRequestPending, 0);
        EXPECT_EQ(pPort->MlmeAux.AutoReconnectSsidLen, 4);
        // Twice the 50 ms delay, so a delay armed in spite of the refusal would be noticed.
        RunMs(100);
        EXPECT_EQ(ConnectRequestsQueued(), 0u);
        // Back to a plain station port.
        pPort->PortType = type;
        pPort->Channel = ch;
        pAd->NumberOfPorts = 1;
        pPort->OpStatusFlags = 0;
        pPort->WscControl.WscState = 0;
        pAd->NicPowerState = 1;
        pAd->Adhoc5GDisable = 0;
        pAd->StaCfg.BssType = 1;
        pPort->P2PCfg.P2PConnectState = 0;
    }
}

TEST_F(ConnectRequest, TheWorkItemRunsTheSameRequest) {
    MlmeInfoConnectRequestWorkitemCallback(pPort);
    RunMs(50);
    EXPECT_EQ(ConnectRequestsQueued(), 1u);
}

class DesiredBssType : public ConnectRequest {};

TEST_F(DesiredBssType, ValuesAreCheckedAndAnyIsInfrastructure) {
    struct Case {
        ULONG value;
        NDIS_STATUS status;
        ULONG stored;
    };
    // Only the three DOT11_BSS_TYPE values are taken (a negative or zero value is refused too).
    const Case cases[] = {{3, NDIS_STATUS_SUCCESS, 1},   {2, NDIS_STATUS_SUCCESS, 2}, {4, kInvalidData, 2},
                          {0xFFFFFFFF, kInvalidData, 2}, {0, kInvalidData, 2},        {1, NDIS_STATUS_SUCCESS, 1}};
    // The order of the cases matters: the stored 2 must survive the three refused values, and the
    // last case leaves 1, which the port type check after the loop relies on.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(MlmeInfoSetDesiredBssType(pAd, pPort, c.value), c.status);
        EXPECT_EQ(pAd->StaCfg.BssType, c.stored);
    }
    pPort->PortType = PORT_TYPE_EXT_AP;
    // The value 2 is valid in itself, so this refusal comes from the port type alone.
    EXPECT_EQ(MlmeInfoSetDesiredBssType(pAd, pPort, 2), kInvalidOid);
    EXPECT_EQ(pAd->StaCfg.BssType, 1u);
}

TEST_F(DesiredBssType, IndependentMeansRsnaPskWithCcmpOnly) {
    pPort->PortCfg.AuthMode = 1;
    ASSERT_EQ(MlmeInfoSetDesiredBssType(pAd, pPort, 2), NDIS_STATUS_SUCCESS);
    // A reference, so the later checks through it see the settings after each further call.
    const PORT_CFG& c = pPort->PortCfg;
    EXPECT_EQ(c.AuthMode, 7u);
    EXPECT_EQ(c.UnicastCipherAlgorithm, 4u);
    EXPECT_EQ(c.MulticastCipherAlgorithmCount, 1u);
    EXPECT_EQ(c.MulticastCipherAlgorithmList[0], 4u);
    EXPECT_EQ(c.MulticastCipherAlgorithm, 4u);

    // The same type again leaves the settings alone.
    pPort->PortCfg.AuthMode = 1;
    ASSERT_EQ(MlmeInfoSetDesiredBssType(pAd, pPort, 2), NDIS_STATUS_SUCCESS);
    EXPECT_EQ(pPort->PortCfg.AuthMode, 1u);

    // Going back to infrastructure replaces the mode and the list again. The single group cipher
    // field names a cipher only while the list has one entry; with four it is 0.
    ASSERT_EQ(MlmeInfoSetDesiredBssType(pAd, pPort, 1), NDIS_STATUS_SUCCESS);
    EXPECT_EQ(c.AuthMode, 6u);
    EXPECT_EQ(c.MulticastCipherAlgorithmCount, 4u);
    const ULONG infra[4] = {4, 2, 5, 1};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(c.MulticastCipherAlgorithmList[i], infra[i]) << i;
    EXPECT_EQ(c.MulticastCipherAlgorithm, 0u) << "several enabled";
}

TEST_F(DesiredBssType, ASingleGroupOwnerKeepsItsType) {
    pPort->PortSubtype = PORTSUBTYPE_P2PGO;
    pPort->P2PCfg.P2PConnectState = 30;
    // The call reports success although the type is not stored, so the status alone does not tell
    // a caller that the type changed.
    EXPECT_EQ(MlmeInfoSetDesiredBssType(pAd, pPort, 2), NDIS_STATUS_SUCCESS);
    EXPECT_EQ(pAd->StaCfg.BssType, 1u);
}

TEST_F(DesiredBssType, TheCipherDefaultsFollowTheAuthenticationMode) {
    struct Case {
        ULONG auth, bssType, unicast;
        std::vector<ULONG> list;
    };
    const Case cases[] = {
        {1, 1, 0x101, {0x101, 5, 1, 0}},
        {2, 1, 0x101, {0x101, 5, 1}},
        {4, 1, 4, {4, 2, 5, 1}},
        {0x80000001, 1, 4, {4, 2, 5, 1}},
        {3, 2, 4, {4}},
        {5, 1, 0x55, {}},  // WPA-None: unchanged, none listed
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.auth);
        pPort->PortCfg.AuthMode = c.auth;
        // A marker that is no default of any mode: it shows whether the call wrote the field, and
        // in the last case that it did not.
        pPort->PortCfg.UnicastCipherAlgorithm = 0x55;
        pAd->StaCfg.BssType = c.bssType;
        ZPMPSetDefaultCipher(pAd, pPort);
        EXPECT_EQ(pPort->PortCfg.UnicastCipherAlgorithm, c.unicast);
        // Stops the test on a different count, so the loop compares only entries that are in use.
        ASSERT_EQ(pPort->PortCfg.MulticastCipherAlgorithmCount, c.list.size());
        for (size_t i = 0; i < c.list.size(); ++i) EXPECT_EQ(pPort->PortCfg.MulticastCipherAlgorithmList[i], c.list[i]);
    }
    // A SoftAP takes the access point's own mode word.
    pPort->PortSubtype = PORTSUBTYPE_DRIVER_AP;
    pPort->PortCfg.AuthMode = 1;
    // The two mode words lead to different ciphers: 1 on the port would give 0x101, as in the
    // first case above, while 7 gives 4. The 4 checked below therefore comes from the access
    // point's word.
    pPort->SoftAP.ApCfg.AuthMode = 7;
    pAd->StaCfg.BssType = 1;
    ZPMPSetDefaultAuthAlgo(pAd, pPort);
    EXPECT_EQ(pPort->PortCfg.AuthMode, 1u) << "only station subtypes get the default mode";
    EXPECT_EQ(pPort->PortCfg.UnicastCipherAlgorithm, 4u);
}

}  // namespace test_connect_request
}  // namespace kxtest
