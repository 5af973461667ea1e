#include "state/host_identity.h"

#include "core/ids.h"
#include "core/json/utf8.h"
#include "core/log.h"
#include "core/records.h"
#include "state/file_io.h"
#include "state/json_files.h"

#include <openssl/crypto.h>

#include <cstdlib>
#include <string_view>

namespace nolt {

namespace {

namespace fs = std::filesystem;

constexpr mode_t key_file_mode = 0600;
constexpr std::string_view default_host_name = "Windows PC";

// Key material is wiped from memory as soon as it is no longer needed.
template <typename Container> class WipeOnExit {
  public:
    explicit WipeOnExit(Container& bytes) : bytes_(bytes) {}
    WipeOnExit(const WipeOnExit&) = delete;
    WipeOnExit& operator=(const WipeOnExit&) = delete;
    ~WipeOnExit() { OPENSSL_cleanse(bytes_.data(), bytes_.size()); }

  private:
    Container& bytes_;
};

struct KeyProblem {
    bool missing = false;
    std::string reason;
};

fs::path key_file_path(const fs::path& state_dir, bool file_secrets) {
    return state_dir / (file_secrets ? "host-identity.key" : "host-identity.dpapi");
}

std::expected<P256PrivateKey, KeyProblem> read_stored_key(const fs::path& path, bool file_secrets,
                                                          DataProtection& protection) {
    auto content = state::read_whole_file(path);
    if (!content) {
        return std::unexpected(KeyProblem{content.error().missing, content.error().message});
    }
    WipeOnExit wipe_content(*content);
    std::vector<std::uint8_t> stored(content->begin(), content->end());
    WipeOnExit wipe_stored(stored);
    if (file_secrets) {
        auto key = P256PrivateKey::from_scalar(stored);
        if (!key)
            return std::unexpected(KeyProblem{false, key.error()});
        return std::move(*key);
    }
    auto scalar = protection.unprotect(stored);
    if (!scalar)
        return std::unexpected(KeyProblem{false, "cannot unprotect it: " + scalar.error()});
    WipeOnExit wipe_scalar(*scalar);
    auto key = P256PrivateKey::from_scalar(*scalar);
    if (!key)
        return std::unexpected(KeyProblem{false, key.error()});
    return std::move(*key);
}

std::expected<void, std::string> store_key(const fs::path& state_dir, const fs::path& path,
                                           std::span<const std::uint8_t> bytes) {
    // Through a temporary file: a key file torn by a crash could read as another valid key.
    const fs::path temporary = state_dir / "host-identity.tmp";
    const std::span<const char> text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    auto written = state::write_file_durably(path, temporary, text, key_file_mode);
    if (!written) {
        std::error_code ignored;
        fs::remove(temporary, ignored);
    }
    return written;
}

std::expected<P256PrivateKey, std::string> make_new_key(const fs::path& state_dir,
                                                        const fs::path& path, bool file_secrets,
                                                        DataProtection& protection) {
    if (auto folder = state::create_private_directory(state_dir); !folder) {
        return std::unexpected(folder.error());
    }
    auto key = P256PrivateKey::generate();
    if (!key)
        return std::unexpected(key.error());
    P256PrivateKey::Scalar scalar = key->scalar();
    WipeOnExit wipe_scalar(scalar);
    if (file_secrets) {
        if (auto stored = store_key(state_dir, path, scalar); !stored) {
            return std::unexpected(stored.error());
        }
        return std::move(*key);
    }
    auto protected_key = protection.protect(scalar);
    if (!protected_key) {
        log_error(fmt::format("cannot protect the identity key: {}", protected_key.error()));
        return std::unexpected("failed to protect the identity key");
    }
    if (auto stored = store_key(state_dir, path, *protected_key); !stored) {
        return std::unexpected(stored.error());
    }
    return std::move(*key);
}

std::string load_host_id(const fs::path& state_dir) {
    const fs::path path = state_dir / "host.json";
    auto content = state::read_whole_file(path);
    if (content) {
        auto id_file = parse_id_file(*content);
        if (id_file)
            return id_file->device_id;
    }
    IdFile fresh{new_uuid()};
    state::save_json_file(path, write_id_file(fresh));
    return fresh.device_id;
}

std::string host_name(const std::optional<std::string>& name_override) {
    if (name_override)
        return *name_override;
    const char* computer_name = std::getenv("COMPUTERNAME");
    if (computer_name != nullptr && computer_name[0] != '\0' &&
        json::is_valid_utf8(computer_name)) {
        return computer_name;
    }
    return std::string(default_host_name);
}

} // namespace

std::expected<HostIdentity, std::string>
load_identity(const fs::path& state_dir, bool file_secrets,
              const std::optional<std::string>& name_override, DataProtection& protection) {
    const fs::path path = key_file_path(state_dir, file_secrets);
    auto key = read_stored_key(path, file_secrets, protection);
    if (!key) {
        // A replaced key silently breaks every pairing; say so unless this is a first start.
        if (!key.error().missing) {
            log_error(fmt::format("the identity key {} could not be read ({}); a new key "
                                  "replaces it and paired headsets must pair again",
                                  log_safe(path.string()), log_safe(key.error().reason)));
        }
        auto made = make_new_key(state_dir, path, file_secrets, protection);
        if (!made)
            return std::unexpected(made.error());
        key = std::move(*made);
    }
    return HostIdentity{load_host_id(state_dir), host_name(name_override), std::move(*key)};
}

} // namespace nolt
