/*
 * Decodes the client-table entries out of the device's register words and plays the chip's part
 * when the driver writes keys or commands. Reads go from an entry index to a bus address and then
 * pick bit fields out of the words. In the other direction, Written sees the register writes: key
 * writes advance a per-entry generation number, which tells the transmit protection to restart its
 * packet numbers, and command writes are logged and applied. Read then shapes what the driver sees
 * when it polls the command register. The mutex guards the command log, rates, generations and
 * busy state, not the table words, which belong to the device.
 */
#include "sim/device/wtbl_model.h"

#include "sim/byte_order.h"

#include <cstddef>
#include <cstring>

namespace kxdev {

namespace {

// Indexed by the 3-bit window code of an agreement, so code 7 means 42 frames.
constexpr uint32_t kWindowSizes[8] = {4, 5, 8, 10, 16, 20, 21, 42};

// A register that was never stored reads as 0, and looking it up adds nothing to the map.
uint32_t Get(const RegisterFile& regs, uint32_t a) {
    auto it = regs.find(a);
    return it == regs.end() ? 0 : it->second;
}

// Where a key of a chip cipher code sits in the key area, and how long it is.
struct KeyPlace {
    uint32_t offset;
    uint32_t length;
};
// Codes 2, 4 and 6 have one fixed place whatever the key index; the others step by it, so WEP-104
// with index 2 sits at bytes 32-44. The result may lie beyond the 64-byte area, which the caller
// has to check.
std::optional<KeyPlace> PlaceOf(uint8_t cipher, uint8_t keyIndex) {
    switch (cipher) {
        case 1:
            return KeyPlace{16u * keyIndex, 5};  // WEP-40
        case 5:
            return KeyPlace{16u * keyIndex, 13};  // WEP-104
        case 2:
            return KeyPlace{0, 32};  // TKIP: key, TX MIC, RX MIC
        case 4:
            return KeyPlace{0, 16};  // CCMP
        case 8:
            return KeyPlace{32u * keyIndex, 32};  // SMS4: key, RX MIC, TX MIC
        case 7:
            return KeyPlace{16u * keyIndex, 16};
        case 6:
            return KeyPlace{16, 16};
        default:
            return std::nullopt;
    }
}

}  // namespace

uint32_t WtblModel::Word(uint32_t busAddress) const { return device_->Register(busAddress); }

// Entries lie back to back: WTBL2 of entry 3 starts at 0xA5000000 + 64 * 3 = 0xA50000C0. The index
// is not checked here.
template <size_t N>
std::array<uint32_t, N> WtblModel::Words(uint32_t base, uint32_t entrySize, uint32_t index) const {
    std::array<uint32_t, N> w{};
    device_->Registers(base + entrySize * index, static_cast<uint32_t>(N), w.data());
    return w;
}

// Entries are 32 bytes apart, but only the first five words are returned.
std::array<uint32_t, 5> WtblModel::Wtbl1(uint32_t index) const { return Words<5>(kWtbl1Base, 32, index); }
std::array<uint32_t, 16> WtblModel::Wtbl2(uint32_t index) const { return Words<16>(kWtbl2Base, 64, index); }
std::array<uint32_t, 16> WtblModel::Wtbl3(uint32_t index) const { return Words<16>(kWtbl3Base, 64, index); }
std::array<uint32_t, 8> WtblModel::Wtbl4(uint32_t index) const { return Words<8>(kWtbl4Base, 32, index); }

// The lowest byte of each word comes first: 0x04030201 becomes 01 02 03 04.
std::vector<uint8_t> WtblModel::KeyArea(uint32_t index) const {
    const auto words = Wtbl3(index);
    std::vector<uint8_t> bytes(4 * words.size());
    for (size_t i = 0; i < words.size(); ++i)
        for (size_t b = 0; b < 4; ++b) bytes[4 * i + b] = static_cast<uint8_t>(words[i] >> (8 * b));
    return bytes;
}

std::optional<WtblModel::Key> WtblModel::KeyOf(uint32_t index) const {
    if (index >= kEntries) return std::nullopt;
    auto w1 = Wtbl1(index);
    // Bit 30 of DW2 is the key-present bit; without it, whatever the key area holds is ignored.
    if ((w1[2] & (1u << 30)) == 0) return std::nullopt;
    Key key;
    key.cipher = static_cast<uint8_t>((w1[2] >> 3) & 0xF);
    key.keyIndex = static_cast<uint8_t>((w1[0] >> 23) & 0x3);
    auto place = PlaceOf(key.cipher, key.keyIndex);
    // Keeps the copy inside the key area: cipher 8 with key index 2 would start at byte 64, so the
    // entry counts as having no key.
    if (!place || place->offset + place->length > 64) return std::nullopt;
    auto area = KeyArea(index);
    key.material.assign(area.begin() + place->offset, area.begin() + place->offset + place->length);
    return key;
}

std::optional<uint32_t> WtblModel::FindPeer(const uint8_t address[6]) const {
    // The table holds the first four address bytes in DW1 and the last two in the low half of DW0,
    // so 02:11:22:33:44:55 is matched as 0x33221102 and 0x5544. If several entries carry the
    // address, the lowest index wins.
    const uint32_t low = kxbytes::GetLe32(address);
    const uint32_t high = kxbytes::GetLe16(address + 4);
    for (uint32_t i = 0; i < kEntries; ++i) {
        auto w1 = Wtbl1(i);
        if (w1[1] == low && (w1[0] & 0xFFFF) == high) return i;
    }
    return std::nullopt;
}

WtblModel::Ba WtblModel::BaOf(uint32_t index, uint8_t tid) const {
    Ba ba;
    // An index or TID out of range gives an inactive agreement with window 0.
    if (index >= kEntries || tid > 7) return ba;
    auto w2 = Wtbl2(index);
    // Eight 12-bit numbers back to back over DW2-DW4, least significant bit first.
    uint32_t seq = 0;
    // Gathered bit by bit because a number can straddle two words: TID 2 covers bits 24-35, eight
    // from DW2 and four from DW3.
    for (uint32_t k = 0; k < 12; ++k) {
        const uint32_t b = 12u * tid + k;
        seq |= ((w2[2 + b / 32] >> (b % 32)) & 1u) << k;
    }
    ba.startSeq = static_cast<uint16_t>(seq);
    // DW15 holds the eight agreement bits in its top byte and the eight 3-bit window codes in the
    // 24 bits below.
    ba.active = (w2[15] >> (24 + tid)) & 1;
    ba.windowSize = kWindowSizes[(w2[15] >> (3 * tid)) & 7];
    return ba;
}

std::optional<WtblModel::Rates> WtblModel::RatesOf(uint32_t index) const {
    std::lock_guard<kxsim::ModelMutex> lk(mu_);
    auto it = rates_.find(index);
    if (it == rates_.end()) return std::nullopt;
    return it->second;
}

// Adds whole 32-bit words, with no stop at the field limits that CountTransmission keeps.
void WtblModel::AddTxCounters(uint32_t index, const std::array<uint32_t, 5>& delta) {
    for (uint32_t i = 0; i < 5; ++i) {
        uint32_t a = kWtbl2Base + 64 * index + 20 + 4 * i;
        device_->SetRegister(a, device_->Register(a) + delta[i]);
    }
}

void WtblModel::CountTransmission(uint32_t index, uint32_t attempts, bool acked) {
    if (index >= kEntries || attempts == 0) return;
    auto w = TxCounters(index);
    // Adds to a field of `bits` bits at `shift`, stopping at its largest value.
    auto add = [](uint32_t& word, uint32_t shift, uint32_t bits, uint32_t n) {
        // Clamping keeps a full field from carrying into its neighbour: a low half at 0xFFFF stays
        // there and the high half is unchanged.
        const uint32_t max = (1u << bits) - 1;
        const uint32_t v = (word >> shift) & max;
        const uint32_t sum = v + n > max ? max : v + n;
        word = (word & ~(max << shift)) | (sum << shift);
    };
    // A retry proves that the first transmission failed, even when the frame was acknowledged in
    // the end.
    const bool firstFailed = attempts > 1 || !acked;
    add(w[0], 0, 16, 1);
    add(w[0], 16, 16, firstFailed ? 1 : 0);
    // Three attempts add 1 to the bytes of the second and third rates. From the sixth attempt on,
    // nothing more is counted here.
    for (uint32_t k = 1; k <= 4 && k < attempts; ++k) add(w[1], 8 * (k - 1), 8, 1);
    add(w[2], 0, 16, 1);
    add(w[2], 16, 16, acked ? 0 : 1);
    // Only DW5-DW7 are written back, since DW8 and DW9 are not changed here.
    for (uint32_t i = 0; i < 3; ++i) device_->SetRegister(kWtbl2Base + 64 * index + 20 + 4 * i, w[i]);
}

std::array<uint32_t, 5> WtblModel::TxCounters(uint32_t index) const {
    std::array<uint32_t, 5> w{};
    for (uint32_t i = 0; i < 5; ++i) w[i] = Word(kWtbl2Base + 64 * index + 20 + 4 * i);
    return w;
}

std::vector<WtblModel::Command> WtblModel::Commands() const {
    std::lock_guard<kxsim::ModelMutex> lk(mu_);
    return commands_;
}

uint64_t WtblModel::CommandCount() const {
    std::lock_guard<kxsim::ModelMutex> lk(mu_);
    return commandCount_;
}

void WtblModel::ClearCommands() {
    std::lock_guard<kxsim::ModelMutex> lk(mu_);
    commands_.clear();
    commandCount_ = 0;
}

void WtblModel::SetBusyReads(uint32_t reads) {
    std::lock_guard<kxsim::ModelMutex> lk(mu_);
    // Takes effect with the next command; a countdown already running goes on as it was.
    busyReads_ = reads;
}

void WtblModel::SetStuck(bool stuck) {
    std::lock_guard<kxsim::ModelMutex> lk(mu_);
    stuck_ = stuck;
}

uint32_t WtblModel::BusyReadsSeen() const {
    std::lock_guard<kxsim::ModelMutex> lk(mu_);
    return busySeen_;
}

void WtblModel::PowerOn(RegisterFile& regs) {
    (void)regs;
    std::lock_guard<kxsim::ModelMutex> lk(mu_);
    // Key generations are kept, so a number seen before power-on does not come back for a later
    // key.
    rates_.clear();
    busyLeft_ = 0;
}

uint32_t WtblModel::Read(uint32_t busAddress, uint32_t stored, RegisterFile& regs) {
    (void)regs;
    if (busAddress != kCommandReg) return stored;
    std::lock_guard<kxsim::ModelMutex> lk(mu_);
    // Commands read back as taken; the busy bit shows while the chip applies the last one.
    uint32_t value = stored & ~kCommandBits;
    // With two busy reads set, the first two reads after a command show the bit and use up the
    // countdown. A stuck table shows it on every read.
    if (stuck_ || busyLeft_ > 0) {
        value |= kBusy;
        if (busyLeft_ > 0) --busyLeft_;
    }
    if (value & kBusy) ++busySeen_;
    return value;
}

uint64_t WtblModel::KeyGeneration(uint32_t index) const {
    std::lock_guard<kxsim::ModelMutex> lk(mu_);
    return index < kEntries ? keyGeneration_[index] : 0;
}

void WtblModel::Written(uint32_t busAddress, uint32_t value, RegisterFile& regs) {
    // The subtraction is unsigned, so an address below the base wraps to a huge value and one
    // comparison checks both ends. Offset 0x44 belongs to entry 1.
    if (busAddress - kWtbl3Base < 64 * kEntries) {
        std::lock_guard<kxsim::ModelMutex> lk(mu_);
        // Each word written counts, so a four-word key advances the number by four; users may only
        // compare it for change.
        ++keyGeneration_[(busAddress - kWtbl3Base) / 64];
        return;
    }
    if (busAddress - kWtbl1Base < 32 * kEntries) {
        // Offset 8 within an entry is DW2. Clearing the key-present bit or writing another WTBL1
        // word leaves the number alone.
        if ((busAddress - kWtbl1Base) % 32 == 8 && (value & (1u << 30)) != 0) {
            std::lock_guard<kxsim::ModelMutex> lk(mu_);
            ++keyGeneration_[(busAddress - kWtbl1Base) / 32];
        }
        return;
    }
    if (busAddress != kCommandReg) return;
    const uint32_t bits = value & kCommandBits;
    if (bits == 0) return;
    const uint32_t index = value & 0xFF;
    std::lock_guard<kxsim::ModelMutex> lk(mu_);
    // At 2048 logged commands the oldest 1024 go, so at least the last 1024 remain; the total
    // count is not reduced.
    if (commands_.size() == 2 * kCommandWindow)
        commands_.erase(commands_.begin(), commands_.begin() + static_cast<std::ptrdiff_t>(kCommandWindow));
    commands_.push_back(Command{index, bits});
    ++commandCount_;
    // The command is logged before this point, so tests can still see what was sent to a stuck
    // table.
    if (stuck_) return;
    busyLeft_ = busyReads_;
    // The index field reaches 255; a command for an entry past 127 is logged and shows busy but
    // changes nothing.
    if (index >= kEntries) return;
    // The rate registers are copied at the moment of the command, so later writes to them do not
    // affect this entry until its next rate command.
    if (bits & (1u << 13)) {
        Rates r;
        r.control = Get(regs, kRateCtrlReg);
        uint8_t packed[12];
        for (uint32_t w = 0; w < 3; ++w) {
            uint32_t v = Get(regs, kRateCodeReg + 4 * w);
            for (int b = 0; b < 4; ++b) packed[4 * w + b] = static_cast<uint8_t>(v >> (8 * b));
        }
        // Eight 12-bit codes back to back, least significant first.
        for (uint32_t i = 0; i < 8; ++i) {
            const uint32_t bit = 12 * i;
            const uint32_t byte = bit / 8;
            // A code starts at bit 0 or 4 of a byte, so two bytes always hold it: code 1 starts at
            // bit 12 and takes bytes 1 and 2 shifted by 4, code 7 takes bytes 10 and 11.
            uint32_t two = packed[byte] | (byte + 1 < 12 ? packed[byte + 1] << 8 : 0);
            r.codes[i] = static_cast<uint16_t>((two >> (bit % 8)) & 0xFFF);
        }
        rates_[index] = r;
    }
    // Tested apart from the rate bit, so one write can do both: 0x6005 applies the rates to entry
    // 5 and clears its DW5-DW9.
    if (bits & (1u << 14)) {
        for (uint32_t i = 0; i < 5; ++i) regs[kWtbl2Base + 64 * index + 20 + 4 * i] = 0;
    }
}

}  // namespace kxdev
