// NET_BUFFER_LISTs, NET_BUFFERs and MDLs as the NDIS 6 driver uses them: pools, allocation, MDL
// building, receive indication, send completion and status indication.
#pragma once

#include "platform/ndis/ndis.h"

// ---- MDLs ---------------------------------------------------------------------------------------
struct MDL {
    // Links the MDLs of one chain. Data may run from one into the next, and NbBytes follows this
    // link to collect it.
    MDL* Next;
    SHORT Size;
    SHORT MdlFlags;
    // The address the data is read through. StartVa and ByteOffset hold the same address split
    // into its page and the offset within that page.
    PVOID MappedSystemVa;
    PVOID StartVa;
    ULONG ByteCount;
    ULONG ByteOffset;
};
using PMDL = MDL*;
constexpr SHORT MDL_SOURCE_IS_NONPAGED_POOL = 0x0004;
// Must stay a power of two, since MmInitializeMdl builds its masks from this value minus one.
constexpr ULONG KX_PAGE_SIZE = 4096;

KX_API PMDL NdisAllocateMdl(NDIS_HANDLE NdisHandle, PVOID VirtualAddress, UINT Length);
KX_API void NdisFreeMdl(PMDL Mdl);
// Re-points an MDL at a buffer (what MmInitializeMdl does). Inline, as the system's own macro: a driver
// re-points an MDL per frame.
inline void MmInitializeMdl(PMDL Mdl, PVOID BaseVa, SIZE_T Length) {
    // Re-pointing also takes the MDL out of its chain, so a caller using several has to link them
    // again afterwards.
    Mdl->Next = nullptr;
    // The size of the descriptor itself. The length of the buffer is in ByteCount.
    Mdl->Size = static_cast<SHORT>(sizeof(MDL));
    Mdl->MdlFlags = 0;
    const auto va = reinterpret_cast<uintptr_t>(BaseVa);
    // Rounds down to the page: a buffer at 0x12345678 gives a StartVa of 0x12345000 and a
    // ByteOffset of 0x678.
    Mdl->StartVa = reinterpret_cast<PVOID>(va & ~static_cast<uintptr_t>(KX_PAGE_SIZE - 1));
    Mdl->ByteOffset = static_cast<ULONG>(va & (KX_PAGE_SIZE - 1));
    Mdl->ByteCount = static_cast<ULONG>(Length);
    Mdl->MappedSystemVa = BaseVa;
}
// Sets the MDL's mapped address from StartVa/ByteOffset and marks it mapped.
inline void MmBuildMdlForNonPagedPool(PMDL Mdl) {
    // Puts the two parts back together, so MmInitializeMdl has to run first. The result is the
    // address that was passed there.
    Mdl->MappedSystemVa = static_cast<UCHAR*>(Mdl->StartVa) + Mdl->ByteOffset;
    Mdl->MdlFlags |= MDL_SOURCE_IS_NONPAGED_POOL;
}
// Accepts a null MDL and ignores the priority argument. MmGetMdlByteCount does need a real MDL.
inline PVOID MmGetSystemAddressForMdlSafe(PMDL Mdl, ULONG) { return Mdl ? Mdl->MappedSystemVa : nullptr; }
inline ULONG MmGetMdlByteCount(PMDL Mdl) { return Mdl->ByteCount; }
inline void NdisQueryMdl(PMDL Mdl, PVOID* Va, ULONG* Length, ULONG) {
    *Va = Mdl ? Mdl->MappedSystemVa : nullptr;
    *Length = Mdl ? Mdl->ByteCount : 0;
}

// ---- NET_BUFFER / NET_BUFFER_LIST ---------------------------------------------------------------
struct NET_BUFFER {
    NET_BUFFER* Next;
    PMDL CurrentMdl;
    // Counted from the start of CurrentMdl, while DataOffset is counted from the start of
    // MdlChain. Code that moves the data start has to keep both in step, along with CurrentMdl.
    ULONG CurrentMdlOffset;
    // The length of all the data, which may be more than the current MDL holds.
    ULONG DataLength;
    PMDL MdlChain;
    ULONG DataOffset;
    // The pool that NdisFreeNetBuffer credits. It is null in a send built by the host, which comes
    // from no pool.
    NDIS_HANDLE NdisPoolHandle;
    PVOID MiniportReserved[4];
    PVOID ProtocolReserved[6];
};
using PNET_BUFFER = NET_BUFFER*;

enum NDIS_NET_BUFFER_LIST_INFO {
    TcpIpChecksumNetBufferListInfo = 0,
    IPsecOffloadV1NetBufferListInfo = 1,
    TcpLargeSendNetBufferListInfo = 2,
    ClassificationHandleNetBufferListInfo = 3,
    Ieee8021QNetBufferListInfo = 4,
    NetBufferListCancelId = 5,
    MediaSpecificInformation = 6,
    NetBufferListFrameType = 7,
    NetBufferListHashValue = 8,
    NetBufferListHashInfo = 9,
    WfpNetBufferListInfo = 10,
    // Not a kind of information but the number of slots, used as the size of the NetBufferListInfo
    // array. A new kind goes before it.
    MaxNetBufferListInfo = 11,
};

struct NET_BUFFER_LIST {
    NET_BUFFER_LIST* Next;
    PNET_BUFFER FirstNetBuffer;
    PVOID Context;
    NET_BUFFER_LIST* ParentNetBufferList;
    NDIS_HANDLE NdisPoolHandle;
    PVOID NdisReserved[2];
    PVOID ProtocolReserved[4];
    PVOID MiniportReserved[2];
    PVOID Scratch;
    NDIS_HANDLE SourceHandle;
    ULONG NblFlags;
    LONG ChildRefCount;
    // Bit 0x1 says that FirstNetBuffer was allocated with the list, and NdisFreeNetBufferList then
    // frees both. Code that changes other bits has to preserve it.
    ULONG Flags;
    // Set by the driver before it completes a send, because the completion record copies it at
    // that moment.
    NDIS_STATUS Status;
    PVOID NetBufferListInfo[MaxNetBufferListInfo];
};
using PNET_BUFFER_LIST = NET_BUFFER_LIST*;

#define NET_BUFFER_LIST_NEXT_NBL(nbl) ((nbl)->Next)
#define NET_BUFFER_LIST_FIRST_NB(nbl) ((nbl)->FirstNetBuffer)
#define NET_BUFFER_LIST_STATUS(nbl) ((nbl)->Status)
// Expands to the slot itself, so it can be assigned to as well as read. The id is not checked
// against MaxNetBufferListInfo.
#define NET_BUFFER_LIST_INFO(nbl, id) ((nbl)->NetBufferListInfo[(id)])
// The cancel id a protocol gave a send NBL (NdisCancelSendNetBufferLists names it).
#define NDIS_GET_NET_BUFFER_LIST_CANCEL_ID(nbl) (NET_BUFFER_LIST_INFO(nbl, NetBufferListCancelId))
#define NDIS_SET_NET_BUFFER_LIST_CANCEL_ID(nbl, id) (NET_BUFFER_LIST_INFO(nbl, NetBufferListCancelId) = (id))
#define NET_BUFFER_NEXT_NB(nb) ((nb)->Next)
#define NET_BUFFER_DATA_LENGTH(nb) ((nb)->DataLength)
#define NET_BUFFER_DATA_OFFSET(nb) ((nb)->DataOffset)
#define NET_BUFFER_CURRENT_MDL(nb) ((nb)->CurrentMdl)
#define NET_BUFFER_CURRENT_MDL_OFFSET(nb) ((nb)->CurrentMdlOffset)
#define NET_BUFFER_FIRST_MDL(nb) ((nb)->MdlChain)

// 802.1Q information of an NBL (stored in the pointer-sized info slot).
union NDIS_NET_BUFFER_LIST_8021Q_INFO {
    struct {
        UINT32 UserPriority : 3;
        UINT32 CanonicalFormatId : 1;
        // Twelve bits, so the values run from 0 to 4095. The four fields add up to 32 bits: 3, 1,
        // 12 and 16.
        UINT32 VlanId : 12;
        UINT32 Reserved : 16;
    } TagHeader;
    struct {
        UINT32 UserPriority : 3;
        UINT32 CanonicalFormatId : 1;
        UINT32 VlanId : 12;
        UINT32 WMMInfo : 4;
        UINT32 Reserved : 12;
    } WLanTagHeader;
    // Covers the whole slot. With 64-bit pointers the bit fields fill only half of it, so set this
    // to null before filling them in, or the other half is left undefined.
    PVOID Value;
};

struct NET_BUFFER_LIST_POOL_PARAMETERS {
    NDIS_OBJECT_HEADER Header;
    UCHAR ProtocolId;
    // Must be nonzero for NdisAllocateNetBufferAndNetBufferList to work on the pool.
    BOOLEAN fAllocateNetBuffer;
    USHORT ContextSize;
    ULONG PoolTag;
    ULONG DataSize;
};
struct NET_BUFFER_POOL_PARAMETERS {
    NDIS_OBJECT_HEADER Header;
    ULONG PoolTag;
    ULONG DataSize;
};
constexpr UCHAR NET_BUFFER_LIST_POOL_PARAMETERS_REVISION_1 = 1;
constexpr UCHAR NET_BUFFER_POOL_PARAMETERS_REVISION_1 = 1;
// The smallest Header.Size accepted: a 4-byte header, two single bytes, a USHORT and two ULONGs
// make 16. The NET_BUFFER pool has only the header and two ULONGs, hence 12.
constexpr USHORT NDIS_SIZEOF_NET_BUFFER_LIST_POOL_PARAMETERS_REVISION_1 = 16;
constexpr USHORT NDIS_SIZEOF_NET_BUFFER_POOL_PARAMETERS_REVISION_1 = 12;

KX_API NDIS_HANDLE NdisAllocateNetBufferListPool(NDIS_HANDLE NdisHandle, NET_BUFFER_LIST_POOL_PARAMETERS* Parameters);
KX_API void NdisFreeNetBufferListPool(NDIS_HANDLE PoolHandle);
KX_API NDIS_HANDLE NdisAllocateNetBufferPool(NDIS_HANDLE NdisHandle, NET_BUFFER_POOL_PARAMETERS* Parameters);
KX_API void NdisFreeNetBufferPool(NDIS_HANDLE PoolHandle);
KX_API PNET_BUFFER_LIST NdisAllocateNetBufferAndNetBufferList(NDIS_HANDLE PoolHandle, USHORT ContextSize,
                                                              USHORT ContextBackFill, PMDL MdlChain, ULONG DataOffset,
                                                              SIZE_T DataLength);
KX_API PNET_BUFFER_LIST NdisAllocateNetBufferList(NDIS_HANDLE PoolHandle, USHORT ContextSize, USHORT ContextBackFill);
KX_API PNET_BUFFER NdisAllocateNetBuffer(NDIS_HANDLE PoolHandle, PMDL MdlChain, ULONG DataOffset, SIZE_T DataLength);
KX_API void NdisFreeNetBuffer(PNET_BUFFER NetBuffer);
KX_API void NdisFreeNetBufferList(PNET_BUFFER_LIST NetBufferList);

// ---- indications and completions ----------------------------------------------------------------
constexpr ULONG NDIS_RECEIVE_FLAGS_DISPATCH_LEVEL = 0x00000001;
// With this flag the driver keeps ownership and may reuse the NBLs as soon as the indication
// returns, so the model does not add them to its held list.
constexpr ULONG NDIS_RECEIVE_FLAGS_RESOURCES = 0x00000002;
constexpr ULONG NDIS_SEND_COMPLETE_FLAGS_DISPATCH_LEVEL = 0x00000001;
constexpr ULONG NDIS_SEND_FLAGS_DISPATCH_LEVEL = 0x00000001;
constexpr ULONG NDIS_RETURN_FLAGS_DISPATCH_LEVEL = 0x00000001;

// The count must equal the length of the chain linked through Next, as a mismatch is reported.
KX_API void NdisMIndicateReceiveNetBufferLists(NDIS_HANDLE MiniportAdapterHandle, PNET_BUFFER_LIST NetBufferLists,
                                               NDIS_PORT_NUMBER PortNumber, ULONG NumberOfNetBufferLists,
                                               ULONG ReceiveFlags);
KX_API void NdisMSendNetBufferListsComplete(NDIS_HANDLE MiniportAdapterHandle, PNET_BUFFER_LIST NetBufferLists,
                                            ULONG SendCompleteFlags);

struct NDIS_STATUS_INDICATION {
    NDIS_OBJECT_HEADER Header;
    NDIS_HANDLE SourceHandle;
    NDIS_PORT_NUMBER PortNumber;
    NDIS_STATUS StatusCode;
    ULONG Flags;
    NDIS_HANDLE DestinationHandle;
    PVOID RequestId;
    // Needs to stay valid only during the NdisMIndicateStatusEx call, which copies
    // StatusBufferSize bytes from it.
    PVOID StatusBuffer;
    ULONG StatusBufferSize;
    UCHAR Guid[16];
    PVOID NdisReserved[4];
};
constexpr UCHAR NDIS_OBJECT_TYPE_STATUS_INDICATION = 0x98;
constexpr UCHAR NDIS_STATUS_INDICATION_REVISION_1 = 1;
KX_API void NdisMIndicateStatusEx(NDIS_HANDLE MiniportAdapterHandle, NDIS_STATUS_INDICATION* StatusIndication);
