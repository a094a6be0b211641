// The bus-neutral wrappers with logic: the address index, the radio-off drain and the receive restart.
#include <gtest/gtest.h>

#include <string>

#include "driver/frame/n6_driver.h"
#include "driver/frame/ndis_common.h"
#include "driver/frame/nic_cfg.h"
#include "driver/frame/port.h"
#include "driver/usb/hif_cfg.h"
#include "platform/kernel/sim_kernel.h"
#include "platform/trace/trace_host.h"
#include "platform/wdf/wdf_host.h"
#include "sim/device/firmware.h"
#include "tests/support/host_fixture.h"
#include "tests/support/trace_probe.h"

namespace test_bus_wrappers {

using kxtest::CountTraces;
using kxtest::TraceMark;

// If bit 0x02 of the first byte is clear, the index is 0. Otherwise it is the given number of bits
// above bit 1, plus 1. 0x0E >> 2 is 3: one bit keeps 1 and gives 2, two bits keep 3 and give 4.
// 0xFE with six bits gives 63 + 1 = 64.
TEST(MacAddrIndex, Cases) {
    PORT port{};
    struct Case {
        UCHAR first;
        UCHAR bits;
        UCHAR want;
    } cases[] = {{0x00, 1, 0}, {0x04, 1, 0}, {0x02, 1, 1}, {0x06, 1, 2}, {0x0E, 1, 2}, {0x0E, 2, 4}, {0xFE, 6, 64}};
    for (const auto& c : cases) {
        port.CurrentAddress[0] = c.first;
        EXPECT_EQ(NdisCommonGetMacAddrIndex(nullptr, &port, c.bits), c.want) << int(c.first) << "/" << int(c.bits);
    }
}

class BusWrapperTest : public kxtest::HostFixture {
  protected:
    BusWrapperTest() : HostFixture(5) {}
};

TEST_F(BusWrapperTest, RadioOffWhenAlreadyOffOnlyTraces) {
    pAd->Flags |= fZPMP_ADAPTER_RADIO_OFF;
    const size_t mark = TraceMark();
    // If the simulated clock has not moved after the call, the wrapper returned without waiting
    // for anything.
    const uint64_t t0 = kxsim::Now();
    const uint32_t commands = host_.Firmware()->State().radioCommands;
    NdisCommonRadioOff(pAd);
    EXPECT_EQ(kxsim::Now(), t0);
    EXPECT_EQ(host_.Firmware()->State().radioCommands, commands);
    EXPECT_EQ(CountTraces(mark, "Already in radio off, return"), 1u);
    EXPECT_EQ(CountTraces(mark, "PendingTx"), 0u);
    // The flag was set by hand while the firmware still has its radio on, so it is taken back
    // before the teardown.
    pAd->Flags &= ~fZPMP_ADAPTER_RADIO_OFF;
}

TEST_F(BusWrapperTest, RadioOffWithStuckBulkOutGivesUpAfterFiftyPasses) {
    pAd->RegistryCfg.TimeoutEnable = 1;
    pAd->pHifCfg->PendingTx[3] = 1;  // a bulk-out that never completes
    const size_t mark = TraceMark();
    const kxdev::FirmwareState before = host_.Firmware()->State();
    ASSERT_TRUE(before.radioOn);
    NdisCommonRadioOff(pAd);
    // The radio-off command reached the firmware, after the drain.
    const kxdev::FirmwareState after = host_.Firmware()->State();
    // Sent exactly once, even though the drain gave up with a transfer still pending.
    EXPECT_EQ(after.radioCommands, before.radioCommands + 1);
    EXPECT_FALSE(after.radioOn);
    EXPECT_EQ(CountTraces(mark, "Check Tx Bulkout complete Fail, Break this infinite loop"), 1u);
    EXPECT_EQ(CountTraces(mark, "PendingTx[3]=1"), 50u);
    // One less than the 50 passes: the last pass reports the failure and leaves the loop instead
    // of going round again.
    EXPECT_EQ(CountTraces(mark, "not AllBulkoutCompletet"), 49u);
    EXPECT_GE(CountTraces(mark, "Wait UDMA Tx/Rx to be idle"), 1u);
    EXPECT_TRUE(CountTraces(mark, "AllEndpointEmpty") >= 1u || CountTraces(mark, "EPOUT FIFO to empty Fail") == 1u);
    EXPECT_TRUE(pAd->Flags & fZPMP_ADAPTER_RADIO_OFF);
    // Clears the invented transfer, which nothing would ever complete, so that the teardown does
    // not find it pending.
    pAd->pHifCfg->PendingTx[3] = 0;
}

TEST_F(BusWrapperTest, RestartRecvPostsOneOrTwoSetsOfReads) {
    for (UCHAR irps : {UCHAR(1), UCHAR(2)}) {
        pAd->pNicCfg->NumOfBulkInIRP = irps;
        // The counter runs on between the two rounds, so the growth is compared: 2 reads for one
        // set, 4 for two.
        const ULONG before = pAd->pHifCfg->BulkInReq;
        NdisCommonRestartRecv(pAd);
        EXPECT_EQ(pAd->pHifCfg->BulkInReq - before, 2u * irps) << int(irps);  // one read on each bulk-in pipe per set
    }
}

// Stopping transmit marks it stopped (after the pending command packets, at most 1 s) and starting it clears
// the mark, also when a pipe fails to start.
TEST_F(BusWrapperTest, TransmitStopMarksAndStartClearsTheStoppedBit) {
    EXPECT_FALSE(KX_TEST_FLAG(pAd, fZPMP_ADAPTER_TX_STOPPED));
    pAd->pHifCfg->pPktCmdContext->IRPPending = 1;  // a command packet that never completes
    const size_t mark = TraceMark();
    NdisCommonWaitAndStopXmit(pAd);
    // Ten traces and then it gives up: the stop is bounded and sets the mark even though the
    // packet is still pending.
    EXPECT_EQ(CountTraces(mark, "wait for pending command packet in FW"), 10u);
    pAd->pHifCfg->pPktCmdContext->IRPPending = 0;
    EXPECT_TRUE(KX_TEST_FLAG(pAd, fZPMP_ADAPTER_TX_STOPPED));
    EXPECT_EQ(NdisCommonXmitStart(pAd), NDIS_STATUS_SUCCESS);
    EXPECT_FALSE(KX_TEST_FLAG(pAd, fZPMP_ADAPTER_TX_STOPPED));

    // Stops again, so that the mark is set before the start that is made to fail.
    NdisCommonWaitAndStopXmit(pAd);
    kxsim::WdfHostFailTargetStart(0x04, STATUS_UNSUCCESSFUL);
    EXPECT_NE(NdisCommonXmitStart(pAd), NDIS_STATUS_SUCCESS);
    // Passing success removes the fault for this pipe, which lets the last start below succeed.
    kxsim::WdfHostFailTargetStart(0x04, STATUS_SUCCESS);
    EXPECT_FALSE(KX_TEST_FLAG(pAd, fZPMP_ADAPTER_TX_STOPPED)) << "cleared whatever the bus answered";
    EXPECT_EQ(NdisCommonXmitStart(pAd), NDIS_STATUS_SUCCESS);
}

}  // namespace test_bus_wrappers
