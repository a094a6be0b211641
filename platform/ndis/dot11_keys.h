// Native 802.11 key records and key OIDs: how the operating system's supplicant hands pairwise and group
// keys to the miniport (OID_DOT11_CIPHER_KEY_MAPPING_KEY carries a DOT11_BYTE_ARRAY of key-mapping
// records; OID_DOT11_CIPHER_DEFAULT_KEY one default-key record).
#pragma once

#include <cstddef>

#include "platform/ndis/dot11.h"
#include "platform/ndis/dot11_attrs.h"
#include "platform/ndis/ndis.h"

constexpr NDIS_OID OID_DOT11_CIPHER_DEFAULT_KEY_ID = 0x0E01018A;
constexpr NDIS_OID OID_DOT11_CIPHER_DEFAULT_KEY = 0x0E01018B;
constexpr NDIS_OID OID_DOT11_CIPHER_KEY_MAPPING_KEY = 0x0E01018C;

// DOT11_CIPHER_ALGORITHM: the DOT11_CIPHER_ALGO_* values of dot11_attrs.h.
using DOT11_CIPHER_ALGORITHM = ULONG;
constexpr ULONG DOT11_CIPHER_ALGO_BIP = 0x06;

enum DOT11_DIRECTION : ULONG {
    DOT11_DIR_INBOUND = 1,
    DOT11_DIR_OUTBOUND = 2,
    DOT11_DIR_BOTH = 3,
};

struct DOT11_BYTE_ARRAY {
    NDIS_OBJECT_HEADER Header;
    ULONG uNumOfBytes;
    ULONG uTotalNumOfBytes;
    UCHAR ucBuffer[1];
};
static_assert(sizeof(DOT11_BYTE_ARRAY) == 16);
constexpr UCHAR DOT11_BYTE_ARRAY_REVISION_1 = 1;

struct DOT11_CIPHER_DEFAULT_KEY_VALUE {
    NDIS_OBJECT_HEADER Header;
    ULONG uKeyIndex;
    DOT11_CIPHER_ALGORITHM AlgorithmId;
    DOT11_MAC_ADDRESS MacAddr;
    BOOLEAN bDelete;
    BOOLEAN bStatic;
    USHORT usKeyLength;
    UCHAR ucKey[1];
};
static_assert(sizeof(DOT11_CIPHER_DEFAULT_KEY_VALUE) == 24);
constexpr UCHAR DOT11_CIPHER_DEFAULT_KEY_VALUE_REVISION_1 = 1;

struct DOT11_CIPHER_KEY_MAPPING_KEY_VALUE {
    DOT11_MAC_ADDRESS PeerMacAddr;
    DOT11_CIPHER_ALGORITHM AlgorithmId;
    DOT11_DIRECTION Direction;
    BOOLEAN bDelete;
    BOOLEAN bStatic;
    USHORT usKeyLength;
    UCHAR ucKey[1];
};
static_assert(sizeof(DOT11_CIPHER_KEY_MAPPING_KEY_VALUE) == 24);

// The key bytes (ucKey) of a CCMP, TKIP or BIP key record: a block that carries the packet-number counter
// and the key lengths before the keys.
#pragma pack(push, 1)
struct DOT11_KEY_ALGO_CCMP {
    UCHAR ucIV48Counter[6];
    UCHAR Alignment[2];
    ULONG ulCCMPKeyLength;
    UCHAR ucCCMPKey[1];
};
struct DOT11_KEY_ALGO_TKIP_MIC {
    UCHAR ucIV48Counter[6];
    UCHAR Alignment[2];
    ULONG ulTKIPKeyLength;
    ULONG ulMICKeyLength;
    UCHAR ucTKIPMICKeys[1];  // the TKIP key, then the MIC keys (8 bytes each)
};
struct DOT11_KEY_ALGO_BIP {
    UCHAR ucIPN[6];
    UCHAR Alignment[2];
    ULONG ulBIPKeyLength;
    UCHAR ucBIPKey[1];
};
#pragma pack(pop)
static_assert(sizeof(DOT11_KEY_ALGO_CCMP) == 13 && offsetof(DOT11_KEY_ALGO_CCMP, ucCCMPKey) == 12);
static_assert(sizeof(DOT11_KEY_ALGO_TKIP_MIC) == 17 && offsetof(DOT11_KEY_ALGO_TKIP_MIC, ucTKIPMICKeys) == 16);
static_assert(sizeof(DOT11_KEY_ALGO_BIP) == 13 && offsetof(DOT11_KEY_ALGO_BIP, ucBIPKey) == 12);
