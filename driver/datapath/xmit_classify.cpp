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

// The frame's bytes in its first MDL, read in place: most frames have every byte the classifiers look at
// there. A byte past them is not read; the reader notes that the answer needs the walk of the chain.
class FirstMdlReader {
  public:
    explicit FirstMdlReader(PXCU pXcu) {
        auto* pNb = pXcu != nullptr ? static_cast<PNET_BUFFER>(pXcu->pNetBuffer) : nullptr;
        if (pNb == nullptr) return;
        PMDL pMdl = NET_BUFFER_CURRENT_MDL(pNb);
        if (pMdl == nullptr) return;
        auto* pVa = static_cast<PUCHAR>(MmGetSystemAddressForMdlSafe(pMdl, 0));
        const ULONG start = NET_BUFFER_CURRENT_MDL_OFFSET(pNb);
        const ULONG count = MmGetMdlByteCount(pMdl);
        if (pVa == nullptr || start >= count) return;
        const ULONG length = NET_BUFFER_DATA_LENGTH(pNb);
        p_ = pVa + start;
        window_ = count - start < length ? count - start : length;
    }

    bool Byte(ULONG Offset, UCHAR* pByte) {
        if (Offset < window_) {
            *pByte = p_[Offset];
            return true;
        }
        beyond_ = true;
        return false;
    }
    // A byte was asked for that is not in the first MDL: what was read tells nothing.
    bool Beyond() const { return beyond_; }

  private:
    const UCHAR* p_ = nullptr;
    ULONG window_ = 0;
    bool beyond_ = false;
};

// The two helpers below are inlined into the classifiers, so that the reader's position stays in registers
// instead of being written back for each call.
// 2 for a frame whose frame-control subtype has the QoS bit; 0 otherwise or when byte 0 cannot be read.
template <typename Reader>
[[gnu::always_inline]] inline ULONG QosShift(Reader& sniff) {
    UCHAR fc = 0;
    if (!sniff.Byte(0, &fc)) return 0;
    return (fc & 0x80) != 0 ? 2 : 0;
}

template <typename Reader>
[[gnu::always_inline]] inline bool EtherTypeAt(Reader& sniff, ULONG q, USHORT* pEtherType) {
    UCHAR hi = 0;
    UCHAR lo = 0;
    if (!sniff.Byte(kEtherTypeHigh + q, &hi) || !sniff.Byte(kEtherTypeHigh + 1 + q, &lo)) return false;
    *pEtherType = static_cast<USHORT>(hi << 8 | lo);
    return true;
}

struct DHCP_CLASS {
    USHORT EtherType;
    UCHAR bGroupKey;
    UCHAR bIcmpv6;
    BOOLEAN bDhcpOrArp;
};

// The DHCP/ARP test over a reader. The port's bIcmpv6Sent is set only once every byte its test needs was
// read, so a pass of the first-MDL reader that ran beyond its bytes has changed nothing.
template <typename Reader>
[[gnu::always_inline]] inline DHCP_CLASS ClassifyDhcp(Reader& sniff, PXCU pXcu) {
    DHCP_CLASS c{0, 0, 0, FALSE};
    const ULONG q = QosShift(sniff);
    USHORT etherType = 0;
    if (!EtherTypeAt(sniff, q, &etherType)) return c;
    c.EtherType = etherType;
    UCHAR a = 0;
    UCHAR b = 0;
    if (etherType == kEtherTypeEapol) {
        if (sniff.Byte(kEapolType + q, &a) && a == kEapolKey && sniff.Byte(kKeyInfoLow + q, &b))
            c.bGroupKey = (b & kKeyInfoKeyType) == 0 ? 1 : 0;
    } else if (etherType == kEtherTypeIpv6) {
        if (sniff.Byte(kIpv6NextHeader + q, &a) && a == kIpv6NextHeaderIcmpv6 && sniff.Byte(kIcmpv6Type + q, &b) &&
            b != kIcmpv6EchoRequest && b != kIcmpv6EchoReply) {
            c.bIcmpv6 = 1;
            PPORT pPort = pXcu->pPort;
            if (pPort != nullptr && pPort->MPolicy != kMPolicyKeepsAllNodes) pPort->bIcmpv6Sent = 1;
        }
    } else if (etherType == kEtherTypeArp) {
        c.bDhcpOrArp = TRUE;
    } else if (etherType == kEtherTypeIpv4) {
        // Ports 68 to 67 of a UDP datagram behind a 20-byte IPv4 header.
        UCHAR protocol = 0;
        if (sniff.Byte(kIpv4Protocol + q, &protocol) && protocol == kIpProtocolUdp &&
            sniff.Byte(kUdpSourceLow + q, &a) && sniff.Byte(kUdpDestinationLow + q, &b))
            c.bDhcpOrArp = a == kDhcpClientPort && b == kDhcpServerPort ? TRUE : FALSE;
    }
    return c;
}

[[gnu::always_inline]] inline BOOLEAN GiveDhcpClass(const DHCP_CLASS& c, USHORT* pEtherType, UCHAR* pbGroupKey,
                                                    UCHAR* pbIcmpv6) {
    if (pEtherType != nullptr) *pEtherType = c.EtherType;
    if (pbGroupKey != nullptr) *pbGroupKey = c.bGroupKey;
    if (pbIcmpv6 != nullptr) *pbIcmpv6 = c.bIcmpv6;
    return c.bDhcpOrArp;
}

// The test with the walk of the MDL chain: for a frame whose bytes the first MDL does not all hold. Its
// arguments are the classifier's, so that the classifier hands over to it without a frame of its own.
[[gnu::noinline]] BOOLEAN CheckDhcpByWalk(PADAPTER pAd, PXCU pXcu, USHORT* pEtherType, UCHAR* pbGroupKey,
                                          UCHAR* pbIcmpv6) {
    (void)pAd;
    FrameSniffer sniff(pXcu);
    return GiveDhcpClass(ClassifyDhcp(sniff, pXcu), pEtherType, pbGroupKey, pbIcmpv6);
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
    FirstMdlReader first(pXcu);
    const DHCP_CLASS c = ClassifyDhcp(first, pXcu);
    if (first.Beyond()) [[unlikely]]
        return CheckDhcpByWalk(pAd, pXcu, pEtherType, pbGroupKey, pbIcmpv6);
    return GiveDhcpClass(c, pEtherType, pbGroupKey, pbIcmpv6);
}
