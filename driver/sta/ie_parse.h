// The element walk and the element decoders that the frame checks share. A cursor hands out one whole
// element at a time: its header and its whole content lie inside the frame, or the walk ends as malformed.
#pragma once

#include "driver/frame/platform_memory.h"
#include "driver/mlme/mlme_ie.h"

enum IE_NEXT : UCHAR {
    IE_NEXT_ELEMENT,    // *pEid points at a whole element inside the frame
    IE_NEXT_END,        // the elements ended exactly at the end of the frame
    IE_NEXT_MALFORMED,  // the bytes left do not hold a whole element
};

struct IE_CURSOR {
    const UCHAR* pFrame;
    ULONG Length;  // of the frame
    ULONG Offset;  // of the next element
};

inline IE_NEXT IeCursorNext(IE_CURSOR* pCursor, const UCHAR** ppEid) {
    const ULONG left = pCursor->Length - pCursor->Offset;
    if (left == 0) return IE_NEXT_END;
    if (left < 2) return IE_NEXT_MALFORMED;
    const UCHAR* pEid = pCursor->pFrame + pCursor->Offset;
    if (static_cast<ULONG>(pEid[1]) + 2 > left) return IE_NEXT_MALFORMED;
    pCursor->Offset += static_cast<ULONG>(pEid[1]) + 2;
    *ppEid = pEid;
    return IE_NEXT_ELEMENT;
}

inline USHORT IeReadLe16(const UCHAR* p) { return static_cast<USHORT>(p[0] | (p[1] << 8)); }

constexpr UCHAR QUORIN_OUI[3] = {0x02, 0x5A, 0x71};
constexpr UCHAR PRE_N_HT_OUI[3] = {0x00, 0x90, 0x4C};
constexpr UCHAR WPA_OUI[3] = {0x00, 0x50, 0xF2};
constexpr UCHAR WFA_P2P_OUI_TYPE[4] = {0x50, 0x6F, 0x9A, 0x09};
constexpr UCHAR WMM_PARM_OUI_TYPE[6] = {0x00, 0x50, 0xF2, 0x02, 0x01, 0x01};  // OUI, type, subtype, version
constexpr UCHAR WMM_INFO_OUI_TYPE[6] = {0x00, 0x50, 0xF2, 0x02, 0x00, 0x01};
constexpr UCHAR WPA_OUI_TYPE_WSC = 0x04;
constexpr UCHAR WPA_OUI_TYPE_5 = 0x05;
constexpr UCHAR PRE_N_TYPE_HT_CAP = 0x33;
constexpr UCHAR PRE_N_TYPE_ADD_HT = 0x34;
constexpr UCHAR WMM_PARM_IE_LEN = 24;
constexpr UCHAR WMM_INFO_IE_LEN = 7;
constexpr UCHAR QUORIN_IE_LEN = 7;
constexpr UCHAR VENDOR_IE_MIN_LEN = 4;  // OUI and type

// True when the element's content starts with the given bytes (the content holds at least that many).
inline bool IeStartsWith(const UCHAR* pEid, const UCHAR* pPrefix, ULONG PrefixLen) {
    return pEid[1] >= PrefixLen && PlatformEqualMemory(pEid + 2, pPrefix, PrefixLen) == 1;
}

// The flags of the vendor element with OUI 02-5A-71 (length 7): the byte after the OUI, sign-extended, or
// 0xF0000000 when that byte is 0.
inline ULONG IeQuorinFlags(const UCHAR* pEid) {
    const UCHAR b = pEid[2 + 3];
    return b == 0 ? 0xF0000000u : static_cast<ULONG>(static_cast<LONG>(static_cast<CHAR>(b)));
}

// The EDCA set of a WMM parameter element (content of 24 bytes): the QoS info, then four access-category
// records, each placed by its ACI.
inline void IeParseWmmParameter(const UCHAR* pEid, EDCA_PARM* pEdca) {
    const UCHAR* c = pEid + 2;
    const UCHAR qosInfo = c[6];
    pEdca->bValid = TRUE;
    pEdca->EdcaUpdateCount = qosInfo & 0x0F;
    pEdca->bAPSDCapable = (qosInfo & 0x80) ? TRUE : FALSE;
    for (ULONG i = 0; i < 4; ++i) {
        const UCHAR* ac = c + 8 + 4 * i;
        const ULONG aci = (ac[0] >> 5) & 0x3;
        pEdca->bACM[aci] = (ac[0] & 0x10) ? TRUE : FALSE;
        pEdca->Aifsn[aci] = ac[0] & 0x0F;
        pEdca->Cwmin[aci] = ac[1] & 0x0F;
        pEdca->Cwmax[aci] = ac[1] >> 4;
        pEdca->Txop[aci] = IeReadLe16(ac + 2);
    }
}

// The EDCA set that a WMM information element (content of 7 bytes) stands for: its QoS info with the
// default parameters of each access category.
inline void IeParseWmmInfo(const UCHAR* pEid, EDCA_PARM* pEdca) {
    static constexpr UCHAR aifsn[4] = {7, 3, 2, 2};
    static constexpr UCHAR cwmin[4] = {4, 4, 3, 2};
    static constexpr UCHAR cwmax[4] = {10, 10, 10, 9};
    static constexpr USHORT txop[4] = {0, 0, 94, 47};
    const UCHAR qosInfo = pEid[2 + 6];
    pEdca->bValid = TRUE;
    pEdca->EdcaUpdateCount = qosInfo & 0x0F;
    pEdca->bAPSDCapable = (qosInfo & 0x80) ? TRUE : FALSE;
    for (ULONG i = 0; i < 4; ++i) {
        pEdca->Aifsn[i] = aifsn[i];
        pEdca->Cwmin[i] = cwmin[i];
        pEdca->Cwmax[i] = cwmax[i];
        pEdca->Txop[i] = txop[i];
        pEdca->bACM[i] = FALSE;
    }
}

inline bool IsHtPhyMode(UCHAR PhyMode) { return PhyMode >= 5 && PhyMode <= 12; }

constexpr UCHAR WPA_IE_OUI_TYPE[4] = {0x00, 0x50, 0xF2, 0x01};  // the WPA vendor element

// True for a WPA vendor element (OUI 00-50-F2, type 1).
inline bool IeIsWpa(const UCHAR* pEid) {
    return pEid[0] == IE_VENDOR_SPECIFIC && IeStartsWith(pEid, WPA_IE_OUI_TYPE, sizeof(WPA_IE_OUI_TYPE));
}

// The suite fields of a WPA or RSN element from off on, each optional from the end: group suite, pairwise
// list, AKM list, capabilities and, for RSN, the PMKID list and the group management suite. True when the
// content ends at the end of one of them (bytes past the last are a later extension); false when it ends
// inside a field or a count runs past it.
inline bool IeSuiteFieldsWellFormed(const UCHAR* c, ULONG len, ULONG off, bool rsn) {
    auto fixed = [&](ULONG n) {
        if (len - off < n) return false;
        off += n;
        return true;
    };
    auto list = [&](ULONG itemLen) {
        if (len - off < 2) return false;
        const ULONG count = IeReadLe16(c + off);
        off += 2;
        if ((len - off) / itemLen < count) return false;
        off += count * itemLen;
        return true;
    };
    if (off == len) return true;
    if (!fixed(4)) return false;  // group suite
    if (off == len) return true;
    if (!list(4)) return false;  // pairwise suites
    if (off == len) return true;
    if (!list(4)) return false;  // AKM suites
    if (off == len) return true;
    if (!fixed(2)) return false;  // capabilities
    if (!rsn || off == len) return true;
    if (!list(16)) return false;  // PMKIDs
    if (off == len) return true;
    return fixed(4);  // group management suite
}

// An RSN element of version 1 whose fields all end inside it.
inline bool IeRsnWellFormed(const UCHAR* pEid) {
    const ULONG len = pEid[1];
    return pEid[0] == IE_RSN && len >= 2 && IeReadLe16(pEid + 2) == 1 &&
           IeSuiteFieldsWellFormed(pEid + 2, len, 2, true);
}

// A WPA vendor element of version 1 whose fields all end inside it.
inline bool IeWpaWellFormed(const UCHAR* pEid) {
    const ULONG len = pEid[1];
    return IeIsWpa(pEid) && len >= 6 && IeReadLe16(pEid + 6) == 1 && IeSuiteFieldsWellFormed(pEid + 2, len, 6, false);
}

// The security elements a network is listed and judged by: of each kind (RSN, WPA) the first well-formed
// one; when none of a kind is well-formed, the first of that kind, so that a network whose only element of
// that kind is truncated still shows it asks for a security it does not describe. nullptr: none of the
// kind. The walk ends where the elements stop being whole.
struct SECURITY_IE_CHOICE {
    const UCHAR* pRsn;
    const UCHAR* pWpa;
};
inline SECURITY_IE_CHOICE IeChooseSecurityIes(const UCHAR* pIes, ULONG Length, ULONG Offset) {
    SECURITY_IE_CHOICE choice{nullptr, nullptr};
    bool rsnGood = false;
    bool wpaGood = false;
    IE_CURSOR cursor{pIes, Length, Offset};
    const UCHAR* pEid = nullptr;
    while (IeCursorNext(&cursor, &pEid) == IE_NEXT_ELEMENT) {
        if (pEid[0] == IE_RSN && !rsnGood) {
            rsnGood = IeRsnWellFormed(pEid);
            if (rsnGood || choice.pRsn == nullptr) choice.pRsn = pEid;
        } else if (IeIsWpa(pEid) && !wpaGood) {
            wpaGood = IeWpaWellFormed(pEid);
            if (wpaGood || choice.pWpa == nullptr) choice.pWpa = pEid;
        }
    }
    return choice;
}

// True when the element is an RSN or WPA element other than the chosen one of its kind (left out).
inline bool IeIsSurplusSecurityIe(const UCHAR* pEid, const SECURITY_IE_CHOICE& Choice) {
    if (pEid[0] == IE_RSN) return pEid != Choice.pRsn;
    if (IeIsWpa(pEid)) return pEid != Choice.pWpa;
    return false;
}
