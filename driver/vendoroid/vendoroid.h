// Vendor OID handlers of the maker's utility (the vendor rows of both builds' OID tables). Every handler
// takes the adapter and the request view (vendor_request.h) and follows the vendor template; the build's
// request entry fills the view from its own request record.
#pragma once

#include <cstddef>

#include "driver/frame/adapter.h"
#include "driver/vendoroid/vendor_request.h"

// Sizes of the records the handlers answer or take.
constexpr ULONG ZEV_VENDOR_ID = 0x00715A02;  // the maker's OUI 02-5A-71, then a 0 byte
constexpr ULONG ZEV_STATISTICS_LEN = 184;
constexpr ULONG ZEV_EVENT_TABLE_LEN = 4104;
constexpr ULONG ZEV_LINK_STATUS_LEN = 20;
constexpr ULONG ZEV_HT_PHYMODE_LEN = 12;
constexpr ULONG ZEV_FIXED_RATE_LEN = 7;
constexpr ULONG ZEV_MANUAL_CH_LIST_LEN = 6;
constexpr ULONG ZEV_CONFIGURATION_LEN = 32;
constexpr ULONG ZEV_AP_CONFIG_LEN = 32;
constexpr ULONG ZEV_ACL_MAX_LEN = 264;
constexpr ULONG ZEV_MAC_TABLE_LEN = 388;
constexpr ULONG ZEV_MAC_TABLE_ENTRY_LEN = 12;
constexpr ULONG ZEV_LED_MODE_LEN = 8;
constexpr ULONG ZEV_BA_CAP_LEN = 8;
constexpr ULONG ZEV_ADD_BA_LEN = 14;
constexpr ULONG ZEV_BA_TABLE_LEN = 3076;
constexpr ULONG ZEV_DLS_PARAM_LEN = 12;
constexpr ULONG ZEV_P2P_I_AM_GO_OP = 30;  // P2PConnectState of an operating group owner
constexpr ULONG ZEV_POOL_TAG = KxTag("23KX");

// The utility's SoftAP options, eight 32-bit values (query and set).
struct VENDOR_AP_CONFIG {
    ULONG Burst;       // transmit bursting, 1 on
    ULONG Reserved1;   // answered 0, ignored on a set
    ULONG Hotspot;     // inter-station isolation, 1 on
    ULONG HideSsid;    // 1 hidden
    ULONG BGprot;      // B/G protection mode, low byte
    ULONG ShortSlot;   // 1 on
    ULONG AgeoutTime;  // station age-out in seconds, low 16 bits
    ULONG Reserved2;   // answered 0, ignored on a set
};
static_assert(sizeof(VENDOR_AP_CONFIG) == ZEV_AP_CONFIG_LEN);

// The SoftAP's access list as the utility sets it; the port keeps the record as it came.
using VENDOR_ACL = RT_802_11_ACL;
static_assert(sizeof(VENDOR_ACL) == ZEV_ACL_MAX_LEN);
static_assert(offsetof(VENDOR_ACL, Entry) == 8 && sizeof(RT_802_11_ACL_ENTRY) == 8);

#pragma pack(push, 1)
// The SoftAP's associated stations (query): a count, then one entry per station.
struct VENDOR_MAC_TABLE_ENTRY {
    UCHAR Addr[MAC_ADDR_LEN];
    UCHAR Aid;
    UCHAR Psm;
    ULONG TxPhyCfg;  // the PHY_CFG word it is sent at
};
static_assert(sizeof(VENDOR_MAC_TABLE_ENTRY) == ZEV_MAC_TABLE_ENTRY_LEN);
struct VENDOR_MAC_TABLE {
    ULONG Num;
    VENDOR_MAC_TABLE_ENTRY Entry[MAX_NUM_OF_ACL_LIST];
};
static_assert(sizeof(VENDOR_MAC_TABLE) == ZEV_MAC_TABLE_LEN);
static_assert(offsetof(VENDOR_MAC_TABLE, Entry) == 4);

// The immediate block-ack and HT capability record, one byte a field (query and set).
struct VENDOR_BA_CAPABILITY {
    UCHAR RxBAWinLimit;
    UCHAR TxBAWinLimit;
    UCHAR Policy;
    UCHAR MpduDensity;
    UCHAR AmsduEnable;
    UCHAR AmsduSize;
    UCHAR MMPSmode;
    UCHAR AutoBA;
};
static_assert(sizeof(VENDOR_BA_CAPABILITY) == ZEV_BA_CAP_LEN);
#pragma pack(pop)

// ---- Status, information and statistics (zev_oid_status.cpp) --------------------------------------------
NDIS_STATUS ZevOidQueryAdapterState(PADAPTER pAd, PVENDOR_OID_REQUEST pRequest);
NDIS_STATUS ZevOidQueryVendor(PADAPTER pAd, PVENDOR_OID_REQUEST pRequest);
NDIS_STATUS ZevOidQueryCurrentChannelId(PADAPTER pAd, PVENDOR_OID_REQUEST pRequest);
// The 184-byte statistics record (23 64-bit slots).
NDIS_STATUS ZevOidQueryStatistics(PADAPTER pAd, PVENDOR_OID_REQUEST pRequest);
NDIS_STATUS ZevOidQueryRssi0(PADAPTER pAd, PVENDOR_OID_REQUEST pRequest);
NDIS_STATUS ZevOidQueryRssi1(PADAPTER pAd, PVENDOR_OID_REQUEST pRequest);
NDIS_STATUS ZevOidQueryRssi2(PADAPTER pAd, PVENDOR_OID_REQUEST pRequest);
NDIS_STATUS ZevOidQuerySnr0(PADAPTER pAd, PVENDOR_OID_REQUEST pRequest);
NDIS_STATUS ZevOidQuerySnr1(PADAPTER pAd, PVENDOR_OID_REQUEST pRequest);
NDIS_STATUS ZevOidQuerySnr2(PADAPTER pAd, PVENDOR_OID_REQUEST pRequest);
NDIS_STATUS ZevOidQueryNoiseLevel(PADAPTER pAd, PVENDOR_OID_REQUEST pRequest);
// The AP event log (own SoftAP only, a 4,104-byte buffer); a successful read empties it.
NDIS_STATUS ZevOidQueryEventTable(PADAPTER pAd, PVENDOR_OID_REQUEST pRequest);
NDIS_STATUS ZevOidQueryPortUsage(PADAPTER pAd, PVENDOR_OID_REQUEST pRequest);
NDIS_STATUS ZevOidQueryUsbVersion(PADAPTER pAd, PVENDOR_OID_REQUEST pRequest);
NDIS_STATUS ZevOidQueryInitializationState(PADAPTER pAd, PVENDOR_OID_REQUEST pRequest);
NDIS_STATUS ZEVOidQueryInitializationState(PADAPTER pAd, PVENDOR_OID_REQUEST pRequest);
NDIS_STATUS ZevOidQueryEepromBandwidth(PADAPTER pAd, PVENDOR_OID_REQUEST pRequest);
NDIS_STATUS ZevOidQueryHwArchitectureVersion(PADAPTER pAd, PVENDOR_OID_REQUEST pRequest);
NDIS_STATUS ZevOidQueryHwCapabilities(PADAPTER pAd, PVENDOR_OID_REQUEST pRequest);
// The 460-byte MIB counter snapshot, read from the chip at the request (PASSIVE_LEVEL).
NDIS_STATUS ZevOidQueryMib(PADAPTER pAd, PVENDOR_OID_REQUEST pRequest);
// The 20-byte link-status record (exactly 20 bytes).
NDIS_STATUS ZevOidQueryLinkStatus(PADAPTER pAd, PVENDOR_OID_REQUEST pRequest);
NDIS_STATUS ZevOidQueryEepromVersion(PADAPTER pAd, PVENDOR_OID_REQUEST pRequest);
NDIS_STATUS ZevOidQueryFirmwareVersion(PADAPTER pAd, PVENDOR_OID_REQUEST pRequest);
NDIS_STATUS ZevOidQueryLastRxRate(PADAPTER pAd, PVENDOR_OID_REQUEST pRequest);
NDIS_STATUS ZevOidQueryLastTxRate(PADAPTER pAd, PVENDOR_OID_REQUEST pRequest);
NDIS_STATUS ZevOidQueryExtraInfo(PADAPTER pAd, PVENDOR_OID_REQUEST pRequest);
NDIS_STATUS ZevOidQueryStbcRxCount(PADAPTER pAd, PVENDOR_OID_REQUEST pRequest);
NDIS_STATUS ZevOidQueryStbcTxCount(PADAPTER pAd, PVENDOR_OID_REQUEST pRequest);
NDIS_STATUS ZevOidSetResetCounters(PADAPTER pAd, PVENDOR_OID_REQUEST pRequest);

// ---- Hardware, register and USB test requests (zev_oid_hw.cpp) ----------------------------------------
// The hardware-register query and set (exactly one 12-byte CR_ACCESS record each); above PASSIVE_LEVEL
// the query copies the build's request into KX_CMD_QUERY_HW_REGISTER and answers NDIS_STATUS_PENDING.
NDIS_STATUS ZevOidQueryHardwareRegister(PADAPTER pAd, PVENDOR_OID_REQUEST pRequest);
NDIS_STATUS ZevOidSetHardwareRegister(PADAPTER pAd, PVENDOR_OID_REQUEST pRequest);
// The test queries (zev_oid_hwtest.cpp). A port the gate refuses gets success with nothing done.
// USB vendor request 1 with value 1 (reset), 2 (unplug), 4 and index 1 or 0 (enter or leave test mode).
NDIS_STATUS ZevOidN5QueryUsbVendorReset(PADAPTER pAd, PVENDOR_OID_REQUEST pRequest);
NDIS_STATUS ZevOidN5QueryUsbVendorUnplug(PADAPTER pAd, PVENDOR_OID_REQUEST pRequest);
NDIS_STATUS ZevOidN5QueryUsbVendorEnterTestMode(PADAPTER pAd, PVENDOR_OID_REQUEST pRequest);
NDIS_STATUS ZevOidN5QueryUsbVendorExitTestMode(PADAPTER pAd, PVENDOR_OID_REQUEST pRequest);
// The 18-byte USB device descriptor read at start-up (18 bytes needed; a test query: gate and level as the
// others); NDIS_STATUS_NOT_SUPPORTED when the build's bus table keeps none (pennoc).
NDIS_STATUS ZevOidQueryN5QueryUsbDeviceDesc(PADAPTER pAd, PVENDOR_OID_REQUEST pRequest);
// A block of the chip's MAC register window: 16-bit Offset at bytes 0-1, 16-bit Length at bytes 4-5, the
// data from byte 4 on (Length + 4 bytes needed); a block past the 64 KB window is NDIS_STATUS_INVALID_DATA.
NDIS_STATUS ZevOidN5QueryMultiWriteMac(PADAPTER pAd, PVENDOR_OID_REQUEST pRequest);
NDIS_STATUS ZevOidN5QueryMultiReadMac(PADAPTER pAd, PVENDOR_OID_REQUEST pRequest);
// Baseband register record: byte 0 register, byte 1 value, byte 2 mask (write; 0xFF or absent: plain).
NDIS_STATUS ZevOidN5QueryVendorWriteBbp(PADAPTER pAd, PVENDOR_OID_REQUEST pRequest);
NDIS_STATUS ZevOidN5QueryVendorReadBbp(PADAPTER pAd, PVENDOR_OID_REQUEST pRequest);
// An RF register (bytes 0-1) and value (bytes 2-3) through the register back door.
NDIS_STATUS ZevOidN5QueryVendorWriteRf(PADAPTER pAd, PVENDOR_OID_REQUEST pRequest);
// The 228-byte WTBL snapshot of the entry named in byte 0 (above PASSIVE_LEVEL: the last deferred one).
NDIS_STATUS ZevOidQueryWtblInfo(PADAPTER pAd, PVENDOR_OID_REQUEST pRequest);
NDIS_STATUS ZevOidSetTestTxNullFrame(PADAPTER pAd, PVENDOR_OID_REQUEST pRequest);
NDIS_STATUS ZevOidSetRfTest(PADAPTER pAd, PVENDOR_OID_REQUEST pRequest);
// pennoc only (n6_vendor_request.cpp): a 32-bit 1 cycles the USB port; any other value does nothing.
NDIS_STATUS ZevOidSetUsbCyclePort(PADAPTER pAd, PVENDOR_OID_REQUEST pRequest);

// ---- PHY, rate, antenna and region; configuration (zev_oid_phy.cpp) -----------------------------------
NDIS_STATUS ZevOidQueryPhyMode(PADAPTER pAd, PVENDOR_OID_REQUEST pRequest);
NDIS_STATUS ZevOidSetPhyMode(PADAPTER pAd, PVENDOR_OID_REQUEST pRequest);
NDIS_STATUS ZevOidQueryTxPowerLevel1(PADAPTER pAd, PVENDOR_OID_REQUEST pRequest);
NDIS_STATUS ZevOidSetTxPowerLevel1(PADAPTER pAd, PVENDOR_OID_REQUEST pRequest);
NDIS_STATUS ZevOidQuerySsNum(PADAPTER pAd, PVENDOR_OID_REQUEST pRequest);
NDIS_STATUS ZevOidSetSsNum(PADAPTER pAd, PVENDOR_OID_REQUEST pRequest);
NDIS_STATUS ZevOidSetFixedRate(PADAPTER pAd, PVENDOR_OID_REQUEST pRequest);
NDIS_STATUS ZevOidSetDisableAntennaDiversity(PADAPTER pAd, PVENDOR_OID_REQUEST pRequest);
NDIS_STATUS ZevOidSetFixedMainAntenna(PADAPTER pAd, PVENDOR_OID_REQUEST pRequest);
NDIS_STATUS ZevOidSetFixedAuxAntenna(PADAPTER pAd, PVENDOR_OID_REQUEST pRequest);
NDIS_STATUS ZevOidQueryOpMode(PADAPTER pAd, PVENDOR_OID_REQUEST pRequest);
NDIS_STATUS ZevOidSetOpMode(PADAPTER pAd, PVENDOR_OID_REQUEST pRequest);
NDIS_STATUS ZevOidQueryCountryRegion(PADAPTER pAd, PVENDOR_OID_REQUEST pRequest);
NDIS_STATUS ZevOidSetCountryRegion(PADAPTER pAd, PVENDOR_OID_REQUEST pRequest);
NDIS_STATUS ZevOidQueryManualChList(PADAPTER pAd, PVENDOR_OID_REQUEST pRequest);
// The 12-byte HT PHY-mode record: read from the peer AP's transmit PHY word (no peer: too short), and
// applied by MlmeInfoSetHtVht while the port runs an HT or VHT PHY mode.
NDIS_STATUS ZevOidQueryHtPhymode(PADAPTER pAd, PVENDOR_OID_REQUEST pRequest);
NDIS_STATUS ZevOidSetHtPhymode(PADAPTER pAd, PVENDOR_OID_REQUEST pRequest);
// The configuration record (32 bytes): beacon period, ATIM window and channel, kept for the next start or
// join (zev_oid_config.cpp).
NDIS_STATUS ZevOidSetConfiguration(PADAPTER pAd, PVENDOR_OID_REQUEST pRequest);

// ---- Access point, access list, LED and scan suppression (zev_oid_ap.cpp) ------------------------------
NDIS_STATUS ZevOidQueryApConfig(PADAPTER pAd, PVENDOR_OID_REQUEST pRequest);
NDIS_STATUS ZevOidSetApConfig(PADAPTER pAd, PVENDOR_OID_REQUEST pRequest);
NDIS_STATUS ZevOidSetAcl(PADAPTER pAd, PVENDOR_OID_REQUEST pRequest);
// The associated stations (12 bytes each after a 32-bit count); every entry is checked to fit first.
NDIS_STATUS ZevOidQueryMacTable(PADAPTER pAd, PVENDOR_OID_REQUEST pRequest);
// The WPS registrar's reconfiguration choice (exactly 4 bytes; not on the own SoftAP).
NDIS_STATUS ZevOidSetReconfigAp(PADAPTER pAd, PVENDOR_OID_REQUEST pRequest);
NDIS_STATUS ZevOidSetLedMode(PADAPTER pAd, PVENDOR_OID_REQUEST pRequest);
NDIS_STATUS ZevOidQuerySuppressScan(PADAPTER pAd, PVENDOR_OID_REQUEST pRequest);
NDIS_STATUS ZevOidSetSuppressScan(PADAPTER pAd, PVENDOR_OID_REQUEST pRequest);

// ---- QoS, power save and radio (zev_oid_qos.cpp) -----------------------------------------------------
NDIS_STATUS ZevOidQueryApsdSetting(PADAPTER pAd, PVENDOR_OID_REQUEST pRequest);
NDIS_STATUS ZevOidSetApsdSetting(PADAPTER pAd, PVENDOR_OID_REQUEST pRequest);
NDIS_STATUS ZevOidQueryApsdPsm(PADAPTER pAd, PVENDOR_OID_REQUEST pRequest);
// Byte 0 becomes the U-APSD power-save flag; a change of power-save mode sends a null frame to the AP.
NDIS_STATUS ZevOidSetApsdPsm(PADAPTER pAd, PVENDOR_OID_REQUEST pRequest);
// Switching direct links off tears every existing link down first (TDLS or DLS by the port's kind).
NDIS_STATUS ZevOidSetDls(PADAPTER pAd, PVENDOR_OID_REQUEST pRequest);
// The four DLS entries' 12-byte parameter records (exactly 48 bytes).
NDIS_STATUS ZevOidQueryDlsParam(PADAPTER pAd, PVENDOR_OID_REQUEST pRequest);
// One 12-byte parameter record for the connection-control machine (not while the access point runs).
NDIS_STATUS ZevOidSetDlsParam(PADAPTER pAd, PVENDOR_OID_REQUEST pRequest);
// The native power-saving level (0, 8, 16; below 25); a short buffer is NDIS_STATUS_BUFFER_OVERFLOW.
NDIS_STATUS ZevOidSetPowerMgmtRequest(PADAPTER pAd, PVENDOR_OID_REQUEST pRequest);
// The one-character firmware power and radio commands 'A', 'B', 'R', 'a', 'b'; others do nothing.
NDIS_STATUS ZevOidSetPowerManagement(PADAPTER pAd, PVENDOR_OID_REQUEST pRequest);
NDIS_STATUS ZevOidQueryWmm(PADAPTER pAd, PVENDOR_OID_REQUEST pRequest);
NDIS_STATUS ZevOidSetWmm(PADAPTER pAd, PVENDOR_OID_REQUEST pRequest);
NDIS_STATUS ZevOidQueryDls(PADAPTER pAd, PVENDOR_OID_REQUEST pRequest);
NDIS_STATUS ZevOidSetRadio(PADAPTER pAd, PVENDOR_OID_REQUEST pRequest);

// ---- Block-ack and beamforming (zev_oid_ba.cpp) ----------------------------------------------------
NDIS_STATUS ZevOidQueryImmeBaCap(PADAPTER pAd, PVENDOR_OID_REQUEST pRequest);
NDIS_STATUS ZevOidQueryBatable(PADAPTER pAd, PVENDOR_OID_REQUEST pRequest);
// The 8-byte capability record: policy (above 2 refused, the rest still applied), automatic block-ack,
// MIMO power save, A-MSDU and A-MPDU density; the two window limits are not applied.
NDIS_STATUS ZevOidSetImmeBaCap(PADAPTER pAd, PVENDOR_OID_REQUEST pRequest);
// The 14-byte OID_ADD_BA_ENTRY: an originator session of a TID with a known peer, or its teardown.
NDIS_STATUS ZevOidSetAddImmeBa(PADAPTER pAd, PVENDOR_OID_REQUEST pRequest);
NDIS_STATUS ZevOidSetTearImmeBa(PADAPTER pAd, PVENDOR_OID_REQUEST pRequest);
NDIS_STATUS ZevOidSetTxbfEtxBfEn(PADAPTER pAd, PVENDOR_OID_REQUEST pRequest);
NDIS_STATUS ZevOidSetTxbfEtxBfNonCompressedFeedback(PADAPTER pAd, PVENDOR_OID_REQUEST pRequest);
NDIS_STATUS ZevOidSetTxbfEtxBfTimeout(PADAPTER pAd, PVENDOR_OID_REQUEST pRequest);

// ---- Security and connection (zev_oid_security.cpp) -------------------------------------------------
constexpr ULONG ZEV_WPA_REKEY_LEN = 8;
// The own SoftAP's authentication mode and cipher (32-bit values; the sets act on port 0).
NDIS_STATUS ZevOidQueryAuthenticationMode(PADAPTER pAd, PVENDOR_OID_REQUEST pRequest);
NDIS_STATUS ZevOidSetAuthenticationMode(PADAPTER pAd, PVENDOR_OID_REQUEST pRequest);
NDIS_STATUS ZevOidQueryEncryptionStatus(PADAPTER pAd, PVENDOR_OID_REQUEST pRequest);
NDIS_STATUS ZevOidSetEncryptionStatus(PADAPTER pAd, PVENDOR_OID_REQUEST pRequest);
// The 8-byte rekey record (method, interval); a periodic method arms the 10,240 ms group rekey timer once.
NDIS_STATUS ZevOidQueryWpaRekey(PADAPTER pAd, PVENDOR_OID_REQUEST pRequest);
NDIS_STATUS ZevOidSetWpaRekey(PADAPTER pAd, PVENDOR_OID_REQUEST pRequest);
// NDIS_802_11_KEY: the own SoftAP's WEP keys (into the chip's broadcast entry) or PMK, a station's PMK.
NDIS_STATUS ZevOidSetAddKey(PADAPTER pAd, PVENDOR_OID_REQUEST pRequest);
// NDIS_802_11_REMOVE_KEY of the own SoftAP: the group key leaves SharedKey and the chip.
NDIS_STATUS ZevOidSetRemoveKey(PADAPTER pAd, PVENDOR_OID_REQUEST pRequest);
// DOT11_CIPHER_DEFAULT_KEY_VALUE as a group key of an associated port (PASSIVE_LEVEL).
NDIS_STATUS ZevOidSetCipherDefaultKey(PADAPTER pAd, PVENDOR_OID_REQUEST pRequest);
NDIS_STATUS ZevOidQueryPreamble(PADAPTER pAd, PVENDOR_OID_REQUEST pRequest);
NDIS_STATUS ZevOidSetPreamble(PADAPTER pAd, PVENDOR_OID_REQUEST pRequest);
NDIS_STATUS ZevOidSetCcx20Info(PADAPTER pAd, PVENDOR_OID_REQUEST pRequest);
NDIS_STATUS ZevOidSetFragmentationThreshold(PADAPTER pAd, PVENDOR_OID_REQUEST pRequest);
NDIS_STATUS ZevOidSetRtsThreshold(PADAPTER pAd, PVENDOR_OID_REQUEST pRequest);
// DOT11_BSSID_LIST of at most one address (broadcast: any BSSID).
NDIS_STATUS ZevOidSetDesiredBssidList(PADAPTER pAd, PVENDOR_OID_REQUEST pRequest);
NDIS_STATUS ZevOidSetFlushBssList(PADAPTER pAd, PVENDOR_OID_REQUEST pRequest);
// The desired BSSID list back to any BSSID, then the port's disconnection.
NDIS_STATUS ZevOidSetDisconnectRequest(PADAPTER pAd, PVENDOR_OID_REQUEST pRequest);
// The 32-byte station configuration record (eight 32-bit words; exactly 32 bytes).
constexpr ULONG ZEV_STA_CONFIG_LEN = 32;
NDIS_STATUS ZevOidQueryStaConfig(PADAPTER pAd, PVENDOR_OID_REQUEST pRequest);
NDIS_STATUS ZevOidSetStaConfig(PADAPTER pAd, PVENDOR_OID_REQUEST pRequest);
// The 12-byte management-frame protection control record (the first bytes of PmfCfg).
NDIS_STATUS ZevOidQueryMfpControl(PADAPTER pAd, PVENDOR_OID_REQUEST pRequest);
NDIS_STATUS ZevOidSetMfpControl(PADAPTER pAd, PVENDOR_OID_REQUEST pRequest);
// A DOT11_BYTE_ARRAY of DOT11_CIPHER_KEY_MAPPING_KEY_VALUEs, each installed as a pairwise key (PASSIVE_LEVEL);
// the walk stops at an entry longer than what remains, the keys before it stay.
NDIS_STATUS ZevOidSetCipherKeyMappingKey(PADAPTER pAd, PVENDOR_OID_REQUEST pRequest);

// ---- Test bed (zev_oid_sigma.cpp) ---------------------------------------------------------------------
NDIS_STATUS ZevOidQuerySigmaStaIsConnected(PADAPTER pAd, PVENDOR_OID_REQUEST pRequest);
// Exactly 52 bytes: the port's Wi-Fi Direct test-bed status record; exactly 8: its Wi-Fi Direct WPS PIN.
NDIS_STATUS ZevOidQuerySigmaP2pStatus(PADAPTER pAd, PVENDOR_OID_REQUEST pRequest);
NDIS_STATUS ZevOidQuerySigmaWpsPincode(PADAPTER pAd, PVENDOR_OID_REQUEST pRequest);
// Exactly 64 bytes: the group passphrase while Wi-Fi Direct is enabled, else the first WPS profile's key.
NDIS_STATUS ZevOidQuerySigmaPsk(PADAPTER pAd, PVENDOR_OID_REQUEST pRequest);
NDIS_STATUS ZevOidSetSigmaStaWirelessAddbaReject(PADAPTER pAd, PVENDOR_OID_REQUEST pRequest);
NDIS_STATUS ZevOidSetSigmaStaWirelessSgi(PADAPTER pAd, PVENDOR_OID_REQUEST pRequest);
NDIS_STATUS ZevOidSetSigmaStaWirelessStbcRx(PADAPTER pAd, PVENDOR_OID_REQUEST pRequest);
NDIS_STATUS ZevOidSetSigmaStaWirelessTxspStream(PADAPTER pAd, PVENDOR_OID_REQUEST pRequest);
NDIS_STATUS ZevOidSetSigmaStaWirelessRxspStream(PADAPTER pAd, PVENDOR_OID_REQUEST pRequest);
NDIS_STATUS ZevOidSetSigmaStaWirelessAmsdu(PADAPTER pAd, PVENDOR_OID_REQUEST pRequest);
NDIS_STATUS ZevOidSetSigmaStaWirelessWidth(PADAPTER pAd, PVENDOR_OID_REQUEST pRequest);
NDIS_STATUS ZevOidSetSigmaStaRfeature(PADAPTER pAd, PVENDOR_OID_REQUEST pRequest);
NDIS_STATUS ZevOidSetSigmaStaResetDefault(PADAPTER pAd, PVENDOR_OID_REQUEST pRequest);
NDIS_STATUS ZevOidSetSigmaStaAddOpModeInAssocReq(PADAPTER pAd, PVENDOR_OID_REQUEST pRequest);
NDIS_STATUS ZevOidSetSigmaStaSendOpModeNotificationAction(PADAPTER pAd, PVENDOR_OID_REQUEST pRequest);
NDIS_STATUS ZevOidSetSigmaBandwidthSignaling(PADAPTER pAd, PVENDOR_OID_REQUEST pRequest);
NDIS_STATUS ZevOidSetSigmaStaWirelessDynamicSignalingBw80(PADAPTER pAd, PVENDOR_OID_REQUEST pRequest);

// ---- Wi-Fi Direct and customer features (zev_oid_p2p.cpp) ---------------------------------------------
constexpr ULONG ZEV_P2P_PERST_TAB_LEN = 1060;
constexpr ULONG ZEV_P2P_STATUS_LEN = 1808;
constexpr ULONG ZEV_P2P_MAC_INFO_LEN = 16;
constexpr ULONG ZEV_P2P_PASSPHRASE_LEN = 68;
constexpr ULONG ZEV_SSID_RECORD_LEN = 36;  // NDIS_802_11_SSID
// The configuration record (exactly 1,232 bytes), applied by the Wi-Fi Direct layer.
NDIS_STATUS ZevOidSetP2pConfig(PADAPTER pAd, PVENDOR_OID_REQUEST pRequest);
// The persistent table (exactly 1,060 bytes) while the first configuration family runs; a table the layer
// refuses answers NDIS_STATUS_INVALID_DATA.
NDIS_STATUS ZevOidSetP2pPerstTab(PADAPTER pAd, PVENDOR_OID_REQUEST pRequest);
// The 1,808-byte event record: event code, peer address, device address, event data.
NDIS_STATUS ZevOidQueryP2pStatus(PADAPTER pAd, PVENDOR_OID_REQUEST pRequest);
NDIS_STATUS ZevOidQueryWifiDirectLinkstate(PADAPTER pAd, PVENDOR_OID_REQUEST pRequest);
NDIS_STATUS ZevOidQueryP2pMacInfo(PADAPTER pAd, PVENDOR_OID_REQUEST pRequest);
// The utility's event object by its 32-bit handle (at least 4 bytes); event 1 once registered.
NDIS_STATUS ZevOidSetP2pEvent(PADAPTER pAd, PVENDOR_OID_REQUEST pRequest);
NDIS_STATUS ZevOidSetP2pEventReady(PADAPTER pAd, PVENDOR_OID_REQUEST pRequest);
NDIS_STATUS ZevOidSetP2pDisconnectPerConnection(PADAPTER pAd, PVENDOR_OID_REQUEST pRequest);
NDIS_STATUS ZevOidSetP2pIp(PADAPTER pAd, PVENDOR_OID_REQUEST pRequest);
// The group passphrase record (exactly 68 bytes; the passphrase is never traced).
NDIS_STATUS ZevOidSetP2pGoPassphrase(PADAPTER pAd, PVENDOR_OID_REQUEST pRequest);
NDIS_STATUS ZevOidQueryP2pPersist(PADAPTER pAd, PVENDOR_OID_REQUEST pRequest);
NDIS_STATUS ZevOidSetP2pPersist(PADAPTER pAd, PVENDOR_OID_REQUEST pRequest);
// The one SSID the station may join (36 bytes; not on the own SoftAP). An SSID longer than 32 bytes is
// refused before the link is touched.
NDIS_STATUS ZevOidQueryGreywingSsid(PADAPTER pAd, PVENDOR_OID_REQUEST pRequest);
NDIS_STATUS ZevOidSetGreywingSsid(PADAPTER pAd, PVENDOR_OID_REQUEST pRequest);
NDIS_STATUS ZevOidSetCustomerBtRadioStatus(PADAPTER pAd, PVENDOR_OID_REQUEST pRequest);

// ---- Wi-Fi Protected Setup (zev_oid_wps.cpp); none serves the own SoftAP ---------------------------------
constexpr ULONG ZEV_WSC_MODE_PARAM_LEN = 56;
constexpr ULONG ZEV_WSC_PROFILE_LEN = 996;
constexpr ULONG ZEV_WSC_DEVINFO_LEN = 218;
constexpr ULONG ZEV_WSC_PBC_ENROLLEE_LEN = 16;
constexpr ULONG ZEV_WSC_IE_POOL_TAG = KxTag("24KX");
// Starts a registration from the 56-byte mode record (PIN kinds join the record's access point by BSSID).
NDIS_STATUS ZevOidSetWscMode(PADAPTER pAd, PVENDOR_OID_REQUEST pRequest);
// The external registrar's 1,040-byte record; its DataLength above 1,024 is NDIS_STATUS_INVALID_DATA.
NDIS_STATUS ZevOidSetWscExtregMesssage(PADAPTER pAd, PVENDOR_OID_REQUEST pRequest);
NDIS_STATUS ZevOidQueryExtregEventMessage(PADAPTER pAd, PVENDOR_OID_REQUEST pRequest);
NDIS_STATUS ZevOidSetWscPinCode(PADAPTER pAd, PVENDOR_OID_REQUEST pRequest);
NDIS_STATUS ZevOidQueryWscStatus(PADAPTER pAd, PVENDOR_OID_REQUEST pRequest);
NDIS_STATUS ZevOidQueryWscProfile(PADAPTER pAd, PVENDOR_OID_REQUEST pRequest);
NDIS_STATUS ZevOidSetWscProfile(PADAPTER pAd, PVENDOR_OID_REQUEST pRequest);
NDIS_STATUS ZevOidSetWscActiveProfile(PADAPTER pAd, PVENDOR_OID_REQUEST pRequest);
NDIS_STATUS ZevOidSetWscGetprofileComplete(PADAPTER pAd, PVENDOR_OID_REQUEST pRequest);
NDIS_STATUS ZevOidQueryWscSsid(PADAPTER pAd, PVENDOR_OID_REQUEST pRequest);
NDIS_STATUS ZevOidQueryWscApChannel(PADAPTER pAd, PVENDOR_OID_REQUEST pRequest);
NDIS_STATUS ZevOidSetWscAssociateIe(PADAPTER pAd, PVENDOR_OID_REQUEST pRequest);
NDIS_STATUS ZevOidSetWscProbereqIe(PADAPTER pAd, PVENDOR_OID_REQUEST pRequest);
// The customised WPS element (at most MAX_WSC_IE_LEN bytes, pool tag "24KX"; 0 bytes remove it).
NDIS_STATUS ZevOidSetWscCustomizedIeParam(PADAPTER pAd, PVENDOR_OID_REQUEST pRequest);
NDIS_STATUS ZevOidQueryWscCustomizedIeParam(PADAPTER pAd, PVENDOR_OID_REQUEST pRequest);
NDIS_STATUS ZevOidSetWscCustomizeDevinfo(PADAPTER pAd, PVENDOR_OID_REQUEST pRequest);
NDIS_STATUS ZevOidQueryWscHwPbc(PADAPTER pAd, PVENDOR_OID_REQUEST pRequest);
NDIS_STATUS ZevOidSetWscHwPbcCustomerVendorStateMachine(PADAPTER pAd, PVENDOR_OID_REQUEST pRequest);
NDIS_STATUS ZevOidSetLedWpsMode10(PADAPTER pAd, PVENDOR_OID_REQUEST pRequest);
NDIS_STATUS ZevOidSetWscWpsStateMachineTermination(PADAPTER pAd, PVENDOR_OID_REQUEST pRequest);
NDIS_STATUS ZevOidSetPreferredWpsApPhyType(PADAPTER pAd, PVENDOR_OID_REQUEST pRequest);
NDIS_STATUS ZevOidQueryPreferredWpsApPhyType(PADAPTER pAd, PVENDOR_OID_REQUEST pRequest);
NDIS_STATUS ZevOidQueryWscVersion(PADAPTER pAd, PVENDOR_OID_REQUEST pRequest);
NDIS_STATUS ZevOidSetWscVersion2(PADAPTER pAd, PVENDOR_OID_REQUEST pRequest);
NDIS_STATUS ZevOidQueryWsc20Testbed(PADAPTER pAd, PVENDOR_OID_REQUEST pRequest);
NDIS_STATUS ZevOidSetWsc20Testbed(PADAPTER pAd, PVENDOR_OID_REQUEST pRequest);
NDIS_STATUS ZevOidSetUseSelEnroMac(PADAPTER pAd, PVENDOR_OID_REQUEST pRequest);
// The push-button enrollee record (16 bytes): count, then a reference to the port's copy of its address.
NDIS_STATUS ZevOidQueryWscExtregPbcEnroMac(PADAPTER pAd, PVENDOR_OID_REQUEST pRequest);
// Frees every port's customised WPS element (halt).
void ZevOidReleaseWsc(PADAPTER pAd);
