#pragma once
// The engine's fixed records (handshake greeting, stored files) and their JSON forms.
// Readers are strict (see core/json); writers keep field order.

#include "core/json/json_error.h"
#include "core/source_type.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nolt {

struct Hello {
    std::int64_t protocol = 1;
    std::string device_id;
    std::string device_name;
    std::string identity_key;  // Base64 of DER SubjectPublicKeyInfo
    std::string ephemeral_key; // Base64 of DER SubjectPublicKeyInfo
    std::string nonce;         // Base64 of random bytes
};

struct TrustedClient {
    std::string device_id;
    std::string name;
    std::string identity_key; // Base64 of DER SubjectPublicKeyInfo
    double paired_at = 0.0;   // whole seconds since 1970, held as a double
};

struct StoredDisplay {
    std::string display_id;
    std::string name;
    SourceType source_type = SourceType::virtual_display;
    std::int64_t width = 0;
    std::int64_t height = 0;
    std::int64_t fps = 0;
    std::optional<std::string> layout_slot;
    std::uint32_t serial = 0;
};

struct TopologyFile {
    std::vector<StoredDisplay> displays;
    std::uint32_t next_serial = 1;
};

struct IdFile {
    std::string device_id;
};

template <typename T> using JsonResult = std::expected<T, json::JsonError>;

JsonResult<Hello> parse_hello(std::string_view bytes);
JsonResult<TopologyFile> parse_topology(std::string_view bytes);
JsonResult<IdFile> parse_id_file(std::string_view bytes);
JsonResult<std::vector<TrustedClient>> parse_trusted_clients(std::string_view bytes);

// The host's greeting in its exact compact wire form (these bytes enter the transcript).
std::string write_hello(const Hello& hello);

// Stored files: pretty-printed, two blanks per level, field order, no final line break.
std::string write_topology(const TopologyFile& topology);
std::string write_id_file(const IdFile& id_file);
std::string write_trusted_clients(const std::vector<TrustedClient>& clients);

// A trusted client as a generic JSON object (keys sorted), for the state snapshot.
nlohmann::json trusted_client_to_json(const TrustedClient& client);

} // namespace nolt
