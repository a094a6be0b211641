// Firmware commands: one builder per extended command the driver sends. Each allocates a message, writes
// the 32-byte header (port/queue 0x8000, command 0xED), appends its payload and sends through the chip
// operation SendFwMsg. Results: 1 sent (and answered when an answer is awaited), 0 dropped, refused or
// unanswered, STATUS_INSUFFICIENT_RESOURCES when no message could be had.
#pragma once

#include "driver/chip/fw_cmd_msg.h"
#include "driver/frame/adapter.h"

// Extended command ids (header byte 9).
constexpr UCHAR EXT_CMD_RADIO_ON_OFF_CTRL = 0x05;
constexpr UCHAR EXT_CMD_PM_STATE_CTRL = 0x07;
constexpr UCHAR EXT_CMD_CHANNEL_SWITCH = 0x08;
constexpr UCHAR EXT_CMD_FW_LOG_2_HOST = 0x13;
constexpr UCHAR EXT_CMD_LED_CTRL = 0x17;
constexpr UCHAR EXT_CMD_EFUSE_BUFFER_MODE = 0x21;
constexpr UCHAR EXT_CMD_THERMAL_PROTECT = 0x23;
constexpr UCHAR EXT_CMD_EDCA_SET = 0x27;
constexpr UCHAR EXT_CMD_SLOT_TIME_SET = 0x28;
constexpr UCHAR EXT_CMD_BCN_UPDATE = 0x33;

// Payload sizes.
constexpr ULONG FW_RADIO_PAYLOAD_LEN = 4;
constexpr ULONG FW_PM_STATE_PAYLOAD_LEN = 32;
constexpr ULONG FW_CHANNEL_SWITCH_PAYLOAD_LEN = 36;
constexpr ULONG FW_LOG_PAYLOAD_LEN = 4;
constexpr ULONG FW_LED_PAYLOAD_LEN = 8;
constexpr ULONG FW_EFUSE_BUFFER_PAYLOAD_LEN = 1024;
constexpr ULONG FW_THERMAL_PAYLOAD_LEN = 4;
constexpr ULONG FW_SLOT_TIME_PAYLOAD_LEN = 8;
constexpr ULONG FW_BCN_UPDATE_PAYLOAD_LEN = 8;

// The result of a channel switch with central channel 0: nothing is sent.
constexpr NTSTATUS FW_CMD_INVALID_CENTRAL_CHANNEL = static_cast<NTSTATUS>(0xFFFFFFFF);

// The firmware EDCA record: byte 0 the number of entries N (1 or 4), bytes 1-3 zero, then N entries of
// 8 bytes (queue, valid mask, AIFSN, CWmin, CWmax 16-bit, TXOP 16-bit). 4 + 8 x N bytes are sent.
constexpr ULONG FW_EDCA_MAX_ENTRIES = 4;
struct FW_EDCA_RECORD {
    UCHAR Bytes[4 + 8 * FW_EDCA_MAX_ENTRIES];
};
static_assert(sizeof(FW_EDCA_RECORD) == 36);

// The PM request KxCmdSetPmState hands to KxCmdExtPmStateCtrl.
struct FW_PM_REQUEST {
    UCHAR PmNumber;
    UCHAR PmState;  // 1 enter, 2 leave
    UCHAR Bssid[6];
    UCHAR DtimPeriod;
    UCHAR Reserved;
    USHORT BeaconPeriod;
    ULONG AID;
    UCHAR BssIndex;  // the port's own-address slot
    UCHAR WakeValue;
};

NTSTATUS KxCmdRadioOnOffCtrl(PADAPTER pAd, UCHAR OnOff);
NTSTATUS KxCmdExtPmStateCtrl(PADAPTER pAd, const FW_PM_REQUEST* pRequest);
NTSTATUS KxCmdSetPmState(PADAPTER pAd, PPORT pPort, UCHAR PmNumber, UCHAR PmState, const UCHAR* pBssid,
                         UCHAR DtimPeriod, USHORT BeaconPeriod);
NTSTATUS KxCmdChannelSwitch(PADAPTER pAd, UCHAR ControlChannel, UCHAR CentralChannel, UCHAR BW, UCHAR TXStream,
                            UCHAR RXStream, UCHAR bScan);
NTSTATUS KxCmdFwLog2Host(PADAPTER pAd, UCHAR Value);
void KxCmdLEDCtrl(PADAPTER pAd, ULONG LEDNumber, ULONG LEDBehavior);
// Mode 1: the firmware's efuse buffer takes its bytes from the efuse; mode 2: from the driver.
void KxCmdEfusBufferModeSet(PADAPTER pAd, UCHAR Mode);
NTSTATUS KxCmdEdcaParameterSet(PADAPTER pAd, const FW_EDCA_RECORD* pRecord);
NTSTATUS KxCmdSlotTimeSet(PADAPTER pAd, UCHAR SlotTime, UCHAR SifsTime, UCHAR RifsTime, USHORT EifsTime);
NTSTATUS KxCmdThermalProtect(PADAPTER pAd, UCHAR HighEnable, UCHAR HighThreshold, UCHAR LowEnable, UCHAR LowThreshold);
// Sends the 8-byte beacon-update record (FW_BCN_UPDATE_PAYLOAD_LEN bytes at pRecord) as it stands.
NTSTATUS KxCmdBcnUpdateSet(PADAPTER pAd, const UCHAR* pRecord);
// Builds the beacon-update record and sends it with KxCmdBcnUpdateSet.
NTSTATUS KxUpdateBeaconToMcu(PADAPTER pAd, UCHAR ExtBssIdx, UCHAR HwBssIdx, UCHAR Enable, USHORT BeaconPeriod);

// One row of the extended command table: set/query, whether the answer is awaited, and the handler named
// in the message (a named handler gives response length 8 and the wait flag).
constexpr UCHAR FW_CMD_SET = 1;
constexpr UCHAR FW_CMD_QUERY = 0;
struct FW_EXT_CMD_ROW {
    UCHAR SetQuery;
    UCHAR bNeedRsp;
    FW_CMD_RSP_HANDLER Handler;
};
// Builds, fills and sends one extended command (the common body of the builders): the send result, or
// STATUS_INSUFFICIENT_RESOURCES when no message could be had (then nothing is sent).
NTSTATUS KxSendExtCmd(PADAPTER pAd, UCHAR ExtCmd, const FW_EXT_CMD_ROW& row, const void* pPayload, ULONG Length);

// Answer handlers named in the messages (the event dispatcher traces the result that matters).
void EventExtCmdResult(FW_CMD_MSG* pMsg, PUCHAR pPayload, ULONG Length);
void CmdExtPmStateCtrlRsp(FW_CMD_MSG* pMsg, PUCHAR pPayload, ULONG Length);
void CmdEfuseBufferModeRsp(FW_CMD_MSG* pMsg, PUCHAR pPayload, ULONG Length);
