// Adapter configuration records that user configuration and the registry read fill: the station settings
// (StaCfg), protected management frames (PmfCfg), hardware settings (HwCfg), the LED settings, the SSID
// restriction and the rate-adaptation start values. They are embedded in the ADAPTER.
#pragma once

#include <cstddef>

#include "driver/chip/calibration_state.h"
#include "driver/chip/channel_power.h"
#include "driver/linkext/tdls_link.h"
#include "platform/kernel/kx_types.h"

constexpr ULONG MAX_LEN_OF_SSID = 32;
constexpr ULONG MAX_LEN_OF_VENDOR_DESC = 64;
constexpr ULONG MAX_LEN_OF_WPS_DEV_NAME = 32;
constexpr ULONG MAX_LEN_OF_REQ_VAR_IES = 1024;

// What the last association asked for and was granted, as the legacy association-information query
// reports it: the fixed fields of the request and of the response, and where their elements follow.
struct NDIS_802_11_AI_REQFI {
    USHORT Capabilities;
    USHORT ListenInterval;
    UCHAR CurrentAPAddress[6];
};
struct NDIS_802_11_AI_RESFI {
    USHORT Capabilities;
    USHORT StatusCode;
    USHORT AssociationId;
};
struct NDIS_802_11_ASSOCIATION_INFORMATION {
    ULONG Length;
    USHORT AvailableRequestFixedIEs;  // 1 capabilities, 2 listen interval, 4 current AP address
    NDIS_802_11_AI_REQFI RequestFixedIEs;
    ULONG RequestIELength;
    ULONG OffsetRequestIEs;
    USHORT AvailableResponseFixedIEs;  // 1 capabilities, 2 status code, 4 association id
    NDIS_802_11_AI_RESFI ResponseFixedIEs;
    ULONG ResponseIELength;
    ULONG OffsetResponseIEs;
};
static_assert(sizeof(NDIS_802_11_ASSOCIATION_INFORMATION) == 40);
constexpr ULONG MAX_ASSOC_VAR_IE_LEN = 1024;  // room for either side's elements

// Station settings of the adapter.
struct STA_CFG {
    BOOLEAN bAutoReconnect;     // registry AutoReconnect
    BOOLEAN bAdhocNMode;        // registry AdhocNMode
    BOOLEAN bAdhocNModeActive;  // the working copy taken at the end of the registry read
    ULONG BssType;              // desired BSS type: 1 infrastructure, 2 independent (registry NetworkType)
    ULONG AdhocMode;            // ad hoc OFDM rate mode (registry AdhocOfdm)
    ULONG PSMControl;           // registry PSMControl
    ULONG PortSecured;          // 2 = not secured
    USHORT Psm;                 // 0 active, 1 power save
    ULONG PowerMgmtMode;        // the mode word the NDIS power-mode requests change
    BOOLEAN bIbssJoinOnly;      // the IBSS-join byte that the IBSS-parameters request sets
    ULONG AssocLinkStateWord;   // the word that association completion and the link-state indication report
    MDSM_CTRL MDSMCtrl;         // 802.11h transmit-power limits (driver/chip/calibration.cpp)
    // The last association (driver/sta/assoc.cpp): its record, then the request's elements as sent and
    // the elements of the AP's beacon or probe response kept for the response side.
    NDIS_802_11_ASSOCIATION_INFORMATION AssocInfo;
    USHORT ReqVarIELen;
    UCHAR ReqVarIEs[MAX_ASSOC_VAR_IE_LEN];
    USHORT ResVarIELen;
    UCHAR ResVarIEs[MAX_ASSOC_VAR_IE_LEN];
    UCHAR bPowerCapability;  // 802.11h: the association request carries a Power Capability element
    // When the link came up (system time, 100 ns units) and the MIC failures counted on the link.
    ULONGLONG AssocTime;
    ULONG MicFailureCount;
    // The driver's own supplicant (driver/security/supplicant.cpp), the StaWpaContext fields.
    UCHAR PMK[32];           // pairwise master key
    UCHAR PTK[64];           // the PTK of the last handshake whose message 3 verified
    UCHAR ReplayCounter[8];  // big-endian replay counter of the last key message whose MIC verified
    UCHAR ANonce[32];        // the authenticator's nonce of that handshake
    UCHAR SNonce[32];        // own nonce of that handshake
    // A message 1 is not authenticated: what it gives is kept aside until a message 3 verifies under it.
    UCHAR TPTK[64];           // the PTK derived at the last message 1
    UCHAR TANonce[32];        // its authenticator nonce
    UCHAR TSNonce[32];        // the own nonce sent in its message 2
    UCHAR TReplayCounter[8];  // its replay counter (echoed in message 2)
    BOOLEAN bTPtkValid;       // TPTK and its nonces belong to a message 1 still unanswered by message 3
    BOOLEAN bPtkInstalled;    // PTK is in place: a repeated message 3 of its handshake is answered, not reinstalled
    ULONG WpaState;           // 0 idle (EAPOL goes to the OS), 1 wait message 1, 2, 3, 4 (see supplicant.cpp)
    USHORT WpaTxSequence;     // the transmit sequence counter of the supplicant's EAPOL frames
    // TDLS (driver/linkext/tdls_*.cpp): the four direct links, the search table of peers learned from
    // outgoing traffic (a pool of 256 entries, its free list and 256 one-entry buckets), the three locks
    // (never nested) and the dialog-token counter.
    TdlsLinkEntry TDLSEntry[MAX_NUM_OF_TDLS_ENTRY];
    TdlsSearchEntry* pTdlsSearchEntryPool;
    TdlsSearchList TdlsSearchEntryFreeList;
    TdlsSearchList TdlsSearchTab[TDLS_SEARCH_TAB_SIZE];
    NDIS_SPIN_LOCK TdlsSearchTabLock;  // the free list and bucket changes
    NDIS_SPIN_LOCK TdlsLinkLock;       // maintenance clearing a link's Valid and Status
    NDIS_SPIN_LOCK TdlsDiscoveryLock;  // admits one learning call at a time (bTdlsDiscoveryRunning)
    BOOLEAN bTdlsDiscoveryRunning;
    UCHAR TdlsDialogToken;
    // The WPS-disconnect mark: the station left its network for a device-button session (set by the
    // disconnect before the button's session, cleared when the push-button decision joins an access point).
    BOOLEAN bWscDisconnect;
};

// Protected management frames (802.11w). Its first 12 bytes are the PMF_CONTROL record, the information
// buffer of the vendor's protection-control set and query requests, byte for byte.
struct PMF_CFG {
    UCHAR MFPC;                  // registry MFPC: capable
    UCHAR MFPR;                  // registry MFPR: required
    UCHAR ForceSha256;           // association requests name the SHA-256 AKMs
    UCHAR SendDisassoc;          // test action: a disassociation
    UCHAR SendDeauth;            // test action: a deauthentication
    UCHAR SendAuthAssoc;         // test action: authentication, then an association request
    UCHAR SendReassoc;           // test action: a reassociation request
    UCHAR SendSaQuery;           // test action: an SA Query request
    UCHAR BogusFrame;            // the next protected robust frame goes out with a damaged key
    UCHAR Unprotected;           // robust frames go out without protection while set
    UCHAR LinkDownAfterSet;      // the set request takes the link down
    UCHAR RunTests;              // the set request runs the test actions (PmfControl)
    USHORT RSNCapability;        // bit 7 capable, bit 6 required (set with port 0)
    UCHAR IGTKKeyIdx;            // index (4 or 5) of the integrity group key installed last
    UCHAR IGTKCleared;           // cleared with all keys
    UCHAR IGTK[2][16];           // integrity group keys of key indexes 4 and 5
    UCHAR IPN[2][6];             // their receive packet numbers, least significant byte first
    USHORT TransactionID;        // SA Query transaction identifier of the station's last request
    ULONGLONG SaQueryStartTime;  // system time (100 ns) the last SA Query procedure began; 0: none yet
};
constexpr ULONG PMF_CONTROL_LEN = 12;
static_assert(offsetof(PMF_CFG, RunTests) == PMF_CONTROL_LEN - 1, "PMF_CONTROL is the first 12 bytes of PMF_CFG");

// Hardware settings of the adapter.
struct HW_CFG {
    UCHAR ChannelMode;             // registry ChannelMode (0..2)
    UCHAR PreferABand;             // registry PreferABand
    BOOLEAN bNetworkAddressValid;  // a locally administered NetworkAddress was accepted
    UCHAR NetworkAddress[6];       // that address; the current address when valid
    // Antenna configuration from the efuse: receive paths in bits 0-3, transmit paths (1 to 3) in bits 4-7.
    union {
        struct {
            USHORT RxPath : 4;
            USHORT TxPath : 4;
            USHORT Rsv : 8;
        } field;
        USHORT word;
    } AntCfgNic;
    // The efuse's second NIC configuration word.
    union {
        struct {
            USHORT Rsv0 : 7;
            USHORT HwRadioControl : 1;    // bit 7: a hardware radio switch (push button) is fitted
            USHORT bDisableBW40ForG : 1;  // bit 8: no 40 MHz in the 2.4 GHz band
            USHORT bDisableBW40ForA : 1;  // bit 9: no 40 MHz in the 5 GHz band
            USHORT Rsv1 : 1;
            USHORT AntDiversity : 2;  // bits 11-12: 1 software diversity over an antenna pair
            USHORT Rsv2 : 2;
            USHORT GoReportsStaRssi : 1;  // bit 15: a group owner reports its station's signal
        } field;
        USHORT word;
    } NicConfig2;
    UCHAR StreamCfg;       // stream counts: transmit bits 4-7, receive bits 0-3
    UCHAR BeaconNum;       // beaconing ports (the beacon layout, bss_sync.cpp)
    ULONG LoadingFWCount;  // successful firmware downloads since the adapter was allocated
    // The channels the adapter may use, in scan order (rebuilt for the port's PHY mode and region).
    CHANNEL_TX_POWER ChannelList[MAX_NUM_OF_CHANNELS];
    UCHAR ChannelListNum;  // entries in use
    // The calibration table (records 0-13: channels 1 to 14, then the 5 GHz channels) and the manual
    // channel bitmaps of the efuse (bit n of the first: record n; the 5 GHz pair as SWChannel5G's halves).
    CHANNEL_TX_POWER ChannelTxPowerTable[MAX_NUM_OF_CHANNELS];
    USHORT EEPROMManualChannelList;
    USHORT EEPROMManualChannelList_A_Band_0;
    USHORT EEPROMManualChannelList_A_Band_1;
    struct {
        UCHAR Channel;  // the channel the radio is tuned to
    } LatchRfRegs;
    FREQ_CALIBRATION_CTRL FreqCalibrationCtrl;  // frequency-offset correction (driver/chip/calibration.cpp)
    UCHAR RssiToDbmDelta;                       // RSSI offset of the radio (the legacy RSSI-trigger query)
};
static_assert(sizeof(HW_CFG::NicConfig2) == 2, "the NIC configuration word is one 16-bit efuse word");

// LED settings from the registry (the LED block reads them).
struct LED_CNTL {
    UCHAR bLedCtlBySW;
    USHORT LedConfig;
    USHORT LedAct;
    USHORT LedPolarity;
    USHORT LedCustMode;  // LED behaviour table (0..2)
};

// The only SSID the station may join, when enabled.
struct GREYWING_SSID {
    ULONG SsidLength;
    UCHAR Ssid[MAX_LEN_OF_SSID];
};

// Rate-adaptation start values of the adapter (read when rate adaptation is set up).
struct RA_ADAPTER_SETUP {
    ULONG Value1;  // 500
    ULONG Value2;  // 100
    ULONG Value3;  // 2
};

// Rate-adaptation start values of a port.
struct RA_PORT_SETUP {
    USHORT RaLowTrafficRounds;  // 4: low-traffic passes before the rate is chosen by RSSI
    UCHAR Value2;               // 2
    CHAR RaQuickRssiThreshold;  // -70 dBm
    USHORT RaQuickTxOkRatio;    // 110 percent
};
