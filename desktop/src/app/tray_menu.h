#pragma once
// The tray menu's items and their labels in English or Japanese.

#include "ui/ui.h"

#include <string>
#include <string_view>
#include <vector>

namespace noltbox {

inline constexpr std::string_view tray_id = "main";
inline constexpr std::string_view tray_tooltip = "Kivo";
inline constexpr std::string_view open_item = "open";
inline constexpr std::string_view update_item = "update";
inline constexpr std::string_view quit_item = "quit";

// "open", "update", "quit", with the "update" label as the update check has not yet named a
// version.
std::vector<TrayItemSpec> tray_items(bool japanese);

// True when an argument (the program path included) is exactly "--hidden".
bool has_hidden_flag(const std::vector<std::string>& arguments);

} // namespace noltbox
