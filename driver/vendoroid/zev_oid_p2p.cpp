// The utility's Wi-Fi Direct and customer-feature requests: the configuration record and the persistent
// table (applied by the Wi-Fi Direct layer), the event object and the event record it reads, the link
// state and the Wi-Fi Direct port's address, one peer's disconnection, the IP address, the group
// passphrase (never traced), the persistent-group switch, the Greywing SSID lock and the Bluetooth radio
// status. The Wi-Fi Direct requests serve the own SoftAP too; the Greywing requests do not.
#include "driver/chip/led_ctrl.h"
#include "driver/frame/port.h"
#include "driver/oid/oid.h"
#include "driver/p2p/p2p_ctrl.h"
#include "driver/p2p/p2p_invite.h"
#include "driver/vendoroid/vendor_request.h"
#include "driver/vendoroid/vendoroid.h"
#include "platform/trace/trace.h"

namespace {

constexpr ULONG kP2pControlOwnPort = 0x04000000;  // bit 26: Wi-Fi Direct on a port of its own
// These two values are written to pAd->P2pPortMode when the utility registers its event object.
// Values 1 and 2 have no name here, but ZevOidSetP2pEvent tests for them and then leaves the mode
// as it is.
constexpr ULONG kP2pPortModeStation = 0;
constexpr ULONG kP2pPortModeOwnPort = 3;
// One number with three uses that must agree: the index into PortList, the port number kept in
// P2PCfg.PortNumber, and the port number reported in the address record.
constexpr UCHAR kP2pOwnPortNumber = 2;
// This has the same value as kEventRegistered but another use: it is written to the status fields
// once the utility has taken an event, while kEventRegistered is handed to P2pKeSetEvent.
constexpr UCHAR kEventTaken = 1;
constexpr UCHAR kEventRegistered = 1;
constexpr UCHAR kEventNeedSetting = 11;
constexpr UCHAR kEventPeerRequest = 23;
constexpr UCHAR kEventResendGroup = 22;
constexpr UCHAR kEventError = 21;  // a Wi-Fi Direct procedure failed; P2PCfg.ErrorCode says why
constexpr UCHAR kEventGroupKeyReady = 18;
constexpr UCHAR kConfigModeFirstFamilyEnd = 32;
constexpr UCHAR kLedEventBtStatus = 0;

// The Wi-Fi Direct port of its own (port 2) when the adapter has one running.
PPORT OwnP2pPort(PADAPTER pAd) {
    // Index 2 exists only with three or more ports, so the count is tested before PortList is
    // read. A missing, null or inactive port all give nullptr, and callers need not tell them
    // apart.
    if (pAd->NumberOfPorts <= 2) return nullptr;
    PPORT p = pAd->PortList[kP2pOwnPortNumber];
    return p != nullptr && p->bActive ? p : nullptr;
}

// The Greywing handlers call this before they check the length, so on the own SoftAP even a badly
// sized request gets NDIS_STATUS_INVALID_OID.
NDIS_STATUS RefuseOwnSoftAp(PPORT pPort) {
    return pPort->PortSubtype == PORTSUBTYPE_DRIVER_AP ? NDIS_STATUS_INVALID_OID : NDIS_STATUS_SUCCESS;
}

}  // namespace

NDIS_STATUS ZevOidSetP2pConfig(PADAPTER pAd, PVENDOR_OID_REQUEST r) {
    return ZevOidSet(pAd, r, __func__, 0, [&](PPORT pPort) {
        const NDIS_STATUS len = ZevOidCheckLength(r, sizeof(P2P_CONFIG_RECORD), TRUE, FALSE);
        if (len != NDIS_STATUS_SUCCESS) return len;
        // The handler checks only the length; the contents of the record are judged by the Wi-Fi
        // Direct layer, whose status goes back unchanged.
        return P2pSetConfigFromOid(pAd, pPort, r->InformationBufferLength, r->InformationBuffer);
    });
}

NDIS_STATUS ZevOidSetP2pPerstTab(PADAPTER pAd, PVENDOR_OID_REQUEST r) {
    return ZevOidSet(pAd, r, __func__, 0, [&](PPORT pPort) {
        const NDIS_STATUS len = ZevOidCheckLength(r, ZEV_P2P_PERST_TAB_LEN, TRUE, FALSE);
        if (len != NDIS_STATUS_SUCCESS) return len;
        // In configuration modes of 32 and above the table is accepted but dropped, so success
        // does not prove that it was stored. Modes 0 to 31 go on to P2pPerstTabSet.
        if (pPort->P2PCfg.P2pConfigMode >= kConfigModeFirstFamilyEnd) return NDIS_STATUS_SUCCESS;
        // A table the Wi-Fi Direct layer refuses (a count above its eight entries) was not taken.
        return P2pPerstTabSet(pAd, static_cast<const UCHAR*>(r->InformationBuffer), r->InformationBufferLength)
                   ? NDIS_STATUS_SUCCESS
                   : NDIS_STATUS_INVALID_DATA;
    });
}

NDIS_STATUS ZevOidQueryP2pStatus(PADAPTER pAd, PVENDOR_OID_REQUEST r) {
    // The record lives outside the lambda because a.pData still points at it when the body returns
    // to ZevOidQuery. A local of the lambda would be gone by then.
    UCHAR record[ZEV_P2P_STATUS_LEN];
    return ZevOidQuery(pAd, r, __func__, 0, [&](PPORT pPort, VENDOR_QUERY_ANSWER& a) {
        const NDIS_STATUS len = ZevOidCheckLength(r, ZEV_P2P_STATUS_LEN, TRUE, TRUE);
        if (len != NDIS_STATUS_SUCCESS) return len;
        const P2P_CFG& c = pPort->P2PCfg;
        // Bytes 2 and 3 are never filled, and byte 1 only with event 21, so zeroing keeps stale
        // stack bytes out of the answer.
        PlatformZeroMemory(record, sizeof(record));
        record[0] = c.P2pStatusCode;
        // With event 21 the utility reads why in the byte after the event code.
        if (c.P2pStatusCode == kEventError) record[1] = c.ErrorCode;
        // The layout is packed from byte 4: the status address takes bytes 4 to 9, the event
        // peer's address 10 to 15, and the status data starts at 16. Changing one offset moves
        // what the utility reads.
        PlatformMoveMemory(record + 4, c.P2pStatusAddr, MAC_ADDR_LEN);
        PlatformMoveMemory(record + 10, c.EventPeerAddr, MAC_ADDR_LEN);
        PlatformMoveMemory(record + 16, c.P2pStatusData, sizeof(c.P2pStatusData));
        a.pData = record;
        a.Length = sizeof(record);
        return NDIS_STATUS_SUCCESS;
    });
}

NDIS_STATUS ZevOidQueryWifiDirectLinkstate(PADAPTER pAd, PVENDOR_OID_REQUEST r) {
    return ZevOidQuery(pAd, r, __func__, 0, [&](PPORT pPort, VENDOR_QUERY_ANSWER& a) {
        // Once an event object has been registered for port 2 the mode is 3, and this query fails
        // instead of answering with the link state of the requesting port.
        if (pAd->P2pPortMode == kP2pPortModeOwnPort) return NDIS_STATUS_FAILURE;
        a.Value = pPort->P2PCfg.WifiDirectLinkState;
        return NDIS_STATUS_SUCCESS;
    });
}

NDIS_STATUS ZevOidQueryP2pMacInfo(PADAPTER pAd, PVENDOR_OID_REQUEST r) {
    UCHAR info[ZEV_P2P_MAC_INFO_LEN];
    return ZevOidQuery(pAd, r, __func__, 0, [&](PPORT, VENDOR_QUERY_ANSWER& a) {
        const NDIS_STATUS len = ZevOidCheckLength(r, ZEV_P2P_MAC_INFO_LEN, TRUE, TRUE);
        if (len != NDIS_STATUS_SUCCESS) return len;
        PlatformZeroMemory(info, sizeof(info));
        // Without a running port 2 the query still succeeds, with a record of zeros. With one,
        // byte 0 is 1, byte 4 is 2 and the address starts at byte 8, so byte 0 tells the utility
        // whether the address means anything.
        if (PPORT p = OwnP2pPort(pAd); p != nullptr) {
            info[0] = 1;
            info[4] = kP2pOwnPortNumber;
            PlatformMoveMemory(info + 8, p->CurrentAddress, MAC_ADDR_LEN);
        }
        a.pData = info;
        a.Length = sizeof(info);
        return NDIS_STATUS_SUCCESS;
    });
}

NDIS_STATUS ZevOidSetP2pEvent(PADAPTER pAd, PVENDOR_OID_REQUEST r) {
    return ZevOidSet(pAd, r, __func__, 0, [&](PPORT pPort) {
        // In modes 1 and 2 the request succeeds before the buffer is looked at, and no event
        // object is registered.
        if (pAd->P2pPortMode == 1 || pAd->P2pPortMode == 2) return NDIS_STATUS_SUCCESS;
        // The port's own control word picks the mode: with bit 26 set the result is mode 3 and
        // port number 2, which needs port 2 to be running; with it clear the result is mode 0 and
        // port number 0.
        const bool ownPort = (pPort->CommonCfg.P2pControl & kP2pControlOwnPort) != 0;
        if (ownPort && OwnP2pPort(pAd) == nullptr) return NDIS_STATUS_INVALID_OID;
        // A null buffer is answered here with NDIS_STATUS_FAILURE, ahead of the length check and
        // its own status codes.
        if (r->InformationBuffer == nullptr) return NDIS_STATUS_FAILURE;
        // The handle is a 32-bit word: a shorter buffer does not hold one.
        const NDIS_STATUS len = ZevOidCheckLength(r, sizeof(ULONG), FALSE, TRUE);
        if (len != NDIS_STATUS_SUCCESS) return len;
        pAd->P2pPortMode = ownPort ? kP2pPortModeOwnPort : kP2pPortModeStation;
        pPort->P2PCfg.PortNumber = ownPort ? kP2pOwnPortNumber : 0;
        if (!P2pRegisterUserEvent(pAd, pPort, ZevOidBufferUlong(r, 0))) return NDIS_STATUS_INVALID_OID;
        // The first event is raised only after P2pRegisterUserEvent has accepted the handle, since
        // before that there is no object of this registration to signal.
        P2pKeSetEvent(pAd, pPort, kEventRegistered);
        return NDIS_STATUS_SUCCESS;
    });
}

NDIS_STATUS ZevOidSetP2pEventReady(PADAPTER pAd, PVENDOR_OID_REQUEST r) {
    return ZevOidSet(pAd, r, __func__, 0, [&](PPORT pPort) {
        const NDIS_STATUS len = ZevOidCheckLength(r, sizeof(ULONG), FALSE, FALSE);
        if (len != NDIS_STATUS_SUCCESS) return len;
        // Only the value 1 acknowledges an event; any other value succeeds and changes nothing.
        if (ZevOidBufferUlong(r, 0) != 1) return NDIS_STATUS_SUCCESS;
        P2P_CFG& c = pPort->P2PCfg;
        c.P2pCounter.CounterAftrSetEvent = 0xFFFFFFFF;
        // From here ZevOidQueryP2pStatus reports code 1 until another status is stored. An error
        // code is then no longer copied into byte 1, because that happens only with code 21.
        c.P2pStatusCode = kEventTaken;
        // Events 11 and 23 end with the acknowledgement, so the pending peer request is released
        // and the type is overwritten. Event 22 keeps its type and changes only the DPID timeout
        // counter; other types need nothing more.
        if (c.P2pEventType == kEventNeedSetting || c.P2pEventType == kEventPeerRequest) {
            c.bPeerReqPending = 0;
            c.P2pEventType = kEventTaken;
        } else if (c.P2pEventType == kEventResendGroup) {
            c.P2pCounter.CounterDpidTimeout = 0xFFFFFFFF;
        }
        return NDIS_STATUS_SUCCESS;
    });
}

NDIS_STATUS ZevOidSetP2pDisconnectPerConnection(PADAPTER pAd, PVENDOR_OID_REQUEST r) {
    return ZevOidSet(pAd, r, __func__, 0, [&](PPORT pPort) {
        const NDIS_STATUS len = ZevOidCheckLength(r, MAC_ADDR_LEN, TRUE, FALSE);
        if (len != NDIS_STATUS_SUCCESS) return len;
        const NTSTATUS st = P2pDisconnectOneConnection(pAd, pPort, r->InformationBufferLength,
                                                       static_cast<const UCHAR*>(r->InformationBuffer));
        // NT_SUCCESS also covers codes such as STATUS_PENDING. Folding them into
        // NDIS_STATUS_SUCCESS keeps the request from being taken as pended; failures pass through
        // as they are.
        return NT_SUCCESS(st) ? NDIS_STATUS_SUCCESS : static_cast<NDIS_STATUS>(st);
    });
}

NDIS_STATUS ZevOidSetP2pIp(PADAPTER pAd, PVENDOR_OID_REQUEST r) {
    return ZevOidSet(pAd, r, __func__, 0, [&](PPORT pPort) {
        // The Wi-Fi Direct device port is consulted only to see whether the feature is enabled;
        // the address itself goes to the requesting port. With no control block, no device port or
        // a disabled one, the request succeeds without storing anything, even if its buffer is too
        // short.
        PPORT pDevice = pAd->pP2pCtrll != nullptr ? pAd->pP2pCtrll->pP2pDevicePort : nullptr;
        if (pDevice == nullptr || pDevice->P2PCfg.P2PDiscoProvState == P2P_DISABLE) return NDIS_STATUS_SUCCESS;
        const NDIS_STATUS len = ZevOidCheckLength(r, sizeof(ULONG), FALSE, FALSE);
        if (len != NDIS_STATUS_SUCCESS) return len;
        pPort->P2PCfg.P2pIp = ZevOidBufferUlong(r, 0);
        // Any value is accepted, 0 included, so this flag and not the address records that one was
        // given.
        pPort->P2PCfg.bP2pIpSet = 1;
        return NDIS_STATUS_SUCCESS;
    });
}

NDIS_STATUS ZevOidSetP2pGoPassphrase(PADAPTER pAd, PVENDOR_OID_REQUEST r) {
    return ZevOidSet(pAd, r, __func__, 0, [&](PPORT pPort) {
        const NDIS_STATUS len = ZevOidCheckLength(r, ZEV_P2P_PASSPHRASE_LEN, TRUE, FALSE);
        if (len != NDIS_STATUS_SUCCESS) return len;
        const auto* pIn = static_cast<const UCHAR*>(r->InformationBuffer);
        // The passphrase fills bytes 0 to 63 and its length is the 32-bit word at byte 64. A
        // length of 0 or above 64 is answered with success, but the old passphrase stays.
        const ULONG keyLen = ZevOidBufferUlong(r, 64);
        if (keyLen == 0 || keyLen > 64) return NDIS_STATUS_SUCCESS;
        P2P_CFG& c = pPort->P2PCfg;
        const bool groupOwner = c.P2PConnectState == P2P_GO_ASSOC_AUTH || c.P2PConnectState >= P2P_I_AM_GO_OP;
        // The comparison must come before the copy below, after which old and new would be the
        // same. The bytes are compared only when the lengths match, so going from 8 to 10
        // characters counts as a change at once. The flag is only ever set here, not cleared.
        if (groupOwner) {
            const ULONG shorter = keyLen < c.GoPassphraseLen ? keyLen : c.GoPassphraseLen;
            if (keyLen != c.GoPassphraseLen || !PlatformEqualMemory(pIn, c.GoPassphrase, shorter))
                c.bGoPassphraseChanged = 1;
        }
        // The whole field is copied, including what follows the passphrase in the record, so
        // GoPassphraseLen alone marks where it ends.
        PlatformMoveMemory(c.GoPassphrase, pIn, sizeof(c.GoPassphrase));
        c.GoPassphraseLen = static_cast<UCHAR>(keyLen);
        c.bGoPassphraseFromUser = 1;
        const bool operating = c.P2PConnectState >= P2P_I_AM_GO_OP || c.GoIntent == P2P_GO_INTENT_AUTONOMOUS;
        // The SSID is put into the first WSC profile before event 18 is raised, so that whoever
        // the event wakes finds it there. An autonomous group owner counts as operating even if
        // its connect state has not reached P2P_I_AM_GO_OP.
        if (operating && c.Dpid == P2P_DPID_NONE) {
            WSC_PROFILE& p = pPort->WscControl.WscProfile.Profile[0];
            PlatformMoveMemory(p.SSID.Ssid, c.SSID, sizeof(p.SSID.Ssid));
            // A stored length larger than the array is cut to the array's size, so the profile
            // never claims more bytes than the SSID field holds.
            p.SSID.SsidLength = c.SsidLength <= sizeof(c.SSID) ? c.SsidLength : sizeof(c.SSID);
            P2pKeSetEvent(pAd, pPort, kEventGroupKeyReady);
        }
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_VENDOR, "%s: group passphrase of %u characters taken\n", __func__,
                 static_cast<unsigned>(keyLen));
        return NDIS_STATUS_SUCCESS;
    });
}

NDIS_STATUS ZevOidQueryP2pPersist(PADAPTER pAd, PVENDOR_OID_REQUEST r) {
    return ZevOidQuery(pAd, r, __func__, 0, [&](PPORT pPort, VENDOR_QUERY_ANSWER& a) {
        const NDIS_STATUS len = ZevOidCheckLength(r, sizeof(ULONG), TRUE, TRUE);
        if (len != NDIS_STATUS_SUCCESS) return len;
        a.Value = (pPort->CommonCfg.P2pControl & P2P_CONTROL_ENABLE_PRESISTENT) != 0 ? 1 : 0;
        return NDIS_STATUS_SUCCESS;
    });
}

NDIS_STATUS ZevOidSetP2pPersist(PADAPTER pAd, PVENDOR_OID_REQUEST r) {
    return ZevOidSet(pAd, r, __func__, 0, [&](PPORT pPort) {
        const NDIS_STATUS len = ZevOidCheckLength(r, sizeof(ULONG), FALSE, FALSE);
        if (len != NDIS_STATUS_SUCCESS) return len;
        // This is a reference into the port's control word, so the updates below take effect in
        // place and leave the other bits, such as the one for a port of its own, untouched.
        ULONG& ctl = pPort->CommonCfg.P2pControl;
        // Only bit 0 of the word counts: 1 and 3 switch persistent groups on, 0 and 2 switch them
        // off.
        if ((ZevOidBufferUlong(r, 0) & 1) != 0) {
            ctl |= P2P_CONTROL_ENABLE_PRESISTENT;
        } else {
            ctl &= ~P2P_CONTROL_ENABLE_PRESISTENT;
        }
        // A pending peer request is dropped whichever way the switch goes, even if the setting did
        // not change.
        pPort->P2PCfg.bPeerReqPending = 0;
        P2pShowP2pControl(pAd, pPort);
        return NDIS_STATUS_SUCCESS;
    });
}

NDIS_STATUS ZevOidQueryGreywingSsid(PADAPTER pAd, PVENDOR_OID_REQUEST r) {
    UCHAR ssid[ZEV_SSID_RECORD_LEN];
    return ZevOidQuery(pAd, r, __func__, 0, [&](PPORT pPort, VENDOR_QUERY_ANSWER& a) {
        const NDIS_STATUS gate = RefuseOwnSoftAp(pPort);
        if (gate != NDIS_STATUS_SUCCESS) return gate;
        const NDIS_STATUS len = ZevOidCheckLength(r, ZEV_SSID_RECORD_LEN, TRUE, TRUE);
        if (len != NDIS_STATUS_SUCCESS) return len;
        PlatformZeroMemory(ssid, sizeof(ssid));
        // With the lock off the answer is all zeros, which reads as an SSID of length 0, even
        // though an earlier name may still be in GreywingSsid.
        if (pAd->GreywingEnable) {
            const GREYWING_SSID& g = pAd->GreywingSsid;
            // The stored length is capped at the array's size before it bounds the copy. An SSID
            // of 5 characters gives the word 5 in bytes 0 to 3 and the name in bytes 4 to 8.
            const ULONG n = g.SsidLength <= sizeof(g.Ssid) ? g.SsidLength : sizeof(g.Ssid);
            PlatformMoveMemory(ssid, &n, sizeof(n));
            PlatformMoveMemory(ssid + 4, g.Ssid, n);
        }
        a.pData = ssid;
        a.Length = sizeof(ssid);
        return NDIS_STATUS_SUCCESS;
    });
}

NDIS_STATUS ZevOidSetGreywingSsid(PADAPTER pAd, PVENDOR_OID_REQUEST r) {
    return ZevOidSet(pAd, r, __func__, 0, [&](PPORT pPort) {
        const NDIS_STATUS gate = RefuseOwnSoftAp(pPort);
        if (gate != NDIS_STATUS_SUCCESS) return gate;
        const NDIS_STATUS len = ZevOidCheckLength(r, ZEV_SSID_RECORD_LEN, TRUE, FALSE);
        if (len != NDIS_STATUS_SUCCESS) return len;
        const ULONG ssidLen = ZevOidBufferUlong(r, 0);
        // An SSID longer than any is refused before the link is touched.
        if (ssidLen > MAX_LEN_OF_SSID) return NDIS_STATUS_INVALID_LENGTH;
        NDIS_STATUS status = NDIS_STATUS_SUCCESS;
        // An existing link is dropped before the lock changes, also when the request only clears
        // the lock. The lock is then updated whatever DisconnectRequest returned, and that status
        // becomes the answer.
        if ((pPort->OpStatusFlags & (fOP_STATUS_INFRA_ON | fOP_STATUS_ADHOC_ON)) != 0) {
            pAd->bKeepDepartingNetwork = 0;
            // These locals take the byte counts of the disconnection, so the counts of the
            // utility's own request are not overwritten.
            ULONG read = 0;
            ULONG needed = 0;
            status = DisconnectRequest(pAd, pPort, &read, &needed, 0);
        }
        GREYWING_SSID& g = pAd->GreywingSsid;
        // Length 0 is the way to remove the lock. Only the enable flag is cleared, so readers of
        // GreywingSsid must test GreywingEnable first.
        if (ssidLen == 0) {
            pAd->GreywingEnable = 0;
        } else {
            pAd->GreywingEnable = 1;
            g.SsidLength = ssidLen;
            // Clearing the array first keeps the tail of a longer earlier SSID from staying behind
            // a shorter new one.
            PlatformZeroMemory(g.Ssid, sizeof(g.Ssid));
            PlatformMoveMemory(g.Ssid, static_cast<const UCHAR*>(r->InformationBuffer) + 4, ssidLen);
        }
        return status;
    });
}

NDIS_STATUS ZevOidSetCustomerBtRadioStatus(PADAPTER pAd, PVENDOR_OID_REQUEST r) {
    return ZevOidSet(pAd, r, __func__, 0, [&](PPORT pPort) {
        const NDIS_STATUS len = ZevOidCheckLength(r, sizeof(ULONG), TRUE, TRUE);
        if (len != NDIS_STATUS_SUCCESS) return len;
        const ULONG v = ZevOidBufferUlong(r, 0);
        if (pPort->CustomerBtRadioStatus != v) pPort->CustomerBtRadioStatus = v;
        // The LED event is raised on every accepted request, also when the status is the same as
        // before, and after the store so that the new value is already in place.
        LedCtrlSetEvent(pAd, kLedEventBtStatus);
        return NDIS_STATUS_SUCCESS;
    });
}
