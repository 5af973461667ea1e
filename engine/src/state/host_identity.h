#pragma once
// The host's identity: its id, its name and its long-term P-256 key, kept in the state
// directory ("host-identity.key" or "host-identity.dpapi", and "host.json").

#include "crypto/p256_private_key.h"
#include "platform/data_protection.h"

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace nolt {

struct HostIdentity {
    std::string device_id; // the host id, shown as "hostId"
    std::string host_name;
    P256PrivateKey signing_key;
};

// Loads the identity, making and storing a new key or host id where the stored one is missing
// or unusable. Fails (with the text that ends the start) only when a new key cannot be kept.
// `protection` is used when `file_secrets` is false.
std::expected<HostIdentity, std::string>
load_identity(const std::filesystem::path& state_dir, bool file_secrets,
              const std::optional<std::string>& name_override, DataProtection& protection);

} // namespace nolt
