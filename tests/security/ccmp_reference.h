// The CCMP nonce and AAD of a frame as IEEE 802.11 defines them, written from the standard for the tests
// (an oracle independent of the driver's own block builders): nonce {flags, A2, PN5..PN0}; AAD {FC with
// the data subtype bits, Retry, PwrMgt and MoreData masked and Protected set, A1, A2, A3, SC & 0x000F,
// [A4], [QC & 0x000F]}. Management frames keep their subtype and set the nonce's management bit.
#pragma once

#include <cstdint>
#include <vector>

namespace kxtest {

struct CcmpNonceAad {
    std::vector<uint8_t> nonce;
    std::vector<uint8_t> aad;
};

// pn holds PN0..PN5.
inline CcmpNonceAad CcmpReference(const std::vector<uint8_t>& header, const uint8_t* pn, bool management) {
    const bool four = (header[1] & 3) == 3;
    const bool qos = !management && (header[0] & 0x0C) == 0x08 && (header[0] & 0x80) && !(header[0] & 0x40);
    const size_t qosOffset = four ? 30 : 24;
    CcmpNonceAad r;
    r.aad.reserve(32);
    r.aad.push_back(static_cast<uint8_t>(management ? header[0] : header[0] & 0x8F));
    r.aad.push_back(static_cast<uint8_t>((header[1] & 0xC7) | 0x40));
    r.aad.insert(r.aad.end(), header.begin() + 4, header.begin() + 22);
    r.aad.push_back(header[22] & 0x0F);
    r.aad.push_back(0);
    if (four) r.aad.insert(r.aad.end(), header.begin() + 24, header.begin() + 30);
    if (qos) {
        r.aad.push_back(header[qosOffset] & 0x0F);
        r.aad.push_back(0);
    }
    r.nonce.reserve(13);
    r.nonce.push_back(static_cast<uint8_t>(management ? 0x10 : (qos ? header[qosOffset] & 0x0F : 0)));
    r.nonce.insert(r.nonce.end(), header.begin() + 10, header.begin() + 16);
    for (int i = 5; i >= 0; --i) r.nonce.push_back(pn[i]);
    return r;
}

}  // namespace kxtest
