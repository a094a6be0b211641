// The TDLS setup handshake: the request this station sends for a reserved link, its answer to a peer's
// request, the response's check with the confirm, the confirm's check, and link up (the peer's MAC-table
// entry, its rates and HT settings, and on a secured port the TK as the peer's pairwise key). All four
// actions run in the MLME runner; the key reaches the chip through internal commands.
#include <cstring>

#include "driver/chip/edca.h"
#include "driver/chip/key_install.h"
#include "driver/chip/phy_cfg.h"
#include "driver/chip/txd.h"
#include "driver/chip/wtbl.h"
#include "driver/frame/cmd_thread.h"
#include "driver/frame/internal_cmd.h"
#include "driver/frame/platform_memory.h"
#include "driver/linkext/ba_table.h"
#include "driver/linkext/linkext.h"
#include "driver/linkext/tdls.h"
#include "driver/linkext/vht_ie.h"
#include "driver/mlme/mlme.h"
#include "driver/mlme/sync.h"
#include "driver/security/cipher_key.h"
#include "driver/security/eapol_key.h"
#include "driver/softap/mac_table.h"
#include "driver/sta/cntl.h"
#include "platform/trace/trace.h"

namespace {

// Takes a direct link from a reserved slot to a usable peer, in either role. As initiator,
// TdlsSetupReqAction sends the request and TdlsPeerSetupRspAction turns the response into the
// confirm; as responder, TdlsPeerSetupReqAction sends the response and TdlsPeerSetupConfAction
// takes the confirm. What must last between messages is kept in the slot of StaCfg.TDLSEntry:
// Status names the awaited message, Token ties the messages together, and the nonces and TPK carry
// the key exchange. The two steps that wait for the peer arm the slot's timer, and the next
// accepted message cancels it. Both roles end in TdlsLinkUp, which reads the capabilities, EDCA
// set and TPK already stored in the slot.
constexpr ULONG kFileNumber = 77;
// Rate indexes 0 to 3 are CCK and those from 4 on OFDM, so an OFDM MCS is the index minus 4: index
// 11 becomes MCS 7.
constexpr UCHAR kCckRates = 4;

// Outside PhyMode 5 to 12 the handshake leaves out the HT, coexistence and VHT elements and
// ignores HT capabilities the peer sends, so the link stays at legacy rates.
bool HtMode(const PORT* pPort) { return pPort->CommonCfg.PhyMode >= 5 && pPort->CommonCfg.PhyMode <= 12; }
// An HT port counts as WMM capable even with bWmmCapable off, because HT aggregation works on QoS
// data frames.
bool WmmOrHt(const PORT* pPort) { return HtMode(pPort) || pPort->CommonCfg.bWmmCapable; }
bool ZeroAddr(const UCHAR* a) {
    static const UCHAR z[MAC_ADDR_LEN] = {};
    return std::memcmp(a, z, MAC_ADDR_LEN) == 0;
}

// Finds the slot that belongs to a peer address. The index is range-checked before use, and an
// all-zero address gives null because a slot whose MacAddr is still zero could match it. pIdx
// receives the raw search result even when null is returned, so a caller can log it.
TdlsLinkEntry* LinkOf(PADAPTER pAd, const UCHAR* pAddr, INT* pIdx) {
    const INT i = TdlsSearchLinkId(pAd, pAddr);
    if (pIdx != nullptr) *pIdx = i;
    if (i < 0 || i >= static_cast<INT>(MAX_NUM_OF_TDLS_ENTRY) || ZeroAddr(pAddr)) return nullptr;
    return &pAd->StaCfg.TDLSEntry[i];
}

// Releases the slot by its two state fields and nothing else: Status must be back at
// TDLS_MODE_NONE for TdlsSetupReqAction, and Valid at 0 for TdlsPeerSetupReqAction to pick the
// slot. The timer and the peer's MAC-table entry are the caller's business, and MacAddr stays
// readable afterwards.
void FreeLink(TdlsLinkEntry* pLink) {
    pLink->Status = TDLS_MODE_NONE;
    pLink->Valid = 0;
}

// Cancels before setting, so a slot reused while an earlier wait is pending starts a full new
// period. Without a timer for the slot nothing is armed.
void ArmLinkTimer(PADAPTER pAd, const TdlsLinkEntry* pLink) {
    TdlsCancelLinkTimer(pAd, pLink);
    PPLATFORM_TIMER t = TdlsLinkTimer(pAd, pLink);
    if (t != nullptr) PlatformSetTimer(TdlsPort(pAd), t, 1200);
}

// Writes one information element and returns its full size, 2 + Len, which callers add to their
// running length: an 8-byte body returns 10. The caller must provide the room. pBody is not read
// when Len is 0.
ULONG PutElement(PUCHAR p, UCHAR Id, const UCHAR* pBody, UCHAR Len) {
    p[0] = Id;
    p[1] = Len;
    if (Len != 0) std::memcpy(p + 2, pBody, Len);
    return 2u + Len;
}

// Stores byte by byte, so neither alignment nor host byte order matters: 0x0431 goes out as 31 04.
// The return value 2 lets callers advance as with PutElement.
ULONG PutLe16(PUCHAR p, USHORT v) {
    p[0] = static_cast<UCHAR>(v);
    p[1] = static_cast<UCHAR>(v >> 8);
    return 2;
}

bool AllZero(const UCHAR* p, ULONG n) {
    for (ULONG i = 0; i < n; ++i)
        if (p[i] != 0) return false;
    return true;
}

// Rates, Extended Capabilities (request order), QoS Capability, HT Capabilities and 20/40 coexistence of a
// setup request or response. FALSE when in HT mode the AP's entry is missing (nothing may be sent).
// The HT capability bits a response takes from the port's HT settings: maximum A-MSDU (0x800), short guard
// interval at 20 and 40 MHz (0x20, 0x40), TX STBC (0x80) and RX STBC (0x300).
constexpr USHORT kHtSettingsBits = 0x0800 | 0x0020 | 0x0040 | 0x0080 | 0x0300;

// On a VHT channel (above 14, VHT switched on, HT mode): the AID of the association and the port's VHT
// Capabilities, after the Link Identifier.
ULONG PutVhtElements(PADAPTER pAd, PPORT pPort, PUCHAR pOut) {
    // Returning 0 when VHT does not apply lets both callers add the result to their length without
    // a test of their own. Channel 14 is the last 2.4 GHz channel.
    if (pPort->Channel <= 14 || !pPort->CommonCfg.DesiredVhtPhy.bVhtEnable || !HtMode(pPort)) return 0;
    // The AID goes out low byte first: AID 5 becomes 05 00.
    UCHAR aid[2] = {static_cast<UCHAR>(pAd->StaActive.Aid & 0xFF), static_cast<UCHAR>(pAd->StaActive.Aid >> 8)};
    ULONG n = PutElement(pOut, 197, aid, sizeof(aid));
    n += PutElement(pOut + n, 191, reinterpret_cast<const UCHAR*>(&pPort->CommonCfg.VhtCapability), sizeof(VHT_CAP_IE));
    return n;
}

// Appends at *pLen and stores the new length back just before returning true, so after false the
// buffer holds a partial frame that the caller must free and not send. bResponse changes two
// things: a request puts Extended Capabilities right after the rates and a response puts them
// after the HT elements, and a response also narrows the HT bits to the port's settings.
bool PutCapabilityElements(PADAPTER pAd, PPORT pPort, PUCHAR pOut, ULONG* pLen, bool bResponse) {
    COMMON_CFG& cc = pPort->CommonCfg;
    ULONG n = *pLen;
    n += PutElement(pOut + n, 1, cc.SupRate, cc.SupRateLen);
    if (cc.ExtRateLen != 0) n += PutElement(pOut + n, 50, cc.ExtRate, cc.ExtRateLen);
    const bool extCap = !AllZero(cc.ExtCapIe, TDLS_EXT_CAP_LEN);
    if (!bResponse && extCap) n += PutElement(pOut + n, 127, cc.ExtCapIe, TDLS_EXT_CAP_LEN);
    if (WmmOrHt(pPort)) {
        // A QoS Info byte of 0 announces no U-APSD access category.
        const UCHAR qos = 0;
        n += PutElement(pOut + n, 46, &qos, 1);
    }
    if (HtMode(pPort)) {
        // The AP's entry is needed for its current transmit bandwidth, which decides the width
        // offered to the peer.
        PMAC_TAB_ENTRY pAp = MacTabFindEntryByRole(pPort, ROLE_WLANIDX_AP);
        if (pAp == nullptr) {
            DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_MLME, "%s(), Line:%d, Mac Entry is NULL\n", __func__, __LINE__);
            return false;
        }
        // Works on a copy, so the changes below do not reach the port's own capability record.
        HT_CAPABILITY_IE ht = cc.HtCapability;
        // Bit 0x0002 announces 40 MHz support. It follows the width in use towards the AP, not
        // what the port could do: with the AP link at 20 MHz, 0x006E goes out as 0x006C.
        if (READ_PHY_CFG_BW(pAd, &pAp->TxPhyCfg) >= BW_40)
            ht.HtCapInfo = static_cast<USHORT>(ht.HtCapInfo | 0x0002);
        else
            ht.HtCapInfo = static_cast<USHORT>(ht.HtCapInfo & ~0x0002);
        // Clears the RD Responder bit, so the peer is not told that it may grant this station
        // reverse-direction transmissions.
        ht.ExtHtCapInfo = static_cast<USHORT>(ht.ExtHtCapInfo & ~0x0800);
        if (bResponse) {
            // The answer offers what the port's HT settings allow: maximum A-MSDU, short guard intervals,
            // STBC, and the A-MPDU length exponent.
            ht.HtCapInfo =
                static_cast<USHORT>((ht.HtCapInfo & ~kHtSettingsBits) | (cc.DesiredHtPhy.HtCapInfo & kHtSettingsBits));
            // Replaces just the two low bits and keeps the MPDU density above them: 0x17 with a
            // port setting of 0x02 gives 0x16.
            ht.AmpduParm = static_cast<UCHAR>((ht.AmpduParm & ~0x03) | (cc.DesiredHtPhy.AmpduParm & 0x03));
        }
        n += PutElement(pOut + n, 45, reinterpret_cast<const UCHAR*>(&ht), SIZE_HT_CAP_IE);
        // The flag must be set on the adapter and on the port; one of them alone leaves the
        // coexistence element out.
        if ((pAd->OpStatusFlags & 0x10000) != 0 && (pPort->OpStatusFlags & 0x10000) != 0) {
            const UCHAR coex = static_cast<UCHAR>(cc.BSSCoexist2040 & 0xFF);
            n += PutElement(pOut + n, 72, &coex, 1);
        }
        if (bResponse && extCap) n += PutElement(pOut + n, 127, cc.ExtCapIe, TDLS_EXT_CAP_LEN);
    }
    *pLen = n;
    return true;
}

// The peer's capabilities of a request or response into the link.
void TakePeerCapabilities(PPORT pPort, TdlsLinkEntry* pLink, const TDLS_FRAME_INFO& f, USHORT Capability) {
    pLink->CapabilityInfo = Capability;
    // A reused slot may hold longer rate lists from an earlier peer, so both arrays are cleared
    // before the new ones go in. The copies below rely on lengths of at most TDLS_MAX_RATES.
    std::memset(pLink->SupRate, 0, sizeof(pLink->SupRate));
    std::memset(pLink->ExtRate, 0, sizeof(pLink->ExtRate));
    pLink->SupRateLen = f.SupRateLen;
    std::memcpy(pLink->SupRate, f.SupRate, f.SupRateLen);
    pLink->ExtRateLen = f.ExtRateLen;
    std::memcpy(pLink->ExtRate, f.ExtRate, f.ExtRateLen);
    // HtCapabilityLen doubles as the "HT link" flag that the confirm and TdlsLinkUp test. It is
    // set when the peer sent HT capabilities and this port runs HT; otherwise it is 0 and the link
    // is treated as legacy.
    if (f.HtCapabilityLen != 0 && HtMode(pPort)) {
        std::memcpy(pLink->HtCapability, f.HtCapability, TDLS_HT_CAP_LEN);
        pLink->HtCapabilityLen = TDLS_HT_CAP_LEN;
    } else {
        std::memset(pLink->HtCapability, 0, TDLS_HT_CAP_LEN);
        pLink->HtCapabilityLen = 0;
    }
    std::memcpy(pLink->ExtCapInfo, f.ExtCapInfo, TDLS_EXT_CAP_LEN);
    pLink->QosInfo = f.QosInfo;
    pLink->bWmmCapable = f.bWmmCapable;
}

// The FTIE with the MIC of transaction Seq under the link's KCK (over the received RSN element and the
// Timeout Interval of the link's lifetime), then that Timeout Interval: bytes written at pOut.
ULONG PutSignedFtieAndLifetime(const TdlsLinkEntry* pLink, const UCHAR* pInitiator, const UCHAR* pResponder, UCHAR Seq,
                               const UCHAR* pLinkId, const TDLS_FRAME_INFO& f, PUCHAR pFtie, PUCHAR pOut) {
    UCHAR ti[TDLS_TI_IE_LEN];
    // Built before the MIC although it follows the FTIE in the frame, because the MIC covers it.
    TdlsInsertTimeoutIntervalIE(ti, TDLS_TI_KEY_LIFETIME, pLink->KeyLifetime);
    // The MIC is written into the same FTIE that is passed in as input. The nonces must therefore
    // already be in pFtie and the TPK derived, and the FTIE can be copied to the frame only after
    // this call.
    TdlsSetupMic(pLink->TPK, pInitiator, pResponder, Seq, pLinkId, f.RsnIe, f.RsnIeLen, ti, pFtie,
                 pFtie + TDLS_FTIE_MIC_OFF);
    std::memcpy(pOut, pFtie, TDLS_FTIE_LEN);
    std::memcpy(pOut + TDLS_FTIE_LEN, ti, TDLS_TI_IE_LEN);
    return TDLS_FTIE_LEN + TDLS_TI_IE_LEN;
}

// Allocates a frame buffer tagged with this file's number and the caller's line, or returns null.
// The caller owns it until it goes to SendAndRelease or, on an abandoned frame, to MlmeFreeMemory.
PUCHAR TakeBuffer(PADAPTER pAd, ULONG Line) {
    PVOID p = nullptr;
    if (MlmeAllocateMemoryEx(pAd, MlmeLocation(kFileNumber, Line), &p) != NDIS_STATUS_SUCCESS) return nullptr;
    return static_cast<PUCHAR>(p);
}

// Ends the caller's ownership of pBuf: the buffer is freed as soon as the send call returns, so
// nothing may read it afterwards.
void SendAndRelease(PADAPTER pAd, PUCHAR pBuf, ULONG Length) {
    TdlsSendPacket(pAd, pBuf, Length);
    MlmeFreeMemory(pAd, pBuf);
}

// The EDCA set that the initiator puts in its confirm, and keeps for the link, when the port
// itself has no WMM parameters in use. Each group of four holds one value per access category.
const EDCA_PARM kDefaultLinkEdca = {TRUE,         FALSE,        FALSE,          FALSE,          FALSE,       1,
                                    {3, 7, 2, 2}, {4, 4, 3, 2}, {10, 10, 4, 3}, {0, 0, 96, 48}, {0, 0, 0, 0}};

// Link up of a connected link: the peer's MAC-table entry, rates, HT settings and, on a secured port, the
// pairwise key.
void TdlsLinkUp(PADAPTER pAd, PPORT pPort, TdlsLinkEntry* pLink, USHORT PeerCapability, const char* pWho) {
    // Looking the peer up first lets a repeated setup refresh the entry it already has instead of
    // inserting a second one.
    PMAC_TAB_ENTRY pEntry = MacTableLookup(pAd, pPort, pLink->MacAddr);
    if (pEntry == nullptr) {
        // A client entry of its own: on a station port the port's role would reuse the AP's entry.
        pEntry = MacTableInsertEntryWithRole(pAd, pPort, pLink->MacAddr, FALSE, ROLE_WLANIDX_CLIENT);
        // Tells the chip which table entry frames received from this address belong to; an entry
        // found by the lookup skips this.
        if (pEntry != nullptr) AsicUpdateRxWCIDTable(pAd, pEntry->wcid, pLink->MacAddr);
    }
    if (pEntry == nullptr) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_MLME, "TDLS - %s() MacTableInsertEntry failed\n", pWho);
        return;
    }
    pLink->Wcid = pEntry->Aid;
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_MLME, "TDLS - Insert/Update MacEntry (Aid= %d)\n", pEntry->Aid);
    pEntry->Sst = SST_ASSOC;
    // The flags are cleared here and built up again below, so none from an earlier link with this
    // peer survives.
    pEntry->ClientStatusFlags = 0;
    if (pLink->bWmmCapable && WmmOrHt(pPort)) {
        pEntry->ClientStatusFlags |= fCLIENT_STATUS_WMM_CAPABLE;
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_MLME, "TDLS -  WMM Capable\n");
        // With WMM in use on the port the chip keeps the port's EDCA parameters. The link's own
        // set is written when there are none to disturb and the slot holds a valid set.
        if ((pPort->OpStatusFlags & fOP_STATUS_WMM_INUSED) == 0 && pLink->EdcaParm.bValid)
            AsicSetEdcaParm(pAd, pPort, &pLink->EdcaParm, TRUE);
    }
    // Rates.
    UCHAR hi = 0, lo = 108;
    // Searches both lists for the highest and lowest rate. Rates count in 500 kb/s, so the
    // starting value 108 for the minimum is 54 Mb/s, the top legacy rate; with two empty lists hi
    // stays 0 and lo 108.
    for (ULONG i = 0; i < pLink->SupRateLen; ++i) {
        // The top bit marks a basic rate and is not part of the value: 0x96 becomes 22, which is
        // 11 Mb/s.
        const UCHAR r = pLink->SupRate[i] & 0x7F;
        if (r > hi) hi = r;
        if (r < lo) lo = r;
    }
    for (ULONG i = 0; i < pLink->ExtRateLen; ++i) {
        const UCHAR r = pLink->ExtRate[i] & 0x7F;
        if (r > hi) hi = r;
        if (r < lo) lo = r;
    }
    // From here on H and M are rate indexes, H for the highest and M for the lowest rate. The
    // branches below settle the rate count and may move either of them before the PHY words are
    // written.
    UCHAR H = MlmeSyncAdhocRateIndex(hi), M = MlmeSyncAdhocRateIndex(lo);
    if (H < kCckRates || pPort->CommonCfg.PhyMode == 1) {
        pEntry->SupRateLen = 4;
        // Reached with a higher index when PhyMode 1 forces CCK on a peer that also offers OFDM;
        // the cap keeps H inside the CCK range.
        if (H > 3) H = 3;
    } else if (M >= kCckRates && H <= 11) {
        pEntry->SupRateLen = 8;
    } else if (pPort->CommonCfg.SupRateLen + pPort->CommonCfg.ExtRateLen == 8 && M < kCckRates) {
        // A port with exactly eight rates meets a peer that also lists CCK rates, and the link
        // drops the CCK part. A peer with indexes 0 to 11 gets a count of 8 and M raised to 4,
        // hence a minimum of OFDM MCS 0.
        pEntry->SupRateLen = 8;
        M = kCckRates;
    } else {
        // In the mixed case the count is what the peer listed, for example 4 + 8 = 12.
        pEntry->SupRateLen = static_cast<UCHAR>(pLink->SupRateLen + pLink->ExtRateLen);
    }
    // Cleared first because the writers below set single fields and would leave old bits in the
    // others.
    pEntry->TxPhyCfg = 0;
    pEntry->MaxPhyCfg = 0;
    pEntry->MinPhyCfg = 0;
    pEntry->MaxSupportedRate = H;
    if (H >= kCckRates) {
        WRITE_PHY_CFG_MODE(pAd, &pEntry->MaxPhyCfg, MODE_OFDM);
        WRITE_PHY_CFG_MCS(pAd, &pEntry->MaxPhyCfg, H - kCckRates);
        WRITE_PHY_CFG_MODE(pAd, &pEntry->MinPhyCfg, MODE_OFDM);
        // When the lowest rate is CCK but the highest is OFDM, the minimum becomes OFDM MCS 0, as
        // one PHY word cannot hold a CCK index in OFDM mode.
        WRITE_PHY_CFG_MCS(pAd, &pEntry->MinPhyCfg, M >= kCckRates ? M - kCckRates : 0);
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_MLME, "TDLS -  OFDM, MinSupportedRate=%d\n", M);
    } else {
        WRITE_PHY_CFG_MODE(pAd, &pEntry->MaxPhyCfg, MODE_CCK);
        WRITE_PHY_CFG_MCS(pAd, &pEntry->MaxPhyCfg, H);
        WRITE_PHY_CFG_MODE(pAd, &pEntry->MinPhyCfg, MODE_CCK);
        WRITE_PHY_CFG_MCS(pAd, &pEntry->MinPhyCfg, M < kCckRates ? M : 0);
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_MLME, "TDLS -  CCK, MinSupportedRate=%d\n", M);
    }
    pEntry->CapabilityInfo = PeerCapability;
    // HT.
    if (pLink->HtCapabilityLen != 0 && HtMode(pPort)) {
        PMAC_TAB_ENTRY pAp = MacTabFindEntryByRole(pPort, ROLE_WLANIDX_AP);
        if (pAp == nullptr) {
            DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_MLME, "%s(), Line:%d, Mac Entry is NULL\n", __func__, __LINE__);
            return;
        }
        HT_CAPABILITY_IE peer;
        std::memcpy(&peer, pLink->HtCapability, sizeof(peer));
        WRITE_PHY_CFG_MODE(pAd, &pEntry->MaxPhyCfg, MODE_HTMIX);
        // The direct link runs at 40 MHz only when the peer announces it and the AP link is using
        // it now.
        const bool bw40 = (peer.HtCapInfo & 0x0002) != 0 && READ_PHY_CFG_BW(pAd, &pAp->TxPhyCfg) >= BW_40;
        WRITE_PHY_CFG_BW(pAd, &pEntry->MaxPhyCfg, bw40 ? BW_40 : BW_20);
        const USHORT own = pPort->CommonCfg.DesiredHtPhy.HtCapInfo;  // the port's HT settings
        // Short guard interval has a separate capability bit for each width, so the bit for the
        // chosen width is tested on both sides. At 40 MHz, own bits 0x0060 against a peer's 0x0020
        // give no short guard interval.
        const USHORT sgi = bw40 ? 0x0040 : 0x0020;
        WRITE_PHY_CFG_SHORT_GI(pAd, &pEntry->MaxPhyCfg, (own & sgi) && (peer.HtCapInfo & sgi) ? 1 : 0);
        // Transmit STBC needs this side's TX bit (0x0080) and the peer's RX bit (0x0100), so
        // different bits are compared.
        WRITE_PHY_CFG_STBC(pAd, &pEntry->MaxPhyCfg, (own & 0x0080) && (peer.HtCapInfo & 0x0100) ? 1 : 0);
        // TxPhyCfg is copied from this word below, so it also begins at MCS 0, before RAInit runs.
        WRITE_PHY_CFG_MCS(pAd, &pEntry->MaxPhyCfg, 0);
        // Bits 2 to 4 hold the density and bits 0 and 1 the length exponent: 0x17 gives density 5
        // and factor 3.
        pEntry->MpduDensity = (peer.AmpduParm >> 2) & 0x07;
        pEntry->MaxRAmpduFactor = peer.AmpduParm & 0x03;
        pEntry->MmpsMode = (peer.HtCapInfo >> 2) & 0x03;
        // Bit 11 is the peer's maximum A-MSDU length: 0 means 3839 bytes, 1 means 7935.
        pEntry->AMsduSize = (peer.HtCapInfo >> 11) & 0x01;
        pEntry->TxPhyCfg = pEntry->MaxPhyCfg;
        if ((own & 0x0400) && (pPort->CommonCfg.BACapabilityCfg & BA_CAP_AUTO_BA) == 0)
            pEntry->ClientStatusFlags |= fCLIENT_STATUS_AMSDU_INUSED;
        // Unlike the PHY word, which holds the setting for the width in use, these two flags
        // record what both sides can do at each width.
        if ((own & 0x0020) && (peer.HtCapInfo & 0x0020)) pEntry->ClientStatusFlags |= fCLIENT_STATUS_SGI20_CAPABLE;
        if ((own & 0x0040) && (peer.HtCapInfo & 0x0040)) pEntry->ClientStatusFlags |= fCLIENT_STATUS_SGI40_CAPABLE;
        // The two STBC flags are named from the peer's side: TxSTBC needs a peer that transmits
        // STBC and a port that receives it, RxSTBC the reverse.
        if ((peer.HtCapInfo & 0x0080) && (own & 0x0300)) pEntry->ClientStatusFlags |= fCLIENT_STATUS_TxSTBC_CAPABLE;
        if ((peer.HtCapInfo & 0x0300) && (own & 0x0080)) pEntry->ClientStatusFlags |= fCLIENT_STATUS_RxSTBC_CAPABLE;
        // The second byte of BACapability is the block-ack window size: 0x4000 gives 64.
        pEntry->BaSizeInUse = static_cast<UCHAR>((pPort->CommonCfg.BACapability >> 8) & 0xFF);
        std::memcpy(pEntry->HtCapability, pLink->HtCapability, TDLS_HT_CAP_LEN);
        // Block-ack sessions wait parked for every TID until the transmit path starts them.
        if ((pPort->CommonCfg.BACapability & BA_CAP_AUTO_BA) != 0 && peer.MCSSet[0] != 0) {
            for (UCHAR tid = 0; tid < 8; ++tid) {
                BATableInsertEntry(pAd, pPort, pEntry->wcid, 0, 1, tid, pEntry->BaSizeInUse,
                                   static_cast<UCHAR>(Originator_Parked), FALSE);
                // The bitmap update is a read-modify-write, so it is done under the port's
                // block-ack table lock. After the eight passes the low byte of BADeclineBitmap is
                // 0xFF.
                NdisAcquireSpinLock(&pPort->BATable.BATabLock);
                pEntry->BADeclineBitmap = static_cast<USHORT>(pEntry->BADeclineBitmap | (1u << tid));
                NdisReleaseSpinLock(&pPort->BATable.BATabLock);
            }
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_MLME,
                     "TDLS - BA BaSizeInUse = %d, TXBAbitmap=%x, RXBAbitmap=%x \n", pEntry->BaSizeInUse,
                     pEntry->TXBAbitmap, pEntry->RXBAbitmap);
        }
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_MLME,
                 "TDLS - HT cap found, mode (%d), ch width(%d), MCS[0] = %x, MCS[1] = %x\n", MODE_HTMIX, bw40 ? 1 : 0,
                 peer.MCSSet[0], peer.MCSSet[1]);
    }
    pEntry->CurrTxRate = pEntry->MaxSupportedRate;
    // Keep this after the PHY words, rates and client flags, so that rate adaptation gets a
    // completed entry.
    RAInit(pAd, pEntry);
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_MLME,
             "TDLS - (SupRateLen+ExtRateLen) = %d, init MCS %d, ClientStatusFlags= 0x%x, AMsduSize=%d, "
             "MpduDensity=%d, MaxRAmpduFactor=%d, MmpsMode=%d\n",
             pEntry->SupRateLen, pEntry->MaxSupportedRate, pEntry->ClientStatusFlags, pEntry->AMsduSize,
             pEntry->MpduDensity, pEntry->MaxRAmpduFactor, pEntry->MmpsMode);
    // The TK as the peer's pairwise key.
    if (TdlsPortSecured(pPort) && pEntry->Aid > 1) {
        pEntry->AuthMode = pPort->PortCfg.AuthMode;
        pEntry->WepStatus = pPort->PortCfg.WepStatus;
        // The link takes its cipher algorithm from the port's default shared key; the modulo keeps
        // the index inside the key table.
        const UCHAR alg = pPort->SharedKey[pPort->PortCfg.DefaultKeyId % SHARE_KEY_NUM].CipherAlg;
        ULONG cipherCmd[3] = {pEntry->Aid, alg, pPort->PortNumber};
        KXEnqueueInternalCmd(pAd, pPort, KX_CMD_SET_ASIC_WCID_CIPHER, cipherCmd, sizeof(cipherCmd));
        CIPHER_KEY& k = pEntry->PairwiseKey;
        std::memset(&k, 0, sizeof(k));
        // In this key record the BssId field carries the peer's address, not the BSSID.
        std::memcpy(k.BssId, pLink->MacAddr, MAC_ADDR_LEN);
        k.KeyLen = 16;
        // Only the second half of the TPK encrypts data. The first half is the KCK, which signs
        // the handshake's FTIE.
        std::memcpy(k.Key, pLink->TPK + 16, 16);
        k.CipherAlg = alg;
        k.Type = 1;
        // The transmit packet number starts at 1, and the memset has left the rest of the counter
        // at 0.
        k.TxTsc[0] = 1;
        // Installed with the peer's address: the key command names this station's own address, which would
        // take the peer's address out of its chip entry.
        const NDIS_STATUS installed =
            AsicAddRemoveKey(pAd, pPort, 1, pPort->OwnMACAddressIdx, 0, pEntry->wcid, 1, &k, pLink->MacAddr);
        if (installed != NDIS_STATUS_SUCCESS) {
            // Without its key the link cannot carry protected data: tell the peer and let the link go.
            DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_MLME, "TDLS - %s() key install failed (0x%x), tear the link down\n",
                     pWho, installed);
            // The order matters: the teardown and the removal of the peer both work from the link,
            // so the slot is released last.
            TdlsSendTdlsTearDownFrame(pAd, pLink);
            TdlsRemovePeer(pAd, pLink);
            FreeLink(pLink);
            return;
        }
        // Protected traffic is opened to the peer only here, after the key install has succeeded.
        pEntry->PortSecured = WPA_802_1X_PORT_SECURED;
        pEntry->PrivacyFilter = 0;
    }
}

}  // namespace

// First step of the initiator. The message carries a pointer to a slot that is already reserved,
// not a copy of it. Each check, the allocation and the building of the elements come before Status
// changes, so an early return leaves the slot at TDLS_MODE_NONE.
void TdlsSetupReqAction(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem) {
    PPORT pPort = TdlsPort(pAd);
    TdlsMlmeRequest req{};
    if (pPort == nullptr || Elem->MsgLen < sizeof(req)) return;
    std::memcpy(&req, Elem->Msg, sizeof(req));
    auto* pReqLink = static_cast<TdlsLinkEntry*>(req.pDLS);
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_MLME, "TDLS - TdlsSetupReqAction() \n");
    // The pointer comes out of a queued message, so it must lie within the slot table before any
    // field is read through it.
    if (pReqLink == nullptr || pReqLink < pAd->StaCfg.TDLSEntry ||
        pReqLink >= pAd->StaCfg.TDLSEntry + MAX_NUM_OF_TDLS_ENTRY)
        return;
    if (pReqLink->Status != TDLS_MODE_NONE) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_MLME, "TDLS - TdlsSetupReqAction() not at the initial state\n");
        return;
    }
    // An open port passes this test and the security elements are left out below. A port that uses
    // RSNA without being secured for TDLS sends nothing.
    if (TdlsPortUsesRsna(pPort) && !TdlsPortSecured(pPort)) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_MLME,
                 "TDLS - TdlsSetupReqAction() didn't support NONE- TKIP/AES cipher suite \n");
        return;
    }
    // The slot is looked up again by address, and from here on this result is used, not the
    // pointer from the message. The lookup also refuses an all-zero peer address.
    TdlsLinkEntry* pLink = LinkOf(pAd, pReqLink->MacAddr, nullptr);
    if (pLink == nullptr) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_MLME, "TDLS - TdlsSetupReqAction() invalid entry\n");
        return;
    }
    PUCHAR pBuf = TakeBuffer(pAd, __LINE__);
    if (pBuf == nullptr) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_MLME, "TDLS - TdlsSetupReqAction() allocate memory failed \n");
        return;
    }
    // The response must carry this token back; TdlsPeerSetupRspAction declines one that differs.
    pLink->Token = TdlsNextDialogToken(pAd);
    ULONG n = TdlsBuildEnvelope(pPort, pBuf, TRUE, pLink->MacAddr, ACTION_TDLS_SETUP_REQ);
    pBuf[n++] = pLink->Token;
    n += PutLe16(pBuf + n, pAd->StaActive.CapabilityInfo);
    if (!PutCapabilityElements(pAd, pPort, pBuf, &n, false)) {
        MlmeFreeMemory(pAd, pBuf);
        return;
    }
    if (TdlsPortSecured(pPort)) {
        n += TdlsInsertRsnIE(pPort, pBuf + n);
        // Stored in the slot because the TPK is later derived from it together with the
        // responder's nonce.
        WpaGenerateNonce(pAd, pLink->SNonce);
        // No key exists yet, so the MIC control is 0 and no MIC or ANonce is given; the responder
        // chooses the ANonce.
        n += TdlsInsertFTIE(pBuf + n, 0, nullptr, nullptr, pLink->SNonce);
        n += TdlsInsertTimeoutIntervalIE(pBuf + n, TDLS_TI_KEY_LIFETIME, TDLS_KEY_LIFETIME);
    }
    // The order is BSSID, initiator, responder, and here this station is the initiator. Both sides
    // must keep that order in all three messages, since the MIC covers this element.
    n += TdlsInsertLinkIdentifierIE(pBuf + n, pPort->PortCfg.Bssid, pPort->CurrentAddress, pLink->MacAddr);
    n += PutVhtElements(pAd, pPort, pBuf + n);
    // Timer, Status and role are set before the frame goes out, so the response meets a slot that
    // is already waiting for it.
    ArmLinkTimer(pAd, pLink);
    pLink->Status = TDLS_MODE_WAIT_RESULT;
    // The roles of the setup in progress (a reused slot may hold those of an earlier link): a teardown of this
    // setup names this station as initiator, and one with the roles the other way round is not for it.
    pLink->bInitiator = 1;
    SendAndRelease(pAd, pBuf, n);
}

// First step of the responder. A non-zero status does not end the action: it leads to a short
// refusal with status and token, so the initiator need not wait for its timer. Requests with an
// unusable address, from a third station, or for which the key check returns TDLS_STATUS_DROP get
// no answer.
void TdlsPeerSetupReqAction(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem) {
    PPORT pPort = TdlsPort(pAd);
    if (!TdlsPortActive(pPort)) return;
    TDLS_FRAME_INFO f;
    USHORT status = 0;
    if (!PeerTdlsSetupReqSanity(pAd, pPort, Elem->Msg, Elem->MsgLen, &f)) status = TDLS_STATUS_DECLINED;
    const UCHAR* a = f.InitiatorAddr;
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_MLME,
             "TDLS - TdlsPeerSetupReqAction() received a request from %02x:%02x:%02x:%02x:%02x:%02x\n", a[0], a[1],
             a[2], a[3], a[4], a[5]);
    if (ZeroAddr(a) || std::memcmp(a, pPort->PortCfg.Bssid, MAC_ADDR_LEN) == 0) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_MLME, "TDLS - TdlsPeerSetupReqAction() unknown or invalid address\n");
        return;
    }
    // The initiator is the station that sent the request: one that names another station as initiator comes
    // from a third station and reserves nothing.
    if (!TdlsFrameFrom(Elem->Msg, Elem->MsgLen, a)) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_MLME,
                 "TDLS - TdlsPeerSetupReqAction() not sent by the initiator, drop the request\n");
        return;
    }
    TdlsLinkEntry* pLink = nullptr;
    if (status == 0) {
        // The first pass looks for a valid slot with the same peer, so a repeated request reuses
        // it; the second takes a free slot. Both run from slot 3 down to 0 and stop at the first
        // hit.
        for (INT i = MAX_NUM_OF_TDLS_ENTRY - 1; i >= 0 && pLink == nullptr; --i) {
            TdlsLinkEntry& t = pAd->StaCfg.TDLSEntry[i];
            if (t.Valid && std::memcmp(t.MacAddr, a, MAC_ADDR_LEN) == 0) {
                pLink = &t;
                TdlsCancelLinkTimer(pAd, pLink);
                DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_MLME,
                         "TDLS - TdlsPeerSetupReqAction() find the same entry \n");
            }
        }
        for (INT i = MAX_NUM_OF_TDLS_ENTRY - 1; i >= 0 && pLink == nullptr; --i) {
            TdlsLinkEntry& t = pAd->StaCfg.TDLSEntry[i];
            if (!t.Valid) {
                pLink = &t;
                // A slot released earlier may still have its timer running, and that must not fire
                // into the new setup.
                TdlsCancelLinkTimer(pAd, pLink);
                t.Valid = 1;
                std::memcpy(t.MacAddr, a, MAC_ADDR_LEN);
                DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_MLME,
                         "TDLS - TdlsPeerSetupReqAction() create a new entry \n");
            }
        }
        if (pLink == nullptr) {
            status = TDLS_STATUS_DECLINED;
            DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_MLME,
                     "TDLS - TdlsPeerSetupReqAction() TDLSEntry table full(only can support %d TDLS session) \n",
                     static_cast<INT>(MAX_NUM_OF_TDLS_ENTRY));
        }
    }
    if (pLink != nullptr && pPort->PortCfg.AuthMode > 2 && pPort->PortCfg.WepStatus != 0) {
        // Three outcomes: 0 goes on, TDLS_STATUS_DROP ends without an answer, and any other value
        // becomes the status code of the refusal.
        const USHORT r = TdlsTPKMsg1Process(pAd, pPort, pLink, f.RsnIe, f.RsnIeLen, f.FTIe, f.FTLen, f.TIIe, f.TILen);
        if (r != 0) {
            DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_MLME, "TDLS - TdlsTPKMsg1Process() Failed, reason=%d \n", r);
            if (r == TDLS_STATUS_DROP) return;
            status = r;
        } else {
            // Lifetime and SNonce are the initiator's and are stored only after its key elements
            // have passed. Both go back in the response, and the SNonce also enters the TPK.
            pLink->KeyLifetime = TdlsTimeoutIntervalValue(f.TIIe);
            std::memcpy(pLink->SNonce, f.FTIe + TDLS_FTIE_SNONCE_OFF, TDLS_NONCE_LEN);
        }
    }
    if (pLink != nullptr && status == 0) {
        pLink->Token = f.Token;
        pLink->bInitiator = 0;
        // The mask keeps capability bits 0, 1, 4, 5, 8 and 10: 0x0C31 is stored as 0x0431. It has
        // to be kept in the slot because link up on this side takes the peer's capability from
        // there.
        TakePeerCapabilities(pPort, pLink, f, static_cast<USHORT>(f.CapabilityInfo & 0x533));
    }
    PUCHAR pBuf = TakeBuffer(pAd, __LINE__);
    if (pBuf == nullptr) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_MLME, "TDLS - TdlsPeerSetupReqAction() allocate memory failed \n");
        return;
    }
    ULONG n = TdlsBuildEnvelope(pPort, pBuf, TRUE, a, ACTION_TDLS_SETUP_RSP);
    if (status != 0 || pLink == nullptr) {
        n += PutLe16(pBuf + n, status);
        // The token comes from the request, since a refusal may have no slot at all or one that
        // still holds an older token.
        pBuf[n++] = f.Token;
    } else {
        n += PutLe16(pBuf + n, 0);
        pBuf[n++] = pLink->Token;
        UCHAR linkId[TDLS_LINK_ID_IE_LEN];
        // Built ahead of its place in the frame because the MIC covers it. The peer is the
        // initiator here and this station the responder.
        TdlsInsertLinkIdentifierIE(linkId, pPort->PortCfg.Bssid, a, pPort->CurrentAddress);
        n += PutLe16(pBuf + n, pAd->StaActive.CapabilityInfo);
        if (!PutCapabilityElements(pAd, pPort, pBuf, &n, true)) {
            MlmeFreeMemory(pAd, pBuf);
            return;
        }
        if (TdlsPortSecured(pPort)) {
            // The initiator's RSN element goes back byte for byte, and the MIC is calculated over
            // those same received bytes.
            std::memcpy(pBuf + n, f.RsnIe, f.RsnIeLen);
            n += f.RsnIeLen;
            WpaGenerateNonce(pAd, pLink->ANonce);
            // Keeps the request's MIC control field, read low byte first: bytes 00 03 give 0x0300.
            const USHORT micCtrl = static_cast<USHORT>(f.FTIe[2] | (f.FTIe[3] << 8));
            UCHAR ftie[TDLS_FTIE_LEN];
            TdlsInsertFTIE(ftie, micCtrl, nullptr, pLink->ANonce, pLink->SNonce);
            // Needs both nonces, so it follows the new ANonce, and it must come before the signing
            // below, which uses the KCK. The addresses go initiator first, as the peer has to
            // derive the same key.
            TdlsDeriveTpk(a, pPort->CurrentAddress, pLink->ANonce, pLink->SNonce, pPort->PortCfg.Bssid, pLink->TPK,
                          pLink->TpkName);
            n += PutSignedFtieAndLifetime(pLink, a, pPort->CurrentAddress, 2, linkId, f, ftie, pBuf + n);
        }
        std::memcpy(pBuf + n, linkId, TDLS_LINK_ID_IE_LEN);
        n += TDLS_LINK_ID_IE_LEN;
        n += PutVhtElements(pAd, pPort, pBuf + n);
        // Armed only now that nothing further can fail. WAIT_ADD is the state in which
        // TdlsPeerSetupConfAction accepts a confirm.
        ArmLinkTimer(pAd, pLink);
        pLink->Status = TDLS_MODE_WAIT_ADD;
    }
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_MLME,
             "TDLS - TdlsPeerSetupReqAction() SEND OUT Setup Response Frame with StatusCode=%d \n", status);
    SendAndRelease(pAd, pBuf, n);
}

// Second step of the initiator. A non-zero result found after the sender check still produces a
// confirm, with the error status and the Link Identifier only, which makes the responder release
// its slot. A result of 0 sends the full confirm and brings the link up.
void TdlsPeerSetupRspAction(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem) {
    PPORT pPort = TdlsPort(pAd);
    if (!TdlsPortActive(pPort) || Elem->PortNumber != 0) return;
    TDLS_FRAME_INFO f;
    USHORT result = 0;
    if (!PeerTdlsSetupRspSanity(pAd, pPort, Elem->Msg, Elem->MsgLen, &f)) result = TDLS_STATUS_DECLINED;
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_MLME,
             "TDLS - TdlsPeerSetupRspAction() received a response from %02x:%02x:%02x:%02x:%02x:%02x with "
             "StatusCode=%d\n",
             f.SA[0], f.SA[1], f.SA[2], f.SA[3], f.SA[4], f.SA[5], f.StatusCode);
    if (f.StatusCode == TDLS_STATUS_NOT_ALLOWED && std::memcmp(f.SA, pPort->PortCfg.Bssid, MAC_ADDR_LEN) == 0) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_MLME,
                 "TDLS - TdlsPeerSetupRspAction() - MLEM_TDLS_NOT_ALLOW_IN_BSS, terminate the setup procedure\n");
        return;
    }
    // A refusal built like the one in TdlsPeerSetupReqAction has no Link Identifier, so the slot
    // is found through the sender's address and not through ResponderAddr.
    if (f.StatusCode != 0) {
        INT idx = -1;
        // The refusal ends the setup of the station that sent it (Address 2 of a frame on the direct link, whose
        // Address 3 is not its sender, names no link).
        TdlsLinkEntry* pLink = TdlsFrameFrom(Elem->Msg, Elem->MsgLen, f.SA) ? LinkOf(pAd, f.SA, &idx) : nullptr;
        // A refusal ends a setup in progress; it does not take down a link that is already up.
        if (pLink != nullptr && pLink->Status < TDLS_MODE_CONNECTED) {
            FreeLink(pLink);
            TdlsCancelLinkTimer(pAd, pLink);
        }
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_MLME,
                 "TDLS - TdlsPeerSetupRspAction() received a failed StatusCode, terminate the setup procedure #%d\n",
                 idx);
        return;
    }
    TdlsLinkEntry* pLink = LinkOf(pAd, f.ResponderAddr, nullptr);
    if (pLink == nullptr) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_MLME, "TDLS - TdlsPeerSetupRspAction() invalid entry\n");
        return;
    }
    // Only the responder answers for its link: a response from a third station leaves the setup waiting.
    if (!TdlsFrameFrom(Elem->Msg, Elem->MsgLen, pLink->MacAddr)) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_MLME,
                 "TDLS - TdlsPeerSetupRspAction() not sent by the responder, drop the response\n");
        return;
    }
    // Cancelled only after the sender has been checked, so a stray response leaves the wait
    // running.
    TdlsCancelLinkTimer(pAd, pLink);
    if (result == 0) {
        if (pLink->Status != TDLS_MODE_WAIT_RESULT) {
            DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_MLME,
                     "TDLS - TdlsPeerSetupRspAction() Not in TDLS_MODE_WAIT_RESULT STATE\n");
            result = TDLS_STATUS_DECLINED;
        } else if (f.Token != pLink->Token) {
            DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_MLME,
                     "TDLS - TdlsPeerSetupRspAction() Not match with Dialig Token \n");
            result = TDLS_STATUS_DECLINED;
        }
    }
    if (TdlsPortSecured(pPort) && result == 0) {
        // The derived key goes into locals first and reaches the slot only when the check returns
        // 0. A declined response therefore leaves the slot's TPK and name as they were.
        UCHAR tpk[TDLS_TPK_LEN], name[TDLS_TPK_NAME_LEN];
        const USHORT r =
            TdlsTPKMsg2Process(pAd, pPort, pLink, f.RsnIe, f.RsnIeLen, f.FTIe, f.FTLen, f.TIIe, f.TILen, tpk, name);
        if (r != 0) {
            DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_MLME, "TDLS - TdlsTPKMsg2Process() Failed, reason=%d \n", r);
            if (r == TDLS_STATUS_DROP) return;
            result = r;
        } else {
            pLink->KeyLifetime = TdlsTimeoutIntervalValue(f.TIIe);
            std::memcpy(pLink->ANonce, f.FTIe + TDLS_FTIE_ANONCE_OFF, TDLS_NONCE_LEN);
            std::memcpy(pLink->TPK, tpk, TDLS_TPK_LEN);
            std::memcpy(pLink->TpkName, name, TDLS_TPK_NAME_LEN);
        }
        PlatformSecureZeroMemory(tpk, sizeof(tpk));
    }
    if (result == 0) {
        pLink->bInitiator = 1;
        TakePeerCapabilities(pPort, pLink, f, f.CapabilityInfo);
    }
    PUCHAR pBuf = TakeBuffer(pAd, __LINE__);
    if (pBuf == nullptr) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_MLME, "TDLS - TdlsPeerSetupRspAction() allocate memory failed \n");
        return;
    }
    ULONG n = TdlsBuildEnvelope(pPort, pBuf, TRUE, pLink->MacAddr, ACTION_TDLS_SETUP_CONF);
    n += PutLe16(pBuf + n, result);
    pBuf[n++] = pLink->Token;
    UCHAR linkId[TDLS_LINK_ID_IE_LEN];
    TdlsInsertLinkIdentifierIE(linkId, pPort->PortCfg.Bssid, pPort->CurrentAddress, pLink->MacAddr);
    if (result != 0) {
        std::memcpy(pBuf + n, linkId, TDLS_LINK_ID_IE_LEN);
        n += TDLS_LINK_ID_IE_LEN;
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_MLME,
                 "TDLS - TdlsPeerSetupRspAction() SEND OUT Setup Confirm Frame with ERROR StatusCode=%d \n", result);
        SendAndRelease(pAd, pBuf, n);
        FreeLink(pLink);
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_MLME,
                 "TDLS - TdlsPeerSetupRspAction() process failed with StatusCode=%d \n", result);
        return;
    }
    // The initiator decides the link's EDCA set and hands it over in the confirm. It is the port's
    // own set while WMM is in use there, and the fixed default otherwise.
    if (WmmOrHt(pPort) && pLink->bWmmCapable) {
        pLink->EdcaParm = (pPort->OpStatusFlags & fOP_STATUS_WMM_INUSED) ? pPort->EdcaParm : kDefaultLinkEdca;
        n += TdlsInsertWMMParameterIE(pBuf + n, &pLink->EdcaParm);
    }
    // The HT Operation element is sent only for a link on which both sides use HT.
    if (pLink->HtCapabilityLen != 0 && HtMode(pPort))
        n += PutElement(pBuf + n, 61, reinterpret_cast<const UCHAR*>(&pPort->CommonCfg.AddHtInfo),
                        sizeof(pPort->CommonCfg.AddHtInfo));
    if (TdlsPortSecured(pPort)) {
        std::memcpy(pBuf + n, f.RsnIe, f.RsnIeLen);
        n += f.RsnIeLen;
        UCHAR ftie[TDLS_FTIE_LEN];
        // Starting from the response's FTIE returns both nonces unchanged; the signing below
        // replaces just the MIC.
        std::memcpy(ftie, f.FTIe, TDLS_FTIE_LEN);
        // Transaction number 3 sets the confirm's MIC apart from the response's, which uses 2.
        // This station is now the initiator, so its own address comes first.
        n += PutSignedFtieAndLifetime(pLink, pPort->CurrentAddress, pLink->MacAddr, 3, linkId, f, ftie, pBuf + n);
    }
    std::memcpy(pBuf + n, linkId, TDLS_LINK_ID_IE_LEN);
    n += TDLS_LINK_ID_IE_LEN;
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_MLME,
             "TDLS - TdlsPeerSetupRspAction() SEND OUT Setup Confirm Frame with StatusCode=%d \n", result);
    SendAndRelease(pAd, pBuf, n);
    // Must precede TdlsLinkUp, which releases the slot when the key install fails; set afterwards,
    // this would mark a released slot as connected.
    pLink->Status = TDLS_MODE_CONNECTED;
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_MLME,
             "*************** TDLS Setup Procedure - Success ***************\n\n");
    TdlsLinkUp(pAd, pPort, pLink, f.CapabilityInfo, "TdlsPeerSetupRspAction");
    // The address is still readable even if link up has just released the slot, because FreeLink
    // leaves MacAddr alone.
    TdlsSearchTabDelete(pAd, pLink->MacAddr);
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_MLME, "TDLS : Success, delete this search entry \n");
}

// Last step of the responder. Nothing is sent in return: a confirm that fails its checks frees the
// slot, and a good one connects the link with the TPK derived when the response was built.
void TdlsPeerSetupConfAction(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem) {
    PPORT pPort = TdlsPort(pAd);
    if (!TdlsPortActive(pPort) || Elem->PortNumber != 0) return;
    TDLS_FRAME_INFO f;
    USHORT result = 0;
    if (!PeerTdlsSetupConfSanity(pAd, pPort, Elem->Msg, Elem->MsgLen, &f)) result = TDLS_STATUS_DECLINED;
    const UCHAR* a = f.SA;
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_MLME,
             "TDLS - TdlsPeerSetupConfAction() received a confirm from %02x:%02x:%02x:%02x:%02x:%02x with "
             "StatusCode=%d\n",
             a[0], a[1], a[2], a[3], a[4], a[5], f.StatusCode);
    INT idx = -1;
    // Error confirms carry the Link Identifier too, so the initiator's address from that element
    // finds the slot in both cases.
    TdlsLinkEntry* pLink = LinkOf(pAd, f.InitiatorAddr, &idx);
    if (pLink == nullptr) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_MLME, "TDLS - TdlsPeerSetupConfAction() invalid entry\n");
        return;
    }
    // Only the initiator confirms (or ends) its setup: a confirm from a third station changes nothing.
    if (!TdlsFrameFrom(Elem->Msg, Elem->MsgLen, pLink->MacAddr)) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_MLME,
                 "TDLS - TdlsPeerSetupConfAction() not sent by the initiator, drop the confirm\n");
        return;
    }
    TdlsCancelLinkTimer(pAd, pLink);
    if (f.StatusCode != 0) {
        FreeLink(pLink);
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_MLME,
                 "TDLS - TdlsPeerSetupConfAction() received a failed StatusCode, terminate the setup procedure #%d\n",
                 idx);
        return;
    }
    if (result == 0) {
        // A repeated confirm must not run link up again: that would reset the peer's table entry
        // and install the key anew with its transmit counter back at 1.
        if (pLink->Status == TDLS_MODE_CONNECTED) {
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_MLME,
                     "TDLS - TdlsPeerSetupConfAction() protocol handshake has done, ignore this confirm packet \n");
            return;
        }
        if (pLink->Status != TDLS_MODE_WAIT_ADD) {
            DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_MLME,
                     "TDLS - TdlsPeerSetupConfAction() Not in TDLS_MODE_WAIT_ADD STATE\n");
            result = TDLS_STATUS_DECLINED;
        } else if (f.Token != pLink->Token) {
            DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_MLME,
                     "TDLS - TdlsPeerSetupConfAction() Not match with Dialig Token \n");
            result = TDLS_STATUS_DECLINED;
        }
    }
    if (result == 0 && TdlsPortUsesRsna(pPort)) {
        // The TPK is already in the slot, so this step hands back no key. Any non-zero return ends
        // the setup below.
        const USHORT r = TdlsTPKMsg3Process(pAd, pPort, pLink, f.RsnIe, f.RsnIeLen, f.FTIe, f.FTLen, f.TIIe, f.TILen);
        if (r != 0) {
            DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_MLME, "TDLS - TdlsTPKMsg3Process() Failed, reason=%d \n", r);
            result = r;
        }
    }
    if (result != 0) {
        FreeLink(pLink);
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_MLME,
                 "TDLS - TdlsPeerSetupConfAction() process failed with StatusCode=%d \n", result);
        return;
    }
    pLink->bInitiator = 0;
    // Without a valid EDCA set in the confirm the slot's copy is zeroed, so bValid is 0 and
    // TdlsLinkUp does not write an earlier link's values to the chip.
    if (f.EdcaParm.bValid && WmmOrHt(pPort))
        pLink->EdcaParm = f.EdcaParm;
    else
        std::memset(&pLink->EdcaParm, 0, sizeof(pLink->EdcaParm));
    // As on the initiator's side, this comes before link up so that a failed key install can set
    // the slot back to TDLS_MODE_NONE.
    pLink->Status = TDLS_MODE_CONNECTED;
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_MLME,
             "*************** TDLS Setup Procedure - Success ***************\n\n");
    // The capability is the masked value saved from the request.
    TdlsLinkUp(pAd, pPort, pLink, pLink->CapabilityInfo, "TdlsPeerSetupConfAction");
    TdlsSearchTabDelete(pAd, pLink->MacAddr);
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_MLME, "TDLS : Success, delete this search entry \n");
}
