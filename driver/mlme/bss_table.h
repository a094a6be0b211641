// The BSS tables (ScanTab, MlmeAux.SsidBssTab, MlmeAux.RoamTab, the WPS candidates, the repository): the
// searches, insertion and refresh of a network from a beacon or probe response, removal, the security
// facts of its WPA/RSN elements; and candidate selection and ordering for a connection. The tables carry
// no lock: they are written from the MLME context and the command thread's periodic work.
#pragma once

#include "driver/frame/port.h"
#include "driver/mlme/bss_entry.h"

// Pool tag of the sorting scratch memory.
constexpr ULONG BSS_SORT_TAG = KxTag("05KX");

// ---- The table ------------------------------------------------------------------------------------
void BssTableInit(BSS_TABLE* pTab);
void BssTableClearSecondary(PADAPTER pAd);
ULONG BssTableSearchByBssid(BSS_TABLE* pTab, const UCHAR* pBssid);
ULONG BssTableSearchWithSsid(BSS_TABLE* pTab, const UCHAR* pBssid, const UCHAR* pSsid, UCHAR SsidLen, UCHAR Channel);
ULONG BssTableSearchForUpdate(BSS_TABLE* pTab, const UCHAR* pBssid, const UCHAR* pSsid, UCHAR SsidLen, UCHAR Channel);
ULONG BssTableSearch(PADAPTER pAd, PPORT pPort, BSS_TABLE* pTab, const UCHAR* pBssid, UCHAR Channel);
// Inserts or refreshes a network; its index, or BSS_NOT_FOUND when it was not stored. The optional
// records (cfParm, edcaParm, qosCapability, qbssLoad) may be NULL; vhtCapability and vhtOperation are read
// only when the port has VHT enabled (12 and 5 bytes).
ULONG BssTableSetEntry(PADAPTER pAd, PPORT pPort, BSS_TABLE* pTab, const UCHAR* pBssid, const UCHAR* pSsid,
                       UCHAR SsidLen, UCHAR BssType, USHORT BeaconPeriod, const CF_PARM* pCfParm, USHORT AtimWin,
                       USHORT CapabilityInfo, const UCHAR* pSupRate, UCHAR SupRateLen, const UCHAR* pExtRate,
                       UCHAR ExtRateLen, const HT_CAPABILITY_IE* pHtCapability, const VHT_CAP_IE* pVhtCapability,
                       const VHT_OP_IE* pVhtOperation, const ADD_HT_INFO_IE* pAddHtInfo, UCHAR HtCapabilityLen,
                       UCHAR AddHtInfoLen, UCHAR NewExtChanOffset, UCHAR Channel, CHAR Rssi, ULONGLONG TimeStamp,
                       const EDCA_PARM* pEdcaParm, const UCHAR* pQosCapability, const QBSS_LOAD_PARM* pQbssLoad,
                       USHORT BeaconWscIeLen, const UCHAR* pBeaconWscIe, USHORT ProbeRspWscIeLen,
                       const UCHAR* pProbeRspWscIe, USHORT IeDataLen, const UCHAR* pIeData, UCHAR UpdateRssi);
void BssEntrySet(PADAPTER pAd, PPORT pPort, BSS_ENTRY* pBss, const UCHAR* pBssid, const UCHAR* pSsid, UCHAR SsidLen,
                 UCHAR BssType, USHORT BeaconPeriod, const CF_PARM* pCfParm, USHORT AtimWin, USHORT CapabilityInfo,
                 const UCHAR* pSupRate, UCHAR SupRateLen, const UCHAR* pExtRate, UCHAR ExtRateLen,
                 const HT_CAPABILITY_IE* pHtCapability, const VHT_CAP_IE* pVhtCapability,
                 const VHT_OP_IE* pVhtOperation, const ADD_HT_INFO_IE* pAddHtInfo, UCHAR HtCapabilityLen,
                 UCHAR AddHtInfoLen, UCHAR NewExtChanOffset, UCHAR Channel, CHAR Rssi, ULONGLONG TimeStamp,
                 const EDCA_PARM* pEdcaParm, const UCHAR* pQosCapability, const QBSS_LOAD_PARM* pQbssLoad,
                 USHORT BeaconWscIeLen, const UCHAR* pBeaconWscIe, USHORT ProbeRspWscIeLen, const UCHAR* pProbeRspWscIe,
                 USHORT IeDataLen, const UCHAR* pIeData, UCHAR UpdateRssi);
void BssCipherParse(BSS_ENTRY* pBss);
void BssTableRemoveEntry(BSS_TABLE* pTab, const UCHAR* pBssid, UCHAR Channel);
void BssTableDeleteEntryByChannel(PADAPTER pAd, BSS_TABLE* pTab, UCHAR Channel);

// ---- Candidates ----------------------------------------------------------------------------------
void BssTableSsidSort(PADAPTER pAd, PPORT pPort, BSS_TABLE* pOutTab, const UCHAR* pSsid, UCHAR SsidLen);
void BssTableSortByRssi(PADAPTER pAd, BSS_TABLE* pTab);
void BssTableABandFirst(PADAPTER pAd, BSS_TABLE* pTab);
void BssTableWPSAPFirst(PADAPTER pAd, PPORT pPort, BSS_TABLE* pTab);
// pIndex: MAX_LEN_OF_BSS_TABLE bytes.
void NdisCommonBuildBssIndexBySignal(PADAPTER pAd, PUCHAR pIndex);
void MlmeClearScanChannelRecords(PADAPTER pAd, PPORT pPort);
void MlmeRecordScanChannel(PADAPTER pAd, PPORT pPort, INTOLERANT_CHANNEL_LIST* pList, const UCHAR* pBssid,
                           const HT_CAPABILITY_IE* pHtCapability, UCHAR HtCapabilityLen, UCHAR OperatingClass,
                           UCHAR Channel);
