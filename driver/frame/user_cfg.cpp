// User configuration defaults, the supported PHY types and the copy of the registry values into a port.
#include "driver/frame/user_cfg.h"

#include "driver/chip/phy_cfg.h"
#include "driver/frame/ndis_common.h"
#include "driver/frame/nic_cfg.h"
#include "driver/frame/platform_memory.h"
#include "driver/frame/port.h"
#include "platform/ndis/dot11.h"
#include "platform/trace/trace.h"

namespace {

// Rates in units of 500 kb/s.
constexpr UCHAR kHrDsssRates[] = {2, 4, 11, 22};
// The first four entries are the HR/DSSS rates and the other eight the OFDM rates, so an ERP
// record also covers 802.11b operation. For example, 11 stands for 5.5 Mb/s and 108 for 54 Mb/s.
constexpr UCHAR kErpRates[] = {2, 4, 11, 22, 12, 18, 24, 36, 48, 72, 96, 108};
// A basic rate must also be an operational one, so each entry here has to appear in kErpRates too.
// The OFDM part is 12, 24 and 48, that is 6, 12 and 24 Mb/s.
constexpr UCHAR kErpBasicRates[] = {2, 4, 11, 22, 12, 24, 48};

// N is deduced from the table, so the stored length cannot disagree with the bytes copied, and a
// table too long for the set stops the build. Clearing the set first leaves zeros after the last
// rate: with kHrDsssRates the length is 4 and the bytes from index 4 on are 0.
template <size_t N>
void FillRateSet(DOT11_RATE_SET* pSet, const UCHAR (&rates)[N]) {
    static_assert(N <= DOT11_RATE_SET_MAX_LENGTH);
    PlatformZeroMemory(pSet, sizeof(*pSet));
    pSet->uRateSetLength = N;
    PlatformMoveMemory(pSet->ucRateSet, rates, N);
}

// The operational table goes to three places: the operational rate set and the transmit and
// receive data-rate lists. The record must be cleared before anything is filled in, because the
// two lists carry no length and depend on the zeros behind the last rate. The size check in
// FillRateSet covers only the rate sets, so a longer table must also leave room for a zero in both
// lists.
template <size_t NOp, size_t NBasic>
void FillPhyMib(PHY_MIB* pMib, ULONG PhyType, ULONG PhyId, const UCHAR (&op)[NOp], const UCHAR (&basic)[NBasic]) {
    PlatformZeroMemory(pMib, sizeof(*pMib));
    pMib->PhyType = PhyType;
    pMib->PhyId = PhyId;
    FillRateSet(&pMib->OperationalRateSet, op);
    FillRateSet(&pMib->BasicRateSet, basic);
    pMib->Reserved = 0;
    // The data-rate lists hold the operational rates; the zero-fill after them ends each list.
    PlatformMoveMemory(pMib->SupportedDataRatesValue.ucSupportedTxDataRatesValue, op, NOp);
    PlatformMoveMemory(pMib->SupportedDataRatesValue.ucSupportedRxDataRatesValue, op, NOp);
}

}  // namespace

// Must run before UserCfgInit, which copies the adapter's ErpPhyId into port 0. If one of the
// needed blocks is absent it changes nothing, and since it returns no status the trace is the only
// sign.
void ZPMPInitPhyType(PADAPTER pAd) {
    if (pAd == nullptr || pAd->pNicCfg == nullptr || pAd->pSupportedPhyTypes == nullptr) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_INIT, "ZPMPInitPhyType: no NIC block or PHY list\n");
        return;
    }
    // The same table serves twice, so all four HR/DSSS rates are basic as well as operational.
    FillPhyMib(&pAd->pNicCfg->PhyMib[0], dot11_phy_type_hrdsss, 0, kHrDsssRates, kHrDsssRates);
    // The array index, the PhyId and the position in the supported-type list have to agree: ERP is
    // 1 in all three, which is also the value of ERP_PHY_INDEX. Reordering the records means
    // changing them together.
    FillPhyMib(&pAd->pNicCfg->PhyMib[1], dot11_phy_type_erp, 1, kErpRates, kErpBasicRates);
    pAd->pSupportedPhyTypes->uNumOfEntries = 2;
    pAd->pSupportedPhyTypes->dot11PHYType[0] = dot11_phy_type_hrdsss;
    // The block has room for five types (its size is SupportedPhyTypesSize); write the second one through
    // the array's address so the one-element declaration does not limit it.
    DOT11_PHY_TYPE* pTypes = pAd->pSupportedPhyTypes->dot11PHYType;
    pTypes[1] = dot11_phy_type_erp;
    pAd->ErpPhyId = ERP_PHY_INDEX;
}

// UserCfgInit calls this for port 0, and UpdatePortDefaultSetting does not write AuthMode, so the
// registry copy leaves the choice in place.
void UserCfgSetApAuthAlgo(PADAPTER pAd) {
    if (pAd == nullptr || pAd->PortList[0] == nullptr) return;
    pAd->PortList[0]->SoftAP.ApCfg.AuthMode = DOT11_AUTH_ALGO_80211_OPEN;
}

void NICRestoreBBPValue(PADAPTER pAd) {
    (void)pAd;
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_INIT, "--->  NICRestoreBBPValue !!!!!!!!!!!!!!!!!!!!!!!  \n");
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_INIT, "<---  NICRestoreBBPValue !!!!!!!!!!!!!!!!!!!!!!!  \n");
}

// Port 0 must already exist. The values set here are a base layer: the registry read comes next,
// and UpdatePortDefaultSetting then copies its results over part of the port's settings. A default
// that has no counterpart there stays as set here.
void UserCfgInit(PADAPTER pAd) {
    if (pAd == nullptr) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_INIT, "[ORBO:COMMON][%s][%d]----->ERROR: pAd is NULL, So return.\n",
                 __func__, __LINE__);
        return;
    }
    PPORT pPort = pAd->PortList[0];
    if (pPort == nullptr) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_INIT, "[ORBO:COMMON][%s][%d]----->ERROR: pPort is NULL, So return.\n",
                 __func__, __LINE__);
        return;
    }
    COMMON_CFG& cc = pPort->CommonCfg;

    // Port 0: values no registry value replaces.
    pPort->Dot11OBssScanPassiveDwell = 20;
    pPort->Dot11OBssScanActiveDwell = 10;
    pPort->Dot11BssWidthTriggerScanInt = 900;
    pPort->Dot11OBssScanPassiveTotalPerChannel = 200;
    pPort->Dot11OBssScanActiveTotalPerChannel = 20;
    pPort->Dot11BssWidthChanTranDelayFactor = 5;
    pPort->Dot11OBssScanActivityThre = 25;
    // Uses the two fields assigned above, so it must follow them: 5 * 900 gives 4500. Changing
    // either input here changes the delay too, but a later write to one of them does not recompute
    // it.
    pPort->Dot11BssWidthChanTranDelay =
        static_cast<ULONG>(pPort->Dot11BssWidthChanTranDelayFactor) * pPort->Dot11BssWidthTriggerScanInt;
    pPort->CentralChannel = 1;
    WRITE_PHY_CFG_BW(pAd, &cc.TxPhyCfg, 0);
    WRITE_PHY_CFG_MCS(pAd, &cc.TxPhyCfg, 15);
    WRITE_PHY_CFG_SHORT_GI(pAd, &cc.TxPhyCfg, 0);
    WRITE_PHY_CFG_STBC(pAd, &cc.TxPhyCfg, 0);
    cc.MgmtPhyCfg = 0;
    cc.BeaconPeriod = 100;
    pPort->SifsTime = 10;
    pPort->BaWinSizeCap = 14;
    cc.TxRate = 4;
    cc.TxPreamble = 2;
    cc.TxPowerLevel = 0xFFFFFFFF;
    pPort->MpduMaxLength = 8192;
    pPort->OperationModeCapability.uReserved = 0;
    pPort->OperationModeCapability.uMajorVersion = 2;
    pPort->OperationModeCapability.uMinorVersion = 0;
    pPort->OperationModeCapability.uNumOfTXBuffers = 0;
    pPort->OperationModeCapability.uNumOfRXBuffers = 31;
    pPort->OperationModeCapability.uOpModeCapability = 0x8000000C;  // station, access point, network monitor
    // A push-button search takes an access point of either band until the utility prefers one.
    pPort->WscControl.PreferredWpsApPhyType = PREFERRED_WPS_AP_PHY_TYPE_AUTO_SELECTION;
    pPort->RaSetup.RaLowTrafficRounds = 4;
    pPort->RaSetup.Value2 = 2;
    pPort->RaSetup.RaQuickRssiThreshold = -70;
    pPort->RaSetup.RaQuickTxOkRatio = 110;
    // Gives 1 (ERP_PHY_INDEX) once ZPMPInitPhyType has run; before that it would copy whatever the
    // adapter field held.
    pPort->ErpPhyId = pAd->ErpPhyId;

    // Adapter: values no registry value replaces.
    pAd->RaSetup.Value1 = 500;
    pAd->RaSetup.Value2 = 100;
    pAd->RaSetup.Value3 = 2;
    pAd->StaCfg.PortSecured = 2;   // not secured
    pAd->AssocListenInterval = 1;  // beacon intervals between wake-ups an association asks for
    pAd->StaCfg.Psm = 0;           // active
    pAd->StaCfg.PowerMgmtMode = 3;
    // This and the next statement change four bits and keep the rest. Starting from 0x17, setting
    // 0x20 gives 0x37, and clearing 0x01, 0x02 and 0x10 leaves 0x24.
    pAd->OpStatusFlags |= 0x20;
    pAd->OpStatusFlags &= ~(0x01u | 0x02u | 0x10u);
    pAd->NicPowerState = 1;
    pAd->bNicPowerOnRequested = 1;
    // All ones differs from both 0 and 1, the values the radio fields below use, so neither
    // last-indicated field starts out equal to a radio state.
    pAd->LastIndicatedSwRadio = 0xFFFFFFFF;
    pAd->LastIndicatedHwRadio = 0xFFFFFFFF;
    pAd->ExtraInfo = 0xFFFFFFFF;
    pAd->LastLedSignalLevel = 0xFF;
    pAd->bRxAntEvalEnable = 1;
    pAd->PSEWatchDogEn = 1;
    pAd->SwRadio = 1;
    pAd->HwRadio = 1;  // the switch reads on until a switch check says otherwise
    pAd->Radio = 0;

    // Values the registry read then replaces.
    pPort->Channel = 1;
    cc.PhyMode = 0xFF;
    cc.PhyMode = PHY_11ABG_MIXED;
    // UpdatePortDefaultSetting takes the port's PhyMode from this adapter field, not from
    // RegistryCfg, so this is the default that lasts when the registry read does not change it.
    pAd->WirelessMode = PHY_11ABG_MIXED;
    pPort->RtsThreshold = 2347;
    cc.FragmentThreshold = MAX_FRAG_THRESHOLD;
    cc.bEnableTxBurst = TRUE;
    cc.bUseShortSlotTime = TRUE;
    cc.MaxPktOneTxBulk = 2;
    cc.TBFactor = 1;
    cc.RBFactor = 1;
    cc.TxPowerDefault = 0xFFFFFFFF;
    pPort->SoftAP.ApCfg.DtimPeriod = 1;
    pPort->SoftAP.ApCfg.IdleTime = 300;
    pAd->StaCfg.BssType = 1;  // infrastructure
    pAd->StaCfg.bAutoReconnect = TRUE;
    pAd->BACapability = 0x7034020;
    // The adapter's word is the source and the port holds a copy. UpdatePortDefaultSetting repeats
    // this copy to pick up a value changed in between.
    cc.BACapabilityCfg = pAd->BACapability;

    NdisCommonSetWhqlCfg(pAd, FALSE);
    UserCfgSetApAuthAlgo(pAd);
    // The sizeof here and in the PmkidList clearing below covers the whole list only while these
    // members are arrays; a pointer member would need an explicit size.
    PlatformZeroMemory(pPort->PMKIDCandidate, sizeof(pPort->PMKIDCandidate));
    // The count is reset together with the list, so that it does not describe entries that have
    // been wiped.
    pAd->PmkidCount = 0;
    PlatformZeroMemory(pAd->PmkidList, sizeof(pAd->PmkidList));
}

// Run this after the registry read has filled RegistryCfg. Values are copied as they stand, with
// no range check, and a zero is copied like any other value: a Channel of 0 would replace the
// default of 1. Limits and fallbacks therefore have to be applied before this call.
void UpdatePortDefaultSetting(PPORT pPort) {
    if (pPort == nullptr || pPort->pAd == nullptr) return;
    PADAPTER pAd = pPort->pAd;
    const REGISTRY_CFG& r = pAd->RegistryCfg;
    COMMON_CFG& cc = pPort->CommonCfg;

    cc.CountryRegion = r.CountryRegion;
    cc.CountryRegionABand = r.CountryRegionABand;
    pPort->Channel = r.Channel;
    pPort->RtsThreshold = r.RtsThresh;
    cc.FragmentThreshold = r.FragThresh;
    cc.b2G256QAM = r.b2G256QAM;
    cc.RBFactor = r.RBFactor;
    cc.TBFactor = r.TBFactor;
    cc.MaxPktOneTxBulk = r.MaxPktOneTxBulk;
    cc.UseBGProtection = r.BGProtection;
    cc.bUseShortSlotTime = r.ShortSlot;
    pPort->bIEEE80211H = r.IEEE80211H;
    pPort->CarrierDetect = r.CarrierDetect;
    cc.bEnableTxBurst = r.TXBurst;
    cc.bAPSDCapable = r.APSDCapable;
    cc.bAPSDAC_BE = r.APSDAC_BE;
    cc.bAPSDAC_BK = r.APSDAC_BK;
    cc.bAPSDAC_VI = r.APSDAC_VI;
    cc.bAPSDAC_VO = r.APSDAC_VO;
    pPort->DLSCapable = r.DLSCapable;
    pPort->DirectMode = r.DirectMode;
    cc.PSPXlink = r.PSPXlink;
    cc.P2pControl = r.WifiDirectControl;
    cc.Win8WfdWfaControl = r.Win8WfdWfaControl;
    cc.AutoChannelSelect = r.AutoChannelSelect;
    // Replaces the start value 1 from UserCfgInit, as the next statement replaces the idle time of
    // 300.
    pPort->SoftAP.ApCfg.DtimPeriod = r.DtimPeriod;
    pPort->SoftAP.ApCfg.IdleTime = r.IdleTime;
    pPort->SoftAPForceMulticastRate = r.SoftAPForceMulticastRate;
    cc.CountryTxPwr = r.CountryTxPwr;
    cc.CountryTxPwr5G = r.CountryTxPwr5G;
    pPort->BssidRepositTime = r.BssidRepositTime;
    pPort->ProhibitTKIPonHT = r.ProhibitTKIPonHT;
    pPort->Ch14BOnly = r.Ch14BOnly;
    cc.PALRegulatoryClass = r.PALRegulatoryClass;
    cc.PALCapability = r.PALCapability;
    cc.PALVersionSpecifier = r.PALVersionSpecifier;
    cc.PALCompany_ID = r.PALCompany_ID;
    cc.PALSubVersion = r.PALSubVersion;
    cc.GpioPinSharingMode = r.GpioPinSharingMode;
    cc.LedCfg = r.LedCfg;
    cc.AdaptiveFreq = r.AdaptiveFreq;
    cc.TxPowerDefault = r.TxPowerDefault;
    cc.b11nTxBurstTimeTest = r.b11nTxBurstTimeTest;
    cc.AdTxPwrForFCCTest = r.AdTxPwrForFCCTest;
    cc.DisableTxRxLdpc = r.DisableTxRxLdpc;
    cc.CustomizedPowerMode = r.CustomizedPowerMode;
    cc.MaxTxPower = r.MaxTxPower;
    cc.CountryTargetTxPowerMode = r.CountryTargetTxPowerMode;
    cc.StreamMode = r.StreamMode;
    cc.ChannelSwitchOffloadToFW = r.ChannelSwitchOffloadToFW;
    cc.BBPIDV = r.BBPIDV;
    cc.WepConnectCheckEncry = r.WepConnectCheckEncry;
    cc.FeatureSetting = r.FeatureSetting;
    cc.P2PAckCheck = r.P2PAckCheck;
    pPort->P2PVideoBoost = r.P2PVideoBoost;
    cc.TxRxConfigByRegistry = r.TxRxConfigByRegistry;
    pPort->MPolicy = r.MPolicy;
    pPort->bPPAD = r.EnablePPAD;
    cc.CalCtrl = r.CalCtrl;
    cc.InBoxMode = r.InBoxMode;
    cc.BandedgePowerTableEnable = r.BandedgePowerTableEnable;
    pPort->RxCheckDupFrame = r.RxCheckDupFrame;
    cc.SwitchChannelOffloadEnable = r.SwitchChannelOffloadEnable;
    cc.FullCalibrationOffloadEnable = r.FullCalibrationOffloadEnable;
    cc.ThermalProtectHigh = r.ThermalProtectHigh;
    cc.ThermalProtectHighEn = r.ThermalProtectHighEn;
    cc.ThermalProtectLow = r.ThermalProtectLow;
    cc.ThermalProtectLowEn = r.ThermalProtectLowEn;
    cc.CalibrationOption = r.CalibrationOption;
    cc.DynamicTxEnhanceSwitching = r.DynamicTxEnhanceSwitching;
    cc.PMEnable = r.PMEnable;
    cc.EDCCAEnable = r.EDCCAEnable;
    cc.EDCCADebug = r.EDCCADebug;
    cc.Auth707 = r.Auth707;
    cc.VhtSigmaTest = r.VhtSigmaTest;
    cc.FixAPBW20 = r.FixAPBW20;
    cc.DisableVirtualPort = r.DisableVirtualPort;
    pPort->SWChannel = r.SWChannel;
    pPort->SWChannel5G = r.SWChannel5G;
    cc.bAPTGN = r.APTGN;

    // The adapter's copies.
    cc.RegTransmitSetting = r.TransmitSetting;
    // Must come before the InitPhyMode and SavedPhyMode assignments, which read it back. With
    // WirelessMode at PHY_11ABG_MIXED all three end up as 3.
    cc.PhyMode = pAd->WirelessMode;
    cc.BACapabilityCfg = pAd->BACapability;
    // UserCfgInit sets no default for WMMCapable, so the adapter field must have its value before
    // this copy.
    cc.bWmmCapable = pAd->WMMCapable;
    cc.InitPhyMode = cc.PhyMode;
    cc.SavedPhyMode = cc.PhyMode;
    // The port received the same registry value above; a change to its source has to be made in
    // both places to keep the two copies equal.
    pAd->VhtSigmaTest = r.VhtSigmaTest;
}
