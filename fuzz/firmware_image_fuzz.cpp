// libFuzzer target: a firmware file as the host serves it ("FW_4418.bin"), through the driver's download
// that its initialize handler makes (NICLoadFirmware: the file's last word, start to load, the image chunks,
// start to run, the poll of the status register) on the adapter brought up once over the emulated chip
// (host_bring_up.h), whose boot loader checks the image (CheckFirmwareImage); the same check also runs on
// the input directly. The file is held in a block of exactly its length. The target traps when the chip
// runs an image that is not the file's announced one or fails its check, when the download succeeds without
// a running firmware or fails with one, when the driver breaks the download protocol (any violation but the
// boot loader's refusal of a bad image), on a bug the simulated kernel caught and, at the end of the run, on
// a leak.
//
// State between inputs: before each download the emulated chip loses its firmware (its boot loader waits
// for an image, as after power-up) and forgets the previous download's packets and violations, so every
// input meets the chip as the initialize handler does.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "driver/chip/fw_download.h"
#include "fuzz/host_bring_up.h"
#include "platform/ndis/ndis_file_host.h"
#include "sim/device/firmware.h"
#include "sim/device/firmware_image.h"

namespace {

uint32_t LastWord(const std::vector<uint8_t>& file) {
    const size_t n = file.size();
    return static_cast<uint32_t>(file[n - 4]) | (static_cast<uint32_t>(file[n - 3]) << 8) |
           (static_cast<uint32_t>(file[n - 2]) << 16) | (static_cast<uint32_t>(file[n - 1]) << 24);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;  // the host serves a generated image in place of an empty one
    PADAPTER pAd = kxfuzz::LiveAdapter();
    const std::vector<uint8_t> file(data, data + size);
    const std::string verdict = kxdev::CheckFirmwareImage(file);
    // The image the driver announces: the file's first (last word + 4) bytes, when the file holds them.
    std::vector<uint8_t> announced;
    if (size > 32 && uint64_t{LastWord(file)} + 4 <= size)
        announced.assign(file.begin(), file.begin() + static_cast<ptrdiff_t>(LastWord(file) + 4));
    const bool good = !announced.empty() && kxdev::CheckFirmwareImage(announced).empty();
    if (announced.size() == size && good != verdict.empty()) __builtin_trap();

    const std::shared_ptr<kxdev::FirmwareDevice> fw = kxfuzz::FuzzHost()->Firmware();
    if (!fw) __builtin_trap();
    fw->LoseFirmware();
    fw->ClearLog();
    kxfuzz::ForgetChipHistory();
    kxsim::NdisHostSetFile("FW_4418.bin", file);
    const NDIS_STATUS status = NICLoadFirmware(pAd);
    // Up with a running firmware exactly when the announced image is good.
    if ((status == NDIS_STATUS_SUCCESS) != good || fw->Running() != good) __builtin_trap();
    for (const std::string& v : fw->Violations())
        if (v.rfind("image refused: ", 0) != 0) __builtin_trap();
    kxfuzz::CheckNoBugs();
    kxfuzz::ForgetChipHistory();
    return 0;
}
