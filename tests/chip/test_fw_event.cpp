// The firmware-event reader at the start of a bulk-in buffer and the extended-event handlers, on receive
// contexts filled byte for byte.
#include <array>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "driver/chip/fw_event.h"
#include "driver/datapath/recv_fw.h"
#include "driver/usb/hif_cfg.h"
#include "platform/trace/trace_host.h"
#include "sim/device/bulk_in_events.h"
#include "tests/support/adapter_fixture.h"

namespace test_fw_event {

class FwEvent : public kxtest::AdapterFixture {
  protected:
    void SetUp() override {
        kxtest::AdapterFixture::SetUp();
        NdisInitializeEvent(&pAd->WaitFWEvent);
        NdisInitializeEvent(&pAd->pHifCfg->hSendBeaconThread.WakeEvent);
        buffers_.assign(NUM_OF_RX_CONTEXT, std::vector<UCHAR>());
    }
    void TearDown() override {
        // The buffers are the test's own: the adapter's release must not see them.
        for (ULONG i = 0; i < NUM_OF_RX_CONTEXT; ++i) pAd->pHifCfg->RxContext[i] = RX_CONTEXT{};
        kxtest::AdapterFixture::TearDown();
    }

    // Context `index` holds `bytes` as a completed read.
    PRX_CONTEXT Fill(ULONG index, const std::vector<uint8_t>& bytes) {
        buffers_[index].assign(RX_BUFFER_SIZE, 0);
        std::copy(bytes.begin(), bytes.end(), buffers_[index].begin());
        PRX_CONTEXT pRx = &pAd->pHifCfg->RxContext[index];
        pRx->TransferBuffer = buffers_[index].data();
        pRx->BufferSize = RX_BUFFER_SIZE;
        pRx->TransferBufferLength = static_cast<ULONG>(bytes.size());
        pRx->Index = index;
        pRx->Readable = 1;
        pRx->InUse = 0;
        pRx->ReadPosition = 0;
        pRx->pAd = pAd;
        return pRx;
    }

    bool Woken() {
        const bool set = KeReadStateEvent(&pAd->WaitFWEvent.Event) != 0;
        NdisResetEvent(&pAd->WaitFWEvent);
        return set;
    }

    std::vector<std::vector<UCHAR>> buffers_;
};

TEST_F(FwEvent, BuffersThatAreNotEventsGoToTheFrameParser) {
    std::vector<uint8_t> good = kxdev::BuildFwEvent(0x01, 3, 0, {});
    std::vector<uint8_t> wrongMarker = good;
    wrongMarker[3] = 0xD0;
    std::vector<uint8_t> unknownId = good;
    unknownId[4] = 0x03;
    const std::vector<uint8_t> cases[] = {{}, {0x10, 0x00, 0x00, 0xE0}, wrongMarker, unknownId};
    pAd->pHifCfg->PktCmdSequence = 3;
    for (const auto& bytes : cases) {
        SCOPED_TRACE(bytes.size());
        PRX_CONTEXT pRx = Fill(0, bytes);
        EXPECT_FALSE(RecvFwCmd4418(pAd, pRx));
        EXPECT_EQ(pRx->Readable, 1);
        EXPECT_FALSE(Woken());
    }
}

TEST_F(FwEvent, AnAnswerWithTheCurrentSequenceWakesTheSender) {
    for (UCHAR eid : {0x01, 0x02, 0x04, 0xEF}) {
        SCOPED_TRACE(static_cast<int>(eid));
        pAd->pHifCfg->PktCmdSequence = 9;
        PRX_CONTEXT pRx = Fill(1, kxdev::BuildFwEvent(eid, 9, 0, {}));
        EXPECT_TRUE(RecvFwCmd4418(pAd, pRx));
        EXPECT_TRUE(Woken());
        EXPECT_EQ(pRx->Readable, 0);
        EXPECT_EQ(pRx->TransferBufferLength, 0u);
        // A late answer to an earlier command only consumes the buffer.
        pRx = Fill(1, kxdev::BuildFwEvent(eid, 8, 0, {}));
        EXPECT_TRUE(RecvFwCmd4418(pAd, pRx));
        EXPECT_FALSE(Woken());
        EXPECT_EQ(pRx->Readable, 0);
    }
    // After the wrap the current sequence is 0.
    pAd->pHifCfg->PktCmdSequence = 0;
    EXPECT_TRUE(RecvFwCmd4418(pAd, Fill(2, kxdev::CmdResultEvent(0, 0x05, 0))));
    EXPECT_TRUE(Woken());
}

TEST_F(FwEvent, UnsolicitedLogAndBeaconUpdateNeverWakeTheSender) {
    for (auto bytes : {kxdev::FwLogEvent("hello"), kxdev::BeaconUpdateEvent()}) {
        pAd->pHifCfg->PktCmdSequence = 0;  // the events carry sequence 0
        bytes[5] = 0;
        PRX_CONTEXT pRx = Fill(3, bytes);
        EXPECT_TRUE(RecvFwCmd4418(pAd, pRx));
        EXPECT_FALSE(Woken());
        EXPECT_EQ(pRx->Readable, 1);  // handed back untouched
    }
    // Other extended events do wake it.
    for (auto bytes : {kxdev::ThermalEvent(1, 40), kxdev::SensorEvent(33), kxdev::BuildFwEvent(0xED, 0, 0x02, {}),
                       kxdev::BuildFwEvent(0xED, 0, 0x0E, {}), kxdev::BuildFwEvent(0xED, 0, 0x77, {})}) {
        EXPECT_TRUE(RecvFwCmd4418(pAd, Fill(3, bytes)));
        EXPECT_TRUE(Woken());
    }
}

TEST_F(FwEvent, AHeaderLengthThatDoesNotFitTheBytesReceivedIsDropped) {
    pAd->pHifCfg->PktCmdSequence = 4;
    std::vector<uint8_t> claimsMore = kxdev::CmdResultEvent(4, 0x05, 0);
    claimsMore[0] = 200;  // 200 bytes claimed, 20 received
    std::vector<uint8_t> tooShort = kxdev::CmdResultEvent(4, 0x05, 0);
    tooShort[0] = 8;                                                          // shorter than its own header
    std::vector<uint8_t> cut(claimsMore.begin(), claimsMore.begin() + 9);     // header cut after byte 8
    std::vector<uint8_t> idOnly(claimsMore.begin(), claimsMore.begin() + 5);  // nothing after the event id
    for (const auto& bytes : {claimsMore, tooShort, cut, idOnly}) {
        PRX_CONTEXT pRx = Fill(4, bytes);
        EXPECT_TRUE(RecvFwCmd4418(pAd, pRx));
        EXPECT_FALSE(Woken());
        EXPECT_EQ(pRx->Readable, 0);
    }
    // A thermal event whose header leaves out its payload changes nothing.
    std::vector<uint8_t> thermal = kxdev::ThermalEvent(0, 90);
    thermal[0] = 12;
    EXPECT_TRUE(RecvFwCmd4418(pAd, Fill(4, thermal)));
    EXPECT_EQ(pAd->bThermalChanged, 0);
    EXPECT_EQ(pAd->ThermalCurrentTemp, 0u);
}

TEST_F(FwEvent, ThermalEventsSetTheThermalState) {
    struct Case {
        uint8_t type;
        uint8_t temp;
        UCHAR high;
    };
    for (const Case c : {Case{0, 95, 1}, Case{1, 60, 0}, Case{2, 70, 0}, Case{0, 99, 1}}) {
        pAd->bThermalChanged = 0;
        RecvFwCmd4418(pAd, Fill(5, kxdev::ThermalEvent(c.type, c.temp)));
        EXPECT_EQ(pAd->bThermalHigh, c.high);
        EXPECT_EQ(pAd->bThermalChanged, 1);
        EXPECT_EQ(pAd->ThermalCurrentTemp, c.temp);
    }
}

TEST_F(FwEvent, BeaconLossWhileDozing) {
    const std::array<uint8_t, 6> bssid = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
    const std::array<uint8_t, 6> other = {0x00, 0x11, 0x22, 0x33, 0x44, 0x66};
    std::copy(bssid.begin(), bssid.end(), pPort->PortCfg.Bssid);
    pPort->bActive = TRUE;

    // Awake: nothing changes.
    pPort->ChannelQuality = 80;
    pAd->TrackInfo.CountDowntoPsm = 3;
    RecvFwCmd4418(pAd, Fill(6, kxdev::BeaconLossEvent(bssid)));
    EXPECT_EQ(pAd->TrackInfo.CountDowntoPsm, 3);
    EXPECT_EQ(pPort->ChannelQuality, 80u);

    // Dozing, another BSSID: PM4 is left with the long hold-off, the port keeps its quality.
    pAd->OpStatusFlags |= fOP_STATUS_DOZE;
    RecvFwCmd4418(pAd, Fill(6, kxdev::BeaconLossEvent(other)));
    EXPECT_EQ(pAd->TrackInfo.CountDowntoPsm, 99);
    EXPECT_EQ(pPort->ChannelQuality, 80u);
    EXPECT_FALSE(pAd->OpStatusFlags & fOP_STATUS_DOZE);  // PM4 was left

    // Dozing, the port's BSSID: its quality drops to 0.
    pAd->OpStatusFlags |= fOP_STATUS_DOZE;
    pAd->TrackInfo.CountDowntoPsm = 0;
    RecvFwCmd4418(pAd, Fill(6, kxdev::BeaconLossEvent(bssid)));
    EXPECT_EQ(pAd->TrackInfo.CountDowntoPsm, 99);
    EXPECT_EQ(pPort->ChannelQuality, 0u);
}

TEST_F(FwEvent, BeaconUpdateNoticesWakeTheBeaconThreadOnlyForFirmwareBeacons) {
    pPort->bActive = TRUE;
    pPort->PortSubtype = PORTSUBTYPE_DRIVER_AP;
    pPort->SoftAP.bAPStart = 1;
    pAd->BeaconPort.pApGoPort = pPort;
    pAd->DevicePowerState = 1;
    PNDIS_EVENT pWake = &pAd->pHifCfg->hSendBeaconThread.WakeEvent;
    struct Case {
        ULONG beaconType;
        bool wakes;
    };
    for (const Case c : {Case{0, false}, Case{2, false}, Case{1, true}}) {
        SCOPED_TRACE(c.beaconType);
        pAd->BcnSendType = c.beaconType;
        pAd->BeaconPort.LastBcnTime = 0;
        kxsim::RunFor(kxsim::Ms(1));
        RecvFwCmd4418(pAd, Fill(7, kxdev::BeaconUpdateEvent()));
        EXPECT_EQ(KeReadStateEvent(&pWake->Event) != 0, c.wakes);
        EXPECT_EQ(pAd->BeaconPort.LastBcnTime != 0, c.wakes);
        NdisResetEvent(pWake);
    }
    // Not started, not in D0, not a beaconing port, or halting: no wake.
    const std::function<void()> spoilers[] = {
        [&] { pPort->SoftAP.bAPStart = 0; },           [&] { pAd->DevicePowerState = 2; },
        [&] { pPort->PortSubtype = PORTSUBTYPE_STA; }, [&] { KX_SET_FLAG(pAd, fZPMP_ADAPTER_HALT_IN_PROGRESS); },
        [&] { pAd->BeaconPort.pApGoPort = nullptr; },
    };
    for (const auto& spoil : spoilers) {
        pPort->SoftAP.bAPStart = 1;
        pAd->DevicePowerState = 1;
        pPort->PortSubtype = PORTSUBTYPE_DRIVER_AP;
        KX_CLEAR_FLAG(pAd, fZPMP_ADAPTER_HALT_IN_PROGRESS);
        pAd->BeaconPort.pApGoPort = pPort;
        spoil();
        RecvFwCmd4418(pAd, Fill(7, kxdev::BeaconUpdateEvent()));
        EXPECT_EQ(KeReadStateEvent(&pWake->Event), 0);
    }
    KX_CLEAR_FLAG(pAd, fZPMP_ADAPTER_HALT_IN_PROGRESS);
}

TEST_F(FwEvent, TheFirmwareLogIsTracedWithinItsLengthAndPrintable) {
    std::vector<uint8_t> bytes = kxdev::FwLogEvent("temp ok\n");
    bytes[12 + 4] = 0x07;  // a control character inside the line
    RecvFwCmd4418(pAd, Fill(8, bytes));
    EXPECT_TRUE(kxsim::TraceContains("[ FW LOG ]: temp.ok"));

    // A line without a terminating zero ends at the event's length, not at the next zero in the buffer.
    std::vector<uint8_t> raw = kxdev::BuildFwEvent(0xED, 0, 0x13, {'a', 'b', 'c'});
    PRX_CONTEXT pRx = Fill(8, raw);
    for (ULONG i = 15; i < 64; ++i) pRx->TransferBuffer[i] = 'X';
    RecvFwCmd4418(pAd, pRx);
    EXPECT_TRUE(kxsim::TraceContains("[ FW LOG ]: abc"));
    EXPECT_FALSE(kxsim::TraceContains("abcX"));
}

TEST_F(FwEvent, ACompletedContextIsTakenOnlyWhenReadableAndNotInUse) {
    pAd->pHifCfg->PktCmdSequence = 2;
    const std::vector<uint8_t> answer = kxdev::BuildFwEvent(0x02, 2, 0, {});
    PRX_CONTEXT pRx = Fill(10, answer);
    pRx->InUse = 1;
    EXPECT_EQ(RecvProcessRxContext(pAd, 10), 0u);
    pRx->InUse = 0;
    pRx->Readable = 0;
    EXPECT_EQ(RecvProcessRxContext(pAd, 10), 0u);
    EXPECT_FALSE(Woken());
    // Empty buffers and buffers of exactly the buffer size are dropped unread.
    pRx = Fill(10, {});
    EXPECT_EQ(RecvProcessRxContext(pAd, 10), 0u);
    pRx = Fill(10, answer);
    pRx->TransferBufferLength = RX_BUFFER_SIZE;
    EXPECT_EQ(RecvProcessRxContext(pAd, 10), 0u);
    EXPECT_FALSE(Woken());
    // An answer is taken; frames go on to the frame parser.
    Fill(10, answer);
    EXPECT_EQ(RecvProcessRxContext(pAd, 10), 1u);
    EXPECT_TRUE(Woken());
    Fill(40, {0x44, 0x00, 0x00, 0x00, 0x00, 0x00});
    const ULONG parsed = pAd->RxBufferCount;
    EXPECT_EQ(RecvProcessRxContext(pAd, 40), 1u);
    EXPECT_EQ(pAd->RxBufferCount, parsed + 1);
    EXPECT_EQ(RecvProcessRxContext(pAd, NUM_OF_RX_CONTEXT), 0u);
}

}  // namespace test_fw_event
