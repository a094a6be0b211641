// Firmware command messages over the whole stack to the emulated firmware: answers, time-outs, one command
// in flight, the sequence wrap, unsolicited events, the state the firmware keeps, the LED and the chip's
// channel-switch hook.
#include <initializer_list>
#include <iterator>

#include "driver/chip/led_ctrl.h"
#include "driver/chip/reg_access.h"
#include "platform/trace/trace_host.h"
#include "sim/device/bulk_in_events.h"
#include "tests/support/fw_fixture.h"

namespace test_fw_cmd_send {

using kxtest::FwFixture;

class FwCmdSend : public FwFixture {
  protected:
    void SetUp() override {
        FwFixture::SetUp();
        Boot();
    }
};

TEST_F(FwCmdSend, AnAnsweredCommandReturnsOneAndTheFirmwareKeepsItsState) {
    EXPECT_EQ(KxCmdChannelSwitch(pAd, 11, 9, 1, 2, 2, 0), 1);
    EXPECT_EQ(KxCmdRadioOnOffCtrl(pAd, 2), 1);
    FW_EDCA_RECORD edca{};
    const UCHAR entries[] = {4, 0, 0, 0,   2, 0xF, 3, 4, 10, 0, 94, 0,   0, 0xF, 7, 4, 10, 0,
                             0, 0, 1, 0x1, 2, 0,   0, 0, 0,  0, 3,  0x8, 0, 0,   0, 0, 47, 0};
    std::copy(std::begin(entries), std::end(entries), edca.Bytes);
    EXPECT_EQ(KxCmdEdcaParameterSet(pAd, &edca), 1);
    EXPECT_EQ(KxCmdSlotTimeSet(pAd, 9, 10, 2, 360), 1);
    EXPECT_EQ(KxCmdThermalProtect(pAd, 1, 100, 1, 80), 1);
    EXPECT_EQ(KxUpdateBeaconToMcu(pAd, 3, 0, 1, 100), 1);
    KxCmdEfusBufferModeSet(pAd, 1);
    ExpectNoViolations();

    const kxdev::FirmwareState s = fw->State();
    EXPECT_EQ(s.controlChannel, 11);
    EXPECT_EQ(s.centralChannel, 9);
    EXPECT_EQ(s.bandwidth, 1);
    EXPECT_FALSE(s.radioOn);
    EXPECT_TRUE(s.edca[2].valid);
    EXPECT_EQ(s.edca[2].aifsn, 3);
    EXPECT_EQ(s.edca[2].cwMax, 10);
    EXPECT_EQ(s.edca[2].txop, 94);
    EXPECT_EQ(s.edca[1].aifsn, 2);
    EXPECT_EQ(s.edca[3].txop, 47);
    EXPECT_EQ(s.slotTime, 9);
    EXPECT_EQ(s.eifs, 360);
    EXPECT_EQ(s.thermalHigh, 100);
    EXPECT_EQ(s.beaconExtBss, 3);
    EXPECT_EQ(s.beaconPeriod, 100);
    EXPECT_EQ(s.efuseBufferSource, 0);
    // Every message went with the chip's 4-byte tail padding (the firmware checks it) and answered
    // commands asked for their answer.
    for (const auto& p : fw->Packets(kxdev::kFwCommandEndpoint)) {
        EXPECT_EQ(p.transferLength, p.length + 4u);
        EXPECT_EQ(p.option, (p.extCommand == 0x28 || p.extCommand == 0x33) ? 0 : 1);
    }
}

TEST_F(FwCmdSend, AnUnansweredCommandFailsAfterItsWaitAndAQuietOneSucceedsAnyway) {
    fw->SetAnswers(false);
    uint64_t t0 = kxsim::Now();
    EXPECT_EQ(KxCmdRadioOnOffCtrl(pAd, 1), 0);
    EXPECT_GE(kxsim::Now() - t0, kxsim::Ms(1000));
    EXPECT_LT(kxsim::Now() - t0, kxsim::Ms(1100));
    // A command that wants no answer returns 1 about 10 ms after the send.
    t0 = kxsim::Now();
    EXPECT_EQ(KxCmdSlotTimeSet(pAd, 20, 10, 2, 360), 1);
    EXPECT_GE(kxsim::Now() - t0, kxsim::Ms(10));
    EXPECT_LT(kxsim::Now() - t0, kxsim::Ms(20));
    EXPECT_EQ(fw->State().slotTime, 20);
}

TEST_F(FwCmdSend, OnlyOneCommandPacketIsInTheBulkOutPathAtATime) {
    // The first packet is still on the bus when the second is built: the second is dropped.
    fw->SetBulkOutLatency(kxsim::Ms(50));
    EXPECT_EQ(KxCmdSlotTimeSet(pAd, 9, 10, 2, 360), 1);
    const UCHAR seqAfterFirst = pHif->PktCmdSequence;
    EXPECT_EQ(pHif->pPktCmdContext->InUse, 1);
    KxCmdLEDCtrl(pAd, 0, 1);
    EXPECT_EQ(KxCmdFwLog2Host(pAd, 2), 0);
    EXPECT_EQ(pHif->PktCmdSequence, KxNextPktCmdSequence(KxNextPktCmdSequence(seqAfterFirst)));
    kxsim::RunFor(kxsim::Ms(60));
    EXPECT_EQ(pHif->pPktCmdContext->InUse, 0);
    const auto packets = fw->Packets(kxdev::kFwCommandEndpoint);
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(packets[0].extCommand, 0x28);
    // The next one goes again.
    fw->SetBulkOutLatency(100);
    EXPECT_EQ(KxCmdFwLog2Host(pAd, 2), 1);
    EXPECT_EQ(fw->State().fwLogLevel, 2);
}

TEST_F(FwCmdSend, TheSequenceWrapsAndAnswersStillMatch) {
    pHif->PktCmdSequence = 125;
    std::vector<uint8_t> seqs;
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(KxCmdChannelSwitch(pAd, 1, 1, 0, 1, 1, 0), 1);
        seqs.push_back(fw->Packets(kxdev::kFwCommandEndpoint).back().seq);
    }
    EXPECT_EQ(seqs, (std::vector<uint8_t>{126, 127, 0, 1}));
    ExpectNoViolations();
}

TEST_F(FwCmdSend, UnsolicitedEventsNeverAnswerACommand) {
    // While a command waits, the firmware sends a log line and a beacon-update notice that carry the
    // waiting command's sequence: the command still runs into its time-out.
    fw->SetAnswers(false);
    const UCHAR next = KxNextPktCmdSequence(pHif->PktCmdSequence);
    std::vector<uint8_t> log = kxdev::FwLogEvent("boot done");
    std::vector<uint8_t> bcn = kxdev::BeaconUpdateEvent();
    log[5] = next;
    bcn[5] = next;
    kxsim::ScheduleAfter(kxsim::Ms(100), [this, log] { fw->SendEvent(log); });
    kxsim::ScheduleAfter(kxsim::Ms(200), [this, bcn] { fw->SendEvent(bcn); });
    EXPECT_EQ(KxCmdRadioOnOffCtrl(pAd, 1), 0);
    EXPECT_TRUE(kxsim::TraceContains("[ FW LOG ]: boot done"));
    // A thermal event with that sequence does answer it (it is not one of the two).
    std::vector<uint8_t> thermal = kxdev::ThermalEvent(0, 99);
    thermal[5] = KxNextPktCmdSequence(pHif->PktCmdSequence);
    kxsim::ScheduleAfter(kxsim::Ms(100), [this, thermal] { fw->SendEvent(thermal); });
    const uint64_t t0 = kxsim::Now();
    EXPECT_EQ(KxCmdRadioOnOffCtrl(pAd, 1), 1);
    EXPECT_LT(kxsim::Now() - t0, kxsim::Ms(200));
    EXPECT_EQ(pAd->bThermalHigh, 1);
}

TEST_F(FwCmdSend, ThermalAndBeaconLossEventsReachTheAdapter) {
    fw->SendThermal(1, 57);
    kxsim::RunFor(kxsim::Ms(5));
    EXPECT_EQ(pAd->ThermalCurrentTemp, 57u);
    EXPECT_EQ(pAd->bThermalChanged, 1);
    pAd->OpStatusFlags |= fOP_STATUS_DOZE;
    fw->SendBeaconLoss({1, 2, 3, 4, 5, 6});
    kxsim::RunFor(kxsim::Ms(5));
    EXPECT_EQ(pAd->TrackInfo.CountDowntoPsm, 99);
    // Reads keep being posted: the next event arrives too.
    fw->SendThermal(0, 101);
    kxsim::RunFor(kxsim::Ms(5));
    EXPECT_EQ(pAd->ThermalCurrentTemp, 101u);
}

TEST_F(FwCmdSend, TheLedFollowsTheCustomerMode) {
    pAd->RegistryCfg.LedCustMode = 1;
    pAd->OpMode = OPMODE_STA;
    EXPECT_EQ(LedCtrlSetLed(pAd, LED_WPS_ERROR), LED_STATUS_HANDLED);
    EXPECT_EQ(fw->State().ledBehavior.at(0), 1u);
    EXPECT_EQ(LedCtrlSetLed(pAd, LED_WPS_SUCCESS), LED_STATUS_OUT_OF_RANGE);
    pAd->RegistryCfg.LedCustMode = 2;
    EXPECT_EQ(LedCtrlSetLed(pAd, LED_WPS_SUCCESS), LED_STATUS_HANDLED);
    EXPECT_EQ(fw->State().ledBehavior.at(0), 0u);
    EXPECT_EQ(fw->State().ledCommands, 2u);
}

TEST_F(FwCmdSend, TheChannelHookRetriesUntilTheFirmwareTakesTheSwitch) {
    CHANNEL_SWITCH_REQ req{};
    req.Bytes[0] = 6;
    req.Bytes[1] = 6;
    req.Bytes[3] = 1;
    req.Bytes[4] = 1;
    uint64_t t0 = kxsim::Now();
    pAd->chipOps.SwitchChannel(pAd, &req);
    EXPECT_EQ(fw->State().channelSwitches, 1u);
    EXPECT_LT(kxsim::Now() - t0, kxsim::Ms(10));

    fw->SetAnswers(false);
    t0 = kxsim::Now();
    pAd->chipOps.SwitchChannel(pAd, &req);
    EXPECT_EQ(fw->State().channelSwitches, 1u + 32u);
    EXPECT_GE(kxsim::Now() - t0, 32 * kxsim::Ms(1020));

    // Central channel 0: 32 refusals, nothing sent.
    fw->ClearLog();
    req.Bytes[1] = 0;
    t0 = kxsim::Now();
    pAd->chipOps.SwitchChannel(pAd, &req);
    EXPECT_TRUE(fw->Packets(kxdev::kFwCommandEndpoint).empty());
    EXPECT_GE(kxsim::Now() - t0, 32 * kxsim::Ms(20));
    EXPECT_LT(kxsim::Now() - t0, 32 * kxsim::Ms(21));
}

// A pulled device: while the driver has not yet learnt it, a command still goes to the bus and waits out its
// answer; once a request has met the gone device, a command is refused at once (nothing reaches the bus) and
// the channel hook gives up after its first try instead of 32.
TEST_F(FwCmdSend, ACommandToADeviceKnownGoneIsRefusedAtOnce) {
    chip->Unplug();
    kxsim::RunFor(kxsim::Ms(1));
    uint64_t t0 = kxsim::Now();
    EXPECT_EQ(KxCmdRadioOnOffCtrl(pAd, 1), 0);
    EXPECT_GE(kxsim::Now() - t0, kxsim::Ms(1000)) << "not yet known gone: the answer is waited for";

    ULONG value = 0;
    EXPECT_NE(HW_IO_READ32(pAd, 0x50029018, &value), STATUS_SUCCESS);
    ASSERT_TRUE(KX_TEST_FLAG(pAd, fZPMP_ADAPTER_NIC_NOT_EXIST));
    fw->ClearLog();
    t0 = kxsim::Now();
    EXPECT_EQ(KxCmdRadioOnOffCtrl(pAd, 1), 0);
    EXPECT_LT(kxsim::Now() - t0, kxsim::Ms(1));
    CHANNEL_SWITCH_REQ req{};
    req.Bytes[0] = 6;
    req.Bytes[1] = 6;
    req.Bytes[3] = 1;
    req.Bytes[4] = 1;
    pAd->chipOps.SwitchChannel(pAd, &req);
    EXPECT_LT(kxsim::Now() - t0, kxsim::Ms(1)) << "no retries on a gone device";
    EXPECT_TRUE(fw->Packets(kxdev::kFwCommandEndpoint).empty());
    EXPECT_TRUE(kxsim::TraceContains("Send Command packet failed, NIC not exist"));
}

TEST_F(FwCmdSend, TheChipInitialisationInstallsTheChip) {
    EXPECT_EQ(pAd->chipCap.ChipGeneration, 1u);
    EXPECT_EQ(pAd->chipCap.TXWISize, 32);
    EXPECT_EQ(pAd->chipCap.RXWISize, 28);
    EXPECT_EQ(pAd->chipCap.FwCmdHeaderLen, 32);
    EXPECT_EQ(pAd->chipCap.UsbTailPadLen, 4);
    EXPECT_EQ(pAd->chipCap.WtblEntryCount, 128u);
    EXPECT_EQ(pAd->chipCap.WtblWindowBase, 0xA5000000u);
    EXPECT_STREQ(pAd->chipCap.FwFileName, "FW_4418.bin");
    EXPECT_EQ(pAd->chipOps.BbpInit, nullptr);
    EXPECT_EQ(pAd->chipOps.InitMacCr, &kx4418_init_mac_cr);
    EXPECT_EQ(pAd->chipOps.SwitchChannel, &kx4418_switch_channel);
    EXPECT_NE(pAd->chipOps.FillEfuseBuffer, nullptr);
    EXPECT_EQ(pAd->chipOps.SendFwMsg, &KxCmdSendMsg);
    for (auto op : pAd->chipOps.Unused0) EXPECT_EQ(op, nullptr);
    for (auto op : pAd->chipOps.Unused29) EXPECT_EQ(op, nullptr);
    ASSERT_NE(pAd->pBbpOps, nullptr);
    EXPECT_EQ(pAd->pBbpOps->CheckBw(pAd, 1), TRUE);
    EXPECT_EQ(pAd->pBbpOps->CheckBw(pAd, 2), FALSE);
    EXPECT_EQ(KXBbpInit(pAd), 0);
    chip->ClearControlLog();
    EXPECT_EQ(KXShowPartialBBP(pAd, 0x10010, 0x10000), TRUE);
    EXPECT_TRUE(chip->ControlLog().empty());
    EXPECT_EQ(KXShowPartialBBP(pAd, 0x10000, 0x1000C), TRUE);
    EXPECT_EQ(chip->ControlLog().size(), 4u);
}

}  // namespace test_fw_cmd_send
