// Wi-Fi Direct defaults: at adapter initialisation (P2pInitConfig, which also designates port 0 as the
// device and infrastructure port when the registry's WifiDirectControl bit 0 enables Wi-Fi Direct), when the
// utility switches Wi-Fi Direct on (P2pEnableDefaults), and a stored persistent group loaded into the port.
#include "driver/chip/bss_sync.h"
#include "driver/frame/port.h"
#include "driver/mlme/mlme.h"
#include "driver/p2p/p2p_ctrl.h"
#include "driver/security/security.h"
#include "driver/softap/mac_table.h"
#include "platform/kernel/ke.h"
#include "platform/trace/trace.h"

namespace {

constexpr UCHAR kSsidPrefix[] = {'D', 'I', 'R', 'E', 'C', 'T', '-'};
constexpr UCHAR kDeviceName[] = {'Q', 'u', 'o', 'r', 'i', 'n', '-', 'P', '2', 'P'};
constexpr UCHAR kPrimaryDevType[8] = {0x00, 0x01, 0x00, 0x50, 0xF2, 0x04, 0x00, 0x01};
constexpr UCHAR kDefaultChannel = 11;
constexpr UCHAR kSocialChannels[3] = {1, 6, 11};
constexpr UCHAR kGoPassphraseLen = 8;
constexpr ULONG kAuthRsnaPsk = 7;  // DOT11_AUTH_ALGO_RSNA_PSK
constexpr ULONG kCipherCcmp = 4;   // DOT11_CIPHER_ALGO_CCMP

void SetSsidPrefix(P2P_CFG& c) {
    PlatformZeroMemory(c.SSID, sizeof(c.SSID));
    PlatformMoveMemory(c.SSID, kSsidPrefix, sizeof(kSsidPrefix));
    c.SsidLength = sizeof(kSsidPrefix);
}

// A passphrase for the group this device owns: characters from [0-9A-Za-z] drawn from the platform's
// cryptographic generator (bytes of 248 and above are dropped so that every character is equally likely).
void GenerateGoPassphrase(P2P_CFG& c) {
    static constexpr char kAlphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    constexpr ULONG kSymbols = sizeof(kAlphabet) - 1;
    constexpr UCHAR kLimit = static_cast<UCHAR>(256 - 256 % kSymbols);
    PlatformZeroMemory(c.GoPassphrase, sizeof(c.GoPassphrase));
    UCHAR got = 0;
    while (got < kGoPassphraseLen) {
        UCHAR pool[16];
        if (!NT_SUCCESS(KxGenRandom(pool, sizeof(pool)))) continue;
        for (UCHAR b : pool) {
            if (b >= kLimit || got == kGoPassphraseLen) continue;
            c.GoPassphrase[got++] = static_cast<UCHAR>(kAlphabet[b % kSymbols]);
        }
        PlatformSecureZeroMemory(pool, sizeof(pool));
    }
    c.GoPassphraseLen = kGoPassphraseLen;
    c.bGoPassphraseFromUser = 0;
}

}  // namespace

NTSTATUS P2pInitConfig(ADAPTER* pAd) {
    P2P_CTRL* pCtrl = pAd->pP2pCtrll;
    PPORT pPort = pAd->PortList[0];
    if (pCtrl == nullptr || pPort == nullptr) return NDIS_STATUS_FAILURE;
    NdisAllocateSpinLock(&pCtrl->P2pCtrlLock);
    P2P_CFG& c = pPort->P2PCfg;
    c.pP2pEvent = nullptr;
    c.bInAbsence = 0;
    c.NoAGoWcid = P2P_NOA_GO_WCID_NONE;
    c.PortNumber = c.GoPortNumber = c.ClientPortNumber = c.ClientPortNumber2 = 0;
    c.ListenChannel = c.OperatingChannel = c.GroupOpChannel = kDefaultChannel;
    PlatformZeroMemory(c.DeviceName, sizeof(c.DeviceName));
    for (ULONG i = 0; i < sizeof(kDeviceName); ++i) c.DeviceName[i] = kDeviceName[i];
    c.DeviceNameLen = sizeof(kDeviceName);
    c.ApWcid = MacTabGetWcidByRole(pPort, ROLE_WLANIDX_AP);
    c.P2PDiscoProvState = P2P_DISABLE;
    c.P2PConnectState = P2P_CONNECT_NONE;
    c.OneTimeNoAState = P2P_ONE_TIME_NOA_NONE;
    c.P2pMsState = P2pMs_STATE_NONE;
    pCtrl->P2pMsFlags = 0;
    c.Dpid = P2P_DPID_NONE;
    c.P2pManagedParm.APP2pManageability = 0xFF;
    c.ICSStatus = 0;
    c.P2pCounter.ScanRoundBase = 25;
    c.P2pCounter.ScanRoundExtra = 0;
    P2pGroupTabInit(pAd);
    P2pDiscoTabInit(pAd);
    P2pCrednTabClean(pAd);
    P2pScanChannelDefault(pAd, pPort);
    SetSsidPrefix(c);
    PlatformMoveMemory(c.Bssid, pPort->CurrentAddress, 6);
    PlatformZeroMemory(c.GoDevAddr, sizeof(c.GoDevAddr));
    c.GONoAScheduleValid = 0;
    c.bNoAAwake = 1;
    c.bWMMPSInAbsent = 0;
    c.NoAIndex = 0;
    c.GoIntent =
        static_cast<UCHAR>((pPort->CommonCfg.P2pControl >> P2P_CONTROL_INTENT_SHIFT) & P2P_CONTROL_INTENT_MASK);
    c.bAllClientsPsm = c.bPeerGoOppPS = c.bPeerGoNoA = c.P2pAckPending = 0;
    c.GroupCentralChannel = 0;
    c.GroupBw = 1;
    c.ScanPeriod = 150;
    c.DiscoverType = 3;
    c.OidDiscoverType = 3;
    c.LockNego = 0;
    c.P2pCounter.CounterAftrConnect = 300;
    c.P2pCounter.CounterAftrConfig = 300;
    c.ServiceTransac = 0;
    // No GAS comeback pending: the upkeep counts down only the peer whose answer asked for one.
    c.ServiceDiscoIndex = MAX_P2P_GROUP_SIZE;
    c.bGoReady = 0;
    P2PInitSigmaParam(pAd, pPort);
    // The role ports: with Wi-Fi Direct enabled by the registry, port 0 runs it and is also the station port.
    if ((pPort->CommonCfg.P2pControl & P2P_CONTROL_ENABLE_WIFI_DIRECT) != 0) {
        pCtrl->pP2pDevicePort = pPort;
        pCtrl->pInfraPort = pPort;
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P, "P2pInitConfig: port 0 runs Wi-Fi Direct\n");
    }
    pCtrl->bInited = 1;
    return NDIS_STATUS_SUCCESS;
}

void P2pEnableDefaults(PADAPTER pAd) {
    PPORT pPort = pAd->PortList[0];
    if (pPort == nullptr || pAd->pP2pCtrll == nullptr) return;
    P2P_CFG& c = pPort->P2PCfg;
    pPort->PortSubtype = 1;
    c.P2pCounter.CounterAftrScanButton = 150;
    c.ScanPeriod = 150;
    c.Capability = 0;
    c.GrpCap = 0;
    c.ListenChannel = kDefaultChannel;
    // The listen channel: a social channel of the adapter's list, at random; any social channel when the
    // list has none; the station's channel while it is connected in concurrent mode.
    UCHAR slots[3] = {kSocialChannels[0], kSocialChannels[1], kSocialChannels[2]};
    UCHAR n = 0;
    for (UCHAR i = 0; i < pAd->HwCfg.ChannelListNum && n < 3; ++i) {
        const UCHAR ch = pAd->HwCfg.ChannelList[i].Channel;
        if (ch == 1 || ch == 6 || ch == 11) slots[n++] = ch;
    }
    const UCHAR r = static_cast<UCHAR>(RandomByte(pAd) % (n > 0 ? n : 3));
    c.ListenChannel = slots[r];
    if (pAd->OpMode == 3 && (pPort->OpStatusFlags & fOP_STATUS_INFRA_ON) != 0) c.ListenChannel = pPort->Channel;
    GenerateGoPassphrase(c);
    if (c.P2pConfigMode < 32) pPort->CommonCfg.P2pControl |= 0x00000008 | 0x00008000;
    P2pApplyP2pControl(pAd, pPort);
    PlatformMoveMemory(c.PriDeviceType, kPrimaryDevType, sizeof(kPrimaryDevType));
    REG_DATA& reg = pPort->WscControl.RegData;
    PlatformMoveMemory(reg.EnrolleeInfo.PriDeviceType, kPrimaryDevType, sizeof(kPrimaryDevType));
    PlatformMoveMemory(reg.RegistrarInfo.PriDeviceType, kPrimaryDevType, sizeof(kPrimaryDevType));
    c.GoConfigTimeout = 40;
    c.ClientConfigTimeout = 30;
    // No wait of an earlier session carries over.
    c.PeerGoConfigTime = 0;
    c.PassedWaitLeft = 0;
    c.ConnectSearchLeft = 0;
    pPort->CommonCfg.P2pControl |= P2P_CONTROL_ENABLE_SW_NOA;
    ZPMPAPMakeRSNIE(pAd, pPort, kAuthRsnaPsk, kCipherCcmp);
    if (pAd->OpMode == 3) {
        AsicSetBssid(pAd, pPort->CurrentAddress, 0);
        if ((pPort->OpStatusFlags & fOP_STATUS_INFRA_ON) != 0) P2pDecidePhyMode(pAd, pPort);
    }
    P2pStopNoA(pAd, nullptr);
    P2pStopOpPS(pAd, pPort);
    P2pScanChannelDefault(pAd, pPort);
    c.P2PConnectState = P2P_CONNECT_IDLE;
    c.OneTimeNoAState = P2P_ONE_TIME_NOA_NONE;
    P2pGotoListenOnly(pAd, pPort);
    P2pDefaultListenChannel(pAd, pPort);
    c.P2pCounter.CounterAftrConfig = 300;
    c.P2pCounter.CounterAftrConnect = 300;
    c.P2pCounter.CounterWscHold = 0;
    c.bPeerGoOppPS = c.bPeerGoNoA = 0;
    c.GroupCentralChannel = 0;
    c.P2pAckPending = 0;
    c.GroupBw = 1;
    c.WifiDirectLinkState = 0;
    PlatformZeroMemory(c.PinCode, sizeof(c.PinCode));
    PlatformZeroMemory(reg.PinCode, sizeof(reg.PinCode));
    reg.PinHalfLen = 0;
    c.P2pCounter.CounterDpidTimeout = 0xFFFFFFFF;
    c.P2pCounter.LockNegoCountDown = 255;
    c.P2pCounter.CounterAutoReconnectForP2pClient = 10;
    c.PeerListenChannel = 0;
    c.WscVersion = pAd->WSCVersion2 >= 0x20 ? 2 : 1;
}

void P2pCopyPerstEntryToCfg(PADAPTER pAd, PPORT pPort, UCHAR index) {
    if (index >= MAX_P2P_TABLE_SIZE || pPort == nullptr || pAd->pP2pCtrll == nullptr) return;
    const P2P_PERSISTENT_ENTRY& e = pAd->pP2pCtrll->PerstTab[index];
    P2P_CFG& c = pPort->P2PCfg;
    // Lengths from the stored profile are bounded by the fields they describe.
    UCHAR ssidLen = e.Profile[P2P_PERST_PROFILE_SSID_LEN];
    if (ssidLen > sizeof(c.SSID)) ssidLen = sizeof(c.SSID);
    PlatformMoveMemory(c.SSID, &e.Profile[P2P_PERST_PROFILE_SSID], sizeof(c.SSID));
    c.SsidLength = ssidLen;
    PlatformMoveMemory(c.GoPassphrase, &e.Profile[P2P_PERST_PROFILE_KEY], sizeof(c.GoPassphrase));
    UCHAR keyLen = e.Profile[P2P_PERST_PROFILE_KEY_LEN];
    if (keyLen > sizeof(c.GoPassphrase)) keyLen = sizeof(c.GoPassphrase);
    c.GoPassphraseLen = keyLen;
    PPORT pRun = c.PortNumber < MAX_NUM_OF_PORTS ? pAd->PortList[c.PortNumber] : nullptr;
    if (pRun != nullptr) {
        PlatformZeroMemory(pRun->PortCfg.DesiredSSID.ucSSID, sizeof(pRun->PortCfg.DesiredSSID.ucSSID));
        PlatformMoveMemory(pRun->PortCfg.DesiredSSID.ucSSID, c.SSID, ssidLen);
        pRun->PortCfg.DesiredSSID.uSSIDLength = ssidLen;
    }
    // The group's credential, and its address (the enrollee's) for the registration data.
    WSC_CTRL& wsc = pPort->WscControl;
    static_assert(sizeof(e.Profile) == sizeof(WSC_PROFILE), "a persistent profile is one WPS credential");
    PlatformMoveMemory(&wsc.WscProfile.Profile[0], e.Profile, sizeof(WSC_PROFILE));
    PlatformMoveMemory(wsc.RegData.EnrolleeInfo.MacAddr, wsc.WscProfile.Profile[0].MacAddr,
                       sizeof(wsc.RegData.EnrolleeInfo.MacAddr));
    if (e.MyRule == 2) PlatformMoveMemory(c.Bssid, e.Addr, 6);
}
