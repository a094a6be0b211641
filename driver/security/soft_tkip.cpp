// Software TKIP: key mixing and the MPDU encapsulation.
#include "driver/security/soft_tkip.h"
#include "driver/byte_order.h"

#include <array>

#include "driver/frame/platform_memory.h"
#include "driver/security/crypto/aes_core.h"
#include "driver/security/crypto/wep.h"
#include "platform/trace/trace.h"

namespace {

// The TKIP S-box is the AES S-box with MixColumns' first column: entry i = {2*S(i), 3*S(i)}, kept as a
// table of low bytes and a table of high bytes.
struct TkipSboxTables {
    UCHAR Lo[256];
    UCHAR Hi[256];
};

// Runs at compile time: kTkipSbox is constexpr, so g_AesSbox and XTime have to stay usable in
// constant expressions.
constexpr TkipSboxTables MakeTkipSbox() {
    TkipSboxTables t{};
    for (int i = 0; i < 256; ++i) {
        const UCHAR s = g_AesSbox[i];
        const UCHAR s2 = AesDetail::XTime(s);
        t.Hi[i] = s2;
        // In the AES field 3*S is 2*S XOR S. For i = 0, S is 0x63, so Hi gets 0xC6 and Lo gets
        // 0xC6 ^ 0x63 = 0xA5.
        t.Lo[i] = static_cast<UCHAR>(s2 ^ s);
    }
    return t;
}

constexpr TkipSboxTables kTkipSbox = MakeTkipSbox();
static_assert(kTkipSbox.Hi[0] == 0xC6 && kTkipSbox.Lo[0] == 0xA5, "TKIP S-box entry 0 is 0xC6A5");
static_assert(kTkipSbox.Hi[0xFF] == 0x2C && kTkipSbox.Lo[0xFF] == 0x3A, "TKIP S-box entry 255 is 0x2C3A");

// The 16-bit word with pBytes[1] as high byte.

// DA and SA of a data frame by its ToDS/FromDS bits: 0/0 A1, A2; 0/1 A1, A3; 1/0 A3, A2; 1/1 A3, A4.
void GetDaSa(const UCHAR* pHeader, const UCHAR** ppDa, const UCHAR** ppSa) {
    // The results point into the caller's header, so they live only as long as it does. A4 lies
    // past the 24-byte header and is handed out only when both bits are set.
    const UCHAR* a1 = pHeader + 4;
    const UCHAR* a2 = pHeader + 10;
    const UCHAR* a3 = pHeader + 16;
    const UCHAR* a4 = pHeader + 24;
    const bool toDs = (pHeader[1] & 0x01) != 0;
    const bool fromDs = (pHeader[1] & 0x02) != 0;
    *ppDa = toDs ? a3 : a1;
    *ppSa = fromDs ? (toDs ? a4 : a3) : a2;
}

}  // namespace

// pTsc holds the counter low byte first. The first three IV bytes must equal the first three RC4
// key bytes TkipMixKey produces, since the receiver recovers the low 16 counter bits from them.
void TkipBuildIv(UCHAR KeyIndex, const UCHAR* pTsc, PUCHAR pIv, PUCHAR pExtIv) {
    pIv[0] = pTsc[1];
    // Derived from TSC1 to keep out known weak RC4 keys: 0xFF becomes 0x7F, 0x00 becomes 0x20.
    pIv[1] = static_cast<UCHAR>((pTsc[1] | 0x20) & 0x7F);
    pIv[2] = pTsc[0];
    // Bit 0x20 announces the extended IV; the key index sits in the top two bits, so index 2 gives
    // 0xA0.
    pIv[3] = static_cast<UCHAR>(0x20 | ((KeyIndex & 0x03) << 6));
    pExtIv[0] = pTsc[2];
    pExtIv[1] = pTsc[3];
    pExtIv[2] = pTsc[4];
    pExtIv[3] = pTsc[5];
}

// For Value 0, a is 0xC6A5 and b is 0xA5C6, giving 0x6363.
USHORT TkipSBox(USHORT Value) {
    const UCHAR lo = static_cast<UCHAR>(Value);
    const UCHAR hi = static_cast<UCHAR>(Value >> 8);
    const USHORT a = static_cast<USHORT>(kTkipSbox.Lo[lo] | (kTkipSbox.Hi[lo] << 8));
    const USHORT b = static_cast<USHORT>(kTkipSbox.Hi[hi] | (kTkipSbox.Lo[hi] << 8));  // byte-swapped
    return static_cast<USHORT>(a ^ b);
}

// The cast drops what the left shift pushes above bit 15: 0x0003 becomes 0x8001.
USHORT TkipRotR1(USHORT Value) { return static_cast<USHORT>((Value >> 1) | (Value << 15)); }

void TkipMixKey(const UCHAR* pTk, const UCHAR* pTransmitterAddress, USHORT Iv16, ULONG Iv32, PUCHAR pRc4Key,
                ULONG* pScratch) {
    // Phase 1: TTAK from TK, TA and IV32; all sums modulo 2^16.
    ULONG* ttak = pScratch;
    ttak[0] = Iv32 & 0xFFFF;
    ttak[1] = Iv32 >> 16;
    ttak[2] = KxGetLe16(pTransmitterAddress);
    ttak[3] = KxGetLe16(pTransmitterAddress + 2);
    ttak[4] = KxGetLe16(pTransmitterAddress + 4);
    for (ULONG i = 0; i < 8; ++i) {
        // j alternates between 0 and 2, so even rounds take the key words at bytes 0, 4, 8 and 12,
        // odd rounds those at 2, 6, 10 and 14.
        const ULONG j = 2 * (i & 1);
        // Each line feeds on the word the line before it has just updated, so the five cannot be
        // reordered.
        ttak[0] = (ttak[0] + TkipSBox(static_cast<USHORT>(ttak[4] ^ KxGetLe16(pTk + j)))) & 0xFFFF;
        ttak[1] = (ttak[1] + TkipSBox(static_cast<USHORT>(ttak[0] ^ KxGetLe16(pTk + 4 + j)))) & 0xFFFF;
        ttak[2] = (ttak[2] + TkipSBox(static_cast<USHORT>(ttak[1] ^ KxGetLe16(pTk + 8 + j)))) & 0xFFFF;
        ttak[3] = (ttak[3] + TkipSBox(static_cast<USHORT>(ttak[2] ^ KxGetLe16(pTk + 12 + j)))) & 0xFFFF;
        // The round number is added before the mask, as + binds tighter than &.
        ttak[4] = (ttak[4] + TkipSBox(static_cast<USHORT>(ttak[3] ^ KxGetLe16(pTk + j))) + i) & 0xFFFF;
    }

    // Phase 2: PPK from TTAK, TK and IV16.
    USHORT ppk[6];
    for (ULONG i = 0; i < 5; ++i) ppk[i] = static_cast<USHORT>(ttak[i]);
    // Iv16 enters the mixing only here; phase 1 gives the same TTAK for all frames that share TK,
    // TA and Iv32.
    ppk[5] = static_cast<USHORT>(ttak[4] + Iv16);
    const auto tk16 = [pTk](ULONG n) { return KxGetLe16(pTk + 2 * n); };
    ppk[0] = static_cast<USHORT>(ppk[0] + TkipSBox(static_cast<USHORT>(ppk[5] ^ tk16(0))));
    ppk[1] = static_cast<USHORT>(ppk[1] + TkipSBox(static_cast<USHORT>(ppk[0] ^ tk16(1))));
    ppk[2] = static_cast<USHORT>(ppk[2] + TkipSBox(static_cast<USHORT>(ppk[1] ^ tk16(2))));
    ppk[3] = static_cast<USHORT>(ppk[3] + TkipSBox(static_cast<USHORT>(ppk[2] ^ tk16(3))));
    ppk[4] = static_cast<USHORT>(ppk[4] + TkipSBox(static_cast<USHORT>(ppk[3] ^ tk16(4))));
    ppk[5] = static_cast<USHORT>(ppk[5] + TkipSBox(static_cast<USHORT>(ppk[4] ^ tk16(5))));
    // From here rotation replaces the S-box, and the last two key words, bytes 12 to 15, come in.
    ppk[0] = static_cast<USHORT>(ppk[0] + TkipRotR1(static_cast<USHORT>(ppk[5] ^ tk16(6))));
    ppk[1] = static_cast<USHORT>(ppk[1] + TkipRotR1(static_cast<USHORT>(ppk[0] ^ tk16(7))));
    ppk[2] = static_cast<USHORT>(ppk[2] + TkipRotR1(ppk[1]));
    ppk[3] = static_cast<USHORT>(ppk[3] + TkipRotR1(ppk[2]));
    ppk[4] = static_cast<USHORT>(ppk[4] + TkipRotR1(ppk[3]));
    ppk[5] = static_cast<USHORT>(ppk[5] + TkipRotR1(ppk[4]));

    pRc4Key[0] = static_cast<UCHAR>(Iv16 >> 8);
    pRc4Key[1] = static_cast<UCHAR>(((Iv16 >> 8) | 0x20) & 0x7F);
    pRc4Key[2] = static_cast<UCHAR>(Iv16);
    // Keeps bits 1 to 8 of the XOR.
    pRc4Key[3] = static_cast<UCHAR>((ppk[5] ^ tk16(0)) >> 1);
    // Low byte first: ppk[0] fills bytes 4 and 5, ppk[5] bytes 14 and 15.
    for (ULONG i = 0; i < 6; ++i) {
        pRc4Key[4 + 2 * i] = static_cast<UCHAR>(ppk[i]);
        pRc4Key[5 + 2 * i] = static_cast<UCHAR>(ppk[i] >> 8);
    }
}

// The order is MIC over the plaintext, key mixing, encryption in place, then the shift that opens
// the front for the IV. No lock is taken around TxTsc, so calls on the same key must not overlap.
BOOLEAN ZPMPSoftEncryptTKIP(const UCHAR* pTransmitterAddress, const UCHAR* pHeader, PUCHAR pData, ULONG DataLength,
                            UCHAR Priority, UCHAR KeyIndex, CIPHER_KEY* pKeyTable) {
    if (KeyIndex >= SHARE_KEY_NUM) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_SEC, "ZPMPSoftEncryptTKIP failed! (KeyID[%d] out of range) \n", KeyIndex);
        return FALSE;
    }
    CIPHER_KEY* key = &pKeyTable[KeyIndex];
    if (key->KeyLen == 0) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_SEC, "ZPMPSoftEncryptTKIP failed! (KeyID[%d] Length can not be 0) \n",
                 KeyIndex);
        return FALSE;
    }
    // Without this check the unsigned subtraction below would wrap. A length of exactly 20 passes
    // and encapsulates an empty payload.
    if (DataLength < TKIP_ROOM_SIZE) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_SEC, "ZPMPSoftEncryptTKIP! (Incorrect data length=%d) \n", DataLength);
        return FALSE;
    }
    const ULONG payload = DataLength - TKIP_ROOM_SIZE;
    const UCHAR* da;
    const UCHAR* sa;
    GetDaSa(pHeader, &da, &sa);

    MICHAEL_STATE michael;
    // Must precede the encryption, which overwrites the plaintext in pData.
    MichaelStartMsdu(&michael, da, sa, Priority, key->TxMic);
    MichaelAppend(&michael, pData, payload);
    MichaelFinal(&michael);

    UCHAR iv[TKIP_IV_SIZE];
    // iv, iv16 and iv32 all have to be read before CipherKeyAdvanceTsc; otherwise the IV sent
    // would not match the key used.
    TkipBuildIv(KeyIndex, key->TxTsc, iv, iv + 4);
    const USHORT iv16 = KxGetLe16(key->TxTsc);
    const ULONG iv32 = MichaelLoadU32(key->TxTsc + 2);

    WEP_WORK_STATE work;
    work.Crc32Accumulator = 0xFFFFFFFF;
    UCHAR rc4Key[TKIP_RC4_KEY_SIZE];
    ULONG scratch[5];
    // Mixing takes the transmitter address, not sa: the two can differ when a frame is relayed.
    TkipMixKey(key->Key, pTransmitterAddress, iv16, iv32, rc4Key, scratch);
    Arc4Init(&work.Arc4State, rc4Key, TKIP_RC4_KEY_SIZE);
    // Advancing for every frame keeps an RC4 key from being used twice under the same temporal
    // key.
    CipherKeyAdvanceTsc(key->TxTsc);

    // One work state runs through all three calls, so keystream and CRC continue from payload to
    // MIC to ICV.
    WepEncryptData(&work, pData, pData, payload);
    WepEncryptData(&work, michael.Mic, pData + payload, TKIP_MIC_SIZE);
    WepAppendIcv(&work, pData + payload + TKIP_MIC_SIZE);

    // Make room for the IV in front: the body moves up by 8, from the top byte down.
    PlatformShiftMemory(pData + TKIP_IV_SIZE, pData, DataLength - TKIP_IV_SIZE);
    // Only after the shift, since these 8 bytes held ciphertext until then. With DataLength 120,
    // the 112 bytes of payload, MIC and ICV now start at offset 8.
    PlatformMoveMemory(pData, iv, TKIP_IV_SIZE);

    // Clears the key-dependent state from the stack; iv is left, as it travels in the clear. The
    // early returns above come before any of this is filled.
    PlatformSecureZeroMemory(&michael, sizeof(michael));
    PlatformSecureZeroMemory(&work, sizeof(work));
    PlatformSecureZeroMemory(rc4Key, sizeof(rc4Key));
    PlatformSecureZeroMemory(scratch, sizeof(scratch));
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_SEC, "ZPMPSoftEncryptTKIP Encrypt done !!\n");
    return TRUE;
}

// The result is a string literal, valid for the whole run and not to be freed.
const char* DecodeCipherName(ULONG CipherAlg) {
    switch (CipherAlg) {
        case CIPHER_NONE:
            return "CIPHER_NONE";
        case CIPHER_WEP64:
            return "CIPHER_WEP64";
        case CIPHER_WEP128:
            return "CIPHER_WEP128";
        case CIPHER_TKIP:
            return "CIPHER_TKIP";
        case CIPHER_AES:
            return "CIPHER_AES";
        case CIPHER_SMS4:
            return "CIPHER_SMS4";
        case CIPHER_WAPI:
            return "CIPHER_WAPI";
        case CIPHER_TKIP_NO_MIC:
            return "CIPHER_TKIP_NO_MIC";
        default:
            DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_SEC,
                     "**********DecodeCipherName: UNKNOWN algorithm  (algorithm=0x%x)************\n", CipherAlg);
            return "***UNKNOWN Alogorithm***";
    }
}
