/*
 * Carries USB transfers between a submitter and a device model, and sees that each ends at most
 * once. Submit enters a transfer in the live table and hands it to the model; completion,
 * cancelling and unplugging then schedule a Finish for its id. Whichever Finish runs first takes
 * the entry out and calls the callback, and later ones find nothing. Abandon takes the entry out
 * with no callback. The model and the callbacks are called with the lock released, so they may
 * call back into the bus.
 */
#include "platform/usbbus/usb_bus.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "platform/kernel/model_lock.h"

#include "platform/kernel/sim_kernel.h"

namespace kxsim {

// Shared ownership lets a scheduled Finish outlive the bus: it holds this state, not the UsbBus.
struct UsbBus::Impl : std::enable_shared_from_this<UsbBus::Impl> {
    struct LiveTransfer {
        uint64_t id = 0;
        Done done;
        bool control = false;
        bool bulkOut = false;
    };
    mutable kxsim::ModelMutex mu;
    std::shared_ptr<UsbDeviceModel> device;
    // The transfers not ended yet in the order of their ids (ids grow, so a new one goes at the end): a few
    // at a time, found by a binary search, and the array allocates nothing once it has grown.
    std::vector<LiveTransfer> live;
    uint64_t nextId = 1;
    bool removed = false;
    Stats stats;

    // The caller holds the lock. With ids 3, 5 and 8 live, a search for 6 stops at 8, which
    // differs, so the result is end().
    std::vector<LiveTransfer>::iterator FindLocked(uint64_t id) {
        auto it = std::lower_bound(live.begin(), live.end(), id,
                                   [](const LiveTransfer& t, uint64_t key) { return t.id < key; });
        return it != live.end() && it->id == id ? it : live.end();
    }

    // Takes a live transfer out of the table (the lock held); false when it already ended.
    bool TakeLocked(uint64_t id, Done* done, bool* bulkOut) {
        auto it = FindLocked(id);
        if (it == live.end()) return false;
        if (done != nullptr) *done = std::move(it->done);
        if (bulkOut != nullptr) *bulkOut = it->bulkOut;
        if (it->control) stats.controlLive--;
        live.erase(it);
        return true;
    }
    bool Take(uint64_t id, Done* done, bool* bulkOut = nullptr) {
        std::lock_guard<kxsim::ModelMutex> lk(mu);
        return TakeLocked(id, done, bulkOut);
    }

    void Finish(uint64_t id, NTSTATUS status, uint32_t actual, bool byDevice) {
        Done done;
        {
            std::lock_guard<kxsim::ModelMutex> lk(mu);
            bool bulkOut = false;
            if (!TakeLocked(id, &done, &bulkOut)) return;
            // Transfers ended by an unplug or a missing device count in neither group, so
            // submitted can exceed the sum of the others.
            if (byDevice) {
                stats.completedByDevice++;
                if (bulkOut) stats.bulkOutByDevice++;
            } else if (status == STATUS_CANCELLED) {
                stats.cancelled++;
                if (bulkOut) stats.bulkOutCancelled++;
            }
        }
        // The model hears only of ends it did not cause itself, and before the submitter's
        // callback runs.
        if (!byDevice && device) device->Ended(id);
        if (done) done(status, actual);
    }

    void ScheduleFinish(uint64_t id, NTSTATUS status, uint32_t actual, bool byDevice, uint64_t delay) {
        ScheduleAfter(delay, [self = shared_from_this(), id, status, actual, byDevice] {
            self->Finish(id, status, actual, byDevice);
        });
    }
};

std::shared_ptr<UsbBus> UsbBus::Create(std::shared_ptr<UsbDeviceModel> device) {
    std::shared_ptr<UsbBus> bus(new UsbBus(std::move(device)));
    bus->self_ = bus;
    if (bus->impl_->device) bus->impl_->device->Attached(bus.get());
    return bus;
}

UsbBus::UsbBus(std::shared_ptr<UsbDeviceModel> device) : impl_(std::make_shared<Impl>()) {
    impl_->device = std::move(device);
}

UsbBus::~UsbBus() {
    if (impl_->device) impl_->device->Attached(nullptr);
    std::lock_guard<kxsim::ModelMutex> lk(impl_->mu);
    // Callbacks of transfers still live are dropped without being called.
    impl_->live.clear();
}

UsbDeviceModel* UsbBus::Device() const { return impl_->device.get(); }

uint64_t UsbBus::Submit(uint8_t endpoint, bool in, const UsbSetup* setup, uint8_t* buffer, uint32_t length, Done done) {
    UsbTransfer t;
    bool removed;
    // Judged by direction and endpoint number alone; the endpoint's type is not looked at.
    const bool bulkOut = setup == nullptr && !in && endpoint != 0;
    {
        std::lock_guard<kxsim::ModelMutex> lk(impl_->mu);
        t.id = impl_->nextId++;
        // This reference holds only under the lock, since another Submit may move the array.
        Impl::LiveTransfer& lt = impl_->live.emplace_back();
        lt.id = t.id;
        lt.done = std::move(done);
        lt.control = setup != nullptr;
        lt.bulkOut = bulkOut;
        impl_->stats.submitted++;
        if (setup != nullptr) {
            impl_->stats.controlLive++;
            if (impl_->stats.controlLive > impl_->stats.maxControlLive)
                impl_->stats.maxControlLive = impl_->stats.controlLive;
        }
        // Read in the same locked section that adds the entry: an Unplug coming later finds the
        // transfer in the table, and an earlier one is seen here.
        removed = impl_->removed;
    }
    if (removed || !impl_->device) {
        impl_->ScheduleFinish(t.id, STATUS_NO_SUCH_DEVICE, 0, false, 0);
        return t.id;
    }
    t.endpoint = endpoint;
    t.in = in;
    if (setup != nullptr) t.setup = *setup;
    t.buffer = buffer;
    t.length = length;
    impl_->device->Submit(t);
    return t.id;
}

bool UsbBus::Cancel(uint64_t id) {
    // True means only that a cancel was scheduled; a completion that runs first still decides the
    // status.
    if (!Live(id)) return false;
    impl_->ScheduleFinish(id, STATUS_CANCELLED, 0, false, 0);
    return true;
}

void UsbBus::Abandon(uint64_t id) {
    if (impl_->Take(id, nullptr) && impl_->device) impl_->device->Ended(id);
}

bool UsbBus::Live(uint64_t id) const {
    std::lock_guard<kxsim::ModelMutex> lk(impl_->mu);
    return impl_->FindLocked(id) != impl_->live.end();
}

size_t UsbBus::LiveCount() const {
    std::lock_guard<kxsim::ModelMutex> lk(impl_->mu);
    return impl_->live.size();
}

void UsbBus::Complete(uint64_t id, NTSTATUS status, uint32_t actual, uint64_t delay100ns) {
    // The transfer stays live during the delay, so it can still be cancelled or abandoned; Finish
    // checks again.
    if (!Live(id)) return;
    impl_->ScheduleFinish(id, status, actual, true, delay100ns);
}

void UsbBus::Unplug() {
    std::vector<uint64_t> ids;
    {
        std::lock_guard<kxsim::ModelMutex> lk(impl_->mu);
        if (impl_->removed) return;
        impl_->removed = true;
        // Ids are copied so that scheduling happens without the lock.
        for (const auto& lt : impl_->live) ids.push_back(lt.id);
    }
    for (uint64_t id : ids) impl_->ScheduleFinish(id, STATUS_NO_SUCH_DEVICE, 0, false, 0);
    if (impl_->device) impl_->device->Unplugged();
}

bool UsbBus::Removed() const {
    std::lock_guard<kxsim::ModelMutex> lk(impl_->mu);
    return impl_->removed;
}

UsbBus::Stats UsbBus::GetStats() const {
    std::lock_guard<kxsim::ModelMutex> lk(impl_->mu);
    return impl_->stats;
}

}  // namespace kxsim
