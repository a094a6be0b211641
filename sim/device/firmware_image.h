// Firmware image files for the emulated chip. The image is the chip's own: the driver relies only on the
// file's last 32-bit little-endian word, which gives the image length minus 4. The emulated boot loader
// checks the rest of this layout when it is told to run the image, and starts nothing else:
//
//   0-3    magic "KXFW"
//   4-7    version (reported in the chip's firmware-version register once the image runs)
//   8-11   CRC-32 (IEEE 802.3) of bytes 12 .. length-5
//   12-15  section count N, 1 to kFwMaxSections
//   16..   N section entries of 12 bytes: load offset (from the load address 0x00100000), length (not 0),
//          CRC-32 of the section's bytes
//   then   the sections' bytes, back to back in entry order, filling the image up to its last word; each
//          section lies inside the chip's code memory (kFwCodeMemory bytes) and after the one before it
//   last 4 length - 4
//
// The smallest image (one section of one byte) is kFwImageMinLayout = 33 bytes; the largest fills the code
// memory with kFwMaxSections sections (kFwImageMaxLength). A file shorter than the layout cannot hold it: the
// generator then writes only the last word.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kxdev {

constexpr uint32_t kFwImageMagic = 0x5746584B;  // "KXFW" in memory order
constexpr size_t kFwImageHeader = 16;           // magic, version, CRC, section count
constexpr size_t kFwSectionEntry = 12;
constexpr uint32_t kFwMaxSections = 16;
constexpr uint32_t kFwCodeMemory = 0x80000;  // 512 KiB of code memory from the load address
constexpr size_t kFwImageMinLayout = kFwImageHeader + kFwSectionEntry + 1 + 4;
constexpr size_t kFwImageMaxLength = kFwImageHeader + kFwMaxSections * kFwSectionEntry + kFwCodeMemory + 4;

// A well-formed image file of exactly `length` bytes (length >= 4), its body in up to three sections.
std::vector<uint8_t> GenerateFirmwareImage(size_t length, uint32_t version = 0x00010203, uint32_t seed = 1);
// Overwrites the last word (the announced length minus 4) with `value`.
void SetFirmwareImageLengthWord(std::vector<uint8_t>& image, uint32_t value);
// Rewrites the section CRCs and the image CRC after a test changed the image's bytes on purpose.
void SealFirmwareImage(std::vector<uint8_t>& image);
// Checks an image as the boot loader does: the announced length matches, magic, section table and CRCs
// agree. Empty when the image is good; otherwise what is wrong.
std::string CheckFirmwareImage(const std::vector<uint8_t>& image);
uint32_t FirmwareImageVersion(const std::vector<uint8_t>& image);
uint32_t Crc32(const uint8_t* data, size_t length);
// Writes an image file; false when it cannot be written.
bool WriteFirmwareImageFile(const std::string& path, const std::vector<uint8_t>& image);

}  // namespace kxdev
