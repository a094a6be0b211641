// The miniport attributes an adapter reports: checked as NDIS checks them and copied deep for the host.
#include <cstring>
#include <map>
#include <mutex>

#include "platform/ndis/dot11_attrs.h"
#include "platform/ndis/ndis_attrs_internal.h"
#include "platform/ndis/ndis_host.h"

namespace {

// Bounds on what a record may point to; beyond them the record is taken as corrupt.
constexpr ULONG kMaxPhys = 64;
// Applies to each of the four algorithm pair lists separately, not to their sum: 256 entries in
// every list pass, 257 in any one of them reject the whole record.
constexpr ULONG kMaxPairs = 256;
// Measured in bytes, as SupportedOidListLength is: 65536 bytes of 4-byte OIDs make at most 16384
// entries.
constexpr ULONG kMaxOidListLength = 64 * 1024;
constexpr ULONG kOpModeExtSta = 0x00000004;

// One mutex guards both maps. The forced failures are keyed by attribute type alone, so an entry
// there applies to every adapter handle.
struct State {
    std::mutex mu;
    std::map<NDIS_HANDLE, kxsim::NdisAdapterAttributes> byHandle;
    std::map<UCHAR, NDIS_STATUS> failures;
};
// Allocated on first use and never freed, so the state stays usable while other static objects are
// being destroyed.
State& S() {
    static auto* s = new State;
    return *s;
}

// The type must match exactly, while revision and size are minimums, so a record of a later,
// larger revision also passes.
bool HeaderAtLeast(const NDIS_OBJECT_HEADER& h, UCHAR type, USHORT size) {
    return h.Type == type && h.Revision >= 1 && h.Size >= size;
}

// Empties the output first, so a failed copy leaves no old entries in it. A count of 0 succeeds
// even with a null source; otherwise the source must be non-null and the count within the limit.
// Elements are copied as they stand, without following pointers inside them.
template <typename T>
bool CopyArray(const T* src, ULONG count, ULONG maxCount, std::vector<T>* out) {
    out->clear();
    if (count == 0) return true;
    if (src == nullptr || count > maxCount) return false;
    out->assign(src, src + count);
    return true;
}

// Does all its checks before it touches the record, so a rejected call keeps whatever general
// attributes were stored earlier.
NDIS_STATUS RecordGeneral(const NDIS_MINIPORT_ADAPTER_GENERAL_ATTRIBUTES& g, kxsim::NdisAdapterAttributes* r) {
    if (!HeaderAtLeast(g.Header, NDIS_OBJECT_TYPE_MINIPORT_ADAPTER_GENERAL_ATTRIBUTES,
                       NDIS_SIZEOF_MINIPORT_ADAPTER_GENERAL_ATTRIBUTES_REVISION_1) ||
        g.MacAddressLength > NDIS_MAX_PHYS_ADDRESS_LENGTH || g.SupportedOidListLength % sizeof(NDIS_OID) != 0 ||
        g.SupportedOidListLength > kMaxOidListLength) {
        return NDIS_STATUS_INVALID_PARAMETER;
    }
    // The list length is in bytes and was checked to be a whole number of OIDs: 12 bytes give 3
    // entries, 10 bytes have already been refused.
    std::vector<NDIS_OID> oids;
    if (!CopyArray(g.SupportedOidList, g.SupportedOidListLength / sizeof(NDIS_OID), kMaxOidListLength, &oids)) {
        return NDIS_STATUS_INVALID_PARAMETER;
    }
    r->hasGeneral = true;
    r->general = g;
    // These still point into the caller's memory, which need only last for this call. They are
    // cleared so that the host reads the copies beside them instead.
    r->general.PowerManagementCapabilities = nullptr;
    r->general.RecvScaleCapabilities = nullptr;
    r->general.SupportedOidList = nullptr;
    r->hasPowerManagementCapabilities = g.PowerManagementCapabilities != nullptr;
    r->powerManagementCapabilities =
        g.PowerManagementCapabilities ? *g.PowerManagementCapabilities : NDIS_PNP_CAPABILITIES{};
    r->supportedOids = std::move(oids);
    return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS RecordNative(const NDIS_MINIPORT_ADAPTER_NATIVE_802_11_ATTRIBUTES& n, kxsim::NdisAdapterAttributes* r) {
    if (!HeaderAtLeast(n.Header, NDIS_OBJECT_TYPE_MINIPORT_ADAPTER_NATIVE_802_11_ATTRIBUTES,
                       NDIS_SIZEOF_MINIPORT_ADAPTER_NATIVE_802_11_ATTRIBUTES_REVISION_1)) {
        return NDIS_STATUS_INVALID_PARAMETER;
    }
    // Everything is gathered in this scratch record and moved into the real one only after the
    // last check, so a bad list found late cannot leave a half-updated adapter.
    kxsim::NdisAdapterAttributes c;
    if (!CopyArray(n.SupportedPhyAttributes, n.NumSupportedPhys, kMaxPhys, &c.phyAttributes)) {
        return NDIS_STATUS_INVALID_PARAMETER;
    }
    // The PHY entries carry headers and counts of their own. A reader may use those counts to walk
    // the fixed-size arrays inside each entry, so they are bounded here.
    for (const DOT11_PHY_ATTRIBUTES& p : c.phyAttributes) {
        if (!HeaderAtLeast(p.Header, NDIS_OBJECT_TYPE_DEFAULT, DOT11_SIZEOF_PHY_ATTRIBUTES_REVISION_1) ||
            p.uNumberSupportedPowerLevels > DOT11_MAX_TX_POWER_LEVELS ||
            p.uNumDataRateMappingEntries > DOT11_RATE_SET_MAX_LENGTH) {
            return NDIS_STATUS_INVALID_PARAMETER;
        }
    }
    // The rule runs one way: claiming the capability requires the attributes, but attributes
    // supplied without the capability bit are still checked and kept.
    if ((n.OpModeCapability & kOpModeExtSta) != 0 && n.ExtSTAAttributes == nullptr) {
        return NDIS_STATUS_INVALID_PARAMETER;
    }
    if (n.ExtSTAAttributes != nullptr) {
        const DOT11_EXTSTA_ATTRIBUTES& e = *n.ExtSTAAttributes;
        if (!HeaderAtLeast(e.Header, NDIS_OBJECT_TYPE_DEFAULT, DOT11_SIZEOF_EXTSTA_ATTRIBUTES_REVISION_1) ||
            (e.uNumSupportedCountryOrRegionStrings != 0 && e.pSupportedCountryOrRegionStrings == nullptr) ||
            !CopyArray(e.pInfraSupportedUcastAlgoPairs, e.uInfraNumSupportedUcastAlgoPairs, kMaxPairs,
                       &c.infraUcastPairs) ||
            !CopyArray(e.pInfraSupportedMcastAlgoPairs, e.uInfraNumSupportedMcastAlgoPairs, kMaxPairs,
                       &c.infraMcastPairs) ||
            !CopyArray(e.pAdhocSupportedUcastAlgoPairs, e.uAdhocNumSupportedUcastAlgoPairs, kMaxPairs,
                       &c.adhocUcastPairs) ||
            !CopyArray(e.pAdhocSupportedMcastAlgoPairs, e.uAdhocNumSupportedMcastAlgoPairs, kMaxPairs,
                       &c.adhocMcastPairs)) {
            return NDIS_STATUS_INVALID_PARAMETER;
        }
        c.hasExtSta = true;
        c.extSta = e;
        // The country strings are not copied, only their count survives in extSta, so a reader
        // must not use that count to index this null pointer.
        c.extSta.pSupportedCountryOrRegionStrings = nullptr;
        c.extSta.pInfraSupportedUcastAlgoPairs = nullptr;
        c.extSta.pInfraSupportedMcastAlgoPairs = nullptr;
        c.extSta.pAdhocSupportedUcastAlgoPairs = nullptr;
        c.extSta.pAdhocSupportedMcastAlgoPairs = nullptr;
    }
    r->hasNative80211 = true;
    r->native80211 = n;
    r->native80211.SupportedPhyAttributes = nullptr;
    r->native80211.ExtSTAAttributes = nullptr;
    r->phyAttributes = std::move(c.phyAttributes);
    // Overwrites unconditionally: a new native record without ExtSTA attributes clears the flag
    // and the four pair lists left by an earlier one.
    r->hasExtSta = c.hasExtSta;
    r->extSta = c.extSta;
    r->infraUcastPairs = std::move(c.infraUcastPairs);
    r->infraMcastPairs = std::move(c.infraMcastPairs);
    r->adhocUcastPairs = std::move(c.adhocUcastPairs);
    r->adhocMcastPairs = std::move(c.adhocMcastPairs);
    return NDIS_STATUS_SUCCESS;
}

}  // namespace

namespace kxsim {

// A forced failure is returned before the record is examined or stored. Otherwise the type in the
// header, which the attribute structures share as their first member, picks the one to read.
NDIS_STATUS NdisRecordMiniportAttributes(NDIS_HANDLE handle, const NDIS_MINIPORT_ADAPTER_ATTRIBUTES* a) {
    std::lock_guard<std::mutex> lk(S().mu);
    auto f = S().failures.find(a->Header.Type);
    if (f != S().failures.end()) return f->second;
    switch (a->Header.Type) {
        case NDIS_OBJECT_TYPE_MINIPORT_ADAPTER_REGISTRATION_ATTRIBUTES: {
            const NDIS_MINIPORT_ADAPTER_REGISTRATION_ATTRIBUTES& reg = a->RegistrationAttributes;
            if (!HeaderAtLeast(reg.Header, NDIS_OBJECT_TYPE_MINIPORT_ADAPTER_REGISTRATION_ATTRIBUTES,
                               NDIS_SIZEOF_MINIPORT_ADAPTER_REGISTRATION_ATTRIBUTES_REVISION_1)) {
                return NDIS_STATUS_INVALID_PARAMETER;
            }
            // Registration starts the adapter's record over, dropping general and native
            // attributes stored before it, so it has to come first. A registration that fails the
            // header check leaves the old record alone.
            NdisAdapterAttributes fresh;
            fresh.hasRegistration = true;
            fresh.registration = reg;
            fresh.registrationContext = reg.MiniportAdapterContext;
            fresh.registration.MiniportAdapterContext = nullptr;
            S().byHandle[handle] = std::move(fresh);
            return NDIS_STATUS_SUCCESS;
        }
        case NDIS_OBJECT_TYPE_MINIPORT_ADAPTER_GENERAL_ATTRIBUTES:
            // Indexing creates an empty record for an unknown handle, even when the attributes are
            // then refused.
            return RecordGeneral(a->GeneralAttributes, &S().byHandle[handle]);
        case NDIS_OBJECT_TYPE_MINIPORT_ADAPTER_NATIVE_802_11_ATTRIBUTES:
            return RecordNative(a->Native_802_11_Attributes, &S().byHandle[handle]);
        default:
            return NDIS_STATUS_INVALID_PARAMETER;
    }
}

void NdisResetMiniportAttributes() {
    std::lock_guard<std::mutex> lk(S().mu);
    S().byHandle.clear();
    S().failures.clear();
}

// Returns a copy taken under the lock, so later reports do not change what the caller holds. An
// unknown handle yields a default record with nothing set.
NdisAdapterAttributes NdisHostAttributes(NDIS_HANDLE handle) {
    std::lock_guard<std::mutex> lk(S().mu);
    auto it = S().byHandle.find(handle);
    return it == S().byHandle.end() ? NdisAdapterAttributes{} : it->second;
}

// The forced status stays in effect for each later report of this type until it is set to success
// or everything is reset.
void NdisHostFailAttributes(UCHAR type, NDIS_STATUS status) {
    std::lock_guard<std::mutex> lk(S().mu);
    if (status == NDIS_STATUS_SUCCESS) {
        S().failures.erase(type);
    } else {
        S().failures[type] = status;
    }
}

}  // namespace kxsim
