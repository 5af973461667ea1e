#pragma once
// Unbounded multi-producer, single-consumer channel. The channel closes when the last
// Sender is gone (or the receiver closes it); the receiver then drains what is left.

#include "core/wake_signal.h"
#include "platform/clock.h"

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace nolt {

namespace detail {
template <typename T> struct ChannelState {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<T> items;
    int senders = 0;
    bool receiver_closed = false;
    // Raised by every send and when the last sender goes, for a receiver that waits elsewhere.
    std::shared_ptr<WakeSignal> wake;
};
} // namespace detail

template <typename T> class Sender {
public:
    Sender() = default;
    explicit Sender(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {
        attach();
    }
    Sender(const Sender& other) : state_(other.state_) { attach(); }
    Sender(Sender&& other) noexcept : state_(std::move(other.state_)) {}
    Sender& operator=(Sender other) noexcept {
        std::swap(state_, other.state_);
        return *this;
    }
    ~Sender() { detach(); }

    // False when the receiver is gone or closed; the item is then dropped.
    bool send(T item) const {
        if (!state_) return false;
        std::shared_ptr<WakeSignal> wake;
        {
            std::lock_guard guard(state_->mutex);
            if (state_->receiver_closed) return false;
            state_->items.push_back(std::move(item));
            wake = state_->wake;
        }
        state_->ready.notify_one();
        if (wake) wake->raise();
        return true;
    }
    explicit operator bool() const { return state_ != nullptr; }

private:
    void attach() {
        if (!state_) return;
        std::lock_guard guard(state_->mutex);
        ++state_->senders;
    }
    void detach() {
        if (!state_) return;
        std::shared_ptr<WakeSignal> wake;
        {
            std::lock_guard guard(state_->mutex);
            if (--state_->senders == 0) wake = state_->wake;
        }
        state_->ready.notify_all();
        if (wake) wake->raise();
        state_.reset();
    }
    std::shared_ptr<detail::ChannelState<T>> state_;
};

enum class RecvStatus { item, timeout, closed };

template <typename T> class Receiver {
public:
    Receiver() = default;
    explicit Receiver(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&&) noexcept = default;
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    ~Receiver() { close(); }

    // Blocks until an item arrives; none once the channel is closed and drained.
    std::optional<T> recv() {
        std::unique_lock lock(state_->mutex);
        state_->ready.wait(lock, [&] { return !state_->items.empty() || state_->senders == 0; });
        return pop(lock);
    }

    std::optional<T> try_recv() {
        std::unique_lock lock(state_->mutex);
        return pop(lock);
    }

    // Waits on `clock` until an item arrives, the channel closes or `deadline` passes.
    RecvStatus recv_until(Clock& clock, Clock::MonoTime deadline, std::optional<T>& out) {
        std::unique_lock lock(state_->mutex);
        while (state_->items.empty() && state_->senders > 0) {
            if (clock.now() >= deadline) return RecvStatus::timeout;
            clock.wait_until(lock, state_->ready, deadline);
        }
        out = pop(lock);
        return out ? RecvStatus::item : RecvStatus::closed;
    }

    // From now on every send, and the last sender's going, also raises `wake`: the receiver
    // can then wait on something else (a picture source) and still notice the channel.
    void wake_on_change(std::shared_ptr<WakeSignal> wake) {
        std::lock_guard guard(state_->mutex);
        state_->wake = std::move(wake);
    }

    // Refuses further items; pending ones stay readable.
    void close() {
        if (!state_) return;
        std::lock_guard guard(state_->mutex);
        state_->receiver_closed = true;
    }

private:
    std::optional<T> pop(std::unique_lock<std::mutex>&) {
        if (state_->items.empty()) return std::nullopt;
        T item = std::move(state_->items.front());
        state_->items.pop_front();
        return item;
    }
    std::shared_ptr<detail::ChannelState<T>> state_;
};

template <typename T> std::pair<Sender<T>, Receiver<T>> make_channel() {
    auto state = std::make_shared<detail::ChannelState<T>>();
    return {Sender<T>(state), Receiver<T>(state)};
}

} // namespace nolt
