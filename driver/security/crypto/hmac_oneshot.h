// One-shot HMAC (RFC 2104) over any of the block hashes of this folder. A hash is described by a small
// traits record: its context type, block and digest sizes, and Init/Update/Final adapters.
#pragma once

#include "driver/frame/platform_memory.h"
#include "platform/kernel/kx_types.h"

namespace kxcrypto {

// Writes min(OutLength, digest size) bytes of HMAC(key, data). Keys longer than one block are hashed
// first; lengths are byte counts of any size (fed to the hash in pieces that its interface takes).
template <class Hash>
void HmacOneShot(const UCHAR* pKey, ULONG64 KeyLength, const UCHAR* pData, ULONG64 DataLength, PUCHAR pOut,
                 SIZE_T OutLength) {
    constexpr SIZE_T kBlock = Hash::kBlockSize;
    constexpr SIZE_T kDigest = Hash::kDigestSize;
    typename Hash::Context ctx;
    UCHAR pad[kBlock];
    UCHAR digest[kDigest];

    PlatformZeroMemory(pad, kBlock);
    if (KeyLength > kBlock) {
        Hash::Init(&ctx);
        Hash::UpdateAll(&ctx, pKey, KeyLength);
        Hash::Final(&ctx, pad);
    } else {
        PlatformMoveMemory(pad, pKey, static_cast<SIZE_T>(KeyLength));
    }

    for (SIZE_T i = 0; i < kBlock; ++i) pad[i] ^= 0x36;
    Hash::Init(&ctx);
    Hash::Update(&ctx, pad, kBlock);
    Hash::UpdateAll(&ctx, pData, DataLength);
    Hash::Final(&ctx, digest);

    for (SIZE_T i = 0; i < kBlock; ++i) pad[i] ^= 0x36 ^ 0x5C;
    Hash::Init(&ctx);
    Hash::Update(&ctx, pad, kBlock);
    Hash::Update(&ctx, digest, kDigest);
    Hash::Final(&ctx, digest);

    PlatformMoveMemory(pOut, digest, OutLength < kDigest ? OutLength : kDigest);
    PlatformSecureZeroMemory(pad, kBlock);
    PlatformSecureZeroMemory(digest, kDigest);
    PlatformSecureZeroMemory(&ctx, sizeof(ctx));
}

// Feeds a length of any size to an Update that takes at most MaxPiece bytes per call.
template <class Context, class Piece, ULONG MaxPiece, void (*UpdateFn)(Context*, const void*, Piece)>
void UpdateInPieces(Context* pCtx, const UCHAR* p, ULONG64 n) {
    while (n > MaxPiece) {
        UpdateFn(pCtx, p, static_cast<Piece>(MaxPiece));
        p += MaxPiece;
        n -= MaxPiece;
    }
    if (n != 0) UpdateFn(pCtx, p, static_cast<Piece>(n));
}

}  // namespace kxcrypto
