// The BSS repository both network lists are built from (pNicCfg->RepositBssTable, with
// TempRepositBssTable as the merge's work table): a merge takes the scan table's networks stamped with the
// time now, then the earlier networks the scan no longer saw, with their stamps, while younger than the
// port's BssidRepositTime and on a channel of the adapter's channel list. Runs in the caller's context
// (the list request, or the scan confirmation under the pending-request lock) and takes no lock.
#include "driver/frame/nic_cfg.h"
#include "driver/frame/platform_memory.h"
#include "driver/frame/port.h"
#include "driver/mlme/bss_table.h"
#include "driver/oid/oid.h"
#include "driver/oid/oid_scan_rules.h"
#include "driver/sta/sanity.h"
#include "platform/trace/trace.h"

namespace {

constexpr ULONGLONG k100nsPerSecond = 10000000;

// The 64-bit stamp of a repository entry, kept in its side pair (low word first).
ULONGLONG StampOf(const BSS_REPOSIT_TABLE& t, ULONG i) {
    return (static_cast<ULONGLONG>(t.SidePair[i][1]) << 32) | t.SidePair[i][0];
}
void SetStamp(BSS_REPOSIT_TABLE* t, ULONG i, ULONGLONG stamp) {
    t->SidePair[i][0] = static_cast<ULONG>(stamp);
    t->SidePair[i][1] = static_cast<ULONG>(stamp >> 32);
}

// A network seen again keeps the WPS element blocks of its older copy where the new sighting has none.
void KeepOlderWscBlocks(const BSS_ENTRY& old, BSS_ENTRY* fresh) {
    if (old.BeaconWscIeLen != 0 && fresh->BeaconWscIeLen == 0 && old.BeaconWscIeLen <= MAX_WSC_IE_LEN) {
        PlatformMoveMemory(fresh->BeaconWscIe, old.BeaconWscIe, old.BeaconWscIeLen);
        fresh->BeaconWscIeLen = old.BeaconWscIeLen;
    }
    if (old.ProbeRspWscIeLen != 0 && fresh->ProbeRspWscIeLen == 0 && old.ProbeRspWscIeLen <= MAX_WSC_IE_LEN) {
        PlatformMoveMemory(fresh->ProbeRspWscIe, old.ProbeRspWscIe, old.ProbeRspWscIeLen);
        fresh->ProbeRspWscIeLen = old.ProbeRspWscIeLen;
    }
}

}  // namespace

BOOLEAN NdisCommonBssRepositoryExists(PADAPTER pAd) {
    const NIC_CFG* pNic = pAd->pNicCfg;
    return pNic != nullptr && pNic->RepositBssTable.pBssEntry != nullptr &&
           pNic->TempRepositBssTable.pBssEntry != nullptr;
}

ULONG NdisCommonMergeBssRepository(PADAPTER pAd, PPORT pPort) {
    NIC_CFG* pNic = pAd->pNicCfg;
    BSS_REPOSIT_TABLE& repo = pNic->RepositBssTable;
    BSS_REPOSIT_TABLE& work = pNic->TempRepositBssTable;
    const ULONGLONG now = OidScanNow100ns();
    const ULONGLONG limit = static_cast<ULONGLONG>(pPort->BssidRepositTime) * k100nsPerSecond;
    PlatformZeroMemory(work.pBssEntry, sizeof(BSS_ENTRY) * MAX_LEN_OF_BSS_TABLE);
    PlatformZeroMemory(work.SidePair, sizeof(work.SidePair));
    const ULONG scanned = pAd->ScanTab.BssNr < MAX_LEN_OF_BSS_TABLE ? pAd->ScanTab.BssNr : MAX_LEN_OF_BSS_TABLE;
    for (ULONG i = 0; i < scanned; i++) {
        PlatformMoveMemory(&work.pBssEntry[i], &pAd->ScanTab.BssEntry[i], sizeof(BSS_ENTRY));
        SetStamp(&work, i, now);
    }
    ULONG count = scanned;
    const ULONG kept = repo.BssNr < MAX_LEN_OF_BSS_TABLE ? repo.BssNr : MAX_LEN_OF_BSS_TABLE;
    for (ULONG j = 0; j < kept && count < MAX_LEN_OF_BSS_TABLE; j++) {
        const BSS_ENTRY& old = repo.pBssEntry[j];
        const ULONG seen = BssTableSearchByBssid(&pAd->ScanTab, old.Bssid);
        if (seen != BSS_NOT_FOUND && seen < scanned) {
            KeepOlderWscBlocks(old, &work.pBssEntry[seen]);
            continue;
        }
        // Ages are exact 64-bit differences of the stamps (a stamp from the future counts as age 0).
        const ULONGLONG stamp = StampOf(repo, j);
        const ULONGLONG age = now >= stamp ? now - stamp : 0;
        if (age >= limit || !MlmeChannelInList(pAd, old.Channel)) continue;
        PlatformMoveMemory(&work.pBssEntry[count], &old, sizeof(BSS_ENTRY));
        SetStamp(&work, count, stamp);
        count++;
    }
    work.BssNr = static_cast<UCHAR>(count);
    PlatformZeroMemory(repo.pBssEntry, sizeof(BSS_ENTRY) * MAX_LEN_OF_BSS_TABLE);
    PlatformZeroMemory(repo.SidePair, sizeof(repo.SidePair));
    PlatformMoveMemory(repo.pBssEntry, work.pBssEntry, sizeof(BSS_ENTRY) * count);
    PlatformMoveMemory(repo.SidePair, work.SidePair, sizeof(repo.SidePair));
    repo.BssNr = static_cast<UCHAR>(count);
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_OID, "Bssid list original count = %u, merged count = %u\n", scanned, count);
    return count;
}
