// Linked into every libFuzzer target (kx_fuzz_target), between libFuzzer and the instrumented code by the
// linker's --wrap: the coverage counters and pc tables the instrumented code registers pass through here on
// their way to libFuzzer, and so does every input on its way to the target. When the environment names a
// file in KX_FUZZ_ENTERED, the counters are gathered after every input (libFuzzer clears them before the
// next one) and, at exit, the file gets one line per instrumented point some input reached (every edge of the
// pc tables, so that a function the compiler inlined into its callers is seen too): the file it lies in (the
// executable; the shared libraries' points do not pass here) and its address there (the offset from the file's
// load address, as llvm-symbolizer reads the file).
// scripts/fuzz-reach.sh replays each target's corpus this way. Without the variable nothing is gathered.
#include <dlfcn.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" {
void __real___sanitizer_cov_8bit_counters_init(uint8_t* Start, uint8_t* Stop);
void __real___sanitizer_cov_pcs_init(const uintptr_t* Begin, const uintptr_t* End);
int __real_LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size);
}

namespace {

// One instrumented module: its counters, the counters some input set, and its pc table (an address and a
// flags word per counter).
struct Module {
    uint8_t* counters;
    size_t size;
    uint8_t* entered;
    const uintptr_t* pcs;
};

constexpr size_t kMaxModules = 16;
Module modules[kMaxModules];
size_t moduleCount;
size_t pcTableCount;
const char* outPath;
bool started;

void WriteEntered() {
    FILE* f = std::fopen(outPath, "w");
    if (f == nullptr) {
        std::perror(outPath);
        std::_Exit(1);
    }
    for (size_t m = 0; m < moduleCount; ++m) {
        const Module& mod = modules[m];
        if (mod.pcs == nullptr || mod.entered == nullptr) continue;
        for (size_t i = 0; i < mod.size; ++i) {
            if (mod.entered[i] == 0) continue;
            Dl_info where{};
            const auto pc = mod.pcs[2 * i];
            if (dladdr(reinterpret_cast<void*>(pc), &where) == 0 || where.dli_fname == nullptr) continue;
            std::fprintf(f, "%s 0x%zx\n", where.dli_fname,
                         static_cast<size_t>(pc - reinterpret_cast<uintptr_t>(where.dli_fbase)));
        }
    }
    std::fclose(f);
}

void Start() {
    started = true;
    outPath = std::getenv("KX_FUZZ_ENTERED");
    if (outPath == nullptr || *outPath == '\0') {
        outPath = nullptr;
        return;
    }
    for (size_t m = 0; m < moduleCount; ++m) {
        modules[m].entered = static_cast<uint8_t*>(std::calloc(modules[m].size == 0 ? 1 : modules[m].size, 1));
        if (modules[m].entered == nullptr) std::abort();
    }
    std::atexit(WriteEntered);
}

}  // namespace

extern "C" void __wrap___sanitizer_cov_8bit_counters_init(uint8_t* Start, uint8_t* Stop) {
    // Every object file's constructor names the whole section: one module per distinct range.
    if (Start != Stop && (moduleCount == 0 || modules[moduleCount - 1].counters != Start) &&
        moduleCount < kMaxModules) {
        modules[moduleCount].counters = Start;
        modules[moduleCount].size = static_cast<size_t>(Stop - Start);
        ++moduleCount;
    }
    __real___sanitizer_cov_8bit_counters_init(Start, Stop);
}

extern "C" void __wrap___sanitizer_cov_pcs_init(const uintptr_t* Begin, const uintptr_t* End) {
    // The tables come in the counters' order, one per module.
    if (Begin != End && pcTableCount < moduleCount && (pcTableCount == 0 || modules[pcTableCount - 1].pcs != Begin) &&
        static_cast<size_t>(End - Begin) == 2 * modules[pcTableCount].size) {
        modules[pcTableCount++].pcs = Begin;
    }
    __real___sanitizer_cov_pcs_init(Begin, End);
}

extern "C" int __wrap_LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    if (!started) Start();
    const int r = __real_LLVMFuzzerTestOneInput(Data, Size);
    if (outPath != nullptr) {
        for (size_t m = 0; m < moduleCount; ++m) {
            Module& mod = modules[m];
            for (size_t i = 0; i < mod.size; ++i) mod.entered[i] |= mod.counters[i];
        }
    }
    return r;
}
