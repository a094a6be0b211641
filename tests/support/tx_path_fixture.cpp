/*
 * Gives a test a running transmit path, ways to push frames in and a record of what comes out.
 * Start links a station, fills the idle queue from units_ and hooks two observers into the device,
 * which fill transfers_ and frames_ as the chip works. Frames enter through a software queue or
 * straight into a pipe's ring; both ways take an idle unit and describe the frame in it first.
 */
#include "tests/support/tx_path_fixture.h"

#include "driver/frame/driver_threads.h"
#include "tests/support/pool_probe.h"

namespace kxtest {

// Pipes 4 and 5 share one endpoint. The pipe must be below 6, as the index is not checked.
uint8_t EndpointOfPipe(UCHAR pipe) {
    static constexpr uint8_t kMap[6] = {kxdev::kEndpointMgmtAndData0, kxdev::kEndpointFirmwareAndData1,
                                        kxdev::kEndpointData2,        kxdev::kEndpointData3,
                                        kxdev::kEndpointData45,       kxdev::kEndpointData45};
    return kMap[pipe];
}

void TxPathFixture::Start(bool fullSpeed, uint64_t seed) {
    ASSERT_TRUE(StartTx(fullSpeed, seed));
    ASSERT_TRUE(LinkStation(kAccessPoint.data()));
    // Sized before the units are queued, since the queue links their addresses and a later resize
    // could move them.
    units_.resize(kUnits);
    GiveUnits(units_.data(), kUnits);
    device_->Engine().SetTransferObserver([this](const kxdev::TxTransferRecord& r) { OnTransfer(r); });
    device_->SetFrameTap([this](const kxdev::TxFrameRecord& f) { frames_[f.endpoint].push_back(f); });
    started_ = true;
}

void TxPathFixture::StartThreads() {
    ASSERT_EQ(NdisCommonCreateBulkOutThreads(pAd), NDIS_STATUS_SUCCESS);
    threads_ = true;
}

void TxPathFixture::TearDown() {
    // The threads go first, as they work on the pipes and locks that StopTx takes down.
    if (threads_) NdisCommonTerminateAllThreads(pAd);
    // A Start that failed half way ends here, without the transmit shutdown and the pool check.
    if (!started_) {
        EndUsb();
        device_.reset();
        return;
    }
    StopTx();
    EXPECT_EQ(kxsim::PoolOutstanding(), 0u) << PoolLeakedTags();
}

void TxPathFixture::DrainPipe(UCHAR pipe) {
    HT_TX_CONTEXT* c = &pAd->pHifCfg->TxContext[pipe];
    // Each round is 1 ms of simulated time, so a stuck pipe fails the test after 400 ms.
    for (int i = 0; i < 400; ++i) {
        N6USBBulkOutDataPacket(pAd, pipe, 0);
        kxsim::RunFor(kxsim::Ms(1));
        // Drained: the ring is empty, no transfer is in flight and the chip has sent every frame it took (each
        // takes its time on the air).
        if (TxRingIsEmpty(c->CurWritePosition, c->ENextBulkOutPosition) && !c->IRPPending[0] && !c->IRPPending[1] &&
            device_->HeldPages() == 0)
            return;
    }
    ADD_FAILURE() << "pipe " << int(pipe) << " did not drain";
}

void TxPathFixture::OnTransfer(const kxdev::TxTransferRecord& r) {
    Transfer t;
    t.length = r.length;
    t.failed = r.failed;
    for (UCHAR p = 0; p < NUM_OF_TX_CONTEXT; ++p) {
        const PUCHAR ring = pAd->pHifCfg->TxContext[p].TransferBuffer;
        // The end is exclusive; a buffer outside the rings leaves pipe at -1.
        if (ring != nullptr && r.buffer >= ring && r.buffer < ring + TX_RING_SIZE) {
            t.pipe = p;
            t.start = static_cast<ULONG>(r.buffer - ring);
        }
    }
    if (keepBytes_) t.bytes.assign(r.buffer, r.buffer + r.length);
    transfers_.push_back(std::move(t));
}

PXCU TxPathFixture::TakeUnit() {
    TX_CFG* pTx = pAd->pTxCfg;
    NdisAcquireSpinLock(&pTx->XcuIdelQueueLock);
    PXCU u = XmitQueueRemoveHead(&pTx->XcuIdelQueue);
    NdisReleaseSpinLock(&pTx->XcuIdelQueueLock);
    return u;
}

void TxPathFixture::Fill(PXCU u, const Bytes& frame, UCHAR queue) {
    // The frame as a protocol hands it down: one NET_BUFFER over one MDL. The unit describes those bytes,
    // so the classifiers that read the NET_BUFFER see the frame the ring gets.
    PNET_BUFFER nb = NET_BUFFER_LIST_FIRST_NB(nbls_.Make(frame));
    const PUCHAR s = static_cast<PUCHAR>(MmGetSystemAddressForMdlSafe(NET_BUFFER_CURRENT_MDL(nb), 0));
    // The link and the slot number are carried over the clearing; GiveUnits sets the slot number
    // just once.
    XCU* next = u->Next;
    const ULONG index = u->SlotIndex;
    std::memset(static_cast<void*>(u), 0, sizeof(XCU));
    u->Next = next;
    u->SlotIndex = index;
    u->pAd = pAd;
    u->pPort = pPort;
    u->pNetBuffer = nb;
    u->FrameLength = static_cast<ULONG>(frame.size());
    std::memcpy(u->HeaderBuf, s, XCU_HEADER_SIZE);
    u->pHeader = u->HeaderBuf;
    u->BufList[0] = XCU_BUF{u->HeaderBuf, XCU_HEADER_SIZE, nullptr};
    u->BufCount = 1;
    // A frame of exactly XCU_HEADER_SIZE bytes stays in one buffer; one 100 bytes longer gets a
    // second of 100, starting behind the copied part.
    if (frame.size() > XCU_HEADER_SIZE) {
        u->BufList[1] = XCU_BUF{s + XCU_HEADER_SIZE, static_cast<ULONG>(frame.size() - XCU_HEADER_SIZE),
                                NET_BUFFER_CURRENT_MDL(nb)};
        u->BufCount = 2;
    }
    u->QueIdx = queue;
    u->Source = XCU_SOURCE_DRIVER;
    u->FrameFormat = XCU_FORMAT_802_11;
}

// The frame waits until the dequeue runs; nothing is woken here.
bool TxPathFixture::Queue(const Bytes& frame, UCHAR queue) {
    PXCU u = TakeUnit();
    if (u == nullptr) return false;
    Fill(u, frame, queue);
    TX_CFG* pTx = pAd->pTxCfg;
    NdisAcquireSpinLock(&pTx->TxSwQueueLock[queue]);
    XmitQueueInsertTail(&pTx->TxSwQueue[queue], u);
    NdisReleaseSpinLock(&pTx->TxSwQueueLock[queue]);
    return true;
}

NDIS_STATUS TxPathFixture::WriteRing(const Bytes& frame, UCHAR pipe) {
    PXCU u = TakeUnit();
    EXPECT_NE(u, nullptr);
    if (u == nullptr) return STATUS_UNSUCCESSFUL;
    Fill(u, frame, pipe);
    u->BulkOutPipeId = pipe;
    NDIS_STATUS s = XmitHardTransmit(pAd, u);
    // A refused unit is completed here with the failure status, so the caller has only the status
    // to handle.
    if (s != NDIS_STATUS_SUCCESS) PlatformCompleteTxPacket(pAd, u, s);
    return s;
}

}  // namespace kxtest
