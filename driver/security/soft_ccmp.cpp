// Software CCMP encapsulation of data and management frames.
#include "driver/security/soft_ccmp.h"

#include "driver/frame/platform_memory.h"
#include "driver/security/crypto/aes.h"
#include "driver/security/crypto/aes_core.h"
#include "driver/security/crypto/ccm.h"
#include "platform/trace/trace.h"

namespace {

// Byte offsets into the 802.11 header. Offset 24 holds A4 only in a four-address frame; otherwise
// the QoS control or the body starts there, so kA4 may be used only after checking FourAddress.
constexpr ULONG kA1 = 4, kA2 = 10, kA3 = 16, kSeq = 22, kA4 = 24;

// A4 takes six bytes and pushes the QoS control from 24 to 30.
inline ULONG QosOffset(BOOLEAN FourAddress) { return FourAddress ? 30 : 24; }

// The TID is the low four bits of the QoS control. The header is read there only when Qos is set,
// since a plain 24-byte header ends before that offset.
inline UCHAR Priority(const UCHAR* pHeader, BOOLEAN Qos, BOOLEAN FourAddress) {
    return Qos ? static_cast<UCHAR>(pHeader[QosOffset(FourAddress)] & 0x0F) : 0;
}

// The nonce: {flags, A2, PN5..PN0}.
void BuildNonce(PUCHAR pNonce, UCHAR Flags, const UCHAR* pHeader, const UCHAR* pPn) {
    // Thirteen bytes: 1 flags, 6 address, 6 packet number. pPn is stored least significant byte
    // first, so the loop reverses it into the big-endian order CCM needs.
    pNonce[0] = Flags;
    PlatformMoveMemory(pNonce + 1, pHeader + kA2, 6);
    for (ULONG i = 0; i < 6; ++i) pNonce[7 + i] = pPn[5 - i];
}

// The checks both encapsulations share; the key, or null after the trace line of the failed check.
CIPHER_KEY* CheckArguments(const char* Name, UCHAR KeyIndex, ULONG DataLength, CIPHER_KEY* pKeyTable,
                           bool TraceLength) {
    // The index must be checked before it is used to address the table.
    if (KeyIndex >= SHARE_KEY_NUM) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_SEC, "%s failed! (KeyID[%d] out of range) \n", Name, KeyIndex);
        return nullptr;
    }
    CIPHER_KEY* key = &pKeyTable[KeyIndex];
    if (key->KeyLen == 0) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_SEC, "%s failed! (KeyID[%d] Length can not be 0) \n", Name, KeyIndex);
        return nullptr;
    }
    // The payload length travels as 16 bits in B0.
    if (DataLength < CCMP_ROOM_SIZE || DataLength - CCMP_ROOM_SIZE > 0xFFFF) {
        if (TraceLength) {
            DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_SEC, "%s! (Incorrect data length=%d) \n", Name, DataLength);
        } else {
            DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_SEC, "%s! (Incorrect data length) \n", Name);
        }
        // Lengths below 16 are refused before the subtraction, which would otherwise wrap. A
        // length of 16 passes as an empty payload, and 65551 is the largest accepted (65535 + 16).
        return nullptr;
    }
    return key;
}

// Writes the CCMP header of the key's current PN and advances the PN; pPn receives the PN used.
void TakePacketNumber(CIPHER_KEY* pKey, UCHAR KeyIndex, PUCHAR pCcmpHeader, PUCHAR pPn) {
    // The number is copied before the advance, so the CCMP header, nonce and counter blocks of one
    // frame all carry the same value.
    PlatformMoveMemory(pPn, pKey->TxTsc, CIPHER_TSC_SIZE);
    pCcmpHeader[0] = pPn[0];
    pCcmpHeader[1] = pPn[1];
    pCcmpHeader[2] = 0;
    // 0x20 is the Ext IV bit and the key ID sits in the top two bits: KeyIndex 2 gives 0xA0.
    pCcmpHeader[3] = static_cast<UCHAR>(0x20 | ((KeyIndex & 0x03) << 6));
    pCcmpHeader[4] = pPn[2];
    pCcmpHeader[5] = pPn[3];
    pCcmpHeader[6] = pPn[4];
    pCcmpHeader[7] = pPn[5];
    // Advancing here, before anything is encrypted, means the next frame under this key cannot
    // repeat this nonce.
    CipherKeyAdvanceTsc(pKey->TxTsc);
}

// Moves the encrypted body up by 8 and puts the CCMP header in front.
void PrependCcmpHeader(PUCHAR pData, ULONG DataLength, const UCHAR* pCcmpHeader) {
    // Payload and MIC move together, and the two ranges overlap. With DataLength 116, 108 bytes
    // move from offset 0 to 8 and end exactly at 116. The header may be written only afterwards,
    // or it would overwrite the first 8 encrypted bytes.
    PlatformShiftMemory(pData + CCMP_HEADER_SIZE, pData, DataLength - CCMP_HEADER_SIZE);
    PlatformMoveMemory(pData, pCcmpHeader, CCMP_HEADER_SIZE);
}

}  // namespace

// Type is bits 2-3 and subtype bits 4-7 of the first byte. For example, 0x88 with only ToDS set is
// type 2, subtype 8, giving QoS, three addresses and a length of 26.
void CcmpParseHeader(const UCHAR* pHeader, ULONG* pHeaderLength, BOOLEAN* pQos, BOOLEAN* pFourAddress) {
    const UCHAR type = static_cast<UCHAR>((pHeader[0] >> 2) & 0x03);
    const UCHAR subtype = static_cast<UCHAR>(pHeader[0] >> 4);
    *pFourAddress = (pHeader[1] & 0x03) == 0x03 ? TRUE : FALSE;
    *pQos = (type == 2 && subtype >= 8 && subtype <= 11) ? TRUE : FALSE;
    *pHeaderLength = 24 + (*pQos ? 2 : 0) + (*pFourAddress ? 6 : 0);
}

void CcmpBuildB0(PUCHAR pB0, BOOLEAN Qos, BOOLEAN FourAddress, const UCHAR* pHeader, ULONG PayloadLength,
                 const UCHAR* pPn) {
    // CCM flags: 0x40 for AAD present, 0x18 for an 8-byte MIC, 0x01 for a 2-byte length field.
    pB0[0] = 0x59;
    BuildNonce(pB0 + 1, Priority(pHeader, Qos, FourAddress), pHeader, pPn);
    pB0[14] = static_cast<UCHAR>(PayloadLength >> 8);
    pB0[15] = static_cast<UCHAR>(PayloadLength);
}

void CcmpBuildAadLength(PUCHAR pAad1, ULONG HeaderLength, const UCHAR* pHeader) {
    // The duration field is left out of the AAD because it can change in transit, hence the minus
    // 2: a 26-byte header gives 24.
    const ULONG aadLength = HeaderLength - 2;
    pAad1[0] = static_cast<UCHAR>(aadLength >> 8);
    pAad1[1] = static_cast<UCHAR>(aadLength);
    pAad1[2] = static_cast<UCHAR>(pHeader[0] & 0xCF);
    // Retry, Power Management and More Data masked; Protected Frame is always 1 in a CCMP frame.
    pAad1[3] = static_cast<UCHAR>((pHeader[1] & 0xC7) | 0x40);
    PlatformMoveMemory(pAad1 + 4, pHeader + kA1, 6);
    PlatformMoveMemory(pAad1 + 10, pHeader + kA2, 6);
}

void CcmpBuildAad(PUCHAR pAad2, const UCHAR* pHeader, BOOLEAN FourAddress, BOOLEAN Qos) {
    // Zeroing first supplies the padding CCM needs when A4 or the QoS control is absent.
    PlatformZeroMemory(pAad2, AES_BLOCK_BYTES);
    PlatformMoveMemory(pAad2, pHeader + kA3, 6);
    // Only the fragment number, the low four bits, is authenticated; the sequence number is masked
    // out.
    pAad2[6] = static_cast<UCHAR>(pHeader[kSeq] & 0x0F);
    pAad2[7] = 0;
    // The QoS control goes to 8, or to 14 behind A4. In the latter case it ends at byte 15 and
    // fills the block exactly.
    ULONG pos = 8;
    if (FourAddress) {
        PlatformMoveMemory(pAad2 + 8, pHeader + kA4, 6);
        pos = 14;
    }
    if (Qos) {
        pAad2[pos] = static_cast<UCHAR>(pHeader[QosOffset(FourAddress)] & 0x0F);
        pAad2[pos + 1] = 0;
    }
}

// Counter 0 is reserved for encrypting the MIC; payload blocks count from 1. The largest payload,
// 65535 bytes, needs counter 4096, so 16 bits do not wrap.
void CcmpBuildCtrBlock(PUCHAR pCtr, BOOLEAN FourAddress, BOOLEAN Qos, const UCHAR* pHeader, const UCHAR* pPn,
                       USHORT Counter) {
    pCtr[0] = 0x01;
    BuildNonce(pCtr + 1, Priority(pHeader, Qos, FourAddress), pHeader, pPn);
    pCtr[14] = static_cast<UCHAR>(Counter >> 8);
    pCtr[15] = static_cast<UCHAR>(Counter);
}

// Runs CBC-MAC over B0, the two AAD blocks and the plaintext, encrypting the payload in place
// along the way. The packet number is taken only after the checks pass, so a refused frame does
// not use one up.
BOOLEAN ZPMPSoftEncryptAES(const UCHAR* pHeader, PUCHAR pData, ULONG DataLength, UCHAR KeyIndex,
                           CIPHER_KEY* pKeyTable) {
    CIPHER_KEY* key = CheckArguments("ZPMPSoftEncryptAES", KeyIndex, DataLength, pKeyTable, true);
    if (key == nullptr) return FALSE;
    ULONG headerLength;
    BOOLEAN qos;
    BOOLEAN fourAddress;
    CcmpParseHeader(pHeader, &headerLength, &qos, &fourAddress);

    UCHAR ccmpHeader[CCMP_HEADER_SIZE];
    UCHAR pn[CIPHER_TSC_SIZE];
    TakePacketNumber(key, KeyIndex, ccmpHeader, pn);
    const ULONG payload = DataLength - CCMP_ROOM_SIZE;

    // One key schedule per frame instead of round keys re-derived inside every block: the same bytes.
    ULONG rk[44];
    const INT rounds = AesCoreExpandEncryptKey(key->Key, 128, rk);

    UCHAR x[AES_BLOCK_BYTES];
    UCHAR block[AES_BLOCK_BYTES];
    // x carries the running MAC: each block is XORed into it and then encrypted. The order B0, AAD
    // block 1, AAD block 2, payload is fixed by CCM.
    CcmpBuildB0(block, qos, fourAddress, pHeader, payload, pn);
    AesCoreEncryptBlock(rk, rounds, block, x);
    CcmpBuildAadLength(block, headerLength, pHeader);
    XorBlock128(x, block, x);
    AesCoreEncryptBlock(rk, rounds, x, x);
    CcmpBuildAad(block, pHeader, fourAddress, qos);
    XorBlock128(x, block, x);
    AesCoreEncryptBlock(rk, rounds, x, x);

    // Whole blocks: MAC and counter mode side by side (A_1 .. A_n).
    UCHAR ctr[AES_BLOCK_BYTES];
    CcmpBuildCtrBlock(ctr, fourAddress, qos, pHeader, pn, 0);
    const ULONG blocks = payload / AES_BLOCK_BYTES;
    AesCoreCcmEncryptBlocks(rk, rounds, ctr, x, pData, blocks);
    const ULONG tail = payload % AES_BLOCK_BYTES;
    // A 100-byte payload has 6 whole blocks and a 4-byte tail, which takes counter 7.
    if (tail != 0) {
        PUCHAR p = pData + blocks * AES_BLOCK_BYTES;
        UCHAR stream[AES_BLOCK_BYTES];
        CcmpBuildCtrBlock(ctr, fourAddress, qos, pHeader, pn, static_cast<USHORT>(blocks + 1));
        AesCoreEncryptBlock(rk, rounds, ctr, stream);
        for (ULONG i = 0; i < tail; ++i) {
            // The MAC must absorb the plaintext byte before the next line replaces it with
            // ciphertext. Bytes of x past the tail stay unchanged, which equals padding with
            // zeros.
            x[i] ^= p[i];
            p[i] ^= stream[i];
        }
        AesCoreEncryptBlock(rk, rounds, x, x);
    }
    // MIC = first 8 bytes of the MAC, encrypted with E(A_0), right after the payload.
    CcmpBuildCtrBlock(ctr, fourAddress, qos, pHeader, pn, 0);
    AesCoreEncryptBlock(rk, rounds, ctr, block);
    for (ULONG i = 0; i < CCMP_MIC_SIZE; ++i) pData[payload + i] = static_cast<UCHAR>(x[i] ^ block[i]);

    // Must come last, because the steps above address payload and MIC from the start of pData.
    PrependCcmpHeader(pData, DataLength, ccmpHeader);
    PlatformSecureZeroMemory(rk, sizeof(rk));
    PlatformSecureZeroMemory(x, sizeof(x));
    PlatformSecureZeroMemory(block, sizeof(block));
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_SEC, "ZPMPSoftEncryptAES Encrypt done!!\n");
    return TRUE;
}

// Gives the same buffer layout as ZPMPSoftEncryptAES, but builds the nonce and one contiguous AAD
// itself and leaves length prefix, padding and counters to the CCM engine.
BOOLEAN ZPMPSoftEncryptMgmtAES(const UCHAR* pHeader, PUCHAR pData, ULONG DataLength, UCHAR KeyIndex,
                               CIPHER_KEY* pKeyTable) {
    CIPHER_KEY* key = CheckArguments("ZPMPSoftEncryptMgmtAES", KeyIndex, DataLength, pKeyTable, false);
    if (key == nullptr) return FALSE;
    ULONG headerLength;
    BOOLEAN qos;
    BOOLEAN fourAddress;
    CcmpParseHeader(pHeader, &headerLength, &qos, &fourAddress);
    const ULONG aadLength = headerLength - 2;

    AesKeySchedule schedule;
    // The key schedule is set up before the packet number is taken, so a failure here leaves TxTsc
    // untouched.
    if (AesSetEncryptKey(key->Key, 128, &schedule) != 0) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_SEC, "Set AES key failed !\n");
        return FALSE;
    }
    UCHAR ccmpHeader[CCMP_HEADER_SIZE];
    UCHAR pn[CIPHER_TSC_SIZE];
    TakePacketNumber(key, KeyIndex, ccmpHeader, pn);

    UCHAR nonce[AES_CCM_NONCE_LENGTH];
    // 0x10 marks a management frame. Data frames put a priority of at most 0x0F in this byte, so
    // the two kinds never share a nonce.
    BuildNonce(nonce, 0x10, pHeader, pn);

    // AAD: frame control (Retry, Power Management, More Data cleared; Protected set), the header from A1
    // on without the duration, sequence number cleared, QoS control reduced to its TID.
    UCHAR aad[30];
    aad[0] = pHeader[0];
    aad[1] = static_cast<UCHAR>((pHeader[1] & 0xC7) | 0x40);
    // Copies from A1 to the end of the header, 20 bytes for a 24-byte one. The masked fields are
    // then overwritten in the copy, leaving the caller's header untouched.
    PlatformMoveMemory(aad + 2, pHeader + kA1, aadLength - 2);
    aad[2 + kSeq - kA1] = static_cast<UCHAR>(pHeader[kSeq] & 0x0F);
    aad[3 + kSeq - kA1] = 0;
    if (qos) {
        // Header offsets shift down by 2 in the AAD, so the QoS control lands at 22, or at 28 with
        // A4.
        const ULONG q = 2 + QosOffset(fourAddress) - kA1;
        aad[q] = static_cast<UCHAR>(pHeader[QosOffset(fourAddress)] & 0x0F);
        aad[q + 1] = 0;
    }

    // The cast loses nothing, since CheckArguments limits the payload to 0xFFFF.
    const USHORT payload = static_cast<USHORT>(DataLength - CCMP_ROOM_SIZE);
    AesCcmContext ccm;
    AesCcmInit(&schedule, nonce, static_cast<USHORT>(aadLength), aad, payload, &ccm);
    AesCcmEncrypt(&ccm, payload, pData);
    // The MIC goes right behind the payload, into the room the caller left.
    AesCcmFinal(&ccm, pData + payload);

    PrependCcmpHeader(pData, DataLength, ccmpHeader);
    PlatformSecureZeroMemory(&schedule, sizeof(schedule));
    PlatformSecureZeroMemory(&ccm, sizeof(ccm));
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_SEC, "ZPMPSoftEncryptMgmtAES Encrypt done!!\n");
    return TRUE;
}
