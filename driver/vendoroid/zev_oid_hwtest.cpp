// The utility's hardware test requests: USB vendor commands (reset, unplug, test mode), blocks of MAC
// registers, single baseband registers, an RF write through the register back door, the WTBL dump, and the
// test-null-frame and RF-test sets. USB traffic, so PASSIVE_LEVEL: above it the transfers are refused with
// STATUS_INSUFFICIENT_RESOURCES (the WTBL dump is handed to the port's work item instead).
#include "driver/chip/hw_register.h"
#include "driver/chip/reg_access.h"
#include "driver/chip/wtbl.h"
#include "driver/frame/platform_services.h"
#include "driver/usb/usb_common.h"
#include "driver/vendoroid/vendoroid.h"
#include "platform/trace/trace.h"

namespace {

constexpr UCHAR kUsbVendorCommand = 0x01;
constexpr UCHAR kUsbWriteMacBlock = 0x06;
constexpr UCHAR kUsbReadMacBlock = 0x07;
// The chip's MAC register block that requests 6 and 7 reach: a block must lie inside it.
constexpr ULONG kMacBlockWindow = 0x10000;

// The ten test queries: the gate's refusal answers success without acting. Body(answer) does the work.
template <typename Body>
NDIS_STATUS TestQuery(PADAPTER pAd, PVENDOR_OID_REQUEST r, const char* who, Body body) {
    return ZevOidQuery(pAd, r, who, ZEV_NO_GATE, [&](PPORT pPort, VENDOR_QUERY_ANSWER& a) {
        a.Length = 0;
        if (!ZevOidPortTypeGate(pPort, r->Oid, who)) return NDIS_STATUS_SUCCESS;
        if (KeGetCurrentIrql() != PASSIVE_LEVEL) return static_cast<NDIS_STATUS>(STATUS_INSUFFICIENT_RESOURCES);
        return body(pPort, a);
    });
}

NDIS_STATUS UsbVendorCommand(PADAPTER pAd, PVENDOR_OID_REQUEST r, USHORT value, USHORT index, const char* who) {
    return TestQuery(pAd, r, who, [&](PPORT, VENDOR_QUERY_ANSWER&) {
        return static_cast<NDIS_STATUS>(NdisCommonUsbVendorRequest(
            pAd, USB_VENDOR_DIRECTION_OUT, USB_VENDOR_REQUEST_TYPE_OUT, kUsbVendorCommand, value, index, nullptr, 0));
    });
}

USHORT Le16(const UCHAR* p) { return static_cast<USHORT>(p[0] | (p[1] << 8)); }

// The multi-MAC record's block: Offset at bytes 0-1, Length at bytes 4-5, the data from byte 4 on; the
// buffer must hold Length + 4 bytes and the block must lie in the MAC window.
NDIS_STATUS MacBlockCheck(PVENDOR_OID_REQUEST r, USHORT* pOffset, USHORT* pLength) {
    if (r->InformationBufferLength < 6) {
        *r->pBytesNeeded = 6;
        return NDIS_STATUS_INVALID_LENGTH;
    }
    const UCHAR* p = static_cast<const UCHAR*>(r->InformationBuffer);
    *pOffset = Le16(p);
    *pLength = Le16(p + 4);
    *r->pBytesNeeded = static_cast<ULONG>(*pLength) + 4;
    if (r->InformationBufferLength < static_cast<ULONG>(*pLength) + 4) return NDIS_STATUS_INVALID_LENGTH;
    if (static_cast<ULONG>(*pOffset) + *pLength > kMacBlockWindow) return NDIS_STATUS_INVALID_DATA;
    return NDIS_STATUS_SUCCESS;
}

}  // namespace

NDIS_STATUS ZevOidN5QueryUsbVendorReset(PADAPTER pAd, PVENDOR_OID_REQUEST r) {
    return UsbVendorCommand(pAd, r, 1, 0, __func__);
}
NDIS_STATUS ZevOidN5QueryUsbVendorUnplug(PADAPTER pAd, PVENDOR_OID_REQUEST r) {
    return UsbVendorCommand(pAd, r, 2, 0, __func__);
}
NDIS_STATUS ZevOidN5QueryUsbVendorEnterTestMode(PADAPTER pAd, PVENDOR_OID_REQUEST r) {
    return UsbVendorCommand(pAd, r, 4, 1, __func__);
}
NDIS_STATUS ZevOidN5QueryUsbVendorExitTestMode(PADAPTER pAd, PVENDOR_OID_REQUEST r) {
    return UsbVendorCommand(pAd, r, 4, 0, __func__);
}

// The USB device descriptor the bus layer read at start-up (one of the test queries: their gate and
// level); a build that keeps none answers NDIS_STATUS_NOT_SUPPORTED.
NDIS_STATUS ZevOidQueryN5QueryUsbDeviceDesc(PADAPTER pAd, PVENDOR_OID_REQUEST r) {
    return TestQuery(pAd, r, __func__, [&](PPORT, VENDOR_QUERY_ANSWER& a) {
        const NDIS_STATUS len = ZevOidCheckLength(r, USB_DEVICE_DESCRIPTOR_LENGTH, FALSE, TRUE);
        if (len != NDIS_STATUS_SUCCESS) return len;
        const NTSTATUS status =
            NdisCommonUsbCopyDeviceDescriptor(pAd, r->InformationBuffer, r->InformationBufferLength);
        if (status != STATUS_SUCCESS) return static_cast<NDIS_STATUS>(status);
        a.pData = r->InformationBuffer;
        a.Length = USB_DEVICE_DESCRIPTOR_LENGTH;
        return NDIS_STATUS_SUCCESS;
    });
}

NDIS_STATUS ZevOidN5QueryMultiWriteMac(PADAPTER pAd, PVENDOR_OID_REQUEST r) {
    return TestQuery(pAd, r, __func__, [&](PPORT pPort, VENDOR_QUERY_ANSWER& a) {
        USHORT offset = 0;
        USHORT length = 0;
        const NDIS_STATUS check = MacBlockCheck(r, &offset, &length);
        if (check != NDIS_STATUS_SUCCESS) return check;
        PUCHAR data = static_cast<PUCHAR>(r->InformationBuffer) + 4;
        NTSTATUS status = STATUS_SUCCESS;
        const ULONG wep = pPort->PortCfg.WepStatus;
        if ((pPort->OpStatusFlags & fOP_STATUS_INFRA_ON) != 0 && (wep == 2 || wep == 4)) {
            status = NdisCommonUsbVendorRequest(pAd, USB_VENDOR_DIRECTION_OUT, USB_VENDOR_REQUEST_TYPE_OUT,
                                                kUsbWriteMacBlock, 0, offset, data, length);
        } else {
            // Word by word; the last word takes only the bytes the record carries, zero-filled.
            for (ULONG k = 0; 4 * k < length; k++) {
                UCHAR word[4] = {};
                for (ULONG b = 0; b < 4 && 4 * k + b < length; b++) word[b] = data[4 * k + b];
                if (offset + 4 * k + 4 > kMacBlockWindow) break;
                status = NdisCommonUsbVendorRequest(pAd, USB_VENDOR_DIRECTION_OUT, USB_VENDOR_REQUEST_TYPE_OUT,
                                                    kUsbWriteMacBlock, 0, static_cast<USHORT>(offset + 4 * k), word,
                                                    sizeof(word));
            }
        }
        *r->pBytesNeeded = 0;
        a.pData = r->InformationBuffer;
        a.Length = static_cast<ULONG>(length) + 4;
        return static_cast<NDIS_STATUS>(status);
    });
}

NDIS_STATUS ZevOidN5QueryMultiReadMac(PADAPTER pAd, PVENDOR_OID_REQUEST r) {
    return TestQuery(pAd, r, __func__, [&](PPORT, VENDOR_QUERY_ANSWER& a) {
        USHORT offset = 0;
        USHORT length = 0;
        const NDIS_STATUS check = MacBlockCheck(r, &offset, &length);
        if (check != NDIS_STATUS_SUCCESS) return check;
        *r->pBytesNeeded = 0;
        if (length == 0) {
            a.pData = r->InformationBuffer;
            a.Length = 4;
            return NDIS_STATUS_SUCCESS;
        }
        PUCHAR block = nullptr;
        const NTSTATUS alloc = PlatformAllocateMemory(pAd, reinterpret_cast<PVOID*>(&block), length, ZEV_POOL_TAG);
        if (alloc != STATUS_SUCCESS) return static_cast<NDIS_STATUS>(alloc);
        const NTSTATUS status = NdisCommonUsbVendorRequest(pAd, USB_VENDOR_DIRECTION_IN, USB_VENDOR_REQUEST_TYPE_IN,
                                                           kUsbReadMacBlock, 0, offset, block, length);
        if (NT_SUCCESS(status)) PlatformMoveMemory(static_cast<PUCHAR>(r->InformationBuffer) + 4, block, length);
        PlatformFreeMemory(block, length);
        a.pData = r->InformationBuffer;
        a.Length = static_cast<ULONG>(length) + 4;
        return static_cast<NDIS_STATUS>(status);
    });
}

NDIS_STATUS ZevOidN5QueryVendorWriteBbp(PADAPTER pAd, PVENDOR_OID_REQUEST r) {
    return TestQuery(pAd, r, __func__, [&](PPORT, VENDOR_QUERY_ANSWER& a) {
        const NDIS_STATUS len = ZevOidCheckLength(r, 2, FALSE, TRUE);
        if (len != NDIS_STATUS_SUCCESS) return len;
        const UCHAR reg = ZevOidBufferByte(r, 0);
        const UCHAR value = ZevOidBufferByte(r, 1);
        // A 2-byte record carries no mask: a plain write.
        const UCHAR mask = r->InformationBufferLength >= 3 ? ZevOidBufferByte(r, 2) : 0xFF;
        NTSTATUS status;
        if (mask == 0xFF) {
            status = HW_IO_WRITE32(pAd, reg, value);
        } else {
            ULONG old = 0;
            status = HW_IO_READ32(pAd, reg, &old);
            if (KxRegReadHasData(status)) {
                status = HW_IO_WRITE32(pAd, reg, (old & ~static_cast<ULONG>(mask)) | value);
            } else {
                status = KxRegReadFailure(status);
            }
        }
        a.pData = r->InformationBuffer;
        a.Length = 2;
        return static_cast<NDIS_STATUS>(status);
    });
}

NDIS_STATUS ZevOidN5QueryVendorReadBbp(PADAPTER pAd, PVENDOR_OID_REQUEST r) {
    return TestQuery(pAd, r, __func__, [&](PPORT, VENDOR_QUERY_ANSWER& a) {
        const NDIS_STATUS len = ZevOidCheckLength(r, 2, FALSE, TRUE);
        if (len != NDIS_STATUS_SUCCESS) return len;
        ULONG value = 0;
        NTSTATUS status = HW_IO_READ32(pAd, ZevOidBufferByte(r, 0), &value);
        if (!KxRegReadHasData(status)) return static_cast<NDIS_STATUS>(KxRegReadFailure(status));
        static_cast<PUCHAR>(r->InformationBuffer)[1] = static_cast<UCHAR>(value);
        a.pData = r->InformationBuffer;
        a.Length = 2;
        return NDIS_STATUS_SUCCESS;
    });
}

NDIS_STATUS ZevOidN5QueryVendorWriteRf(PADAPTER pAd, PVENDOR_OID_REQUEST r) {
    return TestQuery(pAd, r, __func__, [&](PPORT, VENDOR_QUERY_ANSWER& a) {
        const NDIS_STATUS len = ZevOidCheckLength(r, 4, FALSE, TRUE);
        if (len != NDIS_STATUS_SUCCESS) return len;
        // An RF register (bytes 0-1) and its value (bytes 2-3), written through the register back door.
        const UCHAR* p = static_cast<const UCHAR*>(r->InformationBuffer);
        CR_ACCESS cr{CR_ACCESS_TYPE_RF, Le16(p), Le16(p + 2)};
        const NDIS_STATUS status = SetHardWareRegister(pAd, &cr);
        a.pData = r->InformationBuffer;
        a.Length = 4;
        return status;
    });
}

NDIS_STATUS ZevOidQueryWtblInfo(PADAPTER pAd, PVENDOR_OID_REQUEST r) {
    return ZevOidQuery(pAd, r, __func__, 0, [&](PPORT pPort, VENDOR_QUERY_ANSWER& a) {
        const NDIS_STATUS len = ZevOidCheckLength(r, KX_WTBL_SNAPSHOT_LEN, FALSE, TRUE);
        if (len != NDIS_STATUS_SUCCESS) return len;
        const UCHAR index = ZevOidBufferByte(r, 0);
        if (KeGetCurrentIrql() == PASSIVE_LEVEL) {
            PlatformZeroMemory(r->InformationBuffer, KX_WTBL_SNAPSHOT_LEN);
            DumpWTBLInfo(pAd, index, static_cast<PUCHAR>(r->InformationBuffer));
            a.pData = r->InformationBuffer;
        } else {
            // The previous deferred dump answers; the work item refreshes it for the next query.
            pPort->WtblQueryWlanIdx = index;
            PlatformShceduleWorktiem(&pPort->Mlme.QueryWTBLInfoWorkItemCallback);
            a.pData = pPort->WtblQueryResult;
        }
        a.Length = KX_WTBL_SNAPSHOT_LEN;
        return NDIS_STATUS_SUCCESS;
    });
}

NDIS_STATUS ZevOidSetTestTxNullFrame(PADAPTER pAd, PVENDOR_OID_REQUEST r) {
    return ZevOidSet(pAd, r, __func__, 0, [&](PPORT) {
        const NDIS_STATUS len = ZevOidCheckLength(r, 1, FALSE, FALSE);
        if (len != NDIS_STATUS_SUCCESS) return len;
        pAd->TestTxNullFrame = ZevOidBufferByte(r, 0);
        return NDIS_STATUS_SUCCESS;
    });
}

NDIS_STATUS ZevOidSetRfTest(PADAPTER pAd, PVENDOR_OID_REQUEST r) {
    return ZevOidSet(pAd, r, __func__, 0, [](PPORT pPort) {
        return pPort->PortSubtype == PORTSUBTYPE_DRIVER_AP ? NDIS_STATUS_INVALID_OID : NDIS_STATUS_SUCCESS;
    });
}
