// LED control: which statuses reach the LED under each customer LED mode and role, the behaviour sent,
// and the signal-strength levels.
#include <initializer_list>

#include "driver/chip/led_ctrl.h"
#include "tests/support/fw_capture.h"

namespace test_led {

using kxtest::Captured;

class Led : public kxtest::FwCaptureFixture {};

constexpr int kNothing = -1;

TEST_F(Led, TheCustomerModeTableDecidesWhatReachesTheLed) {
    struct Case {
        USHORT mode;
        ULONG opMode;
        ULONG status;
        int behaviour;  // sent to LED 0, or kNothing
        ULONG result;
    };
    const Case cases[] = {
        // Mode 0 (the default): nothing ever reaches the LED, and every status counts as handled.
        {0, 0, 8, kNothing, 0},
        {0, 0, 11, kNothing, 0},
        {0, 1, 2, kNothing, 0},
        {0, 1, 12, kNothing, 0},
        // Mode 1, station: 8, 9 and 10 through the status map.
        {1, 0, 8, 2, 0},
        {1, 0, 9, 1, 0},
        {1, 0, 10, 2, 0},
        {1, 0, 11, kNothing, 3},
        {1, 0, 12, kNothing, 3},
        {1, 0, 2, kNothing, 3},
        {1, 0, 0, kNothing, 3},
        {1, 0, 16, kNothing, 3},
        // Mode 1, access point: statuses 0 to 3 are the behaviour itself.
        {1, 1, 0, 0, 0},
        {1, 1, 1, 1, 0},
        {1, 1, 2, 2, 0},
        {1, 1, 3, 3, 0},
        {1, 1, 4, kNothing, 3},
        {1, 1, 8, kNothing, 3},
        {1, 1, 11, kNothing, 3},
        {1, 2, 1, 1, 0},
        // Mode 2: only a WPS success, in any role.
        {2, 0, 11, 0, 0},
        {2, 1, 11, 0, 0},
        {2, 0, 8, kNothing, 3},
        {2, 0, 9, kNothing, 3},
        {2, 1, 2, kNothing, 3},
        {2, 0, 12, kNothing, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " role " << c.opMode << " status " << c.status);
        Captured().clear();
        pAd->RegistryCfg.LedCustMode = c.mode;
        pAd->OpMode = c.opMode;
        EXPECT_EQ(LedCtrlSetLed(pAd, c.status), c.result);
        if (c.behaviour == kNothing) {
            EXPECT_TRUE(Captured().empty());
            continue;
        }
        ASSERT_EQ(Captured().size(), 1u);
        const std::vector<uint8_t> p = LastPayload();
        ASSERT_EQ(p.size(), 8u);
        EXPECT_EQ(p, (std::vector<uint8_t>{0, 0, 0, 0, static_cast<uint8_t>(c.behaviour), 0, 0, 0}));
        EXPECT_EQ(Captured()[0].bytes[9], 0x17);
    }
}

TEST_F(Led, StatusMap) {
    struct Case {
        ULONG status;
        int behaviour;
    };
    for (const Case c : {Case{8, 2}, Case{9, 1}, Case{10, 2}, Case{11, 0}, Case{12, kNothing}, Case{13, kNothing},
                         Case{0, kNothing}, Case{255, kNothing}}) {
        Captured().clear();
        SetLEDByStatus(pAd, 1, c.status);
        if (c.behaviour == kNothing) {
            EXPECT_TRUE(Captured().empty()) << c.status;
        } else {
            ASSERT_EQ(Captured().size(), 1u);
            EXPECT_EQ(LastPayload(), (std::vector<uint8_t>{1, 0, 0, 0, static_cast<uint8_t>(c.behaviour), 0, 0, 0}));
        }
    }
}

TEST_F(Led, PostingAStatusOnlyWakesTheBlinkThread) {
    NdisInitializeEvent(&pAd->hLedThread.WakeEvent);
    LedCtrlSetEvent(pAd, 13);
    EXPECT_EQ(pAd->LedRequestStatus, 13);
    EXPECT_NE(KeReadStateEvent(&pAd->hLedThread.WakeEvent.Event), 0);
    EXPECT_TRUE(Captured().empty());
}

// A failed connection attempt asks the LED thread to turn the WPS LED off only in LED mode 9 (the low seven
// bits of the LED mode byte); in every other mode the LED request is left alone.
TEST_F(Led, AFailedConnectionTurnsTheWpsLedOffOnlyInLedMode9) {
    const struct {
        UCHAR ledMode;
        UCHAR request;
    } rows[] = {{9, LED_WPS_TURN_LED_OFF}, {0x89, LED_WPS_TURN_LED_OFF}, {0, 0xFF}, {8, 0xFF}, {0x80, 0xFF}};
    NdisInitializeEvent(&pAd->hLedThread.WakeEvent);
    for (const auto& r : rows) {
        SCOPED_TRACE(static_cast<int>(r.ledMode));
        pAd->LedMode = r.ledMode;
        pAd->LedRequestStatus = 0xFF;
        LedCtrlConnectionCompletion(pAd, pPort, FALSE);
        EXPECT_EQ(pAd->LedRequestStatus, r.request);
    }
    pAd->LedMode = 0;
    EXPECT_TRUE(Captured().empty());
}

TEST_F(Led, SignalStrengthLevels) {
    struct Case {
        LONG rssi;
        UCHAR level;
    };
    for (const Case c : {Case{-100, 0}, Case{-90, 0}, Case{-89, 1}, Case{-81, 1}, Case{-80, 3}, Case{-71, 3},
                         Case{-70, 7}, Case{-67, 7}, Case{-66, 15}, Case{-57, 15}, Case{-56, 31}, Case{0, 31}}) {
        EXPECT_EQ(LedSignalLevel(c.rssi), c.level) << c.rssi;
    }
    // The level is kept only in the signal-strength LED mode and while the radio is not idle-off.
    pAd->LastLedSignalLevel = 0xFF;
    pAd->LedMode = 0;
    LedCtrlSetSignalStrength(pAd, -60);
    EXPECT_EQ(pAd->LastLedSignalLevel, 0xFF);
    pAd->LedMode = 0x80 | LED_MODE_SIGNAL_STRENGTH;
    LedCtrlSetSignalStrength(pAd, -60);
    EXPECT_EQ(pAd->LastLedSignalLevel, 15);
    KX_SET_FLAG(pAd, fZPMP_ADAPTER_IDLE_RADIO_OFF);
    LedCtrlSetSignalStrength(pAd, -95);
    EXPECT_EQ(pAd->LastLedSignalLevel, 15);
    EXPECT_TRUE(Captured().empty());
}

}  // namespace test_led
