#pragma once
// The JSON payloads the update flow sends to the page, keys in sorted order.

#include "check/update_check.h"
#include "install/download.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace nolt::update {

// UpdateInfo: {"current", "date" (text or null), "notes" (text or null), "version"}.
nlohmann::json update_info(const AvailableUpdate& update);

// UpdateProgress: {"downloaded", "total" (number or null)}.
nlohmann::json update_progress(const DownloadProgress& progress);

// UpdateChecked: {"error" (text or null), "found"}.
nlohmann::json update_checked(bool found, const std::optional<std::string>& error);

// The tray item's text: with a version "Update to Kivo {version}…" ("Kivo {version} に更新…"),
// without one "Check for Updates…" ("アップデートを確認").
std::string update_menu_label(const std::optional<std::string>& version, bool japanese);

} // namespace nolt::update
