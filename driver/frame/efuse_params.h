// The per-device facts from the chip's efuse (MAC address, thermal strap, country region, antenna and
// stream counts), the adapter's current MAC address, and the hexadecimal conversion used for the
// registry's NetworkAddress. NICReadEEPROMParameters and NdisInitSetCurrentAddress run at PASSIVE_LEVEL on
// the initialize handler's thread (and the address again in the re-initialisation after a reset).
#pragma once

#include "driver/frame/adapter.h"

// Efuse addresses and bytes read.
constexpr ULONG EFUSE_BLOCK_LEN = 16;
constexpr ULONG EFUSE_MAC_ADDR = 0x04;        // 6 bytes, block 0x00
constexpr ULONG EFUSE_ANTENNA = 0x34;         // transmit bits 4-7, receive bits 0-3
constexpr ULONG EFUSE_THERMAL = 0x35;         // bits 4-5 = 01 enables thermal protection
constexpr ULONG EFUSE_COUNTRY_REGION = 0x39;  // 0xFF = none
constexpr ULONG EFUSE_STREAMS = 0x42;         // transmit bits 4-7, receive bits 0-3; 0xFF = none

// The chip drives at most this many transmit and receive streams.
constexpr UCHAR KX_MAX_STREAMS = 3;
// The address used when the efuse holds no usable one (locally administered, unicast).
constexpr UCHAR KX_DEFAULT_PERMANENT_ADDRESS[6] = {0x02, 0x4B, 0x58, 0x44, 0x18, 0x00};

// Reads the efuse values into the adapter and port 0 and programs the stream counts; returns the status
// of the last chip call.
NDIS_STATUS NICReadEEPROMParameters(PADAPTER pAd);
// The current address: the accepted NetworkAddress override, else the permanent address; also port 0's.
NDIS_STATUS NdisInitSetCurrentAddress(PADAPTER pAd);
// Converts 2 x Count hexadecimal characters into Count bytes.
void NdisInitHexToBytes(const CHAR* pHex, PUCHAR pBytes, ULONG Count);
// The value of one hexadecimal digit, 0xFF for any other character.
UCHAR NdisInitHexDigit(CHAR c);
// The deferred WLAN-reset callback of the hang recovery: traces only.
void WlanReset(PADAPTER pAd, PVOID pUnused);
