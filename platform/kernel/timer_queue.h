// The simulated kernel's queue of timers and scheduled callbacks: a binary heap of (key, slot) pairs ordered
// by (due time, sequence) over entries kept in one array of slots, so that setting, cancelling and expiring
// an entry moves a few pairs in contiguous memory (a comparison reads no slot) and allocates nothing once
// the arrays have grown to the run's largest queue. An entry is named by its slot (a handle) from its
// insert to its removal; the caller keeps the handle where it finds it again (a kernel timer in its own
// record, a callback under its id). Keys are unique (the sequence grows with every insert), so the order
// of a run is the key order alone. Not thread-safe: the kernel's running context is the only caller.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace kxsim {

struct TimerKey {
    uint64_t due;
    uint64_t seq;
    bool operator<(const TimerKey& o) const { return due != o.due ? due < o.due : seq < o.seq; }
};

template <typename Entry>
class TimerQueue {
  public:
    using Handle = uint32_t;

    bool Empty() const { return heap_.empty(); }
    size_t Size() const { return heap_.size(); }
    // The earliest entry (the queue is not empty).
    Handle Top() const { return heap_.front().h; }
    const TimerKey& TopKey() const { return heap_.front().key; }
    const TimerKey& KeyOf(Handle h) const { return heap_[slots_[h].pos].key; }
    Entry& At(Handle h) { return slots_[h].entry; }
    // True while the handle names an entry in the queue.
    bool Holds(Handle h) const { return h < slots_.size() && slots_[h].pos != kFree; }

    Handle Insert(const TimerKey& key, Entry entry) {
        Handle h;
        if (free_.empty()) {
            h = static_cast<Handle>(slots_.size());
            slots_.push_back(Slot{std::move(entry), kFree});
        } else {
            h = free_.back();
            free_.pop_back();
            slots_[h].entry = std::move(entry);
        }
        heap_.push_back(Item{key, h});
        SiftUp(heap_.size() - 1, Item{key, h});
        return h;
    }

    // An entry whose fields `fill` sets in its slot, which holds a reset entry (a new one, or one given back
    // by Remove or ReleaseTop): nothing is moved into the slot but what the caller moves itself.
    template <typename Fill>
    Handle InsertWith(const TimerKey& key, Fill&& fill) {
        Handle h;
        if (free_.empty()) {
            h = static_cast<Handle>(slots_.size());
            slots_.emplace_back();
        } else {
            h = free_.back();
            free_.pop_back();
        }
        fill(slots_[h].entry);
        heap_.push_back(Item{key, h});
        SiftUp(heap_.size() - 1, Item{key, h});
        return h;
    }

    // Takes an entry out of the queue; its slot is free for the next insert and its entry is reset.
    void Remove(Handle h) {
        Unlink(h);
        slots_[h].entry = Entry{};
        free_.push_back(h);
    }

    // Takes the earliest entry out of the queue, its caller having reset it already (moved its contents out):
    // the slot is free for the next insert as it stands.
    void ReleaseTop() { Release(DetachTop()); }

    // Takes the earliest entry out of the queue but keeps its slot: the entry stays where it is (At) and no
    // insert takes the slot until Release gives it back. Holds is false for it meanwhile.
    Handle DetachTop() {
        const Handle h = heap_.front().h;
        slots_[h].pos = kFree;
        const Item last = heap_.back();
        heap_.pop_back();
        if (!heap_.empty()) SiftDown(0, last);
        return h;
    }
    // Gives back the slot of a detached entry, its caller having reset the entry (moved its contents out):
    // the slot is free for the next insert as it stands.
    void Release(Handle h) { free_.push_back(h); }

    // Gives an entry in the queue a new key (a periodic timer's next due time) in the same slot.
    void Rekey(Handle h, const TimerKey& key) {
        Unlink(h);
        heap_.push_back(Item{key, h});
        SiftUp(heap_.size() - 1, Item{key, h});
    }

  private:
    static constexpr size_t kFree = SIZE_MAX;
    struct Slot {
        Entry entry{};
        size_t pos = kFree;  // index in heap_, kFree when the slot holds no entry
    };
    // The heap holds each entry's key beside its handle: ordering the heap reads contiguous memory only.
    struct Item {
        TimerKey key;
        Handle h;
    };

    void Place(size_t i, const Item& item) {
        heap_[i] = item;
        slots_[item.h].pos = i;
    }
    // Moves `item` from index i towards the root past every larger parent.
    void SiftUp(size_t i, const Item item) {
        while (i > 0) {
            const size_t parent = (i - 1) / 2;
            if (!(item.key < heap_[parent].key)) break;
            Place(i, heap_[parent]);
            i = parent;
        }
        Place(i, item);
    }
    // Moves `item` from index i towards the leaves past every smaller child.
    void SiftDown(size_t i, const Item item) {
        const size_t n = heap_.size();
        for (;;) {
            size_t child = 2 * i + 1;
            if (child >= n) break;
            if (child + 1 < n && heap_[child + 1].key < heap_[child].key) ++child;
            if (!(heap_[child].key < item.key)) break;
            Place(i, heap_[child]);
            i = child;
        }
        Place(i, item);
    }
    // Takes the entry out of the heap (its slot keeps the entry).
    void Unlink(Handle h) {
        const size_t i = slots_[h].pos;
        slots_[h].pos = kFree;
        const Item last = heap_.back();
        heap_.pop_back();
        if (last.h == h) return;  // it was the last index
        // The last entry fills the gap and moves up or down to its place.
        if (i > 0 && last.key < heap_[(i - 1) / 2].key) {
            SiftUp(i, last);
        } else {
            SiftDown(i, last);
        }
    }

    std::vector<Slot> slots_;
    std::vector<Handle> free_;
    std::vector<Item> heap_;
};

}  // namespace kxsim
