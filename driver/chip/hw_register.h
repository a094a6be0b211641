// Hardware register requests of the maker's utility: chip register, RF register and efuse access through
// a 12-byte request record, and the debug selectors of the back door. Register traffic, so PASSIVE_LEVEL
// (a write asked for above it is queued for the command thread).
#pragma once

#include "driver/frame/adapter.h"

// The request record exchanged with the utility (little-endian on the wire; this build is little-endian).
#pragma pack(push, 1)
struct CR_ACCESS {
    ULONG Type;    // CR_ACCESS_TYPE_*
    ULONG Offset;  // register address, RF address, efuse byte address or debug selector
    ULONG Data;    // value to write, or the value read
};
#pragma pack(pop)
static_assert(sizeof(CR_ACCESS) == 12);

constexpr ULONG CR_ACCESS_TYPE_MAC = 0;
constexpr ULONG CR_ACCESS_TYPE_NONE = 1;
constexpr ULONG CR_ACCESS_TYPE_RF = 2;
constexpr ULONG CR_ACCESS_TYPE_EEPROM = 3;

// Addresses with a meaning of their own.
constexpr ULONG OFFSET_BSS_COUNT = 0xFF000000;  // query only: the number of networks in the scan table
constexpr ULONG OFFSET_USB_DEBUG = 0xFF00A7F0;
constexpr ULONG OFFSET_SOFTAP_DEBUG = 0xFF00A7F8;
constexpr ULONG OFFSET_SOFTAP_REKEY = 0xFF00A7FF;
constexpr ULONG OFFSET_READ_TEMPERATURE = 0xFF00A7FC;
constexpr ULONG OFFSET_BDCRL = 0xFF00A8F0;
constexpr ULONG OFFSET_BSOD_DEBUG = 0xFF00A8F1;
constexpr ULONG OFFSET_RX_HANG_DEBUG = 0xFF00A8F2;
constexpr ULONG OFFSET_SWITCH_CHANNEL = 0xFF00A8F3;

// One row of the back-door table: a selector and one value it knows.
struct BACK_DOOR_ROW {
    ULONG Offset;
    ULONG Data;
};
constexpr ULONG BACK_DOOR_TABLE_ROWS = 30;
extern const BACK_DOOR_ROW BackDoorTable[BACK_DOOR_TABLE_ROWS];

// The RF register window: data to write, control word, data read, status (bit 13 busy).
constexpr ULONG KX_RF_WINDOW_WDATA = 0x60200E00;
constexpr ULONG KX_RF_WINDOW_CTRL = 0x60200E04;
constexpr ULONG KX_RF_WINDOW_RDATA = 0x60200E0C;
constexpr ULONG KX_RF_WINDOW_STATUS = 0x60200E10;
constexpr ULONG KX_RF_WINDOW_BUSY = 1u << 13;
// The busy polls of the window are bounded: at most this many reads, this far apart.
constexpr ULONG KX_RF_WINDOW_POLLS = 100;
constexpr ULONG KX_RF_WINDOW_POLL_US = 50;

// Serves a query record in place (pCrAccess points to a CR_ACCESS): fills Data. NDIS_STATUS_SUCCESS, or
// NDIS_STATUS_NOT_ACCEPTED for a failed efuse read, NDIS_STATUS_INVALID_DATA for a MAC address outside the
// chip's logical windows and NDIS_STATUS_FAILURE when the RF window stays busy.
NDIS_STATUS QueryHardWareRegister(PADAPTER pAd, PVOID pCrAccess);
// Performs a write or a debug selector's action. NDIS_STATUS_SUCCESS; STATUS_NOT_SUPPORTED for an efuse
// write and for the selectors this driver does not serve; NDIS_STATUS_INVALID_DATA for an address outside
// the logical windows; NDIS_STATUS_FAILURE when the write could not be queued or the RF window stays busy.
NDIS_STATUS SetHardWareRegister(PADAPTER pAd, CR_ACCESS* pCrAccess);
// STATUS_SUCCESS when Offset is a debug selector of BackDoorTable, STATUS_NOT_SUPPORTED otherwise.
NTSTATUS SupportRegisterSetting(const CR_ACCESS* pCrAccess);
// True for an address the utility may read or write as a chip register: a logical address below 0x80000
// that lies in a window, or 0xC0000-0xC00FF. Also the gate of KX_CMD_USB_CR_SET_IO.
bool KxHwRegisterReachable(ULONG Address);
