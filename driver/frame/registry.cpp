// The reading loop over the registry table, the copy into the adapter and the post-processing steps.
#include "driver/frame/registry.h"

#include "driver/frame/efuse_params.h"
#include "driver/frame/ndis_common.h"
#include "driver/frame/nic_cfg.h"
#include "driver/frame/platform_memory.h"
#include "driver/frame/port.h"
#include "driver/frame/registry_table.h"
#include "driver/frame/sw_ctrl.h"
#include "driver/frame/user_cfg.h"
#include "platform/trace/trace.h"

namespace {

// A row name as 8-bit text for traces (names are plain ASCII).
struct RowName {
    // Room for 47 characters and the terminating zero. The text lives inside the object, so a
    // pointer to it must not be kept after the RowName is gone.
    char Text[48];
    explicit RowName(const REGISTRY_ROW& row) {
        // NameLength counts bytes, not characters. A name of 48 characters or more is cut to 47,
        // which affects the trace only.
        ULONG n = row.NameLength / sizeof(WCHAR);
        if (n >= sizeof(Text)) n = sizeof(Text) - 1;
        for (ULONG i = 0; i < n; ++i) Text[i] = static_cast<char>(row.Name[i]);
        Text[n] = 0;
    }
};

// Storage is a byte offset into RegistryCfg. Callers must sort out rows marked REG_STORAGE_NONE
// first, as that mark is no offset.
REG_STRING_SLOT* SlotOf(PADAPTER pAd, const REGISTRY_ROW& row) {
    return reinterpret_cast<REG_STRING_SLOT*>(reinterpret_cast<PUCHAR>(&pAd->RegistryCfg) + row.Storage);
}

// Every string slot starts empty on each read, with the capacity of its row.
void ResetStringSlots(PADAPTER pAd) {
    // Has to run before the rows are read, because ReadRow takes the capacity of the destination
    // from the slot's MaximumLength. For string rows Width counts characters: a width of 32 gives
    // 64 bytes.
    for (const REGISTRY_ROW& row : RegistryParameterTable) {
        if (row.Type != REG_TYPE_STRING || row.Storage == REG_STORAGE_NONE) continue;
        REG_STRING_SLOT* slot = SlotOf(pAd, row);
        PlatformZeroMemory(slot, sizeof(*slot));
        slot->MaximumLength = static_cast<USHORT>(row.Width * sizeof(WCHAR));
    }
}

// For integer rows Width is the field size in bytes, and only 1, 2 and 4 are stored. The value
// must already fit: 0x1FF in a one-byte field would become 0xFF. Copying from a variable of the
// exact width gives the right bytes without asking for an aligned field.
void StoreInteger(PADAPTER pAd, const REGISTRY_ROW& row, ULONG value) {
    PUCHAR p = reinterpret_cast<PUCHAR>(&pAd->RegistryCfg) + row.Storage;
    switch (row.Width) {
        case 1: {
            UCHAR v = static_cast<UCHAR>(value);
            PlatformMoveMemory(p, &v, 1);
            break;
        }
        case 2: {
            USHORT v = static_cast<USHORT>(value);
            PlatformMoveMemory(p, &v, 2);
            break;
        }
        case 4:
            PlatformMoveMemory(p, &value, 4);
            break;
        // Any other width leaves the field as it was; only the trace tells of it.
        default:
            DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_INIT, "Bogus field size %u\n", row.Width);
            break;
    }
}

// Whether the key holds a value of this name in any form (read as a string, which every value can be).
bool IsPresent(NDIS_HANDLE hConfig, PNDIS_STRING pKeyword) {
    // Used only to choose a trace text in ReadRow; the answer does not change the value stored.
    NDIS_STATUS status = NDIS_STATUS_FAILURE;
    PNDIS_CONFIGURATION_PARAMETER pParam = nullptr;
    NdisReadConfiguration(&status, &pParam, hConfig, pKeyword, NdisParameterString);
    return status == NDIS_STATUS_SUCCESS && pParam != nullptr;
}

// Reads one row. FALSE only when a required row is missing.
BOOLEAN ReadRow(PADAPTER pAd, NDIS_HANDLE hConfig, const REGISTRY_ROW& row) {
    NDIS_STRING keyword = RegistryRowKeyword(row);
    NDIS_STATUS status = NDIS_STATUS_FAILURE;
    PNDIS_CONFIGURATION_PARAMETER pParam = nullptr;
    // The row type is passed to NDIS as it is, so the REG_TYPE constants must keep the numbers of
    // NDIS_PARAMETER_TYPE.
    NdisReadConfiguration(&status, &pParam, hConfig, &keyword, static_cast<NDIS_PARAMETER_TYPE>(row.Type));

    // A value NDIS hands back in another form than the one asked for counts as missing.
    bool bRead = status == NDIS_STATUS_SUCCESS && pParam != nullptr;
    // ParameterData is a union, so the type has to be checked before StringData or IntegerData is
    // read. For numbers both the decimal and the hexadecimal form are accepted, since they fill
    // the same member.
    if (bRead && row.Type == REG_TYPE_STRING) {
        bRead = pParam->ParameterType == NdisParameterString;
    } else if (bRead) {
        bRead = pParam->ParameterType == NdisParameterInteger || pParam->ParameterType == NdisParameterHexInteger;
    }

    // Checked before anything is stored, so a missing required row leaves its field in RegistryCfg
    // unchanged.
    if (!bRead && row.Required) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_INIT, "%s -- failed\n", RowName(row).Text);
        return FALSE;
    }

    if (row.Type == REG_TYPE_STRING) {
        // The WEP key rows are read and dropped: nothing reads them, and a key is never kept or traced.
        if (row.Storage == REG_STORAGE_NONE) return TRUE;
        // dest is only a temporary descriptor over the slot's own buffer. Its length must be
        // copied back afterwards, or the slot would still count as empty.
        REG_STRING_SLOT* slot = SlotOf(pAd, row);
        UNICODE_STRING dest;
        dest.Buffer = slot->Buffer;
        dest.Length = 0;
        dest.MaximumLength = slot->MaximumLength;
        // A null source sets the length to 0, so a missing string leaves an empty slot. A value
        // longer than the slot is cut at MaximumLength, not refused.
        RtlCopyUnicodeString(&dest, bRead ? &pParam->ParameterData.StringData : nullptr);
        slot->Length = dest.Length;
        return TRUE;
    }

    // pParam may be null when bRead is false, so the raw number is taken only after a good read.
    // RegistryRowValue settles the value to store; a result that differs from the raw number is
    // traced below as out of range.
    ULONG value = RegistryRowValue(row, bRead, bRead ? pParam->ParameterData.IntegerData : 0);
    // The second read happens only after the first one failed, to tell a value of the wrong form
    // from one that is absent.
    if (!bRead && IsPresent(hConfig, &keyword)) {
        // There, but no number of the row's type (a letter, a NUL byte, more than 32 bits): the default
        // stands in for it, and the trace says so.
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_INIT, "%s unreadable as a number, 0x%x (default)\n", RowName(row).Text,
                 value);
    } else if (!bRead) {
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_INIT, "%s = 0x%x (default)\n", RowName(row).Text, value);
    } else if (value != pParam->ParameterData.IntegerData) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_INIT, "%s = 0x%x out of range, 0x%x (default)\n", RowName(row).Text,
                 pParam->ParameterData.IntegerData, value);
    } else {
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_INIT, "%s = 0x%x\n", RowName(row).Text, value);
    }
    // Reached on all paths for a number, defaults included, so a repeated read leaves no value
    // from the read before.
    StoreInteger(pAd, row, value);
    return TRUE;
}

// Converts a string slot to 8-bit characters, at most Capacity of them. The status of the conversion.
NTSTATUS SlotToAnsi(const REG_STRING_SLOT& slot, CHAR* pOut, USHORT Capacity, USHORT* pLength) {
    // src borrows the slot's buffer, and the cast only satisfies the non-const field of
    // UNICODE_STRING: the conversion reads from it.
    UNICODE_STRING src;
    src.Buffer = const_cast<PWSTR>(slot.Buffer);
    src.Length = slot.Length;
    src.MaximumLength = slot.MaximumLength;
    ANSI_STRING dst;
    dst.Buffer = pOut;
    dst.Length = 0;
    dst.MaximumLength = Capacity;
    // FALSE means that no buffer is allocated: the text lands in the caller's pOut and there is
    // nothing to free. Callers that fall back to a default look at both the status and the length,
    // as an empty slot also converts with success.
    NTSTATUS status = RtlUnicodeStringToAnsiString(&dst, &src, FALSE);
    *pLength = dst.Length;
    return status;
}

// Stores a converted text in a length byte and a fixed field, or the default text with its stored length
// (the text and its terminating zero).
template <size_t N, size_t D>
void StoreTextOrDefault(PUCHAR pLength, UCHAR (&field)[N], const CHAR* pText, USHORT Length, bool bUse,
                        const char (&def)[D]) {
    // The default is copied with its terminating zero, D bytes in all, so it has to fit the field
    // at compile time. For a converted text the caller must keep Length at N or less.
    static_assert(D <= N);
    // Clears the tail as well, so a short text is not followed by the rest of a longer one stored
    // earlier.
    PlatformZeroMemory(field, N);
    // The two lengths count differently: a converted "abc" is stored with length 3, while a
    // default "abc" gets length 4, because D includes the terminating zero. Code that reads the
    // length has to allow for both.
    if (bUse) {
        *pLength = static_cast<UCHAR>(Length);
        PlatformMoveMemory(field, pText, Length);
    } else {
        *pLength = static_cast<UCHAR>(D);
        PlatformMoveMemory(field, def, D);
    }
}

// Takes the address from the registry string into HwCfg. Too short a text or a wrong number of
// digits returns early and leaves HwCfg untouched; a complete address of the wrong kind clears
// bNetworkAddressValid.
void PostProcessNetworkAddress(PADAPTER pAd) {
    CHAR text[33];
    USHORT len = 0;
    SlotToAnsi(pAd->RegistryCfg.NetworkAddress, text, 32, &len);
    // Six bytes need twelve hexadecimal digits, so a shorter text, an empty slot included, cannot
    // hold an address.
    if (len < 12) return;
    // Keep only the hexadecimal digits, so that separators such as hyphens or colons are allowed.
    CHAR digits[33];
    ULONG count = 0;
    for (USHORT i = 0; i < len; ++i) {
        // The digits move together as the separators drop out: "02-11-22-33-44-55" has 17
        // characters and leaves 12 digits. count cannot pass len, so digits needs no more room
        // than text.
        if (NdisInitHexDigit(text[i]) != 0xFF) digits[count++] = text[i];
    }
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_INIT, "MAC string len=%u\n", count);
    if (count / 2 != MAC_ADDR_LEN) return;  // 12 or 13 digits; a thirteenth is ignored
    UCHAR addr[MAC_ADDR_LEN];
    NdisInitHexToBytes(digits, addr, MAC_ADDR_LEN);
    // Only a unicast, locally administered address may replace the efuse address.
    if ((addr[0] & 0x01) == 0 && (addr[0] & 0x02) != 0) {
        // Bit 0 of the first byte marks multicast, bit 1 local administration. So 02 is accepted,
        // while 00 (globally administered) and 03 (multicast) are refused.
        pAd->HwCfg.bNetworkAddressValid = TRUE;
        PlatformMoveMemory(pAd->HwCfg.NetworkAddress, addr, MAC_ADDR_LEN);
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_INIT, "Local MAC = %02x:%02x:%02x:%02x:%02x:%02x\n", addr[0],
                 addr[1], addr[2], addr[3], addr[4], addr[5]);
    } else {
        pAd->HwCfg.bNetworkAddressValid = FALSE;
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_INIT,
                 "NetworkAddress %02x:%02x:%02x:%02x:%02x:%02x refused (multicast or globally administered)\n", addr[0],
                 addr[1], addr[2], addr[3], addr[4], addr[5]);
    }
}

// Turns the restriction on only for a clean conversion of 1 to MAX_LEN_OF_SSID characters. An
// empty or missing value turns it off and is no error, while a failed conversion turns it off and
// is reported through the return value.
NTSTATUS PostProcessGreywing(PADAPTER pAd) {
    CHAR text[MAX_LEN_OF_SSID + 1];
    USHORT len = 0;
    NTSTATUS status = SlotToAnsi(pAd->RegistryCfg.GreywingSSID, text, MAX_LEN_OF_SSID, &len);
    if (status == STATUS_SUCCESS && len >= 1 && len <= MAX_LEN_OF_SSID) {
        pAd->GreywingEnable = 1;
        pAd->GreywingSsid.SsidLength = len;
        // The whole field is cleared first, so no bytes of a longer earlier SSID remain behind the
        // new one.
        PlatformZeroMemory(pAd->GreywingSsid.Ssid, sizeof(pAd->GreywingSsid.Ssid));
        PlatformMoveMemory(pAd->GreywingSsid.Ssid, text, len);
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_INIT,
                 "Grey wing mechanism is ENABLED, the STA can only connect to AP called \"%.*s\",length = %d\n",
                 static_cast<int>(len), text, static_cast<int>(len));
    } else {
        pAd->GreywingEnable = 0;
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_INIT,
                 "Grey Wing mechanism is not activated since registry \"GreywingSSID\" is not exist or the value is "
                 "empty\n");
    }
    // PostProcessRegistry hands this status on, and it becomes the result of the whole registry
    // read.
    return status;
}

// Copies the HT-related bits of the block-ack capability word into port 0's HT capability and desired
// HT settings.
void PostProcessHtCapability(PPORT pPort) {
    COMMON_CFG& cc = pPort->CommonCfg;
    ULONG ba = cc.BACapabilityCfg;
    // Each field is cut out of the word and moved to its place in the HT capability element.
    // Density sits in bits 19 to 21 and goes to bits 2 to 4: a density of 5 becomes 0x14.
    UCHAR density = static_cast<UCHAR>(((ba >> 19) & 0x7) << 2);
    // Bits 24 and 25 go to bits 2 and 3, so a value of 3 becomes 0x0C. The next two lines move bit
    // 23 to bit 11 (0x800) and bit 22 to bit 10 (0x400).
    USHORT mimoPs = static_cast<USHORT>(((ba >> 24) & 0x3) << 2);
    USHORT amsdu = static_cast<USHORT>(((ba >> 23) & 0x1) << 11);
    USHORT delayedBa = static_cast<USHORT>(((ba >> 22) & 0x1) << 10);

    HT_CAPABILITY_IE& ht = cc.HtCapability;
    UCHAR ampdu = static_cast<UCHAR>((ht.AmpduParm & ~HT_AMPDU_DENSITY_MASK) | density);
    // The length factor is fixed and does not come from the registry. In 802.11n a factor of 2
    // stands for A-MPDUs of up to 32767 bytes.
    ampdu = static_cast<UCHAR>((ampdu & ~HT_AMPDU_FACTOR_MASK) | 2);
    ht.AmpduParm = ampdu;
    USHORT info = ht.HtCapInfo;
    // The old bits are cleared before the new ones are put in; with the OR alone, a bit set by an
    // earlier read could not go back to 0.
    info = static_cast<USHORT>(info & ~(HT_CAP_INFO_DELAYED_BA | HT_CAP_INFO_AMSDU_SIZE | HT_CAP_INFO_MIMO_PS_MASK));
    ht.HtCapInfo = static_cast<USHORT>(info | delayedBa | amsdu | mimoPs);

    // The desired settings take the same A-MSDU, MIMO power save and density bits. Delayed block
    // ack and the length factor are left as they are here.
    DESIRED_HT_PHY& d = cc.DesiredHtPhy;
    d.HtCapInfo =
        static_cast<USHORT>((d.HtCapInfo & ~(HT_CAP_INFO_AMSDU_SIZE | HT_CAP_INFO_MIMO_PS_MASK)) | amsdu | mimoPs);
    d.AmpduParm = static_cast<UCHAR>((d.AmpduParm & ~HT_AMPDU_DENSITY_MASK) | density);
}

// The steps that need port 0. Returns the status of the SSID-restriction conversion.
NTSTATUS PostProcessRegistry(PADAPTER pAd, PPORT pPort) {
    // Must run after ApplyRegistryParameters, because it works on adapter fields filled there,
    // such as OpMode, WSCVersion2 and BACapability. It changes the port's CommonCfg in place.
    COMMON_CFG& cc = pPort->CommonCfg;
    const REGISTRY_CFG& r = pAd->RegistryCfg;

    // PHY mode.
    if (cc.PhyMode == PHY_11BG_MIXED) cc.PhyMode = PHY_11BGN_MIXED;
    // The range test relies on the numeric order of the PHY mode constants, so a new mode has to
    // be placed with care. It sees the mode after the 11b/g promotion above. These two lines only
    // switch HT and VHT on; for other modes the flags keep their value.
    if (cc.PhyMode >= PHY_11ABGN_MIXED && cc.PhyMode <= PHY_11VHT5G_ONLY) cc.DesiredHtPhy.bHtEnable = TRUE;
    if (cc.PhyMode == PHY_11VHT || cc.PhyMode == PHY_11VHT5G_ONLY) cc.DesiredVhtPhy.bVhtEnable = TRUE;

    // WPS version.
    pAd->WSCVersion2Reg = pAd->WSCVersion2;
    // The testbed bit replaces the working version, which is why the registry's own version was
    // put in WSCVersion2Reg just before.
    if (pAd->WSC20Testbed & 0x1) {
        pAd->WSCVersion2 = 0x57;
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_INIT, "WscTestbed enable version 57, WSC Version2 = 0x%x\n",
                 pAd->WSCVersion2);
    }
    // Comes after the testbed override on purpose of order: a registry version of 0x10 sets bit
    // 0x4, but with testbed bit 0 also set the version is 0x57 by now and the bit is not added.
    if (pAd->WSCVersion2 < 0x20) pAd->WSC20Testbed |= 0x4;

    // Block ack: density, and a receive window of at most 100.
    cc.MpduDensity = static_cast<UCHAR>((cc.MpduDensity & ~0x1C) | (((cc.BACapabilityCfg >> 19) & 0x7) << 2));
    // The low byte is the receive window. A window of 200 (0xC8) becomes 100 (0x64) in both the
    // port's and the adapter's word, while the higher bits, the transmit window among them, stay.
    if ((cc.BACapabilityCfg & 0xFF) > 100) {
        cc.BACapabilityCfg = (cc.BACapabilityCfg & ~0xFFu) | 100;
        pAd->BACapability = (pAd->BACapability & ~0xFFu) | 100;
    }
    ULONG ba = cc.BACapabilityCfg;
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_INIT,
             "Registry: BACapability = 0x%x. MpduDensity=%u, RxBAWinLimit= 0x%x. TxBAWinLimit= 0x%x, "
             "b2040CoexistScanSup = %u\n",
             ba, (ba >> 19) & 0x7, ba & 0xFF, (ba >> 8) & 0xFF, (ba >> 27) & 0x1);
    // The fields of this word are taken apart for the trace only; nothing is stored from it here.
    ULONG ts = cc.RegTransmitSetting;
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_INIT,
             "Registry: TransmitSetting = 0x%x. PhyMode= 0x%x, MCS= 0x%x, BW= 0x%x, SHORTGI= 0x%x, STBC= 0x%x, "
             "TRANSNO= 0x%x,  HTMODE= 0x%x. Extension channel= 0x%x.\n",
             ts, ts & 0xF, (ts >> 4) & 0x7F, (ts >> 11) & 0x7, (ts >> 14) & 0x1, (ts >> 15) & 0x1, (ts >> 16) & 0x3,
             (ts >> 18) & 0x7, (ts >> 21) & 0x7);
    pAd->BcnSendType = r.BeaconType;
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_INIT, "Registry: BcnSendType = %u\n", pAd->BcnSendType);

    // No auto-reconnect target yet: a 32-byte all-zero SSID.
    pPort->MlmeAux.AutoReconnectSsidLen = MAX_LEN_OF_SSID;
    PlatformZeroMemory(pPort->MlmeAux.AutoReconnectSsid, sizeof(pPort->MlmeAux.AutoReconnectSsid));

    // Vendor description.
    {
        CHAR text[MAX_LEN_OF_VENDOR_DESC + 1];
        USHORT len = 0;
        // A failed conversion and an empty text both lead to the default description, so the
        // status s is not passed on to the caller.
        NTSTATUS s = SlotToAnsi(r.VendorDesc, text, MAX_LEN_OF_VENDOR_DESC, &len);
        StoreTextOrDefault(&pAd->pNicCfg->VendorDescLength, pAd->pNicCfg->VendorDesc, text, len,
                           s == STATUS_SUCCESS && len > 0, KX_DEFAULT_VENDOR_DESC);
        // The precision limits the print to the size of the field, since a text that fills it
        // would have no terminating zero.
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_INIT, "Vendor Description (Len=%d, VendorDesc=%.*s...)\n",
                 pAd->pNicCfg->VendorDescLength, static_cast<int>(sizeof(pAd->pNicCfg->VendorDesc)),
                 reinterpret_cast<const char*>(pAd->pNicCfg->VendorDesc));
    }

    // Software radio and operation mode.
    pAd->Radio = r.Radio;
    pAd->SwRadio = r.Radio;
    // The AP test comes first, so the registry value cannot switch the radio off in that mode. In
    // other modes the registry value works in reverse: Radio 1 gives SwRadio 0 and sets ExtraInfo
    // to 3, any other value gives SwRadio 1.
    if (pAd->OpMode == OPMODE_AP) {
        pAd->SwRadio = 1;
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_INIT, "Soft AP Mode, Software Radio is always on\n");
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_INIT, "[%s][LINE_%d] pAd->OpMode == OPMODE_AP\n", __func__,
                 __LINE__);
        pPort->PortSubtype = PORTSUBTYPE_DRIVER_AP;
    } else if (r.Radio == 1) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_INIT, "Software Radio is off\n");
        pAd->SwRadio = 0;
        pAd->ExtraInfo = 3;
    } else {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_INIT, "Software Radio is on\n");
        pAd->SwRadio = 1;
    }

    // Locally administered address.
    PostProcessNetworkAddress(pAd);

    // SSID restriction.
    NTSTATUS result = PostProcessGreywing(pAd);

    // WPS device name.
    {
        CHAR text[MAX_LEN_OF_WPS_DEV_NAME + 1];
        USHORT len = 0;
        // Handled like the vendor description: a failed or empty conversion selects the default
        // name and does not affect the result.
        NTSTATUS s = SlotToAnsi(r.WPSDevName, text, MAX_LEN_OF_WPS_DEV_NAME, &len);
        StoreTextOrDefault(&pAd->WPSDevNameLen, pAd->WPSDevName, text, len, s == STATUS_SUCCESS && len > 0,
                           KX_DEFAULT_WPS_DEV_NAME);
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_INIT, "WPS Device Name (Len=%d, WPSDevName=%.*s...)\n",
                 pAd->WPSDevNameLen, static_cast<int>(sizeof(pAd->WPSDevName)),
                 reinterpret_cast<const char*>(pAd->WPSDevName));
    }

    // WMM needs the per-access-category pipes.
    if (cc.bWmmCapable && NdisCommonGetNumberOfPipes(pAd) < 5) cc.bWmmCapable = FALSE;
    // Traced after the pipe check, so WmmCapable shows the setting in effect, which can be 0
    // although the registry asked for 1.
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_INIT, "Registry: WmmCapable=%d. RDG=%d. 2G256QAM=%d\n", cc.bWmmCapable,
             pAd->RDG, cc.b2G256QAM);

    // HT capability from the block-ack capability word.
    PostProcessHtCapability(pPort);

    // Bulk-in reads per pipe; the active block-ack word.
    pAd->pNicCfg->NumOfBulkInIRP = r.MultipleIRP != 0 ? 2 : 1;
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_INIT, "NumOfBulkInIRP=%d, MpduDensity = %d\n",
             pAd->pNicCfg->NumOfBulkInIRP, (cc.MpduDensity >> 2) & 0x7);
    // Has to stay below the window limit, so that the active word carries the limited receive
    // window and not the one asked for.
    cc.BACapability = cc.BACapabilityCfg;

    // Ad hoc 802.11n working copy.
    pAd->StaCfg.bAdhocNModeActive = pAd->StaCfg.bAdhocNMode;
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_INIT, "bAdhocNMode Support = [%d]\n", pAd->StaCfg.bAdhocNMode);
    // Only the SSID restriction can make this fail; the other texts have a default or are skipped.
    return result;
}

// Fast roaming: levels 1 to 5 enable it with the RSSI thresholds 80 to 60 (-dBm).
void PostProcessFastRoaming(PADAPTER pAd) {
    // Indexed by level - 1 and written to bits 8 to 15 of FastRoamingSetting. Level 2 gives 75
    // (0x4B), so the setting gains 0x4B00 and the enable bit 0x20.
    constexpr UCHAR kThreshold[5] = {80, 75, 70, 65, 60};
    UCHAR level = pAd->FastRoamingSensitivity;
    if (level >= 1 && level <= 5) {
        pAd->FastRoamingSetting |= 0x20;
        pAd->FastRoamingSetting =
            (pAd->FastRoamingSetting & ~0xFF00u) | (static_cast<ULONG>(kThreshold[level - 1]) << 8);
    } else {
        // Level 0 or a level above 5 clears the enable bit only; the threshold byte keeps its last
        // value.
        pAd->FastRoamingSetting &= ~0x20u;
    }
}

}  // namespace

void ApplyRegistryParameters(PADAPTER pAd) {
    // Copies the values read into the working fields. Fields that the post-processing changes,
    // such as WSCVersion2, WSC20Testbed and BACapability, go back to their registry values here,
    // so the post-processing has to follow each call.
    const REGISTRY_CFG& r = pAd->RegistryCfg;
    pAd->OpMode = r.OpMode;
    pAd->WirelessMode = r.WirelessMode;
    pAd->RDG = r.RDG;
    pAd->WMMCapable = r.WMMCapable;
    pAd->BACapability = r.BACapability;
    pAd->Radio = r.Radio;
    pAd->StaCfg.bAutoReconnect = r.AutoReconnect;
    pAd->StaCfg.BssType = r.NetworkType;
    pAd->StaCfg.AdhocMode = r.AdhocOfdm;
    pAd->StaCfg.bAdhocNMode = r.AdhocNMode;
    pAd->AdhocNForceMulticastRate = r.AdhocNForceMulticastRate;
    pAd->Adhoc5GDisable = r.Adhoc5GDisable;
    pAd->AdhocN40MHzAllowed = r.AdhocN40MHzAllowed;
    pAd->AdhocN14Ch40MHzAllowed = r.AdhocN14Ch40MHzAllowed;
    pAd->PSMode = r.PSMode;
    pAd->FastRoamingSensitivity = r.FastRoamingSensitivity;
    // The cast makes the delta signed: with the signed CHAR of Windows, a stored 0xFB becomes -5.
    pAd->FastRoamingDelta = static_cast<CHAR>(r.RssiDelta);
    pAd->SmartScan = r.SmartScan;
    pAd->StaCfg.PSMControl = r.PSMControl;
    pAd->KeepReconnectCnt = r.KeepReconnectCnt;
    pAd->LedCntl.bLedCtlBySW = r.LEDCtlBySW;
    pAd->LedMode = r.LEDMode;
    pAd->LedCntl.LedConfig = r.LEDConfig;
    pAd->LedCntl.LedAct = r.LEDAct;
    pAd->LedCntl.LedPolarity = r.LEDPolarity;
    pAd->bTest = r.TEST;
    pAd->LedCntl.LedCustMode = r.LedCustMode;
    pAd->LinkSpeedStatus = r.LinkSpeedStatus;
    pAd->PmfCfg.MFPC = r.MFPC;
    pAd->PmfCfg.MFPR = r.MFPR;
    // Stands below MFPC and MFPR because both are bits of the 802.11 RSN capabilities; called
    // earlier, it would run with the adapter's old values.
    NdisCommonDeriveRsnCapability(pAd);  // port 0 was set up before the registry was read
    pAd->BeaconLostTime = r.BeaconLostTime;
    pAd->LinkQualitySetting = r.LinkQualitySetting;
    pAd->Feature11n = r.Feature11n;
    pAd->ETxBfEn = r.ETxBfEn;
    pAd->ETxBfTimeout = r.ETxBfTimeout;
    pAd->ETxBfNonCompressedFeedback = r.ETxBfNonCompressedFeedback;
    pAd->WSCVersion2 = r.WSCVersion2;
    pAd->WSC20Testbed = r.WSC20Testbed;
    pAd->WscHwPBCMode = r.WscHwPBCMode;
    pAd->SuppressScan = r.SuppressScan;
    pAd->OnTestingWHQL = r.OnTestingWHQL;
    pAd->OnTestingCPUUtil = r.OnTestingCPUUtil;
    pAd->WHQLScanTime = r.WHQLScanTime;
    pAd->WHQLPatch = r.WHQLPatch;
    pAd->HwCfg.ChannelMode = r.ChannelMode;
    pAd->HwCfg.PreferABand = r.PreferABand;
    pAd->ScanListByRssi = r.ScanListByRssi;
    // MultipleIRP becomes the number of bulk-in reads per pipe in the post-processing.
}

// Reads the table into RegistryCfg, copies that to the adapter, then runs the post-processing. The
// order matters, as each stage works on what the one before it wrote.
NDIS_STATUS NdisInitNICReadRegParameters(PADAPTER pAd) {
    NDIS_HANDLE hConfig = nullptr;
    NDIS_STATUS status = PlatformOpenConfiguration(pAd, &hConfig);
    if (status != NDIS_STATUS_SUCCESS) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_INIT, "NdisOpenConfigurationEx failed\n");
        return status;
    }
    // Success without a handle ends here with success: nothing is read and the adapter keeps the
    // values it has.
    if (hConfig == nullptr) return status;

    ResetStringSlots(pAd);
    // The loop fills RegistryCfg only. If it stops early, the adapter's working fields are still
    // unchanged, though the rows read so far have already replaced theirs.
    for (const REGISTRY_ROW& row : RegistryParameterTable) {
        if (!ReadRow(pAd, hConfig, row)) {
            // A required value is missing: the read fails (no row of the table is required).
            NdisCloseConfiguration(hConfig);
            return STATUS_UNSUCCESSFUL;
        }
    }

    ApplyRegistryParameters(pAd);
    PPORT pPort = pAd->PortList[0];
    NTSTATUS result = STATUS_SUCCESS;
    // Without port 0 all of PostProcessRegistry is left out, including its adapter-wide steps such
    // as the radio state and the network address. The result is then still success.
    if (pPort != nullptr) {
        // The port's defaults come first because PostProcessRegistry adjusts CommonCfg in place
        // and builds on what it finds there.
        UpdatePortDefaultSetting(pPort);
        result = PostProcessRegistry(pAd, pPort);
    } else {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_INIT, "NdisInitNICReadRegParameters: no port 0\n");
    }
    // The handle can go now: the values were copied into RegistryCfg by the loop, and no later
    // step reads through it.
    NdisCloseConfiguration(hConfig);
    // Needs the adapter only, so it also runs without a port. FastRoamingSensitivity must have
    // been copied by ApplyRegistryParameters before.
    PostProcessFastRoaming(pAd);
    // Done last, so this override wins over the burst setting the earlier steps left in the port.
    if (pPort != nullptr && pPort->CommonCfg.bAPTGN) {
        pPort->CommonCfg.bEnableTxBurst = FALSE;
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_INIT, "[%s %d] AP mode, Force to bEnableTxBurst= %d \n", __func__,
                 __LINE__, pPort->CommonCfg.bEnableTxBurst);
    }
    return result;
}

// Reads its one value with a handle of its own, apart from the table. A failed open, a missing
// value and the value 0 all give FALSE.
BOOLEAN NdisCommonReadSafelyRemoveOff(PADAPTER pAd) {
    // A writable array rather than a literal, since the Buffer of an NDIS_STRING is not a pointer
    // to const.
    static WCHAR kName[] = u"SafelyRemoveOff";
    NDIS_HANDLE handle = nullptr;
    if (PlatformOpenConfiguration(pAd, &handle) != NDIS_STATUS_SUCCESS || handle == nullptr) return FALSE;
    NDIS_STRING name;
    name.Buffer = kName;
    // Length leaves out the terminating zero and MaximumLength includes it: the 15 characters give
    // 30 and 32 bytes.
    name.Length = static_cast<USHORT>(sizeof(kName) - sizeof(WCHAR));
    name.MaximumLength = static_cast<USHORT>(sizeof(kName));
    NDIS_STATUS status = NDIS_STATUS_FAILURE;
    PNDIS_CONFIGURATION_PARAMETER param = nullptr;
    NdisReadConfiguration(&status, &param, handle, &name, NdisParameterInteger);
    // Evaluated before the handle is closed, because the parameter block belongs to the open
    // configuration and must not be read afterwards.
    const BOOLEAN on = status == NDIS_STATUS_SUCCESS && param != nullptr && param->ParameterData.IntegerData != 0;
    NdisCloseConfiguration(handle);
    return on;
}
