// The indications on an adapter the host initialised: MLME initialisation leaves the sequence closed, the
// connection watchdog closes a connection whose completion never came, and the status indications reach
// the host's native Wi-Fi side in the NDIS_STATUS_INDICATION the operating system expects.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "driver/datapath/indicate.h"
#include "driver/frame/port.h"
#include "host/native_wifi_os.h"
#include "platform/kernel/sim_kernel.h"
#include "platform/ndis/nbl_host.h"
#include "tests/support/host_fixture.h"

namespace test_indicate_host {

constexpr NDIS_STATUS kConnStart = 0x40030004, kConnDone = 0x40030005, kAssocStart = 0x40030002,
                      kAssocDone = 0x40030003;

class IndicateHost : public kxtest::HostFixture {
  public:
    // The host keeps one growing log, so a test notes its length as the mark before acting and
    // gets back only the codes logged from there on, in order. A mark at or past the end gives an
    // empty list.
    std::vector<NDIS_STATUS> CodesSince(size_t mark) const {
        std::vector<NDIS_STATUS> out;
        const auto all = kxsim::NdisHostStatusIndications();
        for (size_t i = mark; i < all.size(); ++i) out.push_back(all[i].code);
        return out;
    }
    uint32_t Status(const kxsim::StatusIndicationRecord& r) const {
        // Zero is returned for a buffer too short to hold a status as well as for a real status of
        // zero, so only a non-zero expectation proves that the field was there.
        uint32_t v = 0;
        if (r.buffer.size() >= 8) std::memcpy(&v, r.buffer.data() + 4, 4);
        return v;
    }
};

TEST_F(IndicateHost, InitialisationLeavesAConnectionOrRoamingStartNext) {
    EXPECT_EQ(pPort->IndicateAllowMask, 17u);
    EXPECT_EQ(pPort->CurrentIndicateState, 0x8000u);
}

TEST_F(IndicateHost, AConnectionWithoutItsCompletionIsClosedAfterTwelveSeconds) {
    kxhost::NativeWifiOs os(host_);
    const size_t mark = os.Indications().size();
    pAd->bConnectRequestPending = 1;
    PlatformIndicateConnectionStart(pAd, pPort, 1, nullptr, nullptr, 0, 1);
    PlatformIndicateAssociationStart(pAd, pPort, nullptr, 1, 2);
    EXPECT_EQ(pAd->bConnectionInProgress, 1);
    // The two runs stop at 11.9 s and 12.1 s, so the deadline is pinned to within 100 ms on either
    // side.
    host_.Run(kxsim::Ms(11900));
    EXPECT_EQ(CodesSince(mark), (std::vector<NDIS_STATUS>{kConnStart, kAssocStart}));
    host_.Run(kxsim::Ms(200));
    const auto all = os.Indications();
    ASSERT_EQ(all.size(), mark + 4);
    // The watchdog closes the inner sequence first: the association opened last is completed
    // before the connection around it.
    EXPECT_EQ(all[mark + 2].code, kAssocDone);
    EXPECT_EQ(all[mark + 3].code, kConnDone);
    EXPECT_EQ(Status(all[mark + 3]), 6u);  // candidate list exhausted
    EXPECT_EQ(pAd->bConnectionInProgress, 0);
    for (size_t i = mark; i < all.size(); ++i) {
        EXPECT_EQ(all[i].header.Type, 0x98);
        EXPECT_EQ(all[i].header.Size, 112);
        EXPECT_EQ(all[i].source, host_.AdapterHandle());
        EXPECT_EQ(all[i].port, 0u);
    }
}

TEST_F(IndicateHost, ACompletedConnectionIsNotClosedByTheWatchdog) {
    const size_t mark = kxsim::NdisHostStatusIndications().size();
    pAd->bConnectRequestPending = 1;
    PlatformIndicateConnectionStart(pAd, pPort, 1, nullptr, nullptr, 0, 1);
    PlatformIndicateConnectionCompletion(pAd, pPort, 0, 2);
    // 13 s lies beyond the 12 s deadline, so a watchdog still armed after the completion would add
    // codes to the list.
    host_.Run(kxsim::Ms(13000));
    EXPECT_EQ(CodesSince(mark), (std::vector<NDIS_STATUS>{kConnStart, kConnDone}));
}

}  // namespace test_indicate_host
