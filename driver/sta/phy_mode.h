// A port's wireless mode: the PHY mode with its legacy rate sets and channel, the HT/VHT settings that
// follow from an HT/VHT settings record, the HT element bodies of an IBSS, and a peer's supported rates.
#pragma once

#include "driver/frame/port.h"
#include "driver/softap/mac_tab_entry.h"
#include "driver/sta/ht_cfg.h"
#include "driver/sta/sanity.h"  // BSS_TYPE_INDEPENDENT: the desired BSS type of an independent network

// Sets the port's PHY mode (only the low byte of PhyMode counts): corrects it to what the chip and the
// port's security allow, and unless it is unchanged and bForce is 0, stores it, rebuilds the channel list
// and the legacy rate sets and, for an HT or VHT mode, applies the registry's HT settings.
void MlmeInfoSetPhyMode(PADAPTER pAd, PPORT pPort, ULONG PhyMode, UCHAR bForce);
// Applies an HT/VHT settings record to the port: desired HT and VHT settings, its own HT Capabilities and
// HT Operation bodies, Extended Capabilities, bandwidth and centre channel, transmit PHY configuration,
// RegTransmitSetting and, on a SoftAP, its EDCA set.
void MlmeInfoSetHtVht(PADAPTER pAd, PPORT pPort, const HT_PHYMODE_RECORD* pHTPhyMode);
// The HT/VHT settings record of a PHY mode from the port's RegTransmitSetting word and the adapter's
// transmit paths.
void MlmeInfoBuildHtPhyModeRecord(PADAPTER pAd, PPORT pPort, ULONG PhyMode, HT_PHYMODE_RECORD* pRec);
// The HT Capabilities (26 bytes) and HT Operation (22 bytes) bodies an IBSS announces, from the desired HT
// settings.
void MlmeInfoUpdateHtIe(const DESIRED_HT_PHY* pDesiredHtPhy, HT_CAPABILITY_IE* pHtCapability,
                        ADD_HT_INFO_IE* pAddHtInfo);
// Fills the entry's supported-rate table from the peer's supported and extended rates (12 at most
// together) and, for an HT peer of a station port (bAp 0), from the MCS both sides support.
void MlmeInfoSetSupportMCS(PADAPTER pAd, PPORT pPort, UCHAR bAp, PMAC_TAB_ENTRY pEntry, const UCHAR* pSupRate,
                           UCHAR SupRateLen, const UCHAR* pExtRate, UCHAR ExtRateLen,
                           const HT_CAPABILITY_IE* pHtCapability, BOOLEAN bHtPeer);
