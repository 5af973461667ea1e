#pragma once
// The places for connections that have not finished the handshake: at most 8 per source and
// 32 in all, shared out by choose_place (place_choice.h). A place is held by an RAII ticket
// and freed when the ticket goes (handshake done or connection closed), from whatever thread
// that happens on. A connection that loses its place to a newcomer is told through the
// callback it was admitted with, which closes it.

#include "proto/admission/place_choice.h"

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
        // Frees the place now (for example when the handshake has succeeded).
        void release();
        // True when the place went to a newcomer before this ticket was released.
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

    // A ticket for `source` (a source group), or nothing when it holds its share already or
    // every place is taken by sources no busier than it. Taking an older connection's place
    // calls that connection's `on_place_lost`. Every ticket must be gone before this object
    // is destroyed.
    std::optional<Ticket> try_admit(std::string_view source, PlaceLost on_place_lost = {});

    std::size_t total() const;
    std::size_t count_for(std::string_view source) const;

  private:
    struct Place {
        std::string source;
        PlaceLost on_place_lost;
    };

    void free_place(std::uint64_t place);
    bool holds(std::uint64_t place) const;

    mutable std::mutex mutex_;
    std::map<std::uint64_t, Place> places_; // by admission order, oldest first
    std::uint64_t next_place_ = 0;
};

} // namespace nolt::proto
