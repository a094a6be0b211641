// Firmware image files for the emulated chip. The image is the chip's own: the driver relies only on the
// file's last 32-bit little-endian word, which gives the image length minus 4. The emulated boot loader
// checks the rest of this layout when it is told to run the image:
//
//   0-3    magic "KXFW"
//   4-7    version (reported in the chip's firmware-version register once the image runs)
//   8-11   CRC-32 (IEEE 802.3) of bytes 12 .. length-5
//   12..   body (deterministic filler bytes)
//   last 4 length - 4
//
// A file shorter than 16 bytes cannot hold the layout; the generator then writes only the last word.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kxdev {

constexpr uint32_t kFwImageMagic = 0x5746584B;  // "KXFW" in memory order
constexpr size_t kFwImageMinLayout = 16;

// A well-formed image file of exactly `length` bytes (length >= 4).
std::vector<uint8_t> GenerateFirmwareImage(size_t length, uint32_t version = 0x00010203, uint32_t seed = 1);
// Overwrites the last word (the announced length minus 4) with `value`.
void SetFirmwareImageLengthWord(std::vector<uint8_t>& image, uint32_t value);
// Checks an image as the boot loader does: the announced length matches, magic and CRC agree. Empty when
// the image is good; otherwise what is wrong.
std::string CheckFirmwareImage(const std::vector<uint8_t>& image);
uint32_t FirmwareImageVersion(const std::vector<uint8_t>& image);
uint32_t Crc32(const uint8_t* data, size_t length);
// Writes an image file; false when it cannot be written.
bool WriteFirmwareImageFile(const std::string& path, const std::vector<uint8_t>& image);

}  // namespace kxdev
