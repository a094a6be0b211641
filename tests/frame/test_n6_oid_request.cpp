// The OID request entry: screening by adapter state and port, the four requests with side effects before
// dispatch, and which pending requests each completion kind may complete.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "driver/chip/hw_register.h"
#include "driver/frame/n6_driver.h"
#include "driver/frame/nic_cfg.h"
#include "platform/ndis/ndis_oid.h"
#include "platform/ndis/ndis_oid_host.h"
#include "tests/support/host_fixture.h"

namespace test_n6_oid_request {

// Calls the OID entry, the pending-request completion and the dispatch begin/end pair directly on
// an adapter brought up by the host fixture. Requests are locals built by Set, and results are
// read in two places: fields of pNicCfg (ScanRequest, PendingOidRequest, DevicePowerState) and the
// list of completions the simulated NDIS records. Taking a completion removes it from that list,
// so a test can first collect what it expects and then require the list to be empty. The pending
// slot holds a bare pointer to a local, so the table tests that fill it clear it before the local
// goes out of scope.
constexpr NDIS_OID kOidPnpSetPower = 0xFD010101;
constexpr NDIS_OID kOidDot11ScanRequest = 0x0D01030B;
constexpr NDIS_OID kOidDot11NicPowerState = 0x0D010311;
constexpr NDIS_OID kOidDot11ResetRequest = 0x0D010310;
constexpr NDIS_OID kZevOidN6QueryHardwareRegister = 0xFF0C0008;
constexpr NDIS_OID kZevOidN5QueryHardwareRegister = 0x0D710105;
constexpr NDIS_OID kOidGenCurrentAddress = 0x01010102;
// The literal has its top bit set and does not fit a signed 32-bit value, while NDIS_STATUS is
// signed; the cast gives both sides of the comparisons below the same type.
constexpr NDIS_STATUS kMediaInUse = static_cast<NDIS_STATUS>(0xC0232001);

class OidEntry : public kxtest::HostFixture {
  protected:
    void SetUp() override {
        kxtest::HostFixture::SetUp();
        // Drops whatever bring-up completed, so that later checks for an empty list or for exactly
        // one completion count the test's own requests.
        kxsim::NdisHostTakeOidCompletions();
    }
    // The buffer is referenced, not copied, so the caller keeps it alive as long as the request.
    // The structure is zeroed first, which means a non-zero BytesNeeded seen later was written by
    // the driver.
    NDIS_OID_REQUEST Set(NDIS_OID oid, void* buffer, UINT length, NDIS_PORT_NUMBER port = 0) {
        NDIS_OID_REQUEST r{};
        r.RequestType = NdisRequestSetInformation;
        r.PortNumber = port;
        r.DATA.SET_INFORMATION.Oid = oid;
        r.DATA.SET_INFORMATION.InformationBuffer = buffer;
        r.DATA.SET_INFORMATION.InformationBufferLength = length;
        return r;
    }
    // The by-value parameter doubles as the request's four-byte buffer, which is exactly the
    // smallest length the set-power request accepts.
    NDIS_STATUS SetPower(ULONG state) {
        NDIS_OID_REQUEST r = Set(kOidPnpSetPower, &state, sizeof(state));
        return N6OIDRequest(pAd, &r);
    }
};

TEST_F(OidEntry, RequestsAreScreenedByAdapterStateAndPort) {
    struct Case {
        const char* name;
        ULONG flags;
        NDIS_PORT_NUMBER port;
        NDIS_STATUS expect;
    };
    // The fourth row fixes the precedence: surprise removal alone gives NOT_ACCEPTED, but together
    // with the not-exist flag the answer is FAILURE. The last two rows set no flag, so the port
    // number alone causes the refusal.
    const Case cases[] = {
        {"gone", fZPMP_ADAPTER_NIC_NOT_EXIST, 0, NDIS_STATUS_FAILURE},
        {"halting", fZPMP_ADAPTER_HALT_IN_PROGRESS, 0, NDIS_STATUS_FAILURE},
        {"removed", fZPMP_ADAPTER_SURPRISE_REMOVED, 0, NDIS_STATUS_NOT_ACCEPTED},
        {"removed and gone", fZPMP_ADAPTER_SURPRISE_REMOVED | fZPMP_ADAPTER_NIC_NOT_EXIST, 0, NDIS_STATUS_FAILURE},
        {"port 1 of a healthy adapter", 0, 1, NDIS_STATUS_FAILURE},
        {"port far out", 0, 4000, NDIS_STATUS_FAILURE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The bits are added here and taken out again at the end of the pass, so no case inherits
        // the state of the one before. For the port rows the mask is 0 and both steps leave Flags
        // as it was.
        pAd->Flags |= c.flags;
        // A scan request would be recorded if the request got past the screening.
        pAd->pNicCfg->ScanRequest = nullptr;
        NDIS_OID_REQUEST r = Set(kOidDot11ScanRequest, nullptr, 0, c.port);
        EXPECT_EQ(N6OIDRequest(pAd, &r), c.expect);
        EXPECT_EQ(pAd->pNicCfg->ScanRequest, nullptr);
        pAd->Flags &= ~c.flags;
    }
    // The same request on port 0 gets past it.
    NDIS_OID_REQUEST r = Set(kOidDot11ScanRequest, nullptr, 0, 0);
    // The status is ignored on purpose: the recorded pointer is the proof that screening was
    // passed, whatever the scan itself answers.
    N6OIDRequest(pAd, &r);
    EXPECT_EQ(pAd->pNicCfg->ScanRequest, &r);
}

TEST_F(OidEntry, ScanRequestsAreRefusedWhileTheAdapterCannotScanAndStillRecorded) {
    struct Case {
        const char* name;
        void (*set)(PADAPTER);
        NDIS_STATUS expect;
    };
    // The states live in different fields, so each row carries a captureless lambda, which
    // converts to the plain function pointer in Case. Reset has a status of its own; the other
    // three share the in-use status. MiniportState 1 is the value a pause leaves behind, and a
    // restart sets 2.
    const Case cases[] = {
        {"reset", [](PADAPTER a) { a->Flags |= fZPMP_ADAPTER_RESET_IN_PROGRESS; }, NDIS_STATUS_RESET_IN_PROGRESS},
        {"paused", [](PADAPTER a) { a->MiniportState = 1; }, kMediaInUse},
        {"scan pending", [](PADAPTER a) { a->bNeedIndicateScanStatus = 1; }, kMediaInUse},
        {"not in D0", [](PADAPTER a) { a->pNicCfg->DevicePowerState = NdisDeviceStateD2; }, kMediaInUse},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Flags and MiniportState are saved because their starting values are not fixed here; the
        // scan flag and the power state go back to the known idle values 0 and D0.
        const ULONG flags = pAd->Flags;
        const ULONG state = pAd->MiniportState;
        c.set(pAd);
        NDIS_OID_REQUEST r = Set(kOidDot11ScanRequest, nullptr, 0);
        EXPECT_EQ(N6OIDRequest(pAd, &r), c.expect);
        EXPECT_EQ(pAd->pNicCfg->ScanRequest, &r);
        pAd->Flags = flags;
        pAd->MiniportState = state;
        pAd->bNeedIndicateScanStatus = 0;
        pAd->pNicCfg->DevicePowerState = NdisDeviceStateD0;
    }
}

TEST_F(OidEntry, SetPowerNeedsFourBytes) {
    // Three is the longest length still refused, one byte under the limit.
    for (UINT length : {0u, 1u, 3u}) {
        SCOPED_TRACE(length);
        // D3 differs from the current D0, so a driver that acted on a short buffer would show up
        // in the DevicePowerState check.
        ULONG state = NdisDeviceStateD3;
        NDIS_OID_REQUEST r = Set(kOidPnpSetPower, &state, length);
        EXPECT_EQ(N6OIDRequest(pAd, &r), NDIS_STATUS_INVALID_LENGTH);
        EXPECT_EQ(r.DATA.SET_INFORMATION.BytesNeeded, 4u);
        EXPECT_EQ(pAd->pNicCfg->DevicePowerState, static_cast<ULONG>(NdisDeviceStateD0));
    }
    // Here the length is sufficient and the pointer is null; the request is refused with the same
    // status as a short one.
    NDIS_OID_REQUEST none = Set(kOidPnpSetPower, nullptr, 4);
    EXPECT_EQ(N6OIDRequest(pAd, &none), NDIS_STATUS_INVALID_LENGTH);
}

TEST_F(OidEntry, SetPowerToD3DuringAScanCompletesTheScanFirst) {
    pAd->bNeedIndicateScanStatus = 1;
    pAd->ScanPortNumber = 0;
    // The scan is stepping channels: its timer is armed and the port is on a scan channel.
    PlatformSetTimer(pPort, &pPort->Mlme.ScanTimeoutTimer, 5000);
    // Stops the test if the timer never started, since the later check that it is no longer set
    // would then prove nothing.
    ASSERT_TRUE(pPort->Mlme.ScanTimeoutTimer.bTimerSet);
    pPort->ScaningChannel = 6;
    // A scan request left pending is completed by that scan's end.
    NDIS_OID_REQUEST scan = Set(kOidDot11ScanRequest, nullptr, 0);
    // Put straight into the slot instead of being sent through the entry, so the test controls
    // exactly what is pending when the power request arrives.
    pAd->pNicCfg->PendingOidRequest = &scan;
    SetPower(NdisDeviceStateD3);
    EXPECT_FALSE(pPort->Mlme.ScanTimeoutTimer.bTimerSet);
    EXPECT_EQ(pPort->ScaningChannel, 0);
    EXPECT_EQ(pAd->bNeedIndicateScanStatus, 0);
    EXPECT_EQ(pAd->pNicCfg->DevicePowerState, static_cast<ULONG>(NdisDeviceStateD3));
    // Starts as PENDING so that the SUCCESS check below can pass only if the completion wrote it.
    NDIS_STATUS done = NDIS_STATUS_PENDING;
    EXPECT_TRUE(kxsim::NdisHostTakeOidCompletion(&scan, &done));
    EXPECT_EQ(done, NDIS_STATUS_SUCCESS);
    // Back to D0: scans are taken again.
    SetPower(NdisDeviceStateD0);
    EXPECT_EQ(pAd->pNicCfg->DevicePowerState, static_cast<ULONG>(NdisDeviceStateD0));
    NDIS_OID_REQUEST r = Set(kOidDot11ScanRequest, nullptr, 0);
    // Checks just that the in-use refusal is gone; any other status is accepted.
    EXPECT_NE(N6OIDRequest(pAd, &r), kMediaInUse);
}

TEST_F(OidEntry, ResetRequestOnPortZeroAbortsTheScan) {
    pAd->bNeedIndicateScanStatus = 1;
    pAd->ScanPortNumber = 0;
    NDIS_OID_REQUEST r = Set(kOidDot11ResetRequest, nullptr, 0);
    N6OIDRequest(pAd, &r);
    EXPECT_EQ(pAd->bNeedIndicateScanStatus, 0);
}

TEST_F(OidEntry, EachCompletionKindCompletesOnlyItsOwnPendingRequests) {
    // Includes values that no row lists, such as 2, 5, 9 and all ones, so an unknown kind must
    // complete nothing.
    const ULONG kinds[] = {0, 1, 2, 3, 4, 5, 8, 9, 0xFFFFFFFF};
    struct Row {
        NDIS_OID oid;
        std::vector<ULONG> completing;  // the kinds that complete it
    };
    // Read as a matrix of six OIDs by nine kinds. A scan request, for example, must complete for
    // kinds 0 and 4 and stay pending for the other seven; the address OID has an empty list and
    // must survive all nine.
    const Row rows[] = {
        {kOidDot11ScanRequest, {0, 4}},        {kOidPnpSetPower, {1}},  // never by a scan indication (kind 4)
        {kOidDot11NicPowerState, {3}},         {kZevOidN6QueryHardwareRegister, {8}},
        {kZevOidN5QueryHardwareRegister, {8}}, {kOidGenCurrentAddress, {}},
    };
    for (const Row& row : rows) {
        for (ULONG kind : kinds) {
            SCOPED_TRACE(testing::Message() << std::hex << row.oid << " kind " << kind);
            NDIS_OID_REQUEST r = Set(row.oid, nullptr, 0);
            pAd->pNicCfg->PendingOidRequest = &r;
            const bool completes =
                std::find(row.completing.begin(), row.completing.end(), kind) != row.completing.end();
            // Comparing with FALSE turns the driver's BOOLEAN into a bool, so that any non-zero
            // value counts as completed.
            EXPECT_EQ(N6CompletePendingOid(pAd, kind, NDIS_STATUS_SUCCESS) != FALSE, completes);
            NDIS_STATUS done = NDIS_STATUS_PENDING;
            EXPECT_EQ(kxsim::NdisHostTakeOidCompletion(&r, &done), completes);
            // A request not completed stays pending.
            EXPECT_EQ(pAd->pNicCfg->PendingOidRequest, completes ? nullptr : &r);
            // The request dies at the end of the pass, and one that was not completed is still in
            // the slot.
            pAd->pNicCfg->PendingOidRequest = nullptr;
        }
    }
    // Nothing pending: every kind returns FALSE and completes nothing.
    for (ULONG kind : kinds) EXPECT_FALSE(N6CompletePendingOid(pAd, kind, NDIS_STATUS_SUCCESS));
    EXPECT_TRUE(kxsim::NdisHostTakeOidCompletions().empty());
}

TEST_F(OidEntry, APendingRequestIsCompletedOnceWithTheCallersStatus) {
    ULONG state = NdisDeviceStateD3;
    NDIS_OID_REQUEST r = Set(kOidPnpSetPower, &state, sizeof(state));
    pAd->pNicCfg->PendingOidRequest = &r;
    EXPECT_TRUE(N6CompletePendingOid(pAd, N6_COMPLETE_OID_SET_POWER, NDIS_STATUS_RESOURCES));
    // The first call emptied the slot, so this one finds nothing to complete, and its SUCCESS must
    // not replace the status already delivered.
    EXPECT_FALSE(N6CompletePendingOid(pAd, N6_COMPLETE_OID_SET_POWER, NDIS_STATUS_SUCCESS));
    auto all = kxsim::NdisHostTakeOidCompletions();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].request, &r);
    EXPECT_EQ(all[0].status, NDIS_STATUS_RESOURCES);
}

// A request is stored before its dispatch: a completion that comes while the dispatch runs (its work done on
// another processor) is the request's answer when the dispatch returns PENDING, given once and never as a
// completion; a dispatch that answers in place keeps its own answer. Either way the slot ends empty, or holds
// again the request that was pending before.
TEST_F(OidEntry, ACompletionDuringTheDispatchIsAnsweredOnce) {
    // The dispatch field is the status handed to N6OidDispatchEnd as if a handler had returned it;
    // answer is what that call must give back to the caller.
    struct Case {
        const char* name;
        NDIS_STATUS dispatch;
        bool olderPending;
        NDIS_STATUS answer;
    } cases[] = {
        {"pending, completed meanwhile", NDIS_STATUS_PENDING, false, NDIS_STATUS_RESOURCES},
        {"answered in place", NDIS_STATUS_SUCCESS, false, NDIS_STATUS_SUCCESS},
        {"answered in place while another pends", NDIS_STATUS_INVALID_DATA, true, NDIS_STATUS_INVALID_DATA},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CR_ACCESS cr{};
        NDIS_OID_REQUEST r = Set(kZevOidN6QueryHardwareRegister, &cr, sizeof(cr));
        // Set fills the set-information member of the DATA union. The query member begins with the
        // same OID, buffer and length fields, so changing the type is enough to make a valid
        // query.
        r.RequestType = NdisRequestQueryInformation;
        ULONG state = NdisDeviceStateD3;
        // A set-power request is not completed by the hardware-register kind, so the completion
        // below can match only the request being dispatched.
        NDIS_OID_REQUEST older = Set(kOidPnpSetPower, &state, sizeof(state));
        pAd->pNicCfg->PendingOidRequest = c.olderPending ? &older : nullptr;
        N6OidDispatchBegin(pAd, &r);
        // RESOURCES differs from all three dispatch statuses, which shows whose status wins: with
        // PENDING, End returns RESOURCES; with SUCCESS or INVALID_DATA, it returns the dispatch's
        // own.
        EXPECT_TRUE(N6CompletePendingOid(pAd, N6_COMPLETE_OID_HW_REGISTER, NDIS_STATUS_RESOURCES));
        EXPECT_EQ(N6OidDispatchEnd(pAd, &r, c.dispatch), c.answer);
        EXPECT_TRUE(kxsim::NdisHostTakeOidCompletions().empty());
        EXPECT_EQ(pAd->pNicCfg->PendingOidRequest, c.olderPending ? &older : nullptr);
        pAd->pNicCfg->PendingOidRequest = nullptr;
    }
    // Not completed meanwhile: the request stays pending and its completion comes later, once.
    CR_ACCESS cr{};
    NDIS_OID_REQUEST r = Set(kZevOidN6QueryHardwareRegister, &cr, sizeof(cr));
    r.RequestType = NdisRequestQueryInformation;
    N6OidDispatchBegin(pAd, &r);
    EXPECT_EQ(N6OidDispatchEnd(pAd, &r, NDIS_STATUS_PENDING), NDIS_STATUS_PENDING);
    // After End has returned PENDING the caller is waiting, so the same call that was absorbed in
    // the loop above must now produce a real completion.
    EXPECT_TRUE(N6CompletePendingOid(pAd, N6_COMPLETE_OID_HW_REGISTER, NDIS_STATUS_SUCCESS));
    const auto all = kxsim::NdisHostTakeOidCompletions();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].request, &r);
    EXPECT_EQ(pAd->pNicCfg->PendingOidRequest, nullptr);
}

}  // namespace test_n6_oid_request

namespace test_n6_oid_request {

// The port's wake-up timer completes a pending set-power request when it fires, and nothing else.
TEST_F(OidEntry, TheWakeUpTimerCompletesOnlyAPendingSetPower) {
    struct Case {
        NDIS_OID oid;
        bool completes;
    } cases[] = {{kOidPnpSetPower, true}, {kOidDot11NicPowerState, false}, {kOidDot11ScanRequest, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.oid);
        NDIS_OID_REQUEST r = Set(c.oid, nullptr, 0);
        pAd->pNicCfg->PendingOidRequest = &r;
        PlatformSetTimer(pPort, &pPort->Mlme.WakeUpExecTimer, 10);
        // Runs three times the timer's delay, so the timer has fired before the slot is examined;
        // for the two rows that expect no completion, a shorter run would pass without testing
        // anything.
        host_.Run(kxsim::Ms(30));
        NDIS_STATUS done = NDIS_STATUS_PENDING;
        EXPECT_EQ(kxsim::NdisHostTakeOidCompletion(&r, &done), c.completes);
        if (c.completes) {
            EXPECT_EQ(done, NDIS_STATUS_SUCCESS);
        }
        EXPECT_EQ(pAd->pNicCfg->PendingOidRequest, c.completes ? nullptr : &r);
        pAd->pNicCfg->PendingOidRequest = nullptr;
    }
}

}  // namespace test_n6_oid_request
