// The miniport attributes the initialize handler reports to NDIS: registration (first, right after the
// adapter record exists), then native 802.11 and general (once the efuse address is known). Each record is
// built on the stack or in pool blocks tagged "18KX" and handed to NdisMSetMiniportAttributes; the pool
// blocks are freed again before the function returns, whatever happened. PASSIVE_LEVEL, initialize only.
#pragma once

#include "driver/frame/adapter.h"
#include "platform/ndis/dot11_attrs.h"

// The registration attributes; their status.
NDIS_STATUS N6IniMiniportAttributes(PADAPTER pAd);
NDIS_STATUS N6SetRegistrationAttributes(PADAPTER pAd);
// PHY and extensible-station records, then the native 802.11 attributes; a failure while building the
// records is returned without calling NDIS.
NDIS_STATUS N6SetNative80211Attributes(PADAPTER pAd);
NDIS_STATUS N6SetGeneralAttributes(PADAPTER pAd);

// Replaces the supported-PHY list by HR/DSSS, ERP and HT and builds one PHY attribute record per type in
// one pool block (NumSupportedPhys x 1092 bytes), stored in pAttr. NDIS_STATUS_RESOURCES without memory.
NDIS_STATUS N6InitPhyAttributes(PADAPTER pAd, NDIS_MINIPORT_ADAPTER_NATIVE_802_11_ATTRIBUTES* pAttr);
// Builds the extensible-station record and its four pair lists, each in a pool block of its own, stored in
// pAttr. On a failure the blocks made so far stay in the record for N6FreeNative80211Records.
NDIS_STATUS N6InitExtStaAttributes(PADAPTER pAd, NDIS_MINIPORT_ADAPTER_NATIVE_802_11_ATTRIBUTES* pAttr);
// Frees every block the two functions above left in pAttr and clears the pointers.
void N6FreeNative80211Records(NDIS_MINIPORT_ADAPTER_NATIVE_802_11_ATTRIBUTES* pAttr);

// The supported authentication/cipher pairs (constant): the extensible-station attributes copy them and the
// supported-pair queries report them.
constexpr ULONG INFRA_UNICAST_AUTH_CIPHER_PAIR_COUNT = 15;
constexpr ULONG INFRA_MULTICAST_AUTH_CIPHER_PAIR_COUNT = 23;
constexpr ULONG ADHOC_AUTH_CIPHER_PAIR_COUNT = 5;
extern const DOT11_AUTH_CIPHER_PAIR InfraUnicastAuthCipherPairs[INFRA_UNICAST_AUTH_CIPHER_PAIR_COUNT];
extern const DOT11_AUTH_CIPHER_PAIR InfraMulticastAuthCipherPairs[INFRA_MULTICAST_AUTH_CIPHER_PAIR_COUNT];
extern const DOT11_AUTH_CIPHER_PAIR AdhocUnicastAuthCipherPairs[ADHOC_AUTH_CIPHER_PAIR_COUNT];
extern const DOT11_AUTH_CIPHER_PAIR AdhocMulticastAuthCipherPairs[ADHOC_AUTH_CIPHER_PAIR_COUNT];

// Values the records carry.
constexpr ULONG N6_NUM_SUPPORTED_PHYS = 3;
constexpr ULONG N6_NUM_RX_BUFFERS = 128;
constexpr ULONG N6_MTU_SIZE = 2318;
constexpr ULONG64 N6_LINK_SPEED = 600000000;
constexpr ULONG N6_LOOKAHEAD_SIZE = 220;
constexpr ULONG N6_MAX_MCAST_LIST_SIZE = 32;
constexpr ULONG N6_CHECK_FOR_HANG_SECONDS = 6;
