// A long run's progress line: on a terminal it shows the virtual time reached and is wiped at the end; on
// a file (a captured report) nothing of it is written.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "host/run_progress.h"

namespace test_run_progress {

// What the terminal's far end has read within `ms`.
std::string ReadAll(int master, int ms) {
    std::string got;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < until) {
        pollfd p{master, POLLIN, 0};
        if (poll(&p, 1, 20) <= 0) continue;
        char buf[512];
        const ssize_t n = read(master, buf, sizeof(buf));
        if (n > 0) got.append(buf, static_cast<size_t>(n));
    }
    return got;
}

TEST(RunProgress, ATerminalSeesTheVirtualTimeReachedAndTheLineWipedAtTheEnd) {
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    std::FILE* terminal = std::fopen(ptsname(master), "w");
    ASSERT_NE(terminal, nullptr);
    std::atomic<uint64_t> now{10'000'000 + 125'000'000};  // 12.5 s into a run that started at 1 s
    std::string got;
    {
        kxhost::RunProgress progress(10'000'000, 10'000'000 + 600'000'000, terminal, 0, 20, [&] { return now.load(); });
        EXPECT_TRUE(progress.Active());
        got = ReadAll(master, 200);
    }
    got += ReadAll(master, 100);
    std::fclose(terminal);
    close(master);
    EXPECT_NE(got.find("wlansim: 12.5 s of 60 s of virtual time"), std::string::npos) << got;
    EXPECT_EQ(got.substr(got.size() - 4), "\r\033[K") << "the line is wiped when the run ends";
}

TEST(RunProgress, ACapturedReportHoldsNothingOfIt) {
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    {
        kxhost::RunProgress progress(0, 600'000'000, file, 0, 5, [] { return uint64_t{300'000'000}; });
        EXPECT_FALSE(progress.Active());
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(std::ftell(file), 0L);
    std::fclose(file);
}

// A run that ends before the wall-time threshold shows nothing.
TEST(RunProgress, AShortRunShowsNothing) {
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    std::FILE* terminal = std::fopen(ptsname(master), "w");
    ASSERT_NE(terminal, nullptr);
    {
        kxhost::RunProgress progress(0, 600'000'000, terminal, 3000, 500, [] { return uint64_t{1}; });
    }
    const std::string got = ReadAll(master, 100);
    std::fclose(terminal);
    close(master);
    EXPECT_EQ(got, "");
}

}  // namespace test_run_progress
