#include "platform/usbbus/usb_bus.h"

#include <map>
#include <mutex>
#include <vector>

#include "platform/kernel/model_lock.h"

#include "platform/kernel/sim_kernel.h"

namespace kxsim {

struct UsbBus::Impl : std::enable_shared_from_this<UsbBus::Impl> {
    struct LiveTransfer {
        Done done;
        bool control = false;
        bool bulkOut = false;
    };
    mutable kxsim::ModelMutex mu;
    std::shared_ptr<UsbDeviceModel> device;
    using LiveMap = std::map<uint64_t, LiveTransfer>;
    LiveMap live;
    // The nodes of ended transfers, kept for the next ones (a transfer per frame allocates no node).
    std::vector<LiveMap::node_type> spare;
    uint64_t nextId = 1;
    bool removed = false;
    Stats stats;

    // Takes a live transfer out of the table; false when it already ended.
    bool Take(uint64_t id, Done* done, bool* bulkOut = nullptr) {
        std::lock_guard<kxsim::ModelMutex> lk(mu);
        auto it = live.find(id);
        if (it == live.end()) return false;
        if (done != nullptr) *done = std::move(it->second.done);
        if (bulkOut != nullptr) *bulkOut = it->second.bulkOut;
        if (it->second.control) stats.controlLive--;
        LiveMap::node_type node = live.extract(it);
        node.mapped().done = nullptr;
        if (spare.size() < 16) spare.push_back(std::move(node));
        return true;
    }

    void Finish(uint64_t id, NTSTATUS status, uint32_t actual, bool byDevice) {
        Done done;
        bool bulkOut = false;
        if (!Take(id, &done, &bulkOut)) return;
        {
            std::lock_guard<kxsim::ModelMutex> lk(mu);
            if (byDevice) {
                stats.completedByDevice++;
                if (bulkOut) stats.bulkOutByDevice++;
            } else if (status == STATUS_CANCELLED) {
                stats.cancelled++;
                if (bulkOut) stats.bulkOutCancelled++;
            }
        }
        if (!byDevice && device) device->Ended(id);
        if (done) done(status, actual);
    }

    void ScheduleFinish(uint64_t id, NTSTATUS status, uint32_t actual, bool byDevice, uint64_t delay) {
        auto self = shared_from_this();
        ScheduleAfter(delay, [self, id, status, actual, byDevice] { self->Finish(id, status, actual, byDevice); });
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
    impl_->live.clear();
}

UsbDeviceModel* UsbBus::Device() const { return impl_->device.get(); }

uint64_t UsbBus::Submit(uint8_t endpoint, bool in, const UsbSetup* setup, uint8_t* buffer, uint32_t length, Done done) {
    UsbTransfer t;
    bool removed;
    const bool bulkOut = setup == nullptr && !in && endpoint != 0;
    {
        std::lock_guard<kxsim::ModelMutex> lk(impl_->mu);
        t.id = impl_->nextId++;
        if (impl_->spare.empty()) {
            Impl::LiveTransfer lt;
            lt.done = std::move(done);
            lt.control = setup != nullptr;
            lt.bulkOut = bulkOut;
            impl_->live.emplace(t.id, std::move(lt));
        } else {
            Impl::LiveMap::node_type node = std::move(impl_->spare.back());
            impl_->spare.pop_back();
            node.key() = t.id;
            node.mapped().done = std::move(done);
            node.mapped().control = setup != nullptr;
            node.mapped().bulkOut = bulkOut;
            impl_->live.insert(std::move(node));
        }
        impl_->stats.submitted++;
        if (setup != nullptr) {
            impl_->stats.controlLive++;
            if (impl_->stats.controlLive > impl_->stats.maxControlLive)
                impl_->stats.maxControlLive = impl_->stats.controlLive;
        }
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
    if (!Live(id)) return false;
    impl_->ScheduleFinish(id, STATUS_CANCELLED, 0, false, 0);
    return true;
}

void UsbBus::Abandon(uint64_t id) {
    if (impl_->Take(id, nullptr) && impl_->device) impl_->device->Ended(id);
}

bool UsbBus::Live(uint64_t id) const {
    std::lock_guard<kxsim::ModelMutex> lk(impl_->mu);
    return impl_->live.count(id) != 0;
}

size_t UsbBus::LiveCount() const {
    std::lock_guard<kxsim::ModelMutex> lk(impl_->mu);
    return impl_->live.size();
}

void UsbBus::Complete(uint64_t id, NTSTATUS status, uint32_t actual, uint64_t delay100ns) {
    if (!Live(id)) return;
    impl_->ScheduleFinish(id, status, actual, true, delay100ns);
}

void UsbBus::Unplug() {
    std::vector<uint64_t> ids;
    {
        std::lock_guard<kxsim::ModelMutex> lk(impl_->mu);
        if (impl_->removed) return;
        impl_->removed = true;
        for (auto& [id, lt] : impl_->live) ids.push_back(id);
    }
    for (uint64_t id : ids) impl_->ScheduleFinish(id, STATUS_NO_SUCH_DEVICE, 0, false, 0);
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
