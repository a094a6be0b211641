// pennoc's frame classifiers of the transmit path: they read single bytes of a frame that lies scattered
// over the MDLs of its NET_BUFFER. Offsets count from the first byte of the 802.11 header; a QoS data
// frame moves every offset after the header by 2; the frame is taken to carry an 8-byte LLC/SNAP header.
#include "driver/datapath/n6_xmit.h"
#include "driver/datapath/tx_unit.h"
#include "driver/frame/port.h"

namespace {

constexpr USHORT kEtherTypeEapol = 0x888E;
constexpr USHORT kEtherTypeIpv6 = 0x86DD;
constexpr USHORT kEtherTypeArp = 0x0806;
constexpr USHORT kEtherTypeIpv4 = 0x0800;
constexpr UCHAR kIpProtocolUdp = 17;
constexpr UCHAR kEapolNone = 5;
constexpr UCHAR kEapolKey = 3;
constexpr UCHAR kKeyInfoKeyType = 0x08;  // low byte of the Key Information field
constexpr UCHAR kIpv6NextHeaderIcmpv6 = 58;
constexpr UCHAR kIcmpv6EchoRequest = 128;
constexpr UCHAR kIcmpv6EchoReply = 129;
constexpr UCHAR kDhcpClientPort = 68;
constexpr UCHAR kDhcpServerPort = 67;
constexpr ULONG kMPolicyKeepsAllNodes = 1;

// Offsets (non-QoS frame).
constexpr ULONG kEtherTypeHigh = 30;
constexpr ULONG kEapolType = 33;
constexpr ULONG kKeyInfoLow = 38;
constexpr ULONG kIpv6NextHeader = 38;
constexpr ULONG kIcmpv6Type = 72;
constexpr ULONG kIpv4Protocol = 41;
constexpr ULONG kUdpSourceLow = 53;
constexpr ULONG kUdpDestinationLow = 55;

// 2 for a frame whose frame-control subtype has the QoS bit; 0 otherwise or when byte 0 cannot be read.
ULONG QosShift(PADAPTER pAd, PXCU pXcu) {
    UCHAR fc = 0;
    if (!N6XmitSniffByteFromNb(pAd, pXcu, 0, &fc)) return 0;
    return (fc & 0x80) != 0 ? 2 : 0;
}

bool EtherTypeAt(PADAPTER pAd, PXCU pXcu, ULONG q, USHORT* pEtherType) {
    UCHAR hi = 0;
    UCHAR lo = 0;
    if (!N6XmitSniffByteFromNb(pAd, pXcu, kEtherTypeHigh + q, &hi) ||
        !N6XmitSniffByteFromNb(pAd, pXcu, kEtherTypeHigh + 1 + q, &lo))
        return false;
    *pEtherType = static_cast<USHORT>(hi << 8 | lo);
    return true;
}

}  // namespace

BOOLEAN N6XmitSniffByteFromNb(PADAPTER pAd, PXCU pXcu, ULONG Offset, UCHAR* pByte) {
    (void)pAd;
    if (pXcu == nullptr || pByte == nullptr) return FALSE;
    auto* pNb = static_cast<PNET_BUFFER>(pXcu->pNetBuffer);
    if (pNb == nullptr || Offset >= NET_BUFFER_DATA_LENGTH(pNb)) return FALSE;
    ULONG seen = 0;
    ULONG start = NET_BUFFER_CURRENT_MDL_OFFSET(pNb);
    for (PMDL pMdl = NET_BUFFER_CURRENT_MDL(pNb); pMdl != nullptr; pMdl = pMdl->Next, start = 0) {
        auto* pVa = static_cast<PUCHAR>(MmGetSystemAddressForMdlSafe(pMdl, 0));
        if (pVa == nullptr) return FALSE;
        const ULONG count = MmGetMdlByteCount(pMdl);
        if (start >= count) continue;
        const ULONG here = count - start;
        if (Offset < seen + here) {
            *pByte = pVa[start + (Offset - seen)];
            return TRUE;
        }
        seen += here;
    }
    return FALSE;
}

BOOLEAN N6XmitCheckEAPFrame(PADAPTER pAd, PXCU pXcu, UCHAR* pPacketType) {
    UCHAR type = kEapolNone;
    if (pPacketType != nullptr) *pPacketType = kEapolNone;
    UCHAR fc = 0;
    if (!N6XmitSniffByteFromNb(pAd, pXcu, 0, &fc) || ((fc >> 2) & 3) != 2) return FALSE;
    const ULONG q = (fc & 0x80) != 0 ? 2 : 0;
    USHORT etherType = 0;
    if (!EtherTypeAt(pAd, pXcu, q, &etherType) || etherType != kEtherTypeEapol) return FALSE;
    if (!N6XmitSniffByteFromNb(pAd, pXcu, kEapolType + q, &type)) return FALSE;
    if (pPacketType != nullptr) *pPacketType = type;
    return TRUE;
}

BOOLEAN N6XmitCheckDHCPFrame(PADAPTER pAd, PXCU pXcu, USHORT* pEtherType, UCHAR* pbGroupKey, UCHAR* pbIcmpv6) {
    USHORT etherType = 0;
    UCHAR groupKey = 0;
    UCHAR icmpv6 = 0;
    BOOLEAN result = FALSE;
    const ULONG q = QosShift(pAd, pXcu);
    if (EtherTypeAt(pAd, pXcu, q, &etherType)) {
        UCHAR a = 0;
        UCHAR b = 0;
        if (etherType == kEtherTypeEapol) {
            if (N6XmitSniffByteFromNb(pAd, pXcu, kEapolType + q, &a) && a == kEapolKey &&
                N6XmitSniffByteFromNb(pAd, pXcu, kKeyInfoLow + q, &b))
                groupKey = (b & kKeyInfoKeyType) == 0 ? 1 : 0;
        } else if (etherType == kEtherTypeIpv6) {
            if (N6XmitSniffByteFromNb(pAd, pXcu, kIpv6NextHeader + q, &a) && a == kIpv6NextHeaderIcmpv6 &&
                N6XmitSniffByteFromNb(pAd, pXcu, kIcmpv6Type + q, &b) && b != kIcmpv6EchoRequest &&
                b != kIcmpv6EchoReply) {
                icmpv6 = 1;
                PPORT pPort = pXcu->pPort;
                if (pPort != nullptr && pPort->MPolicy != kMPolicyKeepsAllNodes) pPort->bIcmpv6Sent = 1;
            }
        } else if (etherType == kEtherTypeArp) {
            result = TRUE;
        } else if (etherType == kEtherTypeIpv4) {
            // Ports 68 to 67 of a UDP datagram behind a 20-byte IPv4 header.
            UCHAR protocol = 0;
            if (N6XmitSniffByteFromNb(pAd, pXcu, kIpv4Protocol + q, &protocol) && protocol == kIpProtocolUdp &&
                N6XmitSniffByteFromNb(pAd, pXcu, kUdpSourceLow + q, &a) &&
                N6XmitSniffByteFromNb(pAd, pXcu, kUdpDestinationLow + q, &b))
                result = a == kDhcpClientPort && b == kDhcpServerPort ? TRUE : FALSE;
        }
    }
    if (pEtherType != nullptr) *pEtherType = etherType;
    if (pbGroupKey != nullptr) *pbGroupKey = groupKey;
    if (pbIcmpv6 != nullptr) *pbIcmpv6 = icmpv6;
    return result;
}
