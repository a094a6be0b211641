// The Wi-Fi Alliance test bed's requests: read-backs of the station's connection and of the WPS key, and the
// sets that force a station setting for a test (block-ack refusal, short guard interval, receive STBC,
// spatial streams, A-MSDU, width, RF feature, operating-mode and bandwidth signalling) on the port's
// capability words and the adapter's test-bed block. The sets refuse the own SoftAP. A value byte the
// caller's buffer does not hold reads as 0 (and a set that takes nothing from an absent value changes
// nothing); no byte past the given length is read. The key read back is never traced.
#include "driver/frame/platform_services.h"
#include "driver/linkext/ba_table.h"
#include "driver/linkext/linkext.h"
#include "driver/linkext/vht.h"
#include "driver/p2p/p2p_ctrl.h"
#include "driver/softap/mac_table.h"
#include "driver/vendoroid/vendoroid.h"
#include "platform/trace/trace.h"

namespace {

// The policy is a two-bit field at bits 17 and 18 (mask 0x60000), with the auto bit directly below
// it at bit 16. Policy values are stored unshifted, so each use has to shift them into place:
// kBaPolicyNone becomes 0x40000.
constexpr ULONG kBaPolicyShift = 17;
constexpr ULONG kBaPolicyMask = 0x3u << kBaPolicyShift;
constexpr ULONG kBaAutoBit = 1u << 16;
constexpr ULONG kBaPolicyImmediate = 1;
constexpr ULONG kBaPolicyNone = 2;
constexpr USHORT kHtSgi20 = 1u << 5;
constexpr USHORT kHtSgi40 = 1u << 6;
constexpr USHORT kHtRxStbcMask = 0x3u << 8;
constexpr USHORT kHtAmsdu = 1u << 10;
// The VHT word is 32 bits wide and has its own layout: its receive STBC field takes three bits (8
// to 10), where the HT one takes two (8 and 9).
constexpr ULONG kVhtSgi80 = 1u << 5;
constexpr ULONG kVhtRxStbcMask = 0x7u << 8;
constexpr ULONG kSigmaPskLen = 64;

bool OwnSoftAp(PPORT pPort) { return pPort->PortSubtype == PORTSUBTYPE_DRIVER_AP; }

// The caller's byte at Offset, or nothing when the buffer does not reach it.
bool ValueByte(const VENDOR_OID_REQUEST* r, ULONG Offset, UCHAR* pValue) {
    // On failure *pValue stays untouched, and the sets that pass an adapter field straight in
    // depend on that. With a length of 1, offset 0 is readable and offset 1 is not.
    if (r->InformationBuffer == nullptr || Offset >= r->InformationBufferLength) return false;
    *pValue = ZevOidBufferByte(r, Offset);
    return true;
}
// For sets where an absent byte and a 0 mean the same. A set that must tell them apart calls
// ValueByte instead.
UCHAR ByteOrZero(const VENDOR_OID_REQUEST* r, ULONG Offset) {
    UCHAR v = 0;
    return ValueByte(r, Offset, &v) ? v : 0;
}

// The casts bring the result back to T, because a USHORT is promoted to int by the operators. With
// word 0x0060 and mask 0x0020, off gives 0x0040 and on leaves 0x0060.
template <typename T>
T WithBits(T word, T mask, bool on) {
    return on ? static_cast<T>(word | mask) : static_cast<T>(word & ~mask);
}

// The set template of this family: the own SoftAP is refused after the gate.
template <typename Body>
NDIS_STATUS SigmaSet(PADAPTER pAd, PVENDOR_OID_REQUEST r, const char* Who, Body body) {
    // The body returns nothing, so a body that leaves early still ends in NDIS_STATUS_SUCCESS. A
    // set that has to report a failure of its own cannot do so through this template.
    return ZevOidSet(pAd, r, Who, 0, [&](PPORT pPort) {
        if (OwnSoftAp(pPort)) return NDIS_STATUS_INVALID_OID;
        body(pPort);
        return NDIS_STATUS_SUCCESS;
    });
}

}  // namespace

// ---- Read-backs -------------------------------------------------------------------------------------------

NDIS_STATUS ZevOidQuerySigmaStaIsConnected(PADAPTER pAd, PVENDOR_OID_REQUEST r) {
    return ZevOidQuery(pAd, r, __func__, 0, [&](PPORT pPort, VENDOR_QUERY_ANSWER& a) {
        a.Value = (pPort->OpStatusFlags & fOP_STATUS_INFRA_ON) != 0 ? 1 : 0;
        return NDIS_STATUS_SUCCESS;
    });
}

NDIS_STATUS ZevOidQuerySigmaP2pStatus(PADAPTER pAd, PVENDOR_OID_REQUEST r) {
    return ZevOidQuery(pAd, r, __func__, 0, [&](PPORT pPort, VENDOR_QUERY_ANSWER& a) {
        // The length is checked before the answer is filled in, so a request that fails it returns
        // with pData and Length not set here.
        const NDIS_STATUS len = ZevOidCheckLength(r, sizeof(SIGMA_P2P_STATUS), TRUE, TRUE);
        if (len != NDIS_STATUS_SUCCESS) return len;
        // The answer points into the port's own storage. A local variable would not do here, as it
        // would be gone once the lambda returns.
        a.pData = &pPort->P2PCfg.SigmaP2pStatus;
        a.Length = sizeof(SIGMA_P2P_STATUS);
        return NDIS_STATUS_SUCCESS;
    });
}

NDIS_STATUS ZevOidQuerySigmaWpsPincode(PADAPTER pAd, PVENDOR_OID_REQUEST r) {
    return ZevOidQuery(pAd, r, __func__, 0, [&](PPORT pPort, VENDOR_QUERY_ANSWER& a) {
        const NDIS_STATUS len = ZevOidCheckLength(r, sizeof(pPort->P2PCfg.PinCode), TRUE, TRUE);
        if (len != NDIS_STATUS_SUCCESS) return len;
        // The whole PinCode array is answered, whatever length the PIN in it has.
        a.pData = pPort->P2PCfg.PinCode;
        a.Length = sizeof(pPort->P2PCfg.PinCode);
        return NDIS_STATUS_SUCCESS;
    });
}

NDIS_STATUS ZevOidQuerySigmaPsk(PADAPTER pAd, PVENDOR_OID_REQUEST r) {
    return ZevOidQuery(pAd, r, __func__, 0, [&](PPORT pPort, VENDOR_QUERY_ANSWER& a) {
        const NDIS_STATUS len = ZevOidCheckLength(r, kSigmaPskLen, TRUE, TRUE);
        if (len != NDIS_STATUS_SUCCESS) return len;
        // Both sources must be exactly kSigmaPskLen bytes, since one length is checked and
        // reported for either. If one of the arrays changes size, the build stops instead of the
        // answer running past the array.
        static_assert(sizeof(pPort->P2PCfg.GoPassphrase) == kSigmaPskLen);
        static_assert(sizeof(pPort->WscControl.WscProfile.Profile[0].Key) == kSigmaPskLen);
        // Wi-Fi Direct enabled: the group's passphrase; else the network key WPS gave.
        const PPORT pDevice = pAd->pP2pCtrll != nullptr ? pAd->pP2pCtrll->pP2pDevicePort : nullptr;
        // The state is read from the P2P device port, while the passphrase comes from the port the
        // request arrived on. The comparison relies on the order of the state values:
        // P2P_ENABLE_LISTEN_ONLY and everything above it count as enabled. Without a P2P control
        // block or device port, the WPS key is answered.
        if (pDevice != nullptr && pDevice->P2PCfg.P2PDiscoProvState >= P2P_ENABLE_LISTEN_ONLY) {
            a.pData = pPort->P2PCfg.GoPassphrase;
        } else {
            a.pData = pPort->WscControl.WscProfile.Profile[0].Key;
        }
        a.Length = kSigmaPskLen;
        return NDIS_STATUS_SUCCESS;
    });
}

// ---- Station settings forced for a test -------------------------------------------------------------------

NDIS_STATUS ZevOidSetSigmaStaWirelessAddbaReject(PADAPTER pAd, PVENDOR_OID_REQUEST r) {
    // A non-zero byte starts the refusal and 0 lifts it. An empty buffer reads as 0, so it lifts
    // the refusal too.
    return SigmaSet(pAd, r, __func__, [&](PPORT pPort) {
        ULONG& ba = pPort->CommonCfg.BACapability;
        if (ByteOrZero(r, 0) != 0) {
            // Only the two policy bits are replaced. The auto bit keeps its value, so from 0x30000
            // the word goes to 0x50000.
            ba = (ba & ~kBaPolicyMask) | (kBaPolicyNone << kBaPolicyShift);
            // Every originator session with an associated peer goes, with a DELBA each (sent outside the
            // MAC-table lock).
            UCHAR wcids[MAX_NUM_OF_ACL_LIST];
            // The wcids are gathered under the lock and used after it. Entry pointers are not
            // kept, because the list may change once the lock is released. The bound on n keeps
            // the walk inside the array.
            ULONG n = 0;
            LOCK_STATE lockState;
            NdisAcquireReadWriteLock(&pAd->MacTabPool.MacTabLock, FALSE, &lockState);
            for (const MAC_TAB_ENTRY* e = pPort->MacTab.MacTabList.Head; e != nullptr && n < MAX_NUM_OF_ACL_LIST;
                 e = e->Next) {
                if (e->Aid != 0 && e->ValidAsCLI == 1) wcids[n++] = e->wcid;
            }
            NdisReleaseReadWriteLock(&pAd->MacTabPool.MacTabLock, &lockState);
            for (ULONG i = 0; i < n; i++) BATableTearORIEntry(pAd, pPort, 0, wcids[i], TRUE, TRUE);
        } else if (((ba & kBaPolicyMask) >> kBaPolicyShift) == kBaPolicyNone) {
            // Reached only when the policy is refusal, so a 0 leaves any other policy alone. From
            // 0x40000 the word becomes 0x30000: immediate policy plus the auto bit.
            ba = (ba & ~kBaPolicyMask) | (kBaPolicyImmediate << kBaPolicyShift) | kBaAutoBit;
            BaAutoManSwitch(pAd, pPort);
        }
    });
}

NDIS_STATUS ZevOidSetSigmaStaWirelessSgi(PADAPTER pAd, PVENDOR_OID_REQUEST r) {
    return SigmaSet(pAd, r, __func__, [&](PPORT pPort) {
        const UCHAR bandwidth = ByteOrZero(r, 0);
        const bool on = ByteOrZero(r, 1) != 0;
        COMMON_CFG& c = pPort->CommonCfg;
        // Byte 0 is the width in MHz and byte 1 the on/off choice. The Set mark is raised for off
        // as well, since it records that a choice was made, not which one. An unlisted width, or
        // an empty buffer read as 0, changes nothing and still succeeds.
        switch (bandwidth) {
            case 20:
                pAd->SigmaSgi20Set = 1;
                c.HtCapability.HtCapInfo = WithBits<USHORT>(c.HtCapability.HtCapInfo, kHtSgi20, on);
                break;
            case 40:
                pAd->SigmaSgi40Set = 1;
                c.HtCapability.HtCapInfo = WithBits<USHORT>(c.HtCapability.HtCapInfo, kHtSgi40, on);
                break;
            case 80:
                pAd->SigmaSgi80Set = 1;
                c.VhtCapability.VhtCapInfo = WithBits<ULONG>(c.VhtCapability.VhtCapInfo, kVhtSgi80, on);
                break;
            default:
                break;
        }
    });
}

NDIS_STATUS ZevOidSetSigmaStaWirelessStbcRx(PADAPTER pAd, PVENDOR_OID_REQUEST r) {
    return SigmaSet(pAd, r, __func__, [&](PPORT pPort) {
        const UCHAR n = ByteOrZero(r, 0);
        COMMON_CFG& c = pPort->CommonCfg;
        pAd->SigmaStbcRxSet = 1;
        // The same number is masked separately for the two field widths. A value of 2 puts 0x200
        // into all three words, and 0 or an absent byte clears the fields while the mark is still
        // raised.
        const auto ht = static_cast<USHORT>((n & 0x3) << 8);
        c.HtCapability.HtCapInfo = static_cast<USHORT>((c.HtCapability.HtCapInfo & ~kHtRxStbcMask) | ht);
        c.DesiredHtPhy.HtCapInfo = static_cast<USHORT>((c.DesiredHtPhy.HtCapInfo & ~kHtRxStbcMask) | ht);
        c.VhtCapability.VhtCapInfo =
            (c.VhtCapability.VhtCapInfo & ~kVhtRxStbcMask) | (static_cast<ULONG>(n & 0x7) << 8);
    });
}

NDIS_STATUS ZevOidSetSigmaStaWirelessTxspStream(PADAPTER pAd, PVENDOR_OID_REQUEST r) {
    return SigmaSet(pAd, r, __func__, [&](PPORT pPort) {
        // Only the low four bits are kept. The path count belongs to the adapter and is stored
        // before the two VHT calls, so that they run with the new value; they are made for the
        // requesting port only.
        pAd->HwCfg.AntCfgNic.field.TxPath = ByteOrZero(r, 0) & 0xF;
        VhtInitCapIE(pAd, pPort, FALSE);
        VhtInitOpIE(pAd, pPort, FALSE);
    });
}

NDIS_STATUS ZevOidSetSigmaStaWirelessRxspStream(PADAPTER pAd, PVENDOR_OID_REQUEST r) {
    return SigmaSet(pAd, r, __func__, [&](PPORT pPort) {
        // Same order as for the transmit paths: the count first, then the VHT calls.
        pAd->HwCfg.AntCfgNic.field.RxPath = ByteOrZero(r, 0) & 0xF;
        VhtInitCapIE(pAd, pPort, FALSE);
        VhtInitOpIE(pAd, pPort, FALSE);
    });
}

NDIS_STATUS ZevOidSetSigmaStaWirelessAmsdu(PADAPTER pAd, PVENDOR_OID_REQUEST r) {
    return SigmaSet(pAd, r, __func__, [&](PPORT pPort) {
        const UCHAR n = ByteOrZero(r, 0);
        DESIRED_HT_PHY& desired = pPort->CommonCfg.DesiredHtPhy;
        const UCHAR current = (desired.HtCapInfo & kHtAmsdu) != 0 ? 1 : 0;
        // When the byte already matches the setting, the client entries are not walked either. A
        // value above 1 never matches, and its lowest bit then decides: 2 means off, 3 means on.
        if (n == current) return;
        const bool on = (n & 1) != 0;
        desired.HtCapInfo = WithBits<USHORT>(desired.HtCapInfo, kHtAmsdu, on);
        LOCK_STATE lockState;
        NdisAcquireReadWriteLock(&pAd->MacTabPool.MacTabLock, FALSE, &lockState);
        for (MAC_TAB_ENTRY* e = pPort->MacTab.MacTabList.Head; e != nullptr; e = e->Next) {
            // The setting is copied into the flags of existing clients, so it does not wait for a
            // new association to reach them.
            if (e->ValidAsCLI == 1)
                e->ClientStatusFlags = WithBits<ULONG>(e->ClientStatusFlags, fCLIENT_STATUS_AMSDU_INUSED, on);
        }
        NdisReleaseReadWriteLock(&pAd->MacTabPool.MacTabLock, &lockState);
    });
}

NDIS_STATUS ZevOidSetSigmaStaWirelessWidth(PADAPTER pAd, PVENDOR_OID_REQUEST r) {
    return SigmaSet(pAd, r, __func__, [&](PPORT) {
        // The width is stored unchecked, with a mark beside it that tells a requested 0 from no
        // request.
        pAd->SigmaWidthSet = 1;
        pAd->SigmaWidth = ByteOrZero(r, 0);
    });
}

NDIS_STATUS ZevOidSetSigmaStaRfeature(PADAPTER pAd, PVENDOR_OID_REQUEST r) {
    return SigmaSet(pAd, r, __func__, [&](PPORT) {
        // Only a missing buffer leaves the setting alone. A buffer that is present but too short
        // stores 0 for each byte it lacks and raises the mark.
        if (r->InformationBuffer == nullptr) return;
        pAd->SigmaRfeatureSet = 1;
        pAd->SigmaRfeature[0] = ByteOrZero(r, 0);
        pAd->SigmaRfeature[1] = ByteOrZero(r, 1);
    });
}

NDIS_STATUS ZevOidSetSigmaStaResetDefault(PADAPTER pAd, PVENDOR_OID_REQUEST r) {
    return SigmaSet(pAd, r, __func__, [&](PPORT) {
        // Only marks are cleared here. The stored width and RF feature bytes, and the capability
        // bits changed by the other sets, keep their last values.
        pAd->SigmaWidthSet = 0;
        pAd->SigmaRfeatureSet = 0;
        pAd->SigmaStbcRxSet = 0;
        pAd->SigmaSgi80Set = 0;
        pAd->SigmaSgi40Set = 0;
        pAd->SigmaSgi20Set = 0;
        pAd->SigmaOpModeInAssocReq = 0;
    });
}

NDIS_STATUS ZevOidSetSigmaStaAddOpModeInAssocReq(PADAPTER pAd, PVENDOR_OID_REQUEST r) {
    return SigmaSet(pAd, r, __func__, [](PPORT) {});
}

NDIS_STATUS ZevOidSetSigmaStaSendOpModeNotificationAction(PADAPTER pAd, PVENDOR_OID_REQUEST r) {
    return SigmaSet(pAd, r, __func__, [&](PPORT) {
        UCHAR mode = 0;
        // The mode is the seventh byte, so a buffer shorter than 7 bytes succeeds without a trace
        // line.
        if (!ValueByte(r, 6, &mode)) return;
        // No notification frame is sent: the request only names what it would carry.
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_VENDOR, "%s: width %u, streams %u, type %u\n", __func__, mode & 0x3u,
                 (mode >> 2) & 0x7u, (mode >> 5) & 0x1u);
    });
}

NDIS_STATUS ZevOidSetSigmaBandwidthSignaling(PADAPTER pAd, PVENDOR_OID_REQUEST r) {
    // The field itself is handed to ValueByte, so an empty buffer keeps the earlier choice.
    // ByteOrZero would overwrite it with 0.
    return SigmaSet(pAd, r, __func__, [&](PPORT) { ValueByte(r, 0, &pAd->SigmaBwSignaling); });
}

NDIS_STATUS ZevOidSetSigmaStaWirelessDynamicSignalingBw80(PADAPTER pAd, PVENDOR_OID_REQUEST r) {
    // The chip has no dynamic bandwidth signalling to switch: the choice is only recorded.
    return SigmaSet(pAd, r, __func__, [&](PPORT) { ValueByte(r, 0, &pAd->SigmaDynBwSignaling80); });
}
