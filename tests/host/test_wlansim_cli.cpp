// The simulator's command line as a user meets it: firmware files that are empty, missing or refused by
// the boot loader or the driver say why and run nothing they cannot; the registry listing with a NUL in a
// value, names the driver never reads and a value too long for a counted string.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "sim/device/firmware_image.h"
#include "tests/support/tshark_oracle.h"

namespace {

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
}

TEST(WlansimCli, RegistryListingShowsEverythingAndRefusesOverlongValues) {
    using namespace std::string_literals;
    const std::string path = Write("registry", "VendorDesc = \"before\0after\"\nChannel = 6\nNoSuchName = 4\n"s);
    const std::string out = Wlansim("--registry " + path + " --list-registry");
    EXPECT_NE(out.find("\"before\\x00after\""), std::string::npos) << out;
    EXPECT_NE(out.find("\nWEPKey4 "), std::string::npos) << "the rows after the NUL are listed: " << out;
    EXPECT_NE(out.find("\nNoSuchName (unknown name, ignored)\n"), std::string::npos) << out;
    EXPECT_NE(out.find("rc=0"), std::string::npos) << out;
    std::remove(path.c_str());

    const std::string longPath = Write("long", "NetworkAddress = " + std::string(32780, '2') + "\n");
    const std::string refused = Wlansim("--registry " + longPath + " --seconds 1");
    EXPECT_NE(refused.find(longPath + ": line 1: value longer than 32767 characters"), std::string::npos) << refused;
    EXPECT_NE(refused.find("rc=2"), std::string::npos);
    EXPECT_EQ(refused.find("DriverEntry"), std::string::npos);
    std::remove(longPath.c_str());
}

}  // namespace
