// The run-time library's counted-string helpers.
#include "platform/kernel/ke.h"

namespace {
// Copies counted strings of 16-bit characters and narrows them to 8-bit ones; lengths count bytes,
// and a terminator is written only where room remains. A buffer the conversion allocates comes
// from the pool under this tag, and RtlFreeAnsiString gives it back.
constexpr ULONG kTagRtlString = KxTag("RtlS");
}

void RtlCopyUnicodeString(PUNICODE_STRING DestinationString, const UNICODE_STRING* SourceString) {
    if (DestinationString == nullptr) return;
    if (SourceString == nullptr || SourceString->Buffer == nullptr) {
        DestinationString->Length = 0;
        return;
    }
    USHORT n = SourceString->Length < DestinationString->MaximumLength ? SourceString->Length
                                                                       : DestinationString->MaximumLength;
    // Keeps whole characters only: a MaximumLength of 7 with a longer source gives n = 6, so three
    // characters are copied and none is split.
    n = static_cast<USHORT>(n & ~1u);
    for (USHORT i = 0; i < n / 2; ++i) DestinationString->Buffer[i] = SourceString->Buffer[i];
    DestinationString->Length = n;
    // A string that fills the buffer stays unterminated, so readers must go by Length.
    if (n + 2 <= DestinationString->MaximumLength) DestinationString->Buffer[n / 2] = 0;
}

NTSTATUS RtlUnicodeStringToAnsiString(ANSI_STRING* DestinationString, const UNICODE_STRING* SourceString,
                                      BOOLEAN AllocateDestinationString) {
    if (DestinationString == nullptr || SourceString == nullptr) return STATUS_INVALID_PARAMETER;
    ULONG chars = SourceString->Buffer == nullptr ? 0 : SourceString->Length / 2u;
    NTSTATUS status = STATUS_SUCCESS;
    if (AllocateDestinationString) {
        if (chars + 1 > 0xFFFF) return STATUS_INVALID_PARAMETER;
        auto* p = static_cast<PCHAR>(ExAllocatePoolWithTag(PagedPool, chars + 1, kTagRtlString));
        if (p == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
        DestinationString->Buffer = p;
        // Counts the terminator, so an allocated buffer is never truncated below.
        DestinationString->MaximumLength = static_cast<USHORT>(chars + 1);
    } else if (DestinationString->Buffer == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    // Ten characters into a caller's buffer of 4 store four, unterminated, and return
    // STATUS_BUFFER_OVERFLOW.
    if (chars > DestinationString->MaximumLength) {
        chars = DestinationString->MaximumLength;
        status = STATUS_BUFFER_OVERFLOW;
    }
    for (ULONG i = 0; i < chars; ++i) {
        WCHAR c = SourceString->Buffer[i];
        // Each 16-bit unit yields one byte, so a surrogate pair becomes two question marks.
        DestinationString->Buffer[i] = c < 0x80 ? static_cast<CHAR>(c) : '?';
    }
    DestinationString->Length = static_cast<USHORT>(chars);
    if (chars < DestinationString->MaximumLength) DestinationString->Buffer[chars] = 0;
    return status;
}

void RtlFreeAnsiString(ANSI_STRING* AnsiString) {
    if (AnsiString == nullptr || AnsiString->Buffer == nullptr) return;
    ExFreePoolWithTag(AnsiString->Buffer, kTagRtlString);
    // A second call on the same string now returns early instead of freeing twice.
    AnsiString->Buffer = nullptr;
    AnsiString->Length = 0;
    AnsiString->MaximumLength = 0;
}
