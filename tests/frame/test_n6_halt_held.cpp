// Halt with a received frame that NDIS never returned: the frame, its receive context and the driver's
// record behind the NBL stay readable after halt (ASan sees any of them freed). In a binary of its own: what
// halt keeps is never freed, by design, and would count against the allocation sweeps of the other tests.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "driver/datapath/rx_cfg.h"
#include "driver/frame/n6_driver.h"
#include "driver/frame/n6_rx_indicate.h"
#include "driver/frame/port.h"
#include "driver/usb/hif_cfg.h"
#include "platform/ndis/nbl_host.h"
#include "platform/trace/trace_host.h"
#include "tests/support/driver_host.h"

namespace test_n6_halt_held {

// A frame NDIS never returns: halt gives up waiting for it but frees nothing the NBL reaches (its record
// in the receive block, the receive buffer its bytes lie in); reading it after halt is clean under ASan.
TEST(N6HaltHeldNbl, AFrameStillHeldByNdisKeepsWhatItReaches) {
    kxtest::DriverHost host(7, &DriverEntry);
    ASSERT_EQ(host.Start(), NDIS_STATUS_SUCCESS);
    PADAPTER pAd = host.Adapter();
    kxsim::NbHostReset();
    pAd->MiniportState = 2;
    const std::vector<uint8_t> frame = {0x08, 0x02, 0,    0, 0x02, 1, 1,    1,    1,    1,    0x02, 2,
                                        2,    2,    2,    2, 0x02, 3, 3,    3,    3,    3,    0x10, 0,
                                        0xAA, 0xAA, 0x03, 0, 0,    0, 0x08, 0x00, 0x45, 0x00, 0x11, 0x22};
    PUCHAR pBuffer = pAd->pHifCfg->RxContext[0].TransferBuffer;
    ASSERT_NE(pBuffer, nullptr);
    memcpy(pBuffer + 64, frame.data(), frame.size());
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    Ndis6CommonReportEthFrameToLLC(pAd, pAd->PortList[0], pBuffer + 64, static_cast<ULONG>(frame.size()), 0, FALSE,
                                   TRUE);
    KeLowerIrql(old);
    auto held = kxsim::NdisHostTakeHeldNbls();
    ASSERT_EQ(held.size(), 1u);
    PNET_BUFFER_LIST nbl = held[0];

    host.HaltAdapter();
    EXPECT_TRUE(kxsim::TraceContains("still held by NDIS"));
    // What NDIS may still touch: the bytes, the receive context, the driver's record behind the NBL.
    EXPECT_EQ(kxsim::NbBytes(NET_BUFFER_LIST_FIRST_NB(nbl)), frame);
    auto* ctx = static_cast<DOT11_EXTSTA_RECV_CONTEXT*>(NET_BUFFER_LIST_INFO(nbl, MediaSpecificInformation));
    ASSERT_NE(ctx, nullptr);
    EXPECT_EQ(ctx->Header.Revision, DOT11_EXTSTA_RECV_CONTEXT_REVISION_1);
    auto* rec = static_cast<RX_INDICATE_BUFFER*>(nbl->MiniportReserved[0]);
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(rec->pNetBufferList, nbl);
}

}  // namespace test_n6_halt_held
