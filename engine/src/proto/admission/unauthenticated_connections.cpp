#include "proto/admission/unauthenticated_connections.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace nolt::proto {

UnauthenticatedConnections::Ticket::Ticket(Ticket&& other) noexcept
    : owner_(std::exchange(other.owner_, nullptr)), place_(other.place_) {}

UnauthenticatedConnections::Ticket&
UnauthenticatedConnections::Ticket::operator=(Ticket&& other) noexcept {
    if (this != &other) {
        release();
        owner_ = std::exchange(other.owner_, nullptr);
        place_ = other.place_;
    }
    return *this;
}

UnauthenticatedConnections::Ticket::~Ticket() {
    release();
}

bool UnauthenticatedConnections::Ticket::claim() {
    if (owner_ == nullptr)
        return false;
    return std::exchange(owner_, nullptr)->free_place(place_);
}

void UnauthenticatedConnections::Ticket::release() {
    if (owner_ == nullptr)
        return;
    std::exchange(owner_, nullptr)->free_place(place_);
}

bool UnauthenticatedConnections::Ticket::lost_place() const {
    return owner_ != nullptr && !owner_->holds(place_);
}

std::optional<UnauthenticatedConnections::Ticket>
UnauthenticatedConnections::try_admit(const SourceKey& source, PlaceLost on_place_lost) {
    PlaceLost tell_replaced; // run once the lock is released
    std::uint64_t place = 0;
    {
        std::lock_guard guard(mutex_);
        std::vector<PlaceHolder> holders;
        std::vector<std::uint64_t> ids;
        for (const auto& [id, held] : places_) {
            holders.push_back({held.source.address, held.source.group});
            ids.push_back(id);
        }
        const PlaceChoice choice =
            choose_place(holders, {source.address, source.group}, {per_source_limit, total_limit});
        if (!choice.admitted())
            return std::nullopt;
        if (choice.verdict == PlaceChoice::Verdict::replace_oldest) {
            auto replaced = places_.find(ids[choice.replaced]);
            tell_replaced = std::move(replaced->second.on_place_lost);
            places_.erase(replaced);
        }
        place = next_place_++;
        places_.emplace(place, Place{source, std::move(on_place_lost)});
    }
    if (tell_replaced)
        tell_replaced();
    return Ticket(this, place);
}

std::size_t UnauthenticatedConnections::total() const {
    std::lock_guard guard(mutex_);
    return places_.size();
}

std::size_t UnauthenticatedConnections::count_for(std::string_view group) const {
    std::lock_guard guard(mutex_);
    return static_cast<std::size_t>(
        std::count_if(places_.begin(), places_.end(),
                      [&](const auto& entry) { return entry.second.source.group == group; }));
}

std::size_t UnauthenticatedConnections::count_for_address(std::string_view address) const {
    std::lock_guard guard(mutex_);
    return static_cast<std::size_t>(
        std::count_if(places_.begin(), places_.end(),
                      [&](const auto& entry) { return entry.second.source.address == address; }));
}

bool UnauthenticatedConnections::free_place(std::uint64_t place) {
    PlaceLost unused; // released outside the lock: it may own a descriptor
    std::lock_guard guard(mutex_);
    auto found = places_.find(place);
    if (found == places_.end())
        return false; // given to a newcomer already
    unused = std::move(found->second.on_place_lost);
    places_.erase(found);
    return true;
}

bool UnauthenticatedConnections::holds(std::uint64_t place) const {
    std::lock_guard guard(mutex_);
    return places_.contains(place);
}

} // namespace nolt::proto
