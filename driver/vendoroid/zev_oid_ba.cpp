// The utility's block-ack capability, block-ack table and explicit beamforming requests. The request's
// context; the table is read under the MAC-table lock.
#include "driver/frame/platform_memory.h"
#include "driver/frame/platform_services.h"
#include "driver/linkext/ba_table.h"
#include "driver/linkext/txbf.h"
#include "driver/softap/mac_table.h"
#include "driver/vendoroid/vendoroid.h"
#include "platform/trace/trace.h"

NDIS_STATUS ZevOidQueryImmeBaCap(PADAPTER pAd, PVENDOR_OID_REQUEST r) {
    UCHAR record[ZEV_BA_CAP_LEN];
    return ZevOidQuery(pAd, r, __func__, 0, [&](PPORT pPort, VENDOR_QUERY_ANSWER& a) {
        const ULONG ba = pPort->CommonCfg.BACapability;
        const USHORT ht = pPort->CommonCfg.HtCapability.HtCapInfo;
        record[0] = static_cast<UCHAR>(ba);
        record[1] = static_cast<UCHAR>(ba >> 8);
        record[2] = static_cast<UCHAR>((ba >> 17) & 0x3);
        record[3] = static_cast<UCHAR>((ba >> 19) & 0x7);
        record[4] = static_cast<UCHAR>((pPort->CommonCfg.DesiredHtPhy.HtCapInfo >> 10) & 0x1);
        record[5] = static_cast<UCHAR>((ht >> 11) & 0x1);
        record[6] = static_cast<UCHAR>((ht >> 2) & 0x3);
        record[7] = static_cast<UCHAR>((ba >> 16) & 0x1);
        a.pData = record;
        a.Length = ZEV_BA_CAP_LEN;
        return NDIS_STATUS_SUCCESS;
    });
}

NDIS_STATUS ZevOidQueryBatable(PADAPTER pAd, PVENDOR_OID_REQUEST r) {
    PUCHAR block = nullptr;
    const NDIS_STATUS status = ZevOidQuery(pAd, r, __func__, 0, [&](PPORT pPort, VENDOR_QUERY_ANSWER& a) {
        if (PlatformAllocateMemory(pAd, reinterpret_cast<PVOID*>(&block), ZEV_BA_TABLE_LEN, ZEV_POOL_TAG) !=
            STATUS_SUCCESS) {
            block = nullptr;
            return NDIS_STATUS_SUCCESS;  // the answer stays four zero bytes
        }
        PlatformZeroMemory(block, ZEV_BA_TABLE_LEN);
        LOCK_STATE lockState;
        NdisAcquireReadWriteLock(&pAd->MacTabPool.MacTabLock, FALSE, &lockState);
        for (int pass = 0; pass < 2; pass++) {
            UCHAR& filled = block[3072 + pass];
            for (const MAC_TAB_ENTRY* e = pPort->MacTab.MacTabList.Head; e != nullptr && filled < 32; e = e->Next) {
                if (e->ValidAsCLI != 1) continue;
                const USHORT bitmap = pass == 0 ? e->TXBAbitmap : e->RXBAbitmap;
                if (bitmap == 0) continue;
                UCHAR* rec = block + 1536 * pass + 48 * filled;
                PlatformMoveMemory(rec, e->Addr, MAC_ADDR_LEN);
                rec[6] = static_cast<UCHAR>(bitmap);
                for (ULONG tid = 0; tid < 8; tid++) {
                    ULONG value = 0;
                    if (pass == 0) {
                        const UCHAR slot = e->BAOriWcidArray[tid];
                        if (slot != 0 && slot < MAX_LEN_OF_BA_ORI_TABLE) {
                            rec[8 + tid] = pPort->BATable.BAOriEntry[slot].BAWinSize;
                            value = pPort->BATable.BAOriEntry[slot].ORI_BA_Status;
                        }
                    } else {
                        const UCHAR slot = e->BARecWcidArray[tid];
                        if (slot != 0 && slot < MAX_LEN_OF_BA_REC_TABLE) {
                            const UCHAR size = pPort->BATable.BARecEntry[slot].BAWinSize;
                            rec[8 + tid] = size > 64 ? 64 : size;
                        }
                        value = (bitmap >> tid) & 1u;
                    }
                    rec[16 + 4 * tid] = static_cast<UCHAR>(value);
                    rec[17 + 4 * tid] = static_cast<UCHAR>(value >> 8);
                    rec[18 + 4 * tid] = static_cast<UCHAR>(value >> 16);
                    rec[19 + 4 * tid] = static_cast<UCHAR>(value >> 24);
                }
                filled++;
            }
        }
        NdisReleaseReadWriteLock(&pAd->MacTabPool.MacTabLock, &lockState);
        a.pData = block;
        a.Length = ZEV_BA_TABLE_LEN;
        return NDIS_STATUS_SUCCESS;
    });
    if (block != nullptr) PlatformFreeMemory(block, ZEV_BA_TABLE_LEN);
    return status;
}

NDIS_STATUS ZevOidSetTxbfEtxBfEn(PADAPTER pAd, PVENDOR_OID_REQUEST r) {
    return ZevOidSet(pAd, r, __func__, 0,
                     [&](PPORT) { return TxBfOidSetETxEn(pAd, r->InformationBuffer, r->InformationBufferLength); });
}

NDIS_STATUS ZevOidSetTxbfEtxBfNonCompressedFeedback(PADAPTER pAd, PVENDOR_OID_REQUEST r) {
    return ZevOidSet(pAd, r, __func__, 0, [&](PPORT) {
        return TxBfOidSetETxBfNonCompressedFeedback(pAd, r->InformationBuffer, r->InformationBufferLength);
    });
}

NDIS_STATUS ZevOidSetTxbfEtxBfTimeout(PADAPTER pAd, PVENDOR_OID_REQUEST r) {
    return ZevOidSet(pAd, r, __func__, 0, [](PPORT) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_VENDOR,
                 "TxBf: %s: ZEV_OID_N5_SET_TXBF_ETX_BF_TIMEOUT: TxBf is disabled.\n", __func__);
        return NDIS_STATUS_NOT_SUPPORTED;
    });
}
