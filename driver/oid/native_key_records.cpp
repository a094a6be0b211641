// The native Wi-Fi key records turned into key installations (see native_key_records.h).
#include "driver/oid/native_key_records.h"

#include "driver/oid/oid_set_util.h"
#include "driver/security/security.h"
#include "driver/sta/sta_services.h"
#include "platform/trace/trace.h"

using oidset::ReadU16;
using oidset::ReadU32;

NDIS_STATUS N6InstallDefaultKeyRecord(PADAPTER pAd, PPORT pPort, const UCHAR* pRecord, ULONG Len, BOOLEAN bSta) {
    if (pPort == nullptr) return NDIS_STATUS_FAILURE;
    // This test must come first: the fixed-field reads below reach byte 21, and the subtraction
    // from Len would wrap on a shorter record.
    if (pRecord == nullptr || Len < DOT11_DEFAULT_KEY_FIXED_LEN) return NDIS_STATUS_INVALID_DATA;
    const ULONG keyLength = ReadU16(pRecord, 20);
    const ULONG keyIndex = ReadU32(pRecord, 4);
    // The key must fit behind the fixed part, for a deletion too: a Len of 38 leaves 16 bytes, so
    // a keyLength of 17 is refused. The index bound makes the narrowing to UCHAR lossless.
    if (keyLength > Len - DOT11_DEFAULT_KEY_FIXED_LEN || keyIndex > DOT11_MAX_KEY_INDEX)
        return NDIS_STATUS_INVALID_DATA;
    const auto index = static_cast<UCHAR>(keyIndex);
    const ULONG algo = ReadU32(pRecord, 8);
    const BOOLEAN bDelete = pRecord[18] != 0;
    const UCHAR* pKey = pRecord + DOT11_DEFAULT_KEY_FIXED_LEN;
    if (bSta) return MlmeInfoAddKey(pAd, pPort, pRecord + 12, index, algo, keyLength, pKey, bDelete, FALSE, FALSE);
    return ZPMPApAddKey(pAd, pPort, pRecord + 12, index, algo, keyLength, pKey, bDelete, FALSE, TRUE);
}

NDIS_STATUS N6InstallKeyMappingRecords(PADAPTER pAd, PPORT pPort, const UCHAR* pArray, ULONG Len, BOOLEAN bSta) {
    if (pPort == nullptr) return NDIS_STATUS_FAILURE;
    if (pArray == nullptr || Len < oidset::kListHeaderLen) return NDIS_STATUS_INVALID_DATA;
    const ULONG numBytes = ReadU32(pArray, 4);
    // Once numBytes is known to fit in Len, the walk needs to check only remain; bytes beyond
    // numBytes are ignored.
    if (numBytes > Len - oidset::kListHeaderLen) return NDIS_STATUS_INVALID_DATA;
    NDIS_STATUS first = NDIS_STATUS_SUCCESS;
    ULONG at = oidset::kListHeaderLen;
    ULONG remain = numBytes;
    // A tail shorter than the fixed part ends the walk without an error, so an empty array returns
    // success.
    while (remain >= DOT11_KEY_MAPPING_KEY_FIXED_LEN) {
        const UCHAR* pRecord = pArray + at;
        const ULONG keyLength = ReadU16(pRecord, 18);
        // This sum cannot wrap, as keyLength comes from a 16-bit field.
        const ULONG recordLen = DOT11_KEY_MAPPING_KEY_FIXED_LEN + keyLength;
        if (recordLen > remain) {
            DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_OID, "%s: a record of %u bytes runs past the array\n", __func__,
                     recordLen);
            return first != NDIS_STATUS_SUCCESS ? first : NDIS_STATUS_INVALID_DATA;
        }
        const ULONG algo = ReadU32(pRecord, 8);
        const BOOLEAN bDelete = pRecord[16] != 0;
        const UCHAR* pKey = pRecord + DOT11_KEY_MAPPING_KEY_FIXED_LEN;
        // The peer address opens the record, and the key index is passed as 0 for every mapping
        // key.
        const NDIS_STATUS status =
            bSta ? MlmeInfoAddKey(pAd, pPort, pRecord, 0, algo, keyLength, pKey, bDelete, TRUE, TRUE)
                 : ZPMPApAddKey(pAd, pPort, pRecord, 0, algo, keyLength, pKey, bDelete, TRUE, TRUE);
        // The records are independent: the later ones are still installed, the request reports the first
        // that was not.
        if (status != NDIS_STATUS_SUCCESS && first == NDIS_STATUS_SUCCESS) first = status;
        // Records are packed without padding: with two 16-byte keys, numBytes is 72, at goes 12,
        // 48, 84 and remain 72, 36, 0.
        at += recordLen;
        remain -= recordLen;
    }
    return first;
}
