// pcap (microsecond time stamps, link type 127) with a fixed radiotap header per record.
#include "sim/air/pcap_writer.h"

#include <cerrno>

#include <utility>
#include <vector>

#include "sim/byte_order.h"

namespace kxsim {

namespace {

// Radiotap fields present: TSFT (bit 0), Flags (1), Rate (2), Channel (3), dBm antenna signal (5); an HT
// frame has MCS (19) instead of Rate.
constexpr uint32_t kPresent = (1u << 0) | (1u << 1) | (1u << 2) | (1u << 3) | (1u << 5);
constexpr uint32_t kPresentHt = (1u << 0) | (1u << 1) | (1u << 3) | (1u << 5) | (1u << 19);
// Header (8), TSFT (8, aligned 8), Flags (1), Rate (1; a pad byte for HT), Channel (2 + 2, aligned 2), signal
// (1), then pad (1) or, for HT, MCS (known, flags, index).
constexpr size_t kRadiotapLength = 24;
constexpr size_t kRadiotapLengthHt = 26;
constexpr uint8_t kMcsKnownIndex = 0x02;
constexpr uint8_t kMcsKnownBandwidth = 0x01;
constexpr uint8_t kMcsKnownGuard = 0x04;
// TX flags (bit 15) and data retries (bit 17).
constexpr uint32_t kPresentTx = (1u << 15) | (1u << 17);

constexpr uint16_t kChanCck = 0x0020;
constexpr uint16_t kChanOfdm = 0x0040;
constexpr uint16_t kChan2Ghz = 0x0080;
constexpr uint16_t kChan5Ghz = 0x0100;

bool IsCckRate(uint8_t rate) { return rate == 2 || rate == 4 || rate == 11 || rate == 22; }

}  // namespace

uint16_t PcapWriter::ChannelToFrequency(unsigned channel) {
    if (channel >= 1 && channel <= 13) return static_cast<uint16_t>(2407 + 5 * channel);
    if (channel == 14) return 2484;
    if (channel >= 32 && channel <= 177) return static_cast<uint16_t>(5000 + 5 * channel);
    return 0;
}

bool PcapWriter::Open(const std::string& path) {
    Close();
    file_ = std::fopen(path.c_str(), "wb");
    if (file_ == nullptr) return false;
    std::vector<uint8_t> h(24, 0);
    kxbytes::PutLe32(&h[0], 0xA1B2C3D4);  // microsecond time stamps, written in our byte order (little-endian)
    kxbytes::PutLe16(&h[4], 2);
    kxbytes::PutLe16(&h[6], 4);
    kxbytes::PutLe32(&h[16], 65535);  // snap length
    kxbytes::PutLe32(&h[20], kLinkTypeRadiotap);
    frames_ = 0;
    unstarted_ = 0;
    error_ = 0;
    nowUs_ = UINT64_MAX;
    // The header goes out now: a place that takes no writes fails here, not at the end of the run.
    if (std::fwrite(h.data(), 1, h.size(), file_) != h.size() || std::fflush(file_) != 0) {
        Failed();
        Close();
        return false;
    }
    return true;
}

void PcapWriter::Failed() {
    if (error_ == 0) error_ = errno != 0 ? errno : EIO;
}

bool PcapWriter::Write(const uint8_t* frame, size_t length, unsigned channel, uint8_t rate, int8_t signalDbm,
                       uint64_t tsf, uint8_t radiotapFlags, uint8_t mcs) {
    return WriteRecord(frame, length, channel, rate, signalDbm, tsf, radiotapFlags, mcs, nullptr);
}

bool PcapWriter::Write(const uint8_t* frame, size_t length, unsigned channel, uint8_t rate, int8_t signalDbm,
                       uint64_t tsf, uint8_t mcs, const TxInfo& tx) {
    return WriteRecord(frame, length, channel, rate, signalDbm, tsf, tx.radiotapFlags, mcs, &tx);
}

bool PcapWriter::WriteRecord(const uint8_t* frame, size_t length, unsigned channel, uint8_t rate, int8_t signalDbm,
                             uint64_t tsf, uint8_t radiotapFlags, uint8_t mcs, const TxInfo* tx) {
    const bool ht = mcs != kNoMcs;
    // With the transmitter's fields: TX flags (2, aligned 2) at 24 and data retries (1) at 26 before the MCS.
    const size_t txFields = tx != nullptr ? (ht ? 4 : 3) : 0;
    const size_t radiotapLength = (ht ? kRadiotapLengthHt : kRadiotapLength) + txFields;
    if (file_ == nullptr || (frame == nullptr && length != 0) || length > 65535 - radiotapLength) return false;
    const uint16_t frequency = ChannelToFrequency(channel);
    uint16_t channelFlags = !ht && IsCckRate(rate) ? kChanCck : kChanOfdm;
    if (frequency != 0) channelFlags |= frequency < 3000 ? kChan2Ghz : kChan5Ghz;

    const size_t captured = radiotapLength + length;
    std::vector<uint8_t> r(16 + captured, 0);
    kxbytes::PutLe32(&r[0], static_cast<uint32_t>(tsf / 1000000));
    kxbytes::PutLe32(&r[4], static_cast<uint32_t>(tsf % 1000000));
    kxbytes::PutLe32(&r[8], static_cast<uint32_t>(captured));
    kxbytes::PutLe32(&r[12], static_cast<uint32_t>(captured));
    // Radiotap: version 0, pad, length, present word, then the fields in bit order.
    kxbytes::PutLe16(&r[16 + 2], static_cast<uint16_t>(radiotapLength));
    kxbytes::PutLe32(&r[16 + 4], (ht ? kPresentHt : kPresent) | (tx != nullptr ? kPresentTx : 0));
    kxbytes::PutLe64(&r[16 + 8], tsf);
    r[16 + 16] = radiotapFlags;
    r[16 + 17] = ht ? 0 : rate;
    kxbytes::PutLe16(&r[16 + 18], frequency);
    kxbytes::PutLe16(&r[16 + 20], channelFlags);
    r[16 + 22] = static_cast<uint8_t>(signalDbm);
    size_t at = 16 + 23;
    if (tx != nullptr) {
        kxbytes::PutLe16(&r[16 + 24], tx->flags);
        r[16 + 26] = tx->retries;
        at = 16 + 27;
    }
    if (ht) {
        r[at] = kMcsKnownIndex;
        if (tx != nullptr) {
            r[at] |= kMcsKnownBandwidth | kMcsKnownGuard;
            r[at + 1] = static_cast<uint8_t>((tx->width40 ? 1 : 0) | (tx->shortGi ? 4 : 0));
        }
        r[at + 2] = mcs;
    }
    for (size_t i = 0; i < length; ++i) r[16 + radiotapLength + i] = frame[i];
    // A record stamped after now, or behind one that is, waits for its time (the file keeps the order given).
    if (!pending_.empty() || tsf > nowUs_) {
        UnstartedRecord what;
        what.source = tx != nullptr ? tx->source : 0;
        what.retries = tx != nullptr ? tx->retries : 0;
        what.frameControl = length != 0 ? frame[0] : 0;
        pending_.push_back(Pending{tsf, what, std::move(r)});
        return true;
    }
    return Put(r);
}

bool PcapWriter::Put(const std::vector<uint8_t>& record) {
    if (std::fwrite(record.data(), 1, record.size(), file_) != record.size()) {
        Failed();
        return false;
    }
    ++frames_;
    return true;
}

void PcapWriter::WriteDue(uint64_t byUs) {
    while (!pending_.empty() && pending_.front().tsf <= byUs) {
        Put(pending_.front().record);
        pending_.pop_front();
    }
}

void PcapWriter::SetNow(uint64_t nowUs) {
    nowUs_ = nowUs;
    if (file_ != nullptr) WriteDue(nowUs);
}

void PcapWriter::Close(uint64_t endUs, std::vector<UnstartedRecord>* unstarted) {
    if (file_ == nullptr) return;
    WriteDue(endUs);
    unstarted_ += pending_.size();
    if (unstarted != nullptr)
        for (const Pending& p : pending_) unstarted->push_back(p.what);
    pending_.clear();
    errno = 0;
    if (std::fflush(file_) != 0) Failed();
    if (std::fclose(file_) != 0) Failed();
    file_ = nullptr;
}

}  // namespace kxsim
