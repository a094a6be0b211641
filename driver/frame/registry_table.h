// The registry table: one row per value of the adapter's registry key, in reading order. Each row names the
// value, its NDIS parameter type, where it is stored in REGISTRY_CFG, its width, its default and its valid
// range (unsigned, both ends included). The driver reads the key through it once at start-up; the host's
// registry tools list the same rows, so the names, defaults and ranges live in this one place.
#pragma once

#include <cstddef>

#include "driver/frame/registry_cfg.h"
#include "platform/ndis/ndis.h"

// Row types: the NDIS parameter type asked for.
constexpr ULONG REG_TYPE_INTEGER = 0;
// The three row types match NdisParameterInteger, NdisParameterHexInteger and NdisParameterString
// of NDIS_PARAMETER_TYPE, so a row's Type is already the number NDIS expects. RegistryTableIsSound
// treats whatever is not REG_TYPE_STRING as an integer, so a new type would need its own branch
// there.
constexpr ULONG REG_TYPE_HEX_INTEGER = 1;
constexpr ULONG REG_TYPE_STRING = 2;

// Storage of a string row that is read and dropped (never kept in memory).
constexpr ULONG REG_STORAGE_NONE = 0xFFFFFFFF;

// One row of constant data. It holds no pointer into an adapter, only an offset, so the same table
// serves every REGISTRY_CFG and can be checked while compiling. Name points at a string literal,
// which lives as long as the driver does.
struct REGISTRY_ROW {
    const WCHAR* Name;  // the registry value name
    // Counted in bytes because NDIS_STRING counts bytes: "SSID" has 4 characters of 2 bytes, so 8.
    USHORT NameLength;  // bytes, without the terminator
    UCHAR Required;     // a missing value fails the read (no row sets it)
    ULONG Type;         // REG_TYPE_*
    // Test for REG_STORAGE_NONE before adding this to the address of a REGISTRY_CFG; 0xFFFFFFFF is
    // a marker and not an offset.
    ULONG Storage;      // offset in REGISTRY_CFG (a field, or a REG_STRING_SLOT), or REG_STORAGE_NONE
    // The unit depends on Type. A string row of 64 means 64 characters, thus 128 bytes, while an
    // integer row of 4 means 4 bytes.
    ULONG Width;        // 1, 2 or 4 bytes for integers; the capacity in characters (32 or 64) for strings
    // String rows carry 0 here and in both limits, and these zeros have no meaning for them;
    // RegistryRowValue is for integer rows.
    ULONG Default;      // integers: taken when the value is missing, unreadable or out of range
    ULONG Minimum;
    ULONG Maximum;
};

// N is deduced from the literal and counts its terminator, hence the N - 1 in the name length.
// Only an array binds to this parameter; a plain pointer would not compile, which keeps the length
// and the text from drifting apart.
template <size_t N>
constexpr REGISTRY_ROW KxRegRow(const WCHAR (&name)[N], ULONG type, size_t storage, size_t width, ULONG def,
                                ULONG minimum, ULONG maximum) {
    // The order of these initialisers must follow the member order of REGISTRY_ROW. Several
    // neighbours are all ULONG, so a swapped pair would compile without complaint.
    return REGISTRY_ROW{name,
                        static_cast<USHORT>((N - 1) * sizeof(WCHAR)),
                        0,
                        type,
                        static_cast<ULONG>(storage),
                        static_cast<ULONG>(width),
                        def,
                        minimum,
                        maximum};
}

// u"" placed before the name joins the two literals into one 16-bit literal, so name has to be a
// literal and not a variable. The field is passed separately because a value name may start with a
// digit, which no C++ member can: "2G256QAM" is stored in b2G256QAM. Offset and width come from
// the field itself, so changing a field's type in REGISTRY_CFG changes the row's width with it.
#define KX_REG_INT(name, field, def, minimum, maximum)                                                             \
    KxRegRow(u"" name, REG_TYPE_INTEGER, offsetof(REGISTRY_CFG, field), sizeof(REGISTRY_CFG::field), def, minimum, \
             maximum)
// Same as KX_REG_INT except for the type requested from NDIS; defaults and limits work in the same
// way.
#define KX_REG_HEX(name, field, def, minimum, maximum)                                                                 \
    KxRegRow(u"" name, REG_TYPE_HEX_INTEGER, offsetof(REGISTRY_CFG, field), sizeof(REGISTRY_CFG::field), def, minimum, \
             maximum)
// chars is the number of characters accepted, not bytes, and may be smaller than the slot: SSID
// takes 32 although its slot has room for 64.
#define KX_REG_STR(name, field, chars) \
    KxRegRow(u"" name, REG_TYPE_STRING, offsetof(REGISTRY_CFG, field), chars, 0, 0, 0)
// Keeps the value in the table, and so in the reading order, without giving it a field.
#define KX_REG_DROP(name, chars) KxRegRow(u"" name, REG_TYPE_STRING, REG_STORAGE_NONE, chars, 0, 0, 0)

// Change this together with the rows. One row too many does not compile. One too few leaves a
// zero-filled last row, whose type 0 reads as an integer of width 0, and RegistryTableIsSound then
// rejects the table.
constexpr ULONG REGISTRY_TABLE_ROWS = 146;

// Being inline, the table is a single object shared by all sources that include this header. To
// add a value, add its field to REGISTRY_CFG, its row here, and raise REGISTRY_TABLE_ROWS.
inline constexpr REGISTRY_ROW RegistryParameterTable[REGISTRY_TABLE_ROWS] = {
    KX_REG_INT("OpMode", OpMode, 0, 0, 1),
    KX_REG_INT("CountryRegion", CountryRegion, 0, 0, 33),
    KX_REG_INT("CountryRegionABand", CountryRegionABand, 7, 0, 30),
    KX_REG_INT("WirelessMode", WirelessMode, 5, 0, 11),
    KX_REG_INT("Channel", Channel, 1, 1, 255),
    KX_REG_INT("RtsThresh", RtsThresh, 2347, 0, 2347),
    KX_REG_INT("FragThresh", FragThresh, 2346, 256, 2346),
    KX_REG_INT("RDG", RDG, 1, 0, 1),
    KX_REG_INT("2G256QAM", b2G256QAM, 0, 0, 1),
    KX_REG_STR("SSID", SSID, 32),
    KX_REG_STR("VendorDesc", VendorDesc, 64),
    KX_REG_STR("WPSDevName", WPSDevName, 32),
    KX_REG_DROP("WEPKey1", 64),
    KX_REG_DROP("WEPKey2", 64),
    KX_REG_DROP("WEPKey3", 64),
    KX_REG_DROP("WEPKey4", 64),
    KX_REG_STR("NetworkAddress", NetworkAddress, 32),
    KX_REG_INT("RBFactor", RBFactor, 0, 0, 2),
    KX_REG_INT("TBFactor", TBFactor, 0, 0, 2),
    KX_REG_INT("MaxPktOneTxBulk", MaxPktOneTxBulk, 0, 0, 2),
    KX_REG_INT("BGProtection", BGProtection, 0, 0, 2),
    KX_REG_INT("ShortSlot", ShortSlot, 0, 0, 1),
    KX_REG_INT("IEEE80211H", IEEE80211H, 0, 0, 1),
    KX_REG_INT("CarrierDetect", CarrierDetect, 0, 0, 1),
    KX_REG_INT("TXBurst", TXBurst, 0, 0, 1),
    KX_REG_INT("WMMCapable", WMMCapable, 0, 0, 1),
    KX_REG_INT("APSDCapable", APSDCapable, 0, 0, 1),
    KX_REG_INT("APSDAC_BE", APSDAC_BE, 0, 0, 1),
    KX_REG_INT("APSDAC_BK", APSDAC_BK, 0, 0, 1),
    KX_REG_INT("APSDAC_VI", APSDAC_VI, 0, 0, 1),
    KX_REG_INT("APSDAC_VO", APSDAC_VO, 0, 0, 1),
    KX_REG_INT("MultipleIRP", MultipleIRP, 1, 0, 1),
    KX_REG_HEX("BACapability", BACapability, 0x7034020, 2, 0xFFFFFFFF),
    KX_REG_INT("TransmitSetting", TransmitSetting, 0x36A15, 2, 0xFFFFFFFF),
    KX_REG_INT("DLSCapable", DLSCapable, 0, 0, 1),
    KX_REG_INT("DirectMode", DirectMode, 0, 0, 0xFFFFFFFF),
    KX_REG_INT("PSPXlink", PSPXlink, 0, 0, 1),
    KX_REG_INT("WifiDirectControl", WifiDirectControl, 0x3B8B78, 0, 0xFFFFFFFF),
    KX_REG_INT("Win8WfdWfaControl", Win8WfdWfaControl, 0, 0, 0xFFFFFFFF),
    KX_REG_INT("Radio", Radio, 0, 0, 1),
    KX_REG_INT("AutoReconnect", AutoReconnect, 1, 0, 1),
    KX_REG_INT("NetworkType", NetworkType, 1, 1, 2),
    KX_REG_INT("AdhocOfdm", AdhocOfdm, 1, 0, 10),
    KX_REG_INT("AdhocNMode", AdhocNMode, 0, 0, 1),
    KX_REG_INT("AdhocNForceMulticastRate", AdhocNForceMulticastRate, 0x100000, 0, 0xFFFFFFFF),
    KX_REG_INT("Adhoc5GDisable", Adhoc5GDisable, 0, 0, 1),
    KX_REG_INT("AdhocN40MHzAllowed", AdhocN40MHzAllowed, 0, 0, 1),
    KX_REG_INT("AdhocN14Ch40MHzAllowed", AdhocN14Ch40MHzAllowed, 0, 0, 1),
    KX_REG_INT("PSMode", PSMode, 0, 0, 2),
    KX_REG_INT("FastRoamingSensitivity", FastRoamingSensitivity, 0, 0, 5),
    KX_REG_INT("AutoChannelSelect", AutoChannelSelect, 0, 0, 1),
    KX_REG_INT("DtimPeriod", DtimPeriod, 1, 1, 5),
    KX_REG_INT("IdleTime", IdleTime, 300, 60, 3600),
    KX_REG_INT("RssiDelta", RssiDelta, 6, 0, 20),
    KX_REG_INT("SmartScan", SmartScan, 0, 0, 1),
    KX_REG_INT("PSMControl", PSMControl, 0, 0, 0xFFFFFFFF),
    KX_REG_INT("KeepReconnectCnt", KeepReconnectCnt, 3, 1, 30),
    KX_REG_HEX("SoftAPForceMulticastRate", SoftAPForceMulticastRate, 0, 0, 0xFFFFFFFF),
    KX_REG_INT("LEDCtlBySW", LEDCtlBySW, 0, 0, 1),
    KX_REG_INT("LEDMode", LEDMode, 0, 0, 255),
    KX_REG_INT("LEDConfig", LEDConfig, 0, 0, 65535),
    KX_REG_INT("LEDAct", LEDAct, 0, 0, 65535),
    KX_REG_INT("LEDPolarity", LEDPolarity, 0, 0, 65535),
    KX_REG_INT("TEST", TEST, 0, 0, 1),
    KX_REG_INT("LedCustMode", LedCustMode, 0, 0, 2),
    KX_REG_INT("CountryTxPwr", CountryTxPwr, 0xFFFFFFFF, 0, 0xFFFFFFFF),
    KX_REG_INT("CountryTxPwr5G", CountryTxPwr5G, 0xFFFFFFFF, 0, 0xFFFFFFFF),
    KX_REG_INT("LinkSpeedStatus", LinkSpeedStatus, 0, 0, 2),
    KX_REG_INT("WAPI", WAPI, 1, 0, 0xFFFFFFFF),
    KX_REG_INT("MFPC", MFPC, 0, 0, 1),
    KX_REG_INT("MFPR", MFPR, 0, 0, 1),
    KX_REG_INT("BssidRepositTime", BssidRepositTime, 20, 0, 255),
    KX_REG_INT("BeaconLostTime", BeaconLostTime, 3, 3, 8),
    KX_REG_INT("ProhibitTKIPonHT", ProhibitTKIPonHT, 0, 0, 1),
    KX_REG_INT("LinkQualitySetting", LinkQualitySetting, 0, 0, 255),
    KX_REG_INT("Ch14BOnly", Ch14BOnly, 1, 0, 1),
    KX_REG_INT("PALRegulatoryClass", PALRegulatoryClass, 254, 0, 255),
    KX_REG_INT("PALCapability", PALCapability, 0, 0, 0xFFFFFFFF),
    KX_REG_INT("PALVersionSpecifier", PALVersionSpecifier, 0, 0, 255),
    KX_REG_INT("PALCompany_ID", PALCompany_ID, 0, 0, 65535),
    KX_REG_INT("PALSubVersion", PALSubVersion, 0, 0, 65535),
    KX_REG_INT("GpioPinSharingMode", GpioPinSharingMode, 0, 0, 1),
    KX_REG_STR("GreywingSSID", GreywingSSID, 32),
    KX_REG_INT("LedCfg", LedCfg, 0, 0, 1),
    KX_REG_INT("Feature11n", Feature11n, 1, 0, 0xFFFFFFFF),
    KX_REG_INT("AdaptiveFreq", AdaptiveFreq, 1, 0, 1),
    KX_REG_INT("TxPowerDefault", TxPowerDefault, 100, 0, 100),
    KX_REG_INT("11nTxBurstTimeTest", b11nTxBurstTimeTest, 0, 0, 1),
    KX_REG_INT("AdTxPwrForFCCTest", AdTxPwrForFCCTest, 0, 0, 1),
    KX_REG_INT("DisableTxRxLdpc", DisableTxRxLdpc, 0, 0, 255),
    KX_REG_INT("CustomizedPowerMode", CustomizedPowerMode, 0, 0, 255),
    KX_REG_INT("MaxTxPower", MaxTxPower, 0, 0, 255),
    KX_REG_INT("CountryTargetTxPowerMode", CountryTargetTxPowerMode, 0, 0, 255),
    KX_REG_INT("StreamMode", StreamMode, 0, 0, 1),
    KX_REG_INT("ChannelSwitchOffloadToFW", ChannelSwitchOffloadToFW, 1, 0, 1),
    KX_REG_INT("BBPIDV", BBPIDV, 0, 0, 0xFFFFFFFF),
    KX_REG_INT("WepConnectCheckEncry", WepConnectCheckEncry, 0, 0, 1),
    KX_REG_INT("FeatureSetting", FeatureSetting, 0, 0, 0xFFFFFFFF),
    KX_REG_INT("ETxBfEn", ETxBfEn, 0, 0, 1),
    KX_REG_INT("ETxBfTimeout", ETxBfTimeout, 0, 0, 65535),
    KX_REG_INT("ETxBfNonCompressedFeedback", ETxBfNonCompressedFeedback, 0, 0, 1),
    KX_REG_INT("P2PAckCheck", P2PAckCheck, 1, 0, 1),
    KX_REG_INT("P2PVideoBoost", P2PVideoBoost, 0, 0, 1),
    KX_REG_INT("TxRxConfigByRegistry", TxRxConfigByRegistry, 0, 0, 1),
    KX_REG_INT("WSCVersion2", WSCVersion2, 32, 0, 32),
    KX_REG_INT("WSC20Testbed", WSC20Testbed, 8, 0, 0xFFFFFFFF),
    KX_REG_INT("WscHwPBCMode", WscHwPBCMode, 0, 0, 1),
    KX_REG_INT("MPolicy", MPolicy, 0, 0, 0xFFFFFFFF),
    KX_REG_INT("SuppressScan", SuppressScan, 0, 0, 0xFFFFFFFF),
    KX_REG_INT("EnablePPAD", EnablePPAD, 1, 0, 1),
    KX_REG_INT("CalCtrl", CalCtrl, 1, 0, 0xFFFFFFFF),
    KX_REG_INT("OnTestingWHQL", OnTestingWHQL, 0, 0, 1),
    KX_REG_INT("OnTestingCPUUtil", OnTestingCPUUtil, 0, 0, 1),
    KX_REG_INT("WHQLScanTime", WHQLScanTime, 140, 10, 300),
    KX_REG_INT("WHQLPatch", WHQLPatch, 0, 0, 1),
    KX_REG_INT("ChannelMode", ChannelMode, 0, 0, 2),
    KX_REG_INT("PreferABand", PreferABand, 0, 0, 1),
    KX_REG_INT("InBoxMode", InBoxMode, 0, 0, 1),
    KX_REG_INT("BandedgePowerTableEnable", BandedgePowerTableEnable, 1, 0, 1),
    KX_REG_INT("RxCheckDupFrame", RxCheckDupFrame, 0, 0, 1),
    KX_REG_INT("SwitchChannelOffloadEnable", SwitchChannelOffloadEnable, 1, 0, 1),
    KX_REG_INT("FullCalibrationOffloadEnable", FullCalibrationOffloadEnable, 0, 0, 1),
    KX_REG_INT("ThermalEnable", ThermalEnable, 0, 0, 1),
    KX_REG_INT("ThermalProtectHigh", ThermalProtectHigh, 0, 0, 0xFFFFFFFF),
    KX_REG_INT("ThermalProtectHighEn", ThermalProtectHighEn, 0, 0, 0xFFFFFFFF),
    KX_REG_INT("ThermalProtectLow", ThermalProtectLow, 0, 0, 0xFFFFFFFF),
    KX_REG_INT("ThermalProtectLowEn", ThermalProtectLowEn, 0, 0, 0xFFFFFFFF),
    KX_REG_INT("CalibrationOption", CalibrationOption, 0x111, 0, 0xFFFFFFFF),
    KX_REG_INT("DynamicTxEnhanceSwitching", DynamicTxEnhanceSwitching, 1, 0, 1),
    KX_REG_INT("PMEnable", PMEnable, 0, 0, 1),
    KX_REG_INT("EDCCAEnable", EDCCAEnable, 0, 0, 1),
    KX_REG_INT("EDCCADebug", EDCCADebug, 0, 0, 1),
    KX_REG_INT("Auth707", Auth707, 0, 0, 1),
    KX_REG_INT("VhtSigmaTest", VhtSigmaTest, 0, 0, 1),
    KX_REG_INT("FixAPBW20", FixAPBW20, 0, 0, 1),
    KX_REG_INT("DisableVirtualPort", DisableVirtualPort, 0, 0, 1),
    KX_REG_INT("ScanListByRssi", ScanListByRssi, 1, 0, 1),
    KX_REG_INT("EnduranceTest", EnduranceTest, 0, 0, 1),
    KX_REG_INT("SWChannel", SWChannel, 0, 0, 0xFFFFFFFF),
    KX_REG_INT("SWChannel5G", SWChannel5G, 0, 0, 0xFFFFFFFF),
    KX_REG_INT("FwLogToHost", FwLogToHost, 0, 0, 1),
    KX_REG_INT("APTGN", APTGN, 0, 0, 1),
    KX_REG_INT("BeaconType", BeaconType, 1, 0, 2),
    KX_REG_INT("ClearBcnQEnable", ClearBcnQEnable, 1, 0, 1),
    KX_REG_INT("TimeoutEnable", TimeoutEnable, 1, 0, 1),
    KX_REG_INT("BMVOQueue", BMVOQueue, 0, 0, 1),
};

#undef KX_REG_INT
#undef KX_REG_HEX
#undef KX_REG_STR
#undef KX_REG_DROP

// The value an integer row takes: the value read when there is one and it lies in the row's range, compared
// unsigned with both ends included; otherwise the row's default.
constexpr ULONG RegistryRowValue(const REGISTRY_ROW& row, bool bRead, ULONG value) {
    // A value outside the range is replaced by the default and not moved to the nearest limit:
    // IdleTime 30 gives 300, not 60, and FragThresh 200 gives 2346, not 256. Since the comparison
    // is unsigned, a stored -1 counts as 0xFFFFFFFF; PSMode (0 to 2) refuses it, while
    // CountryTxPwr accepts it.
    if (!bRead || value < row.Minimum || value > row.Maximum) return row.Default;
    return value;
}

// The row's name as the keyword NdisReadConfiguration takes (NDIS does not write through it).
inline NDIS_STRING RegistryRowKeyword(const REGISTRY_ROW& row) {
    // The result is only a view of the row's name. Nothing is allocated, so there is nothing to
    // free, and it stays valid after the return because the literal does.
    NDIS_STRING keyword;
    // The cast is needed because NDIS_STRING has a non-const Buffer; the text itself is constant
    // and must not be changed through the keyword.
    keyword.Buffer = const_cast<PWSTR>(row.Name);
    keyword.Length = row.NameLength;
    // Equal to Length, so the terminator is not offered as spare room.
    keyword.MaximumLength = row.NameLength;
    return keyword;
}

// Every string row fits its slot; every integer row stores in a field of its width.
constexpr bool RegistryTableIsSound() {
    // Evaluated by the compiler through the static_assert below, so it costs nothing at run time.
    for (const REGISTRY_ROW& row : RegistryParameterTable) {
        if (row.Type == REG_TYPE_STRING) {
            // Width is in characters and is turned into bytes here. 64 characters make 128 bytes,
            // exactly the slot's Buffer; 65 would be refused.
            if (row.Width * sizeof(WCHAR) > sizeof(REG_STRING_SLOT::Buffer)) return false;
            // Dropped rows have no slot and are let through by the first half of the test. For the
            // others the whole slot, with its two length members, has to end inside REGISTRY_CFG.
            if (row.Storage != REG_STORAGE_NONE && row.Storage + sizeof(REG_STRING_SLOT) > sizeof(REGISTRY_CFG))
                return false;
        } else {
            // This is also the test that catches a zero-filled row left by too high a row count.
            if (row.Width != 1 && row.Width != 2 && row.Width != 4) return false;
            // Checks where the field ends and not just where it starts, so a store at the very end
            // of the structure cannot run past it.
            if (row.Storage + row.Width > sizeof(REGISTRY_CFG)) return false;
            // RegistryRowValue returns the default without checking it, so a default outside its
            // own range has to be caught here. IdleTime passes with 300 between 60 and 3600.
            if (row.Default < row.Minimum || row.Default > row.Maximum) return false;
        }
    }
    // Reached only when no row failed, as each test above leaves at the first bad row.
    return true;
}
// A bad row stops the build of every source that includes this header, so the error shows up
// before any registry is read.
static_assert(RegistryTableIsSound());
