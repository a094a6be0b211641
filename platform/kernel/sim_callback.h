// The callable the simulated kernel keeps for a scheduled callback (kxsim::Callback): any callable taking
// nothing, moved in and run once. It is held in place when it fits in kInline bytes (a lambda holding a few
// shared pointers, indices and a std::function does), so that scheduling the events of a steady run (a
// frame's delivery, a transfer's completion) allocates nothing; a larger one goes to the heap. Move-only.
#pragma once

#include <cstddef>
#include <functional>
#include <new>
#include <type_traits>
#include <utility>

namespace kxsim {

class Callback {
  public:
    static constexpr size_t kInline = 72;

    Callback() noexcept {}                // user-provided: a value-initialised callback does not zero its buffer
    Callback(std::nullptr_t) noexcept {}  // NOLINT(google-explicit-constructor): as std::function
    template <typename F, typename D = std::decay_t<F>,
              typename = std::enable_if_t<!std::is_same_v<D, Callback> && !std::is_same_v<D, std::nullptr_t> &&
                                          std::is_invocable_r_v<void, D&>>>
    Callback(F&& f) {  // NOLINT(google-explicit-constructor): a lambda converts as to std::function
        if constexpr (std::is_pointer_v<D> || std::is_same_v<D, std::function<void()>>) {
            if (!f) return;  // a null function pointer or an empty std::function is no callback
        }
        if constexpr (Fits<D>()) {
            ::new (static_cast<void*>(buf_)) D(std::forward<F>(f));
            ops_ = &kInlineOps<D>;
        } else {
            *reinterpret_cast<D**>(buf_) = new D(std::forward<F>(f));
            ops_ = &kHeapOps<D>;
        }
    }
    Callback(Callback&& o) noexcept { Take(o); }
    Callback& operator=(Callback&& o) noexcept {
        if (this != &o) {
            Reset();
            Take(o);
        }
        return *this;
    }
    Callback& operator=(std::nullptr_t) noexcept {
        Reset();
        return *this;
    }
    Callback(const Callback&) = delete;
    Callback& operator=(const Callback&) = delete;
    ~Callback() { Reset(); }

    explicit operator bool() const noexcept { return ops_ != nullptr; }
    void operator()() { ops_->invoke(buf_); }

  private:
    struct Ops {
        void (*invoke)(void* p);
        void (*move)(void* to, void* from) noexcept;  // constructs at `to`, leaves `from` destroyed
        void (*destroy)(void* p) noexcept;
    };
    template <typename D>
    static constexpr bool Fits() {
        return sizeof(D) <= kInline && alignof(D) <= alignof(std::max_align_t) &&
               std::is_nothrow_move_constructible_v<D>;
    }
    template <typename D>
    static constexpr Ops kInlineOps{[](void* p) { (*std::launder(static_cast<D*>(p)))(); },
                                    [](void* to, void* from) noexcept {
                                        D* f = std::launder(static_cast<D*>(from));
                                        ::new (to) D(std::move(*f));
                                        f->~D();
                                    },
                                    [](void* p) noexcept { std::launder(static_cast<D*>(p))->~D(); }};
    template <typename D>
    static constexpr Ops kHeapOps{
        [](void* p) { (**static_cast<D**>(p))(); },
        [](void* to, void* from) noexcept { *static_cast<D**>(to) = *static_cast<D**>(from); },
        [](void* p) noexcept { delete *static_cast<D**>(p); }};

    void Take(Callback& o) noexcept {
        if (o.ops_ == nullptr) return;
        o.ops_->move(buf_, o.buf_);
        ops_ = o.ops_;
        o.ops_ = nullptr;
    }
    void Reset() noexcept {
        if (ops_ == nullptr) return;
        const Ops* ops = ops_;
        ops_ = nullptr;
        ops->destroy(buf_);
    }

    alignas(std::max_align_t) unsigned char buf_[kInline];
    const Ops* ops_ = nullptr;
};

}  // namespace kxsim
