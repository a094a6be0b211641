// A transmit path on the simulated kernel (see tx_stack.h) as a test fixture. Tests drive the dequeue and
// the senders themselves, or start the driver's threads. Frames are queued as transmit units the way the
// send path queues them; every transfer the chip reads is recorded with the ring and offset it came from.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "driver/frame/port.h"
#include "platform/kernel/sim_kernel.h"
#include "platform/ndis/ndis_host.h"
#include "platform/wdf/wdf_host.h"
#include "tests/support/send_nbl.h"
#include "tests/support/test_frames.h"
#include "tests/support/tx_stack.h"

namespace kxtest {

// The device endpoint behind each data pipe (the driver's pipe order over the configuration's).
uint8_t EndpointOfPipe(UCHAR pipe);

class TxPathFixture : public ::testing::Test, public TxStack {
  protected:
    static constexpr ULONG kUnits = 512;

    struct Transfer {
        int pipe = -1;  // the ring the bytes came from
        ULONG start = 0;
        ULONG length = 0;
        std::vector<uint8_t> bytes;
        bool failed = false;
    };

    void Start(bool fullSpeed, uint64_t seed = 7);
    // The six bulk-out threads and the dequeue thread, as the driver runs them (ended in TearDown).
    void StartThreads();
    void TearDown() override;

    // The ring a transfer's buffer lies in, and its offset there.
    void OnTransfer(const kxdev::TxTransferRecord& r);
    // A free unit from the idle queue, or nullptr.
    PXCU TakeUnit();
    ULONG IdleUnits() const { return pAd->pTxCfg->XcuIdelQueue.Number; }
    // Fills a unit with a frame as the send path describes it: the header copy, and the rest of the frame
    // in the NET_BUFFER the unit carries (the unit is the driver's own: no list is completed for it).
    void Fill(PXCU u, const Bytes& frame, UCHAR queue);
    // Queues a frame on software queue `queue` as the station send does; false when no unit is free.
    bool Queue(const Bytes& frame, UCHAR queue);
    void WakeDequeue() { NdisSetEvent(&pAd->pHifCfg->hDequeueDataThread.WakeEvent); }
    // Writes a frame straight into pipe `pipe`'s ring (the hard transmit, without queue or thread).
    NDIS_STATUS WriteRing(const Bytes& frame, UCHAR pipe);
    // Runs pipe `pipe`'s sender until its ring is empty, no transfer is in flight and the chip has sent every
    // frame it took.
    void DrainPipe(UCHAR pipe);
    // Runs until the chip has sent every frame it took (each takes its time on the air), at most maxSpan.
    void RunUntilSent(uint64_t maxSpan100ns) {
        kxsim::RunUntil([this] { return device_->HeldPages() == 0; }, maxSpan100ns);
    }
    std::vector<std::string> Violations() { return device_->Engine().Violations(); }

    std::vector<XCU> units_;
    SendNbls nbls_;
    std::vector<Transfer> transfers_;
    std::map<uint8_t, std::vector<kxdev::TxFrameRecord>> frames_;
    bool keepBytes_ = false;
    bool started_ = false;
    bool threads_ = false;
};

}  // namespace kxtest
