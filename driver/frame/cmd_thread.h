// The internal command thread KXUsbCmdThread and its dispatcher KXUSBCmdHander: the commands of class
// 0x10000000 that any part queued with KXEnqueueInternalCmd run here, one at a time, in queue order, at
// PASSIVE_LEVEL. Payload fields are little-endian at fixed offsets of the command's 256-byte buffer.
#pragma once

#include "driver/frame/internal_cmd.h"

// Command ids of the command thread (bit 28 set; the low 16 bits number the command).
constexpr ULONG KX_CMD_AP_RESET_REQUEST = 0x10000001;
constexpr ULONG KX_CMD_STA_RESET_REQUEST = 0x10000002;
constexpr ULONG KX_CMD_STA_UPDTAE_DEFAULT_ID = 0x10000003;
constexpr ULONG KX_CMD_RESTART_AP_IS_REQUIRED = 0x10000004;
constexpr ULONG KX_CMD_ENABLE_PROMISCUOUS = 0x10000005;
constexpr ULONG KX_CMD_DISABLE_PROMISCUOUS = 0x10000006;
constexpr ULONG KX_CMD_ADD_STA_MAPPING_KEY = 0x10000007;
constexpr ULONG KX_CMD_ADD_STA_DEFAULT_KEY = 0x10000008;
constexpr ULONG KX_CMD_ADD_AP_DEFAULT_KEY = 0x10000009;
constexpr ULONG KX_CMD_ADD_AP_MAPPING_KEY = 0x1000000A;
constexpr ULONG KX_CMD_ZPMP_SHUTDOWN = 0x1000000B;
constexpr ULONG KX_CMD_FORCE_SLEEP = 0x1000000C;
constexpr ULONG KX_CMD_DISCONNECT_REQUEST = 0x1000000D;
constexpr ULONG KX_CMD_SET_ASIC_WCID = 0x1000000E;
constexpr ULONG KX_CMD_SET_ASIC_WCID_CIPHER = 0x1000000F;
constexpr ULONG KX_CMD_ASIC_ADD_REMOVE_KEY = 0x10000010;
constexpr ULONG KX_CMD_SET_ASIC_RX_WCID = 0x10000011;
constexpr ULONG KX_CMD_TXBF_NDPANNOUNCE_GEN = 0x10000012;
constexpr ULONG KX_CMD_SET_TBTT_TIMER = 0x10000013;
constexpr ULONG KX_CMD_BEACON_PORT_UPDATE = 0x10000014;
constexpr ULONG KX_CMD_RESTORE_MAC_BBP = 0x10000015;
constexpr ULONG KX_CMD_CTRL_PWR_BIT = 0x10000016;
constexpr ULONG KX_CMD_SEND_BEACON = 0x10000017;
constexpr ULONG KX_CMD_SET_POWER = 0x10000018;
constexpr ULONG ZEV_OID_N5_QUERY_RESEND_RX_IRP = 0x10000019;
constexpr ULONG ZP_OID_CHECK_GPIO = 0x1000001A;
constexpr ULONG KX_CMD_DOT11_RTS_THRESHOLD = 0x1000001B;
constexpr ULONG KX_CMD_DOT11_POWER_MGMT_REQUEST = 0x1000001C;
constexpr ULONG KX_CMD_PERIODIC_EXECUT = 0x1000001D;
constexpr ULONG KX_CMD_USB_RX_CHECK = 0x1000001E;
constexpr ULONG KX_CMD_USB_RESET_BULK_IN = 0x1000001F;
constexpr ULONG KX_CMD_QKERIODIC_EXECUT = 0x10000020;
constexpr ULONG KX_CMD_MULTI_WRITE_MAC = 0x10000021;
constexpr ULONG ZEV_OID_N5_QUERY_USB_RESET_BULK_OUT = 0x10000022;
constexpr ULONG KX_CMD_ASIC_ADD_REMOVE_KEY2 = 0x10000023;
constexpr ULONG KX_CMD_USB_VENDOR_REQUEST = 0x10000024;
constexpr ULONG ZEV_OID_N5_SET_PHY_MODE = 0x10000025;
constexpr ULONG KX_CMD_PERFORM_SOFT_DIVERSITY = 0x10000026;
constexpr ULONG KX_CMD_RESTART_STATE_MACHINE = 0x10000027;
constexpr ULONG KX_CMD_SET_LED = 0x10000028;
constexpr ULONG KX_CMD_RESET_WTBL = 0x10000029;
constexpr ULONG KX_CMD_USB_BULK_RX = 0x10000030;
constexpr ULONG KX_CMD_DEQUEUE_MLME = 0x10000031;
constexpr ULONG KX_CMD_ASIC_RADIO_ON = 0x10000032;
constexpr ULONG KX_CMD_ASIC_RADIO_OFF = 0x10000033;
constexpr ULONG KX_CMD_QUERY_HW_REGISTER = 0x10000037;
constexpr ULONG KX_CMD_KX_ASIC_ADD_REMOVE_KEY = 0x10000038;
constexpr ULONG KX_CMD_UPDATE_PROTECT = 0x10000039;
constexpr ULONG KX_CMD_USB_CR_SET_IO = 0x1000003A;
constexpr ULONG KX_CMD_USB_PSE_RESET = 0x1000003B;
// A legacy add-key request made at DISPATCH_LEVEL: the port number, then its NDIS_802_11_KEY record.
constexpr ULONG KX_CMD_ADD_STA_LEGACY_KEY = 0x1000003C;
// The firmware's beacon-loss event came while the station dozed: wake it at PASSIVE_LEVEL (no payload).
constexpr ULONG KX_CMD_BEACON_LOSS_WAKEUP = 0x1000003D;

constexpr ULONG KX_CMD_THREAD_WAIT_MS = 1000;  // the longest a queued command waits for a missed wake-up

// Body of KXUsbCmdThread; returns when the thread must end.
void KxUsbCmdThreadBody(PADAPTER pAd);
// Runs one command. pPort is pAd->PortList[PortNum] of the record, or nullptr when that port is gone.
void KXUSBCmdHander(PADAPTER pAd, PPORT pPort, ULONG CmdId, PUCHAR pBuffer, ULONG BufferLen);
// A command that will not run (refused, or dropped when its thread stops): the OID request waiting for it
// (a key command's, the set-power command's, the register query's) is completed with Status, never left
// pending. Other commands have no request waiting.
void KxAnswerUnrunCmd(PADAPTER pAd, ULONG CmdId, NDIS_STATUS Status);
// The bulk-out usage report of the one-second work (every tenth second).
void ZPUSB_EndpointUsage(PADAPTER pAd);

// pennoc's rows of the dispatcher (cmd_thread_n6.cpp), installed as pAd->pfnBusCmdHandler by N6Initialize:
// KX_CMD_ZPMP_SHUTDOWN, KX_CMD_SET_POWER, ZEV_OID_N5_QUERY_RESEND_RX_IRP, KX_CMD_USB_RESET_BULK_IN,
// KX_CMD_USB_VENDOR_REQUEST and KX_CMD_QUERY_HW_REGISTER.
BOOLEAN KxUsbCmdBusHandler(PADAPTER pAd, PPORT pPort, ULONG CmdId, PUCHAR pBuffer, ULONG BufferLen);
// Cycles the USB port of the device (a vendor set request); the framework status of the cycle.
NTSTATUS N6UsbCyclePort(PADAPTER pAd);

// KX_CMD_QUERY_HW_REGISTER (both builds): the payload is a copy of the pending vendor hardware-register
// query (ZEV_OID_N5_QUERY_HARDWARE_REGISTER); the register is read into the request's own buffer and the
// pending request completed with the result.
constexpr NDIS_OID ZEV_OID_N5_QUERY_HARDWARE_REGISTER_CODE = 0x0D710105;
void KxCmdQueryHwRegister(PADAPTER pAd, const UCHAR* pBuffer, ULONG BufferLen);
