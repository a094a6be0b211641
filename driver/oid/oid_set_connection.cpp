// Native Wi-Fi connection and radio settings: the requests that choose a port's role and connection target
// and tune its radio (operation mode, connect, desired SSID list, auto-configuration, channel and
// frequency, safe mode, PHY id, NIC and device power, ATIM window, operational rates, fragmentation
// threshold, multi-domain capability). Station ports are types 1 and 3 to 5; the access-point branch
// serves types 0 and 2. Every refusal leaves the stored values as they were.
#include "driver/chip/channel_switch.h"
#include "driver/frame/bss_slot.h"
#include "driver/frame/cmd_thread.h"
#include "driver/frame/device_power.h"
#include "driver/frame/n6_nic_power.h"
#include "driver/frame/user_cfg.h"
#include "driver/oid/oid_set_util.h"
#include "driver/softap/ap.h"
#include "driver/sta/phy_mode.h"
#include "driver/sta/sta_services.h"
#include "platform/ndis/dot11_recv.h"
#include "platform/trace/trace.h"

using oidset::SetRequest;

namespace {

// The 48 bytes are a 12-byte list header and one 36-byte DOT11_SSID (a 4-byte length and 32 SSID
// bytes). With this much present, the entry count at offset 4 and the first entry can both be
// read.
constexpr ULONG kSsidListMinLen = oidset::kListHeaderLen + sizeof(DOT11_SSID);  // 48: one entry
constexpr USHORT kMaxAtimWindow = 1023;
// The lower bound applies to a value the caller names; a request of 0 is turned into the maximum
// before this bound is tested.
constexpr ULONG kMinFragThreshold = 256;
// Counts rate bytes only. With the 4-byte length field in front, the longest accepted record is
// 130 bytes.
constexpr ULONG kMaxRateSetLength = 126;
constexpr ULONG kOpModeConcurrentP2p = 3;
// 1200 ticks of 100 ms make 120 s.
constexpr ULONG kPowerDownCountdown = 1200;  // 100 ms ticks, as the shutdown handler sets it

// The channel is one the adapter may use (the chip's channel list for the port's PHY mode and region).
BOOLEAN ChannelInList(PADAPTER pAd, ULONG Channel) {
    // Both limits are needed: ChannelListNum ends the valid entries, and MAX_NUM_OF_CHANNELS keeps
    // the index inside the array whatever the count says. Channel 0 is ruled out because unused
    // entries can hold 0, as they do after the scan handler writes its test order.
    for (ULONG i = 0; i < pAd->HwCfg.ChannelListNum && i < MAX_NUM_OF_CHANNELS; i++)
        if (Channel != 0 && pAd->HwCfg.ChannelList[i].Channel == Channel) return TRUE;
    return FALSE;
}

// While the active extensible-station port is joined, an access point follows its channel and keeps it.
void StoreApChannel(PADAPTER pAd, PPORT pPort, UCHAR Channel) {
    // Only the port's stored channel changes here; the chip is not tuned. When the station's
    // channel wins, the caller is not told, so the set request still succeeds.
    PPORT pSta = NdisCommonGetActiveStaPort(pAd);
    if (pSta != nullptr && (pSta->OpStatusFlags & fOP_STATUS_MEDIA_CONNECTED) != 0) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_OID, "%s: the station is joined on %u, channel %u not taken\n",
                 __func__, pSta->Channel, Channel);
        return;
    }
    pPort->Channel = Channel;
}

// The 5 GHz frequencies (MHz) whose channel an access point takes as (f - 5000) / 5; any other frequency
// of the band's range gives channel 1.
constexpr USHORT kApFrequencies[] = {5180, 5190, 5200, 5210, 5220, 5230, 5240, 5260, 5270, 5280, 5300, 5310,
                                     5320, 5500, 5510, 5520, 5540, 5550, 5560, 5580, 5590, 5600, 5620, 5630,
                                     5640, 5660, 5670, 5680, 5700, 5745, 5755, 5765, 5785, 5795, 5805};
constexpr ULONG kApMinFrequency = 5180;
constexpr ULONG kApMaxFrequency = 5805;

// For example 5180 gives 36, 5500 gives 100 and 5805 gives 161, so each result fits a UCHAR. 5250
// lies in the range but not in the table and gives 1. The caller has already refused frequencies
// outside 5180 to 5805.
UCHAR ApFrequencyToChannel(ULONG Frequency) {
    for (USHORT f : kApFrequencies)
        if (f == Frequency) return static_cast<UCHAR>((Frequency - 5000) / 5);
    return 1;
}

// The station branch of the channel and frequency sets: the gates both share, then the chip is tuned to
// Channel (a channel outside the adapter's list is refused).
NDIS_STATUS StaSwitchChannel(PADAPTER pAd, PPORT pPort, SetRequest& r, NDIS_STATUS RadioOffStatus, BOOLEAN bFrequency) {
    // The state gates come before the length check, so a port that is past INIT_STATE gets the
    // state error even for a short buffer.
    if (pPort->State != INIT_STATE) return STATUS_INVALID_DEVICE_STATE;
    // The two requests answer a switched-off radio differently, so the caller passes the status:
    // the channel set gives NDIS_STATUS_DOT11_POWER_STATE_INVALID, the frequency set
    // STATUS_INVALID_DEVICE_STATE.
    if (KX_TEST_FLAG(pAd, fZPMP_ADAPTER_RADIO_OFF)) return RadioOffStatus;
    // While the PHY bit is set, the operating system has left the channel to the driver. The flag
    // word belongs to the adapter, so a value set through one station port blocks this request on
    // the others too.
    if ((pAd->pNicCfg->AutoConfigEnabled & DOT11_PHY_AUTO_CONFIG_ENABLED_FLAG) != 0)
        return NDIS_STATUS_DOT11_AUTO_CONFIG_ENABLED;
    if (r.Short(sizeof(ULONG))) return NDIS_STATUS_INVALID_LENGTH;
    const ULONG value = oidset::ReadU32(r.Buf, 0);
    // A frequency request names its channel in the value's low byte.
    const ULONG channel = bFrequency ? (value & 0xFF) : value;
    if (!ChannelInList(pAd, channel)) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_OID, "%s: channel %u is not in the adapter's list\n", __func__, channel);
        return NDIS_STATUS_INVALID_DATA;
    }
    if (!bFrequency || !oidset::AtDispatch()) {
        const auto ch = static_cast<UCHAR>(channel);
        AsicSwitchChannel(pPort, ch, ch, BW_20, FALSE);
    }
    // The frequency request reads its one value; the channel request counts the whole buffer as read.
    return bFrequency ? r.FinishRead(NDIS_STATUS_SUCCESS, sizeof(ULONG)) : r.Finish(NDIS_STATUS_SUCCESS);
}

// The access-point branch of the channel and frequency sets (nothing at DISPATCH_LEVEL).
NDIS_STATUS ApSetChannel(PADAPTER pAd, PPORT pPort, SetRequest& r, BOOLEAN bFrequency) {
    if (oidset::AtDispatch()) return NDIS_STATUS_SUCCESS;
    r.BytesRead = 0;
    r.BytesNeeded = 0;
    if (r.Short(sizeof(ULONG))) return NDIS_STATUS_INVALID_LENGTH;
    // An access point has its own flag word on the port; the adapter-wide one that gates the
    // station branch plays no part here.
    if ((pPort->ApAutoConfigEnabled & DOT11_PHY_AUTO_CONFIG_ENABLED_FLAG) != 0)
        return NDIS_STATUS_DOT11_AUTO_CONFIG_ENABLED;
    const ULONG value = oidset::ReadU32(r.Buf, 0);
    UCHAR channel = 0;
    if (bFrequency) {
        // The range check decides between refusal and fallback: 2412 is refused here, while 5250
        // passes and ends as channel 1.
        if (value < kApMinFrequency || value > kApMaxFrequency) return NDIS_STATUS_INVALID_DATA;
        channel = ApFrequencyToChannel(value);
    } else {
        // The channel form reaches 1 to 14 only. A 5 GHz channel is set on an access point through
        // the frequency request.
        if (value == 0 || value > 14) return NDIS_STATUS_INVALID_DATA;
        channel = static_cast<UCHAR>(value);
    }
    StoreApChannel(pAd, pPort, channel);
    return NDIS_STATUS_SUCCESS;
}

// The legacy PHY mode safe mode lowers a mode to.
UCHAR SafeModePhyMode(UCHAR PhyMode) {
    // The 802.11n and 802.11ac parts are dropped and the bands kept, so PHY_11BGN_MIXED becomes
    // PHY_11BG_MIXED. Any mode without a case of its own, a legacy one such as PHY_11G included,
    // ends as PHY_11ABG_MIXED.
    switch (PhyMode) {
        case PHY_11ABGN_MIXED:
        case PHY_11VHT:
            return PHY_11ABG_MIXED;
        case PHY_11BGN_MIXED:
            return PHY_11BG_MIXED;
        case PHY_11GN_MIXED:
            return PHY_11G;
        case PHY_11AN_MIXED:
        case PHY_11VHT5G_ONLY:
            return PHY_11A;
        default:
            return PHY_11ABG_MIXED;
    }
}

}  // namespace

// The common power routine parses the request and does the work; this handler only turns away the
// driver's own access-point port and fills in the byte counts.
NDIS_STATUS N6SetOidDot11NicPowerState(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest) {
    PPORT pPort = oidset::RequestPort(pAd, pNdisRequest);
    if (pPort == nullptr) return NDIS_STATUS_FAILURE;
    SetRequest r(pNdisRequest);
    if (pPort->PortSubtype == PORTSUBTYPE_DRIVER_AP) return NDIS_STATUS_NOT_SUPPORTED;
    return r.Finish(Ndis6CommonPortSetNicPowerState(pAd, pPort, pNdisRequest));
}

// Nothing is read from the request's buffer. The connection uses what earlier set requests stored
// on the port, so the desired SSID and the other settings must arrive before this one.
NDIS_STATUS N6SetOidDot11ConnectRequest(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest) {
    PPORT pPort = oidset::RequestPort(pAd, pNdisRequest);
    if (pPort == nullptr) return NDIS_STATUS_FAILURE;
    SetRequest r(pNdisRequest);
    const NDIS_STATUS status = MlmeInfoConnectRequest(pAd, pPort);
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_OID, "%s: port %u, status 0x%x\n", __func__, pPort->PortNumber,
             static_cast<ULONG>(status));
    return r.Finish(status);
}

// Stores the flags that later make the channel, frequency and fragmentation sets answer
// NDIS_STATUS_DOT11_AUTO_CONFIG_ENABLED. Station ports share one word on the adapter, while an
// access point keeps its own on the port.
NDIS_STATUS N6SetOidDot11AutoConfigEnabled(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest) {
    PPORT pPort = oidset::RequestPort(pAd, pNdisRequest);
    if (pPort == nullptr) return NDIS_STATUS_FAILURE;
    SetRequest r(pNdisRequest);
    if (oidset::IsStaPort(pPort)) {
        if (pPort->State != INIT_STATE) return STATUS_INVALID_DEVICE_STATE;
        if (r.Short(sizeof(ULONG))) return NDIS_STATUS_BUFFER_OVERFLOW;
        // The value is kept unmasked; its readers test single bits, PHY for channel and frequency,
        // MAC for the fragmentation threshold.
        pAd->pNicCfg->AutoConfigEnabled = oidset::ReadU32(r.Buf, 0);
        return r.Finish(NDIS_STATUS_SUCCESS);
    }
    r.BytesRead = 0;
    r.BytesNeeded = 0;
    if (r.Short(sizeof(ULONG))) return NDIS_STATUS_INVALID_LENGTH;
    if (ApPortGetStartState(pPort) != AP_START_STATE_INIT) return STATUS_INVALID_DEVICE_STATE;
    // Only the two known bits survive: a request of 0x7 is stored as 0x3.
    pPort->ApAutoConfigEnabled =
        oidset::ReadU32(r.Buf, 0) & (DOT11_PHY_AUTO_CONFIG_ENABLED_FLAG | DOT11_MAC_AUTO_CONFIG_ENABLED_FLAG);
    return r.Finish(NDIS_STATUS_SUCCESS);
}

// Gives the port its role. The mode is checked before the first write, so a refused request
// changes nothing. Later handlers choose their station or access-point branch by the port type set
// here.
NDIS_STATUS N6SetOidDot11CurrentOperationMode(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest) {
    constexpr ULONG kRecordLen = 8;  // DOT11_CURRENT_OPERATION_MODE: reserved, uCurrentOpMode
    PPORT pPort = oidset::RequestPort(pAd, pNdisRequest);
    if (pPort == nullptr) return NDIS_STATUS_FAILURE;
    SetRequest r(pNdisRequest);
    if (r.Short(kRecordLen)) return NDIS_STATUS_BUFFER_OVERFLOW;
    const ULONG mode = oidset::ReadU32(r.Buf, 4);
    if (mode != DOT11_OPERATION_MODE_EXTENSIBLE_STATION && mode != DOT11_OPERATION_MODE_EXTENSIBLE_AP &&
        mode != DOT11_OPERATION_MODE_NETWORK_MONITOR)
        return NDIS_STATUS_INVALID_DATA;
    pPort->CurrentOpMode = mode;
    if (mode == DOT11_OPERATION_MODE_EXTENSIBLE_AP) {
        ApPortSetStartState(pPort, AP_START_STATE_INIT);
        pPort->PortType = PORT_TYPE_EXT_AP;
        pPort->PortSubtype = PORTSUBTYPE_OS_AP;
        // An SSID left from an earlier role must not stay with the new access point, and its BSSID
        // is the port's own MAC address.
        PlatformZeroMemory(pPort->PortCfg.Ssid, sizeof(pPort->PortCfg.Ssid));
        PlatformMoveMemory(pPort->PortCfg.Bssid, pPort->CurrentAddress, MAC_ADDR_LEN);
    } else if (mode == DOT11_OPERATION_MODE_NETWORK_MONITOR) {
        // The change of receive mode is queued for the command thread, as this handler may be
        // called at DISPATCH_LEVEL.
        KXEnqueueInternalCmd(pAd, pPort, KX_CMD_ENABLE_PROMISCUOUS, nullptr, 0);
        // Clearing the flags lets a monitor choose its channel: with the PHY bit still set, the
        // channel and frequency sets would be refused.
        pAd->pNicCfg->AutoConfigEnabled = 0;
    } else {
        // This test has to come before the subtype is rewritten below; afterwards an
        // operating-system access point would already look like a station and its start state
        // would stay as it was.
        if (pPort->PortSubtype == PORTSUBTYPE_DRIVER_AP || pPort->PortSubtype == PORTSUBTYPE_OS_AP)
            ApPortSetStartState(pPort, AP_START_STATE_STA);
        // INIT_STATE is what the channel, auto-configuration and rate-set handlers demand, so they
        // accept requests again after this switch.
        pPort->State = INIT_STATE;
        pPort->PortType = PORT_TYPE_EXT_STA;
        // The driver's own access point and any port in concurrent P2P mode keep their subtype;
        // only the port type becomes station for them.
        if (pPort->PortSubtype != PORTSUBTYPE_DRIVER_AP && pAd->OpMode != kOpModeConcurrentP2p)
            pPort->PortSubtype = PORTSUBTYPE_STA;
        if (pPort->PortNumber != 0) NdisCommonMappingPortToBssIdx(pPort, TRUE, TRUE);
        KXEnqueueInternalCmd(pAd, pPort, KX_CMD_DISABLE_PROMISCUOUS, nullptr, 0);
    }
    Ndis6CommonPortFreeVariableIE(pPort);
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_OID, "%s: port %u mode 0x%x, type %u subtype %u\n", __func__,
             pPort->PortNumber, mode, pPort->PortType, pPort->PortSubtype);
    r.BytesNeeded = kRecordLen;
    return r.FinishRead(NDIS_STATUS_SUCCESS, kRecordLen);
}

// A station port takes the first entry and stores it here; an access point has the whole list
// measured and passed on to the access-point code.
NDIS_STATUS N6SetOidDot11DesiredSsidList(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest) {
    PPORT pPort = oidset::RequestPort(pAd, pNdisRequest);
    if (pPort == nullptr) return NDIS_STATUS_FAILURE;
    SetRequest r(pNdisRequest);
    if (oidset::IsStaPort(pPort)) {
        // Set ahead of the length check so that a refused caller learns the smallest size that
        // works.
        r.BytesNeeded = kSsidListMinLen;
        if (r.Len < kSsidListMinLen) return NDIS_STATUS_BUFFER_OVERFLOW;
        if (oidset::ReadU32(r.Buf, 4) == 0) return NDIS_STATUS_INVALID_DATA;
        // Only the first SSID of the list is used; its length must fit its 32 bytes.
        const UCHAR* pEntry = r.Buf + oidset::kListHeaderLen;
        const ULONG ssidLen = oidset::ReadU32(pEntry, 0);
        if (ssidLen > DOT11_SSID_MAX_LENGTH) return NDIS_STATUS_INVALID_DATA;
        PlatformZeroMemory(&pPort->PortCfg.DesiredSSID, sizeof(DOT11_SSID));
        // The whole 36-byte entry is copied, length field included, so a reader of DesiredSSID
        // must use its length and not expect zeros behind the name.
        PlatformMoveMemory(&pPort->PortCfg.DesiredSSID, pEntry, sizeof(DOT11_SSID));
        if (pPort->PortSubtype == PORTSUBTYPE_DRIVER_AP) {
            // Clearing first leaves no tail of a longer earlier SSID behind a shorter one. The
            // copy starts at pEntry + 4, past the length field.
            PlatformZeroMemory(pPort->PortCfg.Ssid, sizeof(pPort->PortCfg.Ssid));
            PlatformMoveMemory(pPort->PortCfg.Ssid, pEntry + 4, ssidLen);
            pPort->PortCfg.SsidLen = static_cast<UCHAR>(ssidLen);
            pPort->bDesiredSsidSet = 1;
            // The SoftAP has its SSID: its start beacons from now on.
            pPort->SoftAP.bSoftApReady = 1;
        }
        return r.Finish(NDIS_STATUS_SUCCESS);
    }
    r.BytesRead = 0;
    r.BytesNeeded = 0;
    if (r.Short(kSsidListMinLen)) return NDIS_STATUS_INVALID_LENGTH;
    ULONG need = 0;
    // The length follows from the caller's own count: two entries need 12 + 2 * 36 = 84 bytes. A
    // count for which no length can be computed is refused before the second size check relies on
    // it.
    if (!N6ComputeListLength(oidset::kListHeaderLen, sizeof(DOT11_SSID), oidset::ReadU32(r.Buf, 4), &need))
        return NDIS_STATUS_INVALID_DATA;
    if (r.Short(need)) return NDIS_STATUS_INVALID_LENGTH;
    // Only the bytes the count accounts for are handed on and reported as read; anything behind
    // them in the buffer is ignored.
    return r.FinishRead(ApInfoSetDesiredSsidList(pAd, pPort, r.Buf, need), need);
}

NDIS_STATUS N6SetOidDot11CurrentChannel(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest) {
    PPORT pPort = oidset::RequestPort(pAd, pNdisRequest);
    if (pPort == nullptr) return NDIS_STATUS_FAILURE;
    SetRequest r(pNdisRequest);
    // The station branch has already filled in the byte counts, so its status is returned as it
    // is; the access-point branch returns a bare status that still has to go through Finish.
    if (oidset::IsStaPort(pPort)) return StaSwitchChannel(pAd, pPort, r, NDIS_STATUS_DOT11_POWER_STATE_INVALID, FALSE);
    return r.Finish(ApSetChannel(pAd, pPort, r, FALSE));
}

NDIS_STATUS N6SetOidDot11CurrentFrequency(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest) {
    PPORT pPort = oidset::RequestPort(pAd, pNdisRequest);
    if (pPort == nullptr) return NDIS_STATUS_FAILURE;
    SetRequest r(pNdisRequest);
    if (oidset::IsStaPort(pPort)) return StaSwitchChannel(pAd, pPort, r, STATUS_INVALID_DEVICE_STATE, TRUE);
    return r.Finish(ApSetChannel(pAd, pPort, r, TRUE));
}

NDIS_STATUS N6SetOidDot11SafeModeEnabled(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest) {
    PPORT pPort = oidset::RequestPort(pAd, pNdisRequest);
    if (pPort == nullptr) return NDIS_STATUS_FAILURE;
    SetRequest r(pNdisRequest);
    if (!oidset::IsStaPort(pPort)) return NDIS_STATUS_INVALID_OID;
    // This gate looks at the adapter's state, unlike the other station settings here, which look
    // at the port's.
    if (pAd->State != INIT_STATE) return STATUS_INVALID_DEVICE_STATE;
    if (r.Short(1)) return NDIS_STATUS_BUFFER_OVERFLOW;
    pPort->bSafeModeEnabled = r.Buf[0];
    // Writing 0 only clears the flag and leaves the PHY mode alone. A port with QosParams set
    // keeps its mode even when safe mode is turned on.
    if (pPort->bSafeModeEnabled && pPort->QosParams == 0) {
        // Safe mode runs on a legacy PHY mode; the per-port reset puts the saved one back.
        pPort->SafeModeSavedPhyMode = pPort->CommonCfg.PhyMode;
        MlmeInfoSetPhyMode(pAd, pPort, SafeModePhyMode(pPort->CommonCfg.PhyMode), 0);
    }
    return r.FinishRead(NDIS_STATUS_SUCCESS, 1);
}

// The id is an index into the adapter's table of supported PHY types: with two entries, 0 and 1
// are accepted. Without a table the count is 0 and every id is refused.
NDIS_STATUS N6SetOidDot11CurrentPhyId(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest) {
    PPORT pPort = oidset::RequestPort(pAd, pNdisRequest);
    if (pPort == nullptr) return NDIS_STATUS_FAILURE;
    SetRequest r(pNdisRequest);
    if (r.Len < sizeof(ULONG)) {
        r.BytesNeeded = sizeof(ULONG);
        return oidset::IsStaPort(pPort) ? NDIS_STATUS_BUFFER_OVERFLOW : NDIS_STATUS_INVALID_LENGTH;
    }
    const ULONG phyId = oidset::ReadU32(r.Buf, 0);
    const ULONG count = pAd->pSupportedPhyTypes != nullptr ? pAd->pSupportedPhyTypes->uNumOfEntries : 0;
    if (phyId >= count) return NDIS_STATUS_INVALID_DATA;
    pPort->CurrentPhyId = phyId;
    return r.Finish(NDIS_STATUS_SUCCESS);
}

// Moves the device between D0 and the sleep states. Waking may have to wait for the command
// thread, in which case the request stays pending and is completed there.
NDIS_STATUS N6SetOidPnpSetPower(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest) {
    PPORT pPort = oidset::RequestPort(pAd, pNdisRequest);
    if (pPort == nullptr) return NDIS_STATUS_FAILURE;
    SetRequest r(pNdisRequest);
    r.BytesNeeded = sizeof(ULONG);
    if (r.Len < sizeof(ULONG)) return NDIS_STATUS_INVALID_LENGTH;
    const ULONG state = oidset::ReadU32(r.Buf, 0);
    if (state < NDIS_DEVICE_STATE_D0 || state > NDIS_DEVICE_STATE_D3) return NDIS_STATUS_INVALID_DATA;
    // A repeated request ends here, before the countdown is touched, so it neither restarts nor
    // cancels one.
    if (state == pAd->DevicePowerState) return r.Finish(NDIS_STATUS_SUCCESS);
    NDIS_STATUS status = NDIS_STATUS_SUCCESS;
    if (state == NDIS_DEVICE_STATE_D0) {
        // Waking cancels the countdown that an earlier power-down started, and does so before the
        // device is woken.
        pAd->bPowerTransitionCountdown = 0;
        if (KeGetCurrentIrql() > PASSIVE_LEVEL) {
            // The command thread wakes the device and completes the request; a command that cannot be queued
            // fails the request at once.
            if (KXEnqueueInternalCmd(pAd, pPort, KX_CMD_SET_POWER, &state, sizeof(state)) != NDIS_STATUS_SUCCESS)
                return NDIS_STATUS_RESOURCES;
            // Finish is left out on purpose: a pending request is not done yet, and its result
            // belongs to the thread that completes it.
            return NDIS_STATUS_PENDING;
        }
        if (N6UsbSetPowerbyPort(pPort, NDIS_DEVICE_STATE_D0) != NDIS_STATUS_SUCCESS) status = NDIS_STATUS_NOT_ACCEPTED;
    } else {
        // The tick count is written before the flag, so code that sees the flag set finds a full
        // countdown of 120 s. Both are set before the device is powered down.
        pAd->PowerTransitionTicks = kPowerDownCountdown;
        pAd->bPowerTransitionCountdown = 1;
        status = N6UsbSetPowerbyPort(pPort, state);
    }
    return r.Finish(status);
}

NDIS_STATUS N6SetOidDot11AtimWindow(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest) {
    PPORT pPort = oidset::RequestPort(pAd, pNdisRequest);
    if (pPort == nullptr) return NDIS_STATUS_FAILURE;
    SetRequest r(pNdisRequest);
    if (!oidset::IsStaPort(pPort)) return NDIS_STATUS_INVALID_OID;
    if (r.Short(sizeof(ULONG))) return NDIS_STATUS_INVALID_LENGTH;
    // The mask is applied before the limit: 2000 is stored as 1023, while 0x10005 is cut to 5 and
    // stored as 5.
    const USHORT window = static_cast<USHORT>(oidset::ReadU32(r.Buf, 0) & 0xFFFF);
    pPort->AtimWindow = window > kMaxAtimWindow ? kMaxAtimWindow : window;
    return r.Finish(NDIS_STATUS_SUCCESS);
}

NDIS_STATUS N6SetOidDot11OperationalRateSet(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest) {
    constexpr ULONG kFixedLen = 4;  // uRateSetLength
    PPORT pPort = oidset::RequestPort(pAd, pNdisRequest);
    if (pPort == nullptr) return NDIS_STATUS_FAILURE;
    SetRequest r(pNdisRequest);
    if (!oidset::IsStaPort(pPort)) return r.Finish(NDIS_STATUS_SUCCESS);
    if (pPort->State != INIT_STATE) return STATUS_INVALID_DEVICE_STATE;
    r.BytesNeeded = kFixedLen;
    if (r.Len < kFixedLen) return NDIS_STATUS_INVALID_LENGTH;
    const ULONG rates = oidset::ReadU32(r.Buf, 0);
    // Bounding the count first also keeps the sum in the next check from overflowing. Eight rates,
    // for example, need a buffer of 12 bytes.
    if (rates == 0 || rates > kMaxRateSetLength) return NDIS_STATUS_INVALID_DATA;
    if (r.Short(rates + kFixedLen)) return NDIS_STATUS_INVALID_LENGTH;
    // The rates are checked only: the port's rate sets follow its PHY mode.
    return r.Finish(NDIS_STATUS_SUCCESS);
}

NDIS_STATUS N6SetOidDot11FragmentationThreshold(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest) {
    PPORT pPort = oidset::RequestPort(pAd, pNdisRequest);
    if (pPort == nullptr) return NDIS_STATUS_FAILURE;
    SetRequest r(pNdisRequest);
    // An access point accepts the request without reading or storing anything.
    if (!oidset::IsStaPort(pPort)) return r.Finish(NDIS_STATUS_SUCCESS);
    if (r.Short(sizeof(ULONG))) return NDIS_STATUS_INVALID_LENGTH;
    if ((pAd->pNicCfg->AutoConfigEnabled & DOT11_MAC_AUTO_CONFIG_ENABLED_FLAG) != 0)
        return NDIS_STATUS_DOT11_AUTO_CONFIG_ENABLED;
    ULONG threshold = oidset::ReadU32(r.Buf, 0);
    // 0 stands for no particular threshold. It must be replaced before the range check, which
    // would otherwise refuse it as below 256.
    if (threshold == 0) threshold = MAX_FRAG_THRESHOLD;
    if (threshold < kMinFragThreshold || threshold > MAX_FRAG_THRESHOLD) return NDIS_STATUS_INVALID_DATA;
    pPort->CommonCfg.FragmentThreshold = static_cast<USHORT>(threshold);
    return r.Finish(NDIS_STATUS_SUCCESS);
}

// No port type can set this value; the two kinds of port differ only in the status they answer,
// and the request's byte counts are not touched.
NDIS_STATUS N6SetOidDot11MultiDomainCapabilityEnabled(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest) {
    PPORT pPort = oidset::RequestPort(pAd, pNdisRequest);
    if (pPort == nullptr) return NDIS_STATUS_FAILURE;
    return oidset::IsStaPort(pPort) ? NDIS_STATUS_NOT_SUPPORTED : NDIS_STATUS_INVALID_OID;
}
