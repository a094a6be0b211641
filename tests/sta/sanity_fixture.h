// A small world for the frame checks: an adapter with its station port and a channel list laid out as the
// channel-list builder lays it out, and a builder of management frames from 802.11's formats.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <vector>

#include "driver/frame/port.h"
#include "driver/sta/sanity.h"

namespace kxtest {

using Bytes = std::vector<uint8_t>;

inline const uint8_t kApAddr[6] = {0x02, 0xA0, 0x00, 0x00, 0x00, 0x01};
inline const uint8_t kStaAddr[6] = {0x02, 0x5A, 0x00, 0x00, 0x00, 0x02};
inline const uint8_t kBroadcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// 2.4 GHz region 1 (channels 1 to 13) and 5 GHz region 7 (36-64, 100-140, 149-165, step 4).
inline std::vector<uint8_t> DefaultChannels() {
    std::vector<uint8_t> ch;
    for (uint8_t c = 1; c <= 13; ++c) ch.push_back(c);
    for (uint8_t c = 36; c <= 64; c += 4) ch.push_back(c);
    for (uint8_t c = 100; c <= 140; c += 4) ch.push_back(c);
    for (uint8_t c = 149; c <= 165; c += 4) ch.push_back(c);
    return ch;
}

inline void FillChannelList(ADAPTER* pAd, const std::vector<uint8_t>& channels) {
    for (auto& rec : pAd->HwCfg.ChannelList) rec = CHANNEL_TX_POWER{};
    size_t n = 0;
    for (uint8_t c : channels) {
        if (n == MAX_NUM_OF_CHANNELS) break;
        pAd->HwCfg.ChannelList[n++].Channel = c;
    }
    pAd->HwCfg.ChannelListNum = static_cast<UCHAR>(n);
}

struct SanityWorld {
    std::unique_ptr<ADAPTER> ad = std::make_unique<ADAPTER>();
    std::unique_ptr<PORT> port = std::make_unique<PORT>();
    SanityWorld() {
        port->pAd = ad.get();
        port->PortType = PORT_TYPE_EXT_STA;
        port->CommonCfg.PhyMode = 5;  // a/b/g/n mixed
        port->Channel = 6;
        ad->PortList[0] = port.get();
        FillChannelList(ad.get(), DefaultChannels());
    }
};

// A management frame built field by field.
class MgmtFrame {
  public:
    // Header: frame control (subtype), duration 0, Address 1, Address 2, Address 3, sequence.
    MgmtFrame(uint8_t subtype, const uint8_t* a1, const uint8_t* a2, const uint8_t* a3) {
        b_ = {static_cast<uint8_t>(subtype << 4), 0x00, 0x00, 0x00};
        b_.insert(b_.end(), a1, a1 + 6);
        b_.insert(b_.end(), a2, a2 + 6);
        b_.insert(b_.end(), a3, a3 + 6);
        b_.push_back(0x10);
        b_.push_back(0x00);
    }
    static MgmtFrame Beacon(uint8_t subtype = SUBTYPE_BEACON, uint64_t ts = 0x0102030405060708ull,
                            uint16_t interval = 100, uint16_t cap = 0x0401) {
        MgmtFrame f(subtype, subtype == SUBTYPE_BEACON ? kBroadcast : kStaAddr, kApAddr, kApAddr);
        for (int i = 0; i < 8; ++i) f.b_.push_back(static_cast<uint8_t>(ts >> (8 * i)));
        f.U16(interval).U16(cap);
        return f;
    }
    MgmtFrame& U16(uint16_t v) {
        b_.push_back(static_cast<uint8_t>(v));
        b_.push_back(static_cast<uint8_t>(v >> 8));
        return *this;
    }
    MgmtFrame& Raw(const Bytes& v) {
        b_.insert(b_.end(), v.begin(), v.end());
        return *this;
    }
    MgmtFrame& Ie(uint8_t id, const Bytes& content) {
        b_.push_back(id);
        b_.push_back(static_cast<uint8_t>(content.size()));
        return Raw(content);
    }
    MgmtFrame& Ssid(const char* s) { return Ie(IE_SSID, Bytes(s, s + std::char_traits<char>::length(s))); }
    MgmtFrame& Rates(const Bytes& r) { return Ie(IE_SUPP_RATES, r); }
    MgmtFrame& Ds(uint8_t ch) { return Ie(IE_DS_PARM, {ch}); }
    // SSID, rates and DS: the three elements a beacon must have.
    MgmtFrame& Basics(uint8_t ch = 6, const char* ssid = "kxnet") {
        return Ssid(ssid).Rates({0x82, 0x84, 0x8B, 0x96, 0x0C, 0x12, 0x18, 0x24}).Ds(ch);
    }
    const Bytes& bytes() const { return b_; }
    Bytes& bytes() { return b_; }
    ULONG size() const { return static_cast<ULONG>(b_.size()); }

  private:
    Bytes b_;
};

inline Bytes Filled(size_t n, uint8_t v) { return Bytes(n, v); }
// The first n bytes of a frame.
inline Bytes Cut(const Bytes& v, size_t n) { return Bytes(v.begin(), v.begin() + static_cast<long>(n)); }

// A WMM parameter element's content: QoS info, then four AC records (ACI/AIFSN, ECWmin/max, TXOP).
inline Bytes WmmParameter(uint8_t qosInfo, const uint8_t aciAifsn[4], const uint8_t ecw[4], const uint16_t txop[4]) {
    Bytes c = {0x00, 0x50, 0xF2, 0x02, 0x01, 0x01, qosInfo, 0x00};
    for (int i = 0; i < 4; ++i) {
        c.push_back(aciAifsn[i]);
        c.push_back(ecw[i]);
        c.push_back(static_cast<uint8_t>(txop[i]));
        c.push_back(static_cast<uint8_t>(txop[i] >> 8));
    }
    return c;
}

// The parser's outputs with the caller's four buffers.
struct BeaconOut {
    PEER_BEACON_FIELDS f{};
    std::vector<uint8_t> vie = Bytes(MAX_VIE_LEN, 0xEE);
    std::vector<uint8_t> bcnWsc = Bytes(MAX_WSC_IE_LEN, 0xEE);
    std::vector<uint8_t> rspWsc = Bytes(MAX_WSC_IE_LEN, 0xEE);
    std::vector<uint8_t> v5 = Bytes(MAX_VENDOR5_IE_LEN, 0xEE);
    BeaconOut() {
        f.pVarIE = vie.data();
        f.pBcnWscIE = bcnWsc.data();
        f.pProbeRspWscIE = rspWsc.data();
        f.pVendor5IE = v5.data();
    }
    Bytes Vie() const { return Bytes(vie.begin(), vie.begin() + f.VarIELen); }
};

// Parses a frame held in a block of exactly its length.
inline BOOLEAN ParseBeacon(SanityWorld& w, const Bytes& frame, BeaconOut& out, UCHAR rxChannel = 0) {
    std::unique_ptr<uint8_t[]> exact(new uint8_t[frame.empty() ? 1 : frame.size()]);
    std::copy(frame.begin(), frame.end(), exact.get());
    return MlmeSyncPeerBeaconAndProbeRspSanity(w.ad.get(), w.port.get(), exact.get(), static_cast<ULONG>(frame.size()),
                                               rxChannel, &out.f);
}

}  // namespace kxtest
