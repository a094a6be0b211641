/*
 * Installs and removes keys in the chip's WTBL entries. Callers fill an ASIC_KEY_REQUEST, which is
 * run at once at PASSIVE_LEVEL or queued for the command thread; from KxAsicAddRemoveKey it passes
 * to KxAsicAddRemoveKeyByDriver, which translates the cipher and picks SecurityAddKey or
 * SecurityRemoveKey. Those two change the key area and the three WTBL 1 words, keeping bits they
 * do not own by reading the words first. The removal calls share the port's KeyReq, and local
 * copies of key material are wiped before each function returns.
 */
#include "driver/chip/key_install.h"

#include "driver/chip/mac_reg.h"
#include "driver/chip/reg_access.h"
#include "driver/chip/wtbl.h"
#include "driver/frame/cmd_thread.h"
#include "driver/frame/internal_cmd.h"
#include "driver/frame/platform_memory.h"
#include "driver/frame/port.h"
#include "platform/trace/trace.h"

namespace {

// The key index field in DW0 is two bits wide, so a higher index could not be stored there.
constexpr UCHAR kMaxKeyIdx = 3;

// False when a word could not be read: the entry is then left as it is.
bool ReadWtbl1(PADAPTER pAd, const WTBL_ENTRY_LOC* pLoc, ULONG dw[3]) {
    for (ULONG i = 0; i < 3; ++i) {
        if (!KxRegReadHasData(HW_IO_READ32(pAd, pLoc->wtbl_addr[0] + 4 * i, &dw[i]))) {
            DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_CHIP, "%s: WTBL 1 read failed\n", __func__);
            return false;
        }
    }
    return true;
}

// False when the chip did not take the write.
bool WriteWord(PADAPTER pAd, ULONG address, ULONG value) {
    const NTSTATUS status = HW_IO_WRITE32(pAd, address, value);
    if (NT_SUCCESS(status)) return true;
    DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_CHIP, "%s: WTBL write of 0x%x failed (0x%x)\n", __func__, address,
             static_cast<unsigned>(status));
    return false;
}

bool WriteWtbl1(PADAPTER pAd, const WTBL_ENTRY_LOC* pLoc, ULONG i, ULONG value) {
    const ULONG address = pLoc->wtbl_addr[0] + 4 * i;
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_CHIP, "%s(%d):Write WTBL 1 Addr:0x%x, Value:0x%x\n", __func__, __LINE__,
             address, value);
    return WriteWord(pAd, address, value);
}

// DW0 bits 0-15 and DW1 take the peer address; DW0 bit 31 is cleared.
void PutPeer(ULONG dw[3], const UCHAR* peer) {
    // Bits 16-30 of DW0 survive. Peer bytes 1, 2, 3, 4, 5, 6 give 0x0605 in the low half of DW0
    // and 0x04030201 in DW1. Only the array in memory changes; the caller writes the words to the
    // chip.
    dw[0] = (dw[0] & ~(0xFFFFu | (1u << 31))) | KxGetLe(peer + 4, 2);
    dw[1] = KxGetLe(peer, 4);
}

// Runs a request now (PASSIVE_LEVEL) or queues it for the command thread.
NDIS_STATUS RunOrQueue(PADAPTER pAd, PPORT pPort, const ASIC_KEY_REQUEST* pRequest) {
    // On the queued path the status tells only whether the command was accepted, not whether the
    // key reached the chip. Both callers wipe their request right after this returns, so the
    // command must not depend on their buffer later.
    if (KeGetCurrentIrql() > PASSIVE_LEVEL) {
        return KXEnqueueInternalCmd(pAd, pPort, KX_CMD_KX_ASIC_ADD_REMOVE_KEY, pRequest, sizeof(*pRequest));
    }
    return KxAsicAddRemoveKey(pAd, pRequest) ? NDIS_STATUS_SUCCESS : NDIS_STATUS_FAILURE;
}

}  // namespace

// The material is zeroed first, so a null key gives CipherAlg 0 and an empty key instead of stale
// bytes. The key and MIC arrays are copied at full size whatever KeyLen says.
void KxCopyKeyMaterial(const CIPHER_KEY* pKey, ASIC_KEY_MATERIAL* pMaterial) {
    PlatformZeroMemory(pMaterial, sizeof(*pMaterial));
    if (pKey == nullptr) return;
    pMaterial->CipherAlg = pKey->CipherAlg;
    pMaterial->KeyLen = pKey->KeyLen;
    PlatformMoveMemory(pMaterial->Key, pKey->Key, sizeof(pMaterial->Key));
    PlatformMoveMemory(pMaterial->TxMic, pKey->TxMic, sizeof(pMaterial->TxMic));
    PlatformMoveMemory(pMaterial->RxMic, pKey->RxMic, sizeof(pMaterial->RxMic));
}

NDIS_STATUS AsicAddRemoveKey(PADAPTER pAd, PPORT pPort, UCHAR AddRemove, UCHAR BssIdx, UCHAR KeyIdx, UCHAR Wcid,
                             ULONG KeyType, const CIPHER_KEY* pCipherKey, const UCHAR* PeerAddr) {
    ASIC_KEY_REQUEST request;
    PlatformZeroMemory(&request, sizeof(request));
    request.AddRemove = AddRemove;
    request.BssIdx = BssIdx;
    request.Wcid = Wcid;
    request.KeyIdx = KeyIdx;
    request.KeyType = KeyType;
    // Modes 1 and 2 use the access point rules, all others the station rules. The flag decides in
    // SecurityAddKey which mode bits are set in DW0.
    request.KeyTabFlag = (pAd->OpMode == 1 || pAd->OpMode == 2) ? KEY_TAB_FLAG_AP : KEY_TAB_FLAG_STA;
    KxCopyKeyMaterial(pCipherKey, &request.CipherKey);
    if (PeerAddr != nullptr) PlatformMoveMemory(request.PeerAddr, PeerAddr, sizeof(request.PeerAddr));
    NDIS_STATUS status = RunOrQueue(pAd, pPort, &request);
    PlatformSecureZeroMemory(&request, sizeof(request));  // no copy of the key stays on the stack
    return status;
}

// Fills the port's KeyReq and lets MlmeInfoRemoveKey carry it out. AddRemove is passed on as given
// and must not be 1, which KxAsicAddRemoveKeyByDriver takes as an installation. KeyType and KeyIdx
// stay 0 from the zeroing, and any earlier content of KeyReq is lost.
NDIS_STATUS AsicRemoveKey(PADAPTER pAd, PPORT pPort, UCHAR AddRemove, UCHAR BssIdx, UCHAR Wcid, const UCHAR* PeerAddr) {
    if (pAd == nullptr || pPort == nullptr) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_CHIP, "!!!ERROR!!! pAd = 0x%p, pPort = 0x%p. So Exit.\n",
                 static_cast<void*>(pAd), static_cast<void*>(pPort));
        return NDIS_STATUS_FAILURE;
    }
    ASIC_KEY_REQUEST& r = pPort->KeyReq;
    PlatformZeroMemory(&r, sizeof(r));
    r.AddRemove = AddRemove;
    r.BssIdx = BssIdx;
    r.Wcid = Wcid;
    if (PeerAddr != nullptr) PlatformMoveMemory(r.PeerAddr, PeerAddr, sizeof(r.PeerAddr));
    r.KeyTabFlag = (pAd->OpMode == 1 || pAd->OpMode == 2) ? KEY_TAB_FLAG_AP : KEY_TAB_FLAG_STA;
    return MlmeInfoRemoveKey(pPort);
}

// Builds its request from the port's KeyReq, which must be filled beforehand, as AsicRemoveKey
// does.
NDIS_STATUS MlmeInfoRemoveKey(PPORT pPort) {
    if (pPort == nullptr || pPort->pAd == nullptr) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_CHIP, "!!!ERROR!!! pPort = 0x%p. So Exit.\n", static_cast<void*>(pPort));
        return NDIS_STATUS_FAILURE;
    }
    const ASIC_KEY_REQUEST& k = pPort->KeyReq;
    ASIC_KEY_REQUEST request;
    PlatformZeroMemory(&request, sizeof(request));
    request.AddRemove = k.AddRemove;
    request.Wcid = k.Wcid;
    request.KeyType = k.KeyType;
    request.KeyIdx = k.KeyIdx;
    PlatformMoveMemory(request.PeerAddr, k.PeerAddr, sizeof(request.PeerAddr));
    // The remainder keeps the index inside SharedKey even when KeyIdx is out of range; the KeyIdx
    // in the request itself is not reduced.
    KxCopyKeyMaterial(&pPort->SharedKey[k.KeyIdx % SHARE_KEY_NUM], &request.CipherKey);
    NDIS_STATUS status = RunOrQueue(pPort->pAd, pPort, &request);
    PlatformSecureZeroMemory(&request, sizeof(request));
    return status;
}

BOOLEAN KxAsicAddRemoveKey(PADAPTER pAd, const ASIC_KEY_REQUEST* pRequest) {
    // The request may sit unaligned in a command payload: work on a copy.
    ASIC_KEY_REQUEST request;
    PlatformMoveMemory(&request, pRequest, sizeof(request));
    BOOLEAN done = KxAsicAddRemoveKeyByDriver(pAd, &request);
    PlatformSecureZeroMemory(&request, sizeof(request));
    return done;
}

BOOLEAN KxAsicAddRemoveKeyByDriver(PADAPTER pAd, const ASIC_KEY_REQUEST* pRequest) {
    WTBL_KEY_INFO info;
    PlatformZeroMemory(&info, sizeof(info));
    info.bRemove = pRequest->AddRemove == 1 ? 0 : 1;
    info.BssIdx = pRequest->BssIdx;
    info.Wcid = pRequest->Wcid;
    info.KeyType = static_cast<UCHAR>(pRequest->KeyType);
    info.KeyIdx = pRequest->KeyIdx;
    PlatformMoveMemory(info.PeerAddr, pRequest->PeerAddr, sizeof(info.PeerAddr));
    const UCHAR alg = pRequest->CipherKey.CipherAlg;
    // Runs for removals too, but its result counts only for an installation. A removal clears the
    // whole key area and so works for a cipher the chip does not support.
    BOOLEAN supported = KxWtblTranslateKey(&pRequest->CipherKey, &info);
    BOOLEAN done;
    if (pRequest->AddRemove == 1) {
        if (!supported) {
            DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_CHIP, "%s(%d): Not support Cipher[%d] for HIF_KX yet!\n", __func__,
                     __LINE__, alg);
            done = FALSE;
        } else {
            done = SecurityAddKey(pAd, pRequest->KeyTabFlag, alg, &info);
        }
    } else {
        done = SecurityRemoveKey(pAd, alg, &info);
    }
    PlatformSecureZeroMemory(&info, sizeof(info));
    return done;
}

// Writes the key material first and the WTBL 1 words that announce it afterwards. Any failure
// returns FALSE at that point, without undoing words already written.
BOOLEAN SecurityAddKey(PADAPTER pAd, ULONG KeyTabFlag, UCHAR CipherAlg, const WTBL_KEY_INFO* pInfo) {
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_CHIP, "add key table:wcid[%d]\n", pInfo->Wcid);
    WTBL_ENTRY_LOC loc;
    if (!KxWtblLocateEntry(pAd, pInfo->Wcid, &loc, __func__)) return FALSE;
    const ULONG offset = KxWtblKeyOffset(CipherAlg, pInfo->KeyIdx);
    // Both checks come before the first write, so a key that does not fit changes nothing. SMS4
    // with KeyIdx 2 starts at 64 and needs 32 bytes, so the area must reach at least to byte 96.
    if (pInfo->KeyIdx > kMaxKeyIdx || offset + pInfo->KeyLen > KX_WTBL_KEY_AREA) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_CHIP, "%s(): key %d of cipher %d does not fit the key area\n", __func__,
                 pInfo->KeyIdx, CipherAlg);
        return FALSE;
    }
    // Counts whole words and so rounds up: 13 bytes take 4 words. The 3 extra bytes are zero
    // because KxWtblTranslateKey clears KeyMaterial before filling it, and they stay within the
    // key's 16-byte stride.
    for (ULONG k = 0; 4 * k < pInfo->KeyLen; ++k) {
        if (!WriteWord(pAd, loc.wtbl_addr[2] + offset + 4 * k, KxGetLe(pInfo->KeyMaterial + 4 * k, 4))) return FALSE;
    }
    ULONG dw[3];
    if (!ReadWtbl1(pAd, &loc, dw)) return FALSE;
    PutPeer(dw, pInfo->PeerAddr);
    // For an access point KeyType decides: nonzero sets the key mode and cipher bits, zero clears
    // them. A station sets them regardless of KeyType, together with two more bits. With any other
    // flag value these DW0 bits stay as read.
    if (KeyTabFlag == KEY_TAB_FLAG_AP) {
        if (pInfo->KeyType != 0) {
            dw[0] |= KX_WTBL1_DW0_KEY_MODE_28 | KX_WTBL1_DW0_CIPHER;
        } else {
            dw[0] &= ~(KX_WTBL1_DW0_KEY_MODE_28 | KX_WTBL1_DW0_CIPHER);
        }
    } else if (KeyTabFlag == KEY_TAB_FLAG_STA) {
        dw[0] |= KX_WTBL1_DW0_KEY_MODE_28 | KX_WTBL1_DW0_CIPHER | KX_WTBL1_DW0_TYPE2 | KX_WTBL1_DW0_KEY_MODE_25;
        if (CipherAlg == CIPHER_SMS4) dw[2] |= KX_WTBL1_DW2_SMS4;
    }
    // The code replaces the old 4-bit field instead of being ORed in, so nothing of a previous
    // cipher remains in it.
    dw[2] = KxSetField(dw[2], KX_WTBL1_DW2_CIPHER_SHIFT, 4, pInfo->CipherCode) | KX_WTBL1_DW2_KEY_PRESENT;
    dw[0] = KxSetField(dw[0], KX_WTBL1_DW0_KEY_IDX_SHIFT, 2, pInfo->KeyIdx);
    // A key counts as installed only once the chip took every word of it.
    if (!WriteWtbl1(pAd, &loc, 2, dw[2]) || !WriteWtbl1(pAd, &loc, 1, dw[1])) return FALSE;
    // DW0 goes last, after the cipher code, the key-present bit and the rest of the peer address
    // are in place.
    return WriteWtbl1(pAd, &loc, 0, dw[0]) ? TRUE : FALSE;
}

BOOLEAN SecurityRemoveKey(PADAPTER pAd, UCHAR CipherAlg, const WTBL_KEY_INFO* pInfo) {
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_CHIP, "remove key table:wcid[%d]\n", pInfo->Wcid);
    WTBL_ENTRY_LOC loc;
    if (!KxWtblLocateEntry(pAd, pInfo->Wcid, &loc, __func__)) return FALSE;
    ULONG dw[3];
    // Read before the key area is cleared, so an entry whose words cannot be read keeps its key.
    if (!ReadWtbl1(pAd, &loc, dw)) return FALSE;
    // The entry itself says which key it holds; whatever the request named, the whole key area goes.
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_CHIP, "%s(): wcid %d held key %u of chip cipher %u (request cipher %d)\n",
             __func__, pInfo->Wcid, static_cast<unsigned>(KxGetField(dw[0], KX_WTBL1_DW0_KEY_IDX_SHIFT, 2)),
             static_cast<unsigned>(KxGetField(dw[2], KX_WTBL1_DW2_CIPHER_SHIFT, 4)), CipherAlg);
    for (ULONG offset = 0; offset < KX_WTBL_KEY_AREA; offset += 4)
        if (!WriteWord(pAd, loc.wtbl_addr[2] + offset, 0)) return FALSE;
    PutPeer(dw, pInfo->PeerAddr);
    // Clears the mode bits and the key index, while the remaining DW0 bits go back as read. DW2
    // likewise loses its key-present bit and cipher code, which leaves KX_CIPHER_NONE.
    dw[0] &= ~(KX_WTBL1_DW0_KEY_MODE_28 | KX_WTBL1_DW0_CIPHER | KxFieldMask(KX_WTBL1_DW0_KEY_IDX_SHIFT, 2));
    dw[2] &= ~(KX_WTBL1_DW2_KEY_PRESENT | KxFieldMask(KX_WTBL1_DW2_CIPHER_SHIFT, 4));
    // The reverse of the installation: DW0 is written first and DW2, with the key-present bit,
    // last. A failed write skips the rest and returns FALSE, although the key material is already
    // zeroed by then.
    if (!WriteWtbl1(pAd, &loc, 0, dw[0]) || !WriteWtbl1(pAd, &loc, 1, dw[1])) return FALSE;
    return WriteWtbl1(pAd, &loc, 2, dw[2]) ? TRUE : FALSE;
}

void AsicRemoveSharedKeyMode(PADAPTER pAd, UCHAR BssIndex, UCHAR KeyIdx) {
    (void)pAd;
    (void)BssIndex;
    (void)KeyIdx;
}
