/*
 * Computes HMAC-SHA1 in one call by plugging SHA-1 into the shared HMAC template.
 */
#include "driver/security/crypto/hmac_sha1.h"

#include "driver/security/crypto/hmac_oneshot.h"
#include "driver/security/crypto/sha1.h"

namespace {

struct Sha1Hash {
    using Context = SHA1_CONTEXT;
    static constexpr SIZE_T kBlockSize = 64;
    static constexpr SIZE_T kDigestSize = SHA1_DIGEST_SIZE;
    static void Init(Context* c) { Sha1Init(c); }
    static void Update(Context* c, const UCHAR* p, SIZE_T n) { Sha1Update(c, p, static_cast<INT>(n)); }
    static void UpdateAll(Context* c, const UCHAR* p, ULONG64 n) {
        // Sha1Update takes a signed INT and ignores lengths of zero or less, so no piece may
        // exceed 0x40000000 bytes.
        kxcrypto::UpdateInPieces<Context, INT, 0x40000000u, Sha1Update>(c, p, n);
    }
    static void Final(Context* c, PUCHAR out) { Sha1Final(c, out); }
};

}  // namespace

void HmacSha1(const UCHAR* pData, ULONG DataLength, const UCHAR* pKey, ULONG KeyLength, PUCHAR pOut) {
    // Data comes first in this signature, but the template wants the key first.
    kxcrypto::HmacOneShot<Sha1Hash>(pKey, KeyLength, pData, DataLength, pOut, SHA1_DIGEST_SIZE);
}
