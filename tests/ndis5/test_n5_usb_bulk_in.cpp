// ostrel's transfer contexts and bulk-in reads on the emulated chip: the contexts and lengths the reads
// use (seen by the device), the hand-over and repost of a completed read, a completion after the cancel
// mark dropped, and a failed read repaired by the bulk-in reset command (both pipes aborted and reset,
// reception resumed).
#include <gtest/gtest.h>

#include "driver/chip/reg_access.h"
#include "driver/chip/udma_recovery.h"
#include "driver/datapath/tx_cfg.h"
#include "driver/datapath/tx_unit.h"
#include "driver/frame/cmd_thread.h"
#include "driver/frame/internal_cmd.h"
#include "driver/frame/ndis_common.h"
#include "driver/frame/nic_cfg.h"
#include "driver/p2p/p2p_ctrl.h"
#include "sim/device/chip_usb_device.h"
#include "tests/ndis5/n5_usb_fixture.h"

namespace test_n5_usb_bulk_in {

constexpr uint8_t kFramePipe = 0x84;
constexpr uint8_t kMacStatusPipe = 0x85;

// The emulated chip behind a recorder of every bulk-in read it is given (endpoint, buffer, length).
class ReadRecorder : public kxsim::UsbDeviceModel {
  public:
    explicit ReadRecorder(std::shared_ptr<kxdev::ChipUsbDevice> chip) : chip_(std::move(chip)) {}
    struct Read {
        uint8_t endpoint;
        const uint8_t* buffer;
        uint32_t length;
    };
    kxsim::UsbSpeed Speed() const override { return chip_->Speed(); }
    std::vector<uint8_t> DeviceDescriptor() const override { return chip_->DeviceDescriptor(); }
    std::vector<uint8_t> ConfigurationDescriptor() const override { return chip_->ConfigurationDescriptor(); }
    std::u16string Description() const override { return chip_->Description(); }
    void Attached(kxsim::UsbBus* bus) override { chip_->Attached(bus); }
    void Submit(const kxsim::UsbTransfer& t) override {
        if (t.in && t.endpoint != 0) reads.push_back({t.endpoint, t.buffer, t.length});
        // Register writes (vendor request 0x66, address in value and index) go into the order of events too.
        if (!t.in && t.endpoint == 0 && t.setup.bRequest == 0x66)
            events.push_back({0, (uint32_t{t.setup.wValue} << 16) | t.setup.wIndex});
        if (t.in && t.endpoint != 0) events.push_back({t.endpoint, 0});
        chip_->Submit(t);
    }
    void Ended(uint64_t id) override { chip_->Ended(id); }
    void SetConfiguration(uint8_t value) override { chip_->SetConfiguration(value); }
    void PipeReset(uint8_t endpoint) override { chip_->PipeReset(endpoint); }
    void PortCycled() override { chip_->PortCycled(); }
    std::vector<Read> reads;
    struct Event {
        uint8_t endpoint;  // 0: a register write
        uint32_t address;
    };
    std::vector<Event> events;

  private:
    std::shared_ptr<kxdev::ChipUsbDevice> chip_;
};

class N5BulkInTest : public kxtest::N5UsbFixture {
  protected:
    void SetUp() override {
        N5UsbFixture::SetUp();
        chip_ = std::make_shared<kxdev::ChipUsbDevice>();
        device_ = std::make_shared<ReadRecorder>(chip_);
        Attach(device_);
        ASSERT_EQ(N5UsbInterfaceStart(pAd), STATUS_SUCCESS);
        pHif = pAd->pHifCfg;
        pAd->pBusOps = &N5UsbBusOps;
        pAd->pfnBusCmdHandler = &N5UsbCmdBusHandler;
        KxInitInternalCmdQueues(pAd);
        ASSERT_EQ(N5UsbInitTransmit(pAd), STATUS_SUCCESS);
        ASSERT_EQ(N5UsbInitRecv(pAd), STATUS_SUCCESS);
        pAd->pNicCfg->NumOfBulkInIRP = 2;
    }
    void TearDown() override {
        N5UsbBulkCancelPendingBulkInIRP(pAd);
        kxsim::RunFor(kxsim::Ms(1));
        KxFlushInternalCmdQueue(pAd, &pHif->CmdQ, &pHif->CmdQLock);
        KxFreeInternalCmdPool(pAd);
        KxFreeMsgCmdPool(pAd);
        N5UsbFixture::TearDown();
    }
    // The receive restart: NumOfBulkInIRP data and MAC-status reads.
    void StartReads() {
        for (ULONG k = 0; k < pAd->pNicCfg->NumOfBulkInIRP; ++k) {
            N5UsbBulkReceive(pAd);
            N5UsbBulkReceiveMacStatus(pAd);
        }
    }
    void Deliver(uint8_t endpoint, size_t bytes) {
        chip_->QueueBulkIn(endpoint, std::vector<uint8_t>(bytes, 0x5A));
        kxsim::RunFor(kxsim::Us(500));
    }
    std::vector<ReadRecorder::Read> ReadsOn(uint8_t endpoint) const {
        std::vector<ReadRecorder::Read> v;
        for (const auto& r : device_->reads)
            if (r.endpoint == endpoint) v.push_back(r);
        return v;
    }
    const uint8_t* Buffer(ULONG index) const { return pHif->RxContext[index].TransferBuffer; }

    std::shared_ptr<kxdev::ChipUsbDevice> chip_;
    std::shared_ptr<ReadRecorder> device_;
    HIF_CFG* pHif = nullptr;
};

TEST_F(N5BulkInTest, ContextsAreMadeOnceWithTheirPipesAndPackets) {
    EXPECT_EQ(pHif->TxContext[3].BulkOutPipeId, 3);
    EXPECT_EQ(pHif->TxContext[4].BulkOutPipeId, 4);  // the ring index: its packets go to position 5
    EXPECT_EQ(pHif->TxContext[5].BulkOutPipeId, 5);
    const CHAR stack = static_cast<CHAR>(pHif->NextDeviceObject->StackSize + 1);
    for (ULONG i = 0; i < NUM_OF_RX_CONTEXT; ++i) {
        ASSERT_NE(pHif->RxContext[i].pPrivate->pIrp, nullptr) << i;
        EXPECT_EQ(pHif->RxContext[i].pPrivate->pIrp->StackCount, stack);
        EXPECT_EQ(pHif->RxContext[i].BufferSize, i < RX_RING_SIZE ? RX_BUFFER_SIZE : RX_MAC_STATUS_BUFFER_SIZE);
    }
    EXPECT_NE(pPriv->PktCmdContext.pIrp[1], nullptr);
    EXPECT_EQ(pPriv->NullContext.pIrp[1], nullptr);
}

TEST_F(N5BulkInTest, ReadsUseTheirContextsAndLengths) {
    StartReads();
    const auto frames = ReadsOn(kFramePipe);
    const auto status = ReadsOn(kMacStatusPipe);
    ASSERT_EQ(frames.size(), 2u);
    ASSERT_EQ(status.size(), 2u);
    // The first data read uses context 30, the second context 0; MAC status 32 then 33.
    EXPECT_EQ(frames[0].buffer, Buffer(30));
    EXPECT_EQ(frames[1].buffer, Buffer(0));
    EXPECT_EQ(status[0].buffer, Buffer(32));
    EXPECT_EQ(status[1].buffer, Buffer(33));
    for (const auto& r : frames) EXPECT_EQ(r.length, RX_BUFFER_SIZE);
    for (const auto& r : status) EXPECT_EQ(r.length, RX_MAC_STATUS_BUFFER_SIZE);
    EXPECT_EQ(chip_->PendingBulkIn(kFramePipe), 2u);
    EXPECT_EQ(chip_->PendingBulkIn(kMacStatusPipe), 2u);

    // At full speed (64-byte packets) data reads ask 4,096 bytes; MAC-status reads stay at 2,048.
    N5UsbBulkCancelPendingBulkInIRP(pAd);
    kxsim::RunFor(kxsim::Ms(1));
    EXPECT_EQ(chip_->PendingBulkIn(kFramePipe), 0u);
    pHif->BulkInMaxPacketSize = 64;
    device_->reads.clear();
    StartReads();
    for (const auto& r : ReadsOn(kFramePipe)) EXPECT_EQ(r.length, 4096u);
    for (const auto& r : ReadsOn(kMacStatusPipe)) EXPECT_EQ(r.length, RX_MAC_STATUS_BUFFER_SIZE);
}

TEST_F(N5BulkInTest, CompletedReadIsHandedOverAndReposted) {
    StartReads();
    const ULONG parsed = pAd->RxBufferCount;
    device_->reads.clear();
    Deliver(kFramePipe, 100);
    EXPECT_EQ(pAd->RxBufferCount, parsed + 1);
    // The chip filled the oldest read (context 30); the repost took the next context in turn.
    ASSERT_EQ(ReadsOn(kFramePipe).size(), 1u);
    EXPECT_EQ(ReadsOn(kFramePipe)[0].buffer, Buffer(1));
    EXPECT_EQ(chip_->PendingBulkIn(kFramePipe), 2u);
    Deliver(kMacStatusPipe, 40);
    EXPECT_EQ(pAd->RxBufferCount, parsed + 2);
    EXPECT_EQ(chip_->PendingBulkIn(kMacStatusPipe), 2u);
    // With the radio off a completed read is processed, and nothing is posted after it.
    KX_SET_FLAG(pAd, fZPMP_ADAPTER_RADIO_OFF);
    Deliver(kFramePipe, 100);
    EXPECT_EQ(pAd->RxBufferCount, parsed + 3);
    EXPECT_EQ(chip_->PendingBulkIn(kFramePipe), 1u);
    KX_CLEAR_FLAG(pAd, fZPMP_ADAPTER_RADIO_OFF);
}

TEST_F(N5BulkInTest, CompletionAfterTheCancelMarkIsDropped) {
    StartReads();
    const ULONG parsed = pAd->RxBufferCount;
    const size_t reads = device_->reads.size();
    // The cancel routine's mark lands on context 30; the chip's data completes that read before any cancel.
    InterlockedExchange(&pHif->RxContext[30].pPrivate->IrpState, N5_IRP_STATE_CANCEL);
    Deliver(kFramePipe, 100);
    EXPECT_EQ(pAd->RxBufferCount, parsed);
    EXPECT_EQ(device_->reads.size(), reads);  // nothing reposted
    EXPECT_EQ(chip_->PendingBulkIn(kFramePipe), 1u);
    EXPECT_EQ(pHif->PendingRx, 1);
    EXPECT_EQ(pHif->RxContext[30].InUse, 0);
    EXPECT_EQ(pHif->RxContext[30].Readable, 0);
}

TEST_F(N5BulkInTest, FailedReadResetsBothPipesAndReceptionResumes) {
    pAd->InitProgress.bInitComplete = TRUE;
    chip_->InjectBulkFault(kFramePipe, kxdev::UsbFault::Error, 1);
    StartReads();
    kxsim::RunFor(kxsim::Ms(1));
    ASSERT_TRUE(KX_TEST_FLAG(pAd, fZPMP_ADAPTER_BULKIN_RESET));
    ASSERT_NE(pHif->CmdQ.Head, nullptr);
    EXPECT_EQ(pHif->CmdQ.Head->CmdId, KX_CMD_USB_RESET_BULK_IN);
    EXPECT_EQ(pHif->CmdQ.Head->pBuffer[0], 0);  // the frame pipe
    EXPECT_EQ(pHif->CmdQ.Count, 1);             // one request for the burst
    const uint32_t resets84 = chip_->PipeResets(kFramePipe);
    const uint32_t resets85 = chip_->PipeResets(kMacStatusPipe);

    // The command thread's run of the command.
    PINTERNAL_CMD cmd = pHif->CmdQ.Head;
    KXUSBCmdHander(pAd, pAd->PortList[0], cmd->CmdId, cmd->pBuffer, cmd->BufferLen);
    kxsim::RunFor(kxsim::Ms(1));
    EXPECT_EQ(chip_->PipeResets(kFramePipe), resets84 + 1);
    EXPECT_EQ(chip_->PipeResets(kMacStatusPipe), resets85 + 1);
    EXPECT_FALSE(KX_TEST_FLAG(pAd, fZPMP_ADAPTER_BULKIN_RESET));
    EXPECT_FALSE(KX_TEST_FLAG(pAd, fZPMP_ADAPTER_RESET_IN_PROGRESS));
    EXPECT_EQ(chip_->PendingBulkIn(kFramePipe), 2u);
    EXPECT_EQ(chip_->PendingBulkIn(kMacStatusPipe), 2u);

    const ULONG parsed = pAd->RxBufferCount;
    Deliver(kFramePipe, 100);
    Deliver(kMacStatusPipe, 40);
    EXPECT_EQ(pAd->RxBufferCount, parsed + 2);
}

TEST_F(N5BulkInTest, ResetWithTheRadioOffPostsNoRead) {
    StartReads();
    N5UsbBulkCancelPendingBulkInIRP(pAd);
    kxsim::RunFor(kxsim::Ms(1));
    KX_SET_FLAG(pAd, fZPMP_ADAPTER_RADIO_OFF);
    KX_SET_FLAG(pAd, fZPMP_ADAPTER_BULKIN_RESET);
    const uint32_t resets = chip_->PipeResets(kFramePipe);
    const UCHAR payload[4] = {1, 0, 0, 0};
    KXUSBCmdHander(pAd, pAd->PortList[0], KX_CMD_USB_RESET_BULK_IN, const_cast<PUCHAR>(payload), sizeof(payload));
    EXPECT_EQ(chip_->PipeResets(kFramePipe), resets + 1);
    EXPECT_FALSE(KX_TEST_FLAG(pAd, fZPMP_ADAPTER_BULKIN_RESET));
    EXPECT_EQ(chip_->PendingBulkIn(kFramePipe), 0u);
    KX_CLEAR_FLAG(pAd, fZPMP_ADAPTER_RADIO_OFF);
}

// While the DMA recovery holds reception, a receive restart asked for meanwhile (the radio coming on, the
// utility's request for new reads) posts nothing on either pipe: the device sees no read between the
// engine's reset request and the DMA's re-enable. The recovery then posts its own reads on both pipes.
TEST_F(N5BulkInTest, NoReadIsPostedWhileTheDmaRecoveryHoldsReception) {
    StartReads();
    kxsim::RunFor(kxsim::Ms(1));
    struct Recovery {
        PADAPTER pAd;
        bool done;
    } recovery{pAd, false};
    HANDLE h;
    ASSERT_EQ(PsCreateSystemThread(
                  &h, 0, nullptr, nullptr, nullptr,
                  [](PVOID c) {
                      auto* r = static_cast<Recovery*>(c);
                      UDMAResetAndRecoveryEntry(r->pAd);
                      r->done = true;
                  },
                  &recovery),
              STATUS_SUCCESS);
    ZwClose(h);
    const uint32_t pseReset = KxRemapCrAddress(KX_PSE_RESET_CTRL);
    const uint32_t dmaCfg = KxRemapCrAddress(KX_U3DMAWLCFG);
    auto seen = [&](uint32_t address) {
        for (const auto& e : device_->events)
            if (e.endpoint == 0 && e.address == address) return true;
        return false;
    };
    for (int n = 0; n < 100000 && !seen(pseReset) && !recovery.done; ++n) kxsim::RunFor(kxsim::Us(1));
    ASSERT_TRUE(seen(pseReset)) << "the recovery asked for no engine reset";
    ASSERT_FALSE(recovery.done);
    NdisCommonRestartRecv(pAd);
    for (int n = 0; n < 1000 && !recovery.done; ++n) kxsim::RunFor(kxsim::Ms(1));
    ASSERT_TRUE(recovery.done);

    // Reads the device was given between the reset request and the DMA's re-enable, and after it.
    size_t held = 0;
    size_t after84 = 0;
    size_t after85 = 0;
    int phase = 0;  // 0 before the reset request, 1 while held, 2 after the re-enable
    for (const auto& e : device_->events) {
        if (e.endpoint == 0) {
            if (phase == 0 && e.address == pseReset) phase = 1;
            if (phase == 1 && e.address == dmaCfg) phase = 2;
            continue;
        }
        if (phase == 1) ++held;
        if (phase == 2) (e.endpoint == kFramePipe ? after84 : after85)++;
    }
    EXPECT_EQ(held, 0u);
    EXPECT_EQ(after84, 2u);
    EXPECT_EQ(after85, 2u);
    EXPECT_EQ(chip_->PendingBulkIn(kFramePipe), 2u);
    EXPECT_EQ(chip_->PendingBulkIn(kMacStatusPipe), 2u);
}

// A transmit set-up that fails part-way leaves nothing behind once released.
class N5ContextSetUpTest : public kxtest::N5UsbFixture {};

TEST_F(N5ContextSetUpTest, FailedSetUpReleasesWhatItMade) {
    auto chip = std::make_shared<kxdev::ChipUsbDevice>();
    Attach(chip);
    ASSERT_EQ(N5UsbInterfaceStart(pAd), STATUS_SUCCESS);
    pAd->pBusOps = &N5UsbBusOps;
    for (uint64_t n : {0u, 7u, 59u, 100u}) {
        SCOPED_TRACE(n);
        const uint64_t before = kxsim::PoolOutstanding();
        kxsim::PoolFailAfter(n);
        EXPECT_EQ(N5UsbInitTransmit(pAd), STATUS_INSUFFICIENT_RESOURCES);
        kxsim::PoolClearFaults();
        N5UsbFreeNICTransmit(pAd);
        EXPECT_EQ(kxsim::PoolOutstanding(), before);
        for (ULONG k = 0; k < PRIO_RING_SIZE; ++k) EXPECT_EQ(pAd->pHifCfg->MLMEContext[k].TransferBuffer, nullptr);
        EXPECT_TRUE(kxsim::WdmIrpLeaks().empty());
    }
    for (uint64_t n : {0u, 39u, 499u}) {
        SCOPED_TRACE(n);
        const uint64_t before = kxsim::PoolOutstanding();
        kxsim::PoolFailAfter(n);
        EXPECT_EQ(N5UsbInitRecv(pAd), STATUS_INSUFFICIENT_RESOURCES);
        kxsim::PoolClearFaults();
        EXPECT_EQ(kxsim::PoolOutstanding(), before);
        EXPECT_TRUE(kxsim::WdmIrpLeaks().empty());
    }
}

// A set-up on records an earlier run left behind (queued units, the command slot moved on) starts from
// empty queues and puts the first command on slot 0.
TEST_F(N5ContextSetUpTest, SetUpStartsFromEmptyQueuesAndTheFirstCommandSlot) {
    auto chip = std::make_shared<kxdev::ChipUsbDevice>();
    Attach(chip);
    ASSERT_EQ(N5UsbInterfaceStart(pAd), STATUS_SUCCESS);
    pAd->pBusOps = &N5UsbBusOps;
    XCU stale{};
    for (TX_SW_QUEUE& q : pAd->pTxCfg->TxSwQueue) {
        q.Head = q.Tail = &stale;
        q.Number = 1;
    }
    pAd->UAPSD.TxSwUapsdQueue[1][2].Number = 3;
    ASSERT_NE(pAd->pP2pCtrll, nullptr);
    pAd->pP2pCtrll->TxSwNoAMgmtQueue.Number = 2;
    pPriv->PktCmdSendCount = 5;
    ASSERT_EQ(N5UsbInitTransmit(pAd), STATUS_SUCCESS);
    ASSERT_EQ(N5UsbInitRecv(pAd), STATUS_SUCCESS);
    for (const TX_SW_QUEUE& q : pAd->pTxCfg->TxSwQueue) {
        EXPECT_EQ(q.Head, nullptr);
        EXPECT_EQ(q.Tail, nullptr);
        EXPECT_EQ(q.Number, 0u);
    }
    EXPECT_EQ(pAd->UAPSD.TxSwUapsdQueue[1][2].Number, 0u);
    EXPECT_EQ(pAd->pP2pCtrll->TxSwNoAMgmtQueue.Number, 0u);
    EXPECT_EQ(pPriv->PktCmdSendCount, 0);
    N5UsbFreeNICRecv(pAd);
    N5UsbFreeNICTransmit(pAd);
}

}  // namespace test_n5_usb_bulk_in
