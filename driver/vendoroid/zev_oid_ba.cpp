// The utility's block-ack capability, session and table requests and its explicit beamforming switches.
// PASSIVE_LEVEL (DELBA and SM power-save frames go out); the MAC-table lists are walked under their lock.
#include "driver/frame/platform_memory.h"
#include "driver/frame/platform_services.h"
#include "driver/linkext/ba_table.h"
#include "driver/linkext/ht_action.h"
#include "driver/linkext/linkext.h"
#include "driver/linkext/txbf.h"
#include "driver/mlme/mlme.h"
#include "driver/softap/mac_table.h"
#include "driver/vendoroid/vendoroid.h"
#include "platform/trace/trace.h"

// Reports and changes block-ack settings, lists and steers block-ack sessions, and passes
// beamforming switches on. The capability setter edits the port's packed capability word together
// with its HT words, and the query unpacks the same fields. Session requests share one byte
// record, look the peer up by address, and then either insert an originator entry and queue an
// ADDBA request or tear entries down. Where peers must be sent frames, their indices are gathered
// under the MAC-table lock and the sending waits until it is released.
NDIS_STATUS ZevOidQueryImmeBaCap(PADAPTER pAd, PVENDOR_OID_REQUEST r) {
    VENDOR_BA_CAPABILITY record;
    return ZevOidQuery(pAd, r, __func__, 0, [&](PPORT pPort, VENDOR_QUERY_ANSWER& a) {
        // The word holds the receive window in bits 0-7, the transmit window in 8-15, the auto
        // flag in 16, the policy in 17-18 and the density in 19-21. For example 0x2B4040 gives
        // windows of 64 and 64, auto 1, policy 1 and density 5.
        const ULONG ba = pPort->CommonCfg.BACapability;
        const USHORT ht = pPort->CommonCfg.HtCapability.HtCapInfo;
        record.RxBAWinLimit = static_cast<UCHAR>(ba);
        record.TxBAWinLimit = static_cast<UCHAR>(ba >> 8);
        record.Policy = static_cast<UCHAR>((ba >> 17) & 0x3);
        record.MpduDensity = static_cast<UCHAR>((ba >> 19) & 0x7);
        // The enable bit comes from the desired HT word, but the size and power-save bits come
        // from the capability word. The setter keeps A-MSDU enable in the desired word only.
        record.AmsduEnable = static_cast<UCHAR>((pPort->CommonCfg.DesiredHtPhy.HtCapInfo >> 10) & 0x1);
        record.AmsduSize = static_cast<UCHAR>((ht >> 11) & 0x1);
        record.MMPSmode = static_cast<UCHAR>((ht >> 2) & 0x3);
        record.AutoBA = static_cast<UCHAR>((ba >> 16) & 0x1);
        a.pData = &record;
        a.Length = ZEV_BA_CAP_LEN;
        return NDIS_STATUS_SUCCESS;
    });
}

NDIS_STATUS ZevOidQueryBatable(PADAPTER pAd, PVENDOR_OID_REQUEST r) {
    // Lives outside the lambda because the answer points into it. It can be freed only once
    // ZevOidQuery has returned.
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
        // Pass 0 lists originator sessions and pass 1 recipient sessions. Each has its own half of
        // 1536 bytes, which is 32 records of 48, and its own count byte at 3072 or 3073. A peer
        // with both kinds of session appears in both halves.
        for (int pass = 0; pass < 2; pass++) {
            // A reference into the block, so the running index is also the count that is reported.
            // Stopping at 32 keeps records inside their half.
            UCHAR& filled = block[3072 + pass];
            for (const MAC_TAB_ENTRY* e = pPort->MacTab.MacTabList.Head; e != nullptr && filled < 32; e = e->Next) {
                if (e->ValidAsCLI != 1) continue;
                const USHORT bitmap = pass == 0 ? e->TXBAbitmap : e->RXBAbitmap;
                if (bitmap == 0) continue;
                // The third recipient record, with pass = 1 and filled = 2, starts at 1536 + 96 =
                // 1632. Within a record the address takes bytes 0-5, the bitmap byte 6, the window
                // sizes bytes 8-15 and the status words bytes 16-47.
                UCHAR* rec = block + 1536 * pass + 48 * filled;
                PlatformMoveMemory(rec, e->Addr, MAC_ADDR_LEN);
                rec[6] = static_cast<UCHAR>(bitmap);
                for (ULONG tid = 0; tid < 8; tid++) {
                    ULONG value = 0;
                    if (pass == 0) {
                        const UCHAR slot = e->BAOriWcidArray[tid];
                        // Slot 0 means no session for this TID, and the upper bound keeps the
                        // index inside the table. In either case the size and status stay 0.
                        if (slot != 0 && slot < MAX_LEN_OF_BA_ORI_TABLE) {
                            rec[8 + tid] = pPort->BATable.BAOriEntry[slot].BAWinSize;
                            value = pPort->BATable.BAOriEntry[slot].ORI_BA_Status;
                        }
                    } else {
                        const UCHAR slot = e->BARecWcidArray[tid];
                        if (slot != 0 && slot < MAX_LEN_OF_BA_REC_TABLE) {
                            const UCHAR size = pPort->BATable.BARecEntry[slot].BAWinSize;
                            // Recipient windows are reported as 64 at most, while originator
                            // windows go out as stored.
                            rec[8 + tid] = size > 64 ? 64 : size;
                        }
                        // Recipient entries report just 0 or 1 here, taken from the TID's bit in
                        // the bitmap, where originator entries report their state.
                        value = (bitmap >> tid) & 1u;
                    }
                    // Stored byte by byte, lowest first, so the layout does not depend on the
                    // processor. TID 3 lands in bytes 28-31.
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
    // The buffer and its length are forwarded as received, and the beamforming code's status
    // becomes the result of the request.
    return ZevOidSet(pAd, r, __func__, 0,
                     [&](PPORT) { return TxBfOidSetETxEn(pAd, r->InformationBuffer, r->InformationBufferLength); });
}

NDIS_STATUS ZevOidSetTxbfEtxBfNonCompressedFeedback(PADAPTER pAd, PVENDOR_OID_REQUEST r) {
    return ZevOidSet(pAd, r, __func__, 0, [&](PPORT) {
        return TxBfOidSetETxBfNonCompressedFeedback(pAd, r->InformationBuffer, r->InformationBufferLength);
    });
}

NDIS_STATUS ZevOidSetTxbfEtxBfTimeout(PADAPTER pAd, PVENDOR_OID_REQUEST r) {
    // The buffer is not read and no setting changes: the request is answered as unsupported
    // whatever it contains.
    return ZevOidSet(pAd, r, __func__, 0, [](PPORT) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_VENDOR,
                 "TxBf: %s: ZEV_OID_N5_SET_TXBF_ETX_BF_TIMEOUT: TxBf is disabled.\n", __func__);
        return NDIS_STATUS_NOT_SUPPORTED;
    });
}

namespace {

constexpr ULONG kBaPolicyShift = 17;
// Works out as 0x60000, bits 17 and 18. The density mask is 0x380000 and the power-save mask
// 0x3000000, so the fields do not overlap and each can be replaced alone.
constexpr ULONG kBaPolicyMask = 0x3u << kBaPolicyShift;
constexpr ULONG kBaAutoBit = 1u << 16;
constexpr ULONG kBaDensityShift = 19;
constexpr ULONG kBaDensityMask = 0x7u << kBaDensityShift;
constexpr ULONG kBaMimoPsShift = 24;
constexpr ULONG kBaMimoPsMask = 0x3u << kBaMimoPsShift;
constexpr UCHAR kRetrySeenBaSize = 16;
constexpr UCHAR kMaxBaSize = 64;           // the largest block-ack buffer of an HT agreement
constexpr USHORT kHtMimoPsMask = 0x000C;   // HT capability information bits 2-3
constexpr USHORT kHtAmsduEnable = 0x0400;  // bit 10 of the desired word
constexpr USHORT kHtAmsduSize = 0x0800;    // bit 11
constexpr UCHAR kAmpduDensityMask = 0x1C;  // A-MPDU parameter bits 2-4
constexpr UCHAR kBaPolicyImmediate = 1;
constexpr UCHAR kBaPolicyNone = 2;
constexpr UCHAR kMaxRxBaWinLimit = 100;
// The session requests reject a TID of 16 or more, while only TIDs 0-7 have block-ack sessions.
// TIDs 8-15 are therefore accepted but get no session.
constexpr UCHAR kNumOfTid = 16;
constexpr UCHAR kNumOfBaTid = 8;

// The peers of the port, with the MAC-table lock held for reading.
template <typename Fn>
void ForEachPeer(PADAPTER pAd, PPORT pPort, Fn fn) {
    // Takes no lock itself, so the caller must hold it for the whole walk. The callback must leave
    // the entry linked, since Next is read after it returns.
    for (MAC_TAB_ENTRY* e = pPort->MacTab.MacTabList.Head; e != nullptr; e = e->Next) {
        if (e->WlanIdxRole != 0 && e->ValidAsCLI == 1) fn(e);
    }
}

struct OID_ADD_BA_ENTRY {
    UCHAR IsRecipient;
    UCHAR MACAddr[MAC_ADDR_LEN];
    UCHAR TID;
    UCHAR nMSDU;
    UCHAR Rsv;
    USHORT TimeOut;
    UCHAR AllTid;
    UCHAR Rsv2;
};

// Reads bytes 0 to 13 without checking the length, so callers must do that first. Both session
// requests use the same layout.
OID_ADD_BA_ENTRY ReadAddBaEntry(const VENDOR_OID_REQUEST* r) {
    const UCHAR* p = static_cast<const UCHAR*>(r->InformationBuffer);
    OID_ADD_BA_ENTRY e;
    e.IsRecipient = p[0];
    PlatformMoveMemory(e.MACAddr, p + 1, MAC_ADDR_LEN);
    e.TID = p[7];
    e.nMSDU = p[8];
    e.Rsv = p[9];
    // Low byte first: the bytes 0x88 0x13 give 0x1388, which is 5000.
    e.TimeOut = static_cast<USHORT>(p[10] | (p[11] << 8));
    e.AllTid = p[12];
    e.Rsv2 = p[13];
    return e;
}

}  // namespace

NDIS_STATUS ZevOidSetImmeBaCap(PADAPTER pAd, PVENDOR_OID_REQUEST r) {
    return ZevOidSet(pAd, r, __func__, ZEV_PASSIVE, [&](PPORT pPort) {
        const NDIS_STATUS len = ZevOidCheckLength(r, ZEV_BA_CAP_LEN, TRUE, TRUE);
        if (len != NDIS_STATUS_SUCCESS) return len;
        VENDOR_BA_CAPABILITY rec{};
        PlatformMoveMemory(&rec, r->InformationBuffer, sizeof(rec));
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_VENDOR, "SIGMA: RxBAWinLimit = %d\n", rec.RxBAWinLimit);
        COMMON_CFG& c = pPort->CommonCfg;
        // A reference to the live port setting, so every edit below takes effect at once and is
        // not undone if the request ends with an error status.
        ULONG& ba = c.BACapability;
        NDIS_STATUS status = NDIS_STATUS_SUCCESS;
        const UCHAR policy = rec.Policy;
        if (policy > kBaPolicyNone) {
            // The status is remembered, not returned: the power-save, A-MSDU and density parts are
            // still applied, and the request then reports invalid data.
            status = NDIS_STATUS_INVALID_DATA;
        } else if (policy == kBaPolicyNone) {
            ba = (ba & ~kBaPolicyMask) | (static_cast<ULONG>(kBaPolicyNone) << kBaPolicyShift);
            LOCK_STATE lockState;
            NdisAcquireReadWriteLock(&pAd->MacTabPool.MacTabLock, FALSE, &lockState);
            // Indices are copied out so that the teardown, which sends frames, runs after the lock
            // is released. The bound in the callback keeps the array from overflowing.
            UCHAR wcids[MAX_NUM_OF_ACL_LIST];
            ULONG n = 0;
            ForEachPeer(pAd, pPort, [&](MAC_TAB_ENTRY* e) {
                if (n < MAX_NUM_OF_ACL_LIST) wcids[n++] = e->wcid;
            });
            NdisReleaseReadWriteLock(&pAd->MacTabPool.MacTabLock, &lockState);
            // The last argument asks for every TID of the peer, which is why the TID passed is a
            // plain 0.
            for (ULONG i = 0; i < n; i++) BATableTearORIEntry(pAd, pPort, 0, wcids[i], FALSE, TRUE);
        } else {
            // Read before the policy bits are overwritten. Coming back from "none" always runs the
            // auto/manual switch, even if the auto bit keeps its value. Otherwise the switch runs
            // only when that bit changes.
            const bool wasNone = ((ba & kBaPolicyMask) >> kBaPolicyShift) == kBaPolicyNone;
            const bool autoWanted = (rec.AutoBA & 1) != 0;
            if (wasNone) {
                ba = (ba & ~kBaPolicyMask) | (static_cast<ULONG>(kBaPolicyImmediate) << kBaPolicyShift);
                ba = autoWanted ? (ba | kBaAutoBit) : (ba & ~kBaAutoBit);
                BaAutoManSwitch(pAd, pPort);
            } else if (rec.AutoBA == 1 && (ba & kBaAutoBit) == 0) {
                ba |= kBaAutoBit;
                BaAutoManSwitch(pAd, pPort);
            } else if (rec.AutoBA != 1 && (ba & kBaAutoBit) != 0) {
                ba &= ~kBaAutoBit;
                BaAutoManSwitch(pAd, pPort);
            }
            // Policies 0 and 1 both end up stored as immediate, so a later query reports 1 for
            // either.
            ba = (ba & ~kBaPolicyMask) | (static_cast<ULONG>(kBaPolicyImmediate) << kBaPolicyShift);
            // Limits the receive window already stored in the word, leaving the other bits alone:
            // 240 becomes 100. The window in the record is only traced, not stored.
            if ((ba & 0xFF) > kMaxRxBaWinLimit) ba = (ba & ~0xFFu) | kMaxRxBaWinLimit;
        }
        // MIMO power save: the HT capability words and the capability word, then each peer is told.
        const UCHAR mmps = rec.MMPSmode & 0x3;
        // Both HT words and the capability word get the same mode, so they cannot disagree. Mode 3
        // becomes 0x000C here.
        c.HtCapability.HtCapInfo = static_cast<USHORT>((c.HtCapability.HtCapInfo & ~kHtMimoPsMask) | (mmps << 2));
        c.DesiredHtPhy.HtCapInfo = static_cast<USHORT>((c.DesiredHtPhy.HtCapInfo & ~kHtMimoPsMask) | (mmps << 2));
        ba = (ba & ~kBaMimoPsMask) | (static_cast<ULONG>(mmps) << kBaMimoPsShift);
        UCHAR peers[MAX_NUM_OF_ACL_LIST];
        ULONG n = 0;
        const bool amsdu = (rec.AmsduEnable & 1) != 0;
        // Compared before the bit is rewritten, because the result also decides whether the peers'
        // flags are updated in the walk below.
        const bool amsduChanged = amsdu != ((c.DesiredHtPhy.HtCapInfo & kHtAmsduEnable) != 0);
        if (amsduChanged) {
            c.DesiredHtPhy.HtCapInfo = static_cast<USHORT>(amsdu ? (c.DesiredHtPhy.HtCapInfo | kHtAmsduEnable)
                                                                 : (c.DesiredHtPhy.HtCapInfo & ~kHtAmsduEnable));
        }
        {
            LOCK_STATE lockState;
            NdisAcquireReadWriteLock(&pAd->MacTabPool.MacTabLock, FALSE, &lockState);
            ForEachPeer(pAd, pPort, [&](MAC_TAB_ENTRY* e) {
                // Indices are gathered even if A-MSDU did not change, since the power-save action
                // goes to the peers on each request.
                if (n < MAX_NUM_OF_ACL_LIST) peers[n++] = e->wcid;
                if (amsduChanged) {
                    e->ClientStatusFlags = amsdu ? (e->ClientStatusFlags | fCLIENT_STATUS_AMSDU_INUSED)
                                                 : (e->ClientStatusFlags & ~fCLIENT_STATUS_AMSDU_INUSED);
                }
            });
            NdisReleaseReadWriteLock(&pAd->MacTabPool.MacTabLock, &lockState);
        }
        for (ULONG i = 0; i < n; i++) SendSMPSAction(pAd, pPort, peers[i], mmps);
        // A-MSDU size and A-MPDU density.
        const USHORT size = (rec.AmsduSize & 1) != 0 ? kHtAmsduSize : 0;
        c.HtCapability.HtCapInfo = static_cast<USHORT>((c.HtCapability.HtCapInfo & ~kHtAmsduSize) | size);
        c.DesiredHtPhy.HtCapInfo = static_cast<USHORT>((c.DesiredHtPhy.HtCapInfo & ~kHtAmsduSize) | size);
        const UCHAR density = rec.MpduDensity & 0x7;
        // The density sits in bits 2-4, so 5 becomes 0x14. The mask keeps the low two bits, the
        // maximum A-MPDU length exponent, as they were.
        c.HtCapability.AmpduParm = static_cast<UCHAR>((c.HtCapability.AmpduParm & ~kAmpduDensityMask) | (density << 2));
        c.DesiredHtPhy.AmpduParm = static_cast<UCHAR>((c.DesiredHtPhy.AmpduParm & ~kAmpduDensityMask) | (density << 2));
        ba = (ba & ~kBaDensityMask) | (static_cast<ULONG>(density) << kBaDensityShift);
        // Has to stay last, so that the configured copy includes all the edits made to the word
        // above.
        c.BACapabilityCfg = ba;
        return status;
    });
}

NDIS_STATUS ZevOidSetAddImmeBa(PADAPTER pAd, PVENDOR_OID_REQUEST r) {
    return ZevOidSet(pAd, r, __func__, ZEV_PASSIVE, [&](PPORT pPort) {
        if (pPort->PortSubtype == PORTSUBTYPE_DRIVER_AP) return NDIS_STATUS_INVALID_OID;
        const NDIS_STATUS len = ZevOidCheckLength(r, ZEV_ADD_BA_LEN, TRUE, FALSE);
        if (len != NDIS_STATUS_SUCCESS) return len;
        const OID_ADD_BA_ENTRY req = ReadAddBaEntry(r);
        if (req.TID >= kNumOfTid) return NDIS_STATUS_INVALID_DATA;
        PMAC_TAB_ENTRY pEntry = MacTableLookup(pAd, pPort, req.MACAddr);
        if (pEntry == nullptr) {
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_VENDOR,
                     "ZEV_OID_N5_SET_ADD_IMME_BA. break on no connection.----:%x:%x\n", req.MACAddr[4], req.MACAddr[5]);
            // An unknown peer is not an error to the caller: the request succeeds and nothing is
            // sent.
            return NDIS_STATUS_SUCCESS;
        }
        // This request only starts sessions in which this side is the originator, so a recipient
        // record changes nothing.
        if (req.IsRecipient != 0) return NDIS_STATUS_SUCCESS;
        // A peer whose retried frames the receive path saw keeps to a window of 16.
        const bool retrySeen = pEntry->bAtherosProtect != 0;
        if (retrySeen) pEntry->BaSizeInUse = kRetrySeenBaSize;
        if (req.TID >= kNumOfBaTid) {
            DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_VENDOR, "%s(),L:%d, [ERROR] BA.TID:%d will cause buffer overflow \n",
                     __func__, __LINE__, req.TID);
            return NDIS_STATUS_SUCCESS;
        }
        // The size asked for, when it is one an HT block-ack agreement can have; else the peer's own.
        const UCHAR own = pEntry->BaSizeInUse;
        // With a peer size of 32, a request for 16 gives 16, while one for 100 is over the limit
        // and falls back to 32.
        const UCHAR asked = req.nMSDU <= kMaxBaSize ? req.nMSDU : own;
        UCHAR size = req.nMSDU != own ? asked : own;
        bool session = true;
        if (pPort->bNextDisableRxBA != 0) {
            // A WEP or TKIP link that saw retries: a retry-seen peer aggregates MSDUs instead of a session.
            if (retrySeen) {
                pEntry->ClientStatusFlags |= fCLIENT_STATUS_AMSDU_INUSED;
                // No table entry is made in this case, but the request is still queued below, with
                // a buffer size of 0.
                session = false;
                size = 0;
            } else {
                size = asked;
            }
        }
        if (session)
            BATableInsertEntry(pAd, pPort, pEntry->wcid, req.TimeOut, 0, req.TID, size, Originator_WaitRes, FALSE);
        MlmeAddBaReq msg{};
        msg.Wcid = pEntry->Aid;
        PlatformMoveMemory(msg.pAddr, pEntry->Addr, MAC_ADDR_LEN);
        msg.BaBufSize = size;
        msg.TimeOutValue = req.TimeOut;
        msg.TID = req.TID;
        msg.Token = 1;
        MlmeEnqueue(pAd, pPort, ACTION_STATE_MACHINE, MT2_MLME_ADD_BA_CATE, sizeof(msg), &msg);
        return NDIS_STATUS_SUCCESS;
    });
}

NDIS_STATUS ZevOidSetTearImmeBa(PADAPTER pAd, PVENDOR_OID_REQUEST r) {
    return ZevOidSet(pAd, r, __func__, ZEV_PASSIVE, [&](PPORT pPort) {
        if (pPort->PortSubtype == PORTSUBTYPE_DRIVER_AP) return NDIS_STATUS_INVALID_OID;
        const NDIS_STATUS len = ZevOidCheckLength(r, ZEV_ADD_BA_LEN, TRUE, FALSE);
        if (len != NDIS_STATUS_SUCCESS) return len;
        const OID_ADD_BA_ENTRY req = ReadAddBaEntry(r);
        // The TID counts only for a single-TID request. With AllTid set, even a TID of 200 is
        // accepted and replaced by 0 below.
        if (req.TID >= kNumOfTid && req.AllTid == 0) return NDIS_STATUS_INVALID_DATA;
        PMAC_TAB_ENTRY pEntry = MacTableLookup(pAd, pPort, req.MACAddr);
        if (pEntry == nullptr) {
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_VENDOR, " Set :: Nnot found pEntry \n");
            return NDIS_STATUS_SUCCESS;
        }
        // A single TID past the session table's eight is no session: nothing to tear.
        if (req.AllTid == 0 && req.TID >= kNumOfBaTid) return NDIS_STATUS_SUCCESS;
        const UCHAR tid = req.AllTid != 0 ? 0 : req.TID;
        if (req.IsRecipient != 0) {
            BATableTearRECEntry(pAd, pPort, tid, pEntry->wcid, req.AllTid != 0);
        } else {
            // A peer counts as connected if it is associated or if this is a station port whose
            // infrastructure link is up. The teardown gets the opposite value, TRUE for a peer
            // that is not connected.
            const bool connected = pEntry->Sst == SST_ASSOC || (pPort->PortType == PORT_TYPE_EXT_STA &&
                                                                (pPort->OpStatusFlags & fOP_STATUS_INFRA_ON) != 0);
            BATableTearORIEntry(pAd, pPort, tid, pEntry->wcid, connected ? FALSE : TRUE, req.AllTid != 0);
        }
        return NDIS_STATUS_SUCCESS;
    });
}
