#pragma once
// The stand-in's listening socket: created private (mode 0600) in the user's runtime folder,
// replacing a stale one but never a live one; only connections of this user are served.

#include "core/unique_fd.h"

#include <expected>
#include <filesystem>
#include <string>

namespace nolt::standin {

class DeviceSocketServer {
  public:
    static std::expected<DeviceSocketServer, std::string> listen_at(std::filesystem::path path);
    DeviceSocketServer(DeviceSocketServer&&) noexcept = default;
    DeviceSocketServer& operator=(DeviceSocketServer&&) noexcept = default;
    ~DeviceSocketServer();

    int fd() const { return listener_.get(); }
    const std::filesystem::path& path() const { return path_; }
    // The next connection of this user; an invalid fd for a refused or failed one.
    UniqueFd accept_client();

  private:
    DeviceSocketServer(UniqueFd listener, std::filesystem::path path)
        : listener_(std::move(listener)), path_(std::move(path)) {}
    UniqueFd listener_;
    std::filesystem::path path_;
};

} // namespace nolt::standin
