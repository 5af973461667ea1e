#include "state/trusted_clients.h"

#include "core/base64.h"
#include "state/file_io.h"
#include "state/json_files.h"

#include <algorithm>
#include <chrono>

namespace nolt {

namespace {

// Whole seconds since 1970 (fraction dropped), 0 for a clock set before 1970.
double paired_at(const Clock& clock) {
    const auto since_epoch = clock.wall_now().time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
    return seconds > 0 ? static_cast<double>(seconds) : 0.0;
}

} // namespace

TrustedClientStore load_trusted_clients(const std::filesystem::path& state_dir) {
    TrustedClientStore store{state_dir / "trusted-clients.json", {}};
    auto content = state::read_whole_file(store.path);
    if (!content) {
        if (!content.error().missing)
            state::set_aside_unloadable(store.path, content.error().message);
        return store;
    }
    auto entries = parse_trusted_clients(*content);
    if (!entries) {
        state::set_aside_unloadable(store.path, entries.error().text());
        return store;
    }
    store.entries = std::move(*entries);
    return store;
}

void save_trusted_clients(const std::filesystem::path& path,
                          const std::vector<TrustedClient>& entries) {
    state::save_json_file(path, write_trusted_clients(entries));
}

bool is_trusted_client(const TrustedClientStore& store,
                       std::span<const std::uint8_t> identity_key) {
    const std::string text = base64_encode(identity_key);
    return std::ranges::any_of(
        store.entries, [&](const TrustedClient& entry) { return entry.identity_key == text; });
}

void add_trusted_client(TrustedClientStore& store, std::string device_id, std::string name,
                        std::span<const std::uint8_t> identity_key, const Clock& clock) {
    std::string text = base64_encode(identity_key);
    std::erase_if(store.entries,
                  [&](const TrustedClient& entry) { return entry.identity_key == text; });
    store.entries.push_back(
        TrustedClient{std::move(device_id), std::move(name), std::move(text), paired_at(clock)});
    save_trusted_clients(store.path, store.entries);
}

} // namespace nolt
