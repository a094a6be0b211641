// Values stored by the registry table (pAd->RegistryCfg): every integer row of the table in a field named
// after its registry value and of the row's width, and the string rows in counted 16-bit string slots.
// The reading loop (registry.cpp) fills it once at start-up; ApplyRegistryParameters and
// UpdatePortDefaultSetting then copy the values into the adapter's and port 0's working fields, and the few
// values marked "in place" in the table are read here by the parts that use them.
#pragma once

#include "platform/kernel/kx_types.h"

// A counted 16-bit string slot. MaximumLength is the slot's capacity in bytes (64 or 128); a longer value
// is cut to it. Buffer is not terminated.
constexpr ULONG REG_STRING_SLOT_CHARS = 64;
struct REG_STRING_SLOT {
    USHORT Length;         // bytes
    USHORT MaximumLength;  // bytes
    WCHAR Buffer[REG_STRING_SLOT_CHARS];
};

struct REGISTRY_CFG {
    // Integer rows, in table order. Names that begin with a digit carry a "b" in front (they are switches).
    UCHAR OpMode;                    // OpMode (0 station, 1 access point; post-processing)
    UCHAR CountryRegion;             // CommonCfg.CountryRegion (2.4 GHz channel plan)
    UCHAR CountryRegionABand;        // 5 GHz channel plan
    UCHAR WirelessMode;              // PHY mode copy, from which port 0's CommonCfg.PhyMode is set (post-processing)
    UCHAR Channel;                   // channel
    USHORT RtsThresh;                // RTS threshold
    USHORT FragThresh;               // fragmentation threshold
    UCHAR RDG;                       // reverse-direction-grant switch
    UCHAR b2G256QAM;                 // 256-QAM on 2.4 GHz switch
    UCHAR RBFactor;                  // receive bulk factor
    UCHAR TBFactor;                  // transmit bulk factor
    ULONG MaxPktOneTxBulk;           // packets per bulk-out transfer
    ULONG BGProtection;              // 11b/g protection mode
    UCHAR ShortSlot;                 // short slot time
    UCHAR IEEE80211H;                // 802.11h switch
    UCHAR CarrierDetect;             // carrier detection switch
    UCHAR TXBurst;                   // CommonCfg.bEnableTxBurst
    UCHAR WMMCapable;                // copy from which port 0's WMM switch is set (post-processing)
    UCHAR APSDCapable;               // U-APSD switch
    UCHAR APSDAC_BE;                 // U-APSD on best effort
    UCHAR APSDAC_BK;                 // U-APSD on background
    UCHAR APSDAC_VI;                 // U-APSD on video
    UCHAR APSDAC_VO;                 // U-APSD on voice
    UCHAR MultipleIRP;               // number of bulk-in reads per pipe: 2 when non-zero, else 1
    ULONG BACapability;              // copy from which port 0's block-ack capability word is set (bits below)
    ULONG TransmitSetting;           // fixed transmit setting word (bits below)
    UCHAR DLSCapable;                // DLS switch
    ULONG DirectMode;                // direct-link mode word
    UCHAR PSPXlink;                  // switch for a handheld console LAN-tunnelling service
    ULONG WifiDirectControl;         // CommonCfg.P2pControl bit field
    ULONG Win8WfdWfaControl;         // Wi-Fi Direct certification control word
    UCHAR Radio;                     // software radio (1 = radio off at start; post-processing)
    UCHAR AutoReconnect;             // StaCfg.bAutoReconnect
    UCHAR NetworkType;               // network type (1 infrastructure, 2 ad hoc)
    ULONG AdhocOfdm;                 // ad hoc OFDM rate mode
    UCHAR AdhocNMode;                // StaCfg.bAdhocNMode (post-processing)
    ULONG AdhocNForceMulticastRate;  // ad hoc multicast rate word
    UCHAR Adhoc5GDisable;            // no ad hoc on 5 GHz
    UCHAR AdhocN40MHzAllowed;        // 40 MHz in ad hoc
    UCHAR AdhocN14Ch40MHzAllowed;    // 40 MHz on channel 14 in ad hoc
    ULONG PSMode;                    // power-save mode (0..2)
    UCHAR FastRoamingSensitivity;    // fast-roaming level (post-processing)
    UCHAR AutoChannelSelect;         // automatic channel selection
    UCHAR DtimPeriod;                // access-point DTIM period
    USHORT IdleTime;                 // access-point idle time (seconds)
    UCHAR RssiDelta;                 // roaming RSSI delta
    UCHAR SmartScan;                 // smart scan switch
    ULONG PSMControl;                // StaCfg.PSMControl word
    ULONG KeepReconnectCnt;          // reconnection attempts
    ULONG SoftAPForceMulticastRate;  // access-point multicast rate word
    UCHAR LEDCtlBySW;                // LED control by software (LED block)
    UCHAR LEDMode;                   // LED mode (LED block)
    USHORT LEDConfig;                // LED configuration word (LED block)
    USHORT LEDAct;                   // LED activity word (LED block)
    USHORT LEDPolarity;              // LED polarity word (LED block)
    UCHAR TEST;                      // test switch
    USHORT LedCustMode;    // LED behaviour table (0..2), read in place as RegistryCfg.LedCustMode and copied to the LED
                           // settings
    ULONG CountryTxPwr;    // 2.4 GHz country transmit power word
    ULONG CountryTxPwr5G;  // 5 GHz country transmit power word
    UCHAR LinkSpeedStatus;             // link-speed reporting mode (0..2)
    ULONG WAPI;                        // WAPI support word
    UCHAR MFPC;                        // 802.11w capable (PmfCfg)
    UCHAR MFPR;                        // 802.11w required (PmfCfg)
    UCHAR BssidRepositTime;            // BSS repository ageing time
    ULONG BeaconLostTime;              // beacon-loss time (3..8)
    UCHAR ProhibitTKIPonHT;            // no TKIP with HT
    USHORT LinkQualitySetting;         // link-quality word
    UCHAR Ch14BOnly;                   // channel 14 only for 802.11b
    UCHAR PALRegulatoryClass;          // PAL regulatory class
    ULONG PALCapability;               // PAL capability word
    UCHAR PALVersionSpecifier;         // PAL version
    USHORT PALCompany_ID;              // PAL company identifier
    USHORT PALSubVersion;              // PAL sub-version
    ULONG GpioPinSharingMode;          // CommonCfg.GpioPinSharingMode
    ULONG LedCfg;                      // LED configuration word
    ULONG Feature11n;                  // 11n feature word
    UCHAR AdaptiveFreq;                // adaptive frequency offset calibration
    ULONG TxPowerDefault;              // default transmit power (0 to 100)
    UCHAR b11nTxBurstTimeTest;         // 11n transmit burst time test switch
    UCHAR AdTxPwrForFCCTest;           // transmit power adjustment for FCC tests
    UCHAR DisableTxRxLdpc;             // LDPC disable
    UCHAR CustomizedPowerMode;         // customised power mode
    UCHAR MaxTxPower;                  // maximum transmit power
    UCHAR CountryTargetTxPowerMode;    // country target power mode
    UCHAR StreamMode;                  // stream mode
    UCHAR ChannelSwitchOffloadToFW;    // channel switch by firmware
    ULONG BBPIDV;                      // baseband word
    UCHAR WepConnectCheckEncry;        // WEP connect encryption check
    ULONG FeatureSetting;              // feature word
    ULONG ETxBfEn;                     // explicit beamforming enable
    ULONG ETxBfTimeout;                // beamforming timeout
    ULONG ETxBfNonCompressedFeedback;  // non-compressed feedback request
    UCHAR P2PAckCheck;                 // Wi-Fi Direct acknowledgement check
    UCHAR P2PVideoBoost;               // Wi-Fi Direct video boost
    ULONG TxRxConfigByRegistry;        // transmit/receive stream configuration from the registry
    UCHAR WSCVersion2;                 // WPS version (post-processing)
    ULONG WSC20Testbed;                // WPS 2.0 test-bed word (post-processing)
    UCHAR WscHwPBCMode;                // hardware push-button mode
    ULONG MPolicy;                     // multicast policy word (2 keeps the multicast list over a reset)
    ULONG SuppressScan;                // scan suppression word
    UCHAR EnablePPAD;                  // bPPAD
    ULONG CalCtrl;                     // calibration control word (bit 0 internal ALC, bit 1 coefficient ALC reference)
    UCHAR OnTestingWHQL;               // logo-test switch
    ULONG OnTestingCPUUtil;            // CPU-utilisation test switch
    ULONG WHQLScanTime;                // logo-test scan dwell time (ms)
    UCHAR WHQLPatch;                   // logo-test patch switch
    UCHAR ChannelMode;                 // HwCfg.ChannelMode (0..2)
    UCHAR PreferABand;                 // HwCfg.PreferABand
    UCHAR InBoxMode;                   // in-box driver mode
    UCHAR BandedgePowerTableEnable;    // band-edge power table switch
    UCHAR RxCheckDupFrame;             // duplicate-frame check on receive
    UCHAR SwitchChannelOffloadEnable;  // channel switch offload
    UCHAR FullCalibrationOffloadEnable;  // full calibration offload
    UCHAR ThermalEnable;                 // thermal protection switch
    ULONG ThermalProtectHigh;            // thermal protection high threshold
    UCHAR ThermalProtectHighEn;          // high threshold enable
    ULONG ThermalProtectLow;             // thermal protection low threshold
    UCHAR ThermalProtectLowEn;           // low threshold enable
    ULONG CalibrationOption;             // calibration option word
    UCHAR DynamicTxEnhanceSwitching;     // dynamic transmit enhancement
    UCHAR PMEnable;                      // power management enable
    UCHAR EDCCAEnable;                   // energy-detect CCA enable
    UCHAR EDCCADebug;                    // energy-detect CCA debug
    UCHAR Auth707;                       // customer authentication switch
    UCHAR VhtSigmaTest;                  // VHT test-bed switch
    UCHAR FixAPBW20;                     // access point fixed at 20 MHz
    UCHAR DisableVirtualPort;            // no virtual port
    UCHAR ScanListByRssi;                // scan list sorted by RSSI
    UCHAR EnduranceTest;                 // endurance test switch
    ULONG SWChannel;                     // 2.4 GHz software channel word
    ULONG SWChannel5G;                   // 5 GHz software channel word
    UCHAR FwLogToHost;                   // firmware log to host switch
    UCHAR APTGN;                         // access-point switch that turns transmit burst off
    ULONG BeaconType;                    // beacon transmission type BcnSendType (1 firmware offload, 2 software)
    UCHAR ClearBcnQEnable;               // clears the beacon queue
    UCHAR TimeoutEnable;                 // bounds the radio-off drains to 50 passes
    USHORT BMVOQueue;                    // broadcast and multicast frames on the voice queue

    // String rows (WEPKey1 to WEPKey4 are read and dropped; they are never kept).
    REG_STRING_SLOT SSID;
    REG_STRING_SLOT VendorDesc;
    REG_STRING_SLOT WPSDevName;
    REG_STRING_SLOT NetworkAddress;
    REG_STRING_SLOT GreywingSSID;
};
