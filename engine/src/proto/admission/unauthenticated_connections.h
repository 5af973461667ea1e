#pragma once
// The places for connections that have not finished the handshake: at most 8 per source and
// 32 in all, shared out by choose_place (place_choice.h). A place is held by an RAII ticket
// and freed when the ticket goes (connection closed) or is claimed (handshake done), from
// whatever thread that happens on. Only unclaimed places can go to a newcomer, and the choice
// and the claim are made under one lock: a connection either keeps its place to the end of
// its handshake or learns from its claim that it lost it. A connection that loses its place
// is also told through the callback it was admitted with, which closes it.

#include "proto/admission/place_choice.h"
#include "proto/admission/source_group.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace nolt::proto {

class UnauthenticatedConnections {
  public:
    static constexpr std::size_t per_source_limit = 8;
    static constexpr std::size_t total_limit = 32;

    // Called once, without any lock held, when the connection's place goes to a newcomer.
    // (std::function: the fuzz build's libc++ has no move_only_function.)
    using PlaceLost = std::function<void()>;

    class Ticket {
      public:
        Ticket(Ticket&& other) noexcept;
        Ticket& operator=(Ticket&& other) noexcept;
        Ticket(const Ticket&) = delete;
        Ticket& operator=(const Ticket&) = delete;
        ~Ticket();
        // The handshake is done: frees the place for good. False when it went to a newcomer
        // first; the connection must then end without a session.
        [[nodiscard]] bool claim();
        // Frees the place now, if it still holds it.
        void release();
        // True when the place went to a newcomer before this ticket was claimed or released.
        bool lost_place() const;

      private:
        friend class UnauthenticatedConnections;
        Ticket(UnauthenticatedConnections* owner, std::uint64_t place)
            : owner_(owner), place_(place) {}
        UnauthenticatedConnections* owner_; // not owned; null once released
        std::uint64_t place_;
    };

    UnauthenticatedConnections() = default;
    UnauthenticatedConnections(const UnauthenticatedConnections&) = delete;
    UnauthenticatedConnections& operator=(const UnauthenticatedConnections&) = delete;

    // A ticket for `source`, or nothing when choose_place finds no place for it. Taking an
    // older connection's place calls that connection's `on_place_lost`. Every ticket must be
    // gone before this object is destroyed.
    std::optional<Ticket> try_admit(const SourceKey& source, PlaceLost on_place_lost = {});

    std::size_t total() const;
    // Places held by a source group, and by one address.
    std::size_t count_for(std::string_view group) const;
    std::size_t count_for_address(std::string_view address) const;

  private:
    struct Place {
        SourceKey source;
        PlaceLost on_place_lost;
    };

    // False when the place was no longer held.
    bool free_place(std::uint64_t place);
    bool holds(std::uint64_t place) const;

    mutable std::mutex mutex_;
    std::map<std::uint64_t, Place> places_; // by admission order, oldest first
    std::uint64_t next_place_ = 0;
};

} // namespace nolt::proto
