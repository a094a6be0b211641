// ostrel's bulk-outs on the emulated chip and on a lower driver of the test's own: the firmware image
// downloaded packet by packet (each as the firmware took it), command packets alternating between the
// context's two packets, the management ring's wrap and its step back after a refused send, a send the
// stack answers at once counted as failed with the in-flight count released once, data ring walks as a
// table (every element received by the chip once and in order), and the cancel of pending transfers.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <deque>

#include "driver/chip/chip_ops.h"
#include "driver/chip/fw_cmd.h"
#include "driver/chip/fw_download.h"
#include "driver/datapath/tx_cfg.h"
#include "driver/datapath/tx_unit.h"
#include "driver/frame/cmd_thread.h"
#include "driver/frame/internal_cmd.h"
#include "driver/frame/nic_cfg.h"
#include "driver/usb/tx_ring.h"
#include "platform/ndis/ndis_file_host.h"
#include "sim/device/firmware.h"
#include "sim/device/firmware_image.h"
#include "tests/ndis5/n5_usb_fixture.h"
#include "tests/support/trace_probe.h"

namespace test_n5_usb_bulk_out {

constexpr uint8_t kMgmtEndpoint = 0x06;  // bulk-out position 0

class N5BulkOutTest : public kxtest::N5UsbFixture {
  protected:
    void Start(bool fullSpeed = false, bool withFirmware = false) {
        kxdev::ChipUsbConfig config;
        config.speed = fullSpeed ? kxsim::UsbSpeed::Full : kxsim::UsbSpeed::High;
        chip_ = std::make_shared<kxdev::ChipUsbDevice>(config);
        if (withFirmware) {
            fw_ = std::make_shared<kxdev::FirmwareDevice>(chip_);
            Attach(fw_);
        } else {
            Attach(chip_);
        }
        pHif = pAd->pHifCfg;
        ASSERT_EQ(N5UsbInterfaceStart(pAd), STATUS_SUCCESS);
        pAd->pBusOps = &N5UsbBusOps;
        pAd->pfnBusCmdHandler = &N5UsbCmdBusHandler;
        ASSERT_EQ(ChipOpsHook(pAd), 0);
        KxInitInternalCmdQueues(pAd);
        XmitAllocateTxLocks(pAd);
        NdisCommonUsbAllocateBulkOutLocks(pAd);
        NdisAllocateSpinLock(&pHif->PktCmdLock);
        for (auto& t : pHif->hBulkOutDataThread) NdisInitializeEvent(&t.WakeEvent);
        NdisInitializeEvent(&pHif->hDequeueDataThread.WakeEvent);
        ASSERT_EQ(N5UsbInitTransmit(pAd), STATUS_SUCCESS);
        ASSERT_EQ(N5UsbInitRecv(pAd), STATUS_SUCCESS);
        pAd->pNicCfg->NumOfBulkInIRP = 1;
        pHif->UsbSpeed = fullSpeed ? 1 : 3;
        started_ = true;
    }
    void TearDown() override {
        if (started_) {
            N5USBWaitPendingRequest(pAd);
            N5UsbXmitStop(pAd);
            kxsim::RunFor(kxsim::Ms(5));
            if (own_ != nullptr) pHif->NextDeviceObject = savedNext_;
            N5UsbFreeNICRecv(pAd);
            N5UsbFreeNICTransmit(pAd);
            KxFlushInternalCmdQueue(pAd, &pHif->CmdQ, &pHif->CmdQLock);
            KxFreeInternalCmdPool(pAd);
            KxFreeMsgCmdPool(pAd);
            XmitFreeTxLocks(pAd);
        }
        if (own_ != nullptr) kxsim::WdmDeleteDevice(own_);
        own_ = nullptr;
        started_ = false;
        kxsim::NdisHostClearFiles();
        N5UsbFixture::TearDown();
        fw_.reset();
        chip_.reset();
    }
    // Puts a lower driver of the test's own below the adapter (packets no longer reach the chip).
    void UseOwnDevice(kxsim::WdmDispatch dispatch, kxsim::WdmCancel cancel = nullptr) {
        own_ = kxsim::WdmCreateDevice(std::move(dispatch), std::move(cancel),
                                      static_cast<CHAR>(pHif->NextDeviceObject->StackSize));
        savedNext_ = pHif->NextDeviceObject;
        pHif->NextDeviceObject = own_;
    }
    void PostReads() {
        N5UsbBulkReceive(pAd);
        N5UsbBulkReceiveMacStatus(pAd);
    }

    std::shared_ptr<kxdev::ChipUsbDevice> chip_;
    std::shared_ptr<kxdev::FirmwareDevice> fw_;
    HIF_CFG* pHif = nullptr;
    PDEVICE_OBJECT own_ = nullptr;
    PDEVICE_OBJECT savedNext_ = nullptr;
    bool started_ = false;
};

TEST_F(N5BulkOutTest, FirmwareGoesPacketByPacketAndCommandsAlternateTheirPackets) {
    Start(false, true);
    PostReads();
    kxsim::NdisHostSetFile("FW_4418.bin", kxdev::GenerateFirmwareImage(0x3801));
    ASSERT_EQ(NICLoadFirmware(pAd), NDIS_STATUS_SUCCESS);
    EXPECT_TRUE(fw_->Running());
    const auto packets = fw_->Packets(kxdev::kFwDownloadEndpoint);
    ASSERT_GE(packets.size(), 4u);
    for (const auto& p : packets) {
        // Each packet as written (its header's length) and four zero bytes behind it.
        EXPECT_EQ(p.transferLength, p.length + 4u);
    }
    EXPECT_EQ(pHif->MlmePendingCnt, 0);
    for (const auto& v : fw_->Violations()) ADD_FAILURE() << v;

    // Three commands: packets 0, 1, 0 of the command context, each taken once by the firmware.
    const size_t before = fw_->Packets(kxdev::kFwCommandEndpoint).size();
    const uint32_t radio = fw_->State().radioCommands;
    std::vector<UCHAR> slots;
    for (int i = 0; i < 3; ++i) {
        KxCmdRadioOnOffCtrl(pAd, i % 2 == 0 ? 2 : 1);
        slots.push_back(pPriv->PktCmdIrpIdx);
        kxsim::RunFor(kxsim::Ms(2));
    }
    EXPECT_EQ(slots, (std::vector<UCHAR>{before % 2 == 0 ? UCHAR{0} : UCHAR{1}, before % 2 == 0 ? UCHAR{1} : UCHAR{0},
                                         before % 2 == 0 ? UCHAR{0} : UCHAR{1}}));
    EXPECT_EQ(fw_->Packets(kxdev::kFwCommandEndpoint).size(), before + 3);
    EXPECT_EQ(fw_->State().radioCommands, radio + 3);
    EXPECT_EQ(pHif->PktCmdContext.InUse, 0);
    EXPECT_EQ(pHif->MlmePendingCnt, 0);
    for (const auto& v : fw_->Violations()) ADD_FAILURE() << v;
}

// A single-buffer send for each way the stack may answer: pending and completed later, completed in the
// call but answered pending, completed at once with success or with an error. Only a pending answer is a
// send; the in-flight count is back at 0 and the context free either way, released exactly once.
TEST_F(N5BulkOutTest, AnAnswerOtherThanPendingIsAFailedSendReleasedOnce) {
    Start();
    enum class Answer { Later, InCallPending, InCallSuccess, InCallError };
    Answer answer = Answer::Later;
    std::deque<PIRP> held;
    UseOwnDevice([&](PDEVICE_OBJECT, PIRP irp) -> NTSTATUS {
        switch (answer) {
            case Answer::Later:
                held.push_back(irp);
                return STATUS_PENDING;
            case Answer::InCallPending:
                kxsim::WdmCompleteIrp(irp, STATUS_SUCCESS);
                return STATUS_PENDING;
            case Answer::InCallSuccess:
                kxsim::WdmCompleteIrp(irp, STATUS_SUCCESS);
                return STATUS_SUCCESS;
            case Answer::InCallError:
                kxsim::WdmCompleteIrp(irp, STATUS_DEVICE_NOT_CONNECTED);
                return STATUS_DEVICE_NOT_CONNECTED;
        }
        return STATUS_PENDING;
    });
    struct Case {
        Answer answer;
        BOOLEAN sent;
    };
    const Case cases[] = {{Answer::Later, TRUE},
                          {Answer::InCallPending, TRUE},
                          {Answer::InCallSuccess, FALSE},
                          {Answer::InCallError, FALSE}};
    for (const Case& c : cases) {
        for (UCHAR kind :
             {MLME_CMD_PKT_FIRMWARE, MLME_CMD_PKT_COMMAND, MLME_CMD_PKT_NULL_FRAME, MLME_CMD_PKT_PS_POLL}) {
            SCOPED_TRACE(testing::Message() << "answer " << int(c.answer) << " kind " << int(kind));
            answer = c.answer;
            PTX_CONTEXT ctx = kind == MLME_CMD_PKT_FIRMWARE     ? &pHif->FwPktContext
                              : kind == MLME_CMD_PKT_COMMAND    ? &pHif->PktCmdContext
                              : kind == MLME_CMD_PKT_NULL_FRAME ? &pHif->NullContext
                                                                : &pHif->PsPollContext;
            ctx->InUse = 1;
            ctx->BulkOutSize = 100;
            NdisResetEvent(&pHif->BulkOut.LoadFWEvent);
            EXPECT_EQ(NdisCommonUsbSendMlmeCmdPkt(pAd, kind), c.sent);
            if (kind == MLME_CMD_PKT_COMMAND && !c.sent) ctx->InUse = 0;  // as the command sender does
            while (!held.empty()) {
                PIRP irp = held.front();
                held.pop_front();
                kxsim::WdmCompleteIrp(irp, STATUS_SUCCESS);
            }
            EXPECT_EQ(pHif->MlmePendingCnt, 0);
            EXPECT_EQ(ctx->IRPPending, 0);
            EXPECT_EQ(ctx->InUse, 0);
            // Only a firmware packet that went and completed with success wakes the download.
            if (kind == MLME_CMD_PKT_FIRMWARE) {
                EXPECT_EQ(NdisWaitEvent(&pHif->BulkOut.LoadFWEvent, 1) != FALSE, c.sent == TRUE);
            }
        }
    }
}

TEST_F(N5BulkOutTest, TheManagementRingWrapsAndStepsBackAfterARefusedSend) {
    Start();
    auto fill = [&](ULONG index, UCHAR tag) {
        TX_CONTEXT& c = pHif->MLMEContext[index];
        c.InUse = 1;
        c.ReadyToBulkOut = 1;
        c.BulkOutSize = 64;
        std::memset(c.TransferBuffer, tag, 64);
        NdisAcquireSpinLock(&pHif->BulkOut.PrioRingLock);
        ++pHif->PrioRingTxCnt;
        NdisReleaseSpinLock(&pHif->BulkOut.PrioRingLock);
    };
    // The last context, then the first: the index wraps from 39 to 0 and both reach the chip in turn.
    pHif->PrioRingFirstIndex = 39;
    pHif->NextMLMEIndex = 39;
    fill(39, 0xA1);
    fill(0, 0xA2);
    ASSERT_TRUE(NdisCommonUsbSendMlmeCmdPkt(pAd, MLME_CMD_PKT_MANAGEMENT));
    EXPECT_EQ(pHif->PrioRingFirstIndex, 0u);
    kxsim::RunFor(kxsim::Ms(2));  // the completion sends the next filled context itself
    EXPECT_EQ(pHif->PrioRingFirstIndex, 1u);
    const auto got = chip_->BulkOutData(kMgmtEndpoint);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], std::vector<uint8_t>(64, 0xA1));
    EXPECT_EQ(got[1], std::vector<uint8_t>(64, 0xA2));
    EXPECT_EQ(pHif->PrioRingTxCnt, 0);
    EXPECT_EQ(pHif->MlmePendingCnt, 0);

    // A send the stack refuses at index 39 steps back to 39 and leaves the context filled for the next try.
    UseOwnDevice([](PDEVICE_OBJECT, PIRP irp) {
        kxsim::WdmCompleteIrp(irp, STATUS_DEVICE_NOT_CONNECTED);
        return STATUS_DEVICE_NOT_CONNECTED;
    });
    pHif->PrioRingFirstIndex = 39;
    fill(39, 0xA3);
    EXPECT_FALSE(NdisCommonUsbSendMlmeCmdPkt(pAd, MLME_CMD_PKT_MANAGEMENT));
    EXPECT_EQ(pHif->PrioRingFirstIndex, 39u);
    EXPECT_EQ(pHif->MLMEContext[39].ReadyToBulkOut, 1);
    EXPECT_EQ(pHif->MLMEContext[39].IRPPending, 0);
    EXPECT_EQ(pHif->MlmePendingCnt, 0);
    // A context that is not ready is refused without a send.
    pHif->MLMEContext[39].ReadyToBulkOut = 0;
    EXPECT_FALSE(NdisCommonUsbSendMlmeCmdPkt(pAd, MLME_CMD_PKT_MANAGEMENT));
    EXPECT_EQ(pHif->PrioRingFirstIndex, 39u);
    pHif->MLMEContext[39] = TX_CONTEXT{.pAd = pAd,
                                       .TransferBuffer = pHif->MLMEContext[39].TransferBuffer,
                                       .MlmeIndex = 39,
                                       .pPrivate = pHif->MLMEContext[39].pPrivate};
}

// The management sender's checks in their order: a context that is empty, not taken, not ready or still out
// is refused with its own trace and the refusal's, and nothing reaches the chip; the one that passes them all
// goes.
TEST_F(N5BulkOutTest, EachManagementSendCheckRefusesWithItsTraceAndSendsNothing) {
    Start();
    struct Case {
        const char* name;
        ULONG size;
        UCHAR inUse, ready, irpPending;
        const char* trace;  // nullptr: the context goes
    };
    const Case cases[] = {
        {"empty", 0, 1, 1, 0, "pMLMEContext->BulkOutSize = 0."},
        {"not taken", 64, 0, 1, 0, "pMLMEContext->InUse == FALSE."},
        {"not ready", 64, 1, 0, 0, "pMLMEContext->ReadyToBulkOut is FALSE."},
        {"still out", 64, 1, 1, 1, "pMLMEContext->IRPPending is TRUE."},
        {"filled", 64, 1, 1, 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TX_CONTEXT& ctx = pHif->MLMEContext[5];
        pHif->PrioRingFirstIndex = 5;
        ctx.BulkOutSize = c.size;
        ctx.InUse = c.inUse;
        ctx.ReadyToBulkOut = c.ready;
        ctx.IRPPending = c.irpPending;
        std::memset(ctx.TransferBuffer, 0xB5, 64);
        NdisAcquireSpinLock(&pHif->BulkOut.PrioRingLock);
        ++pHif->PrioRingTxCnt;
        NdisReleaseSpinLock(&pHif->BulkOut.PrioRingLock);
        const size_t before = chip_->BulkOutData(kMgmtEndpoint).size();
        const size_t mark = kxtest::TraceMark();
        EXPECT_EQ(NdisCommonUsbSendMlmeCmdPkt(pAd, MLME_CMD_PKT_MANAGEMENT), c.trace == nullptr ? TRUE : FALSE);
        kxsim::RunFor(kxsim::Ms(2));
        EXPECT_EQ(chip_->BulkOutData(kMgmtEndpoint).size(), before + (c.trace == nullptr ? 1 : 0));
        EXPECT_EQ(kxtest::CountFunctionTraces(mark, "N5UsbBulkOutMLMEPacket", "bSendStatus is false"),
                  c.trace == nullptr ? 0u : 1u);
        if (c.trace != nullptr) {
            EXPECT_EQ(kxtest::CountFunctionTraces(mark, "N5UsbBulkOutMLMEPacket", c.trace), 1u);
            EXPECT_EQ(pHif->PrioRingFirstIndex, 5u);
        }
        EXPECT_EQ(pHif->MlmePendingCnt, 0);
        ctx = TX_CONTEXT{.pAd = pAd, .TransferBuffer = ctx.TransferBuffer, .MlmeIndex = 5, .pPrivate = ctx.pPrivate};
        pHif->PrioRingTxCnt = 0;
    }
}

// ---- data ring walks -------------------------------------------------------------------------------

// A short-form element: a 12-byte descriptor (DW0 byte count, DW1 bit 15 clear, DW2 the ring control word)
// and its body, the body's first bytes carrying the element's number.
struct Element {
    ULONG length;  // descriptor and body, before the pad
    UCHAR segIdx = TX_RING_SEG_OPEN;
    bool segmentEnd = false;
    bool zero = false;  // a descriptor with byte count 0 (nothing written behind it)
};

void WriteLe32(PUCHAR p, ULONG v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<UCHAR>(v >> (8 * i));
}
ULONG ReadLe32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<ULONG>(p[3]) << 24); }

// Writes elements from Start on as the ring writer would; returns the write position after them and the
// positions of the elements.
ULONG WriteElements(PHT_TX_CONTEXT c, ULONG start, const std::vector<Element>& elements, std::vector<ULONG>* at) {
    ULONG pos = start;
    for (size_t i = 0; i < elements.size(); ++i) {
        const Element& e = elements[i];
        PUCHAR d = c->TransferBuffer + pos;
        std::memset(d, 0, 12);
        at->push_back(pos);
        if (e.zero) break;
        const ULONG pad = TxRingPadCount(e.length);
        WriteLe32(d, e.length | (1u << 25));
        WriteLe32(d + 8, (ULONG{e.segIdx} << TX_RING_CW_SEG_IDX_LOW) | (pad << TX_RING_CW_PAD_LOW) |
                             (e.segmentEnd ? TX_RING_CW_SEGMENT_END : 0));
        for (ULONG b = 12; b < e.length; ++b) d[b] = static_cast<UCHAR>(i + 1);
        std::memset(d + e.length, 0, pad);
        pos += e.length + pad;
        if (e.segmentEnd && e.segIdx < TX_RING_SEG_WRAP) pos = e.segIdx * TX_RING_SEGMENT_SIZE;
        if (e.segmentEnd && e.segIdx == TX_RING_SEG_WRAP) pos = TX_RING_END_MARK;
    }
    return pos;
}

TEST_F(N5BulkOutTest, DataRingWalks) {
    struct Case {
        const char* name;
        bool fullSpeed;
        ULONG start;
        std::vector<Element> elements;
        std::vector<ULONG> transferLengths;  // without the 4-byte tail
        ULONG endPosition;                   // BulkOutEndPosition after the last transfer
    };
    const Case cases[] = {
        {"three elements in one transfer", false, 8, {{100}, {200}, {301}}, {100 + 200 + 304}, 8 + 604},
        {"a segment end with code 3 ends the transfer; the next starts at segment 3",
         false,
         8,
         {{100}, {200, 3, true}, {300}},
         {300, 300},
         3 * TX_RING_SEGMENT_SIZE + 300},
        {"code 15 wraps to offset 8", false, 14 * TX_RING_SEGMENT_SIZE, {{100, 15, true}, {200}}, {100, 200}, 8 + 200},
        {"code 16 with the end bit goes on", false, 8, {{100, 16, true}, {200}}, {300}, 8 + 300},
        {"a zero descriptor first sends nothing", false, 8, {{0, TX_RING_SEG_OPEN, false, true}}, {}, 8},
        {"a zero descriptor after others ends the transfer before it",
         false,
         8,
         {{100}, {200}, {0, TX_RING_SEG_OPEN, false, true}},
         {300},
         8 + 300},
        {"full speed cuts at the first element boundary at or past 2,048 bytes",
         true,
         8,
         {{1000}, {1000}, {1000}, {1000}, {500}},
         {2000 + 1000, 1000 + 500},  // 2,000 < 2,048: a third element joins the first transfer
         8 + 4500},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Start(c.fullSpeed);
        const UCHAR ring = 2;
        const uint8_t endpoint = 0x07;  // position 2
        PHT_TX_CONTEXT ctx = &pHif->TxContext[ring];
        ctx->NextBulkOutPosition = ctx->ENextBulkOutPosition = c.start;
        std::vector<ULONG> at;
        const ULONG write = WriteElements(ctx, c.start, c.elements, &at);
        ctx->CurWritePosition = c.elements.back().zero ? write + 12 : write;
        for (int i = 0; i < 20; ++i) {
            N5UsbBulkOutDataPacket(pAd, ring, 0);
            kxsim::RunFor(kxsim::Ms(1));
        }
        const auto got = chip_->BulkOutData(endpoint);
        ASSERT_EQ(got.size(), c.transferLengths.size());
        // Every element body the chip received, in order and once each.
        std::vector<int> order;
        for (size_t t = 0; t < got.size(); ++t) {
            ASSERT_EQ(got[t].size(), c.transferLengths[t] + 4) << t;
            EXPECT_EQ(ReadLe32(got[t].data() + got[t].size() - 4), 0u) << "four zero bytes end a transfer";
            ULONG pos = 0;
            while (pos + 12 <= c.transferLengths[t]) {
                const ULONG dw0 = ReadLe32(got[t].data() + pos);
                const ULONG cw = ReadLe32(got[t].data() + pos + 8);
                const ULONG count = dw0 & 0xFFFF;
                ASSERT_GT(count, 12u);
                EXPECT_EQ(cw & TX_RING_CW_WALK_CLEAR, 0u) << "the ring bits are cleared before the send";
                const bool last = pos + count + ((cw >> TX_RING_CW_PAD_LOW) & 3) >= c.transferLengths[t];
                EXPECT_EQ((dw0 >> 25) & 1, last ? 0u : 1u) << "USBNextValid clear only on the last";
                order.push_back(got[t][pos + 12]);
                pos += count + ((cw >> TX_RING_CW_PAD_LOW) & 3);
            }
        }
        std::vector<int> expected;
        for (size_t i = 0; i < c.elements.size() && !c.elements[i].zero; ++i) expected.push_back(int(i + 1));
        EXPECT_EQ(order, expected);
        EXPECT_EQ(ctx->ENextBulkOutPosition, c.endPosition);
        EXPECT_EQ(pHif->PendingTx[ring], 0);
        EXPECT_EQ(ctx->IRPPending[0] | ctx->IRPPending[1], 0);
        TearDown();
        SetUp();
    }
}

TEST_F(N5BulkOutTest, RingsFourAndFiveShareTheLastPosition) {
    Start();
    for (UCHAR ring : {UCHAR{4}, UCHAR{5}}) {
        PHT_TX_CONTEXT ctx = &pHif->TxContext[ring];
        std::vector<ULONG> at;
        ctx->CurWritePosition = WriteElements(ctx, 8, {{100u + ring}}, &at);
        ctx->ENextBulkOutPosition = 8;
        N5UsbBulkOutDataPacket(pAd, ring, 0);
        kxsim::RunFor(kxsim::Ms(1));
        EXPECT_EQ(ctx->IRPPending[0], 0);
        EXPECT_EQ(pHif->PendingTx[ring], 0);
    }
    const auto got = chip_->BulkOutData(0x09);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0][12], 1);
    EXPECT_EQ(got[0].size(), 104u + 4);
    EXPECT_EQ(got[1].size(), 108u + 4);
    EXPECT_TRUE(chip_->BulkOutData(0x04).empty()) << "nothing of the data rings on the command position";
}

TEST_F(N5BulkOutTest, AFailedDataTransferGoesAgainBeforeTheNextOne) {
    Start();
    PHT_TX_CONTEXT ctx = &pHif->TxContext[0];
    std::vector<ULONG> at;
    ctx->CurWritePosition = WriteElements(ctx, 8, {{100, 1, true}, {200}}, &at);
    ctx->ENextBulkOutPosition = 8;
    chip_->InjectBulkFault(kMgmtEndpoint, kxdev::UsbFault::Error, 1);
    for (int i = 0; i < 10; ++i) {
        N5UsbBulkOutDataPacket(pAd, 0, 0);
        kxsim::RunFor(kxsim::Ms(1));
    }
    const auto got = chip_->BulkOutData(kMgmtEndpoint);
    std::vector<int> order;
    for (const auto& t : got) order.push_back(t[12]);
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    EXPECT_EQ(pHif->BulkOut.BulkOutErrorPipes & 1, 1);
    EXPECT_EQ(pHif->PendingTx[0], 0);
}

// A data transfer the chip fails, or one the halt's wait cancels, counted in the host-interface block and
// traced with the counters; the pipe's first failure (outside a bulk-out reset) is traced once more, a
// later one on the marked pipe is not; a transfer that goes counts as complete and traces nothing of this.
TEST_F(N5BulkOutTest, AFailedOrCancelledDataTransferIsCountedAndTraced) {
    struct Case {
        const char* name;
        kxdev::UsbFault fault;
        uint32_t faults;  // transfers the fault meets
        bool bulkOutReset;
        ULONG complete, cancelled, other;
        size_t countTraces, firstFailureTraces, cancelTraces;
    };
    const Case cases[] = {
        {"one failed transfer", kxdev::UsbFault::Error, 1, false, 2, 0, 1, 1, 1, 0},
        {"two failures on one pipe: the first only is the pipe's first", kxdev::UsbFault::Error, 2, false, 2, 0, 2, 2,
         1, 0},
        {"a failure during a bulk-out reset", kxdev::UsbFault::Error, 1, true, 2, 0, 1, 1, 0, 0},
        {"a transfer cancelled by the halt's wait (the one behind it goes)", kxdev::UsbFault::NoAnswer, 1, false, 1, 1,
         0, 0, 0, 1},
        {"no fault", kxdev::UsbFault::Error, 0, false, 2, 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Start();
        PHT_TX_CONTEXT ctx = &pHif->TxContext[0];
        std::vector<ULONG> at;
        ctx->CurWritePosition = WriteElements(ctx, 8, {{100, 1, true}, {200}}, &at);
        ctx->ENextBulkOutPosition = 8;
        if (c.faults > 0) chip_->InjectBulkFault(kMgmtEndpoint, c.fault, c.faults);
        if (c.bulkOutReset) KX_SET_FLAG(pAd, fZPMP_ADAPTER_BULKOUT_RESET);
        const size_t mark = kxtest::TraceMark();
        for (int i = 0; i < 10; ++i) {
            N5UsbBulkOutDataPacket(pAd, 0, 0);
            kxsim::RunFor(kxsim::Ms(1));
        }
        if (c.fault == kxdev::UsbFault::NoAnswer) N5USBWaitPendingRequest(pAd);
        EXPECT_EQ(pHif->BulkOut.BulkOutComplete, c.complete);
        EXPECT_EQ(pHif->BulkOut.BulkOutCompleteCancel, c.cancelled);
        EXPECT_EQ(pHif->BulkOut.BulkOutCompleteOther, c.other);
        EXPECT_EQ(kxtest::CountTraces(mark, ">>BulkOutComplete="), c.countTraces);
        for (ULONG n = 1; n <= c.other; ++n) {
            char line[96];
            std::snprintf(line, sizeof(line), ">>BulkOutCompleteCancel=0x0, BulkOutCompleteOther=0x%x\n",
                          static_cast<unsigned>(n));
            EXPECT_EQ(kxtest::CountTraces(mark, line), 1u) << line;
        }
        EXPECT_EQ(kxtest::CountTraces(mark, ">>fZPMP_ADAPTER_BULKOUT_RESET BulkOutPipeId = 0\n"), c.firstFailureTraces);
        EXPECT_EQ(kxtest::CountTraces(mark, "enqueue ZEV_OID_N5_QUERY_USB_RESET_BULK_OUT"), c.firstFailureTraces);
        EXPECT_EQ(kxtest::CountTraces(mark, "BulkOutComplete(STATUS_CANCELLED) IrpIdx = 0, BulkOutPipeId = 0"),
                  c.cancelTraces);
        EXPECT_EQ(pHif->PendingTx[0], 0);
        KX_CLEAR_FLAG(pAd, fZPMP_ADAPTER_BULKOUT_RESET);
        TearDown();
        SetUp();
    }
}

// The cancel of pending transfers: a command packet through the packet it went on, both data slots of a
// ring, the firmware packet left to complete; no packet is left with the stack or completed twice.
TEST_F(N5BulkOutTest, CancelTakesBackEveryTransferButTheFirmwarePacket) {
    Start();
    std::vector<PIRP> held;
    std::vector<PIRP> cancelled;
    UseOwnDevice(
        [&](PDEVICE_OBJECT, PIRP irp) {
            held.push_back(irp);
            return STATUS_PENDING;
        },
        [&](PIRP irp) {
            cancelled.push_back(irp);
            for (auto it = held.begin(); it != held.end(); ++it)
                if (*it == irp) {
                    held.erase(it);
                    kxsim::WdmCompleteIrp(irp, STATUS_CANCELLED);
                    return;
                }
        });
    // With nothing outstanding the cancel only looks.
    N5USBWaitPendingRequest(pAd);
    EXPECT_TRUE(cancelled.empty());

    // Two commands: the first completes, the second stays on packet 1.
    for (int i = 0; i < 2; ++i) {
        pHif->PktCmdContext.InUse = 1;
        pHif->PktCmdContext.BulkOutSize = 40;
        ASSERT_TRUE(NdisCommonUsbSendMlmeCmdPkt(pAd, MLME_CMD_PKT_COMMAND));
        if (i == 0) {
            PIRP irp = held.back();
            held.pop_back();
            kxsim::WdmCompleteIrp(irp, STATUS_SUCCESS);
        }
    }
    ASSERT_EQ(pPriv->PktCmdIrpIdx, 1);
    pHif->FwPktContext.BulkOutSize = 40;
    ASSERT_TRUE(NdisCommonUsbSendMlmeCmdPkt(pAd, MLME_CMD_PKT_FIRMWARE));
    PIRP fwIrp = pPriv->FwPktContext.pIrp[0];
    // Two transfers of ring 1 in flight.
    PHT_TX_CONTEXT ctx = &pHif->TxContext[1];
    std::vector<ULONG> at;
    ctx->CurWritePosition = WriteElements(ctx, 8, {{100, 1, true}, {200}}, &at);
    ctx->ENextBulkOutPosition = 8;
    N5UsbBulkOutDataPacket(pAd, 1, 0);
    N5UsbBulkOutDataPacket(pAd, 1, 0);
    ASSERT_EQ(ctx->IRPPending[0] + ctx->IRPPending[1], 2);

    N5UsbBulkCancelPendingBulkOutIRP(pAd);
    EXPECT_EQ(cancelled, (std::vector<PIRP>{pPriv->TxContext[1].pIrp[0], pPriv->TxContext[1].pIrp[1],
                                            pPriv->PktCmdContext.pIrp[1]}));
    EXPECT_EQ(ctx->IRPPending[0] + ctx->IRPPending[1], 0);
    EXPECT_EQ(pHif->PktCmdContext.InUse, 0);
    ASSERT_EQ(held, std::vector<PIRP>{fwIrp});
    kxsim::WdmCompleteIrp(fwIrp, STATUS_SUCCESS);
    held.clear();
    EXPECT_EQ(pHif->MlmePendingCnt, 0);
    EXPECT_EQ(pHif->PendingTx[1], 0);
}

}  // namespace test_n5_usb_bulk_out
