#include "state/json_files.h"

#include "core/log.h"
#include "state/file_io.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace nolt::state {

namespace {
// Ordinary data, not secret: the state folder itself is private.
constexpr mode_t json_file_mode = 0644;
} // namespace

void save_json_file(const std::filesystem::path& target, std::string_view text) {
    std::filesystem::path temporary = target;
    temporary.replace_extension("tmp");
    auto saved = create_private_directory(target.parent_path());
    if (saved)
        saved = write_file_durably(target, temporary, text, json_file_mode);
    if (!saved) {
        log_error(fmt::format("failed to save {}: {}", log_safe(target.string()), saved.error()));
    }
}

void set_aside_unloadable(const std::filesystem::path& path, std::string_view reason) {
    std::filesystem::path aside = path;
    aside += ".corrupt";
    if (std::rename(path.c_str(), aside.c_str()) != 0) {
        log_error(fmt::format("cannot load {} ({}) and cannot move it aside: {}",
                              log_safe(path.string()), log_safe(reason), std::strerror(errno)));
        return;
    }
    log_error(fmt::format("cannot load {} ({}); moved it to {} and started without it",
                          log_safe(path.string()), log_safe(reason), log_safe(aside.string())));
}

} // namespace nolt::state
