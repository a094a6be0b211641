// PORT: one logical 802.11 interface of the adapter (station, access point or a Wi-Fi Direct role).
// The NDIS 6 build runs with the default port 0 only.
#pragma once

#include "driver/frame/adapter.h"
#include "driver/frame/platform_services.h"
#include "driver/linkext/ba_table.h"
#include "driver/p2p/p2p_cfg.h"
#include "driver/security/cipher_key.h"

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
constexpr ULONG NDIS_DEFAULT_PORT_NUMBER = 0;

// OpStatusFlags bits.
constexpr ULONG fOP_STATUS_INFRA_ON = 0x00000001;
constexpr ULONG fOP_STATUS_ADHOC_ON = 0x00000002;
constexpr ULONG fOP_STATUS_SHORT_SLOT_INUSED = 0x00000008;
constexpr ULONG fOP_STATUS_MEDIA_CONNECTED = 0x00000080;
constexpr ULONG fOP_STATUS_WMM_INUSED = 0x00000100;
constexpr ULONG fOP_STATUS_DOZE = 0x00000400;  // the station dozes (PM4)

// NDIS packet-filter bits.
constexpr ULONG NDIS_PACKET_TYPE_DIRECTED = 0x00000001;
constexpr ULONG NDIS_PACKET_TYPE_MULTICAST = 0x00000002;
constexpr ULONG NDIS_PACKET_TYPE_ALL_MULTICAST = 0x00000004;
constexpr ULONG NDIS_PACKET_TYPE_BROADCAST = 0x00000008;

// DOT11 numbering.
constexpr ULONG DOT11_OPERATION_MODE_EXTENSIBLE_STATION = 4;
constexpr ULONG DOT11_AUTH_ALGO_80211_OPEN = 1;

constexpr USHORT MAX_FRAG_THRESHOLD = 2346;

struct RSSI_SAMPLE {
    CHAR LastRssi[3];
    CHAR AvgRssi[3];
    SHORT AvgRssiX8[3];
    CHAR LastSnr[3];
};

struct COMMON_CFG {
    UCHAR PhyMode;
    UCHAR InitPhyMode;
    USHORT FragmentThreshold;
    BOOLEAN bVhtEnable;
    UCHAR TxStream;
    UCHAR RxStream;
    USHORT BeaconPeriod;  // time units
    struct {
        USHORT OperaionMode : 2;  // HT protection
        USHORT Rest : 14;
    } AddHtInfo2;        // HT operation information
    UCHAR NonGfPresent;  // a non-greenfield station is present
};

struct PORT_CFG {
    ULONG OperationMode;  // DOT11 numbering
    ULONG AuthMode;       // DOT11 authentication algorithm
    ULONG UnicastCipherAlgorithm;
    ULONG MulticastCipherAlgorithm;
    ULONG PairCipher;
    ULONG GroupCipher;
    ULONG WepStatus;
    UCHAR DefaultKeyId;
    ULONG PacketFilter;  // NDIS_PACKET_TYPE_*
};

struct AP_CFG {
    RSSI_SAMPLE RssiSample;
    BOOLEAN bVhtEnable;
};

struct SOFTAP_CFG {
    AP_CFG ApCfg;
    BOOLEAN bAPStart;
};

struct PORT {
    PADAPTER pAd;
    ULONG PortType;
    ULONG PortSubtype;
    ULONG PortNumber;
    BOOLEAN bActive;
    ULONG State;
    UCHAR CurrentAddress[MAC_ADDR_LEN];
    BA_TABLE BATable;
    COMMON_CFG CommonCfg;
    ULONG OpStatusFlags;
    BOOLEAN bDirectLinkOn;
    ULONG DirectLinkKind;  // 0 DLS, 1 TDLS
    PORT_CFG PortCfg;
    CIPHER_KEY SharedKey[SHARE_KEY_NUM];
    BOOLEAN bHiddenNetwork;
    BOOLEAN bExcludeUnencrypted;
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
    UCHAR bApQuickResponeForRateUp;  // access-point quick rate-up check wanted
    UCHAR GPIOMode;                  // hardware radio switch and push-button GPIO mode
    UCHAR PbcCheck;                  // 1: look at the push button at the next GPIO check
    ULONG CurrentPhyId;              // index of the PHY in use within the supported-PHY list
    UCHAR Channel;
};

NDIS_STATUS NdisInitAllocPort(NDIS_HANDLE MiniportAdapterHandle, ULONG PortType, ULONG PortSubtype, PPORT* ppPort);
NDIS_STATUS NdisInitPort(PPORT pPort);
void NdisInitPortUserCfg(PPORT pPort);
void N6FreePort(PPORT pPort);
void N6FreePortWorkItem(PPORT pPort);
void N6FreePortMemory(PADAPTER pAd);
void N6PortDeactivateNdisPort(PADAPTER pAd, ULONG PortNumber);
void N6DeactivateAllPorts(PADAPTER pAd);
void NdisFreeBssTables(PADAPTER pAd);
void N6ClearPortExcludeAndHidden(PPORT pPort);
