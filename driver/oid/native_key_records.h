// The native Wi-Fi key records (DOT11_CIPHER_DEFAULT_KEY_VALUE, and the DOT11_BYTE_ARRAY of
// DOT11_CIPHER_KEY_MAPPING_KEY_VALUEs) turned into key installations: MlmeInfoAddKey for a station port,
// ZPMPApAddKey for an access-point port. The key requests call them in place below DISPATCH_LEVEL; at
// DISPATCH_LEVEL the requests queue the record and the command thread calls them, then completes the request
// with their status. Every read is bounded by the length given.
#pragma once

#include "driver/frame/adapter.h"

// DOT11_CIPHER_DEFAULT_KEY_VALUE: header 0, uKeyIndex 4, AlgorithmId 8, MacAddr 12, bDelete 18, bStatic 19,
// usKeyLength 20, ucKey 22.
constexpr ULONG DOT11_DEFAULT_KEY_FIXED_LEN = 22;
// DOT11_CIPHER_KEY_MAPPING_KEY_VALUE: PeerMacAddr 0, AlgorithmId 8, Direction 12, bDelete 16, bStatic 17,
// usKeyLength 18, ucKey 20.
constexpr ULONG DOT11_KEY_MAPPING_KEY_FIXED_LEN = 20;
// The highest key index a key may take: 0 to 3 the default keys, 4 and 5 the integrity-key slots.
constexpr ULONG DOT11_MAX_KEY_INDEX = 5;

// Installs the key of one DOT11_CIPHER_DEFAULT_KEY_VALUE (Len bytes readable at pRecord), or every record of
// a key-mapping DOT11_BYTE_ARRAY (Len bytes at pArray, its 12-byte header included). NDIS_STATUS_SUCCESS
// only when every key was installed; else the first failure (NDIS_STATUS_INVALID_DATA for a record that
// does not fit; the records before it, and the valid ones after a refused one, stay installed).
NDIS_STATUS N6InstallDefaultKeyRecord(PADAPTER pAd, PPORT pPort, const UCHAR* pRecord, ULONG Len, BOOLEAN bSta);
NDIS_STATUS N6InstallKeyMappingRecords(PADAPTER pAd, PPORT pPort, const UCHAR* pArray, ULONG Len, BOOLEAN bSta);
