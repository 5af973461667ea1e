#pragma once
// Launch at login: an XDG autostart entry "{name}.desktop" that starts the program with the
// given arguments ("--hidden"). Enabled means the entry exists.

#include "config/languages.h"

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace noltbox {

class LoginLaunch {
  public:
    LoginLaunch(std::filesystem::path autostart_folder, std::string name,
                std::filesystem::path program, std::vector<std::string> arguments)
        : folder_(std::move(autostart_folder)), name_(std::move(name)),
          program_(std::move(program)), arguments_(std::move(arguments)) {}

    std::expected<void, std::string> enable() const;
    std::expected<void, std::string> disable() const;
    std::expected<bool, std::string> is_enabled() const;

    std::filesystem::path entry_path() const { return folder_ / (name_ + ".desktop"); }

  private:
    std::filesystem::path folder_;
    std::string name_;
    std::filesystem::path program_;
    std::vector<std::string> arguments_;
};

// $XDG_CONFIG_HOME/autostart, or $HOME/.config/autostart; an error when neither is set.
std::expected<std::filesystem::path, std::string> autostart_folder(const EnvironmentLookup& getenv);

} // namespace noltbox
