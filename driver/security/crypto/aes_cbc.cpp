// AES-CBC and its PKCS#7 streaming contexts.
#include "driver/security/crypto/aes_cbc.h"

#include "driver/frame/platform_memory.h"

// Encrypts or decrypts whole blocks in CBC mode and builds PKCS#7 streaming on top. AesCbcCrypt
// leaves the last ciphertext block in Iv, so consecutive calls continue one chain; bytes beyond
// the last whole block are ignored. A context serves one direction and is used as Init, Update,
// Final. Both directions keep one block back in LastBlock, with Pending telling that it is there:
// the encryptor holds the padded tail, the decryptor the newest plaintext block, which may contain
// the pad.
void AesCbcCrypt(const UCHAR* In, UCHAR* Out, ULONG Length, const AesKeySchedule* Schedule, UCHAR* Iv, INT Encrypt) {
    const ULONG blocks = Length / AES_BLOCK_BYTES;
    UCHAR saved[AES_BLOCK_BYTES];
    for (ULONG b = 0; b < blocks; ++b) {
        const UCHAR* in = In + b * AES_BLOCK_BYTES;
        UCHAR* out = Out + b * AES_BLOCK_BYTES;
        if (Encrypt == 1) {
            XorBlock128(in, Iv, out);
            AesEncryptBlock(out, out, Schedule);
            PlatformMoveMemory(Iv, out, AES_BLOCK_BYTES);
        } else {
            // The ciphertext block becomes the next chaining value; keep it before an in-place write.
            PlatformMoveMemory(saved, in, AES_BLOCK_BYTES);
            AesDecryptBlock(saved, out, Schedule);
            XorBlock128(out, Iv, out);
            PlatformMoveMemory(Iv, saved, AES_BLOCK_BYTES);
        }
    }
}

namespace {

// Returns 0 on success, -2 for a key size other than 128 bits and -1 for a null key. Iv is not
// checked and must point to a full block.
INT CbcInit(AesCbcContext* Context, ULONG KeyBits, const UCHAR* Key, const UCHAR* Iv, ULONG Encrypt) {
    // Clearing first means that a failed setup leaves Initialised at 0, and the Update and Final
    // calls then refuse the context.
    PlatformZeroMemory(Context, sizeof(*Context));
    if (KeyBits != 128) return -2;
    const INT result =
        Encrypt ? AesSetEncryptKey(Key, 128, &Context->Schedule) : AesSetDecryptKey(Key, 128, &Context->Schedule);
    if (result != 0) return result;
    Context->Initialised = 1;
    Context->KeyBits = KeyBits;
    Context->Encrypt = Encrypt;
    PlatformMoveMemory(Context->KeyBytes, Key, sizeof(Context->KeyBytes));
    PlatformMoveMemory(Context->Iv, Iv, sizeof(Context->Iv));
    return 0;
}

}  // namespace

INT AesCbcEncryptInit(AesCbcContext* Context, ULONG KeyBits, const UCHAR* Key, const UCHAR* Iv) {
    return CbcInit(Context, KeyBits, Key, Iv, 1);
}

INT AesCbcDecryptInit(AesCbcContext* Context, ULONG KeyBits, const UCHAR* Key, const UCHAR* Iv) {
    return CbcInit(Context, KeyBits, Key, Iv, 0);
}

INT AesCbcEncryptUpdate(AesCbcContext* Context, UCHAR* Out, ULONG* OutLength, const UCHAR* In, ULONG InLength) {
    *OutLength = 0;
    // Here 0 means refused and 1 done, the opposite of the Init functions, where 0 is success.
    if (Context->Initialised != 1 || InLength == 0 || Context->Encrypt != 1) return 0;
    // A pending block that is not a whole pad block holds the tail of an earlier piece: refuse rather
    // than lose it.
    if (Context->Pending == AES_BLOCK_BYTES && Context->LastBlock[AES_BLOCK_BYTES - 1] != AES_BLOCK_BYTES) return 0;
    // Since the tail is padded at once, every piece except the last must be a multiple of 16
    // bytes.
    const ULONG whole = InLength - InLength % AES_BLOCK_BYTES;
    AesCbcCrypt(In, Out, whole, &Context->Schedule, Context->Iv, 1);
    const ULONG rest = InLength - whole;
    // The pad value is the number of bytes added. An input of 21 bytes gives whole = 16, rest = 5
    // and eleven bytes of 0x0B; an input of 32 gives rest = 0 and a full block of 0x10, which a
    // later Update may replace.
    const UCHAR pad = static_cast<UCHAR>(AES_BLOCK_BYTES - rest);
    PlatformMoveMemory(Context->LastBlock, In + whole, rest);
    PlatformFillMemory(Context->LastBlock + rest, pad, pad);
    Context->Pending = AES_BLOCK_BYTES;
    *OutLength = whole;
    return 1;
}

INT AesCbcEncryptFinal(AesCbcContext* Context, UCHAR* Out, ULONG* OutLength) {
    *OutLength = 0;
    // Without an earlier successful Update nothing is pending, so an empty message yields no pad
    // block but a return of 0.
    if (Context->Initialised != 1 || Context->Pending == 0 || Context->Encrypt != 1) return 0;
    AesCbcCrypt(Context->LastBlock, Out, AES_BLOCK_BYTES, &Context->Schedule, Context->Iv, 1);
    Context->Pending = 0;
    *OutLength = AES_BLOCK_BYTES;
    return 1;
}

INT AesCbcDecryptUpdate(AesCbcContext* Context, UCHAR* Out, ULONG* OutLength, const UCHAR* In, ULONG InLength) {
    *OutLength = 0;
    if (Context->Initialised != 1 || InLength == 0 || Context->Encrypt != 0) return 0;
    // A partial block makes the context unusable until it is initialised again, so a stream with a
    // gap cannot go on to Final.
    if (InLength % AES_BLOCK_BYTES != 0) {
        Context->Initialised = 0;
        Context->Pending = 0;
        return 0;
    }
    ULONG written = 0;
    // Out receives the held block before In is read, so from the second call on the two buffers
    // must not overlap. A first call with 48 bytes writes 32; a second with 48 writes 16 + 32 =
    // 48.
    if (Context->Pending == AES_BLOCK_BYTES) {
        // More ciphertext follows, so the block held back was not the last one.
        PlatformMoveMemory(Out, Context->LastBlock, AES_BLOCK_BYTES);
        written = AES_BLOCK_BYTES;
        Context->Pending = 0;
    }
    const ULONG body = InLength - AES_BLOCK_BYTES;
    AesCbcCrypt(In, Out + written, body, &Context->Schedule, Context->Iv, 0);
    written += body;
    // Continues the chain from the Iv left by the call above, so the two calls cannot change
    // places.
    AesCbcCrypt(In + body, Context->LastBlock, AES_BLOCK_BYTES, &Context->Schedule, Context->Iv, 0);
    Context->Pending = AES_BLOCK_BYTES;
    *OutLength = written;
    return 1;
}

INT AesCbcDecryptFinal(AesCbcContext* Context, UCHAR* Out, ULONG* OutLength) {
    *OutLength = 0;
    if (Context->Initialised != 1 || Context->Pending == 0 || Context->Encrypt != 0) return 0;
    const UCHAR n = Context->LastBlock[AES_BLOCK_BYTES - 1];
    // Check every byte of the pad without stopping early, so that any bad pad costs the same.
    ULONG bad = (n == 0 || n > AES_BLOCK_BYTES) ? 1 : 0;
    for (ULONG i = 0; i < AES_BLOCK_BYTES; ++i) {
        // For n = 5 the bytes 11 to 15 are compared with 5. For n above 16 the unsigned
        // subtraction wraps and no byte counts as pad, but bad is already set by then.
        const ULONG inPad = (i >= AES_BLOCK_BYTES - n) ? 1 : 0;
        bad |= inPad & ((Context->LastBlock[i] ^ n) != 0 ? 1 : 0);
    }
    Context->Pending = 0;
    if (bad != 0) {
        PlatformZeroMemory(Context->LastBlock, sizeof(Context->LastBlock));
        return 0;
    }
    // A full pad block, n = 16, gives a count of 0 and still succeeds, so callers must look at the
    // return value and not at the length.
    const ULONG count = AES_BLOCK_BYTES - n;
    PlatformMoveMemory(Out, Context->LastBlock, count);
    *OutLength = count;
    return 1;
}
