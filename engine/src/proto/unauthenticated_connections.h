#pragma once
// Counts connections that have not finished the handshake: at most 8 per source address and 32
// in all. A slot is held by an RAII ticket and freed when the ticket goes (handshake done or
// connection closed), from whatever thread that happens on.

#include <cstddef>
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

    class Ticket {
      public:
        Ticket(Ticket&& other) noexcept;
        Ticket& operator=(Ticket&& other) noexcept;
        Ticket(const Ticket&) = delete;
        Ticket& operator=(const Ticket&) = delete;
        ~Ticket();
        // Frees the slot now (for example when the handshake has succeeded).
        void release();

      private:
        friend class UnauthenticatedConnections;
        Ticket(UnauthenticatedConnections* owner, std::string source)
            : owner_(owner), source_(std::move(source)) {}
        UnauthenticatedConnections* owner_; // not owned; null once released
        std::string source_;
    };

    UnauthenticatedConnections() = default;
    UnauthenticatedConnections(const UnauthenticatedConnections&) = delete;
    UnauthenticatedConnections& operator=(const UnauthenticatedConnections&) = delete;

    // A ticket, or nothing when `source` or the whole host is at its limit. Every ticket must
    // be gone before this object is destroyed.
    std::optional<Ticket> try_admit(std::string_view source);

    std::size_t total() const;
    std::size_t count_for(std::string_view source) const;

  private:
    void free_slot(const std::string& source);

    mutable std::mutex mutex_;
    std::map<std::string, std::size_t, std::less<>> per_source_;
    std::size_t total_ = 0;
};

} // namespace nolt::proto
