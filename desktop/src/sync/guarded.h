#pragma once
// A value with a lock of its own. Every access is one short critical section: a copy, a
// replacement, or a function run under the lock that must neither wait nor take another lock.

#include <mutex>
#include <utility>

namespace noltbox {

template <typename T> class Guarded {
  public:
    Guarded() = default;
    explicit Guarded(T value) : value_(std::move(value)) {}

    T copy() const {
        std::lock_guard guard(mutex_);
        return value_;
    }
    void set(T value) {
        std::lock_guard guard(mutex_);
        value_ = std::move(value);
    }
    T exchange(T value) {
        std::lock_guard guard(mutex_);
        return std::exchange(value_, std::move(value));
    }
    template <typename F> auto with(F&& f) {
        std::lock_guard guard(mutex_);
        return f(value_);
    }

  private:
    mutable std::mutex mutex_;
    T value_{};
};

} // namespace noltbox
