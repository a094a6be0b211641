// Key installation and removal: a key goes into the WTBL entry of the peer's WLAN index (material into the
// entry's key area in WTBL3, cipher, key index and key-mode bits into WTBL1). A request made above
// PASSIVE_LEVEL is queued as KX_CMD_KX_ASIC_ADD_REMOVE_KEY, with a copy of the key in its payload, and is
// carried out by the command thread; at PASSIVE_LEVEL it is carried out at once. The chip entry is the only
// copy of the installed key state; there is no lock (a queued and a direct request for one entry can
// interleave their read-modify-writes of WTBL1).
#pragma once

#include "driver/chip/key_format.h"
#include "driver/chip/key_request.h"
#include "driver/frame/adapter.h"
#include "driver/security/cipher_key.h"

// Installs (AddRemove 1) or removes a key for the WTBL entry Wcid. Above PASSIVE_LEVEL: the status of
// queuing the command; at PASSIVE_LEVEL: NDIS_STATUS_SUCCESS when the chip entry was written,
// NDIS_STATUS_FAILURE when the request was refused (unsupported cipher, no such entry, no layout).
NDIS_STATUS AsicAddRemoveKey(PADAPTER pAd, PPORT pPort, UCHAR AddRemove, UCHAR BssIdx, UCHAR KeyIdx, UCHAR Wcid,
                             ULONG KeyType, const CIPHER_KEY* pCipherKey, const UCHAR* PeerAddr);
// Removes the key of the entry Wcid through the port's KeyReq (remove-all-keys, access-point stop).
NDIS_STATUS AsicRemoveKey(PADAPTER pAd, PPORT pPort, UCHAR AddRemove, UCHAR BssIdx, UCHAR Wcid, const UCHAR* PeerAddr);
// Carries out the port's KeyReq (queued above PASSIVE_LEVEL).
NDIS_STATUS MlmeInfoRemoveKey(PPORT pPort);
// Carries out a request (the command thread's KX_CMD_KX_ASIC_ADD_REMOVE_KEY): TRUE when written.
BOOLEAN KxAsicAddRemoveKey(PADAPTER pAd, const ASIC_KEY_REQUEST* pRequest);
BOOLEAN KxAsicAddRemoveKeyByDriver(PADAPTER pAd, const ASIC_KEY_REQUEST* pRequest);
// The chip writers.
BOOLEAN SecurityAddKey(PADAPTER pAd, ULONG KeyTabFlag, UCHAR CipherAlg, const WTBL_KEY_INFO* pInfo);
BOOLEAN SecurityRemoveKey(PADAPTER pAd, UCHAR CipherAlg, const WTBL_KEY_INFO* pInfo);
// No effect on this chip (its legacy key registers do not exist).
void AsicRemoveSharedKeyMode(PADAPTER pAd, UCHAR BssIndex, UCHAR KeyIdx);
// The copy of a key record's material that a request carries.
void KxCopyKeyMaterial(const CIPHER_KEY* pKey, ASIC_KEY_MATERIAL* pMaterial);
