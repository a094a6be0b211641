// A map keyed by address for the model's bookkeeping of live blocks and objects (pool blocks, their NDIS
// owner, framework handles): open addressing with linear probing in one array, so that an insert or an
// erase allocates nothing (the array only grows, doubling, when it is half full) and a lookup is a hash and
// a short probe. An erase moves the entries after it back into the gap (no tombstones: a map that sees
// millions of inserts and erases keeps its probes as short as a fresh one's). Not thread-safe: the caller
// holds its own lock.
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
        if ((count_ + 1) * 2 > slots_.size()) Grow();
        size_t i = Home(key);
        while (slots_[i].key != nullptr) {
            if (slots_[i].key == key) {
                slots_[i].value = std::move(value);
                return;
            }
            i = (i + 1) & mask_;
        }
        slots_[i].key = key;
        slots_[i].value = std::move(value);
        ++count_;
    }

    // Removes a key; false when it was not there.
    bool Erase(const void* key) { return Take(key, nullptr); }

    // Removes a key, its value moved to *out (when out is not nullptr); false when it was not there. One
    // probe for a lookup and its erase.
    bool Take(const void* key, V* out) {
        if (count_ == 0) return false;
        size_t i = Home(key);
        while (slots_[i].key != key) {
            if (slots_[i].key == nullptr) return false;
            i = (i + 1) & mask_;
        }
        if (out != nullptr) *out = std::move(slots_[i].value);
        // Each later entry of the run moves into the gap unless its home lies after the gap (cyclically)
        // and at or before its own slot.
        for (size_t j = (i + 1) & mask_; slots_[j].key != nullptr; j = (j + 1) & mask_) {
            const size_t home = Home(slots_[j].key);
            const bool stays = i <= j ? (i < home && home <= j) : (i < home || home <= j);
            if (stays) continue;
            slots_[i] = std::move(slots_[j]);
            i = j;
        }
        slots_[i].key = nullptr;
        slots_[i].value = V{};
        --count_;
        return true;
    }

    size_t Size() const { return count_; }
    bool Empty() const { return count_ == 0; }
    void Clear() {
        slots_.clear();
        mask_ = 0;
        count_ = 0;
    }
    // Calls f(key, value) for every entry, in no particular order; f must not change the map.
    template <typename F>
    void ForEach(F f) const {
        for (const Slot& s : slots_)
            if (s.key != nullptr) f(const_cast<void*>(s.key), s.value);
    }

    // The same, with f free to change the values (not the keys).
    template <typename F>
    void ForEachValue(F f) {
        for (Slot& s : slots_)
            if (s.key != nullptr) f(s.value);
    }

  private:
    struct Slot {
        const void* key = nullptr;
        V value{};
    };
    size_t Home(const void* key) const {
        uint64_t h = reinterpret_cast<uintptr_t>(key);
        h ^= h >> 29;
        h *= 0xBF58476D1CE4E5B9ull;
        h ^= h >> 32;
        return static_cast<size_t>(h) & mask_;
    }
    void Grow() {
        std::vector<Slot> old = std::move(slots_);
        const size_t n = old.empty() ? 64 : old.size() * 2;
        slots_.assign(n, Slot{});
        mask_ = n - 1;
        count_ = 0;
        for (Slot& s : old)
            if (s.key != nullptr) Insert(s.key, std::move(s.value));
    }

    std::vector<Slot> slots_;
    size_t mask_ = 0;
    size_t count_ = 0;  // live entries
};

}  // namespace kxsim
