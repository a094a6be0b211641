// The list of OID codes the adapter declares as supported (general attributes, OID_GEN_SUPPORTED_LIST).
#pragma once

#include "platform/ndis/ndis.h"

// 436 entries, 434 codes: OID_GEN_MAXIMUM_LOOKAHEAD and ZEV_OID_N5_SET_WSC_GETPROFILE_COMPLETE stand twice.
constexpr ULONG N6_SUPPORTED_OID_COUNT = 436;
extern const NDIS_OID N6SupportedOidList[N6_SUPPORTED_OID_COUNT];
constexpr ULONG N6_SUPPORTED_OID_LIST_LENGTH = N6_SUPPORTED_OID_COUNT * sizeof(NDIS_OID);
static_assert(N6_SUPPORTED_OID_LIST_LENGTH == 1744);
