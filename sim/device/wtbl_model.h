// The chip's wireless-client table (WTBL) as the device keeps it: four segments per entry (WTBL1 32 bytes,
// WTBL2 64, WTBL3 64 with the key material, WTBL4 32) for 128 entries in chip memory, the command register
// with its busy bit, the rate registers that a rate command applies, and the transmit counters that a
// counter command clears. The words live in the device's register file; this model adds what the chip does
// when the driver issues a command, and reads entries for the device's transmit and receive sides (the key
// a peer's frames are protected with, its rates and block-ack state) and for tests.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <mutex>

#include <optional>
#include <vector>
#include "platform/kernel/model_lock.h"

#include "sim/device/chip_usb_device.h"

namespace kxdev {

class WtblModel : public RegisterHook {
  public:
    static constexpr uint32_t kEntries = 128;
    // Bus addresses (logical 0x28000, 0x40000, 0x42000, 0x44000, 0x23000, 0x2A200, 0x2A300).
    static constexpr uint32_t kWtbl1Base = 0x60320000;
    static constexpr uint32_t kWtbl2Base = 0xA5000000;
    static constexpr uint32_t kWtbl3Base = 0xA5002000;
    static constexpr uint32_t kWtbl4Base = 0xA5004000;
    static constexpr uint32_t kCommandReg = 0x60190000;
    static constexpr uint32_t kRateCtrlReg = 0x60322200;
    static constexpr uint32_t kRateCodeReg = 0x60322204;  // three words
    static constexpr uint32_t kUpdateReg = 0x60322300;
    static constexpr uint32_t kBusy = 1u << 16;
    static constexpr uint32_t kCommandBits = 0xF800;  // bits 11-15

    explicit WtblModel(ChipUsbDevice* device) : device_(device) {}

    // ---- entries (read from the register file) ----
    std::array<uint32_t, 5> Wtbl1(uint32_t index) const;
    std::array<uint32_t, 16> Wtbl2(uint32_t index) const;
    std::array<uint32_t, 16> Wtbl3(uint32_t index) const;
    std::array<uint32_t, 8> Wtbl4(uint32_t index) const;
    // The key area of an entry as bytes (64).
    std::vector<uint8_t> KeyArea(uint32_t index) const;

    // The key the chip protects a peer's frames with: its chip cipher code, key index and material in the
    // chip's order (TKIP: key, TX MIC, RX MIC), or nothing while the entry holds no key.
    struct Key {
        uint8_t cipher = 0;
        uint8_t keyIndex = 0;
        std::vector<uint8_t> material;
    };
    std::optional<Key> KeyOf(uint32_t index) const;
    // The entry whose WTBL1 carries this peer address, if any.
    std::optional<uint32_t> FindPeer(const uint8_t address[6]) const;

    // Block ack of an originator agreement: the agreement bit, the window size of its code and the start
    // sequence number.
    struct Ba {
        bool active = false;
        uint32_t windowSize = 0;
        uint16_t startSeq = 0;
    };
    Ba BaOf(uint32_t index, uint8_t tid) const;

    // The rates the last rate command applied to an entry (control word and eight 12-bit codes).
    struct Rates {
        uint32_t control = 0;
        std::array<uint16_t, 8> codes{};
    };
    std::optional<Rates> RatesOf(uint32_t index) const;

    // Transmit counters (WTBL2 DW5-DW9): the transmit side adds to them; a counter command clears them.
    void AddTxCounters(uint32_t index, const std::array<uint32_t, 5>& delta);
    std::array<uint32_t, 5> TxCounters(uint32_t index) const;
    // Counts one frame sent to the entry's peer in its transmit counters: `attempts` transmissions, the
    // k-th at the entry's rate code k (the last code for the rest), acknowledged at the last one or failed.
    // W0: transmissions (low half) and failed ones (high half) at the first rate; W1: transmissions at the
    // second to fifth rates (a byte each); W2: frames (low half) and frames that failed (high half). Each
    // field stops at its largest value.
    void CountTransmission(uint32_t index, uint32_t attempts, bool acked);

    // A number that changes whenever a key is written to the entry (a word of its key area, or WTBL1 DW2
    // with the key-present bit): the chip's transmit packet number of the entry starts again at 1.
    uint64_t KeyGeneration(uint32_t index) const;

    // ---- the command register ----
    struct Command {
        uint32_t index;  // bits 0-7
        uint32_t bits;   // bits 11-15
    };
    // The commands written since the last ClearCommands: the last kCommandWindow of them at least (fewer than
    // twice as many are kept, so that a long run's memory does not grow with its commands), and how many
    // there were in all.
    static constexpr size_t kCommandWindow = 1024;
    std::vector<Command> Commands() const;
    uint64_t CommandCount() const;
    void ClearCommands();
    // Each command keeps the busy bit set for the next `reads` reads of the register.
    void SetBusyReads(uint32_t reads);
    // The busy bit never clears and commands are not applied (a hung table).
    void SetStuck(bool stuck);
    // Reads of the command register that found it busy.
    uint32_t BusyReadsSeen() const;

    // ---- RegisterHook ----
    void PowerOn(RegisterFile& regs) override;
    uint32_t Read(uint32_t busAddress, uint32_t stored, RegisterFile& regs) override;
    void Written(uint32_t busAddress, uint32_t value, RegisterFile& regs) override;

  private:
    uint32_t Word(uint32_t busAddress) const;
    template <size_t N>
    std::array<uint32_t, N> Words(uint32_t base, uint32_t entrySize, uint32_t index) const;

    ChipUsbDevice* device_;
    mutable kxsim::ModelMutex mu_;
    std::vector<Command> commands_;
    uint64_t commandCount_ = 0;
    std::map<uint32_t, Rates> rates_;
    std::array<uint64_t, kEntries> keyGeneration_{};
    uint32_t busyReads_ = 0;
    uint32_t busyLeft_ = 0;
    uint32_t busySeen_ = 0;
    bool stuck_ = false;
};

}  // namespace kxdev
