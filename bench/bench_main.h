// The main of every benchmark program: runs the cases the command line picks, as BENCHMARK_MAIN does, and
// exits 1 when a case stopped with an error (SkipWithError: what it measures did not happen) or no case ran,
// so that a figure of nothing never passes for one.
#pragma once

#include <benchmark/benchmark.h>

#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

namespace kxbench {

// Passes every run on to the reporter the command line asked for (--benchmark_format: console or json) and counts
// the errors.
class ErrorCountingReporter : public benchmark::BenchmarkReporter {
  public:
    explicit ErrorCountingReporter(std::unique_ptr<benchmark::BenchmarkReporter> shown) : shown_(std::move(shown)) {
        shown_->SetOutputStream(&std::cout);
        shown_->SetErrorStream(&std::cerr);
    }
    bool ReportContext(const Context& context) override { return shown_->ReportContext(context); }
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) errors_ += r.error_occurred ? 1 : 0;
        shown_->ReportRuns(runs);
    }
    void Finalize() override { shown_->Finalize(); }
    int Errors() const { return errors_; }

  private:
    std::unique_ptr<benchmark::BenchmarkReporter> shown_;
    int errors_ = 0;
};

inline std::unique_ptr<benchmark::BenchmarkReporter> ReporterOf(int argc, char** argv) {
    std::string format = "console";
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--benchmark_format=", 19) == 0) format = argv[i] + 19;
    if (format == "json") return std::make_unique<benchmark::JSONReporter>();
    return std::make_unique<benchmark::ConsoleReporter>();
}

inline int Main(int argc, char** argv) {
    ErrorCountingReporter reporter(ReporterOf(argc, argv));
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    const size_t ran = benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    if (reporter.Errors() != 0) {
        std::cerr << argv[0] << ": " << reporter.Errors() << " case(s) stopped with an error: nothing measured\n";
        return 1;
    }
    if (ran == 0) {
        std::cerr << argv[0] << ": no case ran\n";
        return 1;
    }
    return 0;
}

}  // namespace kxbench

#define KX_BENCHMARK_MAIN() \
    int main(int argc, char** argv) { return kxbench::Main(argc, argv); }
