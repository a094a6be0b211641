// The firmware download over the whole stack into the emulated boot loader: the packets on the wire, the
// file checks, the restart of a running firmware, the sequence wrap, the status poll and the failures.
#include <initializer_list>

#include "driver/chip/reg_access.h"

#include "platform/trace/trace_host.h"
#include "tests/support/fw_fixture.h"

namespace test_fw_download {

using kxtest::FwFixture;

// Loads generated firmware images through NICLoadFirmware into the emulated boot loader and checks
// the packets that arrived, the registers and the file handles. A test normally serves an image,
// sets up the emulator's behaviour, runs the load and then reads the packet log. An undisturbed
// load sends a start command, the image in chunks of at most 0x3800 bytes and a final start of the
// firmware, then polls a status register. Loops call Restart first, so that one case does not
// inherit the firmware state or packets of the last.
class FwDownload : public FwFixture {};

constexpr uint32_t kU3Dma = 0x50029018;
// The emulated chip is addressed by bus address, so the logical one is mapped first: 0x4594 lies
// in the 0x4000-0x7FFF window and becomes 0x50000594.
const uint32_t kScheduler4 = KxRemapCrAddress(0x4594);

TEST_F(FwDownload, AnImageOfOneChunkAndOneByteGoesAsFourPacketsAndRuns) {
    chip->SetRegister(kScheduler4, 0x0000000F);  // bit 5 clear, bits 0-3 set
    // 0x3801 is one full chunk of 0x3800 bytes plus a single byte, the smallest image that needs a
    // second chunk.
    ServeImage(0x3801);
    ASSERT_EQ(NICLoadFirmware(pAd), NDIS_STATUS_SUCCESS);
    ExpectNoViolations();
    const auto packets = fw->Packets(kxdev::kFwDownloadEndpoint);
    ASSERT_EQ(packets.size(), 4u);
    EXPECT_EQ(packets[0].command, 0x01);
    // Lengths include a 12-byte header, so 24 means 12 bytes of payload.
    EXPECT_EQ(packets[0].length, 24);
    EXPECT_EQ(packets[0].portQueue, 0x8000);
    // Bytes 4 to 7 are the image length in little-endian order: 0x01, 0x38, 0, 0 is 0x3801.
    EXPECT_EQ(packets[0].payload, (std::vector<uint8_t>{0, 0, 0x10, 0, 0x01, 0x38, 0, 0, 0, 0, 0, 0x80}));
    EXPECT_EQ(packets[1].command, 0xEE);
    EXPECT_EQ(packets[1].portQueue, 0xC000);
    EXPECT_EQ(packets[1].length, 12 + 0x3800);
    EXPECT_EQ(packets[2].command, 0xEE);
    EXPECT_EQ(packets[2].length, 12 + 1);
    EXPECT_EQ(packets[3].command, 0x02);
    EXPECT_EQ(packets[3].length, 20);
    // Every packet carries the next sequence number.
    for (size_t i = 1; i < packets.size(); ++i) EXPECT_EQ(packets[i].seq, KxNextPktCmdSequence(packets[i - 1].seq));
    // The host interface keeps the number last used, not the next one to use.
    EXPECT_EQ(packets.back().seq, pHif->PktCmdSequence);

    EXPECT_TRUE(fw->Running());
    EXPECT_EQ(fw->State().loadedBytes, 0x3801u);
    EXPECT_EQ(pAd->HwCfg.LoadingFWCount, 1u);
    EXPECT_EQ(chip->Register(kU3Dma) & 0x00C40000u, 0x00C40000u);
    EXPECT_EQ(chip->Register(kScheduler4), 0u);  // bit 5 back to clear, bits 0-3 cleared
    EXPECT_TRUE(kxsim::TraceContains("Loading FW SUCCESS"));
    const kxsim::NdisFileStats files = kxsim::NdisHostFileStats();
    // One open with no handle and no mapping left shows that a successful load releases the file
    // as well.
    EXPECT_EQ(files.opens, 1u);
    EXPECT_EQ(files.openHandles, 0u);
    EXPECT_EQ(files.mapped, 0u);
}

TEST_F(FwDownload, ImageLengthsThatAreWholeChunksGoInWholeChunks) {
    for (size_t length : {size_t{0x3800}, size_t{0x7000}, size_t{0x7001}, size_t{33}}) {
        SCOPED_TRACE(length);
        Restart(false);
        ServeImage(length);
        ASSERT_EQ(NICLoadFirmware(pAd), NDIS_STATUS_SUCCESS);
        ExpectNoViolations();
        std::vector<uint16_t> chunks;
        for (const auto& p : fw->Packets(kxdev::kFwDownloadEndpoint))
            if (p.command == 0xEE) chunks.push_back(static_cast<uint16_t>(p.length - 12));
        size_t sum = 0;
        for (size_t i = 0; i < chunks.size(); ++i) {
            // Only the last chunk may be shorter than 0x3800.
            if (i + 1 < chunks.size()) {
                EXPECT_EQ(chunks[i], 0x3800);
            }
            sum += chunks[i];
        }
        EXPECT_EQ(sum, length);
        // Rounds up: 0x7001 + 0x37FF = 0xA800, which is three chunks, while exactly 0x7000 gives
        // two and no empty third.
        EXPECT_EQ(chunks.size(), (length + 0x37FF) / 0x3800);
    }
}

TEST_F(FwDownload, ARunningFirmwareIsRestartedFirstAndLoadedAgain) {
    Boot();
    ASSERT_EQ(NICLoadFirmware(pAd), NDIS_STATUS_SUCCESS);
    ExpectNoViolations();
    const auto packets = fw->Packets(kxdev::kFwDownloadEndpoint);
    ASSERT_GE(packets.size(), 4u);
    // The restart command is a bare 12-byte header, and it has to come before the start command
    // because the firmware from Boot() is still running.
    EXPECT_EQ(packets[0].command, 0xEF);
    EXPECT_EQ(packets[0].length, 12);
    EXPECT_EQ(packets[1].command, 0x01);
    EXPECT_TRUE(fw->Running());
    EXPECT_EQ(fw->State().runs, 2u);
    EXPECT_EQ(pAd->HwCfg.LoadingFWCount, 2u);
}

TEST_F(FwDownload, TheBootLoaderMustBeReady) {
    ServeImage(1000);
    // The image is already served, so the failure can only come from the status register, and it
    // must come before the first packet.
    chip->SetRegister(kxdev::kFwStatusRegister, 0);
    EXPECT_EQ(NICLoadFirmware(pAd), STATUS_UNSUCCESSFUL);
    EXPECT_TRUE(fw->Packets().empty());
    EXPECT_TRUE(kxsim::TraceContains("!!!!! TOP is not ready to load FW. !!!!!"));
}

TEST_F(FwDownload, FilesThatCannotHoldTheirImageAreRefused) {
    // The length word plus 4 is the number of bytes to send, and that must fit the file: 4092 + 4
    // fills 4096 exactly, 4093 + 4 is one too many.
    struct Case {
        size_t length;
        // Signed 64-bit, so that -1 stays distinct from the length word 0xFFFFFFFF. That value and
        // 0xFFFFFFFC are there because adding 4 in 32 bits wraps to 3 and 0, which would look
        // small enough for the file.
        int64_t lengthWord;  // -1: as generated
        bool accepted;
    };
    const Case cases[] = {
        {32, -1, false},           {33, -1, true},    {4096, 4092, true},
        {4096, 4093, false},       {4096, 100, true}, {4096, 0xFFFFFFFF, false},
        {4096, 0xFFFFFFFC, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.length << " " << c.lengthWord);
        Restart(false);
        std::vector<uint8_t> image = kxdev::GenerateFirmwareImage(c.length);
        if (c.lengthWord >= 0) kxdev::SetFirmwareImageLengthWord(image, static_cast<uint32_t>(c.lengthWord));
        kxsim::NdisHostSetFile("FW_4418.bin", image);
        if (!c.accepted) {
            EXPECT_EQ(NICLoadFirmware(pAd), STATUS_UNSUCCESSFUL);
            EXPECT_TRUE(fw->Packets().empty());
            continue;
        }
        // An image shorter than the file is sent as announced; the boot loader then checks what came.
        fw->SetNeverRun(c.lengthWord >= 0 && c.lengthWord + 4 != static_cast<int64_t>(c.length));
        const NDIS_STATUS s = NICLoadFirmware(pAd);
        uint32_t sent = 0;
        for (const auto& p : fw->Packets(kxdev::kFwDownloadEndpoint))
            if (p.command == 0xEE) sent += p.length - 12;
        // With the length word 100, 104 bytes of the 4096-byte file go out; an untouched image is
        // sent in full.
        EXPECT_EQ(sent, c.lengthWord >= 0 ? c.lengthWord + 4 : c.length);
        // The result is checked only where the image covers the whole file. In the shorter case
        // the emulator was told never to run, so success cannot be expected.
        if (c.lengthWord < 0 || c.lengthWord + 4 == static_cast<int64_t>(c.length)) {
            EXPECT_EQ(s, NDIS_STATUS_SUCCESS);
        }
    }
}

TEST_F(FwDownload, AMissingOrUnmappableFileFailsAndIsClosed) {
    // No image has been served yet, so the open itself fails.
    EXPECT_EQ(NICLoadFirmware(pAd), STATUS_UNSUCCESSFUL);
    EXPECT_TRUE(kxsim::TraceContains("NdisOpenFile() failed"));
    ServeImage(100);
    // Lets the open succeed and the mapping fail, the path on which an open handle has to be
    // closed without a mapping to undo.
    kxsim::NdisHostFailFileMap(1);
    EXPECT_EQ(NICLoadFirmware(pAd), STATUS_UNSUCCESSFUL);
    EXPECT_TRUE(kxsim::TraceContains("Ndis Map File failed!!"));
    EXPECT_EQ(kxsim::NdisHostFileStats().openHandles, 0u);
    EXPECT_TRUE(fw->Packets().empty());
    // An empty file is closed again.
    kxsim::NdisHostSetFile("FW_4418.bin", {});
    EXPECT_EQ(NICLoadFirmware(pAd), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(kxsim::NdisHostFileStats().openHandles, 0u);
}

TEST_F(FwDownload, TheSequenceWrapsInTheMiddleOfADownload) {
    pHif->PktCmdSequence = 125;
    ServeImage(0x3800 * 3);
    ASSERT_EQ(NICLoadFirmware(pAd), NDIS_STATUS_SUCCESS);
    ExpectNoViolations();
    std::vector<uint8_t> seqs;
    for (const auto& p : fw->Packets(kxdev::kFwDownloadEndpoint)) seqs.push_back(p.seq);
    // Five packets: the start command, three full chunks and the final command. Starting from 125,
    // the wrap to 0 falls on the second chunk.
    EXPECT_EQ(seqs, (std::vector<uint8_t>{126, 127, 0, 1, 2}));
    EXPECT_TRUE(fw->Running());
}

TEST_F(FwDownload, TheChipHasAboutTenSecondsToStartItsFirmware) {
    // Starting after about a second: found by a later poll.
    ServeImage(2000);
    // The polls are about 100 ms apart, so 950 ms takes roughly ten of them. With the read before
    // the download that gives the 10 to 12 reads allowed below.
    fw->SetRunDelay(kxsim::Ms(950));
    chip->ClearControlLog();
    ASSERT_EQ(NICLoadFirmware(pAd), NDIS_STATUS_SUCCESS);
    EXPECT_GE(StatusReads(), 10u);
    EXPECT_LE(StatusReads(), 12u);

    // Never starting: the poll gives up after 101 reads of the status register.
    Restart(false);
    ServeImage(2000);
    fw->SetNeverRun(true);
    // Drops the reads logged so far, so that the count below covers this load alone.
    chip->ClearControlLog();
    const uint64_t t0 = kxsim::Now();
    EXPECT_EQ(NICLoadFirmware(pAd), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(StatusReads(), 1u + 101u);  // the read before the download, then the poll
    EXPECT_GE(kxsim::Now() - t0, kxsim::Sec(10));
    EXPECT_LT(kxsim::Now() - t0, kxsim::Sec(11));
    EXPECT_TRUE(kxsim::TraceContains("Polling FW ready bit failed."));
}

TEST_F(FwDownload, ACorruptImageIsNotStartedByTheBootLoader) {
    std::vector<uint8_t> image = kxdev::GenerateFirmwareImage(3000);
    // Flips one bit of the image after it was generated, so its checksum no longer matches. The
    // packets themselves stay well formed, and the mismatch is the only violation recorded.
    image[100] ^= 0x40;
    kxsim::NdisHostSetFile("FW_4418.bin", image);
    EXPECT_EQ(NICLoadFirmware(pAd), STATUS_UNSUCCESSFUL);
    ASSERT_EQ(fw->Violations().size(), 1u);
    EXPECT_EQ(fw->Violations()[0], "image refused: CRC mismatch");
    EXPECT_FALSE(fw->Running());
}

TEST_F(FwDownload, AMissingAnswerFailsTheStepAfterItsWait) {
    struct Case {
        bool fullSpeed;
        uint64_t wait;
    };
    // The wait for an answer depends on the bus speed: 1000 ms normally, 2500 ms at full speed.
    // The upper bound of 200 ms more rules out a second wait.
    for (const Case c : {Case{false, kxsim::Ms(1000)}, Case{true, kxsim::Ms(2500)}}) {
        SCOPED_TRACE(c.fullSpeed);
        Restart(c.fullSpeed);
        ServeImage(500);
        fw->DropAnswers(1);  // start-to-load goes unanswered
        const uint64_t t0 = kxsim::Now();
        EXPECT_EQ(NICLoadFirmware(pAd), STATUS_UNSUCCESSFUL);
        const uint64_t spent = kxsim::Now() - t0;
        EXPECT_GE(spent, c.wait);
        EXPECT_LT(spent, c.wait + kxsim::Ms(200));
        EXPECT_TRUE(kxsim::TraceContains("!!!!! FirmwareCommnadStartToLoadFW failed. !!!!!"));
        // Only the start command went out: it is not repeated, and no chunk follows a step that
        // failed.
        EXPECT_EQ(fw->Packets(kxdev::kFwDownloadEndpoint).size(), 1u);
    }
}

TEST_F(FwDownload, ADeviceThatIsGoneIsNotTouched) {
    ServeImage(500);
    KX_SET_FLAG(pAd, fZPMP_ADAPTER_NIC_NOT_EXIST);
    EXPECT_EQ(NICLoadFirmware(pAd), STATUS_UNSUCCESSFUL);
    // The flag is tested before the file is opened, so not even the host's file system is touched.
    EXPECT_EQ(kxsim::NdisHostFileStats().opens, 0u);
    // Set by hand above, so it is cleared by hand before the fixture is torn down.
    KX_CLEAR_FLAG(pAd, fZPMP_ADAPTER_NIC_NOT_EXIST);
}

}  // namespace test_fw_download
