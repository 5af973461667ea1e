#include "proto/unauthenticated_connections.h"

#include <utility>

namespace nolt::proto {

UnauthenticatedConnections::Ticket::Ticket(Ticket&& other) noexcept
    : owner_(std::exchange(other.owner_, nullptr)), source_(std::move(other.source_)) {}

UnauthenticatedConnections::Ticket&
UnauthenticatedConnections::Ticket::operator=(Ticket&& other) noexcept {
    if (this != &other) {
        release();
        owner_ = std::exchange(other.owner_, nullptr);
        source_ = std::move(other.source_);
    }
    return *this;
}

UnauthenticatedConnections::Ticket::~Ticket() {
    release();
}

void UnauthenticatedConnections::Ticket::release() {
    if (owner_ == nullptr)
        return;
    std::exchange(owner_, nullptr)->free_slot(source_);
}

std::optional<UnauthenticatedConnections::Ticket>
UnauthenticatedConnections::try_admit(std::string_view source) {
    std::lock_guard guard(mutex_);
    if (total_ >= total_limit)
        return std::nullopt;
    auto it = per_source_.find(source);
    if (it != per_source_.end() && it->second >= per_source_limit)
        return std::nullopt;
    if (it == per_source_.end())
        it = per_source_.emplace(std::string(source), 0).first;
    ++it->second;
    ++total_;
    return Ticket(this, std::string(source));
}

std::size_t UnauthenticatedConnections::total() const {
    std::lock_guard guard(mutex_);
    return total_;
}

std::size_t UnauthenticatedConnections::count_for(std::string_view source) const {
    std::lock_guard guard(mutex_);
    auto it = per_source_.find(source);
    return it == per_source_.end() ? 0 : it->second;
}

void UnauthenticatedConnections::free_slot(const std::string& source) {
    std::lock_guard guard(mutex_);
    auto it = per_source_.find(source);
    if (it == per_source_.end())
        return;
    if (--it->second == 0)
        per_source_.erase(it);
    --total_;
}

} // namespace nolt::proto
