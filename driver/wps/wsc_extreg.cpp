// The external registrar: its search for enrollees, the push-button enrollees it has seen (kept 120 s to
// tell a session overlap), and the store of the messages it hands to the utility, which relays them.
#include "driver/frame/platform_memory.h"
#include "driver/wps/wps.h"
#include "driver/wps/wsc_msg_build.h"
#include "platform/ndis/ndis.h"
#include "platform/trace/trace.h"

namespace {

// Keeps a table of the enrollees seen in push-button mode and turns their number into a status,
// since the method may go on only with exactly one. Sightings enter through WscPbcEnrTabUpdate,
// which refreshes a known address or fills a free slot, and entries drop out 120 s after their
// last sighting. PbcEnrCnt follows the valid slots and must change together with them. Apart from
// this, messages for the enrollee are put in a one-message store, where two flags tell the utility
// whether one is being written and whether it was read.
constexpr USHORT kPushButton = 4;
constexpr ULONGLONG kPbcWindow = 1200000000ULL;  // 120 s in 100 ns units

ULONGLONG Now() {
    LARGE_INTEGER t;
    NdisGetCurrentSystemTime(&t);
    return static_cast<ULONGLONG>(t.QuadPart);
}

// Adding to the stored time, not subtracting it from now, keeps a time slightly ahead of now from
// wrapping round to a huge age. An entry exactly 120 s old still counts.
bool Expired(const WSC_PBC_ENROLLEE& e, ULONGLONG now) { return e.Time + kPbcWindow < now; }

// Clears the entries whose 120 s have run out.
void DropExpired(WSC_CTRL& wsc, ULONGLONG now) {
    for (ULONG i = 0; i < WSC_PBC_ENROLLEE_MAX; ++i) {
        WSC_PBC_ENROLLEE& e = wsc.PbcEnrTab[i];
        if (e.Valid != 1 || !Expired(e, now)) continue;
        // The test keeps the unsigned count from wrapping below 0.
        if (wsc.PbcEnrCnt > 0) --wsc.PbcEnrCnt;
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_WPS,
                 "WscPbcEnrTabUpdate -- clear entry %u, Mac:..:%x:%x. PBCEnrTab Count is %u\n", i,
                 static_cast<ULONG>(e.MacAddr[4]), static_cast<ULONG>(e.MacAddr[5]), static_cast<ULONG>(wsc.PbcEnrCnt));
        // Comes after the trace, which still reads the address. Zeroing also sets Valid to 0,
        // which frees the slot for a new enrollee.
        PlatformZeroMemory(&e, sizeof(e));
    }
}

}  // namespace

// Time must be system time in 100 ns units, as expiry is measured against Now(), and pUuid must
// point to as many bytes as the entry's Uuid holds.
void WscPbcEnrTabUpdate(PADAPTER pAd, PPORT pPort, const UCHAR* pMacAddr, UCHAR Version, const UCHAR* pUuid,
                        USHORT DevPwdId, ULONGLONG Time) {
    (void)pAd;
    if (pPort == nullptr || pMacAddr == nullptr || pUuid == nullptr) return;
    WSC_CTRL& wsc = pPort->WscControl;
    if (DevPwdId != kPushButton) {
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_WPS, "WscPbcEnrTabUpdate Return since DevicePassID is not PBC\n");
        return;
    }
    // Done before the search so that run-out entries free their slots and an old sighting of the
    // same address is counted afresh.
    DropExpired(wsc, Now());
    // The table size serves as the mark for "no slot found", since it is no valid index.
    ULONG slot = WSC_PBC_ENROLLEE_MAX;
    for (ULONG i = 0; i < WSC_PBC_ENROLLEE_MAX; ++i) {
        const WSC_PBC_ENROLLEE& e = wsc.PbcEnrTab[i];
        if (e.Valid == 1 && PlatformEqualMemory(e.MacAddr, pMacAddr, MAC_ADDR_LEN)) {
            slot = i;
            break;
        }
    }
    if (slot == WSC_PBC_ENROLLEE_MAX) {
        for (ULONG i = 0; i < WSC_PBC_ENROLLEE_MAX; ++i) {
            if (wsc.PbcEnrTab[i].Valid == 0) {
                slot = i;
                break;
            }
        }
        if (slot == WSC_PBC_ENROLLEE_MAX) {
            DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_WPS, "WscPbcEnrTabUpdate -- Can't find a appropriable entry!!!!\n");
            // A full table isn't an error for the caller: the new enrollee is just not recorded
            // and the entries in place keep their slots.
            return;
        }
        // Only a new address raises the count; a repeated sighting renews the entry and its 120 s.
        ++wsc.PbcEnrCnt;
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_WPS,
                 "WscPbcEnrTabUpdate -- Need Add Mac ..:%x:%x to a NEW entry %u, PbcEnrTab Count is :%u\n",
                 static_cast<ULONG>(pMacAddr[4]), static_cast<ULONG>(pMacAddr[5]), slot,
                 static_cast<ULONG>(wsc.PbcEnrCnt));
    }
    WSC_PBC_ENROLLEE& e = wsc.PbcEnrTab[slot];
    e.Valid = 1;
    PlatformMoveMemory(e.MacAddr, pMacAddr, MAC_ADDR_LEN);
    e.Version = Version;
    PlatformMoveMemory(e.Uuid, pUuid, sizeof(e.Uuid));
    e.DevPwdId = DevPwdId;
    e.Time = Time;
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_WPS, "WscPbcEnrTabUpdate entry %u -- Mac:..:%x:%x, ver:%u, DP:%u\n", slot,
             static_cast<ULONG>(e.MacAddr[4]), static_cast<ULONG>(e.MacAddr[5]), static_cast<ULONG>(e.Version),
             static_cast<ULONG>(e.DevPwdId));
}

UCHAR WscPbcEnrTabCount(PADAPTER pAd, PPORT pPort, const UCHAR* pMacAddr) {
    if (pPort == nullptr) return 0;
    WSC_CTRL& wsc = pPort->WscControl;
    const WSC_DEV_INFO& d = wsc.RegData.EnrolleeInfo;
    const ULONGLONG now = Now();
    if (pMacAddr != nullptr) {
        // Records the enrollee of the current session first, so the result includes it. If its
        // password id isn't push-button the table stays as it is, and the count below is still
        // made.
        WscPbcEnrTabUpdate(pAd, pPort, pMacAddr, d.Version2, d.Uuid, WscLoadBe16(&d.DevPwdId), now);
    }
    UCHAR count = 0;
    for (ULONG i = 0; i < WSC_PBC_ENROLLEE_MAX; ++i) {
        const WSC_PBC_ENROLLEE& e = wsc.PbcEnrTab[i];
        // Expired entries are passed over but not cleared here, so without an address the result
        // can be lower than PbcEnrCnt.
        if (e.Valid != 1 || Expired(e, now)) continue;
        ++count;
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_WPS, "Entry %u (Mac:..:%x:%x) is PBC within 2 mins.\n", i,
                 static_cast<ULONG>(e.MacAddr[4]), static_cast<ULONG>(e.MacAddr[5]));
    }
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_WPS, "CntPBCEnr:%u\n", static_cast<ULONG>(count));
    return count;
}

void WscExtregScanExec(PADAPTER pAd, PPORT pPort) {
    (void)pAd;
    if (pPort == nullptr) return;
    pPort->WscControl.WscStatus = STATUS_WSC_EXTREG_SCAN_ENROLLEE;
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_WPS,
             "STATUS_WSC_EXTREG_SCAN_ENROLLEE!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!1\n");
}

void WscExtregPBCExec(PADAPTER pAd, PPORT pPort) {
    (void)pAd;
    if (pPort == nullptr) return;
    WSC_CTRL& wsc = pPort->WscControl;
    // An enrollee whose 120 s ran out during the search no longer counts.
    DropExpired(wsc, Now());
    // Works on the count just brought up to date; the order matters, as a stale entry would turn
    // one enrollee into too many.
    if (wsc.PbcEnrCnt == 1) {
        wsc.WscStatus = STATUS_WSC_EXTREG_SCAN_ONE_ENROLLEE;
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_WPS, "STATUS_WSC_EXTREG_SCAN_ONE_ENROLLEE !!!\n");
    } else if (wsc.PbcEnrCnt == 0) {
        wsc.WscStatus = STATUS_WSC_EXTREG_PBC_NO_ENROLLEE;
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_WPS, "STATUS_WSC_EXTREG_PBC_NO_ENROLLEE !!!\n");
    } else {
        wsc.WscStatus = STATUS_WSC_EXTREG_PBC_TOO_MANY_ENROLLEE;
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_WPS, "STATUS_WSC_EXTREG_PBC_TOO_MANY_ENROLLEE !!!\n");
    }
    // Set for each of the three results, so only the status tells them apart.
    wsc.WscState = WSC_STATE_WAIT_M1;
}

// Writes to the store of the adapter's first port, whichever port is passed. The store holds one
// message, so a new one replaces an unread one.
void ZPMPSetExtRegMessageEvent(PADAPTER pAd, PPORT pPort, ULONG Kind, const UCHAR* pMsg, ULONG Length) {
    (void)pPort;
    if (pAd == nullptr || pAd->PortList[0] == nullptr) return;
    WSC_EXTREG_STORE& s = pAd->PortList[0]->WscControl.ExtRegMsg;
    s.bWriting = 1;
    // A message already read is wiped before the new one is judged, so it is gone even if the new
    // one is refused; an unread one survives a refusal.
    if (s.bRead == 1) {
        PlatformZeroMemory(s.Buffer, sizeof(s.Buffer));
        s.Length = 0;
    }
    if (Length > WSC_EXTREG_STORE_MAX || (Length != 0 && pMsg == nullptr)) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_WPS, "ZPMPSetExtRegMessageEvent, Message full\n");
        s.bRead = 0;
        s.bWriting = 0;
        return;
    }
    // A reader must go by Length: when 50 bytes replace an unread message of 200, bytes 50 to 199
    // still hold the older one.
    s.Length = Length;
    if (Length == 0) {
        PlatformZeroMemory(s.Buffer, sizeof(s.Buffer));
    } else {
        PlatformMoveMemory(s.Buffer, pMsg, Length);
    }
    // Marks the message as new while bWriting is still set, so the flag that ends the write is the
    // last to change.
    s.bRead = 0;
    s.bWriting = 0;
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_WPS, "ZPMPSetExtRegMessageEvent, Indicate Event id=%u ...... \n", Kind);
}
