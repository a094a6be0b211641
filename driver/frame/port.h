// PORT: one logical 802.11 interface of the adapter (station, access point or a Wi-Fi Direct role).
// The NDIS 6 build runs with the default port 0 only.
#pragma once

#include "driver/chip/key_request.h"
#include "driver/datapath/indicate_state.h"
#include "driver/frame/adapter.h"
#include "driver/frame/nic_cfg.h"
#include "driver/frame/platform_services.h"
#include "driver/linkext/ba_table.h"
#include "driver/linkext/vht_ie.h"
#include "driver/mlme/mlme_aux.h"
#include "driver/mlme/mlme_ie.h"
#include "driver/p2p/p2p_cfg.h"
#include "driver/security/cipher_key.h"
#include "driver/sta/ht_cfg.h"
#include "driver/wps/wsc_ctrl.h"
#include "platform/ndis/dot11_attrs.h"
#include "platform/ndis/dot11_stats.h"

constexpr ULONG PORT_TYPE_EXT_STA = 1;
constexpr ULONG PORT_TYPE_EXT_AP = 2;
constexpr ULONG PORT_TYPE_P2P_DEVICE = 3;
constexpr ULONG PORT_TYPE_P2P_GO = 4;
constexpr ULONG PORT_TYPE_P2P_CLIENT = 5;
// PortSubtype values.
constexpr ULONG PORTSUBTYPE_STA = 0;
constexpr ULONG PORTSUBTYPE_OS_AP = 2;  // the operating system's access point on a port of type 2
constexpr ULONG PORTSUBTYPE_P2PGO = 3;
constexpr ULONG PORTSUBTYPE_DRIVER_AP = 4;  // the driver's own SoftAP on the station port
// ADAPTER::OpMode values.
constexpr ULONG OPMODE_STA = 0;
constexpr ULONG OPMODE_AP = 1;
constexpr ULONG INIT_STATE = 1;
constexpr ULONG OP_STATE = 2;  // a connect request was accepted
// BBPCurrentBW values.
constexpr UCHAR BW_20 = 0;
constexpr UCHAR BW_40 = 1;
constexpr UCHAR BW_80 = 2;

// OpStatusFlags bits.
constexpr ULONG fOP_STATUS_INFRA_ON = 0x00000001;
constexpr ULONG fOP_STATUS_ADHOC_ON = 0x00000002;
constexpr ULONG fOP_STATUS_SHORT_SLOT_INUSED = 0x00000008;
constexpr ULONG fOP_STATUS_MEDIA_CONNECTED = 0x00000080;
constexpr ULONG fOP_STATUS_WMM_INUSED = 0x00000100;
constexpr ULONG fOP_STATUS_DOZE = 0x00000400;  // the station dozes (PM4)
// Adapter OpStatusFlags bits that the beacons of the joined network set (driver/mlme/sync_link_beacon.cpp).
constexpr ULONG fOP_STATUS_BG_PROTECTION_INUSED = 0x00000004;
constexpr ULONG fOP_STATUS_SHORT_PREAMBLE_INUSED = 0x00000010;
constexpr ULONG fOP_STATUS_RECEIVE_DTIM = 0x00000020;  // buffered group frames are received at DTIM
constexpr ULONG fOP_STATUS_NON_ERP_PRESENT = 0x00002000;

constexpr USHORT MAX_FRAG_THRESHOLD = 2346;
constexpr ULONG MAX_NUM_OF_MULTICAST = 32;  // entries of a port's multicast address list
constexpr ULONG MAX_NUM_OF_MULTICAST_CIPHERS = 6;

// The port's frame counters that the statistics queries report: the one PHY's counters, the unicast and
// multicast MAC-frame failure counters and the receive-no-buffer count.
// A PS-Poll as it stands on the air: frame control, the AID field (two top bits set), BSSID, own address.
struct __attribute__((packed)) PSPOLL_FRAME {
    USHORT FC;
    USHORT Aid;
    UCHAR Bssid[MAC_ADDR_LEN];
    UCHAR Ta[MAC_ADDR_LEN];
};
static_assert(sizeof(PSPOLL_FRAME) == 16);

// A three-address 802.11 header as it stands on the air (little-endian fields).
struct __attribute__((packed)) HEADER_802_11 {
    USHORT FC;
    USHORT Duration;
    UCHAR Addr1[MAC_ADDR_LEN];
    UCHAR Addr2[MAC_ADDR_LEN];
    UCHAR Addr3[MAC_ADDR_LEN];
    USHORT Sequence;
};
static_assert(sizeof(HEADER_802_11) == 24);

// The transmit counts of the link, which link down clears (the utility's statistics request reads them; the
// operating system's statistics come from the native 802.11 counters, port_counters.h). Frames written for
// transmission: as fragments, by Address 1 (unicast, multicast) and in all.
struct PORT_STATISTICS {
    ULONGLONG ullTransmittedFragmentCount;
    ULONGLONG ullUcastTransmittedFrameCount;
    ULONGLONG ullMcastTransmittedFrameCount;
    ULONGLONG ullTransmittedFrameCount;
};

struct RSSI_SAMPLE {
    CHAR LastRssi[3];
    CHAR AvgRssi[3];
    SHORT AvgRssiX8[3];
    CHAR LastSnr[3];
};

struct COMMON_CFG {
    UCHAR PhyMode;
    UCHAR InitPhyMode;
    BOOLEAN bAutoTxRateSwitch;  // automatic rate selection (off while the vendor utility fixes the rate)
    USHORT FragmentThreshold;
    DESIRED_VHT_PHY DesiredVhtPhy;  // bVhtEnable: the port's VHT switch
    UCHAR TxStream;
    UCHAR RxStream;
    USHORT BeaconPeriod;  // time units
    struct {
        USHORT OperaionMode : 2;  // HT protection
        USHORT Rest : 14;
    } AddHtInfo2;        // HT operation information
    UCHAR NonGfPresent;  // a non-greenfield station is present
    // Start values and registry copies (user_cfg.cpp, registry.cpp).
    UCHAR SavedPhyMode;        // the start-up PHY mode, kept with InitPhyMode
    UCHAR CountryRegion;       // 2.4 GHz channel plan
    UCHAR CountryRegionABand;  // 5 GHz channel plan
    UCHAR b2G256QAM;
    UCHAR RBFactor;
    UCHAR TBFactor;
    ULONG MaxPktOneTxBulk;
    ULONG UseBGProtection;  // 11b/g protection: 0 automatic
    BOOLEAN bUseShortSlotTime;
    BOOLEAN bEnableTxBurst;
    BOOLEAN bWmmCapable;
    BOOLEAN bAPSDCapable;
    BOOLEAN bAPSDAC_BE;
    BOOLEAN bAPSDAC_BK;
    BOOLEAN bAPSDAC_VI;
    BOOLEAN bAPSDAC_VO;
    UCHAR MaxSPLength;            // U-APSD service period length (low 2 bits) the association request asks for
    BOOLEAN bAPSDForcePowerSave;  // management frames carry this power-management bit under U-APSD
    ULONG BACapabilityCfg;        // the configured block-ack capability word (registry BACapability)
    ULONG BACapability;           // the active block-ack capability word
    UCHAR MpduDensity;            // bits 2-4: A-MPDU density from BACapability
    ULONG RegTransmitSetting;
    UCHAR PSPXlink;
    ULONG P2pControl;  // Wi-Fi Direct control bits (registry WifiDirectControl)
    ULONG Win8WfdWfaControl;
    UCHAR AutoChannelSelect;
    ULONG CountryTxPwr;
    ULONG CountryTxPwr5G;
    UCHAR PALRegulatoryClass;
    ULONG PALCapability;
    UCHAR PALVersionSpecifier;
    USHORT PALCompany_ID;
    USHORT PALSubVersion;
    ULONG GpioPinSharingMode;
    ULONG LedCfg;
    UCHAR AdaptiveFreq;
    ULONG TxPowerDefault;  // 0..100
    UCHAR b11nTxBurstTimeTest;
    UCHAR AdTxPwrForFCCTest;
    UCHAR DisableTxRxLdpc;
    UCHAR CustomizedPowerMode;
    UCHAR MaxTxPower;
    UCHAR CountryTargetTxPowerMode;
    UCHAR StreamMode;
    UCHAR ChannelSwitchOffloadToFW;
    ULONG BBPIDV;
    UCHAR WepConnectCheckEncry;
    ULONG FeatureSetting;
    UCHAR P2PAckCheck;
    ULONG TxRxConfigByRegistry;
    ULONG CalCtrl;  // bit 0 internal ALC, bit 1 coefficient ALC reference
    UCHAR InBoxMode;
    UCHAR BandedgePowerTableEnable;
    UCHAR SwitchChannelOffloadEnable;
    UCHAR FullCalibrationOffloadEnable;
    ULONG ThermalProtectHigh;
    UCHAR ThermalProtectHighEn;
    ULONG ThermalProtectLow;
    UCHAR ThermalProtectLowEn;
    ULONG CalibrationOption;
    UCHAR DynamicTxEnhanceSwitching;
    UCHAR PMEnable;
    UCHAR EDCCAEnable;
    UCHAR EDCCADebug;
    UCHAR Auth707;
    UCHAR VhtSigmaTest;
    UCHAR FixAPBW20;
    UCHAR DisableVirtualPort;
    UCHAR bAPTGN;  // an access-point switch that turns transmit burst off
    HT_CAPABILITY_IE HtCapability;
    DESIRED_HT_PHY DesiredHtPhy;
    ULONG TxPhyCfg;    // PHY_CFG the link-speed queries report
    ULONG MaxPhyCfg;   // PHY_CFG of the port's highest transmit rate (link-speed reports)
    UCHAR MaxTxRate;   // rate index of the highest legacy rate (0-3 CCK)
    ULONG MgmtPhyCfg;  // PHY_CFG of management frames
    UCHAR TxRate;      // rate index of null frames
    // For each legacy rate index, the rate index its acknowledgement comes back at.
    UCHAR ExpectedAckRate[12];
    UCHAR TxPreamble;
    ULONG TxPowerLevel;
    // The port's legacy rate sets (500 kb/s units, bit 7 basic), set with its PHY mode; DesireRate holds the
    // rates the user allows (the rate update's desired rates).
    UCHAR SupRate[MAX_LEN_OF_SUPPORTED_RATES];
    UCHAR SupRateLen;
    UCHAR ExtRate[MAX_LEN_OF_SUPPORTED_RATES];
    UCHAR ExtRateLen;
    UCHAR DesireRate[MAX_LEN_OF_SUPPORTED_RATES];
    // The port's own HT Operation element body and Extended Capabilities, and its 20/40 BSS coexistence
    // word: the low byte is the information field of the next coexistence report; bits 11-13 (0x3800) are
    // further request bits of the word, which a reset clears.
    ADD_HT_INFO_IE AddHtInfo;
    UCHAR ExtCapIe[EXT_CAP_INFO_LEN];
    ULONG BSSCoexist2040;
    // Overrides of the next coexistence report (bits 1-4 force or clear its intolerant and width-request
    // bits, bit 6 sends a fixed intolerant-channel report) and the type-A trigger events the scan counted.
    ULONG Bss2040CoexistCtrl;
    ULONG EventANo;
    UCHAR MimoPs;              // the port's SM power save: 0 static, 1 dynamic, 3 disabled
    VHT_CAP_IE VhtCapability;  // the VHT Capabilities element body the port announces
    UCHAR VhtExtBssLoad[5];    // the VHT extended BSS load element body
    ULONG HtControl;           // HT control word of the port; bit 5 holds receive STBC off
    // Rate indexes of RTS frames and of the basic management rate (set with MlmeRate), and the
    // secondary-channel offset the IBSS's probe responses announce.
    UCHAR RtsRate;
    UCHAR BasicMlmeRate;
    UCHAR NewExtChanOffset;
    // The block-ack window limit set when an ad hoc peer joins (7 or 14 by the chip's MAC version).
    UCHAR BaLimit;
    // Transmit-rate state the rate update derives at link up (tx_rate_sets.cpp): the highest rate the user
    // allows, the basic rates (bit i: rate index i), the lowest legacy rate, the RTS rate, the copy of the
    // management rate (the port's MlmeRate) and the PHY word of the lowest rate.
    UCHAR MaxDesiredRate;
    ULONG BasicRateBitmap;
    UCHAR MinTxRate;
    ULONG MinPhyCfg;
};

struct PORT_CFG {
    ULONG AuthMode;  // DOT11 authentication algorithm
    ULONG UnicastCipherAlgorithm;
    ULONG MulticastCipherAlgorithm;
    ULONG PairCipher;
    ULONG GroupCipher;
    ULONG WepGroupCipher;  // 1 or 5 when the network's WPA/RSN element names a WEP-40 or WEP-104 group cipher
    ULONG WepStatus;
    UCHAR DefaultKeyId;
    ULONG PacketFilter;         // NDIS_PACKET_TYPE_*
    UCHAR Bssid[MAC_ADDR_LEN];  // BSSID of the port's link
    USHORT ApRsnCapability;     // the RSN capabilities of the network joined (bit 7 MFPC)
    UCHAR bApSha256Akm;         // the network joined lists an SHA-256 AKM (5 or 6) in its RSN element
    // The SSID of the port's link; the AP the operating system wants (with AcceptAnyBSSID).
    UCHAR Ssid[MAX_LEN_OF_SSID];
    UCHAR SsidLen;
    DOT11_SSID DesiredSSID;  // the SSID of the operating system's connect request
    UCHAR DesiredBSSIDList[1][MAC_ADDR_LEN];
    ULONG DesiredBSSIDCount;
    // The multicast ciphers enabled (MulticastCipherAlgorithm is the one in use, 0 while several are).
    ULONG MulticastCipherAlgorithmList[6];
    ULONG MulticastCipherAlgorithmCount;
    // The candidate being joined (driver/sta/cntl_connect.cpp; WepGroupCipher above): its pairwise and group
    // ciphers differ.
    UCHAR bMixCipher;
    // The authenticator of the RSN four-way handshake: the transmitter of the message 1 the supplicant
    // answered (the AA of its PTK, Address 1 of messages 2 and 4, the BSSID of the key it installs).
    UCHAR RsnAuthenticatorAddr[MAC_ADDR_LEN];
    // The saved cipher and the mixed-cipher word the unicast cipher request writes beside WepStatus, and the
    // access point's group cipher (driver/oid/oid_set_security.cpp).
    ULONG SavedCipher;
    ULONG MixedCipher;
    ULONG ApGroupCipher;
};

struct AP_CFG {
    RSSI_SAMPLE RssiSample;
    BOOLEAN bVhtEnable;
    // Association: WPS admits stations without a security element; reverse direction grant offered;
    // frames between stations are not forwarded (station isolation).
    BOOLEAN bWpsEnable;
    BOOLEAN bRdg;
    BOOLEAN bIsolateInterStaTraffic;
    UCHAR DtimPeriod;  // 1..5
    USHORT IdleTime;   // seconds
    ULONG AuthMode;    // the access point's authentication algorithm
    UCHAR PhyMode;     // the SoftAP's PHY mode
    // Copies of the port's HT settings taken at initialisation (transmit-beamforming field cleared).
    HT_CAPABILITY_IE HtCapability;
    ADD_HT_INFO_IE AddHtInfo;
    VHT_OP_IE VhtOperation;  // the access point's own VHT operation (ChannelWidth 1: 80 MHz)
    ULONG HtControl;
    // The authenticator (driver/security/ap_wpa*.cpp, ap_key.cpp): the pre-shared PMK, the group master key
    // and nonce, the access point's own WPA (slot 0) and RSN (slot 0, or 1 in the mixed modes) element
    // bodies, the pre-authentication setting, the clients still to confirm the current group key, the
    // MIC-failure window and countermeasures with the times of the last two reports, the group rekey and
    // countermeasure timers and the work item that cancels the rekey timer at passive level.
    UCHAR PMK[32];
    UCHAR GMK[32];
    UCHAR GNonce[32];
    UCHAR RSNIE_Len[2];
    UCHAR RSN_IE[2][90];
    UCHAR PreAuth;
    ULONG GroupKeyWepStatus;  // the group cipher (2 TKIP, 4 CCMP)
    UCHAR GKeyDoneStations;
    BOOLEAN MicFailureWindow;
    BOOLEAN CountermeasureActive;
    ULONGLONG LastMicFailureTime;
    ULONGLONG PrevMicFailureTime;
    BOOLEAN bDeferredTimerCancel;
    PLATFORM_TIMER GREKEYPeriodicExecTimer;
    PLATFORM_TIMER CMTimerExecTimer;
    PLATFORM_WORKITEM ApWpaTimerCanceler;
    // What the access point's beacons and responses advertise (driver/softap/ap_beacon.cpp): the hidden
    // SSID switch, the capability field, the DTIM count, the ERP element body, the security element bodies
    // ([0] WPA or RSN, [1] RSN in the mixed modes), the EDCA set of the WMM element and the VHT
    // Capabilities body; then what the reduced beacon records: its length and the capability field's offset.
    UCHAR bHideSsid;
    USHORT CapabilityInfo;
    UCHAR DtimCount;
    UCHAR ErpIeContent;
    EDCA_PARM EdcaParm;
    VHT_CAP_IE VhtCapability;
    ULONG ApBeaconLen;
    UCHAR CapabilityInfoLocationInBeacon;
    // A group owner's beacon: the offset at which its rebuilt part (TIM onwards) starts.
    ULONG TimIELocationInBeacon;
};

// The access point's MAC access-control list as the vendor ACL request hands it over (264 bytes).
constexpr ULONG MAX_NUM_OF_ACL_LIST = 32;
constexpr ULONG AP_ACL_POLICY_OFF = 0;
constexpr ULONG AP_ACL_POLICY_POSITIVE = 1;  // only listed stations may join
constexpr ULONG AP_ACL_POLICY_NEGATIVE = 2;  // listed stations may not join
struct RT_802_11_ACL_ENTRY {
    UCHAR Addr[MAC_ADDR_LEN];
    UCHAR Rsv[2];
};
struct RT_802_11_ACL {
    ULONG Policy;
    ULONG Num;
    RT_802_11_ACL_ENTRY Entry[MAX_NUM_OF_ACL_LIST];
};
static_assert(sizeof(RT_802_11_ACL) == 264);

struct SOFTAP_CFG {
    AP_CFG ApCfg;
    BOOLEAN bAPStart;
    // The stations' facts the access point keeps beside its MAC table: bit n of TimBitmap stands for AID
    // (and WCID) n, bit 0 for buffered group frames; AgeoutTime is the idle time in seconds after which
    // the maintenance pass ages a station out (0: never).
    ULONG TimBitmap[2];
    USHORT AgeoutTime;
    // The channel and centre channel the access point started on: a disassociation frame goes out only
    // while the radio is on one of them.
    UCHAR ApChannel;
    UCHAR ApCentralChannel;
    // Written by the maintenance pass: the MAX_LEN_CFG value last written, the transmit-descriptor limit
    // and whether an Intel 4965 client is associated; the protection-override byte it reads.
    ULONG LastMaxLenCfg;
    UCHAR TxDescLimit;
    UCHAR bIntelClient;
    UCHAR bProtectionOverride;
    // Group rekeying: the interval in units of 10 s, the method (0 by time), the count of periods run and
    // whether the port's GREKEYPeriodicExecTimer runs.
    ULONG ReKeyInterval;
    UCHAR ReKeyMethod;
    ULONG REKEYCOUNTER;
    BOOLEAN RekeyTimerRunning;
    // Set when an SSID is given to the SoftAP or a group owner starts; an operation-mode switch clears it.
    UCHAR bSoftApReady;
    // The authenticator's 256-bit key counter (big-endian) that keys its ANonce and GNonce generator.
    UCHAR KeyCounter[32];
    // The access point's transmit path: the acknowledgement-policy byte of each bulk-out pipe's queue
    // (non-zero: no acknowledgement; or-ed into the QoS control field), and a frame of exactly 161 bytes was
    // queued while the Wi-Fi Direct mode byte is 32 or above (the power-save release then sends a QoS-Null).
    UCHAR AckPolicy[6];
    UCHAR bFrame161Queued;
    // The MLME time at which the sync machine last heard a legacy (802.11b-only) network on the channel.
    ULONGLONG LastOlbcTime;
    // Start and stop (driver/softap/ap_start.cpp): the ERP element or the beacon must be rebuilt, the
    // carrier detection runs, the port number the access point started on, and the fixed address the
    // operating system is shown as the one peer of the driver's own SoftAP.
    UCHAR bErpIeChanged;
    UCHAR bBeaconUpdate;
    UCHAR bCarrierDetectRunning;
    ULONG ApPortNumber;
    UCHAR IndicatePeerAddr[MAC_ADDR_LEN];
    // The access-control list the vendor ACL request fills (driver/softap/ap_config.cpp).
    RT_802_11_ACL AccessControlList;
    // The shared-key exchange (driver/softap/ap_auth.cpp): the one station being challenged and the
    // challenge text last sent to it; a new challenge replaces both.
    UCHAR AuthChallengeAddr[MAC_ADDR_LEN];
    UCHAR AuthChallenge[128];
};

// PORT::PortConnectState.
constexpr ULONG PORT_CONNECT_STATE_IDLE = 1;
constexpr ULONG PORT_CONNECT_STATE_CONNECTING = 2;

struct PORT {
    PADAPTER pAd;
    ULONG PortType;
    ULONG PortSubtype;
    ULONG PortNumber;
    BOOLEAN bActive;
    ULONG State;
    // The access-point start state (AP_START_STATE_*); read and written only through ApPortGetStartState
    // and ApPortSetStartState.
    LONG ApStartState;
    UCHAR CurrentAddress[MAC_ADDR_LEN];
    UCHAR ApNoForwarding;  // 1: a group owner does not forward between its clients
    BA_TABLE BATable;
    MAC_TAB MacTab;
    COMMON_CFG CommonCfg;
    ULONG OpStatusFlags;
    PORT_CFG PortCfg;
    CIPHER_KEY SharedKey[SHARE_KEY_NUM];
    BOOLEAN bHiddenNetworkEnabled;
    BOOLEAN ExcludeUnencrypted;
    BOOLEAN AcceptAnyBSSID;
    RSSI_SAMPLE RssiSample;
    SOFTAP_CFG SoftAP;
    PLATFORM_TIMER MlmePeriodicExecTimer;
    NDIS_HANDLE NdisIoWorkItem;
    UCHAR OwnMACAddressIdx;
    BOOLEAN bPhyModeApplied;
    // Read and kept by the command dispatcher (the owning layers fill them).
    PLATFORM_TIMER SendBeaconTimer;
    P2P_CFG P2PCfg;
    UCHAR bApQuickRateCheck;  // access-point quick rate-up check wanted
    UCHAR GPIOMode;           // hardware radio switch and push-button GPIO mode
    UCHAR PbcCheck;           // 1: look at the push button at the next GPIO check
    ULONG CurrentPhyId;       // index of the PHY in use within the supported-PHY list
    // Start values and registry copies (user_cfg.cpp, registry.cpp).
    MLME_AUX MlmeAux;
    UCHAR CentralChannel;
    UCHAR BBPCurrentBW;        // BW_20, BW_40 or BW_80
    BOOLEAN bPortInitialized;  // set last by a successful initialisation (the vendor initialisation-state query)
    USHORT RtsThreshold;
    ULONG MpduMaxLength;  // reported to the operating system
    UCHAR SifsTime;       // microseconds, used in frame durations
    UCHAR BaWinSizeCap;   // block-ack window cap of TXWIs: 14, or 7 on a chip whose MAC version needs it
    BOOLEAN bIEEE80211H;
    UCHAR CarrierDetect;
    // Radar detection (0 normal) and carrier detection (non-zero: a carrier holds the channel) of the port;
    // either one keeps the hard transmit from sending.
    UCHAR RadarState;
    UCHAR CarrierState;
    ULONG LastTxRate;  // PHY_CFG of the last data frame written for the peer
    UCHAR Ch14BOnly;
    // The access point's channel switch announcement (a switch is announced while bChannelSwitchPending
    // is 1, with its count) and the secondary-channel offset its probe responses carry (1 above, 3 below).
    UCHAR bChannelSwitchPending;
    UCHAR ChannelSwitchCount;
    UCHAR ExtChanOffset;
    UCHAR ProhibitTKIPonHT;
    ULONG SWChannel;
    ULONG SWChannel5G;
    UCHAR DLSCapable;
    ULONG DirectMode;
    ULONG ReconfigAPSelbyUser;  // the utility's WPS choice for an AP already configured (1: reconfigure it)
    UCHAR P2PVideoBoost;
    UCHAR BssidRepositTime;
    ULONG MPolicy;      // 2 keeps the multicast list over a reset
    UCHAR bIcmpv6Sent;  // an ICMPv6 frame other than an echo went out: all-nodes frames are let through
    UCHAR RxCheckDupFrame;
    UCHAR bPPAD;
    ULONG SoftAPForceMulticastRate;
    UCHAR ErpPhyId;     // index of the ERP record in the supported-PHY list (receive error check)
    UCHAR bScanStart;   // the scan-start byte
    UCHAR bLinkUpMark;  // the byte after it, which link up sets
    UCHAR PMKIDCandidate[40];
    RA_PORT_SETUP RaSetup;
    // 20/40 MHz overlapping-BSS scan parameters.
    USHORT Dot11OBssScanPassiveDwell;
    USHORT Dot11OBssScanActiveDwell;
    USHORT Dot11BssWidthTriggerScanInt;
    USHORT Dot11OBssScanPassiveTotalPerChannel;
    USHORT Dot11OBssScanActiveTotalPerChannel;
    USHORT Dot11BssWidthChanTranDelayFactor;
    USHORT Dot11OBssScanActivityThre;
    ULONG Dot11BssWidthChanTranDelay;
    UCHAR Channel;
    UCHAR ScaningChannel;  // the channel a running scan is on (0: none)
    // Link quality index 0-100 kept by the MLME's channel-quality step; a firmware beacon-loss event for
    // the port's BSSID sets it to 0.
    ULONG ChannelQuality;
    // Key removal: the last removal request (key_install.cpp).
    ASIC_KEY_REQUEST KeyReq;
    // Beaconing: the port sends beacons, and where its beacon sits in the chip's beacon memory.
    BOOLEAN bBeaconing;
    ULONG BeaconBufOffset;
    // The WTBL query served by the port's work item: the WLAN index and the 228-byte snapshot.
    UCHAR WtblQueryWlanIdx;
    UCHAR WtblQueryResult[228];
    // Connection state that the station reset returns to its start (sw_ctrl.cpp).
    STATE_MACHINE CntlMachine;  // the connection-control machine (CNTL_IDLE when idle)
    PORT_STATISTICS Statistics;
    BOOLEAN bStopScanForNextConnect;  // a scan request was being taken when the port was reset
    ULONG MulticastAddressCount;
    UCHAR MulticastAddressList[MAX_NUM_OF_MULTICAST][MAC_ADDR_LEN];
    UCHAR bSafeModeEnabled;      // native 802.11 safe mode
    UCHAR SafeModeSavedPhyMode;  // CommonCfg.PhyMode saved when safe mode lowered it
    ULONG QosParams;             // the QoS-parameters request's value; 0xFF after a reset
    UCHAR bDHCPSeen;             // a DHCP or ARP frame was sent on the current link
    EDCA_PARM EdcaParm;          // the EDCA set in force on the port
    UCHAR CurrentChannelIndex;   // the scan's position in HwCfg.ChannelList
    // Management frames: the legacy rate index they go at (0-3 CCK, 4 and up OFDM), and whether the
    // access point of the link took U-APSD (with CommonCfg.bAPSDCapable, the two U-APSD bytes).
    UCHAR MlmeRate;
    BOOLEAN bAPSDAssociated;
    // The port keeps silent (absence periods): its management frames are held back while either is 1.
    UCHAR bKeepSlient;
    UCHAR bKeepSlientAbsence;
    // Candidate selection: the WPS state, the WPS active-profile flag of the maker's utility, the privacy
    // exemption list (owned by its OID handler; NULL when none) and the non-HT channels of the last scan.
    WSC_CTRL WscControl;
    UCHAR bWscActiveProfile;
    DOT11_PRIVACY_EXEMPTION* PrivacyExemptionEntries;
    ULONG PrivacyExemptionCount;
    INTOLERANT_CHANNEL_LIST IntolerantChannelList;
    // Scanning and joining (driver/mlme/scan.cpp, sync_machine.cpp; the channel being scanned is
    // ScaningChannel above): a beacon with an empty SSID was heard, the extra probe-request elements of the operating
    // system's scan request (freed at scan done), a probe request went out at the start of the join, the
    // carrier-detected state, the group owner runs, and an access-point start deferred by a scan.
    UCHAR bHiddenApSeen;
    PUCHAR AdditionalIEData;
    ULONG AdditionalIEDataLength;
    UCHAR bStartJoin;
    UCHAR bCarrierDetected;
    UCHAR bP2pGoStarted;
    UCHAR ApStartPending;
    PORT* pPendingApStartPort;
    // The port's MLME: its machines with their tables, its MLME timers and work items (driver/mlme).
    PORT_MLME Mlme;
    // Native 802.11 indications (driver/datapath/indicate_*.cpp): the connection-indication sequencer's state
    // and history, the last link speed and quality indicated, and what the link-speed report reads: the PHY
    // words of the last frame sent and of the link, the connection state word, and whether some ad hoc peer
    // sends CCK or OFDM rates.
    ULONG CurrentIndicateState;  // code of the last sequenced request (also a refused one); 0x8000 after a reset
    ULONG IndicateAllowMask;     // codes that may be indicated next
    UCHAR bIndicateResetInProgress;
    UCHAR bIndicating;
    UCHAR bConnectionStarted;
    UCHAR bAssociationStarted;
    UCHAR bRoamingStarted;
    UCHAR IndicateHistoryIndex;
    INDICATE_HISTORY IndicateHistory[INDICATE_HISTORY_SIZE];
    ULONG LastIndicatedState;        // code of the last request that was indicated (closed by the reset)
    ULONG64 LastIndicatedLinkSpeed;  // bit/s
    UCHAR LastLinkQuality;           // percent
    ULONG LinkPhyCfg;                // PHY_CFG set at link up
    UCHAR bAdhocPeerCck;
    UCHAR bAdhocPeerOfdm;
    UCHAR PairCipherAlg;  // the unicast cipher as a CipherAlg code (CIPHER_*)
    // Channel switch (channel_switch.cpp): the record the chip's channel hook sends, and the work item that
    // sends it when the switch was asked for at DISPATCH_LEVEL.
    CHANNEL_SWITCH_REQ ChSwitchReq;
    PLATFORM_WORKITEM AsicSwitchChannelWorkitem;
    UCHAR bProtectMode3;  // protection mode 3 was asked for: the SoftAP maintenance never asks for mode 8
    PLATFORM_TIMER WhckCPUCheckTimer;
    // Device power (device_power.cpp): the saved BSS of a link taken down for a sleep state and the byte link
    // up reads.
    BSS_ENTRY SavedBssEntry;
    BOOLEAN bSavedBssValid;
    UCHAR bWepAdhocResumeMark;
    // The native 802.11 requests' per-port state (n6_nic_power.cpp): the request the port's work item
    // carries and the variable IEs and privacy exemption list stored by the native Wi-Fi requests.
    PVOID pPendingNicPowerRequest;
    PVOID VariableIE;
    ULONG VariableIELength;
    PVOID pApProbeRspIE;
    ULONG ApProbeRspIELen;
    PVOID pScanRequestIE;
    ULONG ScanRequestIELen;
    PVOID pAssocRequestIE;
    ULONG AssocRequestIELen;
    UCHAR AssocRequestIEBssid[MAC_ADDR_LEN];
    PVOID pExtraIE1;
    ULONG ExtraIE1Len;
    PVOID pExtraIE2;
    ULONG ExtraIE2Len;
    PVOID pPrivacyExemptionList;
    ULONG PrivacyExemptionListLen;
    // The receive path (driver/datapath/recv_*.cpp): the native 802.11 receive statistics, the filter's
    // ICMPv6 opening, the held EAP-Request/Identity and what received frames announce to other layers.
    ULONGLONG ullTKIPCounterMeasuresInvoked;
    DOT11_MAC_FRAME_STATISTICS MacUcastCounters;
    DOT11_MAC_FRAME_STATISTICS MacMcastCounters;
    DOT11_PHY_FRAME_STATISTICS PhyCounters[MAX_NUM_PHY_TYPES];
    UCHAR bDesiredSsidSet;    // a desired SSID list was set for the port
    UCHAR bQueueEapIdentity;  // hold an early EAP-Request/Identity (set while associating)
    ULONG QueuedEapIdentityLen;
    UCHAR QueuedEapIdentity[2048];  // header and body
    UCHAR GoMoreData[4];            // the group owner announced More Data, per access category
    // The port merged into another IBSS on a beacon; the same beacon, handled next as one of the port's
    // own IBSS, carries the merge's indications (driver/mlme/sync_adhoc_beacon.cpp).
    UCHAR bAdhocMerged;

    // The network-list requests (driver/oid/oid_bss_list.cpp): the system time (100 ns units) of the last
    // flush and of the last enumeration on port 0, and the mark a device power change sets until the next
    // one-second work (a flush is skipped meanwhile).
    ULONGLONG LastFlushTime;
    ULONGLONG LastEnumTime;
    UCHAR PowerTransitionMark;

    // The capability agreement of a join (driver/mlme/peer_caps.cpp, sync_join.cpp): the AP is an Atheros
    // one (set by the authentication request), the channel last configured by the user or WPS, the test
    // word (bit 8: offer WTESupportedMCS, bit 10: no MCS 32) with its MCS bytes, and the limited-rate-table
    // mark, cleared when the AP's MCS set changes so that the limited table is rebuilt.
    UCHAR bAtherosAp;
    UCHAR ConfiguredChannel;
    ULONG TestWord;
    ULONG WTESupportedMCS;
    UCHAR bLimitTxRateTable;

    // The one-second work (driver/mlme/sta_periodic.cpp): seconds in a row without receptions since the last
    // beacon, the link was lost, received DELBAs, the 802.11h radar counter, the 20/40 coexistence scans, the WPS
    // reconnect pacing, the protection mark and mode, and the network of the last link (written at link up).
    ULONG BeaconSilentCount;
    UCHAR bLinkLost;
    UCHAR PeerDelBACount;
    UCHAR RadarCount;
    UCHAR CoexistScanCount;
    UCHAR bWscReconnectPacing;
    UCHAR bNeedProtect;
    USHORT CurrProtectMode;
    UCHAR bLastConnectedBssValid;
    BSS_ENTRY LastConnectedBss;
    ULONG RefTxPhyCfg[2];  // the ad hoc reference PHY words (the rate of the chosen peer)

    // The templates of the control and null frames (xmit_ctrl_frames.cpp), rebuilt before each send.
    PSPOLL_FRAME PsPollFrame;
    HEADER_802_11 NullFrame;

    // Authentication and the association request (driver/sta/auth*.cpp, assoc_req_frame.cpp): the BSSID of
    // the last connection (link up and link down copy PortCfg.Bssid), the AP's deauthentication signalled
    // the LED thread and link down still has to show it, the port offers the Quorin capability bit 2, the
    // association request went out (the unicast receive path reads it), and the joined AP announces Wi-Fi
    // Direct manageability (P2pCheckManagedApBeacon).
    UCHAR LastBssid[MAC_ADDR_LEN];
    UCHAR bLedLinkDownPending;
    UCHAR bQuorinIeFeature;
    UCHAR bP2pManagedAp;

    // Link up and link down (driver/sta/link_up.cpp, link_down.cpp): the SSID and BSSID of the last link, the
    // channel, central channel, HT state and PHY mode a link came up with (the SoftAP restart check reads
    // them), receive block-ack off for the next link (and the request to decide it from the cipher), the ad hoc
    // group-key restore request, the link-up LED flag, the WPS LED hold, and the two link-idle counters and per-link
    // counters.
    UCHAR LastSsid[MAX_LEN_OF_SSID];
    UCHAR LastSsidLen;
    UCHAR LinkChannel;
    UCHAR LinkCentralChannel;
    UCHAR bLinkHtEnable;
    UCHAR LinkPhyMode;
    UCHAR bNextDisableRxBA;
    // The RTS/CTS protection request of the receive path (a retried frame of the access point under a
    // receive session): the next link up reads it to decide from its cipher whether the link refuses
    // receive sessions (bNextDisableRxBA), and clears it.
    UCHAR bCheckCipherForRxBA;
    UCHAR bRestoreGroupKey;
    UCHAR bLinkUpLed;
    UCHAR bWscLedHold;
    ULONG LinkIdleCount[2];
    ULONG LinkCounter[2];
    UCHAR APQosCapability[5];  // the QoS capability and QBSS load of the link's network
    QBSS_LOAD_PARM APQbssLoad;
    // The port's connection state: PORT_CONNECT_STATE_CONNECTING from a connect request (the OS's, its delayed
    // start, or a reconnection) on, through the link it makes; PORT_CONNECT_STATE_IDLE once a disconnect ended
    // it or its completion failed. A disconnect stops an attempt still under way while it is CONNECTING.
    ULONG PortConnectState;
    BOOLEAN bConnectAfterScan;  // the connect's start came while the OS's scan ran: it runs when the scan ends
    // Connection control (driver/sta/cntl_*.cpp): the next connect request scans first once (the utility's
    // groups setting), and the last AP that used RSNA with 802.1X as link down saved it for the PMKID
    // candidate list (an all-zero BSSID: none).
    UCHAR bGroupsScanOnce;
    BSS_ENTRY LastRsnaBssEntry;
    // The native Wi-Fi settings requests (driver/oid/oid_set_*.cpp): the operation mode (DOT11 numbering: 4
    // extensible station, 8 extensible AP, 0x80000000 network monitor), an access-point port's auto-configuration
    // flags (0x1 PHY, 0x2 MAC), the ATIM window in time units (at most 1023), the authentication algorithm kept for
    // the operating system while the port runs the driver's own access point, and the values that are only stored
    // and reported back. The operation mode goes by two names; both are the one field.
    union {
        ULONG CurrentOpMode;
        ULONG Dot11CurrentOpMode;
    };
    ULONG ApAutoConfigEnabled;
    USHORT AtimWindow;
    ULONG StaAuthMode;
    BOOLEAN bMediaStreamingEnabled;
    BOOLEAN bUnicastUseGroupEnabled;
    ULONG UnreachableDetectionThreshold;

    // Native 802.11 attributes the queries report (driver/oid/oid_query_*.cpp): start values from
    // UserCfgInit. The lifetimes and the two optional-capability records stay 0.
    DOT11_OPERATION_MODE_CAPABILITY OperationModeCapability;
    DOT11_OPTIONAL_CAPABILITY OptionalCapability;
    DOT11_CURRENT_OPTIONAL_CAPABILITY CurrentOptionalCapability;
    ULONG MaxTransmitMsduLifetime;
    ULONG MaxReceiveLifetime;

    // Block-ack negotiation (driver/linkext/ba_action.cpp): the vendor test switch that has the originator
    // pass refresh the peers' reordering windows with a BlockAckReq once, and whether a peer asked for a
    // window of 0 with the fixed 5000 time-out (answered with time-out 0).
    struct {
        UCHAR bSendBAR;
    } IOTestParm;
    UCHAR bHasIntel4965Peer;
    // The Bluetooth radio status a customer's software reports (vendor request).
    ULONG CustomerBtRadioStatus;
};

NDIS_STATUS NdisInitAllocPort(NDIS_HANDLE MiniportAdapterHandle, ULONG PortType, ULONG PortSubtype, PPORT* ppPort);
NDIS_STATUS NdisInitPort(PPORT pPort);
void NdisInitPortUserCfg(PPORT pPort);
void N6FreePort(PPORT pPort);
void N6FreePortWorkItem(PPORT pPort);
void N6FreePortMemory(PADAPTER pAd);
// Frees the two BSS repository tables that software control allocates (each only if present).
void NdisFreeBssTables(PADAPTER pAd);
void N6ClearPortExcludeAndHidden(PPORT pPort);
// Port 0 is an active station port with its media connected: *pFound 1 and *pPortNumber its number; else
// *pFound 0.
void Ndis6CommonGetActiveStaChannel(PADAPTER pAd, PULONG pPortNumber, PUCHAR pFound);
