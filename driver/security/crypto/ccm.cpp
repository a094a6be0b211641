// The generic CCM engine.
#include "driver/security/crypto/ccm.h"

#include "driver/frame/platform_memory.h"
#include "driver/security/crypto/aes_core.h"

namespace {

inline void Encrypt(const AesCcmContext* Ctx, const UCHAR* In, UCHAR* Out) { AesEncryptBlock(In, Out, Ctx->Schedule); }

// Touches only the block number, high byte first; the flags and nonce from AesCcmInit stay in
// place.
inline void SetCounter(AesCcmContext* Ctx, USHORT Block) {
    Ctx->Counter[14] = static_cast<UCHAR>(Block >> 8);
    Ctx->Counter[15] = static_cast<UCHAR>(Block);
}

}  // namespace

void AesCcmInit(const AesKeySchedule* Schedule, const UCHAR* Nonce, USHORT AadLength, const UCHAR* Aad,
                USHORT PayloadLength, AesCcmContext* Context) {
    // Clearing starts BlockNumber and Processed at 0. Only the Schedule pointer is stored, so the
    // schedule must outlive the context's use.
    PlatformZeroMemory(Context, sizeof(*Context));
    Context->Schedule = Schedule;

    UCHAR b0[AES_BLOCK_BYTES];
    // 0x19 is (8 - 2) / 2 = 3 shifted left by 3 for the 8-byte MIC, plus 1 for the 2-byte length
    // field; AAD adds 0x40.
    b0[0] = AadLength != 0 ? 0x59 : 0x19;
    PlatformMoveMemory(b0 + 1, Nonce, AES_CCM_NONCE_LENGTH);
    b0[14] = static_cast<UCHAR>(PayloadLength >> 8);
    b0[15] = static_cast<UCHAR>(PayloadLength);

    Context->Counter[0] = 0x01;
    PlatformMoveMemory(Context->Counter + 1, Nonce, AES_CCM_NONCE_LENGTH);
    Encrypt(Context, b0, Context->Mac);
    if (AadLength == 0) return;

    // First AAD block: the length encoding, then as much AAD as fits.
    UCHAR block[AES_BLOCK_BYTES] = {};
    ULONG pos;
    // Lengths from 0xFF00 up need the marker FF FE and four bytes: 65280 becomes FF FE 00 00 FF
    // 00.
    if (AadLength <= 65279) {
        block[0] = static_cast<UCHAR>(AadLength >> 8);
        block[1] = static_cast<UCHAR>(AadLength);
        pos = 2;
    } else {
        block[0] = 0xFF;
        block[1] = 0xFE;
        block[2] = 0;
        block[3] = 0;
        block[4] = static_cast<UCHAR>(AadLength >> 8);
        block[5] = static_cast<UCHAR>(AadLength);
        pos = 6;
    }
    ULONG used = 0;
    while (used < AadLength) {
        while (pos < AES_BLOCK_BYTES && used < AadLength) block[pos++] = Aad[used++];
        XorBlock128(Context->Mac, block, Context->Mac);
        Encrypt(Context, Context->Mac, Context->Mac);
        // Gives a short last block its zero padding: of 22 AAD bytes the first block takes 14, the
        // second 8 plus 8 zeros.
        PlatformSecureZeroMemory(block, sizeof(block));
        pos = 0;
    }
}

void AesCcmEncrypt(AesCcmContext* Context, USHORT Length, UCHAR* Data) {
    ULONG left = Length;
    ULONG offset = Context->Processed % AES_BLOCK_BYTES;
    // Finish a block that an earlier call left open; its key stream is already in Stream.
    if (offset != 0) {
        while (offset < AES_BLOCK_BYTES && left > 0) {
            // The MAC covers plaintext, so it must take the byte before it is overwritten.
            Context->Mac[offset] ^= *Data;
            *Data ^= Context->Stream[offset];
            ++Data, ++offset, --left;
        }
        if (offset == AES_BLOCK_BYTES) Encrypt(Context, Context->Mac, Context->Mac);
    }
    const ULONG blocks = left / AES_BLOCK_BYTES;
    if (blocks != 0) {
        SetCounter(Context, Context->BlockNumber);
        AesCoreCcmEncryptBlocks(Context->Schedule->RoundKeys, Context->Schedule->Rounds, Context->Counter, Context->Mac,
                                Data, blocks);
        Context->BlockNumber = static_cast<USHORT>(Context->BlockNumber + blocks);
        Data += blocks * AES_BLOCK_BYTES;
        left -= blocks * AES_BLOCK_BYTES;
    }
    if (left != 0) {
        // BlockNumber is the last counter used, so it is raised first; 0 stays reserved for the
        // MIC.
        ++Context->BlockNumber;
        SetCounter(Context, Context->BlockNumber);
        Encrypt(Context, Context->Counter, Context->Stream);
        // The MAC block is left unencrypted until a later call fills it or AesCcmFinal closes it.
        // After 20 bytes, 4 are open and 12 more complete the block.
        for (ULONG i = 0; i < left; ++i) {
            Context->Mac[i] ^= Data[i];
            Data[i] ^= Context->Stream[i];
        }
    }
    Context->Processed = static_cast<USHORT>(Context->Processed + Length);
}

void AesCcmFinal(AesCcmContext* Context, UCHAR* Mic) {
    // Positions that received no payload act as zero padding, since XOR with zero changes nothing.
    if (Context->Processed % AES_BLOCK_BYTES != 0) Encrypt(Context, Context->Mac, Context->Mac);
    SetCounter(Context, 0);
    Encrypt(Context, Context->Counter, Context->Stream);
    for (ULONG i = 0; i < AES_CCM_MIC_LENGTH; ++i) Mic[i] = static_cast<UCHAR>(Context->Stream[i] ^ Context->Mac[i]);
}
