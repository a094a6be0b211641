// The operating system's run-state calls against pennoc: the hang check every 6 s of virtual time, and a
// device pulled out in the middle of traffic (sends, OID requests, returns of indicated frames), after which
// the adapter halts cleanly, every send NBL and OID request has been completed exactly once, and the
// receive side stops asking for bulk-in pipe resets.
#include <gtest/gtest.h>

#include <vector>

#include "host/native_wifi_os.h"
#include "platform/kernel/sim_kernel.h"
#include "platform/trace/trace_host.h"
#include "tests/support/host_fixture.h"
#include "tests/support/trace_probe.h"

namespace test_os_run_state {

using Bytes = std::vector<uint8_t>;

constexpr NDIS_OID kOidGenCurrentAddress = 0x01010102;
constexpr NDIS_OID kOidDot11ScanRequest = 0x0D01030B;

Bytes DataFrame(uint8_t fill) {
    Bytes f = {0x08, 0x01, 0, 0, 0x02, 1, 1, 1, 1, 1, 0x02, 2, 2, 2, 2, 2, 0x02, 3, 3, 3, 3, 3, 0x10, 0};
    const Bytes snap = {0xAA, 0xAA, 0x03, 0, 0, 0, 0x08, 0x00};
    f.insert(f.end(), snap.begin(), snap.end());
    f.insert(f.end(), 64, fill);
    return f;
}

// Bulk-in pipe resets the command thread ran since the mark.
size_t BulkInResets(size_t mark) { return kxtest::CountTraces(mark, "Reset BulkIn Pipe from Pipe"); }

class OsRunState : public kxtest::HostFixture {};

TEST_F(OsRunState, HangChecksEverySixSecondsStayQuietWithoutSends) {
    host_.StartHangChecks();
    host_.Run(kxsim::Sec(61));
    EXPECT_EQ(host_.HangChecks(), 10u);
    EXPECT_EQ(host_.HangsReported(), 0u);
    EXPECT_EQ(host_.Resets(), 0u);
}

TEST_F(OsRunState, HangReportedByTheCheckIsFollowedByAReset) {
    // Sends outstanding with no completion: the snapshot, then ten checks without progress.
    pAd->PendingSendNblCount = 1;
    pAd->SendCompleteCount = 3;
    pAd->bNeedIndicateScanStatus = 1;
    host_.StartHangChecks();
    host_.Run(kxsim::Sec(6 * 11 + 1));
    EXPECT_EQ(host_.HangsReported(), 1u);
    EXPECT_EQ(host_.Resets(), 1u);
    EXPECT_EQ(pAd->bNeedIndicateScanStatus, 0);  // the reset ended the scan
    pAd->PendingSendNblCount = 0;
}

TEST_F(OsRunState, SurpriseRemovalInTheMiddleOfTrafficLeavesNothingBehind) {
    size_t sent = 0;
    {
        kxhost::NativeWifiOs os(host_);
        os.SetOidWait(kxsim::Ms(500));
        os.StartReturning(kxsim::Ms(3));
        host_.StartHangChecks();
        int cancelId = 0;
        auto traffic = [&](int rounds) {
            for (int i = 0; i < rounds; ++i) {
                os.Send({DataFrame(static_cast<uint8_t>(i)), DataFrame(0xEE)}, {16, 40}, 0, 0, 0, &cancelId);
                sent += 2;
                os.Query(kOidGenCurrentAddress, 6);
                os.Set(kOidDot11ScanRequest, Bytes(8, 0));
                if (i % 3 == 0) os.CancelSends(&cancelId);
                host_.Run(kxsim::Ms(7));
            }
        };
        traffic(20);
        // Pulled: the bus fails every transfer from now on, before NDIS tells the driver.
        host_.Bus()->Unplug();
        size_t mark = kxtest::TraceMark();
        host_.Run(kxsim::Ms(100));
        // Until the driver hears of it, each failed read asks for a pipe reset.
        const size_t resetsBeforeNotice = BulkInResets(mark);
        EXPECT_GT(resetsBeforeNotice, 0u);
        host_.SurpriseRemove();
        mark = kxtest::TraceMark();
        traffic(20);
        host_.Run(kxsim::Sec(13));
        // Requests after the removal are refused, not left pending.
        const kxhost::OidResult r = os.Query(kOidGenCurrentAddress, 6);
        EXPECT_FALSE(r.pending);
        EXPECT_EQ(r.status, NDIS_STATUS_FAILURE);
        EXPECT_EQ(BulkInResets(mark), 0u) << resetsBeforeNotice << " resets before the PnP notice";
        EXPECT_TRUE(KX_TEST_FLAG(pAd, fZPMP_ADAPTER_SURPRISE_REMOVED));
        EXPECT_EQ(host_.HangsReported(), 0u);
        // Every send NBL came back exactly once, and no OID completion was stray.
        EXPECT_EQ(os.TakeSendCompletions().size(), sent);
        EXPECT_EQ(os.OutstandingSends(), 0u);
        EXPECT_EQ(os.StraySendCompletions(), 0u);
        EXPECT_EQ(os.StrayOidCompletions(), 0u);
        os.StopReturning();
        os.ReturnHeldNow();
    }
    // TearDown: the halt (as surprise-removed) frees everything.
}

}  // namespace test_os_run_state
