// User configuration: the start values of the adapter's and port 0's settings (UserCfgInit), the list of
// supported PHY types with their rate records (ZPMPInitPhyType), and the copy of the registry values into
// port 0 (UpdatePortDefaultSetting). All of it runs once per start-up at PASSIVE_LEVEL on the initialize
// handler's thread, before any other path exists; no lock is taken.
#pragma once

#include "driver/frame/adapter.h"

// PHY mode codes (CommonCfg.PhyMode and the registry value WirelessMode).
constexpr UCHAR PHY_11BG_MIXED = 0;
constexpr UCHAR PHY_11B = 1;
constexpr UCHAR PHY_11A = 2;
constexpr UCHAR PHY_11ABG_MIXED = 3;
constexpr UCHAR PHY_11G = 4;
constexpr UCHAR PHY_11ABGN_MIXED = 5;
constexpr UCHAR PHY_11N = 6;
constexpr UCHAR PHY_11GN_MIXED = 7;
constexpr UCHAR PHY_11AN_MIXED = 8;
constexpr UCHAR PHY_11BGN_MIXED = 9;
constexpr UCHAR PHY_11AGN_MIXED = 10;
constexpr UCHAR PHY_11VHT = 11;
constexpr UCHAR PHY_11VHT5G_ONLY = 12;

// Index of the ERP record in the supported-PHY list that ZPMPInitPhyType builds.
constexpr ULONG ERP_PHY_INDEX = 1;

// Sets every adapter and port-0 start value. Without an adapter or port 0 it traces and sets nothing.
void UserCfgInit(PADAPTER pAd);
// Builds the supported-PHY-types list (HR/DSSS, ERP) and their rate records in the NIC block.
void ZPMPInitPhyType(PADAPTER pAd);
// Copies the registry-derived settings into the port.
void UpdatePortDefaultSetting(PPORT pPort);
// Port 0's access-point authentication algorithm: open system.
void UserCfgSetApAuthAlgo(PADAPTER pAd);
// Run by the command dispatcher after it clears MAC register 0x1004; it restores nothing on this chip.
void NICRestoreBBPValue(PADAPTER pAd);
