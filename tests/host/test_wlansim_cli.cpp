// The simulator's command line as a user meets it: firmware files that are empty, missing or refused by
// the boot loader or the driver say why and run nothing they cannot, as do files larger than the chip could
// hold; numbers past 64 bits; registry values the driver would not read as written; the registry listing with
// a NUL in a value, names the driver never reads and a value too long for a counted string.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "sim/device/firmware_image.h"
#include "tests/support/tshark_oracle.h"

namespace test_wlansim_cli {

std::string TempPath(const std::string& name) {
    return ::testing::TempDir() + "wlansim_" + name + "_" + std::to_string(getpid());
}

std::string Write(const std::string& name, const std::string& bytes) {
    const std::string path = TempPath(name);
    std::ofstream f(path, std::ios::binary);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return path;
}

std::string Wlansim(const std::string& args) {
    return kxtest::RunCommand(std::string(WLANSIM_PATH) + " --module " PENNOC_MODULE_PATH " " + args +
                              " 2>&1; echo rc=$?");
}

std::string Image(void (*change)(std::vector<uint8_t>&)) {
    std::vector<uint8_t> image = kxdev::GenerateFirmwareImage(0x3800 * 4 + 0x123);
    change(image);
    return std::string(image.begin(), image.end());
}

TEST(WlansimCli, FirmwareFilesThatCannotServeSayWhy) {
    const struct {
        std::string name, bytes, expected, rc;
        bool runs;  // DriverEntry is called
    } cases[] = {
        {"empty", "", " is empty", "rc=2", false},
        {"crc", Image([](std::vector<uint8_t>& im) { im[100] ^= 1; }), "  firmware: image refused: CRC mismatch",
         "rc=1", true},
        {"short", std::string(20000, '\x5a'), "  driver: NICLoadFirmware: ", "rc=1", true},
        {"good", Image([](std::vector<uint8_t>&) {}), "firmware: 57635-byte image, running", "rc=0", true},
        // Zeros of the default image's size: the length word announces a 4-byte image, which the boot loader
        // refuses, and the driver reports the download failed.
        {"zeros", std::string(57635, '\0'), "  firmware: image refused: image of 4 bytes is shorter than its layout",
         "rc=1", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = Write(c.name, c.bytes);
        const std::string out = Wlansim("--seconds 1 --firmware " + path);
        EXPECT_NE(out.find(c.expected), std::string::npos) << out;
        EXPECT_NE(out.find(c.rc), std::string::npos) << out;
        EXPECT_EQ(out.find("DriverEntry") != std::string::npos, c.runs) << out;
        std::remove(path.c_str());
    }
    const std::string missing = Wlansim("--firmware " + TempPath("none"));
    EXPECT_NE(missing.find("cannot open"), std::string::npos) << missing;
    EXPECT_NE(missing.find("rc=2"), std::string::npos) << missing;
    const std::string folder = Wlansim("--firmware " + ::testing::TempDir());
    EXPECT_NE(folder.find("rc=2"), std::string::npos) << folder;
    EXPECT_EQ(folder.find("DriverEntry"), std::string::npos) << folder;

    // A file larger than the chip's largest image is refused by its size before it is read: a sparse file of
    // 300 MB, and one a byte past the limit.
    for (const uint64_t size : {uint64_t{300} << 20, uint64_t{kxdev::kFwImageMaxLength} + 1}) {
        SCOPED_TRACE(size);
        const std::string path = TempPath("huge");
        std::fclose(std::fopen(path.c_str(), "wb"));
        ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(size)), 0);
        const std::string huge = Wlansim("--seconds 1 --firmware " + path);
        EXPECT_NE(
            huge.find(path + " holds " + std::to_string(size) + " bytes, more than the chip's firmware image can"),
            std::string::npos)
            << huge;
        EXPECT_NE(huge.find("rc=2"), std::string::npos) << huge;
        EXPECT_EQ(huge.find("DriverEntry"), std::string::npos) << huge;
        std::remove(path.c_str());
    }
}

// Numbers past 64 bits are refused, never clamped to the largest one; a seed past a scenario's (2^63 - 1) is
// refused as the file's is, the largest one taken.
TEST(WlansimCli, NumbersPast64BitsAreRefused) {
    const std::string over = Wlansim("--seconds 1 --seed 18446744073709551616");
    EXPECT_NE(over.find("'18446744073709551616' is larger than 18446744073709551615"), std::string::npos) << over;
    EXPECT_NE(over.find("rc=2"), std::string::npos) << over;
    EXPECT_EQ(over.find("DriverEntry"), std::string::npos) << over;
    const std::string far = Wlansim("--seconds 1 --seed 99999999999999999999999999");
    EXPECT_NE(far.find("rc=2"), std::string::npos) << far;
    const std::string past = Wlansim("--seconds 1 --seed 9223372036854775808");
    EXPECT_NE(past.find("not in range 0 to 9223372036854775807"), std::string::npos) << past;
    EXPECT_NE(past.find("rc=2"), std::string::npos) << past;
    const std::string largest = Wlansim("--seconds 1 --seed 9223372036854775807");
    EXPECT_NE(largest.find("seed 9223372036854775807"), std::string::npos) << largest;
    EXPECT_NE(largest.find("rc=0"), std::string::npos) << largest;
}

// A registry file with values the driver would not read as written is refused, each line named, and nothing
// runs; the same values in a well-formed file run.
TEST(WlansimCli, RegistryValuesTheDriverWouldNotTakeAreRefused) {
    using namespace std::string_literals;
    const struct {
        const char* name;
        std::string text, message;
    } cases[] = {
        {"repeated", "Channel = 6\nchannel = 11\n", "line 2: channel given again (also on line 1); this line wins"},
        {"NUL", "SSID = \"net\0work\"\n"s, "line 1: NUL byte in the value of SSID"},
        {"NUL in a number", "Channel = 1\0\n"s, "line 1: NUL byte in the value of Channel"},
        {"below the range", "FragThresh = 255\n", "line 1: FragThresh = 255 is outside 256..2346"},
        {"above the range", "WirelessMode = 12\n", "line 1: WirelessMode = 12 is outside 0..11"},
        {"dword above", "Radio = dword:2\n", "line 1: Radio = 2 is outside 0..1"},
        {"hex below", "BACapability = 1\n", "line 1: BACapability = 1 is outside 2..ffffffff"},
        {"no number", "RtsThresh = lots\n", "line 1: RtsThresh is no decimal number of 32 bits"},
        {"past 32 bits", "DirectMode = 4294967296\n", "line 1: DirectMode is no decimal number of 32 bits"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = Write("values", c.text);
        const std::string out = Wlansim("--registry " + path + " --seconds 1");
        EXPECT_NE(out.find(path + ": " + c.message), std::string::npos) << out;
        EXPECT_NE(out.find("rc=2"), std::string::npos) << out;
        EXPECT_EQ(out.find("DriverEntry"), std::string::npos) << out;
        std::remove(path.c_str());
    }
    const std::string path = Write("good",
                                   "Channel = 11\nFragThresh = 256\nRadio = dword:0\nBACapability = 2\n"
                                   "DirectMode = 4294967295\nSSID = \"net work\"\n");
    const std::string out = Wlansim("--registry " + path + " --seconds 1");
    EXPECT_NE(out.find("rc=0"), std::string::npos) << out;
    EXPECT_NE(out.find("DriverEntry"), std::string::npos) << out;
    std::remove(path.c_str());
}

TEST(WlansimCli, RegistryListingShowsEverythingAndRefusesOverlongValues) {
    using namespace std::string_literals;
    const std::string path = Write("registry", "VendorDesc = \"before\0after\"\nChannel = 6\nNoSuchName = 4\n"s);
    const std::string out = Wlansim("--registry " + path + " --list-registry");
    EXPECT_NE(out.find("\"before\\x00after\""), std::string::npos) << out;
    EXPECT_NE(out.find("\nWEPKey4 "), std::string::npos) << "the rows after the NUL are listed: " << out;
    EXPECT_NE(out.find("\nNoSuchName (unknown name, ignored)\n"), std::string::npos) << out;
    // The listing is shown, and the NUL is named as what refuses the file.
    EXPECT_NE(out.find(path + ": line 1: NUL byte in the value of VendorDesc"), std::string::npos) << out;
    EXPECT_NE(out.find("rc=2"), std::string::npos) << out;
    std::remove(path.c_str());

    const std::string longPath = Write("long", "NetworkAddress = " + std::string(32780, '2') + "\n");
    const std::string refused = Wlansim("--registry " + longPath + " --seconds 1");
    EXPECT_NE(refused.find(longPath + ": line 1: value longer than 32767 characters"), std::string::npos) << refused;
    EXPECT_NE(refused.find("rc=2"), std::string::npos);
    EXPECT_EQ(refused.find("DriverEntry"), std::string::npos);
    std::remove(longPath.c_str());
}

}  // namespace test_wlansim_cli
