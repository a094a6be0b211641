// A transmit path on the simulated kernel: an adapter with its USB device, transfer contexts and started
// bulk-out pipes, attached to the emulated chip whose transmit engine parses every bulk-out transfer. Tests
// drive the dequeue and the senders themselves, or start the driver's threads. Frames are queued as
// transmit units the way the send path queues them; every transfer the chip reads is recorded with the
// ring and offset it came from.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <vector>

#include "driver/datapath/tx_unit.h"
#include "driver/frame/port.h"
#include "driver/usb/bulk_out.h"
#include "driver/usb/n6_usb.h"
#include "driver/usb/n6_usb_init.h"
#include "driver/usb/tx_ring.h"
#include "platform/kernel/sim_kernel.h"
#include "platform/ndis/ndis_host.h"
#include "platform/wdf/wdf_host.h"
#include "sim/device/tx_device.h"
#include "tests/sim/test_frames.h"

namespace kxtest {

// The device endpoint behind each data pipe (the driver's pipe order over the configuration's).
inline uint8_t EndpointOfPipe(UCHAR pipe) {
    static constexpr uint8_t kMap[6] = {kxdev::kEndpointMgmtAndData0, kxdev::kEndpointFirmwareAndData1,
                                        kxdev::kEndpointData2,        kxdev::kEndpointData3,
                                        kxdev::kEndpointData45,       kxdev::kEndpointData45};
    return kMap[pipe];
}

class TxPathFixture : public ::testing::Test {
  protected:
    static constexpr ULONG kUnits = 512;

    struct Transfer {
        int pipe = -1;  // the ring the bytes came from
        ULONG start = 0;
        ULONG length = 0;
        std::vector<uint8_t> bytes;
        bool failed = false;
    };

    void Start(bool fullSpeed, uint64_t seed = 7) {
        kxsim::KernelStart(seed);
        kxsim::NdisHostReset();
        kxsim::WdfHostReset();
        WDF_DRIVER_CONFIG config;
        WDF_DRIVER_CONFIG_INIT(&config, nullptr);
        config.DriverInitFlags = WdfDriverInitNoDispatchOverride;
        ASSERT_EQ(WdfDriverCreate(nullptr, nullptr, WDF_NO_OBJECT_ATTRIBUTES, &config, nullptr), STATUS_SUCCESS);
        handle_ = kxsim::NdisHostCreateAdapterHandle();
        kxdev::ChipUsbConfig chipConfig;
        chipConfig.speed = fullSpeed ? kxsim::UsbSpeed::Full : kxsim::UsbSpeed::High;
        device_ = std::make_shared<kxdev::TxDevice>(std::make_shared<kxdev::ChipUsbDevice>(chipConfig), fullSpeed);
        device_->SetFirmwareRunning(true);
        bus_ = kxsim::NdisHostAttachUsbDevice(handle_, device_);
        ASSERT_EQ(Ndis6CommonAllocAdapterBlock(handle_, &pAd), NDIS_STATUS_SUCCESS);
        ASSERT_EQ(NdisInitAllocPort(handle_, PORT_TYPE_EXT_STA, 0, &pPort), NDIS_STATUS_SUCCESS);
        pPort->pAd = pAd;
        pAd->PortList[0] = pPort;
        pAd->NumberOfPorts = 1;
        XmitAllocateTxLocks(pAd);
        NdisCommonUsbAllocateBulkOutLocks(pAd);
        // The threads' wake events, for tests that run the senders without the threads.
        for (auto& t : pAd->pHifCfg->hBulkOutDataThread) NdisInitializeEvent(&t.WakeEvent);
        NdisInitializeEvent(&pAd->pHifCfg->hDequeueDataThread.WakeEvent);
        ASSERT_EQ(N6USBInterfaceStart(pAd), STATUS_SUCCESS);
        ASSERT_EQ(N6UsbInitTransmit(pAd), STATUS_SUCCESS);
        ASSERT_EQ(N6UsbXmitStart(pAd), STATUS_SUCCESS);
        pAd->pHifCfg->UsbSpeed = fullSpeed ? 1 : 3;

        units_.resize(kUnits);
        storage_.resize(kUnits);
        for (ULONG i = 0; i < kUnits; ++i) {
            units_[i].Index = i;
            XmitQueueInsertTail(&pAd->pTxCfg->XcuIdelQueue, &units_[i]);
        }
        device_->Engine().SetTransferObserver([this](const kxdev::TxTransferRecord& r) { OnTransfer(r); });
        device_->SetFrameTap([this](const kxdev::TxFrameRecord& f) { frames_[f.endpoint].push_back(f); });
        started_ = true;
    }

    void TearDown() override {
        if (started_) {
            N6UsbXmitStop(pAd);
            N6UsbReleaseSteps(pAd);
            XmitFreeTxLocks(pAd);
            N6FreePortMemory(pAd);
            ReleaseAdapter(pAd);
            kxsim::NdisHostFreeAdapterHandle(handle_);
            EXPECT_EQ(kxsim::PoolOutstanding(), 0u) << [] {
                std::string s;
                for (const auto& t : kxsim::PoolByTag())
                    if (t.allocs != t.frees) s += kxsim::TagName(t.tag) + " ";
                return s;
            }();
        }
        bus_.reset();
        if (kxsim::KernelRunning()) kxsim::KernelStop();
        device_.reset();
    }

    // The ring a transfer's buffer lies in, and its offset there.
    void OnTransfer(const kxdev::TxTransferRecord& r) {
        Transfer t;
        t.length = r.length;
        t.failed = r.failed;
        for (UCHAR p = 0; p < NUM_OF_TX_CONTEXT; ++p) {
            const PUCHAR ring = pAd->pHifCfg->TxContext[p].TransferBuffer;
            if (ring != nullptr && r.buffer >= ring && r.buffer < ring + TX_RING_SIZE) {
                t.pipe = p;
                t.start = static_cast<ULONG>(r.buffer - ring);
            }
        }
        if (keepBytes_) t.bytes.assign(r.buffer, r.buffer + r.length);
        transfers_.push_back(std::move(t));
    }

    // A free unit from the idle queue, or nullptr.
    PXCU TakeUnit() {
        TX_CFG* pTx = pAd->pTxCfg;
        NdisAcquireSpinLock(&pTx->XcuIdelQueueLock);
        PXCU u = XmitQueueRemoveHead(&pTx->XcuIdelQueue);
        NdisReleaseSpinLock(&pTx->XcuIdelQueueLock);
        return u;
    }

    ULONG IdleUnits() const { return pAd->pTxCfg->XcuIdelQueue.Number; }

    // Fills a unit with a frame as the send path describes it: the header copy and the rest of the frame
    // in the unit's own storage.
    void Fill(PXCU u, const Bytes& frame, UCHAR queue) {
        storage_[u->Index] = frame;
        const Bytes& s = storage_[u->Index];
        XCU* next = u->Next;
        const ULONG index = u->Index;
        std::memset(static_cast<void*>(u), 0, sizeof(XCU));
        u->Next = next;
        u->Index = index;
        u->pAd = pAd;
        u->pPort = pPort;
        u->FrameLength = static_cast<ULONG>(s.size());
        std::memcpy(u->HeaderBuf, s.data(), XCU_HEADER_SIZE);
        u->pHeader = u->HeaderBuf;
        u->BufList[0] = XCU_BUF{u->HeaderBuf, XCU_HEADER_SIZE, nullptr};
        u->BufCount = 1;
        if (s.size() > XCU_HEADER_SIZE) {
            u->BufList[1] = XCU_BUF{const_cast<PUCHAR>(s.data()) + XCU_HEADER_SIZE,
                                    static_cast<ULONG>(s.size() - XCU_HEADER_SIZE), nullptr};
            u->BufCount = 2;
        }
        u->QueIdx = queue;
        u->Source = XCU_SOURCE_DRIVER;
        u->FrameFormat = XCU_FORMAT_802_11;
    }

    // Queues a frame on software queue `queue` as the station send does; false when no unit is free.
    bool Queue(const Bytes& frame, UCHAR queue) {
        PXCU u = TakeUnit();
        if (u == nullptr) return false;
        Fill(u, frame, queue);
        TX_CFG* pTx = pAd->pTxCfg;
        NdisAcquireSpinLock(&pTx->TxSwQueueLock[queue]);
        XmitQueueInsertTail(&pTx->TxSwQueue[queue], u);
        NdisReleaseSpinLock(&pTx->TxSwQueueLock[queue]);
        return true;
    }

    void WakeDequeue() { NdisSetEvent(&pAd->pHifCfg->hDequeueDataThread.WakeEvent); }

    // Writes a frame straight into pipe `pipe`'s ring (the hard transmit, without queue or thread).
    NDIS_STATUS WriteRing(const Bytes& frame, UCHAR pipe) {
        PXCU u = TakeUnit();
        EXPECT_NE(u, nullptr);
        if (u == nullptr) return STATUS_UNSUCCESSFUL;
        Fill(u, frame, pipe);
        u->BulkOutPipeId = pipe;
        NDIS_STATUS s = XmitHardTransmit(pAd, u);
        if (s != NDIS_STATUS_SUCCESS) PlatformCompleteTxPacket(pAd, u, s);
        return s;
    }

    std::vector<std::string> Violations() { return device_->Engine().Violations(); }

    NDIS_HANDLE handle_ = nullptr;
    std::shared_ptr<kxdev::TxDevice> device_;
    std::shared_ptr<kxsim::UsbBus> bus_;
    PADAPTER pAd = nullptr;
    PPORT pPort = nullptr;
    std::vector<XCU> units_;
    std::vector<Bytes> storage_;
    std::vector<Transfer> transfers_;
    std::map<uint8_t, std::vector<kxdev::TxFrameRecord>> frames_;
    bool keepBytes_ = false;
    bool started_ = false;
};

}  // namespace kxtest
