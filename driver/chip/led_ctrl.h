// LED control. The firmware drives the LED; the driver only selects, with the firmware LED command, which
// behaviour LED 0 shows. The customer LED mode of the registry (RegistryCfg.LedCustMode) decides which
// statuses reach the LED at all. LedCtrlSetLed sends a firmware command and so runs at PASSIVE_LEVEL
// (callers above it queue KX_CMD_SET_LED); LedCtrlSetEvent only stores a byte and sets an event, and the LED
// thread then applies the status stored through LedCtrlSetLed.
#pragma once

#include "driver/frame/adapter.h"

// LED statuses.
constexpr UCHAR LED_CONNECTION_WITH_SECURITY_START = 8;
constexpr UCHAR LED_WPS_ERROR = 9;
constexpr UCHAR LED_WPS_SESSION_OVERLAP_DETECTED = 10;
constexpr UCHAR LED_WPS_SUCCESS = 11;
constexpr UCHAR LED_WPS_TURN_LED_OFF = 12;
constexpr UCHAR LED_WPS_TURN_ON_BLUE_LED = 13;
constexpr UCHAR LED_NORMAL_CONNECTION_WITHOUT_SECURITY = 14;
constexpr UCHAR LED_NORMAL_CONNECTION_WITH_SECURITY = 15;

// The LED after a connection attempt (bSuccess: connected).
void LedCtrlConnectionCompletion(PADAPTER pAd, PPORT pPort, BOOLEAN bSuccess);
// LedCtrlSetLed results.
constexpr ULONG LED_STATUS_HANDLED = 0;
constexpr ULONG LED_STATUS_OUT_OF_RANGE = 3;

// The low seven bits of the adapter's LED mode byte (pAd->LedMode) that select the signal-strength mode.
constexpr UCHAR LED_MODE_SIGNAL_STRENGTH = 0x40;

ULONG LedCtrlSetLed(PADAPTER pAd, ULONG Status);
// Maps a status to an LED behaviour (8 -> 2, 9 -> 1, 10 -> 2, 11 -> 0) and sends it; other statuses send
// nothing.
void SetLEDByStatus(PADAPTER pAd, ULONG LedNumber, ULONG Status);
void LedCtrlSetEvent(PADAPTER pAd, UCHAR Status);
void LedCtrlBlinkThread(PADAPTER pAd);
// The signal-strength level (0, 1, 3, 7, 15, 31) of an RSSI in dBm.
UCHAR LedSignalLevel(LONG Rssi);
void LedCtrlSetSignalStrength(PADAPTER pAd, LONG Rssi);
// Shows the connection-start pattern (LED mode 9 only).
void LedCtrlConnectionStart(PADAPTER pAd);
