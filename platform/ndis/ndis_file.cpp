// NDIS file access over the files the host serves.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "platform/ndis/ndis_file.h"
#include "platform/ndis/ndis_file_host.h"

namespace {

constexpr ULONG kTagNdisString = 0x7453444E;  // "NDSt" in memory order

// The object behind a file handle. It holds its own reference to the bytes, so a file the host
// replaces or removes while it is open keeps its old content for this handle, and a mapped pointer
// stays good.
struct OpenFile {
    std::shared_ptr<const std::vector<uint8_t>> bytes;
    bool mapped = false;
};

struct FileState {
    // Guards every field below and also the mapped flag of each open file.
    std::mutex mu;
    std::map<std::string, std::shared_ptr<const std::vector<uint8_t>>> files;
    kxsim::NdisFileStats stats;
    // Opens still to be failed; each open attempt uses one up.
    uint32_t failOpen = 0;
    uint32_t failMap = 0;
};

FileState& State() {
    static FileState s;
    return s;
}

std::string Key(const std::string& name) {
    std::string k = name;
    // The unsigned char parameter matters: tolower is undefined for the negative values a plain
    // char may hold.
    std::transform(k.begin(), k.end(), k.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return k;
}

std::string Narrow(const NDIS_STRING* s) {
    std::string out;
    if (s == nullptr || s->Buffer == nullptr) return out;
    // Length counts bytes, not characters: 16 means 8 characters. One outside ASCII becomes '?',
    // so a name with U+00E9 is looked up with '?' in its place.
    for (USHORT i = 0; i < s->Length / 2; ++i) {
        auto c = s->Buffer[i];
        out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    }
    return out;
}

}  // namespace

namespace kxsim {

void NdisHostSetFile(const std::string& name, std::vector<uint8_t> bytes) {
    FileState& s = State();
    std::lock_guard<std::mutex> lk(s.mu);
    // A new vector is put in place instead of changing the old one, which open handles may still
    // share.
    s.files[Key(name)] = std::make_shared<const std::vector<uint8_t>>(std::move(bytes));
}

void NdisHostRemoveFile(const std::string& name) {
    FileState& s = State();
    std::lock_guard<std::mutex> lk(s.mu);
    s.files.erase(Key(name));
}

void NdisHostClearFiles() {
    FileState& s = State();
    std::lock_guard<std::mutex> lk(s.mu);
    s.files.clear();
    s.stats = NdisFileStats{};
    s.failOpen = 0;
    s.failMap = 0;
}

NdisFileStats NdisHostFileStats() {
    FileState& s = State();
    std::lock_guard<std::mutex> lk(s.mu);
    return s.stats;
}

void NdisHostFailFileOpen(uint32_t count) {
    FileState& s = State();
    std::lock_guard<std::mutex> lk(s.mu);
    s.failOpen = count;
}

void NdisHostFailFileMap(uint32_t count) {
    FileState& s = State();
    std::lock_guard<std::mutex> lk(s.mu);
    s.failMap = count;
}

}  // namespace kxsim

void NdisOpenFile(PNDIS_STATUS Status, PNDIS_HANDLE FileHandle, UINT* FileLength, PNDIS_STRING FileName,
                  NDIS_PHYSICAL_ADDRESS HighestAcceptableAddress) {
    (void)HighestAcceptableAddress;
    FileState& s = State();
    std::lock_guard<std::mutex> lk(s.mu);
    *FileHandle = nullptr;
    *FileLength = 0;
    auto it = s.files.find(Key(Narrow(FileName)));
    // An injected fault wins over the lookup and is used up even when the file does not exist.
    // With failOpen at 2, two opens fail and the third is looked up normally.
    if (s.failOpen > 0 || it == s.files.end()) {
        if (s.failOpen > 0) --s.failOpen;
        *Status = NDIS_STATUS_FILE_NOT_FOUND;
        return;
    }
    auto* f = new OpenFile{it->second, false};
    *FileHandle = f;
    *FileLength = static_cast<UINT>(it->second->size());
    s.stats.opens++;
    s.stats.openHandles++;
    *Status = NDIS_STATUS_SUCCESS;
}

void NdisCloseFile(NDIS_HANDLE FileHandle) {
    if (FileHandle == nullptr) return;
    auto* f = static_cast<OpenFile*>(FileHandle);
    FileState& s = State();
    {
        std::lock_guard<std::mutex> lk(s.mu);
        // Closing a mapped file ends its mapping in the gauge but does not count as an unmap, so
        // maps minus unmaps can exceed mapped.
        if (f->mapped) s.stats.mapped--;
        s.stats.closes++;
        s.stats.openHandles--;
    }
    delete f;
}

void NdisMapFile(PNDIS_STATUS Status, PVOID* MappedBuffer, NDIS_HANDLE FileHandle) {
    *MappedBuffer = nullptr;
    auto* f = static_cast<OpenFile*>(FileHandle);
    FileState& s = State();
    std::lock_guard<std::mutex> lk(s.mu);
    // A null handle fails the same way and also uses up a pending fault.
    if (f == nullptr || s.failMap > 0) {
        if (s.failMap > 0) --s.failMap;
        *Status = NDIS_STATUS_RESOURCES;
        return;
    }
    // One mapping per handle at a time: a second call yields a null buffer and leaves the first
    // mapping in force.
    if (f->mapped) {
        *Status = NDIS_STATUS_ALREADY_MAPPED;
        return;
    }
    f->mapped = true;
    s.stats.maps++;
    s.stats.mapped++;
    *MappedBuffer = const_cast<uint8_t*>(f->bytes->data());
    *Status = NDIS_STATUS_SUCCESS;
}

void NdisUnmapFile(NDIS_HANDLE FileHandle) {
    auto* f = static_cast<OpenFile*>(FileHandle);
    if (f == nullptr) return;
    FileState& s = State();
    std::lock_guard<std::mutex> lk(s.mu);
    if (!f->mapped) return;
    f->mapped = false;
    s.stats.unmaps++;
    s.stats.mapped--;
}

void NdisInitializeString(PNDIS_STRING Destination, const UCHAR* Source) {
    // Cleared first, so that a failed allocation leaves a valid empty string.
    Destination->Length = 0;
    Destination->MaximumLength = 0;
    Destination->Buffer = nullptr;
    size_t n = Source == nullptr ? 0 : std::strlen(reinterpret_cast<const char*>(Source));
    // Keeps both byte counts within a USHORT: 0x7FFE characters give Length 0xFFFC and
    // MaximumLength 0xFFFE, while one more would wrap MaximumLength to 0. Longer text is cut.
    if (n > 0x7FFE) n = 0x7FFE;
    auto* p = static_cast<PWSTR>(ExAllocatePoolWithTag(NonPagedPool, (n + 1) * 2, kTagNdisString));
    if (p == nullptr) return;
    // Each byte is zero-extended with no code page conversion, so 0xE9 becomes U+00E9.
    for (size_t i = 0; i < n; ++i) p[i] = static_cast<WCHAR>(Source[i]);
    p[n] = 0;
    Destination->Buffer = p;
    Destination->Length = static_cast<USHORT>(n * 2);
    Destination->MaximumLength = static_cast<USHORT>((n + 1) * 2);
}

// The string comes by value, so the caller's copy still holds the old pointer and must not be
// freed again.
void NdisFreeString(NDIS_STRING String) {
    if (String.Buffer != nullptr) ExFreePoolWithTag(String.Buffer, kTagNdisString);
}
