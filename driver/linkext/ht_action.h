// HT and VHT action frames beyond what the action machine dispatches (linkext.h declares those): the SM
// power-save action the vendor request sends, the channel-switch check, the 20/40 BSS coexistence report
// and the VHT operating-mode notification request.
#pragma once

#include "driver/frame/adapter.h"
#include "driver/frame/port.h"

// SM power-save modes of a peer (MAC_TAB_ENTRY::MmpsMode) and of the vendor request: 0 static, 1 dynamic,
// 3 SM power save disabled (MMPS_STATIC and MMPS_DYNAMIC come with the TXWI writer, driver/datapath/xmit.h).
constexpr UCHAR MMPS_DISABLE = 3;

// Lengths: the SM power-save and VHT operating-mode notification frames (header, category, action, one
// byte), and the request of message 22: the destination address and the operating-mode byte (bits 0-1
// channel width, 2-4 receive streams - 1, 5 stream type).
constexpr ULONG SMPS_ACTION_FRAME_LENGTH = 27;
constexpr ULONG VHT_OPMODE_FRAME_LENGTH = 27;
constexpr ULONG VHT_OPMODE_REQ_LENGTH = 7;

// Sends the SM power-save action (SmpsMode 0 static, 1 dynamic, 3 disabled) to the peer of that WCID.
void SendSMPSAction(PADAPTER pAd, PPORT pPort, UCHAR Wcid, UCHAR SmpsMode);
// TRUE when a peer's channel switch to NewChannel with that secondary-channel offset may be followed.
BOOLEAN ChannelSwitchSanityCheck(PADAPTER pAd, UCHAR Wcid, UCHAR NewChannel, UCHAR Secondary);
// The 20/40 BSS coexistence action frame to the peer of that WCID, with the intolerant-channel report when
// asked; sent only when it says something.
void Send2040CoexistAction(PADAPTER pAd, PPORT pPort, UCHAR Wcid, BOOLEAN bAddIntolerantCha);
// Writes the port's intolerant-channel report elements at pBuf (at most 245 bytes) and marks the records
// used; the bytes written.
ULONG BuildIntolerantChannelRep(PADAPTER pAd, PPORT pPort, PUCHAR pBuf);
