// The operating system cancels sends (NdisCancelSendNetBufferLists) while their frames wait in the driver:
// every NBL of the cancelled id is completed exactly once, those completed as aborted never reach the
// air (the access point's distribution system never sees them), those completed as sent reach it once,
// and the sends of another id all go, in order.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <vector>

#include "host/native_wifi_os.h"
#include "host/os_adhoc.h"
#include "host/os_connect.h"
#include "sim/device/chip_usb_device.h"
#include "sim/device/tx_device.h"
#include "sim/peers/ieee80211.h"
#include "tests/mlme/host_air_fixture.h"

namespace test_cancel_send_air {

using kxhost::Bytes;
using kxpeer::Mac;

constexpr uint16_t kEtherTypeTest = 0x88B5;
constexpr NDIS_STATUS kRequestAborted = static_cast<NDIS_STATUS>(0xC001000C);
const Mac kDsHost = {0x02, 0xD5, 0x00, 0x00, 0x00, 0x0C};

kxpeer::ApConfig Network() {
    kxpeer::ApConfig c;
    c.ssid = "kx-cancel-send";
    c.channel = 6;
    return c;
}

class CancelSendAir : public kxtest::HostOsApOnAir {
  protected:
    CancelSendAir() : HostOsApOnAir(9, 17, Network()) {}
};

// The body of frame `mark` of a run: the mark in its first two bytes.
Bytes Body(uint16_t mark) {
    Bytes b(120, static_cast<uint8_t>(mark * 7));
    b[0] = static_cast<uint8_t>(mark >> 8);
    b[1] = static_cast<uint8_t>(mark);
    return b;
}

TEST_F(CancelSendAir, CancelledFramesNeverReachTheAirAndEachNblCompletesOnce) {
    ASSERT_EQ(host_.Restart(), NDIS_STATUS_SUCCESS);
    kxhost::OsConnectProfile p;
    p.ssid = Network().ssid;
    const kxhost::OsConnectOutcome o = kxhost::OsConnect(host_, *os_, p, kxsim::Sec(12));
    ASSERT_TRUE(o.connected);
    const auto self = kxhost::OsCurrentAddress(*os_);
    ASSERT_TRUE(self.has_value());
    (void)os_->TakeSendCompletions();

    // The chip answers the next transfer of each data pipe late, so that what the stack sends meanwhile
    // waits in the driver's queues.
    for (uint8_t ep = kxdev::kEndpointFirmwareAndData1; ep <= kxdev::kEndpointData45; ++ep)
        host_.Chip()->InjectBulkFault(ep, kxdev::UsbFault::Slow, 1, kxsim::Ms(200));
    int idCancelled = 1;
    int idKept = 2;
    constexpr uint16_t kCancelled = 300;
    constexpr uint16_t kKept = 20;
    std::vector<Bytes> a;
    std::vector<Bytes> b;
    for (uint16_t m = 0; m < kCancelled; ++m)
        a.push_back(kxhost::ToDsDataFrame(Network().bssid, *self, kDsHost, kEtherTypeTest, Body(m)));
    for (uint16_t m = 0; m < kKept; ++m)
        b.push_back(kxhost::ToDsDataFrame(Network().bssid, *self, kDsHost, kEtherTypeTest, Body(1000 + m)));
    const size_t firstA = os_->Send(a, {}, 0, 0, 0, &idCancelled);
    const size_t firstB = os_->Send(b, {}, 0, 0, 0, &idKept);
    os_->CancelSends(&idCancelled);
    host_.Run(kxsim::Sec(2));

    std::map<size_t, std::vector<NDIS_STATUS>> completions;
    for (const kxhost::SendCompletion& c : os_->TakeSendCompletions()) completions[c.index].push_back(c.status);
    std::map<uint16_t, size_t> onAir;  // mark: times it reached the distribution system
    for (const kxpeer::Msdu& m : ap_->DsSink())
        if (m.payload.size() >= 10) ++onAir[static_cast<uint16_t>(m.payload[8] << 8 | m.payload[9])];
    size_t aborted = 0;
    for (uint16_t m = 0; m < kCancelled; ++m) {
        SCOPED_TRACE(m);
        const auto& st = completions[firstA + m];
        ASSERT_EQ(st.size(), 1u) << "each NBL completes exactly once";
        if (st[0] == kRequestAborted) {
            ++aborted;
            EXPECT_EQ(onAir[m], 0u) << "a cancelled frame went out";
        } else {
            EXPECT_EQ(st[0], NDIS_STATUS_SUCCESS);
            EXPECT_EQ(onAir[m], 1u) << "a frame completed as sent did not reach the network once";
        }
    }
    EXPECT_GT(aborted, 0u) << "no frame was still waiting in the driver when the cancel came";
    std::vector<uint16_t> keptOrder;
    for (const kxpeer::Msdu& m : ap_->DsSink())
        if (m.payload.size() >= 10 && (m.payload[8] << 8 | m.payload[9]) >= 1000)
            keptOrder.push_back(static_cast<uint16_t>(m.payload[8] << 8 | m.payload[9]));
    for (uint16_t m = 0; m < kKept; ++m) {
        SCOPED_TRACE(1000 + m);
        EXPECT_EQ(completions[firstB + m], std::vector<NDIS_STATUS>{NDIS_STATUS_SUCCESS});
    }
    std::vector<uint16_t> expectedOrder(kKept);
    for (uint16_t m = 0; m < kKept; ++m) expectedOrder[m] = static_cast<uint16_t>(1000 + m);
    EXPECT_EQ(keptOrder, expectedOrder);
}

}  // namespace test_cancel_send_air
