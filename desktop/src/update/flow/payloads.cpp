/*
 * Builds the JSON payloads for the update events and the tray item's text. Absent optional fields
 * become explicit JSON nulls rather than missing keys.
 */
#include "flow/payloads.h"

namespace nolt::update {

namespace {

// A nullopt becomes null; for example, a download of unknown length gives "total": null.
template <typename T> nlohmann::json or_null(const std::optional<T>& value) {
    return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

} // namespace

nlohmann::json update_info(const AvailableUpdate& update) {
    nlohmann::json info = nlohmann::json::object();
    info["version"] = update.version;
    info["current"] = update.current_version;
    info["notes"] = or_null(update.notes);
    // The date is sent as the text from format_release_date, not as a DateTime object.
    info["date"] =
        update.date ? nlohmann::json(format_release_date(*update.date)) : nlohmann::json(nullptr);
    return info;
}

nlohmann::json update_progress(const DownloadProgress& progress) {
    nlohmann::json payload = nlohmann::json::object();
    payload["downloaded"] = progress.downloaded;
    payload["total"] = or_null(progress.total);
    return payload;
}

nlohmann::json update_checked(bool found, const std::optional<std::string>& error) {
    nlohmann::json payload = nlohmann::json::object();
    payload["found"] = found;
    payload["error"] = or_null(error);
    return payload;
}

// For version "2.1.0" in English this gives "Update to Kivo 2.1.0…". The Japanese check label has
// no ellipsis, unlike the other three labels.
std::string update_menu_label(const std::optional<std::string>& version, bool japanese) {
    if (japanese)
        return version ? "Kivo " + *version + " に更新\u2026" : "アップデートを確認";
    return version ? "Update to Kivo " + *version + "\u2026" : "Check for Updates\u2026";
}

} // namespace nolt::update
