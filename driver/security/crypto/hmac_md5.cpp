/*
 * Computes HMAC-MD5 in one call by describing MD5 to the shared HMAC template, which does the key
 * padding and both hash passes.
 */
#include "driver/security/crypto/hmac_md5.h"

#include "driver/security/crypto/hmac_oneshot.h"
#include "driver/security/crypto/md5.h"

namespace {

struct Md5Hash {
    using Context = MD5_CONTEXT;
    static constexpr SIZE_T kBlockSize = 64;
    static constexpr SIZE_T kDigestSize = MD5_DIGEST_SIZE;
    static void Init(Context* c) { Md5Init(c); }
    static void Update(Context* c, const UCHAR* p, SIZE_T n) { Md5Update(c, p, static_cast<ULONG>(n)); }
    static void UpdateAll(Context* c, const UCHAR* p, ULONG64 n) {
        // Md5Update takes a 32-bit length, so 64-bit lengths are fed in pieces of 0x80000000
        // bytes, a whole number of 64-byte blocks.
        kxcrypto::UpdateInPieces<Context, ULONG, 0x80000000u, Md5Update>(c, p, n);
    }
    static void Final(Context* c, PUCHAR out) { Md5Final(out, c); }
};

}  // namespace

void HmacMd5(const UCHAR* pKey, ULONG64 KeyLength, const UCHAR* pData, ULONG64 DataLength, PUCHAR pOut) {
    kxcrypto::HmacOneShot<Md5Hash>(pKey, KeyLength, pData, DataLength, pOut, MD5_DIGEST_SIZE);
}
