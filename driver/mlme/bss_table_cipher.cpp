// The security facts of a BSS entry from the WPA vendor element and the RSN element of its IeData.
#include "driver/frame/platform_memory.h"
#include "driver/mlme/bss_table.h"
#include "driver/sta/ie_parse.h"
#include "driver/sta/sanity.h"
#include "driver/wps/wps.h"

namespace {

constexpr UCHAR kRsnOui[3] = {0x00, 0x0F, 0xAC};
constexpr UCHAR kBrcmOui[3] = {0x00, 0x90, 0x4C};
constexpr ULONG kSuiteLen = 4;

// Cipher suite types of 802.11 (the last byte of a suite selector).
constexpr UCHAR kSuiteWep40 = 1;
constexpr UCHAR kSuiteTkip = 2;
constexpr UCHAR kSuiteCcmp = 4;
constexpr UCHAR kSuiteWep104 = 5;

// The body of one element and a read position in it; every read is bounded by the body's length.
struct ElementReader {
    const UCHAR* p;
    ULONG len;
    ULONG off;
    bool Has(ULONG n) const { return len >= off && len - off >= n; }
};

ULONG PairwiseValue(UCHAR type) {
    switch (type) {
        case kSuiteWep40:
        case kSuiteWep104:
            return DOT11_CIPHER_ALGO_WEP;
        case kSuiteTkip:
            return DOT11_CIPHER_ALGO_TKIP;
        case kSuiteCcmp:
            return DOT11_CIPHER_ALGO_CCMP;
        default:
            return DOT11_CIPHER_ALGO_NONE;
    }
}

// Strength of a pairwise cipher: CCMP above TKIP above WEP above none (the cipher codes do not rank).
int CipherRank(ULONG cipher) {
    switch (cipher) {
        case DOT11_CIPHER_ALGO_CCMP:
            return 3;
        case DOT11_CIPHER_ALGO_TKIP:
            return 2;
        case DOT11_CIPHER_ALGO_WEP:
            return 1;
        default:
            return 0;
    }
}

// The group suite type: GroupCipher, and WepGroupCipher for the two WEP suites.
void ParseGroup(UCHAR type, CIPHER_SUITE_INFO* pInfo, BSS_ENTRY* pBss) {
    switch (type) {
        case kSuiteWep40:
        case kSuiteWep104:
            pInfo->GroupCipher = type;
            pBss->WepGroupCipher = type;
            break;
        case kSuiteTkip:
        case kSuiteCcmp:
            pInfo->GroupCipher = type;
            break;
        default:
            break;
    }
}

// A suite list (16-bit count, then 4-byte suites): each whole suite in turn. A count that runs past the
// element leaves the read position at its end.
template <typename Visit>
void ForEachSuite(ElementReader* r, Visit visit) {
    if (!r->Has(2)) return;
    ULONG count = IeReadLe16(r->p + r->off);
    r->off += 2;
    for (; count != 0 && r->Has(kSuiteLen); --count, r->off += kSuiteLen) visit(r->p + r->off);
    if (count != 0) r->off = r->len;
}

// The pairwise list: the strongest becomes PairCipher, the one it displaced or the last one that was not
// stronger becomes PairCipherAux.
void ParsePairwise(ElementReader* r, CIPHER_SUITE_INFO* pInfo) {
    ForEachSuite(r, [pInfo](const UCHAR* suite) {
        const ULONG v = PairwiseValue(suite[3]);
        if (CipherRank(v) > CipherRank(pInfo->PairCipher)) {
            pInfo->PairCipherAux = pInfo->PairCipher;
            pInfo->PairCipher = v;
        } else {
            pInfo->PairCipherAux = v;
        }
    });
}

void TakeAkm(BSS_ENTRY* pBss, ULONG auth) {
    if (pBss->AuthMode == DOT11_AUTH_ALGO_80211_OPEN)
        pBss->AuthMode = auth;
    else
        pBss->AuthModeAux = auth;
}

// Returns whether the element listed an AKM this driver knows.
bool ParseWpa(BSS_ENTRY* pBss, const UCHAR* pEid) {
    CIPHER_SUITE_INFO* pInfo = &pBss->WpaCipher;
    // Content: OUI and type, version (2), group suite (4), pairwise list, AKM list.
    ElementReader r{pEid + 2, pEid[1], 4 + 2};
    bool akm = false;
    if (r.Has(kSuiteLen)) {
        ParseGroup(r.p[r.off + 3], pInfo, pBss);
        r.off += kSuiteLen;
        ParsePairwise(&r, pInfo);
        ForEachSuite(&r, [pBss, &akm](const UCHAR* suite) {
            if (suite[3] == 1) TakeAkm(pBss, DOT11_AUTH_ALGO_WPA);
            if (suite[3] == 2) TakeAkm(pBss, DOT11_AUTH_ALGO_WPA_PSK);
            akm = akm || suite[3] == 1 || suite[3] == 2;
        });
    }
    if (pBss->BssType == BSS_TYPE_INDEPENDENT) {
        pBss->AuthMode = DOT11_AUTH_ALGO_WPA_NONE;
        pBss->AuthModeAux = DOT11_AUTH_ALGO_WPA_NONE;
        pBss->WepStatus = pInfo->GroupCipher;
        if (pInfo->PairCipherAux == 0) pInfo->PairCipherAux = pInfo->GroupCipher;
    } else {
        pBss->WepStatus = pInfo->PairCipher;
    }
    pInfo->bMixedMode = pInfo->GroupCipher != pInfo->PairCipher ? 1 : 0;
    return akm;
}

// Returns whether the element listed an AKM this driver knows.
bool ParseRsn(BSS_ENTRY* pBss, const UCHAR* pEid) {
    CIPHER_SUITE_INFO* pInfo = &pBss->RsnCipher;
    // Content: version (2), group suite (4), pairwise list, AKM list, capabilities.
    ElementReader r{pEid + 2, pEid[1], 2};
    ParseGroup(r.p[r.off + 3], pInfo, pBss);
    r.off += kSuiteLen;
    ParsePairwise(&r, pInfo);
    bool akm = false;
    ForEachSuite(&r, [pBss, pInfo, &akm](const UCHAR* suite) {
        if (PlatformEqualMemory(suite, kRsnOui, 3) != 1) return;
        akm = akm || suite[3] == 1 || suite[3] == 2 || suite[3] == 5 || suite[3] == 6;
        switch (suite[3]) {
            case 1:
                TakeAkm(pBss, DOT11_AUTH_ALGO_RSNA);
                break;
            case 2:
                TakeAkm(pBss, DOT11_AUTH_ALGO_RSNA_PSK);
                break;
            case 5:
                TakeAkm(pBss, DOT11_AUTH_ALGO_RSNA);
                pInfo->bSha256Akm = 1;
                break;
            case 6:
                TakeAkm(pBss, DOT11_AUTH_ALGO_RSNA_PSK);
                pInfo->bSha256Akm = 1;
                break;
            default:
                break;
        }
    });
    pBss->WepStatus = pInfo->PairCipher;
    pInfo->RsnCapability = r.Has(2) ? IeReadLe16(r.p + r.off) : 0;
    pInfo->bMixedMode = pInfo->GroupCipher != pInfo->PairCipher ? 1 : 0;
    return akm;
}

// An RSN element this parse reads: version 1 and a group suite of the 00-0F-AC OUI.
bool IsRsnV1(const UCHAR* pEid) {
    return pEid[1] >= 2 + kSuiteLen && IeReadLe16(pEid + 2) == 1 && PlatformEqualMemory(pEid + 4, kRsnOui, 3) == 1;
}

}  // namespace

void BssCipherParse(BSS_ENTRY* pBss) {
    if (pBss == nullptr) return;
    WscCheckWPSAP(pBss);
    pBss->WepStatus = pBss->Privacy == 1 ? DOT11_CIPHER_ALGO_WEP : DOT11_CIPHER_ALGO_NONE;
    pBss->AuthMode = DOT11_AUTH_ALGO_80211_OPEN;
    pBss->AuthModeAux = DOT11_AUTH_ALGO_80211_OPEN;
    pBss->WepGroupCipher = 0;
    pBss->bBrcmVendorIe = 0;
    PlatformZeroMemory(&pBss->WpaCipher, sizeof(pBss->WpaCipher));
    PlatformZeroMemory(&pBss->RsnCipher, sizeof(pBss->RsnCipher));

    pBss->bSecurityIeUnreadable = 0;

    // The first well-formed element of each kind decides; a kind none of whose elements can be read, or
    // whose element lists no AKM known here, leaves the network marked, never open.
    const ULONG len = pBss->IeDataLen <= MAX_VIE_LEN ? pBss->IeDataLen : MAX_VIE_LEN;
    const SECURITY_IE_CHOICE choice = IeChooseSecurityIes(pBss->IeData, len, 0);
    bool unreadable = false;
    if (choice.pRsn != nullptr) unreadable = !IeRsnWellFormed(choice.pRsn) || !IsRsnV1(choice.pRsn);
    if (choice.pWpa != nullptr) unreadable = unreadable || !IeWpaWellFormed(choice.pWpa) || choice.pWpa[1] + 2u <= 11;
    IE_CURSOR cursor{pBss->IeData, len, 0};
    const UCHAR* pEid = nullptr;
    while (IeCursorNext(&cursor, &pEid) == IE_NEXT_ELEMENT) {
        if (pEid[0] == IE_VENDOR_SPECIFIC) {
            if (pEid[1] == 7 && IeStartsWith(pEid, kBrcmOui, sizeof(kBrcmOui))) pBss->bBrcmVendorIe = 1;
            if (pEid == choice.pWpa && !unreadable && !ParseWpa(pBss, pEid)) pBss->bSecurityIeUnreadable = 1;
        } else if (pEid == choice.pRsn && !unreadable && !ParseRsn(pBss, pEid)) {
            pBss->bSecurityIeUnreadable = 1;
        }
    }
    if (unreadable) pBss->bSecurityIeUnreadable = 1;
}
