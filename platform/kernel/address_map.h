// A map keyed by address for the model's bookkeeping of live blocks and objects (pool blocks, their NDIS
// owner, framework handles): open addressing with linear probing in one array, so that an insert or an
// erase allocates nothing (the array only grows, doubling, when it is half full) and a lookup is a hash and
// a short probe. Not thread-safe: the caller holds its own lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace kxsim {

template <typename V>
class AddressMap {
  public:
    // The value of a key, or nullptr when the key is not in the map.
    V* Find(const void* key) {
        if (count_ == 0) return nullptr;
        for (size_t i = Home(key);; i = (i + 1) & mask_) {
            Slot& s = slots_[i];
            if (s.key == key) return &s.value;
            if (s.key == nullptr) return nullptr;
        }
    }
    const V* Find(const void* key) const { return const_cast<AddressMap*>(this)->Find(key); }
    bool Contains(const void* key) const { return Find(key) != nullptr; }

    // Sets the value of a key (a key already there gets the new value). The key is never nullptr.
    void Insert(const void* key, V value) {
        if (V* v = Find(key)) {
            *v = std::move(value);
            return;
        }
        if ((used_ + 1) * 2 > slots_.size()) Grow();
        size_t i = Home(key);
        while (slots_[i].key != nullptr && slots_[i].key != Tombstone()) i = (i + 1) & mask_;
        if (slots_[i].key == nullptr) ++used_;
        slots_[i].key = key;
        slots_[i].value = std::move(value);
        ++count_;
    }

    // Removes a key; false when it was not there.
    bool Erase(const void* key) {
        if (count_ == 0) return false;
        for (size_t i = Home(key);; i = (i + 1) & mask_) {
            Slot& s = slots_[i];
            if (s.key == key) {
                s.key = Tombstone();
                s.value = V{};
                --count_;
                return true;
            }
            if (s.key == nullptr) return false;
        }
    }

    size_t Size() const { return count_; }
    bool Empty() const { return count_ == 0; }
    void Clear() {
        slots_.clear();
        mask_ = 0;
        count_ = used_ = 0;
    }
    // Calls f(key, value) for every entry, in no particular order; f must not change the map.
    template <typename F>
    void ForEach(F f) const {
        for (const Slot& s : slots_)
            if (s.key != nullptr && s.key != Tombstone()) f(const_cast<void*>(s.key), s.value);
    }

  private:
    struct Slot {
        const void* key = nullptr;
        V value{};
    };
    static const void* Tombstone() { return reinterpret_cast<const void*>(uintptr_t{1}); }
    size_t Home(const void* key) const {
        uint64_t h = reinterpret_cast<uintptr_t>(key);
        h ^= h >> 29;
        h *= 0xBF58476D1CE4E5B9ull;
        h ^= h >> 32;
        return static_cast<size_t>(h) & mask_;
    }
    void Grow() {
        std::vector<Slot> old = std::move(slots_);
        // Tombstones go with a rehash; the size doubles only when live entries fill a quarter of it.
        size_t n = old.empty() ? 64 : old.size();
        if ((count_ + 1) * 4 > n) n *= 2;
        slots_.assign(n, Slot{});
        mask_ = n - 1;
        count_ = used_ = 0;
        for (Slot& s : old)
            if (s.key != nullptr && s.key != Tombstone()) Insert(s.key, std::move(s.value));
    }

    std::vector<Slot> slots_;
    size_t mask_ = 0;
    size_t count_ = 0;  // live entries
    size_t used_ = 0;   // live entries and tombstones
};

}  // namespace kxsim
