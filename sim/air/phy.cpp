// PHY durations, spaces and the loss of a frame at a signal level.
#include "sim/air/phy.h"

#include <array>
#include <cmath>

namespace kxsim {

namespace {

constexpr bool Is24Ghz(unsigned channel) { return channel != 0 && channel <= 14; }

// Data bits per OFDM symbol of one spatial stream, HT MCS 0-7 at 20 and 40 MHz.
constexpr uint32_t kHtDbps20[8] = {26, 52, 78, 104, 156, 208, 234, 260};
constexpr uint32_t kHtDbps40[8] = {54, 108, 162, 216, 324, 432, 486, 540};

bool IsCck(uint8_t rate) { return rate == 2 || rate == 4 || rate == 11 || rate == 22; }

// Data bits per symbol of the whole transmission (all streams); 0 when unknown.
uint32_t DataBitsPerSymbol(const PhyRate& phy) {
    if (!phy.IsHt()) return IsCck(phy.rate) ? 0 : 2u * phy.rate;  // rate/2 Mb/s x 4 us
    if (phy.mcs == 32) return 24;
    if (phy.mcs > 31) return 0;
    const uint32_t streams = phy.mcs / 8u + 1;
    return streams * (phy.width40 ? kHtDbps40[phy.mcs % 8] : kHtDbps20[phy.mcs % 8]);
}

uint32_t Streams(const PhyRate& phy) { return phy.IsHt() && phy.mcs < 32 ? phy.mcs / 8u + 1 : 1; }

}  // namespace

uint32_t PhyRateKbps(const PhyRate& phy) {
    if (!phy.IsHt()) return 500u * phy.rate;
    const uint32_t dbps = DataBitsPerSymbol(phy);
    // 4 us symbols, or 3.6 us with the short guard interval.
    return phy.shortGi ? dbps * 10000u / 36u : dbps * 1000u / 4u;
}

uint32_t FrameAirtimeUs(size_t length, const PhyRate& phy, unsigned channel) {
    const uint64_t bits = 8ull * (length + 4);  // the FCS goes with it
    if (!phy.IsHt() && IsCck(phy.rate)) {
        // Long PLCP preamble and header (192 us), then the PSDU at the rate.
        const uint64_t kbps = 500ull * phy.rate;
        return static_cast<uint32_t>(192 + (bits * 1000 + kbps - 1) / kbps);
    }
    const uint32_t dbps = DataBitsPerSymbol(phy);
    if (dbps == 0) return 0;
    const uint64_t symbols = (16 + bits + 6 + dbps - 1) / dbps;  // SERVICE, PSDU, tail
    const uint32_t extension = Is24Ghz(channel) ? 6 : 0;         // ERP signal extension
    if (!phy.IsHt()) return static_cast<uint32_t>(20 + 4 * symbols + extension);
    // HT mixed format: L-STF, L-LTF, L-SIG, HT-SIG, HT-STF and one HT-LTF per stream (four for three).
    const uint32_t ltfs = Streams(phy) == 3 ? 4 : Streams(phy);
    const uint32_t preamble = 8 + 8 + 4 + 8 + 4 + 4 * ltfs;
    const uint64_t data = phy.shortGi ? (symbols * 36 + 39) / 40 * 4 : 4 * symbols;
    return static_cast<uint32_t>(preamble + data + extension);
}

uint8_t ControlResponseRate(const PhyRate& phy, unsigned channel) {
    if (!phy.IsHt() && IsCck(phy.rate)) return phy.rate >= 4 ? 4 : 2;
    const uint32_t kbps = PhyRateKbps(phy);
    if (kbps >= 24000) return 48;
    if (kbps >= 12000) return 24;
    (void)channel;
    return 12;
}

uint32_t DifsUs(unsigned channel) { return SifsUs(channel) + 2 * SlotUs(channel); }

uint32_t EifsUs(unsigned channel) {
    const PhyRate lowest{static_cast<uint8_t>(Is24Ghz(channel) ? 2 : 12), 0xFF, false, false};
    return SifsUs(channel) + FrameAirtimeUs(10, lowest, channel) + DifsUs(channel);
}

uint32_t AckTimeoutUs(unsigned channel, uint8_t ackRate) {
    return SifsUs(channel) + SlotUs(channel) + (IsCck(ackRate) ? 192u : 25u);
}

double SaturatedThroughputBps(size_t frameLength, size_t payloadBytes, const PhyRate& phy, unsigned channel,
                              unsigned ac) {
    const uint32_t data = FrameAirtimeUs(frameLength, phy, channel);
    if (data == 0) return 0.0;
    const PhyRate ackPhy{ControlResponseRate(phy, channel), 0xFF, false, false};
    const double perMsduUs = data + SifsUs(channel) + FrameAirtimeUs(10, ackPhy, channel) + AifsUs(channel, ac) +
                             CwMin(ac) * SlotUs(channel) / 2.0;
    return 8.0 * static_cast<double>(payloadBytes) * 1e6 / perMsduUs;
}

double SaturatedGroupThroughputBps(size_t frameLength, size_t payloadBytes, const PhyRate& phy, unsigned channel,
                                   unsigned ac) {
    const uint32_t data = FrameAirtimeUs(frameLength, phy, channel);
    if (data == 0) return 0.0;
    const double perMsduUs = data + AifsUs(channel, ac) + CwMin(ac) * SlotUs(channel) / 2.0;
    return 8.0 * static_cast<double>(payloadBytes) * 1e6 / perMsduUs;
}

int SensitivityDbm(const PhyRate& phy) {
    if (!phy.IsHt()) {
        switch (phy.rate) {
            case 2:
                return -96;
            case 4:
                return -93;
            case 11:
                return -91;
            case 22:
                return -89;
            case 12:
                return -92;
            case 18:
                return -91;
            case 24:
                return -90;
            case 36:
                return -88;
            case 48:
                return -85;
            case 72:
                return -81;
            case 96:
                return -77;
            default:
                return -75;
        }
    }
    if (phy.mcs == 32) return -89;
    static constexpr int kHt20[8] = {-91, -89, -87, -85, -82, -78, -76, -74};
    int s = kHt20[phy.mcs % 8];
    s += 3 * static_cast<int>(Streams(phy) - 1);  // each stream shares the power
    if (phy.width40) s += 3;                      // twice the noise bandwidth
    return s;
}

namespace {
double LossAtMargin(int marginDb) {
    const double margin = marginDb;
    const double p = 0.1 * std::pow(10.0, -margin / 2.0);
    return p > 1.0 ? 1.0 : p;
}
}  // namespace

double LossAtSignal(int signalDbm, const PhyRate& phy) {
    // Every frame asks at each receiver: the margins a signal level can have are worked out once.
    constexpr int kLowest = -512, kCount = 1024;
    static const std::array<double, kCount> byMargin = [] {
        std::array<double, kCount> t{};
        for (int i = 0; i < kCount; ++i) t[static_cast<size_t>(i)] = LossAtMargin(kLowest + i);
        return t;
    }();
    const int margin = signalDbm - SensitivityDbm(phy);
    if (margin < kLowest || margin >= kLowest + kCount) return LossAtMargin(margin);
    return byMargin[static_cast<size_t>(margin - kLowest)];
}

}  // namespace kxsim
