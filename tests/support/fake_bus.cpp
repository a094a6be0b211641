/*
 * Implements a bus table whose entries all pass through Count, so Calls is the total and the other
 * counters split out single kinds of request. The record is one global: adapters sharing the table
 * add to the same counts.
 */
#include "tests/support/fake_bus.h"

namespace kxtest {

FakeBusRecord g_FakeBus;

namespace {

void Count() { ++g_FakeBus.Calls; }
void Nothing(PADAPTER) { Count(); }
NTSTATUS Refuse(PADAPTER) {
    Count();
    return STATUS_DEVICE_NOT_CONNECTED;
}
void Flush(PADAPTER, ULONG) { Count(); }
UCHAR Pipes(PADAPTER) {
    Count();
    return g_FakeBus.NumberOfPipes;
}
NTSTATUS Vendor(PADAPTER, ULONG, UCHAR, UCHAR, USHORT, USHORT, PVOID, ULONG) {
    Count();
    ++g_FakeBus.VendorRequests;
    return STATUS_DEVICE_NOT_CONNECTED;
}
void Read(PADAPTER) {
    Count();
    ++g_FakeBus.Reads;
}
NTSTATUS RecvPacket(PADAPTER, UCHAR, ULONG) {
    Count();
    return STATUS_DEVICE_NOT_CONNECTED;
}
void DataSend(PADAPTER, UCHAR, UCHAR) {
    Count();
    ++g_FakeBus.DataSends;
}
BOOLEAN SingleSend(PADAPTER, UCHAR Kind) {
    Count();
    ++g_FakeBus.SingleSends;
    g_FakeBus.LastSingleKind = Kind;
    return FALSE;
}

}  // namespace

// Initialised by position, so the order must follow the members of USB_BUS_OPS; two entries of the
// same signature could be swapped without a compile error.
const USB_BUS_OPS FakeBusOps = {
    &Flush, &Refuse, &Nothing, &Refuse, &Nothing,    &Refuse,  &Refuse,   &Nothing,    &Nothing,
    &Pipes, &Vendor, &Read,    &Read,   &RecvPacket, &Nothing, &DataSend, &SingleSend,
};

void UseFakeBus(PADAPTER pAd, UCHAR NumberOfPipes) {
    // The reset also zeroes the pipe count, so that is set afterwards.
    g_FakeBus = FakeBusRecord{};
    g_FakeBus.NumberOfPipes = NumberOfPipes;
    pAd->pBusOps = &FakeBusOps;
}

}  // namespace kxtest
