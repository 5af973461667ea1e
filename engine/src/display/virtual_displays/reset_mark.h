#pragma once
// A display marked as being made anew (its monitor away for a moment) for as long as this
// lives; released when it goes.

#include <functional>
#include <utility>

namespace nolt {

class ResetMark {
  public:
    ResetMark() = default;
    explicit ResetMark(std::function<void()> release) : release_(std::move(release)) {}
    ~ResetMark() { release(); }
    ResetMark(ResetMark&& other) noexcept : release_(std::exchange(other.release_, {})) {}
    ResetMark& operator=(ResetMark&& other) noexcept {
        if (this != &other) {
            release();
            release_ = std::exchange(other.release_, {});
        }
        return *this;
    }
    ResetMark(const ResetMark&) = delete;
    ResetMark& operator=(const ResetMark&) = delete;

  private:
    void release() {
        if (release_)
            std::exchange(release_, {})();
    }

    std::function<void()> release_;
};

} // namespace nolt
