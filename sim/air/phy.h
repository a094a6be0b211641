// What the physical layer makes of a frame: how long it occupies the air (IEEE 802.11 clauses 15-19: the
// preamble and header of its PHY, the symbols of its rate or MCS, width and guard interval), the inter-frame
// spaces and contention windows of the access categories, and how likely a frame is to be lost at a
// received signal level and a rate (a typical receiver's sensitivity per rate; loss climbs steeply below it,
// so that lower rates survive where higher ones fail).
#pragma once

#include <cstddef>
#include <cstdint>

namespace kxsim {

// The PHY parameters of one transmission. Legacy rates in 500 kb/s units (2 = 1 Mb/s, 108 = 54 Mb/s); an
// HT frame gives its MCS (0-31, 32) and rate 0.
struct PhyRate {
    uint8_t rate = 2;
    uint8_t mcs = 0xFF;  // 0xFF: legacy
    bool width40 = false;
    bool shortGi = false;
    bool IsHt() const { return mcs != 0xFF; }
};

// The time a frame of `length` bytes (without its FCS, which the PHY adds) occupies the air, in microseconds:
// DSSS/CCK with the long preamble, ERP-OFDM (with the 6 us signal extension on 2.4 GHz) and OFDM, HT mixed
// format.
uint32_t FrameAirtimeUs(size_t length, const PhyRate& phy, unsigned channel);
// The data rate in kb/s (0 for an unknown rate or MCS).
uint32_t PhyRateKbps(const PhyRate& phy);
// The control-response rate for a frame at this rate: the highest basic rate not above it (1 or 2 Mb/s for
// CCK, 6, 12 or 24 Mb/s for OFDM and HT), in 500 kb/s units.
uint8_t ControlResponseRate(const PhyRate& phy, unsigned channel);

// Inter-frame spaces and contention of a channel's band (short slot on both bands). Inline: every frame on
// the air asks for them.
inline uint32_t SlotUs(unsigned channel) {
    (void)channel;
    return 9;
}
inline uint32_t SifsUs(unsigned channel) { return channel != 0 && channel <= 14 ? 10 : 16; }
// AIFS of an access category (0 BE, 1 BK, 2 VI, 3 VO, the WMM defaults for a station) and its CWmin/CWmax.
inline uint32_t AifsUs(unsigned channel, unsigned ac) {
    constexpr uint32_t kAifsn[4] = {3, 7, 2, 2};
    return SifsUs(channel) + kAifsn[ac & 3] * SlotUs(channel);
}
inline uint32_t CwMin(unsigned ac) {
    constexpr uint32_t kCwMin[4] = {15, 15, 7, 3};
    return kCwMin[ac & 3];
}
inline uint32_t CwMax(unsigned ac) {
    constexpr uint32_t kCwMax[4] = {1023, 1023, 15, 7};
    return kCwMax[ac & 3];
}
// DIFS (SIFS and two slots); EIFS: what a station that failed to read a frame waits after it instead of
// DIFS/AIFS (SIFS, an ACK at the band's lowest basic rate, 1 Mb/s on 2.4 GHz and 6 Mb/s on 5 GHz, and
// DIFS): EIFS - DIFS + AIFS[AC] for an access category.
uint32_t DifsUs(unsigned channel);
uint32_t EifsUs(unsigned channel);
// How long a sender waits for an ACK sent at ackRate (500 kb/s units) before it takes the frame for lost:
// SIFS, a slot and the PHY's receive-start delay (192 us DSSS/CCK, 25 us OFDM).
uint32_t AckTimeoutUs(unsigned channel, uint8_t ackRate);

// The throughput in bits of MSDU payload per second of one saturated sender alone on its channel: every MSDU
// of `payloadBytes` costs its data frame of `frameLength` bytes (header, body and security, without the FCS)
// at `phy`, a SIFS and the ACK at the control-response rate, the AIFS of access category `ac` and the mean
// backoff (CWmin / 2 slots). The figure a measured link is compared with.
double SaturatedThroughputBps(size_t frameLength, size_t payloadBytes, const PhyRate& phy, unsigned channel,
                              unsigned ac);
// The same for frames to a group address, which no receiver acknowledges: no SIFS and no ACK.
double SaturatedGroupThroughputBps(size_t frameLength, size_t payloadBytes, const PhyRate& phy, unsigned channel,
                                   unsigned ac);

// The sensitivity (dBm at which about one frame in ten is lost) of a typical receiver for a rate.
int SensitivityDbm(const PhyRate& phy);
// The probability that a frame at this rate is lost at this received signal: 0.1 at the sensitivity, ten
// times less for every 2 dB above it and ten times more for every 2 dB below (at most 1).
double LossAtSignal(int signalDbm, const PhyRate& phy);

}  // namespace kxsim
