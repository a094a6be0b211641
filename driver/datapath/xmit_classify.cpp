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

// Reads bytes of one frame at rising offsets in a single pass over its MDL chain: it keeps the MDL the
// last byte came from, so the classifiers below walk the chain once however many bytes they look at. An
// offset before the kept MDL starts the walk again from the frame's first MDL.
class FrameSniffer {
  public:
    explicit FrameSniffer(PXCU pXcu) {
        if (pXcu == nullptr) return;
        pNb_ = static_cast<PNET_BUFFER>(pXcu->pNetBuffer);
        if (pNb_ == nullptr) return;
        length_ = NET_BUFFER_DATA_LENGTH(pNb_);
        Rewind();
    }

    bool Byte(ULONG Offset, UCHAR* pByte) {
        if (pNb_ == nullptr || pByte == nullptr || Offset >= length_) return false;
        if (Offset < seen_) Rewind();
        while (pMdl_ != nullptr) {
            if (pVa_ == nullptr) return false;
            if (Offset < seen_ + here_) {
                *pByte = pVa_[start_ + (Offset - seen_)];
                return true;
            }
            seen_ += here_;
            Enter(pMdl_->Next, 0);
        }
        return false;
    }

  private:
    void Rewind() {
        seen_ = 0;
        Enter(NET_BUFFER_CURRENT_MDL(pNb_), NET_BUFFER_CURRENT_MDL_OFFSET(pNb_));
    }

    // Makes pMdl the kept MDL; its bytes before Start are not part of the frame.
    void Enter(PMDL pMdl, ULONG Start) {
        pMdl_ = pMdl;
        pVa_ = nullptr;
        start_ = Start;
        here_ = 0;
        if (pMdl == nullptr) return;
        pVa_ = static_cast<PUCHAR>(MmGetSystemAddressForMdlSafe(pMdl, 0));
        const ULONG count = MmGetMdlByteCount(pMdl);
        here_ = Start < count ? count - Start : 0;
    }

    PNET_BUFFER pNb_ = nullptr;
    ULONG length_ = 0;
    PMDL pMdl_ = nullptr;
    PUCHAR pVa_ = nullptr;
    ULONG start_ = 0;
    ULONG here_ = 0;  // the kept MDL's bytes of the frame
    ULONG seen_ = 0;  // the frame's bytes in the MDLs before the kept one
};

// The two helpers below are inlined into the classifiers, so that the sniffer's position stays in registers
// instead of being written back for each call.
// 2 for a frame whose frame-control subtype has the QoS bit; 0 otherwise or when byte 0 cannot be read.
[[gnu::always_inline]] inline ULONG QosShift(FrameSniffer& sniff) {
    UCHAR fc = 0;
    if (!sniff.Byte(0, &fc)) return 0;
    return (fc & 0x80) != 0 ? 2 : 0;
}

[[gnu::always_inline]] inline bool EtherTypeAt(FrameSniffer& sniff, ULONG q, USHORT* pEtherType) {
    UCHAR hi = 0;
    UCHAR lo = 0;
    if (!sniff.Byte(kEtherTypeHigh + q, &hi) || !sniff.Byte(kEtherTypeHigh + 1 + q, &lo)) return false;
    *pEtherType = static_cast<USHORT>(hi << 8 | lo);
    return true;
}

}  // namespace

BOOLEAN N6XmitSniffByteFromNb(PADAPTER pAd, PXCU pXcu, ULONG Offset, UCHAR* pByte) {
    (void)pAd;
    FrameSniffer sniff(pXcu);
    return sniff.Byte(Offset, pByte) ? TRUE : FALSE;
}

BOOLEAN N6XmitCheckEAPFrame(PADAPTER pAd, PXCU pXcu, UCHAR* pPacketType) {
    UCHAR type = kEapolNone;
    if (pPacketType != nullptr) *pPacketType = kEapolNone;
    (void)pAd;
    FrameSniffer sniff(pXcu);
    UCHAR fc = 0;
    if (!sniff.Byte(0, &fc) || ((fc >> 2) & 3) != 2) return FALSE;
    const ULONG q = (fc & 0x80) != 0 ? 2 : 0;
    USHORT etherType = 0;
    if (!EtherTypeAt(sniff, q, &etherType) || etherType != kEtherTypeEapol) return FALSE;
    if (!sniff.Byte(kEapolType + q, &type)) return FALSE;
    if (pPacketType != nullptr) *pPacketType = type;
    return TRUE;
}

BOOLEAN N6XmitCheckDHCPFrame(PADAPTER pAd, PXCU pXcu, USHORT* pEtherType, UCHAR* pbGroupKey, UCHAR* pbIcmpv6) {
    USHORT etherType = 0;
    UCHAR groupKey = 0;
    UCHAR icmpv6 = 0;
    BOOLEAN result = FALSE;
    (void)pAd;
    FrameSniffer sniff(pXcu);
    const ULONG q = QosShift(sniff);
    if (EtherTypeAt(sniff, q, &etherType)) {
        UCHAR a = 0;
        UCHAR b = 0;
        if (etherType == kEtherTypeEapol) {
            if (sniff.Byte(kEapolType + q, &a) && a == kEapolKey && sniff.Byte(kKeyInfoLow + q, &b))
                groupKey = (b & kKeyInfoKeyType) == 0 ? 1 : 0;
        } else if (etherType == kEtherTypeIpv6) {
            if (sniff.Byte(kIpv6NextHeader + q, &a) && a == kIpv6NextHeaderIcmpv6 && sniff.Byte(kIcmpv6Type + q, &b) &&
                b != kIcmpv6EchoRequest && b != kIcmpv6EchoReply) {
                icmpv6 = 1;
                PPORT pPort = pXcu->pPort;
                if (pPort != nullptr && pPort->MPolicy != kMPolicyKeepsAllNodes) pPort->bIcmpv6Sent = 1;
            }
        } else if (etherType == kEtherTypeArp) {
            result = TRUE;
        } else if (etherType == kEtherTypeIpv4) {
            // Ports 68 to 67 of a UDP datagram behind a 20-byte IPv4 header.
            UCHAR protocol = 0;
            if (sniff.Byte(kIpv4Protocol + q, &protocol) && protocol == kIpProtocolUdp &&
                sniff.Byte(kUdpSourceLow + q, &a) && sniff.Byte(kUdpDestinationLow + q, &b))
                result = a == kDhcpClientPort && b == kDhcpServerPort ? TRUE : FALSE;
        }
    }
    if (pEtherType != nullptr) *pEtherType = etherType;
    if (pbGroupKey != nullptr) *pbGroupKey = groupKey;
    if (pbIcmpv6 != nullptr) *pbIcmpv6 = icmpv6;
    return result;
}
