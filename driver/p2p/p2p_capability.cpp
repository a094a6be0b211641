// The utility's Wi-Fi Direct control word turned into the advertised capabilities, extended listen timing
// and configuration methods; the default configuration method; the test-bed status record; the client
// port's group-owner WCID; and the byte-wise address comparison of crossed GO negotiations. All run in the
// caller's context (MLME, OID request or the P2P command thread).
#include "driver/frame/port.h"
#include "driver/p2p/p2p_ctrl.h"
#include "driver/softap/mac_table.h"
#include "driver/wps/wsc_msg_build.h"
#include "platform/trace/trace.h"

namespace {

// Keeps a port's Wi-Fi Direct settings in step with its control word and its link.
// P2pApplyP2pControl turns the word into capability bits and configuration methods in P2PCfg, from
// which the Device Info attribute is built, and copies methods and password ID into the WPS
// registration data. P2PInitSigmaParam resets the status record and P2pUpdateSigmaStatus later
// fills it from the port's current state. At link-up P2pCopySettingsWhenLinkup moves the joined
// network's parameters into the port, using P2pGetClientWcid to find or create the group owner's
// table entry.
constexpr UCHAR kDevCapServiceDisco = 0x01;
constexpr UCHAR kDevCapClientDisco = 0x02;
constexpr UCHAR kDevCapConcurrent = 0x04;
constexpr UCHAR kDevCapInfraManaged = 0x08;
constexpr UCHAR kDevCapInvitation = 0x20;
constexpr UCHAR kGrpCapPersistent = 0x02;
constexpr UCHAR kGrpCapIntraBss = 0x08;
constexpr UCHAR kGrpCapCrossConnect = 0x10;
constexpr UCHAR kGrpCapPersistentReconnect = 0x20;

constexpr USHORT kMethodLabel = 0x0004;
constexpr USHORT kMethodDisplay = 0x0008;
constexpr USHORT kMethodPbc = 0x0080;
constexpr USHORT kMethodKeypad = 0x0100;
// Combines to 0x0188; the label method is not part of it.
constexpr USHORT kMethodAll = kMethodKeypad | kMethodPbc | kMethodDisplay;
constexpr USHORT kDevPwdIdPin = 0x0000;
constexpr USHORT kDevPwdIdUser = 0x0001;
constexpr USHORT kDevPwdIdPbc = 0x0004;

// Clearing matters as much as setting: a bit left by an earlier call goes away once its control
// bit is off.
void SetBit(UCHAR& v, UCHAR bit, bool on) { v = on ? static_cast<UCHAR>(v | bit) : static_cast<UCHAR>(v & ~bit); }

// The mask keeps three bits, so the result is 0 to 7 and each switch on it needs a default.
ULONG Selector(const PORT* pPort) { return (pPort->CommonCfg.P2pControl >> P2P_CONTROL_CONFIG_METHOD_SHIFT) & 7; }

}  // namespace

void P2pApplyP2pControl(PADAPTER pAd, PPORT pPort) {
    P2P_CFG& c = pPort->P2PCfg;
    const ULONG ctl = pPort->CommonCfg.P2pControl;
    if (ctl & P2P_CONTROL_ENABLE_PRESISTENT) {
        c.GrpCap |= kGrpCapPersistent | kGrpCapPersistentReconnect;
        c.Capability |= kDevCapInvitation;
        // These fields are set only while the persistent bit is on and keep their values
        // otherwise. The Extended Listen Timing attribute is written from its own constants, so a
        // change here does not reach it.
        c.ExtListenInterval = 4000;
        c.ExtListenPeriod = 1000;
    } else {
        c.GrpCap &= static_cast<UCHAR>(~(kGrpCapPersistent | kGrpCapPersistentReconnect));
    }
    SetBit(c.Capability, kDevCapClientDisco, (ctl & P2P_CONTROL_CLIENT_DISCO) != 0);
    SetBit(c.Capability, kDevCapInvitation, (ctl & P2P_CONTROL_INVITATION) != 0);
    SetBit(c.Capability, kDevCapInfraManaged, (ctl & P2P_CONTROL_MANAGED) != 0);
    SetBit(c.Capability, kDevCapServiceDisco, (ctl & P2P_CONTROL_SERVICE_DISCO) != 0);
    SetBit(c.GrpCap, kGrpCapIntraBss, (ctl & P2P_CONTROL_INTRA_BSS) != 0);
    // The sense is inverted: allowing traffic between clients means switching the no-forwarding
    // flag off.
    pPort->ApNoForwarding = (ctl & P2P_CONTROL_INTRA_BSS) != 0 ? 0 : 1;
    if (pAd->OpMode == 3 && pPort->PortSubtype == PORTSUBTYPE_P2PGO) {
        if (ctl & P2P_CONTROL_CROSS_CONNECT) c.GrpCap &= kGrpCapCrossConnect;
        SetBit(c.GrpCap, kGrpCapCrossConnect, c.ICSStatus == 1);
        c.Capability |= kDevCapConcurrent;
    } else {
        // Both bits are taken back, so a port that no longer meets the condition does not go on
        // advertising what an earlier call set.
        c.Capability &= static_cast<UCHAR>(~kDevCapConcurrent);
        c.GrpCap &= static_cast<UCHAR>(~kGrpCapCrossConnect);
    }
    // The advertised methods, and the methods and password ID of both WPS device-information blocks (stored
    // big-endian, as sent).
    USHORT wscMethods = kMethodPbc;
    // Push button is the preset for the WPS blocks. Selector 4 and the default case leave it
    // alone, so with selector 5 the device advertises 0x0188 while both blocks carry 0x0080 and
    // password ID 4.
    USHORT wscPwdId = kDevPwdIdPbc;
    switch (Selector(pPort)) {
        case 2:
            c.ConfigMethod = wscMethods = kMethodDisplay;
            wscPwdId = kDevPwdIdPin;
            break;
        case 0:
            c.ConfigMethod = wscMethods = kMethodKeypad;
            wscPwdId = kDevPwdIdUser;
            break;
        case 1:
            c.ConfigMethod = wscMethods = kMethodLabel;
            wscPwdId = kDevPwdIdPin;
            break;
        case 4:
            c.ConfigMethod = kMethodPbc;
            break;
        default:
            c.ConfigMethod = kMethodAll;
            break;
    }
    REG_DATA& reg = pPort->WscControl.RegData;
    // Enrollee and registrar blocks get the same pair, so the announced method does not depend on
    // which role the port takes later.
    WscStoreBe16(&reg.EnrolleeInfo.ConfigMethods, wscMethods);
    WscStoreBe16(&reg.EnrolleeInfo.DevPwdId, wscPwdId);
    WscStoreBe16(&reg.RegistrarInfo.ConfigMethods, wscMethods);
    WscStoreBe16(&reg.RegistrarInfo.DevPwdId, wscPwdId);
}

// Sets only the advertised method in P2PCfg; the WPS blocks and the capability bits stay as they
// are.
void P2pSetDefaultConfigMethod(PADAPTER, PPORT pPort) {
    P2P_CFG& c = pPort->P2PCfg;
    switch (Selector(pPort)) {
        case 2:
            c.ConfigMethod = kMethodDisplay;
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P, " Display = %x \n", c.ConfigMethod);
            break;
        case 3:
            c.ConfigMethod = kMethodKeypad;
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P, " Keypad = %x \n", c.ConfigMethod);
            break;
        case 1:
            c.ConfigMethod = kMethodLabel;
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P, " use Label = %x \n", c.ConfigMethod);
            break;
        case 4:
            c.ConfigMethod = kMethodPbc;
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P, "Default use PBC = %x \n", c.ConfigMethod);
            break;
        default:
            c.ConfigMethod = kMethodAll;
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P, "Default all support = %x \n", c.ConfigMethod);
            break;
    }
}

void P2pUpdateSigmaStatus(PADAPTER, PPORT pPort, UCHAR Rule) {
    SIGMA_P2P_STATUS& s = pPort->P2PCfg.SigmaP2pStatus;
    PlatformMoveMemory(s.Bssid, pPort->PortCfg.Bssid, sizeof(s.Bssid));
    // The whole field is zeroed first, so a shorter SSID leaves no tail of the previous one
    // behind.
    PlatformZeroMemory(s.Ssid, sizeof(s.Ssid));
    // A length beyond the record's field is cut to the field size, which bounds the copy and is
    // also the length stored.
    const UCHAR len = pPort->PortCfg.SsidLen <= sizeof(s.Ssid) ? pPort->PortCfg.SsidLen : sizeof(s.Ssid);
    PlatformMoveMemory(s.Ssid, pPort->PortCfg.Ssid, len);
    s.SsidLen = len;
    s.Rule = Rule;
    // Replaces the raw selector that P2PInitSigmaParam left in this field with the method bit
    // mask.
    s.ConfigMethod = pPort->P2PCfg.ConfigMethod;
    s.ConnectState = static_cast<UCHAR>(pPort->P2PCfg.P2PConnectState);
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P,
             "P2P: Update Sigma Status to State=%s, SsidLen=%d, ConfigMethod=%s, Rule=%d\n",
             P2pDecodeState(s.ConnectState), s.SsidLen, P2pDecodeConfigMethod(s.ConfigMethod), Rule);
}

void P2PInitSigmaParam(PADAPTER, PPORT pPort) {
    P2P_CFG& c = pPort->P2PCfg;
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P, "P2PInitSigmaParam==> intent = %d \n", c.GoIntent);
    const bool autonomous = c.GoIntent == P2P_GO_INTENT_AUTONOMOUS;
    if (autonomous) {
        // The negotiation data after the record stays for the autonomous group owner.
        UCHAR keep[sizeof(c.SigmaP2pStatus.NegoData)];
        PlatformMoveMemory(keep, c.SigmaP2pStatus.NegoData, sizeof(keep));
        PlatformZeroMemory(&c.SigmaP2pStatus, sizeof(c.SigmaP2pStatus));
        PlatformMoveMemory(c.SigmaP2pStatus.NegoData, keep, sizeof(keep));
    } else {
        PlatformZeroMemory(&c.SigmaP2pStatus, sizeof(c.SigmaP2pStatus));
    }
    // Holds the selector number from 0 to 7 at this point, not a method mask. It must come after
    // the clearing above, which would wipe it.
    c.SigmaP2pStatus.ConfigMethod = static_cast<USHORT>(Selector(pPort));
    c.P2pMsConfigMethod = 0xFFFF;
    c.bPendingNoA = 0;
    // With the autonomous intent this setting survives the reset, as the negotiation data does.
    if (!autonomous) c.SigmaNoATestbed = 0;
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P, "P2PInitSigmaParam==>  %d \n", c.SigmaP2pStatus.ConfigMethod);
}

// Returns the table index of the group owner's entry, and creates that entry if the lookup finds
// none, so a call can change the MAC table. 255 stands for no entry: a null port, port number 0, a
// port that is not a P2P client, or a failed insert.
UCHAR P2pGetClientWcid(ADAPTER* pAd, PORT* pPort) {
    if (pPort == nullptr || pPort->PortNumber == 0 || pPort->PortType != PORT_TYPE_P2P_CLIENT) return 255;
    const UCHAR wcid = MacTabGetWcidByRole(pPort, ROLE_WLANIDX_P2P_GO);
    if (wcid != 255) return wcid;
    PMAC_TAB_ENTRY pEntry = MacTableInsertEntry(pAd, pPort, pPort->CurrentAddress, FALSE);
    if (pEntry == nullptr) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_P2P, "%s:%d Error. pWcidMacTabEntry is NULL\n", __func__, __LINE__);
        return 255;
    }
    // The new entry gets the role that the lookup above searches for, so later calls can find it
    // instead of inserting another.
    pEntry->WlanIdxRole = ROLE_WLANIDX_P2P_GO;
    return pEntry->wcid;
}

void P2pCopySettingsWhenLinkup(PADAPTER pAd, PPORT pPort) {
    // This runs before the check for an active client port, so an entry may be created even when
    // nothing is copied afterwards.
    const UCHAR wcid = P2pGetClientWcid(pAd, pPort);
    PMAC_TAB_ENTRY pEntry = MacTabFindEntryByWcid(pPort, wcid);
    if (pEntry == nullptr) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_P2P, "%s(), Line:%d, Mac Entry is NULL  Wcid = %d\n", __func__, __LINE__,
                 wcid);
        return;
    }
    if (!(pPort->bActive && pPort->PortType == PORT_TYPE_P2P_CLIENT)) return;
    const MLME_AUX& aux = pPort->MlmeAux;
    // The length is cut to the size of the destination, and the same value bounds the copy.
    const UCHAR ssidLen = aux.SsidLen <= sizeof(pPort->PortCfg.Ssid) ? aux.SsidLen : sizeof(pPort->PortCfg.Ssid);
    pPort->PortCfg.SsidLen = ssidLen;
    PlatformMoveMemory(pPort->PortCfg.Ssid, aux.Ssid, ssidLen);
    PlatformMoveMemory(pPort->PortCfg.Bssid, aux.Bssid, 6);
    pPort->CommonCfg.BeaconPeriod = aux.BeaconPeriod;
    // The supported and extended rates are joined into one list: 8 and 4 rates give 12, with the
    // extended ones starting at index 8.
    const ULONG total = ULONG{aux.SupRateLen} + aux.ExtRateLen;
    constexpr ULONG kMaxRates = sizeof(pEntry->SupRate);
    if (total > kMaxRates || aux.SupRateLen > kMaxRates) {
        // A list that does not fit is dropped as a whole, not cut short, and a length of 0 marks
        // that no rates were taken over.
        pEntry->SupRateLen = 0;
    } else {
        pEntry->SupRateLen = static_cast<UCHAR>(total);
        PlatformMoveMemory(pEntry->SupRate, aux.SupRate, aux.SupRateLen);
        PlatformMoveMemory(pEntry->SupRate + aux.SupRateLen, aux.ExtRate, aux.ExtRateLen);
        pEntry->SupRateLen2 = static_cast<UCHAR>(total);
    }
    // Bytes 3 and 4 of the HT capabilities are the first two of the MCS set, after two bytes of
    // capability info and one of A-MPDU parameters.
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P, "%s: RateLen=%d. MCSSet[0]=0x%2x. MCSSet[1]=0x%2x \n", __func__,
             pEntry->SupRateLen, pEntry->HtCapability[3], pEntry->HtCapability[4]);
}

// Compares the addresses position by position. The first byte of pSecond that is below its
// counterpart in pFirst decides for FALSE; equal addresses give TRUE.
BOOLEAN P2pAddrNotLess(const UCHAR* pFirst, const UCHAR* pSecond) {
    for (int i = 0; i < 6; ++i)
        if (pSecond[i] < pFirst[i]) return FALSE;
    return TRUE;
}
