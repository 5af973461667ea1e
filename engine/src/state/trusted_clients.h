#pragma once
// The headsets this host trusts, kept in "trusted-clients.json" in pairing order.

#include "core/records.h"
#include "platform/clock.h"

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace nolt {

struct TrustedClientStore {
    std::filesystem::path path; // of "trusted-clients.json"
    std::vector<TrustedClient> entries;
};

// Never fails: a missing file gives an empty list; an unreadable one is set aside first.
TrustedClientStore load_trusted_clients(const std::filesystem::path& state_dir);

// Failures are logged only.
void save_trusted_clients(const std::filesystem::path& path,
                          const std::vector<TrustedClient>& entries);

// True when the Base64 of `identity_key` (DER SubjectPublicKeyInfo) is stored, text for text.
bool is_trusted_client(const TrustedClientStore& store, std::span<const std::uint8_t> identity_key);

// Trusts the key, replacing any entry for the same key (the new one goes last), and saves.
void add_trusted_client(TrustedClientStore& store, std::string device_id, std::string name,
                        std::span<const std::uint8_t> identity_key, const Clock& clock);

} // namespace nolt
