// Basic kernel types, status codes and list helpers, as the driver sees them.
// Widths follow the Windows data model (ULONG is 32 bits on every build).
#pragma once

#include <cstddef>
#include <cstdint>

using UCHAR = uint8_t;
using CHAR = char;
using USHORT = uint16_t;
using SHORT = int16_t;
using ULONG = uint32_t;
using LONG = int32_t;
using UINT = uint32_t;
using INT = int32_t;
using ULONG64 = uint64_t;
using LONG64 = int64_t;
using ULONGLONG = uint64_t;
using LONGLONG = int64_t;
using UINT8 = uint8_t;
using UINT16 = uint16_t;
using UINT32 = uint32_t;
using UINT64 = uint64_t;
using INT8 = int8_t;
using INT16 = int16_t;
using INT32 = int32_t;
using INT64 = int64_t;
using BOOLEAN = uint8_t;
using BOOL = int32_t;
using ULONG_PTR = uintptr_t;
using LONG_PTR = intptr_t;
using SIZE_T = size_t;
using PVOID = void*;
using PUCHAR = uint8_t*;
using PULONG = uint32_t*;
using PUSHORT = uint16_t*;
using PCHAR = char*;
using WCHAR = char16_t;
using PWCHAR = char16_t*;
using PWSTR = char16_t*;
using PCWSTR = const char16_t*;
using HANDLE = void*;
using PHANDLE = HANDLE*;
using NTSTATUS = int32_t;
using KIRQL = uint8_t;
using PKIRQL = KIRQL*;
using KPRIORITY = int32_t;
using ACCESS_MASK = uint32_t;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif
#ifndef VOID
#define VOID void
#endif

// The halves and QuadPart share the same eight bytes, LowPart being the low 32 bits on a
// little-endian build. A relative timeout of 1 ms is QuadPart = -10000, which reads back as
// HighPart -1 and LowPart 0xFFFFD8F0.
union LARGE_INTEGER {
    struct {
        uint32_t LowPart;
        int32_t HighPart;
    } u;
    int64_t QuadPart;
};
using PLARGE_INTEGER = LARGE_INTEGER*;

struct UNICODE_STRING {
    // Two bytes per character: a three-character string has Length 6, and a loop over Buffer runs
    // to Length / 2.
    USHORT Length;         // bytes, without terminator
    USHORT MaximumLength;  // bytes
    PWSTR Buffer;
};
using PUNICODE_STRING = UNICODE_STRING*;

struct ANSI_STRING {
    USHORT Length;
    USHORT MaximumLength;
    PCHAR Buffer;
};

// NT status values used by the driver.
constexpr NTSTATUS STATUS_SUCCESS = 0x00000000;
constexpr NTSTATUS STATUS_PENDING = 0x00000103;
// Positive, as STATUS_PENDING is, so NT_SUCCESS accepts both; a caller that must tell a timeout
// from a satisfied wait compares the value itself.
constexpr NTSTATUS STATUS_TIMEOUT = 0x00000102;
constexpr NTSTATUS STATUS_UNSUCCESSFUL = static_cast<NTSTATUS>(0xC0000001);
constexpr NTSTATUS STATUS_NOT_IMPLEMENTED = static_cast<NTSTATUS>(0xC0000002);
constexpr NTSTATUS STATUS_INVALID_PARAMETER = static_cast<NTSTATUS>(0xC000000D);
constexpr NTSTATUS STATUS_INVALID_HANDLE = static_cast<NTSTATUS>(0xC0000008);
constexpr NTSTATUS STATUS_INSUFFICIENT_RESOURCES = static_cast<NTSTATUS>(0xC000009A);
constexpr NTSTATUS STATUS_BUFFER_TOO_SMALL = static_cast<NTSTATUS>(0xC0000023);
constexpr NTSTATUS STATUS_CANCELLED = static_cast<NTSTATUS>(0xC0000120);
constexpr NTSTATUS STATUS_DEVICE_NOT_CONNECTED = static_cast<NTSTATUS>(0xC000009D);
constexpr NTSTATUS STATUS_NO_SUCH_DEVICE = static_cast<NTSTATUS>(0xC000000E);
constexpr NTSTATUS STATUS_IO_TIMEOUT = static_cast<NTSTATUS>(0xC00000B5);
constexpr NTSTATUS STATUS_DEVICE_REMOVED = static_cast<NTSTATUS>(0xC00002B6);
constexpr NTSTATUS STATUS_INVALID_DEVICE_STATE = static_cast<NTSTATUS>(0xC0000184);
constexpr NTSTATUS STATUS_NOT_SUPPORTED = static_cast<NTSTATUS>(0xC00000BB);
constexpr NTSTATUS STATUS_OBJECT_NAME_NOT_FOUND = static_cast<NTSTATUS>(0xC0000034);

// The top bit of a status is its sign: 0x00000102 passes, 0xC0000001 is negative and fails, and so
// does the warning 0x80000005.
constexpr bool NT_SUCCESS(NTSTATUS s) { return s >= 0; }

// IRQLs.
constexpr KIRQL PASSIVE_LEVEL = 0;
constexpr KIRQL APC_LEVEL = 1;
// KxIrqlAndSwitches relies on this being below 0x100: a nonzero switch-point flag in the high byte
// puts the word above it at any IRQL.
constexpr KIRQL DISPATCH_LEVEL = 2;

// Doubly linked list, as the kernel's list macros use it.
struct LIST_ENTRY {
    LIST_ENTRY* Flink;
    LIST_ENTRY* Blink;
};
using PLIST_ENTRY = LIST_ENTRY*;

// The list is circular and the head is its own neighbour when empty, so the links are never null.
// This must run before the first insert, which follows the head's links.
inline void InitializeListHead(PLIST_ENTRY head) { head->Flink = head->Blink = head; }
inline bool IsListEmpty(const LIST_ENTRY* head) { return head->Flink == head; }
inline void InsertTailList(PLIST_ENTRY head, PLIST_ENTRY entry) {
    // On an empty list this is the head itself, so the store to blink->Flink below also sets the
    // head's forward link.
    PLIST_ENTRY blink = head->Blink;
    entry->Flink = head;
    entry->Blink = blink;
    blink->Flink = entry;
    head->Blink = entry;
}
inline void InsertHeadList(PLIST_ENTRY head, PLIST_ENTRY entry) {
    PLIST_ENTRY flink = head->Flink;
    entry->Flink = flink;
    entry->Blink = head;
    flink->Blink = entry;
    head->Flink = entry;
}
// True when the list is now empty: both neighbours are then the head. The removed entry keeps its
// old links, so removing it twice would write through stale neighbours.
inline bool RemoveEntryList(PLIST_ENTRY entry) {
    PLIST_ENTRY flink = entry->Flink;
    PLIST_ENTRY blink = entry->Blink;
    blink->Flink = flink;
    flink->Blink = blink;
    return flink == blink;
}
// An empty list yields the head itself, not nullptr, so test IsListEmpty first.
inline PLIST_ENTRY RemoveHeadList(PLIST_ENTRY head) {
    PLIST_ENTRY entry = head->Flink;
    RemoveEntryList(entry);
    return entry;
}
inline PLIST_ENTRY RemoveTailList(PLIST_ENTRY head) {
    PLIST_ENTRY entry = head->Blink;
    RemoveEntryList(entry);
    return entry;
}

// With the field at offset 16, address 0x1010 gives 0x1000. The address must point at that very
// field; nullptr isn't recognised.
#define CONTAINING_RECORD(address, type, field) \
    (reinterpret_cast<type*>(reinterpret_cast<char*>(address) - offsetof(type, field)))

// Pool tags are four characters in memory order: "17KX" is the ULONG whose first byte is '1'.
constexpr ULONG KxTag(const char (&s)[5]) {
    // Going through uint8_t keeps a character above 0x7F from sign-extending over the other bytes.
    // "17KX" gives 0x584B3731.
    return static_cast<ULONG>(static_cast<uint8_t>(s[0])) | (static_cast<ULONG>(static_cast<uint8_t>(s[1])) << 8) |
           (static_cast<ULONG>(static_cast<uint8_t>(s[2])) << 16) |
           (static_cast<ULONG>(static_cast<uint8_t>(s[3])) << 24);
}
