/*
 * Answers USB transfers the way the chip would, from a register map, an efuse image, a MAC block
 * and per-endpoint queues. Submit is the hub: under mu_ it decides whether an injected fault meets
 * the transfer, runs the normal work where that applies, then releases the lock before telling the
 * bus the result. Driver register accesses pass the address check and then the hooks of the chip
 * blocks, while test-side accessors go straight to the stored state. Bulk-in data and reads meet
 * in two queues per endpoint, matched by whichever side arrives second or when a stall ends.
 * Delayed work holds a weak pointer, so the device must be owned by a shared_ptr.
 */
#include "sim/device/chip_usb_device.h"

#include "sim/byte_order.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "platform/kernel/sim_kernel.h"
#include "platform/wdm/wdm.h"
#include "sim/device/diag_regs.h"
#include "sim/device/mac_regs.h"
#include "sim/device/tsf_model.h"
#include "sim/device/wtbl_model.h"

namespace kxdev {

namespace {

constexpr uint8_t kUsbRequestTypeVendor = 2;

// The bus regions the chip decodes: the register windows behind the driver's logical addresses, the
// USB/DMA block at 0x50000000 and the wireless-client table window. In the order of their bases (no two
// overlap), so that an address's region is found by a binary search: every register read and write asks.
struct Region {
    uint32_t base;
    uint32_t size;
};
// An added region must go at its place by base address, or the static_assert below stops the
// build. An address outside these regions counts as a stray access: reads give 0 and writes are
// dropped.
constexpr Region kRegions[] = {
    {0x50000000, 0x40000}, {0x60000000, 0x200},  {0x60100000, 0x200},  {0x60110000, 0x200},   {0x60120000, 0x200},
    {0x60130000, 0x200},   {0x60140000, 0x200},  {0x60150000, 0x200},  {0x60160000, 0x200},   {0x60170000, 0x200},
    {0x60180000, 0x1000},  {0x60190000, 0x200},  {0x601A0000, 0x200},  {0x60200000, 0x10000}, {0x60300000, 0x400},
    {0x60310000, 0x200},   {0x60320000, 0x4000}, {0x60330000, 0x200},  {0x60400000, 0x200},   {0x80000000, 0x2000},
    {0x80020000, 0x2000},  {0x800C0000, 0x100},  {0xA0000000, 0x8000}, {0xA5000000, 0x40000},
};
// Regions may touch but not overlap: the end of one may equal the base of the next. The sum is
// made in 64 bits so that a region ending at the top of the address space would not wrap to a
// small number and pass.
constexpr bool RegionsOrdered() {
    for (size_t i = 1; i < std::size(kRegions); ++i)
        if (kRegions[i - 1].base + static_cast<uint64_t>(kRegions[i - 1].size) > kRegions[i].base) return false;
    return true;
}
static_assert(RegionsOrdered(), "the decoded regions go in the order of their bases and do not overlap");
// The temperature sensor, reached by its bus address only.
constexpr Region kSensorRegion = {0x80022000, 0x4};
// Bulk-out transfers kept per endpoint (the newest).
constexpr size_t kBulkOutKept = 64;

// Appends the 7 bytes that the first byte announces: length, type, address, attributes, two bytes
// of packet size and the interval. ConfigurationDescriptor relies on this when it takes the total
// length from the vector's size.
void PutEndpoint(std::vector<uint8_t>& v, uint8_t address, uint8_t attributes, uint16_t maxPacket, uint8_t interval) {
    v.push_back(7);
    v.push_back(USB_ENDPOINT_DESCRIPTOR_TYPE);
    v.push_back(address);
    v.push_back(attributes);
    kxbytes::AppendLe16(v, maxPacket);
    v.push_back(interval);
}

}  // namespace

// The register file gets its defaults before a hook exists, and AddRegisterHook then lets each
// block add its own on top. The blocks must therefore be registered after PowerOnDefaults, whose
// clear would otherwise drop what they had put in. diag_ has to be set here, since Submit asks it
// about every transfer that is not a control transfer.
ChipUsbDevice::ChipUsbDevice(ChipUsbConfig config)
    : config_(std::move(config)), macBlock_(kMacBlockSize, 0), controlLatency_(kxsim::Us(100)) {
    efuse_.fill(0xFF);
    PowerOnDefaults();
    wtbl_ = std::make_shared<WtblModel>(this);
    mac_ = std::make_shared<MacRegsModel>(this);
    AddRegisterHook(WtblModel::kCommandReg, 4, wtbl_);
    // Key writes: the key area (WTBL3) and the key-present bit of WTBL1 DW2.
    AddRegisterHook(WtblModel::kWtbl1Base, 32 * WtblModel::kEntries, wtbl_);
    AddRegisterHook(WtblModel::kWtbl3Base, 64 * WtblModel::kEntries, wtbl_);
    // Size 0 matches no address, so through this entry the MAC block gets the power-on call but no
    // reads or writes.
    AddRegisterHook(MacRegsModel::kPseTotalPages, 0, mac_);
    diag_ = std::make_shared<DiagRegsModel>(this);
    for (auto [base, size] : DiagRegsModel::Ranges()) AddRegisterHook(base, size, diag_);
    tsf_ = std::make_shared<TsfModel>();
    AddRegisterHook(TsfModel::kBase, TsfModel::kSize, tsf_);
}

ChipUsbDevice::~ChipUsbDevice() = default;

// Clears the whole register file, then sets the chip's own values, then runs the hooks, in that
// order, so that a block can build on or replace the defaults. Efuse, MAC block, queues and faults
// are not touched. Outside the constructor the caller holds mu_.
void ChipUsbDevice::PowerOnDefaults() {
    RegistersChanged();
    registers_.clear();
    registers_[0x80021000] = 0x00008A00;  // hardware version
    registers_[0x80021004] = 0x00000100;  // firmware (ROM) version
    registers_[0x80021008] = 0x00004418;  // chip id
    registers_[0x80021010] = 0x01000000;
    registers_[kUsbSpeedRegister] = config_.speed == kxsim::UsbSpeed::High ? 3u : 1u;
    // Six registers 16 bytes apart, from 0x50022240 to 0x50022290, each with bit 17 set.
    for (uint32_t n = 0; n < 6; ++n) registers_[0x50022240 + 16 * n] = 1u << 17;  // bulk-out FIFOs empty
    for (auto& h : hooks_) h.hook->PowerOn(registers_);
}

// The hook's PowerOn runs at once, because the reset that filled the register file has already
// happened. A hook added later thus starts from the same state as one that was there at the reset,
// but sees whatever registers were written in between.
void ChipUsbDevice::AddRegisterHook(uint32_t base, uint32_t size, std::shared_ptr<RegisterHook> hook) {
    std::lock_guard<kxsim::ModelMutex> lk(mu_);
    RegistersChanged();
    hook->PowerOn(registers_);
    hooks_.push_back(HookRange{base, size, std::move(hook)});
}

// Passes the value through each hook whose range holds the address, in the order they were added,
// so with overlapping ranges a later hook gets the earlier one's answer. The unsigned subtraction
// tests both bounds at once: an address below the base wraps to a huge number and fails the
// comparison.
uint32_t ChipUsbDevice::HookRead(uint32_t busAddress, uint32_t stored) {
    for (auto& h : hooks_)
        if (busAddress - h.base < h.size) {
            RegistersChanged();  // a chip block may change its registers when read
            stored = h.hook->Read(busAddress, stored, registers_);
        }
    return stored;
}

// Unlike HookRead, each matching hook gets the value the driver wrote, not what an earlier hook
// made of it. A hook that wants another value to be stored changes the register file itself.
void ChipUsbDevice::HookWritten(uint32_t busAddress, uint32_t value) {
    for (auto& h : hooks_)
        if (busAddress - h.base < h.size) h.hook->Written(busAddress, value, registers_);
}

// For 0x60100004 the search stops at 0x60110000, steps back to 0x60100000 and finds offset 4
// inside 0x200: decoded. For 0x60000200 it steps back to 0x60000000, where offset 0x200 is just
// past the end: not decoded. The sensor needs its own test because 0x80022000 is the first address
// after the region at 0x80020000.
bool ChipUsbDevice::Decoded(uint32_t a) {
    if (a - kSensorRegion.base < kSensorRegion.size) return true;
    // The last region whose base is at or below the address.
    const Region* r = std::upper_bound(std::begin(kRegions), std::end(kRegions), a,
                                       [](uint32_t x, const Region& region) { return x < region.base; });
    // An address below the first base has no region before it, and stepping back would leave the
    // array.
    if (r == std::begin(kRegions)) return false;
    --r;
    return a - r->base < r->size;
}

// The leading 18 must equal the number of bytes appended here; a field added or dropped breaks
// that. The last four bytes are three string indexes and the number of configurations.
std::vector<uint8_t> ChipUsbDevice::DeviceDescriptor() const {
    std::vector<uint8_t> d;
    d.push_back(18);
    d.push_back(USB_DEVICE_DESCRIPTOR_TYPE);
    kxbytes::AppendLe16(d, 0x0200);
    d.push_back(0);  // class per interface
    d.push_back(0);
    d.push_back(0);
    d.push_back(64);  // bMaxPacketSize0
    kxbytes::AppendLe16(d, 0xF4A4);
    kxbytes::AppendLe16(d, 0x4418);
    kxbytes::AppendLe16(d, 0x0100);
    d.push_back(1);
    d.push_back(2);
    d.push_back(3);
    d.push_back(1);
    return d;
}

// Endpoint addresses follow from the counts in the configuration. The bulk and the later ranges
// stay apart with up to six endpoints of each bulk kind: a seventh bulk-out would land on 0x0A,
// where the isochronous ones start, and a seventh bulk-in on 0x8A, the first interrupt endpoint.
std::vector<uint8_t> ChipUsbDevice::ConfigurationDescriptor() const {
    const bool high = config_.speed == kxsim::UsbSpeed::High;
    const uint16_t bulkPacket = high ? 512 : 64;
    uint8_t numEndpoints = static_cast<uint8_t>(config_.bulkInCount + config_.bulkOutCount + config_.interruptCount +
                                                config_.isochronousCount);
    std::vector<uint8_t> d;
    d.push_back(9);
    d.push_back(USB_CONFIGURATION_DESCRIPTOR_TYPE);
    kxbytes::AppendLe16(d, 0);  // total length, filled below
    d.push_back(1);             // one interface
    d.push_back(1);             // configuration value
    d.push_back(0);
    d.push_back(0x80);  // bus powered
    d.push_back(250);   // 500 mA
    d.push_back(9);
    d.push_back(USB_INTERFACE_DESCRIPTOR_TYPE);
    d.push_back(0);
    d.push_back(0);
    d.push_back(numEndpoints);
    d.push_back(0xFF);
    d.push_back(0xFF);
    d.push_back(0xFF);
    d.push_back(0);
    for (uint8_t i = 0; i < config_.bulkInCount; ++i)
        PutEndpoint(d, static_cast<uint8_t>(0x84 + i), USB_ENDPOINT_TYPE_BULK, bulkPacket, 0);
    for (uint8_t i = 0; i < config_.bulkOutCount; ++i)
        PutEndpoint(d, static_cast<uint8_t>(0x04 + i), USB_ENDPOINT_TYPE_BULK, bulkPacket, 0);
    for (uint8_t i = 0; i < config_.interruptCount; ++i)
        PutEndpoint(d, static_cast<uint8_t>(0x8A + i), USB_ENDPOINT_TYPE_INTERRUPT, 16, high ? 4 : 1);
    for (uint8_t i = 0; i < config_.isochronousCount; ++i)
        PutEndpoint(d, static_cast<uint8_t>(0x0A + i), USB_ENDPOINT_TYPE_ISOCHRONOUS, high ? 1024 : 1023, 1);
    // The length can be filled in only now that every endpoint is appended. With the default two
    // bulk-in and six bulk-out endpoints it is 9 + 9 + 8 * 7 = 74, stored as 0x4A, 0x00.
    d[2] = static_cast<uint8_t>(d.size());
    d[3] = static_cast<uint8_t>(d.size() >> 8);
    return d;
}

void ChipUsbDevice::Attached(kxsim::UsbBus* bus) {
    std::lock_guard<kxsim::ModelMutex> lk(mu_);
    bus_ = bus;
}

// Hands out the fault at the head of the queue and uses up one of its transfers; faults queued
// behind it wait until its count is spent. A count of 0 would wrap on the decrement and
// practically never end, which is why the inject methods refuse it. The caller holds mu_.
bool ChipUsbDevice::TakeFault(std::deque<FaultSpec>& q, FaultSpec* out) {
    if (q.empty()) return false;
    *out = q.front();
    if (--q.front().count == 0) q.pop_front();
    return true;
}

// Does the work of a control request and returns its result without completing the transfer;
// Submit does that, so a slow fault can deliver the same answer later. A request of the wrong
// type, direction or length gets the stall answer before anything is changed. The caller holds
// mu_.
ChipUsbDevice::Answer ChipUsbDevice::RunControl(const kxsim::UsbTransfer& t) {
    const Answer stall{STATUS_UNSUCCESSFUL, 0};
    const uint8_t type = (t.setup.bmRequestType >> 5) & 3;
    if (type != kUsbRequestTypeVendor || (t.length != 0 && t.buffer == nullptr)) return stall;
    // The two setup words form the bus address, high half first: wValue 0x8002 with wIndex 0x1008
    // gives 0x80021008, the chip id register.
    const uint32_t address = (static_cast<uint32_t>(t.setup.wValue) << 16) | t.setup.wIndex;
    switch (t.setup.bRequest) {
        case kVendorDeviceCommand:
            if (t.in || t.length != 0) return stall;
            // Command 1 resets the registers and 4 sets or clears test mode by wIndex. Command 2
            // is only accepted here: Submit pulls the device once the answer has gone out.
            if (t.setup.wValue == 1) {
                resets_++;
                PowerOnDefaults();
            } else if (t.setup.wValue == 4) {
                testMode_ = t.setup.wIndex != 0;
            } else if (t.setup.wValue != 2) {
                return stall;
            }
            return Answer{};
        case kVendorWriteMacBlock:
            if (t.in || static_cast<uint64_t>(t.setup.wIndex) + t.length > macBlock_.size()) return stall;
            std::memcpy(&macBlock_[t.setup.wIndex], t.buffer, t.length);
            return Answer{STATUS_SUCCESS, t.length};
        case kVendorReadMacBlock:
            if (!t.in || static_cast<uint64_t>(t.setup.wIndex) + t.length > macBlock_.size()) return stall;
            std::memcpy(t.buffer, &macBlock_[t.setup.wIndex], t.length);
            return Answer{STATUS_SUCCESS, t.length};
        case kVendorReadEfuse:
            if (!t.in || t.length != 16 || static_cast<uint64_t>(address) + 16 > kEfuseSize) return stall;
            for (uint32_t i = 0; i < 16; ++i) {
                // The block is looked up for each byte because the address need not be a multiple
                // of 16: a read at 8 takes its first half from block 0 and its second from block
                // 1.
                uint32_t a = address + i;
                t.buffer[i] = efuseProgrammed_[a / 16] ? efuse_[a] : 0xFF;
            }
            return Answer{STATUS_SUCCESS, 16};
        case kVendorReadRegister: {
            if (!t.in || t.length != 4) return stall;
            uint32_t v = 0;
            if (Decoded(address)) {
                auto it = registers_.find(address);
                if (it != registers_.end()) v = it->second;
                // The hook runs even when nothing was stored at the address; it then gets 0 and
                // may still answer something else.
                v = HookRead(address, v);
            } else {
                stray_++;
            }
            kxbytes::PutLe32(t.buffer, v);
            return Answer{STATUS_SUCCESS, 4};
        }
        case kVendorWriteRegister:
            if (t.in || t.length != 4) return stall;
            if (Decoded(address)) {
                RegistersChanged();
                registers_[address] = kxbytes::GetLe32(t.buffer);
                HookWritten(address, registers_[address]);
                // Asked after the hooks ran, since it is the write that may have ended the stall.
                // The held reads are served from a scheduled call because ServeHeldReads takes
                // mu_, which Submit holds here. The weak pointer covers a device destroyed before
                // the call comes.
                if (diag_->TakeStallCleared()) {
                    std::weak_ptr<ChipUsbDevice> self = weak_from_this();
                    kxsim::ScheduleAfter(0, [self] {
                        if (auto d = self.lock()) d->ServeHeldReads();
                    });
                }
            } else {
                stray_++;
            }
            return Answer{STATUS_SUCCESS, 4};
        default:
            return stall;
    }
}

// The total goes up before the limit is tested, so FaultHitCount keeps counting after the record
// list is full at 256. The caller holds mu_.
void ChipUsbDevice::RecordHit(const kxsim::UsbTransfer& t, const FaultSpec& f) {
    ++hitCount_;
    if (hits_.size() == kFaultHitsKept) return;
    HitRecord r;
    r.hit.endpoint = t.endpoint;
    r.hit.fault = f.fault;
    r.hit.time = kxsim::Now();
    r.hit.length = t.length;
    r.hit.held = f.fault == UsbFault::NoAnswer || f.fault == UsbFault::RemoveDuring;
    r.id = t.id;
    // Bytes are kept for a bulk-out transfer the device did not take, to recognise it when it is
    // sent again. A slow one was taken and only its answer is late, so there is nothing to wait
    // for.
    if (t.endpoint != 0 && (t.endpoint & 0x80) == 0 && f.fault != UsbFault::Slow && t.buffer != nullptr)
        r.data.assign(t.buffer, t.buffer + t.length);
    // Stays set once set, even after the bytes have come again: SeenBulkOut must go on counting
    // transfers for ended hits.
    if (!r.data.empty()) bulkOutHit_.store(true, std::memory_order_release);
    hits_.push_back(std::move(r));
}

void ChipUsbDevice::SeenBulkOut(const kxsim::UsbTransfer& t) {
    // No fault has met a bulk-out transfer yet: nothing to look for (the frame path's common case, unlocked).
    if (!bulkOutHit_.load(std::memory_order_acquire)) return;
    std::lock_guard<kxsim::ModelMutex> lk(mu_);
    SeenBulkOutLocked(t);
}

void ChipUsbDevice::SeenBulkOutLocked(const kxsim::UsbTransfer& t) {
    if (t.buffer == nullptr) return;
    // A transfer that carries what one a fault met carried, past its 32-byte transfer descriptor (which the host
    // may write anew, or pack beside other frames): the host sent it again.
    constexpr size_t kDescriptor = 32;
    // Each record is checked on its own, so one transfer can answer several hits. The count after
    // the end goes up before the test for kept bytes, and so continues once the resend has been
    // found.
    for (HitRecord& r : hits_) {
        if (r.hit.endpoint != t.endpoint) continue;
        if (r.hit.endedAt) ++r.hit.takenAfterEnd;
        if (r.data.empty()) continue;
        // For a kept transfer of 100 bytes, bytes 32 to 99 are looked for at any position in the
        // new one, so frames packed in front of them do not hide the match.
        const size_t skip = std::min(kDescriptor, r.data.size());
        if (std::search(t.buffer, t.buffer + t.length, r.data.begin() + static_cast<long>(skip), r.data.end()) ==
            t.buffer + t.length)
            continue;
        r.hit.sentAgainAt = kxsim::Now();
        // Dropping the bytes makes sentAgainAt the time of the first resend; later copies no
        // longer match this record.
        r.data.clear();
        r.data.shrink_to_fit();
    }
}

ChipUsbDevice::Answer ChipUsbDevice::RunBulkOut(const kxsim::UsbTransfer& t) {
    // Runs before Submit records a hit for this same transfer, so a transfer cannot be taken for
    // its own resend.
    SeenBulkOutLocked(t);
    auto& q = bulkOut_[t.endpoint];
    if (q.size() < kBulkOutKept) {
        q.emplace_back(t.buffer, t.buffer + t.length);
    } else {
        // The oldest transfer's buffer takes the new one: no allocation once the endpoint has seen 64.
        std::vector<uint8_t> reuse = std::move(q.front());
        q.pop_front();
        reuse.assign(t.buffer, t.buffer + t.length);
        q.push_back(std::move(reuse));
    }
    bulkOutCount_[t.endpoint]++;
    return Answer{STATUS_SUCCESS, t.length};
}

// Runs a faulted transfer (called without the lock).
void ChipUsbDevice::ApplyFault(const kxsim::UsbTransfer& t, const FaultSpec& f, const Answer& normal) {
    switch (f.fault) {
        case UsbFault::NoData:
            bus_->Complete(t.id, STATUS_UNSUCCESSFUL, 0, f.delay);
            break;
        case UsbFault::Error:
            bus_->Complete(t.id, STATUS_UNSUCCESSFUL, 0, f.delay);
            break;
        case UsbFault::Slow:
            // The fault's delay replaces the normal control latency here; the two are not added.
            bus_->Complete(t.id, normal.status, normal.actual, f.delay);
            break;
        case UsbFault::NoAnswer:
            break;
        case UsbFault::RemoveDuring: {
            std::weak_ptr<ChipUsbDevice> self = weak_from_this();
            kxsim::ScheduleAfter(f.delay, [self] {
                if (auto d = self.lock()) d->Unplug();
            });
            break;
        }
    }
}

// The outcome is settled and all state changed under the lock, and each path that completes a
// transfer unlocks first, so the bus is not called with mu_ held. A transfer ends in one of three
// ways: completed normally, held for later, or passed to ApplyFault. Before Attached has given a
// bus there is nobody to answer, and the transfer is dropped.
void ChipUsbDevice::Submit(const kxsim::UsbTransfer& t) {
    std::unique_lock<kxsim::ModelMutex> lk(mu_);
    if (bus_ == nullptr) return;
    FaultSpec f{};
    bool faulted;
    Answer a;
    if (t.endpoint == 0) {
        ControlRecord rec;
        rec.setup = t.setup;
        rec.in = t.in;
        rec.length = t.length;
        rec.time = kxsim::Now();
        if (controlLog_.size() == kControlLogKept) controlLog_.pop_front();
        controlLog_.push_back(rec);
        faulted = TakeFault(controlFaults_, &f);
        // A general control fault goes first, and a read it meets does not use up the register's
        // own counts. With after 2 and count 1, two reads pass, the third fails and the entry is
        // erased.
        if (!faulted && t.in && t.setup.bRequest == kVendorReadRegister) {
            auto it = readFaults_.find((static_cast<uint32_t>(t.setup.wValue) << 16) | t.setup.wIndex);
            if (it != readFaults_.end() && it->second.after > 0) {
                it->second.after--;
            } else if (it != readFaults_.end()) {
                if (--it->second.count == 0) readFaults_.erase(it);
                faulted = true;
                f = FaultSpec{UsbFault::NoData, 1, 0};
            }
        }
        // A request that meets any other fault has no effect on the chip: a register write that
        // fails is not stored.
        bool runs = !faulted || f.fault == UsbFault::Slow;
        if (runs) a = RunControl(t);
        if (!faulted) {
            uint64_t delay = controlLatency_;
            bool unplug = a.status == STATUS_SUCCESS && t.setup.bRequest == kVendorDeviceCommand && t.setup.wValue == 2;
            lk.unlock();
            bus_->Complete(t.id, a.status, a.actual, delay);
            if (unplug) {
                std::weak_ptr<ChipUsbDevice> self = weak_from_this();
                // One time unit after the answer is due, so that the host gets the command's
                // success before the device goes away.
                kxsim::ScheduleAfter(delay + 1, [self] {
                    if (auto d = self.lock()) d->Unplug();
                });
            }
            return;
        }
    } else if (diag_->Stalled()) {
        // The stalled transfer path answers nothing: bulk-outs are held, reads wait without data.
        if ((t.endpoint & 0x80) == 0) {
            // The stall is tested before the fault queues, so injected faults are not used up
            // meanwhile. A bulk-out held here leaves the set through Ended or PortCycled;
            // ServeHeldReads deals with reads only.
            held_.insert(t.id);
        } else {
            heldReads_[t.endpoint].push_back(HeldRead{t.id, t.buffer, t.length});
        }
        return;
    } else if ((t.endpoint & 0x80) == 0) {
        faulted = TakeFault(bulkFaults_[t.endpoint], &f);
        if (!faulted || f.fault == UsbFault::Slow) a = RunBulkOut(t);
        if (!faulted) {
            lk.unlock();
            bus_->Complete(t.id, a.status, a.actual, 0);
            return;
        }
    } else {
        faulted = TakeFault(bulkFaults_[t.endpoint], &f);
        if (!faulted || f.fault == UsbFault::Slow) {
            auto& data = inData_[t.endpoint];
            if (data.empty()) {
                heldReads_[t.endpoint].push_back(HeldRead{t.id, t.buffer, t.length});
                return;
            }
            // One read takes one whole buffer: if 100 bytes are queued and the read has room for
            // 64, the other 36 are dropped and the next read starts with the next buffer. A
            // faulted read other than a slow one leaves the queue as it is.
            std::vector<uint8_t> d = std::move(data.front());
            data.pop_front();
            uint32_t n = std::min<uint32_t>(t.length, static_cast<uint32_t>(d.size()));
            if (n != 0) std::memcpy(t.buffer, d.data(), n);
            a = Answer{STATUS_SUCCESS, n};
        }
        if (!faulted) {
            lk.unlock();
            bus_->Complete(t.id, a.status, a.actual, 0);
            return;
        }
    }
    // The id must be in the set before the lock is released, or an Ended that comes right after
    // would find nothing to mark.
    if (f.fault == UsbFault::NoAnswer || f.fault == UsbFault::RemoveDuring) held_.insert(t.id);
    RecordHit(t, f);
    lk.unlock();
    ApplyFault(t, f, a);
}

// Removes the transfer from wherever the device holds it; an id it does not hold changes nothing.
// Dropping a held read matters most, since its entry points at the host's buffer and later data
// would be copied there.
void ChipUsbDevice::Ended(uint64_t id) {
    std::lock_guard<kxsim::ModelMutex> lk(mu_);
    if (held_.erase(id) != 0)
        for (HitRecord& r : hits_)
            if (r.id == id && r.hit.held && !r.hit.endedAt) r.hit.endedAt = kxsim::Now();
    for (auto& [ep, q] : heldReads_) {
        q.erase(std::remove_if(q.begin(), q.end(), [id](const HeldRead& r) { return r.id == id; }), q.end());
    }
}

void ChipUsbDevice::SetConfiguration(uint8_t value) {
    std::lock_guard<kxsim::ModelMutex> lk(mu_);
    configValue_ = value;
}

void ChipUsbDevice::PipeReset(uint8_t endpoint) {
    std::lock_guard<kxsim::ModelMutex> lk(mu_);
    pipeResets_[endpoint]++;
}

void ChipUsbDevice::PortCycled() {
    std::lock_guard<kxsim::ModelMutex> lk(mu_);
    portCycles_++;
    configValue_ = 0;
    heldReads_.clear();
    // Done before held_ is cleared, because membership there shows that the transfer was still
    // pending when the port was cycled.
    for (HitRecord& r : hits_)
        if (r.hit.held && !r.hit.endedAt && held_.count(r.id) != 0) r.hit.endedAt = kxsim::Now();
    held_.clear();
    PowerOnDefaults();
}

// Unlike PortCycled, this leaves held transfers waiting.
void ChipUsbDevice::LosePower() {
    std::lock_guard<kxsim::ModelMutex> lk(mu_);
    powerLosses_++;
    PowerOnDefaults();
}

uint32_t ChipUsbDevice::PowerLosses() const {
    std::lock_guard<kxsim::ModelMutex> lk(mu_);
    return powerLosses_;
}

// Writes the stored value without the hooks or the address check. A value set at an address the
// chip does not decode can be read back with Register, but the driver still reads 0 there.
void ChipUsbDevice::SetRegister(uint32_t busAddress, uint32_t value) {
    std::lock_guard<kxsim::ModelMutex> lk(mu_);
    RegistersChanged();
    registers_[busAddress] = value;
}

// Gives the stored value, which can differ from a driver's read where a hook changes the answer.
uint32_t ChipUsbDevice::Register(uint32_t busAddress) const {
    std::lock_guard<kxsim::ModelMutex> lk(mu_);
    auto it = registers_.find(busAddress);
    return it == registers_.end() ? 0 : it->second;
}

// The iterator moves only forward, past keys that lie between the wanted addresses. With just the
// defaults of PowerOnDefaults, five registers from 0x80021000 give 0x8A00, 0x100, 0x4418, 0 and
// 0x01000000, the 0 standing for the unset 0x8002100C.
void ChipUsbDevice::Registers(uint32_t busAddress, uint32_t count, uint32_t* out) const {
    std::lock_guard<kxsim::ModelMutex> lk(mu_);
    auto it = registers_.lower_bound(busAddress);
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t address = busAddress + 4 * i;
        while (it != registers_.end() && it->first < address) ++it;
        out[i] = (it != registers_.end() && it->first == address) ? it->second : 0;
    }
}

uint32_t ChipUsbDevice::StrayAccesses() const {
    std::lock_guard<kxsim::ModelMutex> lk(mu_);
    return stray_;
}

void ChipUsbDevice::ProgramEfuse(uint32_t address, const std::vector<uint8_t>& bytes) {
    std::lock_guard<kxsim::ModelMutex> lk(mu_);
    // Bytes past the end of the image are dropped: 8 bytes at address 1020 store 4 and mark block
    // 63.
    for (size_t i = 0; i < bytes.size() && address + i < kEfuseSize; ++i) {
        efuse_[address + i] = bytes[i];
        efuseProgrammed_[(address + i) / 16] = true;
    }
}

std::vector<uint8_t> ChipUsbDevice::MacBlock(uint32_t offset, uint32_t length) const {
    std::lock_guard<kxsim::ModelMutex> lk(mu_);
    if (offset >= macBlock_.size()) return {};
    // The length is cut to what is left, which cannot wrap since the offset was checked first:
    // 0x20 bytes from 0xFFF0 give 16.
    uint32_t n = std::min<uint32_t>(length, static_cast<uint32_t>(macBlock_.size()) - offset);
    return std::vector<uint8_t>(macBlock_.begin() + offset, macBlock_.begin() + offset + n);
}

void ChipUsbDevice::InjectControlFault(UsbFault fault, uint32_t count, uint64_t delay100ns) {
    if (count == 0) return;
    std::lock_guard<kxsim::ModelMutex> lk(mu_);
    controlFaults_.push_back(FaultSpec{fault, count, delay100ns});
}

void ChipUsbDevice::InjectBulkFault(uint8_t endpoint, UsbFault fault, uint32_t count, uint64_t delay100ns) {
    if (count == 0) return;
    std::lock_guard<kxsim::ModelMutex> lk(mu_);
    bulkFaults_[endpoint].push_back(FaultSpec{fault, count, delay100ns});
}

// Only looks: the count stays as it is until Submit takes the fault.
std::optional<UsbFault> ChipUsbDevice::NextBulkFault(uint8_t endpoint) const {
    std::lock_guard<kxsim::ModelMutex> lk(mu_);
    auto it = bulkFaults_.find(endpoint);
    if (it == bulkFaults_.end() || it->second.empty()) return std::nullopt;
    return it->second.front().fault;
}

void ChipUsbDevice::InjectRxLie(RxLie lie, uint32_t count) {
    if (count == 0) return;
    std::lock_guard<kxsim::ModelMutex> lk(mu_);
    rxLies_.emplace_back(lie, count);
}

uint32_t ChipUsbDevice::RxLiesSent() const {
    std::lock_guard<kxsim::ModelMutex> lk(mu_);
    return rxLiesSent_;
}

void ChipUsbDevice::InjectRegisterReadFault(uint32_t busAddress, uint32_t count, uint32_t after) {
    std::lock_guard<kxsim::ModelMutex> lk(mu_);
    if (count == 0) {
        readFaults_.erase(busAddress);
    } else {
        // Replaces an earlier fault on the same register, where the other inject methods queue
        // behind what is there.
        readFaults_[busAddress] = ReadFault{after, count};
    }
}

// Stops faults still to come. Transfers already held stay held, and the recorded hits and counters
// remain.
void ChipUsbDevice::ClearFaults() {
    std::lock_guard<kxsim::ModelMutex> lk(mu_);
    controlFaults_.clear();
    readFaults_.clear();
    bulkFaults_.clear();
    rxLies_.clear();
}

void ChipUsbDevice::SetControlLatency(uint64_t delay100ns) {
    std::lock_guard<kxsim::ModelMutex> lk(mu_);
    controlLatency_ = delay100ns;
}

// Copies the pointer under the lock and calls the bus without it, as is done for completions.
void ChipUsbDevice::Unplug() {
    kxsim::UsbBus* bus;
    {
        std::lock_guard<kxsim::ModelMutex> lk(mu_);
        bus = bus_;
    }
    if (bus != nullptr) bus->Unplug();
}

std::vector<ChipUsbDevice::ControlRecord> ChipUsbDevice::ControlLog() const {
    std::lock_guard<kxsim::ModelMutex> lk(mu_);
    return std::vector<ControlRecord>(controlLog_.begin(), controlLog_.end());
}

void ChipUsbDevice::ClearControlLog() {
    std::lock_guard<kxsim::ModelMutex> lk(mu_);
    controlLog_.clear();
}

std::vector<std::vector<uint8_t>> ChipUsbDevice::BulkOutData(uint8_t endpoint) const {
    std::lock_guard<kxsim::ModelMutex> lk(mu_);
    auto it = bulkOut_.find(endpoint);
    if (it == bulkOut_.end()) return {};
    return std::vector<std::vector<uint8_t>>(it->second.begin(), it->second.end());
}

uint64_t ChipUsbDevice::BulkOutCount(uint8_t endpoint) const {
    std::lock_guard<kxsim::ModelMutex> lk(mu_);
    auto it = bulkOutCount_.find(endpoint);
    return it == bulkOutCount_.end() ? 0 : it->second;
}

size_t ChipUsbDevice::PendingBulkIn(uint8_t endpoint) const {
    std::lock_guard<kxsim::ModelMutex> lk(mu_);
    auto it = heldReads_.find(endpoint);
    return it == heldReads_.end() ? 0 : it->second.size();
}

void ChipUsbDevice::QueueBulkIn(uint8_t endpoint, std::vector<uint8_t> data) {
    std::unique_lock<kxsim::ModelMutex> lk(mu_);
    // The lie is applied when the buffer is queued, not when a read takes it. If ApplyRxLie
    // returns false the count stays, and the lie waits for a later buffer.
    if (endpoint == 0x84 && !rxLies_.empty() && ApplyRxLie(data, rxLies_.front().first)) {
        ++rxLiesSent_;
        if (--rxLies_.front().second == 0) rxLies_.pop_front();
    }
    auto& reads = heldReads_[endpoint];
    // During a stall the data is queued even though reads may be waiting; ServeHeldReads brings
    // the two together afterwards.
    if (reads.empty() || bus_ == nullptr || diag_->Stalled()) {
        inData_[endpoint].push_back(std::move(data));
        return;
    }
    HeldRead r = reads.front();
    reads.pop_front();
    uint32_t n = std::min<uint32_t>(r.length, static_cast<uint32_t>(data.size()));
    if (n != 0) std::memcpy(r.buffer, data.data(), n);
    kxsim::UsbBus* bus = bus_;
    lk.unlock();
    bus->Complete(r.id, STATUS_SUCCESS, n, 0);
}

// The stall has to be off before the reads are served, because ServeHeldReads returns at once
// while it is on.
void ChipUsbDevice::SetTransferStall(bool on) {
    diag_->SetStalled(on);
    if (!on) ServeHeldReads();
}

// Pairs the oldest read with the oldest buffer on each endpoint until one side runs out: three
// reads and two buffers complete two reads and leave the third held. The caller must not hold mu_.
void ChipUsbDevice::ServeHeldReads() {
    std::vector<std::pair<uint64_t, uint32_t>> done;
    kxsim::UsbBus* bus;
    {
        std::lock_guard<kxsim::ModelMutex> lk(mu_);
        bus = bus_;
        if (bus == nullptr || diag_->Stalled()) return;
        for (auto& [ep, reads] : heldReads_) {
            auto& data = inData_[ep];
            while (!reads.empty() && !data.empty()) {
                HeldRead r = reads.front();
                reads.pop_front();
                std::vector<uint8_t> d = std::move(data.front());
                data.pop_front();
                uint32_t n = std::min<uint32_t>(r.length, static_cast<uint32_t>(d.size()));
                if (n != 0) std::memcpy(r.buffer, d.data(), n);
                done.emplace_back(r.id, n);
            }
        }
    }
    // The copies were made under the lock; the completions wait until it is released, in the order
    // the pairs were made.
    for (auto [id, n] : done) bus->Complete(id, STATUS_SUCCESS, n, 0);
}

size_t ChipUsbDevice::HeldTransfers() const {
    std::lock_guard<kxsim::ModelMutex> lk(mu_);
    size_t n = held_.size();
    for (auto& [ep, q] : heldReads_) n += q.size();
    return n;
}

uint32_t ChipUsbDevice::ResetCount() const {
    std::lock_guard<kxsim::ModelMutex> lk(mu_);
    return resets_;
}

bool ChipUsbDevice::TestMode() const {
    std::lock_guard<kxsim::ModelMutex> lk(mu_);
    return testMode_;
}

uint8_t ChipUsbDevice::ConfigurationValue() const {
    std::lock_guard<kxsim::ModelMutex> lk(mu_);
    return configValue_;
}

uint32_t ChipUsbDevice::PortCycles() const {
    std::lock_guard<kxsim::ModelMutex> lk(mu_);
    return portCycles_;
}

uint32_t ChipUsbDevice::AllPipeResets() const {
    std::lock_guard<kxsim::ModelMutex> lk(mu_);
    uint32_t n = 0;
    for (const auto& [endpoint, count] : pipeResets_) n += count;
    return n;
}

std::vector<ChipUsbDevice::FaultHit> ChipUsbDevice::FaultHits() const {
    std::lock_guard<kxsim::ModelMutex> lk(mu_);
    std::vector<FaultHit> out;
    out.reserve(hits_.size());
    // Only the public part is copied; the transfer id and the kept bytes stay inside.
    for (const HitRecord& r : hits_) out.push_back(r.hit);
    return out;
}

uint64_t ChipUsbDevice::FaultHitCount() const {
    std::lock_guard<kxsim::ModelMutex> lk(mu_);
    return hitCount_;
}

uint32_t ChipUsbDevice::PipeResets(uint8_t endpoint) const {
    std::lock_guard<kxsim::ModelMutex> lk(mu_);
    auto it = pipeResets_.find(endpoint);
    return it == pipeResets_.end() ? 0 : it->second;
}

}  // namespace kxdev
