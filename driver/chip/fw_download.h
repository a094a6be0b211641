// Firmware download: opens the image file named in the chip capability block, prepares two chip
// registers and drives the four download commands through the firmware-packet context, then waits for
// the chip to report the firmware running. PASSIVE_LEVEL (initialisation and the return to D0).
#pragma once

#include "driver/frame/adapter.h"

// Download commands (header byte 4).
constexpr UCHAR FW_DL_CMD_RESTART = 0xEF;
constexpr UCHAR FW_DL_CMD_START_TO_LOAD = 0x01;
constexpr UCHAR FW_DL_CMD_SCATTER = 0xEE;
constexpr UCHAR FW_DL_CMD_START_TO_RUN = 0x02;

constexpr ULONG FW_LOAD_ADDRESS = 0x00100000;
constexpr ULONG FW_LOAD_MODE = 0x80000000;
constexpr ULONG FW_SCATTER_CHUNK = 0x3800;  // image bytes per data packet
constexpr ULONG FW_MIN_FILE_LENGTH = 33;    // a file of 32 bytes or less is refused

// Chip registers of the download.
constexpr ULONG FW_REG_U3DMAWLCFG = 0x50029018;
constexpr ULONG SchedulerRegister4 = 0x4594;
constexpr ULONG FW_REG_STATUS = 0x1134;
constexpr ULONG FW_STATUS_READY_TO_LOAD = 0x1;
constexpr ULONG FW_STATUS_RUNNING = 0x2;
constexpr ULONG FW_POLL_READS = 101;           // reads of the status register before giving up
constexpr ULONG FW_POLL_INTERVAL_US = 100000;  // busy-wait after a read that finds it not running

// The image length a file announces in its last 32-bit word (plus 4), or 0 when the file is too short or
// the announced image does not lie within it.
ULONG KxFwImageLength(const UCHAR* pFile, ULONG FileLength);

// 0 on success, STATUS_UNSUCCESSFUL on every failure.
NDIS_STATUS NICLoadFirmware(PADAPTER pAd);
NDIS_STATUS FirmwareCommnadRestartDownloadFW(PADAPTER pAd);
NDIS_STATUS FirmwareCommnadStartToLoadFW(PADAPTER pAd, ULONG ImageLength);
NDIS_STATUS FirmwareScatters(PADAPTER pAd, const UCHAR* pImage, ULONG Offset, ULONG ImageLength);
NDIS_STATUS FirmwareCommnadStartToRunFW(PADAPTER pAd);
