// The registry table and its reading: the table against the values the adapter's key is documented with,
// every row at its default, at both ends of its range, one past each end and in the wrong form; strings cut
// to their slots; the post-processing steps; the NetworkAddress forms; user configuration and PHY types.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "driver/frame/efuse_params.h"
#include "driver/frame/nic_cfg.h"
#include "driver/frame/registry.h"
#include "driver/frame/registry_table.h"
#include "driver/frame/user_cfg.h"
#include "platform/trace/trace.h"
#include "platform/trace/trace_host.h"
#include "tests/support/adapter_fixture.h"
#include "tests/support/fake_bus.h"

namespace test_registry {

// The adapter's registry values as documented: name, type (0 integer, 1 hex, 2 string), width (bytes, or
// characters for strings), default, minimum, maximum; in reading order.
struct DocRow {
    const char* name;
    ULONG type;
    ULONG width;
    // The default and both limits are compared for integer rows. String rows carry zeros here,
    // which the table test skips.
    ULONG def;
    ULONG min;
    ULONG max;
};
// A second copy of the table, compared with the driver's index by index. A new, removed or moved
// row has to be changed in both places, at the same position.
const DocRow kDocumented[] = {
    {"OpMode", 0, 1, 0, 0, 1},
    {"CountryRegion", 0, 1, 0, 0, 33},
    {"CountryRegionABand", 0, 1, 7, 0, 30},
    {"WirelessMode", 0, 1, 5, 0, 11},
    {"Channel", 0, 1, 1, 1, 255},
    {"RtsThresh", 0, 2, 2347, 0, 2347},
    {"FragThresh", 0, 2, 2346, 256, 2346},
    {"RDG", 0, 1, 1, 0, 1},
    {"2G256QAM", 0, 1, 0, 0, 1},
    {"SSID", 2, 32, 0, 0, 0},
    {"VendorDesc", 2, 64, 0, 0, 0},
    {"WPSDevName", 2, 32, 0, 0, 0},
    {"WEPKey1", 2, 64, 0, 0, 0},
    {"WEPKey2", 2, 64, 0, 0, 0},
    {"WEPKey3", 2, 64, 0, 0, 0},
    {"WEPKey4", 2, 64, 0, 0, 0},
    {"NetworkAddress", 2, 32, 0, 0, 0},
    {"RBFactor", 0, 1, 0, 0, 2},
    {"TBFactor", 0, 1, 0, 0, 2},
    {"MaxPktOneTxBulk", 0, 4, 0, 0, 2},
    {"BGProtection", 0, 4, 0, 0, 2},
    {"ShortSlot", 0, 1, 0, 0, 1},
    {"IEEE80211H", 0, 1, 0, 0, 1},
    {"CarrierDetect", 0, 1, 0, 0, 1},
    {"TXBurst", 0, 1, 0, 0, 1},
    {"WMMCapable", 0, 1, 0, 0, 1},
    {"APSDCapable", 0, 1, 0, 0, 1},
    {"APSDAC_BE", 0, 1, 0, 0, 1},
    {"APSDAC_BK", 0, 1, 0, 0, 1},
    {"APSDAC_VI", 0, 1, 0, 0, 1},
    {"APSDAC_VO", 0, 1, 0, 0, 1},
    {"MultipleIRP", 0, 1, 1, 0, 1},
    {"BACapability", 1, 4, 0x7034020, 2, 0xFFFFFFFF},
    {"TransmitSetting", 0, 4, 0x36A15, 2, 0xFFFFFFFF},
    {"DLSCapable", 0, 1, 0, 0, 1},
    {"DirectMode", 0, 4, 0, 0, 0xFFFFFFFF},
    {"PSPXlink", 0, 1, 0, 0, 1},
    {"WifiDirectControl", 0, 4, 0x3B8B78, 0, 0xFFFFFFFF},
    {"Win8WfdWfaControl", 0, 4, 0, 0, 0xFFFFFFFF},
    {"Radio", 0, 1, 0, 0, 1},
    {"AutoReconnect", 0, 1, 1, 0, 1},
    {"NetworkType", 0, 1, 1, 1, 2},
    {"AdhocOfdm", 0, 4, 1, 0, 10},
    {"AdhocNMode", 0, 1, 0, 0, 1},
    {"AdhocNForceMulticastRate", 0, 4, 0x100000, 0, 0xFFFFFFFF},
    {"Adhoc5GDisable", 0, 1, 0, 0, 1},
    {"AdhocN40MHzAllowed", 0, 1, 0, 0, 1},
    {"AdhocN14Ch40MHzAllowed", 0, 1, 0, 0, 1},
    {"PSMode", 0, 4, 0, 0, 2},
    {"FastRoamingSensitivity", 0, 1, 0, 0, 5},
    {"AutoChannelSelect", 0, 1, 0, 0, 1},
    {"DtimPeriod", 0, 1, 1, 1, 5},
    {"IdleTime", 0, 2, 300, 60, 3600},
    {"RssiDelta", 0, 1, 6, 0, 20},
    {"SmartScan", 0, 1, 0, 0, 1},
    {"PSMControl", 0, 4, 0, 0, 0xFFFFFFFF},
    {"KeepReconnectCnt", 0, 4, 3, 1, 30},
    {"SoftAPForceMulticastRate", 1, 4, 0, 0, 0xFFFFFFFF},
    {"LEDCtlBySW", 0, 1, 0, 0, 1},
    {"LEDMode", 0, 1, 0, 0, 255},
    {"LEDConfig", 0, 2, 0, 0, 65535},
    {"LEDAct", 0, 2, 0, 0, 65535},
    {"LEDPolarity", 0, 2, 0, 0, 65535},
    {"TEST", 0, 1, 0, 0, 1},
    {"LedCustMode", 0, 2, 0, 0, 2},
    {"CountryTxPwr", 0, 4, 0xFFFFFFFF, 0, 0xFFFFFFFF},
    {"CountryTxPwr5G", 0, 4, 0xFFFFFFFF, 0, 0xFFFFFFFF},
    {"LinkSpeedStatus", 0, 1, 0, 0, 2},
    {"WAPI", 0, 4, 1, 0, 0xFFFFFFFF},
    {"MFPC", 0, 1, 0, 0, 1},
    {"MFPR", 0, 1, 0, 0, 1},
    {"BssidRepositTime", 0, 1, 20, 0, 255},
    {"BeaconLostTime", 0, 4, 3, 3, 8},
    {"ProhibitTKIPonHT", 0, 1, 0, 0, 1},
    {"LinkQualitySetting", 0, 2, 0, 0, 255},
    {"Ch14BOnly", 0, 1, 1, 0, 1},
    {"PALRegulatoryClass", 0, 1, 254, 0, 255},
    {"PALCapability", 0, 4, 0, 0, 0xFFFFFFFF},
    {"PALVersionSpecifier", 0, 1, 0, 0, 255},
    {"PALCompany_ID", 0, 2, 0, 0, 65535},
    {"PALSubVersion", 0, 2, 0, 0, 65535},
    {"GpioPinSharingMode", 0, 4, 0, 0, 1},
    {"GreywingSSID", 2, 32, 0, 0, 0},
    {"LedCfg", 0, 4, 0, 0, 1},
    {"Feature11n", 0, 4, 1, 0, 0xFFFFFFFF},
    {"AdaptiveFreq", 0, 1, 1, 0, 1},
    {"TxPowerDefault", 0, 4, 100, 0, 100},
    {"11nTxBurstTimeTest", 0, 1, 0, 0, 1},
    {"AdTxPwrForFCCTest", 0, 1, 0, 0, 1},
    {"DisableTxRxLdpc", 0, 1, 0, 0, 255},
    {"CustomizedPowerMode", 0, 1, 0, 0, 255},
    {"MaxTxPower", 0, 1, 0, 0, 255},
    {"CountryTargetTxPowerMode", 0, 1, 0, 0, 255},
    {"StreamMode", 0, 1, 0, 0, 1},
    {"ChannelSwitchOffloadToFW", 0, 1, 1, 0, 1},
    {"BBPIDV", 0, 4, 0, 0, 0xFFFFFFFF},
    {"WepConnectCheckEncry", 0, 1, 0, 0, 1},
    {"FeatureSetting", 0, 4, 0, 0, 0xFFFFFFFF},
    {"ETxBfEn", 0, 4, 0, 0, 1},
    {"ETxBfTimeout", 0, 4, 0, 0, 65535},
    {"ETxBfNonCompressedFeedback", 0, 4, 0, 0, 1},
    {"P2PAckCheck", 0, 1, 1, 0, 1},
    {"P2PVideoBoost", 0, 1, 0, 0, 1},
    {"TxRxConfigByRegistry", 0, 4, 0, 0, 1},
    {"WSCVersion2", 0, 1, 32, 0, 32},
    {"WSC20Testbed", 0, 4, 8, 0, 0xFFFFFFFF},
    {"WscHwPBCMode", 0, 1, 0, 0, 1},
    {"MPolicy", 0, 4, 0, 0, 0xFFFFFFFF},
    {"SuppressScan", 0, 4, 0, 0, 0xFFFFFFFF},
    {"EnablePPAD", 0, 1, 1, 0, 1},
    {"CalCtrl", 0, 4, 1, 0, 0xFFFFFFFF},
    {"OnTestingWHQL", 0, 1, 0, 0, 1},
    {"OnTestingCPUUtil", 0, 4, 0, 0, 1},
    {"WHQLScanTime", 0, 4, 140, 10, 300},
    {"WHQLPatch", 0, 1, 0, 0, 1},
    {"ChannelMode", 0, 1, 0, 0, 2},
    {"PreferABand", 0, 1, 0, 0, 1},
    {"InBoxMode", 0, 1, 0, 0, 1},
    {"BandedgePowerTableEnable", 0, 1, 1, 0, 1},
    {"RxCheckDupFrame", 0, 1, 0, 0, 1},
    {"SwitchChannelOffloadEnable", 0, 1, 1, 0, 1},
    {"FullCalibrationOffloadEnable", 0, 1, 0, 0, 1},
    {"ThermalEnable", 0, 1, 0, 0, 1},
    {"ThermalProtectHigh", 0, 4, 0, 0, 0xFFFFFFFF},
    {"ThermalProtectHighEn", 0, 1, 0, 0, 0xFFFFFFFF},
    {"ThermalProtectLow", 0, 4, 0, 0, 0xFFFFFFFF},
    {"ThermalProtectLowEn", 0, 1, 0, 0, 0xFFFFFFFF},
    {"CalibrationOption", 0, 4, 0x111, 0, 0xFFFFFFFF},
    {"DynamicTxEnhanceSwitching", 0, 1, 1, 0, 1},
    {"PMEnable", 0, 1, 0, 0, 1},
    {"EDCCAEnable", 0, 1, 0, 0, 1},
    {"EDCCADebug", 0, 1, 0, 0, 1},
    {"Auth707", 0, 1, 0, 0, 1},
    {"VhtSigmaTest", 0, 1, 0, 0, 1},
    {"FixAPBW20", 0, 1, 0, 0, 1},
    {"DisableVirtualPort", 0, 1, 0, 0, 1},
    {"ScanListByRssi", 0, 1, 1, 0, 1},
    {"EnduranceTest", 0, 1, 0, 0, 1},
    {"SWChannel", 0, 4, 0, 0, 0xFFFFFFFF},
    {"SWChannel5G", 0, 4, 0, 0, 0xFFFFFFFF},
    {"FwLogToHost", 0, 1, 0, 0, 1},
    {"APTGN", 0, 1, 0, 0, 1},
    {"BeaconType", 0, 4, 1, 0, 2},
    {"ClearBcnQEnable", 0, 1, 1, 0, 1},
    {"TimeoutEnable", 0, 1, 1, 0, 1},
    {"BMVOQueue", 0, 2, 0, 0, 1},
};

// Widens byte by byte, which is right for the ASCII names and values used in these tests and is no
// general UTF-8 conversion.
std::u16string U16(const std::string& s) { return std::u16string(s.begin(), s.end()); }
// NameLength counts bytes of 16-bit characters, so half of it is the number of characters. \"RDG\"
// has a length of 6 and gives 3.
std::string Narrow(const REGISTRY_ROW& row) {
    std::string s;
    for (ULONG i = 0; i < row.NameLength / 2; ++i) s.push_back(static_cast<char>(row.Name[i]));
    return s;
}
// Lower-case digits without a 0x prefix, the form in which a hexadecimal row's text is written:
// 0x7034020 becomes 7034020.
std::string Hex(ULONG v) {
    char b[16];
    std::snprintf(b, sizeof(b), "%x", v);
    return b;
}

// Each test writes values under the adapter's NDIS handle, calls Read() and then looks at one of
// two places: the raw copy in RegistryCfg, or the working fields of the adapter and port 0. Values
// stay in the key until they are removed, so a test that reads several times must overwrite or
// remove what it no longer wants.
class RegistryTest : public kxtest::AdapterFixture {
  protected:
    void SetUp() override {
        // The base fixture comes first because it supplies the adapter, port and handle used by
        // the lines after it.
        kxtest::AdapterFixture::SetUp();
        // Eight pipes are enough for WMM. With fewer than five, a configured WMMCapable would be
        // switched off and the test of working fields would not find it.
        kxtest::UseFakeBus(pAd, 8);  // a device with all its pipes
        ZPMPInitPhyType(pAd);        // hardware control first, then user configuration, as initialisation runs them
        UserCfgInit(pAd);
    }
    void Set(const std::string& name, const std::string& value) {
        kxsim::NdisHostSetConfigString(handle_, U16(name), U16(value));
    }
    // Stores a real integer value, not text, so the reading takes the path for a value that needs
    // no parsing.
    void SetInt(const std::string& name, ULONG value) { kxsim::NdisHostSetConfigInt(handle_, U16(name), value); }
    // Sets an integer row in the text form NDIS reads for its type (decimal, or hexadecimal digits).
    void SetRow(const REGISTRY_ROW& row, ULONG value) {
        // The text must match the row's type. The number 256 is written as 100 for a hexadecimal
        // row and as 256 for a decimal one.
        Set(Narrow(row), row.Type == REG_TYPE_HEX_INTEGER ? Hex(value) : std::to_string(value));
    }
    ULONG Stored(const REGISTRY_ROW& row) const {
        // Storage is a byte offset into RegistryCfg and Width the field's size in bytes. Copying
        // just Width bytes into a zeroed ULONG keeps neighbouring fields out of the result.
        const UCHAR* p = reinterpret_cast<const UCHAR*>(&pAd->RegistryCfg) + row.Storage;
        ULONG v = 0;
        std::memcpy(&v, p, row.Width);  // little-endian: the low bytes
        return v;
    }
    std::string Slot(const REG_STRING_SLOT& s) const {
        std::string out;
        // Length is in bytes, as in a counted Unicode string, so it is halved. The characters are
        // not expected to end with a NUL.
        for (ULONG i = 0; i < s.Length / 2u; ++i) out.push_back(static_cast<char>(s.Buffer[i]));
        return out;
    }
    NDIS_STATUS Read() { return NdisInitNICReadRegParameters(pAd); }
};

TEST_F(RegistryTest, TableIsTheDocumentedOne) {
    // An assertion, not an expectation: with differing sizes the loop below would index past the
    // end of the shorter table.
    ASSERT_EQ(std::size(kDocumented), REGISTRY_TABLE_ROWS);
    for (ULONG i = 0; i < REGISTRY_TABLE_ROWS; ++i) {
        const REGISTRY_ROW& row = RegistryParameterTable[i];
        const DocRow& doc = kDocumented[i];
        SCOPED_TRACE(doc.name);
        // Names are compared at the same index, so this checks the reading order as well as the
        // set of names.
        EXPECT_EQ(Narrow(row), doc.name);
        EXPECT_EQ(row.Type, doc.type);
        EXPECT_EQ(row.Width, doc.width);
        // No row is mandatory, which is why an empty key can still be read successfully.
        EXPECT_EQ(row.Required, 0);
        if (doc.type != REG_TYPE_STRING) {
            EXPECT_EQ(row.Default, doc.def);
            EXPECT_EQ(row.Minimum, doc.min);
            EXPECT_EQ(row.Maximum, doc.max);
        }
    }
}

TEST_F(RegistryTest, EmptyKeyGivesTheDefaults) {
    ASSERT_EQ(Read(), NDIS_STATUS_SUCCESS);
    for (const REGISTRY_ROW& row : RegistryParameterTable) {
        SCOPED_TRACE(Narrow(row));
        if (row.Type == REG_TYPE_STRING) continue;
        // The mask keeps the bytes the field can hold: 0xFF for width 1 and 0xFFFF for width 2.
        // Width 4 has its own branch because shifting a 32-bit 1 by 32 is undefined.
        EXPECT_EQ(Stored(row), row.Default & (row.Width == 4 ? 0xFFFFFFFFu : (1u << (8 * row.Width)) - 1));
    }
    EXPECT_EQ(pAd->RegistryCfg.SSID.Length, 0);
    // This follows from the WirelessMode default of 5, a mode with HT and without VHT, so the next
    // two flags differ.
    EXPECT_EQ(pPort->CommonCfg.PhyMode, PHY_11ABGN_MIXED);
    EXPECT_TRUE(pPort->CommonCfg.DesiredHtPhy.bHtEnable);
    EXPECT_FALSE(pPort->CommonCfg.DesiredVhtPhy.bVhtEnable);
    // The text has 27 characters and the default's length includes the terminating NUL, which
    // makes 28.
    EXPECT_EQ(pAd->pNicCfg->VendorDescLength, 28);
    EXPECT_STREQ(reinterpret_cast<const char*>(pAd->pNicCfg->VendorDesc), "IEEE 802.11n Wireless Card.");
    // The same rule as for the vendor text: 13 characters and the NUL. A name taken from the
    // registry is counted without the NUL.
    EXPECT_EQ(pAd->WPSDevNameLen, 14);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(pAd->WPSDevName), 13), "Quorin Client");
    EXPECT_EQ(pAd->WPSDevName[13], 0);
    EXPECT_EQ(pAd->GreywingEnable, 0);
    EXPECT_FALSE(pAd->HwCfg.bNetworkAddressValid);
    // The Radio row defaults to 0, and for a station that leaves the software radio on. The two
    // values are opposites there.
    EXPECT_EQ(pAd->SwRadio, 1);
    // MultipleIRP defaults to 1 and gives two bulk-in requests. Setting it to 0 gives one.
    EXPECT_EQ(pAd->pNicCfg->NumOfBulkInIRP, 2);
    EXPECT_EQ(pPort->Channel, 1);
    EXPECT_EQ(pPort->RtsThreshold, 2347);
    EXPECT_EQ(pPort->CommonCfg.FragmentThreshold, 2346);
    EXPECT_EQ(pPort->CommonCfg.BACapability, 0x7034020u);
    EXPECT_EQ(pPort->CommonCfg.RegTransmitSetting, 0x36A15u);
    EXPECT_EQ(pPort->CommonCfg.P2pControl, 0x3B8B78u);
    EXPECT_EQ(pPort->SoftAP.ApCfg.IdleTime, 300);
    EXPECT_EQ(pPort->CommonCfg.InitPhyMode, PHY_11ABGN_MIXED);
    EXPECT_EQ(pAd->StaCfg.bAutoReconnect, TRUE);
    EXPECT_EQ(pAd->KeepReconnectCnt, 3u);
    EXPECT_EQ(pAd->WHQLScanTime, 140u);
    // The length is the full 32 although the SSID slot is empty, so it does not follow the length
    // of the configured name.
    EXPECT_EQ(pPort->MlmeAux.AutoReconnectSsidLen, 32);
    // The read must close the configuration handle it opened.
    EXPECT_EQ(kxsim::NdisHostOpenConfigurations(), 0u);
}

// Every integer row at once in each case: at the minimum, at the maximum, one below, one above, and in a
// form NDIS cannot read as the row's type.
TEST_F(RegistryTest, EveryRowAtAndPastTheEndsOfItsRange) {
    // The first two cases and kDword expect the value that was set. The other three expect the
    // row's default.
    enum Case { kAtMin, kAtMax, kBelow, kAbove, kWrongType, kDword };
    // Each pass sets or removes each integer row, so no value from the pass before can reach this
    // read.
    for (Case c : {kAtMin, kAtMax, kBelow, kAbove, kWrongType, kDword}) {
        SCOPED_TRACE(static_cast<int>(c));
        std::vector<std::pair<const REGISTRY_ROW*, ULONG>> expect;
        for (const REGISTRY_ROW& row : RegistryParameterTable) {
            if (row.Type == REG_TYPE_STRING) continue;
            // The cases that fall back leave this as it is, and the accepted ones replace it.
            ULONG want = row.Default;
            switch (c) {
                case kAtMin:
                    SetRow(row, row.Minimum);
                    want = row.Minimum;
                    break;
                case kAtMax:
                    SetRow(row, row.Maximum);
                    want = row.Maximum;
                    break;
                case kBelow:
                    // There is nothing below 0: 0 - 1 wraps to 0xFFFFFFFF, which is inside the
                    // range of some rows. The value is removed instead, and a missing value also
                    // gives the default.
                    if (row.Minimum == 0) {
                        kxsim::NdisHostRemoveConfig(handle_, U16(Narrow(row)));
                    } else {
                        SetRow(row, row.Minimum - 1);
                    }
                    break;
                case kAbove:
                    // The same wrap at the other end: 0xFFFFFFFF + 1 is 0, a permitted value for
                    // several of these rows. Removing the value keeps the expected result at the
                    // default.
                    if (row.Maximum == 0xFFFFFFFF) {
                        kxsim::NdisHostRemoveConfig(handle_, U16(Narrow(row)));
                    } else {
                        SetRow(row, row.Maximum + 1);
                    }
                    break;
                case kWrongType:
                    // This is no number in decimal or in hexadecimal, since t, w, l and v are not
                    // hexadecimal digits.
                    Set(Narrow(row), "twelve");
                    break;
                case kDword:  // a REG_DWORD value inside the range is taken as it is
                    SetInt(Narrow(row), row.Maximum);
                    want = row.Maximum;
                    break;
            }
            expect.emplace_back(&row, want);
        }
        // One read serves all rows, so the expectations are gathered first and checked afterwards.
        ASSERT_EQ(Read(), NDIS_STATUS_SUCCESS);
        for (auto& [row, want] : expect) {
            SCOPED_TRACE(Narrow(*row));
            // Some rows allow more than their field can hold. ThermalProtectHighEn is one byte
            // wide with a maximum of 0xFFFFFFFF, so 0xFF is what remains of the maximum.
            ULONG mask = row->Width == 4 ? 0xFFFFFFFFu : (1u << (8 * row->Width)) - 1;
            // Checks the raw copy in RegistryCfg. Later steps may adjust the working value, as
            // they do with the receive window in BACapability, but that does not change the raw
            // one.
            EXPECT_EQ(Stored(*row), want & mask);
        }
    }
}

// Where each value ends up, as the table's "sets" column says: the adapter's or port 0's working field.
struct Copy {
    const char* name;
    // A plain function pointer. The lambdas below capture nothing, so they convert to it and
    // receive the adapter and port as arguments.
    ULONG (*get)(PADAPTER, PPORT);
};
// The list holds rows whose value arrives unchanged in a working field, apart from the cut to the
// field's width. Rows that are turned into something else are left out: MultipleIRP and
// WSC20Testbed, for example, are covered by tests of their own. To add a row, use its exact table
// name and the field it ends up in.
const Copy kCopies[] = {
    {"OpMode", [](PADAPTER a, PPORT) -> ULONG { return static_cast<ULONG>(a->OpMode); }},
    {"CountryRegion", [](PADAPTER, PPORT p) -> ULONG { return p->CommonCfg.CountryRegion; }},
    {"CountryRegionABand", [](PADAPTER, PPORT p) -> ULONG { return p->CommonCfg.CountryRegionABand; }},
    {"WirelessMode", [](PADAPTER, PPORT p) -> ULONG { return static_cast<ULONG>(p->CommonCfg.PhyMode); }},
    {"Channel", [](PADAPTER, PPORT p) -> ULONG { return p->Channel; }},
    {"RtsThresh", [](PADAPTER, PPORT p) -> ULONG { return p->RtsThreshold; }},
    {"FragThresh", [](PADAPTER, PPORT p) -> ULONG { return p->CommonCfg.FragmentThreshold; }},
    {"RDG", [](PADAPTER a, PPORT) -> ULONG { return static_cast<ULONG>(a->RDG); }},
    {"2G256QAM", [](PADAPTER, PPORT p) -> ULONG { return p->CommonCfg.b2G256QAM; }},
    {"RBFactor", [](PADAPTER, PPORT p) -> ULONG { return p->CommonCfg.RBFactor; }},
    {"TBFactor", [](PADAPTER, PPORT p) -> ULONG { return p->CommonCfg.TBFactor; }},
    {"MaxPktOneTxBulk", [](PADAPTER, PPORT p) -> ULONG { return p->CommonCfg.MaxPktOneTxBulk; }},
    {"BGProtection", [](PADAPTER, PPORT p) -> ULONG { return p->CommonCfg.UseBGProtection; }},
    {"ShortSlot", [](PADAPTER, PPORT p) -> ULONG { return p->CommonCfg.bUseShortSlotTime; }},
    {"IEEE80211H", [](PADAPTER, PPORT p) -> ULONG { return p->bIEEE80211H; }},
    {"CarrierDetect", [](PADAPTER, PPORT p) -> ULONG { return p->CarrierDetect; }},
    {"TXBurst", [](PADAPTER, PPORT p) -> ULONG { return p->CommonCfg.bEnableTxBurst; }},
    {"WMMCapable", [](PADAPTER a, PPORT) -> ULONG { return static_cast<ULONG>(a->WMMCapable); }},
    {"APSDCapable", [](PADAPTER, PPORT p) -> ULONG { return p->CommonCfg.bAPSDCapable; }},
    {"APSDAC_BE", [](PADAPTER, PPORT p) -> ULONG { return p->CommonCfg.bAPSDAC_BE; }},
    {"APSDAC_BK", [](PADAPTER, PPORT p) -> ULONG { return p->CommonCfg.bAPSDAC_BK; }},
    {"APSDAC_VI", [](PADAPTER, PPORT p) -> ULONG { return p->CommonCfg.bAPSDAC_VI; }},
    {"APSDAC_VO", [](PADAPTER, PPORT p) -> ULONG { return p->CommonCfg.bAPSDAC_VO; }},
    {"BACapability", [](PADAPTER a, PPORT) -> ULONG { return static_cast<ULONG>(a->BACapability); }},
    {"TransmitSetting", [](PADAPTER, PPORT p) -> ULONG { return p->CommonCfg.RegTransmitSetting; }},
    {"DLSCapable", [](PADAPTER, PPORT p) -> ULONG { return p->DLSCapable; }},
    {"DirectMode", [](PADAPTER, PPORT p) -> ULONG { return p->DirectMode; }},
    {"PSPXlink", [](PADAPTER, PPORT p) -> ULONG { return p->CommonCfg.PSPXlink; }},
    {"WifiDirectControl", [](PADAPTER, PPORT p) -> ULONG { return p->CommonCfg.P2pControl; }},
    {"Win8WfdWfaControl", [](PADAPTER, PPORT p) -> ULONG { return p->CommonCfg.Win8WfdWfaControl; }},
    {"Radio", [](PADAPTER a, PPORT) -> ULONG { return static_cast<ULONG>(a->Radio); }},
    {"AutoReconnect", [](PADAPTER a, PPORT) -> ULONG { return static_cast<ULONG>(a->StaCfg.bAutoReconnect); }},
    {"NetworkType", [](PADAPTER a, PPORT) -> ULONG { return static_cast<ULONG>(a->StaCfg.BssType); }},
    {"AdhocOfdm", [](PADAPTER a, PPORT) -> ULONG { return static_cast<ULONG>(a->StaCfg.AdhocMode); }},
    {"AdhocNMode", [](PADAPTER a, PPORT) -> ULONG { return static_cast<ULONG>(a->StaCfg.bAdhocNMode); }},
    {"AdhocNForceMulticastRate",
     [](PADAPTER a, PPORT) -> ULONG { return static_cast<ULONG>(a->AdhocNForceMulticastRate); }},
    {"Adhoc5GDisable", [](PADAPTER a, PPORT) -> ULONG { return static_cast<ULONG>(a->Adhoc5GDisable); }},
    {"AdhocN40MHzAllowed", [](PADAPTER a, PPORT) -> ULONG { return static_cast<ULONG>(a->AdhocN40MHzAllowed); }},
    {"AdhocN14Ch40MHzAllowed",
     [](PADAPTER a, PPORT) -> ULONG { return static_cast<ULONG>(a->AdhocN14Ch40MHzAllowed); }},
    {"PSMode", [](PADAPTER a, PPORT) -> ULONG { return static_cast<ULONG>(a->PSMode); }},
    {"FastRoamingSensitivity",
     [](PADAPTER a, PPORT) -> ULONG { return static_cast<ULONG>(a->FastRoamingSensitivity); }},
    {"AutoChannelSelect", [](PADAPTER, PPORT p) -> ULONG { return p->CommonCfg.AutoChannelSelect; }},
    {"DtimPeriod", [](PADAPTER, PPORT p) -> ULONG { return p->SoftAP.ApCfg.DtimPeriod; }},
    {"IdleTime", [](PADAPTER, PPORT p) -> ULONG { return p->SoftAP.ApCfg.IdleTime; }},
    {"RssiDelta", [](PADAPTER a, PPORT) -> ULONG { return static_cast<ULONG>(a->FastRoamingDelta); }},
    {"SmartScan", [](PADAPTER a, PPORT) -> ULONG { return static_cast<ULONG>(a->SmartScan); }},
    {"PSMControl", [](PADAPTER a, PPORT) -> ULONG { return static_cast<ULONG>(a->StaCfg.PSMControl); }},
    {"KeepReconnectCnt", [](PADAPTER a, PPORT) -> ULONG { return static_cast<ULONG>(a->KeepReconnectCnt); }},
    {"SoftAPForceMulticastRate", [](PADAPTER, PPORT p) -> ULONG { return p->SoftAPForceMulticastRate; }},
    {"LEDCtlBySW", [](PADAPTER a, PPORT) -> ULONG { return static_cast<ULONG>(a->LedCntl.bLedCtlBySW); }},
    {"LEDMode", [](PADAPTER a, PPORT) -> ULONG { return static_cast<ULONG>(a->LedMode); }},
    {"LEDConfig", [](PADAPTER a, PPORT) -> ULONG { return static_cast<ULONG>(a->LedCntl.LedConfig); }},
    {"LEDAct", [](PADAPTER a, PPORT) -> ULONG { return static_cast<ULONG>(a->LedCntl.LedAct); }},
    {"LEDPolarity", [](PADAPTER a, PPORT) -> ULONG { return static_cast<ULONG>(a->LedCntl.LedPolarity); }},
    {"TEST", [](PADAPTER a, PPORT) -> ULONG { return static_cast<ULONG>(a->bTest); }},
    {"LedCustMode", [](PADAPTER a, PPORT) -> ULONG { return static_cast<ULONG>(a->LedCntl.LedCustMode); }},
    {"CountryTxPwr", [](PADAPTER, PPORT p) -> ULONG { return p->CommonCfg.CountryTxPwr; }},
    {"CountryTxPwr5G", [](PADAPTER, PPORT p) -> ULONG { return p->CommonCfg.CountryTxPwr5G; }},
    {"LinkSpeedStatus", [](PADAPTER a, PPORT) -> ULONG { return static_cast<ULONG>(a->LinkSpeedStatus); }},
    {"MFPC", [](PADAPTER a, PPORT) -> ULONG { return static_cast<ULONG>(a->PmfCfg.MFPC); }},
    {"MFPR", [](PADAPTER a, PPORT) -> ULONG { return static_cast<ULONG>(a->PmfCfg.MFPR); }},
    {"BssidRepositTime", [](PADAPTER, PPORT p) -> ULONG { return p->BssidRepositTime; }},
    {"BeaconLostTime", [](PADAPTER a, PPORT) -> ULONG { return static_cast<ULONG>(a->BeaconLostTime); }},
    {"ProhibitTKIPonHT", [](PADAPTER, PPORT p) -> ULONG { return p->ProhibitTKIPonHT; }},
    {"LinkQualitySetting", [](PADAPTER a, PPORT) -> ULONG { return static_cast<ULONG>(a->LinkQualitySetting); }},
    {"Ch14BOnly", [](PADAPTER, PPORT p) -> ULONG { return p->Ch14BOnly; }},
    {"PALRegulatoryClass", [](PADAPTER, PPORT p) -> ULONG { return p->CommonCfg.PALRegulatoryClass; }},
    {"PALCapability", [](PADAPTER, PPORT p) -> ULONG { return p->CommonCfg.PALCapability; }},
    {"PALVersionSpecifier", [](PADAPTER, PPORT p) -> ULONG { return p->CommonCfg.PALVersionSpecifier; }},
    {"PALCompany_ID", [](PADAPTER, PPORT p) -> ULONG { return p->CommonCfg.PALCompany_ID; }},
    {"PALSubVersion", [](PADAPTER, PPORT p) -> ULONG { return p->CommonCfg.PALSubVersion; }},
    {"GpioPinSharingMode", [](PADAPTER, PPORT p) -> ULONG { return p->CommonCfg.GpioPinSharingMode; }},
    {"LedCfg", [](PADAPTER, PPORT p) -> ULONG { return p->CommonCfg.LedCfg; }},
    {"Feature11n", [](PADAPTER a, PPORT) -> ULONG { return static_cast<ULONG>(a->Feature11n); }},
    {"AdaptiveFreq", [](PADAPTER, PPORT p) -> ULONG { return p->CommonCfg.AdaptiveFreq; }},
    {"TxPowerDefault", [](PADAPTER, PPORT p) -> ULONG { return p->CommonCfg.TxPowerDefault; }},
    {"11nTxBurstTimeTest", [](PADAPTER, PPORT p) -> ULONG { return p->CommonCfg.b11nTxBurstTimeTest; }},
    {"AdTxPwrForFCCTest", [](PADAPTER, PPORT p) -> ULONG { return p->CommonCfg.AdTxPwrForFCCTest; }},
    {"DisableTxRxLdpc", [](PADAPTER, PPORT p) -> ULONG { return p->CommonCfg.DisableTxRxLdpc; }},
    {"CustomizedPowerMode", [](PADAPTER, PPORT p) -> ULONG { return p->CommonCfg.CustomizedPowerMode; }},
    {"MaxTxPower", [](PADAPTER, PPORT p) -> ULONG { return p->CommonCfg.MaxTxPower; }},
    {"CountryTargetTxPowerMode", [](PADAPTER, PPORT p) -> ULONG { return p->CommonCfg.CountryTargetTxPowerMode; }},
    {"StreamMode", [](PADAPTER, PPORT p) -> ULONG { return p->CommonCfg.StreamMode; }},
    {"ChannelSwitchOffloadToFW", [](PADAPTER, PPORT p) -> ULONG { return p->CommonCfg.ChannelSwitchOffloadToFW; }},
    {"BBPIDV", [](PADAPTER, PPORT p) -> ULONG { return p->CommonCfg.BBPIDV; }},
    {"WepConnectCheckEncry", [](PADAPTER, PPORT p) -> ULONG { return p->CommonCfg.WepConnectCheckEncry; }},
    {"FeatureSetting", [](PADAPTER, PPORT p) -> ULONG { return p->CommonCfg.FeatureSetting; }},
    {"ETxBfEn", [](PADAPTER a, PPORT) -> ULONG { return static_cast<ULONG>(a->ETxBfEn); }},
    {"ETxBfTimeout", [](PADAPTER a, PPORT) -> ULONG { return static_cast<ULONG>(a->ETxBfTimeout); }},
    {"ETxBfNonCompressedFeedback",
     [](PADAPTER a, PPORT) -> ULONG { return static_cast<ULONG>(a->ETxBfNonCompressedFeedback); }},
    {"P2PAckCheck", [](PADAPTER, PPORT p) -> ULONG { return p->CommonCfg.P2PAckCheck; }},
    {"P2PVideoBoost", [](PADAPTER, PPORT p) -> ULONG { return p->P2PVideoBoost; }},
    {"TxRxConfigByRegistry", [](PADAPTER, PPORT p) -> ULONG { return p->CommonCfg.TxRxConfigByRegistry; }},
    {"WSCVersion2", [](PADAPTER a, PPORT) -> ULONG { return static_cast<ULONG>(a->WSCVersion2Reg); }},
    {"WscHwPBCMode", [](PADAPTER a, PPORT) -> ULONG { return static_cast<ULONG>(a->WscHwPBCMode); }},
    {"MPolicy", [](PADAPTER, PPORT p) -> ULONG { return p->MPolicy; }},
    {"SuppressScan", [](PADAPTER a, PPORT) -> ULONG { return static_cast<ULONG>(a->SuppressScan); }},
    {"EnablePPAD", [](PADAPTER, PPORT p) -> ULONG { return p->bPPAD; }},
    {"CalCtrl", [](PADAPTER, PPORT p) -> ULONG { return p->CommonCfg.CalCtrl; }},
    {"OnTestingWHQL", [](PADAPTER a, PPORT) -> ULONG { return static_cast<ULONG>(a->OnTestingWHQL); }},
    {"OnTestingCPUUtil", [](PADAPTER a, PPORT) -> ULONG { return static_cast<ULONG>(a->OnTestingCPUUtil); }},
    {"WHQLScanTime", [](PADAPTER a, PPORT) -> ULONG { return static_cast<ULONG>(a->WHQLScanTime); }},
    {"WHQLPatch", [](PADAPTER a, PPORT) -> ULONG { return static_cast<ULONG>(a->WHQLPatch); }},
    {"ChannelMode", [](PADAPTER a, PPORT) -> ULONG { return static_cast<ULONG>(a->HwCfg.ChannelMode); }},
    {"PreferABand", [](PADAPTER a, PPORT) -> ULONG { return static_cast<ULONG>(a->HwCfg.PreferABand); }},
    {"InBoxMode", [](PADAPTER, PPORT p) -> ULONG { return p->CommonCfg.InBoxMode; }},
    {"BandedgePowerTableEnable", [](PADAPTER, PPORT p) -> ULONG { return p->CommonCfg.BandedgePowerTableEnable; }},
    {"RxCheckDupFrame", [](PADAPTER, PPORT p) -> ULONG { return p->RxCheckDupFrame; }},
    {"SwitchChannelOffloadEnable", [](PADAPTER, PPORT p) -> ULONG { return p->CommonCfg.SwitchChannelOffloadEnable; }},
    {"FullCalibrationOffloadEnable",
     [](PADAPTER, PPORT p) -> ULONG { return p->CommonCfg.FullCalibrationOffloadEnable; }},
    {"ThermalProtectHigh", [](PADAPTER, PPORT p) -> ULONG { return p->CommonCfg.ThermalProtectHigh; }},
    {"ThermalProtectHighEn", [](PADAPTER, PPORT p) -> ULONG { return p->CommonCfg.ThermalProtectHighEn; }},
    {"ThermalProtectLow", [](PADAPTER, PPORT p) -> ULONG { return p->CommonCfg.ThermalProtectLow; }},
    {"ThermalProtectLowEn", [](PADAPTER, PPORT p) -> ULONG { return p->CommonCfg.ThermalProtectLowEn; }},
    {"CalibrationOption", [](PADAPTER, PPORT p) -> ULONG { return p->CommonCfg.CalibrationOption; }},
    {"DynamicTxEnhanceSwitching", [](PADAPTER, PPORT p) -> ULONG { return p->CommonCfg.DynamicTxEnhanceSwitching; }},
    {"PMEnable", [](PADAPTER, PPORT p) -> ULONG { return p->CommonCfg.PMEnable; }},
    {"EDCCAEnable", [](PADAPTER, PPORT p) -> ULONG { return p->CommonCfg.EDCCAEnable; }},
    {"EDCCADebug", [](PADAPTER, PPORT p) -> ULONG { return p->CommonCfg.EDCCADebug; }},
    {"Auth707", [](PADAPTER, PPORT p) -> ULONG { return p->CommonCfg.Auth707; }},
    {"VhtSigmaTest", [](PADAPTER, PPORT p) -> ULONG { return p->CommonCfg.VhtSigmaTest; }},
    {"FixAPBW20", [](PADAPTER, PPORT p) -> ULONG { return p->CommonCfg.FixAPBW20; }},
    {"DisableVirtualPort", [](PADAPTER, PPORT p) -> ULONG { return p->CommonCfg.DisableVirtualPort; }},
    {"ScanListByRssi", [](PADAPTER a, PPORT) -> ULONG { return static_cast<ULONG>(a->ScanListByRssi); }},
    {"SWChannel", [](PADAPTER, PPORT p) -> ULONG { return p->SWChannel; }},
    {"SWChannel5G", [](PADAPTER, PPORT p) -> ULONG { return p->SWChannel5G; }},
    {"APTGN", [](PADAPTER, PPORT p) -> ULONG { return p->CommonCfg.bAPTGN; }},
};

// One value at a time takes a value other than its default: it reaches its own working field and no
// other field moves.
TEST_F(RegistryTest, EveryValueReachesItsWorkingField) {
    ASSERT_EQ(Read(), NDIS_STATUS_SUCCESS);
    // The fields as they stand with an empty key. Each later read is compared with this list, so
    // it has to be taken before the first value is set.
    std::vector<ULONG> base;
    for (const Copy& c : kCopies) base.push_back(c.get(pAd, pPort));
    for (size_t i = 0; i < std::size(kCopies); ++i) {
        const Copy& c = kCopies[i];
        SCOPED_TRACE(c.name);
        const REGISTRY_ROW* row = nullptr;
        for (const REGISTRY_ROW& r : RegistryParameterTable)
            if (Narrow(r) == c.name) row = &r;
        // A name here that is not in the table stops the test before row is used.
        ASSERT_NE(row, nullptr);
        // Picks a value that differs from the default. RtsThresh defaults to its maximum of 2347
        // and so gets 0, while Channel defaults to 1 and gets 255.
        ULONG v = row->Default != row->Maximum ? row->Maximum : row->Minimum;
        // The maximum would put 0xFF into the low byte, a window of 255 that the read cuts to 100,
        // and the comparison would fail. 0x32 is 50 and passes through unchanged.
        if (std::string(c.name) == "BACapability") v = 0x12345632;  // a receive window within 100
        SetRow(*row, v);
        ASSERT_EQ(Read(), NDIS_STATUS_SUCCESS);
        ULONG mask = row->Width == 4 ? 0xFFFFFFFFu : (1u << (8 * row->Width)) - 1;
        EXPECT_EQ(c.get(pAd, pPort), v & mask);
        // Finds two rows that write the same field, and a row whose processing changes another
        // one's value.
        for (size_t j = 0; j < std::size(kCopies); ++j) {
            if (j == i) continue;
            EXPECT_EQ(kCopies[j].get(pAd, pPort), base[j]) << "moved: " << kCopies[j].name;
        }
        // Puts the row back to its default. If it stayed set, the next pass would report its field
        // as moved.
        kxsim::NdisHostRemoveConfig(handle_, U16(c.name));
    }
}

TEST_F(RegistryTest, StringsAreCutToTheirSlots) {
    // Each text is longer than its slot: 40 characters for 32 and 70 for 64. The third fits and
    // must arrive whole.
    Set("SSID", std::string(40, 's'));
    Set("VendorDesc", std::string(70, 'v'));
    Set("WPSDevName", "Kitchen");
    ASSERT_EQ(Read(), NDIS_STATUS_SUCCESS);
    EXPECT_EQ(Slot(pAd->RegistryCfg.SSID), std::string(32, 's'));
    EXPECT_EQ(Slot(pAd->RegistryCfg.VendorDesc), std::string(70 > 64 ? 64 : 70, 'v'));
    // A configured description is counted without a NUL, so a full slot gives 64. The built-in
    // text counts its NUL.
    EXPECT_EQ(pAd->pNicCfg->VendorDescLength, 64);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(pAd->pNicCfg->VendorDesc), 64), std::string(64, 'v'));
    // Seven characters and no NUL in the length, yet the string comparison below relies on a NUL
    // being stored after them.
    EXPECT_EQ(pAd->WPSDevNameLen, 7);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(pAd->WPSDevName)), "Kitchen");
    // A second read starts every slot empty.
    kxsim::NdisHostRemoveConfig(handle_, u"SSID");
    ASSERT_EQ(Read(), NDIS_STATUS_SUCCESS);
    EXPECT_EQ(pAd->RegistryCfg.SSID.Length, 0);
}

TEST_F(RegistryTest, WepKeysAreReadButNeverKeptOrTraced) {
    const std::string key = "Zq7PassPhrase";
    for (const char* n : {"WEPKey1", "WEPKey2", "WEPKey3", "WEPKey4"}) Set(n, key);
    ASSERT_EQ(Read(), NDIS_STATUS_SUCCESS);
    std::u16string wide = U16(key);
    const char* base = reinterpret_cast<const char*>(pAd);
    // Copies the adapter structure as raw bytes, with an explicit length so that zero bytes do not
    // end it. The search covers the structure itself, not memory that it points to.
    std::string mem(base, sizeof(ADAPTER));
    EXPECT_EQ(mem.find(key), std::string::npos);
    // The registry delivers 16-bit characters, so the value is searched for in that form as well
    // as in the narrow one.
    EXPECT_EQ(mem.find(std::string(reinterpret_cast<const char*>(wide.data()), wide.size() * 2)), std::string::npos);
    EXPECT_FALSE(kxsim::TraceContains(key));
}

// One WirelessMode text with the PHY mode it must produce and the two flags that go with it. Plain
// 11b and 11g have neither HT nor VHT, and of these cases just mode 11 has both.
struct PhyCase {
    const char* mode;
    UCHAR phy;
    bool ht;
    bool vht;
};
TEST_F(RegistryTest, WirelessModeBecomesThePortPhyMode) {
    // 0 becomes 11b/g/n mixed; 12 is out of range and gives the default 5.
    const PhyCase cases[] = {{"0", PHY_11BGN_MIXED, true, false}, {"1", PHY_11B, false, false},
                             {"4", PHY_11G, false, false},        {"5", PHY_11ABGN_MIXED, true, false},
                             {"11", PHY_11VHT, true, true},       {"12", PHY_11ABGN_MIXED, true, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        // Both flags are cleared by hand before each read. The checks therefore show what this
        // read switches on, and do not ask it to switch off what an earlier mode left.
        pPort->CommonCfg.DesiredHtPhy.bHtEnable = FALSE;
        pPort->CommonCfg.DesiredVhtPhy.bVhtEnable = FALSE;
        Set("WirelessMode", c.mode);
        ASSERT_EQ(Read(), NDIS_STATUS_SUCCESS);
        EXPECT_EQ(pPort->CommonCfg.PhyMode, c.phy);
        EXPECT_EQ(pPort->CommonCfg.DesiredHtPhy.bHtEnable != 0, c.ht);
        EXPECT_EQ(pPort->CommonCfg.DesiredVhtPhy.bVhtEnable != 0, c.vht);
    }
}

// A value the driver cannot take falls back to the row's default and says so at warning level: out of its
// range, or no number of the row's type (a NUL byte, a letter, more than 32 bits); a missing value is no news.
TEST_F(RegistryTest, ValuesThatFallBackToTheDefaultAreTracedAsWarnings) {
    using namespace std::string_literals;
    // The FragThresh text is a 1, a NUL and a 2: the octal escape takes three digits, and the s
    // suffix keeps the NUL inside the string. 4294967296 is 2 to the power of 32, one more than 32
    // bits can hold. In the expected traces 0x92a is 2346 and 0x92b is 2347, the defaults of the
    // two rows.
    const struct {
        const char* name;
        std::string text;  // empty: the value is missing
        const char* trace;
    } cases[] = {
        {"Channel", "0", "Channel = 0x0 out of range, 0x1 (default)"},
        {"FragThresh", "1\0002"s, "FragThresh unreadable as a number, 0x92a (default)"},
        {"RtsThresh", "lots", "RtsThresh unreadable as a number, 0x92b (default)"},
        {"DirectMode", "4294967296", "DirectMode unreadable as a number, 0x0 (default)"},
        {"BACapability", "g", "BACapability unreadable as a number, 0x7034020 (default)"},
        {"IdleTime", "", nullptr},
    };
    for (const auto& c : cases)
        if (!c.text.empty()) Set(c.name, c.text);
    ASSERT_EQ(Read(), NDIS_STATUS_SUCCESS);
    // Keeps the warning level alone, so a message traced at another level counts as missing here.
    std::vector<std::string> warnings;
    for (const auto& r : kxsim::TraceRecords())
        if (r.level == TRACE_LEVEL_WARNING) warnings.push_back(r.text);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto named = std::find_if(warnings.begin(), warnings.end(), [&](const std::string& w) {
            // A search anchored at position 0 is a test for a prefix. The added space ends the
            // name, so Channel does not match a message about ChannelMode.
            return w.rfind(std::string(c.name) + " ", 0) == 0;
        });
        if (c.trace == nullptr) {
            // The streamed text is evaluated just when the check fails, that is, when named does
            // point to a message. Passing with the end iterator does not dereference it.
            EXPECT_EQ(named, warnings.end()) << *named;
        } else {
            // An assertion, because the next line reads through the iterator.
            ASSERT_NE(named, warnings.end());
            EXPECT_EQ(named->find(c.trace), 0u) << *named;
        }
    }
    // The traced default is also the value in use, both in the working field and in the raw copy.
    EXPECT_EQ(pPort->Channel, 1);
    EXPECT_EQ(pAd->RegistryCfg.FragThresh, 2346);
}

TEST_F(RegistryTest, ChannelZeroIsOutOfRange) {
    // The default is 1 and so is the minimum, which means a refused 0 ends up as channel 1. The
    // second half shows that a value inside the range gets through.
    Set("Channel", "0");
    ASSERT_EQ(Read(), NDIS_STATUS_SUCCESS);
    EXPECT_EQ(pPort->Channel, 1);
    Set("Channel", "11");
    ASSERT_EQ(Read(), NDIS_STATUS_SUCCESS);
    EXPECT_EQ(pPort->Channel, 11);
}

TEST_F(RegistryTest, BlockAckWordFeedsWindowDensityAndHtCapability) {
    // Receive window 0xC8, transmit window 64, density 5, bit 22, bit 23, SM power save 1.
    Set("BACapability", "1ed40c8");
    ASSERT_EQ(Read(), NDIS_STATUS_SUCCESS);
    // A reference, so the checks after the second read see the new values through it.
    const COMMON_CFG& cc = pPort->CommonCfg;
    // The window of 200 is cut to 100. The other fields of the word stay as they were set, as the
    // transmit window below shows.
    EXPECT_EQ(cc.BACapabilityCfg & 0xFF, 100u);
    EXPECT_EQ(cc.BACapability, cc.BACapabilityCfg);
    EXPECT_EQ((cc.BACapability >> 8) & 0xFF, 0x40u);
    // MpduDensity keeps the density shifted up by 2, the position it has in the HT A-MPDU
    // parameters, so it is shifted back before the comparison.
    EXPECT_EQ((cc.MpduDensity >> 2) & 0x7, 5);
    // Density 5 gives 20 and the length exponent in the two low bits adds 2, so the byte is 22.
    // With density 0 the exponent alone is left, which is the 2 expected at the end of this test.
    EXPECT_EQ(cc.HtCapability.AmpduParm, (5 << 2) | 2);
    EXPECT_EQ(cc.HtCapability.HtCapInfo & HT_CAP_INFO_DELAYED_BA, HT_CAP_INFO_DELAYED_BA);
    EXPECT_EQ(cc.HtCapability.HtCapInfo & HT_CAP_INFO_AMSDU_SIZE, HT_CAP_INFO_AMSDU_SIZE);
    // The power save mode sits in bits 2 and 3 of the capability word, so mode 1 appears as 4.
    EXPECT_EQ(cc.HtCapability.HtCapInfo & HT_CAP_INFO_MIMO_PS_MASK, 1 << 2);
    // The desired PHY settings have to carry the same choices as the capability word, since the
    // read fills both.
    EXPECT_EQ(cc.DesiredHtPhy.HtCapInfo & HT_CAP_INFO_MIMO_PS_MASK, 1 << 2);
    EXPECT_EQ(cc.DesiredHtPhy.HtCapInfo & HT_CAP_INFO_AMSDU_SIZE, HT_CAP_INFO_AMSDU_SIZE);
    EXPECT_EQ(cc.DesiredHtPhy.AmpduParm & HT_AMPDU_DENSITY_MASK, 5 << 2);

    // The default word: window 32 kept, SM power save 3, no density.
    kxsim::NdisHostRemoveConfig(handle_, u"BACapability");
    ASSERT_EQ(Read(), NDIS_STATUS_SUCCESS);
    EXPECT_EQ(cc.BACapability & 0xFF, 32u);
    EXPECT_EQ(cc.HtCapability.HtCapInfo & HT_CAP_INFO_MIMO_PS_MASK, 3 << 2);
    EXPECT_EQ(cc.HtCapability.AmpduParm, 2);
}

TEST_F(RegistryTest, RadioAndOperationMode) {
    struct {
        const char* opMode;
        const char* radio;
        // The Radio value is turned round for a station: 0 gives 1, and 1 gives 0. In the driver
        // AP case Radio is 1 and the software radio stays on all the same.
        UCHAR swRadio;
        ULONG subtype;
        // Goes to 3 when a station's radio is configured off. In the other two cases the value set
        // before the read is still there.
        ULONG extraInfo;
    } cases[] = {{"0", "0", 1, PORTSUBTYPE_STA, 0xFFFFFFFF},
                 {"0", "1", 0, PORTSUBTYPE_STA, 3},
                 {"1", "1", 1, PORTSUBTYPE_DRIVER_AP, 0xFFFFFFFF}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.opMode) + "/" + c.radio);
        // The subtype and ExtraInfo are put back before each case, so a value left by the case
        // before cannot pass for a result of this read.
        pPort->PortSubtype = PORTSUBTYPE_STA;
        pAd->ExtraInfo = 0xFFFFFFFF;
        Set("OpMode", c.opMode);
        Set("Radio", c.radio);
        ASSERT_EQ(Read(), NDIS_STATUS_SUCCESS);
        EXPECT_EQ(pAd->SwRadio, c.swRadio);
        // The adapter keeps the configured Radio value as it was read, also in the AP case, where
        // SwRadio does not follow it.
        EXPECT_EQ(pAd->Radio, c.radio[0] - '0');
        EXPECT_EQ(pPort->PortSubtype, c.subtype);
        EXPECT_EQ(pAd->ExtraInfo, c.extraInfo);
    }
}

TEST_F(RegistryTest, WpsVersionOnTheTestBed) {
    Set("WSC20Testbed", "1");
    ASSERT_EQ(Read(), NDIS_STATUS_SUCCESS);
    // 0x57 is 87, beyond the row's maximum of 32, so it cannot have come from WSCVersion2. The
    // configured number stays available in WSCVersion2Reg.
    EXPECT_EQ(pAd->WSCVersion2, 0x57);
    EXPECT_EQ(pAd->WSCVersion2Reg, 32);
    // Bit 0x4 is clear in test bed mode. With the value 0 the read sets it itself, which is why
    // the last check expects 4 and not 0.
    EXPECT_EQ(pAd->WSC20Testbed & 0x4, 0u);
    Set("WSC20Testbed", "0");
    Set("WSCVersion2", "16");
    ASSERT_EQ(Read(), NDIS_STATUS_SUCCESS);
    // Outside test bed mode the configured version is used directly.
    EXPECT_EQ(pAd->WSCVersion2, 16);
    EXPECT_EQ(pAd->WSC20Testbed, 4u);
}

TEST_F(RegistryTest, FastRoamingLevels) {
    // Indexed by level, with entry 0 as a filler. Each level lowers the threshold by 5, from 80 at
    // level 1 to 60 at level 5.
    const ULONG thresholds[] = {0, 80, 75, 70, 65, 60};
    // Goes one past the row's maximum of 5, to cover the fallback as well as the valid levels.
    for (ULONG level = 0; level <= 6; ++level) {
        SCOPED_TRACE(level);
        Set("FastRoamingSensitivity", std::to_string(level));
        ASSERT_EQ(Read(), NDIS_STATUS_SUCCESS);
        if (level >= 1 && level <= 5) {
            // Bit 0x20 switches the feature on and bits 8 to 15 hold the threshold. Level 3 puts
            // 70, or 0x46, into that byte.
            EXPECT_EQ(pAd->FastRoamingSetting & 0x20, 0x20u);
            EXPECT_EQ((pAd->FastRoamingSetting >> 8) & 0xFF, thresholds[level]);
        } else {
            EXPECT_EQ(pAd->FastRoamingSetting & 0x20, 0u);  // 6 is out of range: level 0
        }
    }
}

TEST_F(RegistryTest, SmallerSwitches) {
    Set("WMMCapable", "1");
    Set("APTGN", "1");
    Set("MultipleIRP", "0");
    Set("GreywingSSID", "HomeNet");
    Set("RssiDelta", "12");
    Set("MFPC", "1");
    ASSERT_EQ(Read(), NDIS_STATUS_SUCCESS);
    EXPECT_FALSE(pPort->CommonCfg.bEnableTxBurst);
    // One request in place of the default two.
    EXPECT_EQ(pAd->pNicCfg->NumOfBulkInIRP, 1);
    // There is no separate switch for this: a text in GreywingSSID turns the feature on, and with
    // an empty key it is off.
    EXPECT_EQ(pAd->GreywingEnable, 1);
    EXPECT_EQ(pAd->GreywingSsid.SsidLength, 7u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(pAd->GreywingSsid.Ssid), 7), "HomeNet");
    EXPECT_EQ(pAd->FastRoamingDelta, 12);
    EXPECT_EQ(pAd->PmfCfg.MFPC, 1);
    // The adapter's own RSN capabilities follow the setting: association requests announce 802.11w.
    EXPECT_EQ(pAd->PmfCfg.RSNCapability & 0x00C0, 0x0080);
}

// WMM needs a pipe per access category: a device with fewer than 5 pipes has it switched off.
TEST_F(RegistryTest, WmmNeedsFivePipes) {
    // One below the limit, the limit itself, and the count that the fixture normally uses.
    for (UCHAR pipes : {UCHAR{4}, UCHAR{5}, UCHAR{8}}) {
        SCOPED_TRACE(pipes);
        // Replaces the bus that SetUp installed, so the read meets a device with this number of
        // pipes.
        kxtest::UseFakeBus(pAd, pipes);
        Set("WMMCapable", "1");
        ASSERT_EQ(Read(), NDIS_STATUS_SUCCESS);
        EXPECT_EQ(pPort->CommonCfg.bWmmCapable, pipes >= 5 ? TRUE : FALSE);
        // The bus must have been asked at least once, so the decision cannot rest on the registry
        // value alone.
        EXPECT_GE(kxtest::g_FakeBus.Calls, 1u);
    }
}

TEST_F(RegistryTest, NetworkAddressForms) {
    // A valid local address that differs from each address in the table, so an untouched field can
    // be told from a newly written one.
    const UCHAR preset[6] = {0x0A, 0, 0, 0, 0, 1};
    // There are three outcomes. An accepted address is stored and marked valid. One with the right
    // number of digits but an unusable first byte clears the valid mark. A malformed text is
    // ignored, so the preset and its mark stay. In the first byte, bit 1 must be set (local) and
    // bit 0 clear (not multicast): 0x02 and 0x0A pass, 0x00 and 0x03 do not.
    struct {
        const char* text;
        bool changes;
        bool valid;
        UCHAR addr[6];
    } cases[] = {
        {"02-11-22-33-44-55", true, true, {0x02, 0x11, 0x22, 0x33, 0x44, 0x55}},
        {"02:11:22:33:44:55", true, true, {0x02, 0x11, 0x22, 0x33, 0x44, 0x55}},
        {"0a1b2c3d4e5f", true, true, {0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F}},
        {"0211223344556", true, true, {0x02, 0x11, 0x22, 0x33, 0x44, 0x55}},  // 13 digits: the last ignored
        {"00-11-22-33-44-55", true, false, {}},                               // globally administered
        {"03-11-22-33-44-55", true, false, {}},                               // multicast
        {"02-11-22-33-44-5", false, true, {}},                                // 11 digits
        {"0G-11-22-33-44-55", false, true, {}},                               // 11 digits once G is dropped
        {"02-11-22-33-44-55-66", false, true, {}},                            // 14 digits
        {"02112233445", false, true, {}},                                     // fewer than 12 characters
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // The preset is renewed for each case, because an earlier one may have replaced the
        // address or cleared the mark.
        pAd->HwCfg.bNetworkAddressValid = TRUE;
        std::memcpy(pAd->HwCfg.NetworkAddress, preset, 6);
        Set("NetworkAddress", c.text);
        ASSERT_EQ(Read(), NDIS_STATUS_SUCCESS);
        EXPECT_EQ(pAd->HwCfg.bNetworkAddressValid != 0, c.valid);
        // For a refused address the mark alone is checked. The bytes in NetworkAddress mean
        // nothing while it is clear.
        if (c.changes && c.valid) {
            EXPECT_EQ(std::memcmp(pAd->HwCfg.NetworkAddress, c.addr, 6), 0);
        } else if (!c.changes) {
            EXPECT_EQ(std::memcmp(pAd->HwCfg.NetworkAddress, preset, 6), 0);
        }
    }
}

TEST_F(RegistryTest, AcceptedAddressBecomesTheCurrentAddress) {
    const UCHAR efuse[6] = {0x00, 0x0C, 0x43, 0x12, 0x34, 0x56};
    // Stands for the address read from the device, which the fallback below needs and the override
    // must leave alone.
    std::memcpy(pAd->PermanentAddress, efuse, 6);
    Set("NetworkAddress", "02-11-22-33-44-55");
    ASSERT_EQ(Read(), NDIS_STATUS_SUCCESS);
    // Reading the registry just records the override. This second call chooses the address and
    // copies it to both the adapter and port 0, so it has to come after the read.
    NdisInitSetCurrentAddress(pAd);
    const UCHAR local[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
    EXPECT_EQ(std::memcmp(pAd->CurrentAddress, local, 6), 0);
    EXPECT_EQ(std::memcmp(pPort->CurrentAddress, local, 6), 0);
    EXPECT_EQ(std::memcmp(pAd->PermanentAddress, efuse, 6), 0);
    // Without an accepted override the permanent address is used.
    Set("NetworkAddress", "03-11-22-33-44-55");
    ASSERT_EQ(Read(), NDIS_STATUS_SUCCESS);
    NdisInitSetCurrentAddress(pAd);
    EXPECT_EQ(std::memcmp(pAd->CurrentAddress, efuse, 6), 0);
    EXPECT_EQ(std::memcmp(pPort->CurrentAddress, efuse, 6), 0);
}

TEST_F(RegistryTest, HexHelpers) {
    UCHAR out[2] = {};
    // The count is in output bytes, so 2 consumes four digits. Upper and lower case may be mixed.
    NdisInitHexToBytes("0a1B", out, 2);
    EXPECT_EQ(out[0], 0x0A);
    EXPECT_EQ(out[1], 0x1B);
    // 0xFF marks a character that is no hexadecimal digit. It cannot be confused with a result,
    // since real digits give 0 to 15. The terminating NUL is refused in the same way.
    const struct {
        char c;
        UCHAR v;
    } digits[] = {{'0', 0},    {'9', 9},    {'A', 10},   {'F', 15},   {'a', 10},   {'f', 15},
                  {'G', 0xFF}, {'g', 0xFF}, {'-', 0xFF}, {':', 0xFF}, {' ', 0xFF}, {'\0', 0xFF}};
    for (const auto& d : digits) EXPECT_EQ(NdisInitHexDigit(d.c), d.v) << d.c;
}

TEST_F(RegistryTest, ConfigurationThatCannotBeOpenedFailsTheRead) {
    // Denies the pool tag that the simulated NDIS uses when it opens a configuration, so the
    // failure comes from the open call itself.
    kxsim::PoolFailTag(KxTag("NdCf"), true);
    // Serves as a witness: a read that fails at the open must leave the working configuration as
    // it was.
    UCHAR before = pPort->CommonCfg.PhyMode;
    EXPECT_NE(Read(), NDIS_STATUS_SUCCESS);
    // The fault is lifted before the remaining checks and the teardown, which may need the same
    // allocation.
    kxsim::PoolFailTag(KxTag("NdCf"), false);
    EXPECT_EQ(pPort->CommonCfg.PhyMode, before);
    EXPECT_TRUE(kxsim::TraceContains("NdisOpenConfigurationEx failed"));
}

TEST_F(RegistryTest, UserCfgWithoutPortZeroSetsNothing) {
    pAd->PortList[0] = nullptr;
    // The copy is taken after the slot was emptied, so the test's own change does not count as a
    // difference.
    std::vector<UCHAR> before(reinterpret_cast<UCHAR*>(pAd), reinterpret_cast<UCHAR*>(pAd) + sizeof(ADAPTER));
    UserCfgInit(pAd);
    // Compares the whole structure, so a write to one adapter field before the check for port 0
    // would show up.
    EXPECT_EQ(std::memcmp(before.data(), pAd, sizeof(ADAPTER)), 0);
    // A null adapter is accepted too. Returning from the call is the check.
    UserCfgInit(nullptr);
    // Puts the port back, so the teardown finds the adapter as SetUp left it.
    pAd->PortList[0] = pPort;
}

// There is no Read() here: these are the values that UserCfgInit set during SetUp. A registry read
// may replace them later.
TEST_F(RegistryTest, UserCfgDefaults) {
    EXPECT_EQ(pPort->Dot11BssWidthChanTranDelay, 4500u);
    EXPECT_EQ(pPort->CommonCfg.BeaconPeriod, 100);
    EXPECT_EQ(pPort->SifsTime, 10);
    EXPECT_EQ(pPort->MpduMaxLength, 8192u);
    EXPECT_EQ(pPort->CommonCfg.TxPhyCfg & 0x7F, 15u);  // MCS 15, 20 MHz, long guard interval, no STBC
    // The bits above the MCS field must be clear, which is what gives the narrow bandwidth, the
    // long guard interval and no STBC.
    EXPECT_EQ(pPort->CommonCfg.TxPhyCfg & ~0x7Fu, 0u);
    // The mode before any registry value is applied, without 11n. Reading an empty key turns it
    // into PHY_11ABGN_MIXED.
    EXPECT_EQ(pPort->CommonCfg.PhyMode, PHY_11ABG_MIXED);
    EXPECT_EQ(pPort->SoftAP.ApCfg.AuthMode, 1u);
    EXPECT_EQ(pPort->bScanStart, 1);
    EXPECT_EQ(pAd->StaCfg.PortSecured, 2u);
    // The mask looks at bits 0, 1, 4 and 5, of which bit 5 alone may be set. Other bits are not
    // checked.
    EXPECT_EQ(pAd->OpStatusFlags & 0x33, 0x20u);
    EXPECT_EQ(pAd->PSEWatchDogEn, 1);
    EXPECT_EQ(pAd->ExtraInfo, 0xFFFFFFFFu);
    // The index of the ERP entry in the list of supported PHY types, where 11b is entry 0 and ERP
    // entry 1. The order of that list and this number have to change together.
    EXPECT_EQ(pPort->ErpPhyId, 1);
}

TEST_F(RegistryTest, SupportedPhyTypesAndRates) {
    const DOT11_SUPPORTED_PHY_TYPES* types = pAd->pSupportedPhyTypes;
    // An assertion, since the entries are read by index just below.
    ASSERT_EQ(types->uNumOfEntries, 2u);
    const DOT11_PHY_TYPE* list = types->dot11PHYType;
    EXPECT_EQ(list[0], dot11_phy_type_hrdsss);
    EXPECT_EQ(list[1], dot11_phy_type_erp);
    const PHY_MIB* mib = pAd->pNicCfg->PhyMib;
    // The MIB entries follow the order of the type list, and PhyId repeats the index of the entry.
    EXPECT_EQ(mib[0].PhyType, 5u);
    EXPECT_EQ(mib[0].PhyId, 0u);
    // The four 11b rates are all basic rates. The ERP entry supports twelve and requires seven of
    // them.
    EXPECT_EQ(mib[0].OperationalRateSet.uRateSetLength, 4u);
    EXPECT_EQ(mib[0].BasicRateSet.uRateSetLength, 4u);
    EXPECT_EQ(mib[1].PhyType, 6u);
    EXPECT_EQ(mib[1].PhyId, 1u);
    ASSERT_EQ(mib[1].OperationalRateSet.uRateSetLength, 12u);
    ASSERT_EQ(mib[1].BasicRateSet.uRateSetLength, 7u);
    // Rates are in units of 500 kb/s: 2 is 1 Mb/s, 11 is 5.5 Mb/s and 108 is 54 Mb/s. The four 11b
    // rates come first, then the eight OFDM rates, so the list as a whole is not sorted.
    const UCHAR erp[] = {2, 4, 11, 22, 12, 18, 24, 36, 48, 72, 96, 108};
    // The four 11b rates and then 6, 12 and 24 Mb/s.
    const UCHAR basic[] = {2, 4, 11, 22, 12, 24, 48};
    EXPECT_EQ(std::memcmp(mib[1].OperationalRateSet.ucRateSet, erp, 12), 0);
    EXPECT_EQ(std::memcmp(mib[1].BasicRateSet.ucRateSet, basic, 7), 0);
    EXPECT_EQ(std::memcmp(mib[1].SupportedDataRatesValue.ucSupportedTxDataRatesValue, erp, 12), 0);
    // The entry after the twelfth rate is zero, which marks where the list stops.
    EXPECT_EQ(mib[1].SupportedDataRatesValue.ucSupportedTxDataRatesValue[12], 0);
    EXPECT_EQ(std::memcmp(mib[1].SupportedDataRatesValue.ucSupportedRxDataRatesValue, erp, 12), 0);
    // Entries past the two supported types must be all zero bytes: as many zeros are counted as
    // the structure has bytes.
    for (int i = 2; i < 5; ++i) {
        const UCHAR* p = reinterpret_cast<const UCHAR*>(&mib[i]);
        EXPECT_EQ(std::count(p, p + sizeof(PHY_MIB), 0), static_cast<long>(sizeof(PHY_MIB)));
    }
    // The adapter's index of the ERP entry has to agree with the port's copy and with the list
    // order above.
    EXPECT_EQ(pAd->ErpPhyId, 1);
}

}  // namespace test_registry
