// A writer of pcap files with link type 127 (IEEE 802.11 with a radiotap header), as Wireshark and tshark
// read them. Each record is a radiotap header (TSF, flags, rate or HT MCS, channel frequency and flags,
// antenna signal in dBm) followed by the 802.11 frame bytes as they went over the air. The simulated medium writes
// every frame it carries through one of these; tests use it to hand frames to tshark.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <string>
#include <vector>

namespace kxsim {

class PcapWriter {
  public:
    static constexpr uint32_t kLinkTypeRadiotap = 127;
    static constexpr uint8_t kRadiotapFlagFcs = 0x10;     // the frame ends with its 4-byte FCS
    static constexpr uint8_t kRadiotapFlagBadFcs = 0x40;  // the frame failed its FCS check (a collision)
    static constexpr uint8_t kNoMcs = 0xFF;               // a legacy frame: the Rate field, no MCS field

    PcapWriter() = default;
    ~PcapWriter() { Close(); }
    PcapWriter(const PcapWriter&) = delete;
    PcapWriter& operator=(const PcapWriter&) = delete;

    // Creates (or truncates) the file and writes the pcap header; false when the file cannot be opened.
    bool Open(const std::string& path);
    bool IsOpen() const { return file_ != nullptr; }
    // One record. channel is the IEEE channel number (1-14 on 2.4 GHz, 32-177 on 5 GHz), rate in units of
    // 500 kb/s (2 = 1 Mb/s, 108 = 54 Mb/s), signal in dBm, tsf in microseconds (also the record's time
    // stamp). radiotapFlags is the radiotap Flags byte (kRadiotapFlagFcs when frame ends with an FCS). An HT
    // frame gives its MCS index in mcs: the record then carries the MCS field instead of the Rate field.
    bool Write(const uint8_t* frame, size_t length, unsigned channel, uint8_t rate, int8_t signalDbm, uint64_t tsf,
               uint8_t radiotapFlags = 0, uint8_t mcs = kNoMcs);

    // What the transmitter knows of one transmission, written as the radiotap TX flags (bit 15) and data
    // retries (bit 17) fields: kTxFail when the frame waited for an ACK that never came (its receiver did not
    // acknowledge it), kTxNoAck when it waits for none; no flag: acknowledged. `retries` is the number of
    // transmissions of the frame before this one. An HT frame's width and guard interval go into its MCS
    // field.
    static constexpr uint16_t kTxFail = 0x0001;
    static constexpr uint16_t kTxNoAck = 0x0008;
    struct TxInfo {
        uint16_t flags = 0;
        uint8_t retries = 0;
        bool width40 = false;
        bool shortGi = false;
        uint8_t radiotapFlags = 0;  // the radiotap Flags byte (kRadiotapFlagBadFcs: a frame no receiver could read)
        uint32_t source = 0;        // the writer's caller's name for the sender (Close's unstarted records)
    };
    bool Write(const uint8_t* frame, size_t length, unsigned channel, uint8_t rate, int8_t signalDbm, uint64_t tsf,
               uint8_t mcs, const TxInfo& tx);
    // The time now (microseconds): a record stamped later (a frame whose start on the air is still to come)
    // waits until a later SetNow reaches its stamp, and so does every record given after it; the ones due are
    // written now. Without SetNow (the default) every record is written when given.
    void SetNow(uint64_t nowUs);
    // Writes the waiting records stamped up to endUs, drops the others (their frames never went on the air
    // before the end: Unstarted counts them, and `unstarted`, when given, gets what each was), flushes and
    // closes; the file stays readable. Nothing happens when not open.
    struct UnstartedRecord {
        uint32_t source = 0;  // TxInfo::source (0 for a record written without TxInfo)
        uint8_t retries = 0;
        uint8_t frameControl = 0;  // the frame's first byte (0 for an empty one)
    };
    void Close(uint64_t endUs = UINT64_MAX, std::vector<UnstartedRecord>* unstarted = nullptr);
    // Frames written since Open.
    uint64_t FrameCount() const { return frames_; }
    // Records dropped by Close as stamped after the end.
    uint64_t Unstarted() const { return unstarted_; }
    // The errno of the first write, flush or close that failed since Open (0: none did): the file then lacks
    // records the counts include.
    int WriteError() const { return error_; }

    // The centre frequency in MHz of a channel number (2.4 GHz for 1-14, 5 GHz above); 0 if unknown.
    static uint16_t ChannelToFrequency(unsigned channel);

  private:
    bool WriteRecord(const uint8_t* frame, size_t length, unsigned channel, uint8_t rate, int8_t signalDbm,
                     uint64_t tsf, uint8_t radiotapFlags, uint8_t mcs, const TxInfo* tx);

    bool Put(const std::vector<uint8_t>& record);
    void Failed();
    void WriteDue(uint64_t byUs);

    struct Pending {
        uint64_t tsf;
        UnstartedRecord what;
        std::vector<uint8_t> record;
    };
    std::FILE* file_ = nullptr;
    uint64_t frames_ = 0;
    uint64_t unstarted_ = 0;
    int error_ = 0;
    uint64_t nowUs_ = UINT64_MAX;
    std::deque<Pending> pending_;
};

}  // namespace kxsim
