// NDIS file access (the driver's firmware image) and the ANSI-to-NDIS string helpers it needs. A file is
// opened by name, mapped read-only into memory, unmapped and closed; the host decides which files exist
// (ndis_file_host.h). PASSIVE_LEVEL.
#pragma once

#include "platform/ndis/ndis.h"

using NDIS_PHYSICAL_ADDRESS = LARGE_INTEGER;

// Opens a file the host serves under FileName. On success *FileHandle and *FileLength are set and
// *Status is NDIS_STATUS_SUCCESS; otherwise *Status is NDIS_STATUS_FILE_NOT_FOUND (or NDIS_STATUS_RESOURCES).
KX_API void NdisOpenFile(PNDIS_STATUS Status, PNDIS_HANDLE FileHandle, UINT* FileLength, PNDIS_STRING FileName,
                         NDIS_PHYSICAL_ADDRESS HighestAcceptableAddress);
KX_API void NdisCloseFile(NDIS_HANDLE FileHandle);
// Maps the whole file; the bytes stay valid until NdisUnmapFile.
KX_API void NdisMapFile(PNDIS_STATUS Status, PVOID* MappedBuffer, NDIS_HANDLE FileHandle);
KX_API void NdisUnmapFile(NDIS_HANDLE FileHandle);

// An NDIS (UTF-16) string from a zero-terminated ANSI text; the buffer is allocated and released with
// NdisFreeString. On an allocation failure the string stays empty (Buffer NULL).
KX_API void NdisInitializeString(PNDIS_STRING Destination, const UCHAR* Source);
KX_API void NdisFreeString(NDIS_STRING String);

constexpr NDIS_STATUS NDIS_STATUS_FILE_NOT_FOUND = static_cast<NDIS_STATUS>(0xC001001B);
constexpr NDIS_STATUS NDIS_STATUS_ALREADY_MAPPED = static_cast<NDIS_STATUS>(0xC001001D);
