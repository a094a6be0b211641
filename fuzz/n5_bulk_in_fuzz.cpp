// libFuzzer target: ostrel's bulk-in completion path. The emulated chip completes one of ostrel's posted
// reads with the input (the data pipe's or the MAC-status pipe's), as the device does with what it received;
// the read's completion routine (N5UsbBulkRxComplete, N5UsbBulkRxMacStatusComplete) hands the buffer to the
// shared receive processing (the unit walk, the checks, reassembly, the indication through NDIS 5.1, the
// MLME queue) and posts the read again, on an adapter the host brought up once over the emulated chip
// (n5_host_world.h). Virtual time then runs so that what the buffer queued is handled.
//
// Input: byte 0 bit 0 the MAC-status pipe (else the data pipe); the rest is the buffer (at most 32 KB; the
// chip gives at most the read's length). The target traps when a frame is indicated shorter than an
// Ethernet header or longer than the buffer, on a bug the simulated kernel caught and, at the end of the run,
// when the halt leaves pool blocks behind.
//
// State between inputs: the adapter is idle (not connected) and stays so unless a buffer's frames move its
// machines (a scan table entry, a fragment waiting for its next one); the logs of the chip, the firmware and
// NDIS are emptied after each input.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/n5_host_world.h"

namespace {

constexpr uint8_t kDataPipe = 0x84;
constexpr uint8_t kMacStatusPipe = 0x85;
constexpr size_t kMaxBuffer = 32 * 1024;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    kxhost::Host* host = kxfuzz::N5Host();
    const std::shared_ptr<kxdev::ChipUsbDevice> chip = host->Chip();
    if (!chip) __builtin_trap();
    const size_t n = size - 1 < kMaxBuffer ? size - 1 : kMaxBuffer;
    chip->QueueBulkIn((data[0] & 1) != 0 ? kMacStatusPipe : kDataPipe, std::vector<uint8_t>(data + 1, data + 1 + n));
    host->Run(kxsim::Ms(2));
    for (const auto& f : kxsim::Ndis51HostAdapter(host->AdapterHandle()).received)
        if (f.size() < 14 || f.size() - 14 > n) __builtin_trap();
    kxfuzz::N5CheckNoBugs();
    kxfuzz::N5ForgetHistory();
    return 0;
}
