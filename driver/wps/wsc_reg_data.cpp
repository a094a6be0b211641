// The registration data of a port's exchange: its set-up at the start of a session
// (WscInitRegistrarPair) and the own device information of a WPS element (WscSetDevInfo).
#include "driver/frame/platform_memory.h"
#include "driver/p2p/p2p_ctrl.h"
#include "driver/security/crypto/dh.h"
#include "driver/wps/wps.h"
#include "driver/wps/wsc_msg_build.h"
#include "platform/trace/trace.h"

namespace {

// Describes this device to a WPS peer by filling a WSC_DEV_INFO block, and draws the keys and
// nonces of a new exchange. Both entry points pick their source through IsCustomised: either the
// customised block, or the constants below with the port's MAC address and a name chosen by role.
// WscInitRegistrarPair starts from cleared data, so the role, the mode and the customised block
// have to be in place before it runs. WscSetDevInfo writes into a caller's block without clearing
// it, so fields it skips keep their values.
constexpr UCHAR kUuidPrefix[10] = {'Q', 'u', 'o', 'r', 'i', 'n', 'W', 'P', 'S', '-'};
constexpr char kExRegistrarName[] = "Quorin EX-Registrar";  // 20 bytes with its NUL
constexpr char kManufacturer[] = "Quorin Technology, Corp.";
constexpr char kModelName[] = "Quorin Wireless Adapter";
constexpr char kModelNumber[] = "ZP5520";
constexpr char kSerialNumber[] = "20120101";
constexpr UCHAR kPriDeviceType[8] = {0x00, 0x01, 0x00, 0x50, 0xF2, 0x04, 0x00, 0x01};
constexpr UCHAR kOsVersion[4] = {0x80, 0x00, 0x00, 0x00};
constexpr UCHAR kWscVersion = 0x10;
constexpr UCHAR kVersion2Min = 0x20;
constexpr USHORT kAuthTypeFlags = 0x0023;
constexpr USHORT kEncrTypeFlags = 0x0009;
constexpr USHORT kConfigMethods = 0x228C;
// Differs from kConfigMethods in one bit: 0x268C - 0x228C = 0x0400, added when the adapter has
// hardware radio control.
constexpr USHORT kConfigMethodsHwButton = 0x268C;
constexpr UCHAR kRfBand24 = 0x01;
constexpr UCHAR kRfBand5 = 0x02;
constexpr UCHAR kScStateNotConfigured = 1;
constexpr UCHAR kScStateConfigured = 2;

// One non-zero byte in the device name or the primary device type is enough. The other customised
// fields are not looked at, so a block with just a serial number counts as not customised. Once
// this returns true, the callers take the identity and maker fields from that block too, even
// those left empty.
bool IsCustomised(const WSC_CTRL& wsc) {
    const UCHAR* p = wsc.WscCustomDevInfo.DeviceName;
    for (ULONG i = 0; i < sizeof(wsc.WscCustomDevInfo.DeviceName); ++i) {
        if (p[i] != 0) return true;
    }
    for (UCHAR b : wsc.WscCustomDevInfo.PriDeviceType) {
        if (b != 0) return true;
    }
    return false;
}

// PHY modes of the 5 GHz band.
UCHAR RfBandOf(const PORT* pPort) {
    switch (pPort->CommonCfg.PhyMode) {
        case 2:
        case 3:
        case 5:
        case 8:
        case 10:
        case 11:
        case 12:
            return kRfBand5;
        default:
            return kRfBand24;
    }
}

// The value is in host order; the caller stores it big-endian. Zero reads the same in both orders,
// which lets GroupOwnerM1WithoutPin compare the stored field with 0 directly.
USHORT DevPwdIdOf(ULONG WscMode) {
    switch (WscMode) {
        case WSC_PBC_MODE:
            return 0x0004;
        case WSC_PIN_MODE_USER_SPEC:
            return 0x0001;
        case WSC_PIN_MODE_REGISTRA_SPEC:
            return 0x0005;
        default:  // the default PIN and anything else
            return 0x0000;
    }
}

// Count includes the text's NUL. A text that fills or exceeds the field is cut at Size and has no
// NUL, so readers must bound their reads. Clearing first keeps bytes of an earlier, longer text
// out of the tail.
void CopyText(PUCHAR pDst, ULONG Size, const char* pText, ULONG Count) {
    PlatformZeroMemory(pDst, Size);
    PlatformMoveMemory(pDst, pText, Count <= Size ? Count : Size);
}

// Uuid and MacAddr of the own block.
void FillIdentity(const PORT* pPort, const WSC_CTRL& wsc, bool custom, WSC_DEV_INFO* pInfo) {
    if (custom) {
        PlatformMoveMemory(pInfo->Uuid, wsc.WscCustomDevInfo.Uuid, sizeof(pInfo->Uuid));
    } else {
        // Ten prefix bytes and the six of the MAC address make the UUID: for 00:11:22:33:44:55,
        // bytes 10 to 15 are 00 11 22 33 44 55. It therefore stays the same from session to
        // session as long as the port's address does.
        PlatformMoveMemory(pInfo->Uuid, kUuidPrefix, sizeof(kUuidPrefix));
        PlatformMoveMemory(pInfo->Uuid + sizeof(kUuidPrefix), pPort->CurrentAddress, MAC_ADDR_LEN);
    }
    // The address is the port's own even when the UUID is customised.
    PlatformMoveMemory(pInfo->MacAddr, pPort->CurrentAddress, MAC_ADDR_LEN);
}

// Manufacturer, model name, model number and serial number.
void FillMaker(const WSC_CTRL& wsc, bool custom, WSC_DEV_INFO* pInfo) {
    const WSC_CUSTOM_DEV_INFO& c = wsc.WscCustomDevInfo;
    if (custom) {
        // These copies run for the size of the destination, so each customised field must be at
        // least as large as its counterpart in WSC_DEV_INFO.
        PlatformMoveMemory(pInfo->Manufacturer, c.Manufacturer, sizeof(pInfo->Manufacturer));
        PlatformMoveMemory(pInfo->ModelName, c.ModelName, sizeof(pInfo->ModelName));
        PlatformMoveMemory(pInfo->ModelNumber, c.ModelNumber, sizeof(pInfo->ModelNumber));
        PlatformMoveMemory(pInfo->SerialNumber, c.SerialNumber, sizeof(pInfo->SerialNumber));
        return;
    }
    CopyText(pInfo->Manufacturer, sizeof(pInfo->Manufacturer), kManufacturer, sizeof(kManufacturer));
    CopyText(pInfo->ModelName, sizeof(pInfo->ModelName), kModelName, sizeof(kModelName));
    CopyText(pInfo->ModelNumber, sizeof(pInfo->ModelNumber), kModelNumber, sizeof(kModelNumber));
    CopyText(pInfo->SerialNumber, sizeof(pInfo->SerialNumber), kSerialNumber, sizeof(kSerialNumber));
}

// A name longer than the field is cut to it, and the stored length is the cut one. With setLength
// false, DeviceNameLen keeps the caller's value.
void CopyRegistryName(const ADAPTER* pAd, WSC_DEV_INFO* pInfo, bool setLength) {
    const ULONG n = pAd->WPSDevNameLen <= sizeof(pInfo->DeviceName) ? pAd->WPSDevNameLen : sizeof(pInfo->DeviceName);
    PlatformZeroMemory(pInfo->DeviceName, sizeof(pInfo->DeviceName));
    PlatformMoveMemory(pInfo->DeviceName, pAd->WPSDevName, n);
    if (setLength) pInfo->DeviceNameLen = static_cast<UCHAR>(n);
}

// A secret, a nonce or a public key: FALSE when the random source failed.
bool DrawRoleSecrets(PPORT pPort) {
    REG_DATA& r = pPort->WscControl.RegData;
    bool ok = WscRandomBytes(r.DhPrivateKey, sizeof(r.DhPrivateKey)) == TRUE;
    ULONG len = 0;
    if (pPort->WscControl.WscConfigMode == WSC_ENROLLEE) {
        // The call stands left of "&& ok" so that it runs even after an earlier failure; one
        // failure still makes the final result false.
        ok = WscRandomBytes(r.EnrolleeNonce, sizeof(r.EnrolleeNonce)) && ok;
        // The public key is computed from the private key, so this must follow the draw of
        // DhPrivateKey above.
        DhGeneratePublicKey(r.DhPrivateKey, sizeof(r.DhPrivateKey), r.Pke, &len);
        ok = WscRandomBytes(r.Es1, sizeof(r.Es1)) && ok;
        ok = WscRandomBytes(r.Es2, sizeof(r.Es2)) && ok;
    } else {
        ok = WscRandomBytes(r.RegistrarNonce, sizeof(r.RegistrarNonce)) && ok;
        DhGeneratePublicKey(r.DhPrivateKey, sizeof(r.DhPrivateKey), r.Pkr, &len);
        ok = WscRandomBytes(r.Rs1, sizeof(r.Rs1)) && ok;
        ok = WscRandomBytes(r.Rs2, sizeof(r.Rs2)) && ok;
        // RegistrarSendsM8 reads this flag to decide whether the access point is only read; a
        // value from the previous session must not decide for this one.
        pPort->WscControl.bConfiguredAPEnrollee = 0;
    }
    return ok;
}

}  // namespace

void WscInitRegistrarPair(PADAPTER pAd, PPORT pPort) {
    if (pAd == nullptr || pPort == nullptr) return;
    WSC_CTRL& wsc = pPort->WscControl;
    REG_DATA& r = wsc.RegData;
    wsc.WscLastLedStatus = 0;
    wsc.WscLastLedStatus2 = 0;
    // This also clears PinCode and PinHalfLen, so a PIN has to be stored after this call. The
    // spent-PIN tag and the lock-out counters lie outside RegData and survive a new session.
    PlatformZeroMemory(&r, sizeof(r));
    // AsExtreg is set once a registrar has finished with an access point; the push-button enrollee
    // table is then kept. Table and count are cleared together so that they agree.
    if (wsc.AsExtreg == 0) {
        PlatformZeroMemory(wsc.PbcEnrTab, sizeof(wsc.PbcEnrTab));
        wsc.PbcEnrCnt = 0;
    }
    const ULONG role = wsc.WscConfigMode;
    // With any other role the function stops here, leaving RegData cleared and no keys drawn.
    if (role != WSC_ENROLLEE && role != WSC_REGISTRAR && role != WSC_EXTERNAL_REGISTRAR) return;
    // Both registrar roles describe themselves in RegistrarInfo; the other block is the peer's.
    WSC_DEV_INFO* pInfo = role == WSC_ENROLLEE ? &r.EnrolleeInfo : &r.RegistrarInfo;
    const bool custom = IsCustomised(wsc);
    if (custom) DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_WPS, "This is Customized Info!!!!\n");
    wsc.EapId = 1;
    pInfo->Version = kWscVersion;
    // A configured version below 0x20 is announced as 0x10, so 0x00 gives 0x10 while 0x20 stays
    // 0x20.
    pInfo->Version2 = pAd->WSCVersion2 >= kVersion2Min ? pAd->WSCVersion2 : kWscVersion;
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_WPS, "Use WSC Version:0x%x\n", pInfo->Version2);
    FillIdentity(pPort, wsc, custom, pInfo);
    if (custom) {
        PlatformMoveMemory(pInfo->DeviceName, wsc.WscCustomDevInfo.DeviceName, sizeof(pInfo->DeviceName));
    } else if (role == WSC_ENROLLEE) {
        CopyRegistryName(pAd, pInfo, true);
    } else {
        CopyText(pInfo->DeviceName, sizeof(pInfo->DeviceName), kExRegistrarName, sizeof(kExRegistrarName));
        pInfo->DeviceNameLen = sizeof(kExRegistrarName);
    }
    FillMaker(wsc, custom, pInfo);
    WscStoreBe16(&pInfo->AuthTypeFlags, kAuthTypeFlags);
    WscStoreBe16(&pInfo->EncrTypeFlags, kEncrTypeFlags);
    pInfo->ConnTypeFlags = 1;
    WscStoreBe16(&pInfo->AssocState, 0);
    WscStoreBe16(&pInfo->ConfigError, WSC_ERROR_NO_ERROR);
    PlatformMoveMemory(pInfo->OsVersion, kOsVersion, sizeof(kOsVersion));
    pInfo->RfBand = RfBandOf(pPort);
    WscStoreBe16(&pInfo->ConfigMethods,
                 pAd->HwCfg.NicConfig2.field.HwRadioControl != 0 ? kConfigMethodsHwButton : kConfigMethods);
    pInfo->ScState = kScStateNotConfigured;
    WscStoreBe16(&pInfo->DevPwdId, DevPwdIdOf(wsc.WscMode));
    const ULONG ssidLen = pPort->PortCfg.SsidLen <= sizeof(pInfo->Ssid) ? pPort->PortCfg.SsidLen : sizeof(pInfo->Ssid);
    PlatformMoveMemory(pInfo->Ssid, pPort->PortCfg.Ssid, ssidLen);
    const UCHAR* pType = custom ? wsc.WscCustomDevInfo.PriDeviceType : kPriDeviceType;
    // Both blocks receive this device's type, so the peer's block is not entirely zero after
    // set-up.
    PlatformMoveMemory(r.EnrolleeInfo.PriDeviceType, pType, sizeof(kPriDeviceType));
    PlatformMoveMemory(r.RegistrarInfo.PriDeviceType, pType, sizeof(kPriDeviceType));
    const ULONG p2p = pPort->P2PCfg.P2PConnectState;
    // A group owner replaces the "not configured" default set above, so this must come later.
    // WscEAPRegistrarAction sets P2PCfg.ScState to 2 after the first completed enrollee: a first
    // session with 0 announces 1, the next one announces 2.
    if (p2p == P2P_WPS_REGISTRA || p2p == P2P_ANY_IN_FORMATION_AS_GO) {
        pInfo->ScState = pPort->P2PCfg.ScState != 0 ? kScStateConfigured : kScStateNotConfigured;
    }
    // Every secret from the cryptographic generator. Without it the exchange has no keys to run
    // on: the data is left cleared (a zero public key), which the message senders refuse.
    if (!DrawRoleSecrets(pPort)) {
        // Both public keys are cleared whatever the role, which spares a role test here. Nonces
        // and the other secrets keep whatever was drawn.
        PlatformZeroMemory(r.DhPrivateKey, sizeof(r.DhPrivateKey));
        PlatformZeroMemory(r.Pke, sizeof(r.Pke));
        PlatformZeroMemory(r.Pkr, sizeof(r.Pkr));
    }
}

void WscSetDevInfo(PADAPTER pAd, PPORT pPort, WSC_DEV_INFO* pDevInfo) {
    if (pAd == nullptr || pPort == nullptr || pDevInfo == nullptr) return;
    const WSC_CTRL& wsc = pPort->WscControl;
    const bool custom = IsCustomised(wsc);
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_WPS, "[%s %d] bCustomizeSet=%d\n", __func__, __LINE__, custom ? 1 : 0);
    pDevInfo->Version = kWscVersion;
    FillIdentity(pPort, wsc, custom, pDevInfo);
    // The discovery state and name come from the Wi-Fi Direct device port, which may differ from
    // pPort and may be absent.
    const PPORT pDevPort = pAd->pP2pCtrll != nullptr ? pAd->pP2pCtrll->pP2pDevicePort : nullptr;
    if (custom) {
        PlatformMoveMemory(pDevInfo->DeviceName, wsc.WscCustomDevInfo.DeviceName, sizeof(pDevInfo->DeviceName));
    } else if (pDevPort != nullptr && pDevPort->P2PCfg.P2PDiscoProvState > 0) {
        // A discovering Wi-Fi Direct device answers with its device name.
        PlatformMoveMemory(pDevInfo->DeviceName, pDevPort->P2PCfg.DeviceName, sizeof(pDevInfo->DeviceName));
    } else if (wsc.WscConfigMode == WSC_ENROLLEE) {
        CopyRegistryName(pAd, pDevInfo, false);
    } else {
        CopyText(pDevInfo->DeviceName, sizeof(pDevInfo->DeviceName), kExRegistrarName, sizeof(kExRegistrarName));
    }
    FillMaker(wsc, custom, pDevInfo);
    pDevInfo->RfBand = RfBandOf(pPort);
    // Without both conditions DevPwdId stays as the caller left it, and that is the value logged
    // at the end.
    if (wsc.WscCustomerVendorMode == 1 && custom) WscStoreBe16(&pDevInfo->DevPwdId, wsc.WscCustomDevInfo.DevPwdId);
    PlatformMoveMemory(pDevInfo->PriDeviceType, custom ? wsc.WscCustomDevInfo.PriDeviceType : kPriDeviceType,
                       sizeof(pDevInfo->PriDeviceType));
    // The precisions bound the output, since a field filled to its last byte has no NUL.
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_WPS, "[%s %d] [%.64s %.32s %.32s]\n", __func__, __LINE__,
             reinterpret_cast<const char*>(pDevInfo->Manufacturer), reinterpret_cast<const char*>(pDevInfo->ModelName),
             reinterpret_cast<const char*>(pDevInfo->ModelNumber));
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_WPS, "[%s %d] DeviceName=%.32s \n", __func__, __LINE__,
             reinterpret_cast<const char*>(pDevInfo->DeviceName));
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_WPS, "[%s %d] DevPwdId=0x%x \n", __func__, __LINE__,
             WscLoadBe16(&pDevInfo->DevPwdId));
}
