/*
 * Tells NDIS what the adapter is and can do, in three separate calls: registration, native 802.11
 * and general. Each call zeroes a union on the stack and fills one member, whose header type tells
 * NDIS which it is. The native 802.11 step also builds pool records for the PHYs and the
 * extensible station from constant tables and the adapter's rates and radio state. The builders
 * store their blocks in the attribute record, so one clean-up routine can release a full or
 * half-built set after the call.
 */
#include "driver/frame/n6_attributes.h"

#include <cstddef>

#include "driver/frame/n6_oid_list.h"
#include "driver/frame/nic_cfg.h"
#include "driver/frame/platform_memory.h"
#include "driver/frame/port.h"
#include "driver/usb/n6_usb.h"
#include "platform/ndis/dot11_recv.h"
#include "platform/trace/trace.h"

// The supported authentication/cipher pairs, in the order they are reported.
const DOT11_AUTH_CIPHER_PAIR InfraUnicastAuthCipherPairs[INFRA_UNICAST_AUTH_CIPHER_PAIR_COUNT] = {
    {DOT11_AUTH_ALGO_80211_OPEN, DOT11_CIPHER_ALGO_NONE},
    {DOT11_AUTH_ALGO_80211_OPEN, DOT11_CIPHER_ALGO_WEP40},
    {DOT11_AUTH_ALGO_80211_OPEN, DOT11_CIPHER_ALGO_WEP104},
    {DOT11_AUTH_ALGO_80211_OPEN, DOT11_CIPHER_ALGO_WEP},
    {DOT11_AUTH_ALGO_80211_SHARED_KEY, DOT11_CIPHER_ALGO_WEP40},
    {DOT11_AUTH_ALGO_80211_SHARED_KEY, DOT11_CIPHER_ALGO_WEP104},
    {DOT11_AUTH_ALGO_80211_SHARED_KEY, DOT11_CIPHER_ALGO_WEP},
    {DOT11_AUTH_ALGO_WPA, DOT11_CIPHER_ALGO_TKIP},
    {DOT11_AUTH_ALGO_WPA, DOT11_CIPHER_ALGO_CCMP},
    {DOT11_AUTH_ALGO_WPA_PSK, DOT11_CIPHER_ALGO_TKIP},
    {DOT11_AUTH_ALGO_WPA_PSK, DOT11_CIPHER_ALGO_CCMP},
    {DOT11_AUTH_ALGO_RSNA, DOT11_CIPHER_ALGO_TKIP},
    {DOT11_AUTH_ALGO_RSNA, DOT11_CIPHER_ALGO_CCMP},
    {DOT11_AUTH_ALGO_RSNA_PSK, DOT11_CIPHER_ALGO_TKIP},
    {DOT11_AUTH_ALGO_RSNA_PSK, DOT11_CIPHER_ALGO_CCMP},
};

// Seven open and shared-key rows, then four rows for each of the four WPA and RSNA algorithms: 7 +
// 4 x 4 = 23. Those four also list WEP40 and WEP104, unlike in the unicast table, because group
// traffic in a mixed network may use a weaker cipher than the pairwise one. The header constant
// fixes the array size, so a row removed without lowering it leaves a zeroed pair at the end that
// is still copied and reported.
const DOT11_AUTH_CIPHER_PAIR InfraMulticastAuthCipherPairs[INFRA_MULTICAST_AUTH_CIPHER_PAIR_COUNT] = {
    {DOT11_AUTH_ALGO_80211_OPEN, DOT11_CIPHER_ALGO_NONE},
    {DOT11_AUTH_ALGO_80211_OPEN, DOT11_CIPHER_ALGO_WEP40},
    {DOT11_AUTH_ALGO_80211_OPEN, DOT11_CIPHER_ALGO_WEP104},
    {DOT11_AUTH_ALGO_80211_OPEN, DOT11_CIPHER_ALGO_WEP},
    {DOT11_AUTH_ALGO_80211_SHARED_KEY, DOT11_CIPHER_ALGO_WEP40},
    {DOT11_AUTH_ALGO_80211_SHARED_KEY, DOT11_CIPHER_ALGO_WEP104},
    {DOT11_AUTH_ALGO_80211_SHARED_KEY, DOT11_CIPHER_ALGO_WEP},
    {DOT11_AUTH_ALGO_WPA, DOT11_CIPHER_ALGO_WEP40},
    {DOT11_AUTH_ALGO_WPA, DOT11_CIPHER_ALGO_WEP104},
    {DOT11_AUTH_ALGO_WPA, DOT11_CIPHER_ALGO_TKIP},
    {DOT11_AUTH_ALGO_WPA, DOT11_CIPHER_ALGO_CCMP},
    {DOT11_AUTH_ALGO_WPA_PSK, DOT11_CIPHER_ALGO_WEP40},
    {DOT11_AUTH_ALGO_WPA_PSK, DOT11_CIPHER_ALGO_WEP104},
    {DOT11_AUTH_ALGO_WPA_PSK, DOT11_CIPHER_ALGO_TKIP},
    {DOT11_AUTH_ALGO_WPA_PSK, DOT11_CIPHER_ALGO_CCMP},
    {DOT11_AUTH_ALGO_RSNA, DOT11_CIPHER_ALGO_WEP40},
    {DOT11_AUTH_ALGO_RSNA, DOT11_CIPHER_ALGO_WEP104},
    {DOT11_AUTH_ALGO_RSNA, DOT11_CIPHER_ALGO_TKIP},
    {DOT11_AUTH_ALGO_RSNA, DOT11_CIPHER_ALGO_CCMP},
    {DOT11_AUTH_ALGO_RSNA_PSK, DOT11_CIPHER_ALGO_WEP40},
    {DOT11_AUTH_ALGO_RSNA_PSK, DOT11_CIPHER_ALGO_WEP104},
    {DOT11_AUTH_ALGO_RSNA_PSK, DOT11_CIPHER_ALGO_TKIP},
    {DOT11_AUTH_ALGO_RSNA_PSK, DOT11_CIPHER_ALGO_CCMP},
};

// Ad hoc: the same five pairs for unicast and multicast.
const DOT11_AUTH_CIPHER_PAIR AdhocUnicastAuthCipherPairs[ADHOC_AUTH_CIPHER_PAIR_COUNT] = {
    {DOT11_AUTH_ALGO_80211_OPEN, DOT11_CIPHER_ALGO_NONE},   {DOT11_AUTH_ALGO_80211_OPEN, DOT11_CIPHER_ALGO_WEP40},
    {DOT11_AUTH_ALGO_80211_OPEN, DOT11_CIPHER_ALGO_WEP104}, {DOT11_AUTH_ALGO_80211_OPEN, DOT11_CIPHER_ALGO_WEP},
    {DOT11_AUTH_ALGO_RSNA_PSK, DOT11_CIPHER_ALGO_CCMP},
};

// A table of its own although its rows equal the unicast ones, since the station record has
// separate unicast and multicast lists; a change to one table does not reach the other.
const DOT11_AUTH_CIPHER_PAIR AdhocMulticastAuthCipherPairs[ADHOC_AUTH_CIPHER_PAIR_COUNT] = {
    {DOT11_AUTH_ALGO_80211_OPEN, DOT11_CIPHER_ALGO_NONE},   {DOT11_AUTH_ALGO_80211_OPEN, DOT11_CIPHER_ALGO_WEP40},
    {DOT11_AUTH_ALGO_80211_OPEN, DOT11_CIPHER_ALGO_WEP104}, {DOT11_AUTH_ALGO_80211_OPEN, DOT11_CIPHER_ALGO_WEP},
    {DOT11_AUTH_ALGO_RSNA_PSK, DOT11_CIPHER_ALGO_CCMP},
};

namespace {

constexpr ULONG kAttrTag = KxTag("18KX");

// The PHY types the adapter reports, in this order.
constexpr DOT11_PHY_TYPE kPhyTypes[N6_NUM_SUPPORTED_PHYS] = {dot11_phy_type_hrdsss, dot11_phy_type_erp,
                                                             dot11_phy_type_ht};
constexpr ULONG kTxPowerLevels[] = {10, 20, 30, 50};
constexpr ULONG kMpduMaxLength = 2346;

// NDIS 6.0 and 6.1 define revision 1 of the native 802.11 and general records. Later versions still
// accept revision 1, so it is declared for them too (the records carry no field of a later revision).
void SetRevision1Header(PADAPTER pAd, NDIS_OBJECT_HEADER* pHeader, UCHAR Type, USHORT Size) {
    pHeader->Type = Type;
    pHeader->Revision = 1;
    pHeader->Size = Size;
    // The version holds the major number in the upper 16 bits and the minor in the lower:
    // 0x00060001 is 6.1, while 6.20 gives 0x00060014 and is traced. The header is the same in both
    // cases.
    if (pAd->pNicCfg->NdisVersion > 0x00060001) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_INIT, "NDIS version 0x%x: attributes 0x%x at revision 1\n",
                 pAd->pNicCfg->NdisVersion, Type);
    }
}

// Common allocator of the pool records. *ppMem is zeroed on success, and the builders rely on
// that: fields they do not set, such as the HT part of a PHY record or the counts of lists not yet
// built, read as 0 or null. Whatever status the platform call gives, a failure is reported as
// NDIS_STATUS_RESOURCES.
NDIS_STATUS AllocAttr(PADAPTER pAd, PVOID* ppMem, ULONG Length) {
    if (PlatformAllocateMemory(pAd, ppMem, Length, kAttrTag) != NDIS_STATUS_SUCCESS) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_INIT, "miniport attributes: no memory for %u bytes\n", Length);
        return NDIS_STATUS_RESOURCES;
    }
    PlatformZeroMemory(*ppMem, Length);
    return NDIS_STATUS_SUCCESS;
}

// Copies a constant pair list into a block of its own.
template <ULONG N>
NDIS_STATUS CopyPairs(PADAPTER pAd, const DOT11_AUTH_CIPHER_PAIR (&src)[N], PDOT11_AUTH_CIPHER_PAIR* ppList,
                      ULONG* pCount) {
    PVOID p = nullptr;
    // N is deduced from the array reference, so sizeof(src) is the whole table and not a pointer.
    // For the 15 infrastructure unicast pairs of 8 bytes each this allocates and copies 120 bytes
    // and stores a count of 15.
    NDIS_STATUS status = AllocAttr(pAd, &p, sizeof(src));
    if (status != NDIS_STATUS_SUCCESS) return status;
    PlatformMoveMemory(p, src, sizeof(src));
    *ppList = static_cast<PDOT11_AUTH_CIPHER_PAIR>(p);
    *pCount = sizeof(src) / sizeof(DOT11_AUTH_CIPHER_PAIR);
    return NDIS_STATUS_SUCCESS;
}

void FreePairs(PDOT11_AUTH_CIPHER_PAIR* ppList, ULONG* pCount) {
    // The byte size is worked out again from the stored count, so the count must not change
    // between CopyPairs and here; 23 pairs give back the same 184 bytes that were allocated.
    PlatformFreeMemory(*ppList, *pCount * sizeof(DOT11_AUTH_CIPHER_PAIR));
    *ppList = nullptr;
    *pCount = 0;
}

// Fills one PHY record, which must arrive zeroed. Index picks the type from kPhyTypes and also the
// rate record in PhyMib, so the order of the two arrays has to agree: reordering one alone would
// report one PHY's rates under another's type.
void FillPhyAttributes(PADAPTER pAd, ULONG Index, DOT11_PHY_ATTRIBUTES* pPhy) {
    pPhy->Header.Type = NDIS_OBJECT_TYPE_DEFAULT;
    pPhy->Header.Revision = DOT11_PHY_ATTRIBUTES_REVISION_1;
    pPhy->Header.Size = DOT11_SIZEOF_PHY_ATTRIBUTES_REVISION_1;
    pPhy->PhyType = kPhyTypes[Index];
    // Both radio states are a snapshot taken when the attributes are built; a later change of
    // HwRadio or SwRadio does not reach this record.
    pPhy->bHardwarePhyState = pAd->HwRadio;
    pPhy->bSoftwarePhyState = pAd->SwRadio;
    pPhy->bCFPollable = FALSE;
    pPhy->uMPDUMaxLength = kMpduMaxLength;
    pPhy->TempType = dot11_temp_type_1;
    pPhy->DiversitySupport = dot11_diversity_support_dynamic;
    // PhySpecificAttributes is a union, so only the member that matches PhyType may be written.
    if (pPhy->PhyType == dot11_phy_type_hrdsss) {
        DOT11_HRDSSS_PHY_ATTRIBUTES& hr = pPhy->PhySpecificAttributes.HRDSSSAttributes;
        hr.bShortPreambleOptionImplemented = FALSE;
        hr.bPBCCOptionImplemented = FALSE;
        hr.bChannelAgilityPresent = FALSE;
        hr.uHRCCAModeSupported = DOT11_CCA_MODE_CS_ONLY;
    } else if (pPhy->PhyType == dot11_phy_type_erp) {
        DOT11_ERP_PHY_ATTRIBUTES& erp = pPhy->PhySpecificAttributes.ERPAttributes;
        erp.HRDSSSAttributes.bShortPreambleOptionImplemented = TRUE;
        erp.HRDSSSAttributes.bPBCCOptionImplemented = FALSE;
        erp.HRDSSSAttributes.bChannelAgilityPresent = FALSE;
        erp.HRDSSSAttributes.uHRCCAModeSupported = DOT11_CCA_MODE_CS_ONLY;
        erp.bERPPBCCOptionImplemented = FALSE;
        erp.bDSSSOFDMOptionImplemented = FALSE;
        erp.bShortSlotTimeOptionImplemented = TRUE;
    }
    // HT has no PHY-specific part: it stays zero.
    pPhy->uNumberSupportedPowerLevels = sizeof(kTxPowerLevels) / sizeof(kTxPowerLevels[0]);
    for (ULONG i = 0; i < pPhy->uNumberSupportedPowerLevels; ++i) pPhy->TxPowerLevels[i] = kTxPowerLevels[i];

    // The rates of the PHY's own rate record; a PHY without one (HT) reports no rates.
    if (Index >= MAX_NUM_PHY_TYPES) return;
    const DOT11_SUPPORTED_DATA_RATES_VALUE_V2& rates = pAd->pNicCfg->PhyMib[Index].SupportedDataRatesValue;
    // The raw rate set is copied whole, receive and transmit halves together; the mapping table
    // below is built from the transmit half only.
    PlatformMoveMemory(&pPhy->SupportedDataRatesValue, &rates, sizeof(rates));
    ULONG n = 0;
    // A zero ends the list, and the length test covers a full array with no zero. Rates 2, 4, 11,
    // 22, 0 give four entries. The rate value serves as its own index, so each entry maps a number
    // to itself, in units of 500 kbit/s.
    while (n < DOT11_RATE_SET_MAX_LENGTH && rates.ucSupportedTxDataRatesValue[n] != 0) {
        UCHAR rate = rates.ucSupportedTxDataRatesValue[n];
        pPhy->DataRateMappingEntries[n].ucDataRateIndex = rate;
        pPhy->DataRateMappingEntries[n].ucDataRateFlag = 0;
        pPhy->DataRateMappingEntries[n].usDataRateValue = rate;
        ++n;
    }
    pPhy->uNumDataRateMappingEntries = n;
}

}  // namespace

NDIS_STATUS N6IniMiniportAttributes(PADAPTER pAd) { return N6SetRegistrationAttributes(pAd); }

NDIS_STATUS N6SetRegistrationAttributes(PADAPTER pAd) {
    NDIS_MINIPORT_ADAPTER_ATTRIBUTES attrs;
    PlatformZeroMemory(&attrs, sizeof(attrs));
    NDIS_MINIPORT_ADAPTER_REGISTRATION_ATTRIBUTES& r = attrs.RegistrationAttributes;
    r.Header.Type = NDIS_OBJECT_TYPE_MINIPORT_ADAPTER_REGISTRATION_ATTRIBUTES;
    r.Header.Revision = 1;
    r.Header.Size = NDIS_SIZEOF_MINIPORT_ADAPTER_REGISTRATION_ATTRIBUTES_REVISION_1;
    // NDIS hands this pointer back as the adapter context of the miniport handlers, so pAd must
    // stay valid until the adapter is halted.
    r.MiniportAdapterContext = pAd;
    r.AttributeFlags = NDIS_MINIPORT_ATTRIBUTES_NDIS_WDM;
    // With this flag Windows does not warn the user when the device is pulled without being
    // stopped first; it is set only if N6UsbReadSafelyRemoveFlag returns nonzero.
    if (N6UsbReadSafelyRemoveFlag(pAd)) r.AttributeFlags |= NDIS_MINIPORT_ATTRIBUTES_SURPRISE_REMOVE_OK;
    r.CheckForHangTimeInSeconds = N6_CHECK_FOR_HANG_SECONDS;
    r.InterfaceType = NdisInterfaceUSB;
    NDIS_STATUS status = NdisMSetMiniportAttributes(pAd->AdapterHandle, &attrs);
    if (status != NDIS_STATUS_SUCCESS) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_INIT, "N6SetRegistrationAttributes failed 0x%x\n",
                 static_cast<unsigned>(status));
    }
    return status;
}

NDIS_STATUS N6InitPhyAttributes(PADAPTER pAd, NDIS_MINIPORT_ADAPTER_NATIVE_802_11_ATTRIBUTES* pAttr) {
    // The supported-PHY block has room for SupportedPhyTypesSize bytes: count, total and the types.
    DOT11_SUPPORTED_PHY_TYPES* pTypes = pAd->pSupportedPhyTypes;
    // The header part is taken off before dividing: with 4-byte types and an 8-byte offset, a
    // 48-byte block has room for (48 - 8) / 4 = 10 types. The subtraction is unsigned, so a size
    // below the offset would wrap to a huge room; the size test below rejects that case before
    // room is used.
    const ULONG room =
        (pAd->SupportedPhyTypesSize - offsetof(DOT11_SUPPORTED_PHY_TYPES, dot11PHYType)) / sizeof(DOT11_PHY_TYPE);
    if (pTypes == nullptr || pAd->SupportedPhyTypesSize < sizeof(DOT11_SUPPORTED_PHY_TYPES) ||
        room < N6_NUM_SUPPORTED_PHYS) {
        return NDIS_STATUS_FAILURE;
    }
    pTypes->uNumOfEntries = N6_NUM_SUPPORTED_PHYS;
    pTypes->uTotalNumOfEntries = room;
    DOT11_PHY_TYPE* pType = pTypes->dot11PHYType;
    for (ULONG i = 0; i < N6_NUM_SUPPORTED_PHYS; ++i) pType[i] = kPhyTypes[i];

    PVOID p = nullptr;
    NDIS_STATUS status = AllocAttr(pAd, &p, N6_NUM_SUPPORTED_PHYS * sizeof(DOT11_PHY_ATTRIBUTES));
    if (status != NDIS_STATUS_SUCCESS) return status;
    auto* pPhys = static_cast<DOT11_PHY_ATTRIBUTES*>(p);
    for (ULONG i = 0; i < N6_NUM_SUPPORTED_PHYS; ++i) FillPhyAttributes(pAd, i, &pPhys[i]);
    // Stored only once the block is complete; until then SupportedPhyAttributes is null and the
    // clean-up skips it. The count stored beside it is also what N6FreeNative80211Records
    // multiplies by the record size, so it has to equal the number allocated: 3 here, or 3276
    // bytes.
    pAttr->SupportedPhyAttributes = pPhys;
    pAttr->NumSupportedPhys = pTypes->uNumOfEntries;
    return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS N6InitExtStaAttributes(PADAPTER pAd, NDIS_MINIPORT_ADAPTER_NATIVE_802_11_ATTRIBUTES* pAttr) {
    PVOID p = nullptr;
    NDIS_STATUS status = AllocAttr(pAd, &p, sizeof(DOT11_EXTSTA_ATTRIBUTES));
    if (status != NDIS_STATUS_SUCCESS) return status;
    auto* pExt = static_cast<DOT11_EXTSTA_ATTRIBUTES*>(p);
    // Hooked into pAttr before any list is built, so that a failure further down leaves a record
    // the clean-up can find.
    pAttr->ExtSTAAttributes = pExt;

    pExt->Header.Type = NDIS_OBJECT_TYPE_DEFAULT;
    pExt->Header.Revision = DOT11_EXTSTA_ATTRIBUTES_REVISION_1;
    pExt->Header.Size = DOT11_SIZEOF_EXTSTA_ATTRIBUTES_REVISION_1;
    pExt->uScanSSIDListSize = 4;
    pExt->uDesiredBSSIDListSize = 1;
    pExt->uDesiredSSIDListSize = 1;
    pExt->uExcludedMacAddressListSize = 4;
    pExt->uPrivacyExemptionListSize = 32;
    pExt->uKeyMappingTableSize = 12;
    pExt->uDefaultKeyTableSize = 4;
    // In bytes: 13 x 8 = 104 bits, matching the WEP104 pairs in the tables.
    pExt->uWEPKeyValueMaxLength = 13;
    pExt->uPMKIDCacheSize = 3;
    pExt->uMaxNumPerSTADefaultKeyTables = 12;
    pExt->bStrictlyOrderedServiceClassImplemented = FALSE;
    pExt->ucSupportedQoSProtocolFlags = DOT11_QOS_PROTOCOL_FLAG_WMM;
    pExt->bSafeModeImplemented = TRUE;
    pExt->uNumSupportedCountryOrRegionStrings = 0;
    pExt->pSupportedCountryOrRegionStrings = nullptr;

    status = CopyPairs(pAd, InfraUnicastAuthCipherPairs, &pExt->pInfraSupportedUcastAlgoPairs,
                       &pExt->uInfraNumSupportedUcastAlgoPairs);
    // Each list is tried only while the status is still good, so the first failure is the one
    // returned and the later lists stay null with a count of 0.
    if (status == NDIS_STATUS_SUCCESS) {
        status = CopyPairs(pAd, InfraMulticastAuthCipherPairs, &pExt->pInfraSupportedMcastAlgoPairs,
                           &pExt->uInfraNumSupportedMcastAlgoPairs);
    }
    if (status == NDIS_STATUS_SUCCESS) {
        status = CopyPairs(pAd, AdhocUnicastAuthCipherPairs, &pExt->pAdhocSupportedUcastAlgoPairs,
                           &pExt->uAdhocNumSupportedUcastAlgoPairs);
    }
    if (status == NDIS_STATUS_SUCCESS) {
        status = CopyPairs(pAd, AdhocMulticastAuthCipherPairs, &pExt->pAdhocSupportedMcastAlgoPairs,
                           &pExt->uAdhocNumSupportedMcastAlgoPairs);
    }
    return status;
}

void N6FreeNative80211Records(NDIS_MINIPORT_ADAPTER_NATIVE_802_11_ATTRIBUTES* pAttr) {
    if (pAttr->SupportedPhyAttributes != nullptr) {
        PlatformFreeMemory(pAttr->SupportedPhyAttributes, pAttr->NumSupportedPhys * sizeof(DOT11_PHY_ATTRIBUTES));
        pAttr->SupportedPhyAttributes = nullptr;
    }
    DOT11_EXTSTA_ATTRIBUTES* pExt = pAttr->ExtSTAAttributes;
    if (pExt != nullptr) {
        FreePairs(&pExt->pInfraSupportedUcastAlgoPairs, &pExt->uInfraNumSupportedUcastAlgoPairs);
        FreePairs(&pExt->pInfraSupportedMcastAlgoPairs, &pExt->uInfraNumSupportedMcastAlgoPairs);
        FreePairs(&pExt->pAdhocSupportedUcastAlgoPairs, &pExt->uAdhocNumSupportedUcastAlgoPairs);
        FreePairs(&pExt->pAdhocSupportedMcastAlgoPairs, &pExt->uAdhocNumSupportedMcastAlgoPairs);
        PlatformFreeMemory(pExt, sizeof(DOT11_EXTSTA_ATTRIBUTES));
        pAttr->ExtSTAAttributes = nullptr;
    }
}

NDIS_STATUS N6SetNative80211Attributes(PADAPTER pAd) {
    NDIS_MINIPORT_ADAPTER_ATTRIBUTES attrs;
    PlatformZeroMemory(&attrs, sizeof(attrs));
    NDIS_MINIPORT_ADAPTER_NATIVE_802_11_ATTRIBUTES& n = attrs.Native_802_11_Attributes;
    SetRevision1Header(pAd, &n.Header, NDIS_OBJECT_TYPE_MINIPORT_ADAPTER_NATIVE_802_11_ATTRIBUTES,
                       NDIS_SIZEOF_MINIPORT_ADAPTER_NATIVE_802_11_ATTRIBUTES_REVISION_1);
    n.OpModeCapability = DOT11_OPERATION_MODE_NETWORK_MONITOR | DOT11_OPERATION_MODE_EXTENSIBLE_STATION;
    n.NumOfTXBuffers = 0;
    n.NumOfRXBuffers = N6_NUM_RX_BUFFERS;
    n.MultiDomainCapabilityImplemented = FALSE;

    NDIS_STATUS status = N6InitPhyAttributes(pAd, &n);
    if (status == NDIS_STATUS_SUCCESS) status = N6InitExtStaAttributes(pAd, &n);
    if (status == NDIS_STATUS_SUCCESS) status = NdisMSetMiniportAttributes(pAd->AdapterHandle, &attrs);
    if (status != NDIS_STATUS_SUCCESS) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_INIT, "N6SetNative80211Attributes failed 0x%x\n",
                 static_cast<unsigned>(status));
    }
    // NDIS has taken its copy (or nothing was handed over): the records are ours to free.
    N6FreeNative80211Records(&n);
    return status;
}

NDIS_STATUS N6SetGeneralAttributes(PADAPTER pAd) {
    NDIS_MINIPORT_ADAPTER_ATTRIBUTES attrs;
    PlatformZeroMemory(&attrs, sizeof(attrs));
    // Lives on the stack and is only pointed to from the attributes, so it must stay in scope
    // until NdisMSetMiniportAttributes returns. Left all zero, its wake-up states are unspecified,
    // which tells NDIS that the device offers no wake-up method.
    NDIS_PNP_CAPABILITIES pmCapabilities;
    PlatformZeroMemory(&pmCapabilities, sizeof(pmCapabilities));

    NDIS_MINIPORT_ADAPTER_GENERAL_ATTRIBUTES& g = attrs.GeneralAttributes;
    SetRevision1Header(pAd, &g.Header, NDIS_OBJECT_TYPE_MINIPORT_ADAPTER_GENERAL_ATTRIBUTES,
                       NDIS_SIZEOF_MINIPORT_ADAPTER_GENERAL_ATTRIBUTES_REVISION_1);
    g.MediaType = NdisMediumNative802_11;
    g.PhysicalMediumType = NdisPhysicalMediumNative802_11;
    g.MtuSize = N6_MTU_SIZE;
    // One nominal figure, 600000000 bit/s or 600 Mbit/s, stands for all four speeds; it does not
    // follow the rate of a link.
    g.MaxXmitLinkSpeed = N6_LINK_SPEED;
    g.XmitLinkSpeed = N6_LINK_SPEED;
    g.MaxRcvLinkSpeed = N6_LINK_SPEED;
    g.RcvLinkSpeed = N6_LINK_SPEED;
    g.MediaConnectState = MediaConnectStateConnected;
    g.MediaDuplexState = MediaDuplexStateFull;
    g.LookaheadSize = N6_LOOKAHEAD_SIZE;
    g.PowerManagementCapabilities = &pmCapabilities;
    g.MacOptions =
        NDIS_MAC_OPTION_COPY_LOOKAHEAD_DATA | NDIS_MAC_OPTION_TRANSFERS_NOT_PEND | NDIS_MAC_OPTION_NO_LOOPBACK;
    g.SupportedPacketFilters = NDIS_PACKET_TYPE_DIRECTED | NDIS_PACKET_TYPE_MULTICAST | NDIS_PACKET_TYPE_ALL_MULTICAST |
                               NDIS_PACKET_TYPE_BROADCAST;
    g.MaxMulticastListSize = N6_MAX_MCAST_LIST_SIZE;
    g.MacAddressLength = MAC_ADDR_LEN;
    // Both addresses must already be in the adapter record, because a zero address would be passed
    // on just the same. NDIS keeps them apart since the address in use may differ from the
    // burned-in one.
    PlatformMoveMemory(g.PermanentMacAddress, pAd->PermanentAddress, MAC_ADDR_LEN);
    PlatformMoveMemory(g.CurrentMacAddress, pAd->CurrentAddress, MAC_ADDR_LEN);
    g.RecvScaleCapabilities = nullptr;
    g.AccessType = NET_IF_ACCESS_BROADCAST;
    g.DirectionType = NET_IF_DIRECTION_SENDRECEIVE;
    g.IfType = IF_TYPE_IEEE80211;
    g.IfConnectorPresent = TRUE;
    g.DataBackFillSize = 0;
    // NDIS reads the list and never writes it.
    g.SupportedOidList = const_cast<PNDIS_OID>(N6SupportedOidList);
    g.SupportedOidListLength = N6_SUPPORTED_OID_LIST_LENGTH;
    NDIS_STATUS status = NdisMSetMiniportAttributes(pAd->AdapterHandle, &attrs);
    if (status != NDIS_STATUS_SUCCESS) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_INIT, "N6SetGeneralAttributes failed 0x%x\n",
                 static_cast<unsigned>(status));
    }
    return status;
}
