#include "core/records.h"

#include "core/json/json_record.h"
#include "core/json/json_writer.h"

namespace nolt {

using json::JsonErrorKind;
using json::JsonReader;
using json::Read;
using json::RecordField;
using json::RecordSpec;
using json::store;

namespace {

constexpr RecordField hello_fields[] = {
    {"protocol", true},    {"deviceId", true},     {"deviceName", true},
    {"identityKey", true}, {"ephemeralKey", true}, {"nonce", true},
};
constexpr RecordSpec hello_spec{"struct Hello", hello_fields, 6};

constexpr RecordField trusted_client_fields[] = {
    {"deviceId", true}, {"name", true}, {"identityKey", true}, {"pairedAt", true}};
constexpr RecordSpec trusted_client_spec{"struct TrustedClient", trusted_client_fields, 4};

constexpr RecordField stored_display_fields[] = {
    {"displayId", true}, {"name", true}, {"sourceType", true},  {"width", true},
    {"height", true},    {"fps", true},  {"layoutSlot", false}, {"serial", true},
};
constexpr RecordSpec stored_display_spec{"struct StoredDisplay", stored_display_fields, 8};

constexpr RecordField topology_fields[] = {{"displays", true}, {"nextSerial", true}};
constexpr RecordSpec topology_spec{"struct TopologyFile", topology_fields, 2};

constexpr RecordField id_file_fields[] = {{"deviceId", true}};
constexpr RecordSpec id_file_spec{"struct IdFile", id_file_fields, 1};

Read<SourceType> source_type_named(const JsonReader& reader, std::string_view name) {
    if (auto type = source_type_from_name(name))
        return *type;
    return std::unexpected(reader.error_here(
        JsonErrorKind::unknown_variant, "unknown variant `" + std::string(name) +
                                            "`, expected one of `virtual`, `existing`, `test`"));
}

// A source name, or the one-key object {"name": null}.
Read<SourceType> read_source_type(JsonReader& reader) {
    constexpr std::string_view expected = "enum SourceType";
    auto kind = reader.peek_kind();
    if (!kind)
        return std::unexpected(kind.error());
    if (*kind == json::ValueKind::string) {
        auto name = reader.read_string();
        if (!name)
            return std::unexpected(name.error());
        return source_type_named(reader, *name);
    }
    if (*kind != json::ValueKind::object)
        return std::unexpected(reader.wrong_kind_error(expected));
    if (auto opened = reader.begin_object(expected); !opened)
        return std::unexpected(opened.error());
    auto key = reader.next_key();
    if (!key)
        return std::unexpected(key.error());
    if (!*key) {
        return std::unexpected(
            reader.error_here(JsonErrorKind::wrong_kind,
                              "invalid type: empty map, expected " + std::string(expected)));
    }
    auto type = source_type_named(reader, **key);
    if (!type)
        return type;
    auto is_null = reader.read_null();
    if (!is_null)
        return std::unexpected(is_null.error());
    if (!*is_null)
        return std::unexpected(reader.wrong_kind_error("unit variant"));
    auto end = reader.next_key();
    if (!end)
        return std::unexpected(end.error());
    if (*end) {
        return std::unexpected(reader.error_here(
            JsonErrorKind::wrong_kind,
            "invalid type: map with more than one key, expected " + std::string(expected)));
    }
    return type;
}

Read<std::optional<std::string>> read_optional_string(JsonReader& reader) {
    std::optional<std::string> text;
    auto stored = json::store_optional(text, reader, [&] { return reader.read_string(); });
    if (!stored)
        return std::unexpected(stored.error());
    return text;
}

Read<Hello> read_hello(JsonReader& reader) {
    Hello hello;
    auto read = json::read_record(reader, hello_spec, [&](std::size_t field) -> Read<void> {
        switch (field) {
        case 0:
            return store(hello.protocol, reader.read_i64());
        case 1:
            return store(hello.device_id, reader.read_string());
        case 2:
            return store(hello.device_name, reader.read_string());
        case 3:
            return store(hello.identity_key, reader.read_string());
        case 4:
            return store(hello.ephemeral_key, reader.read_string());
        default:
            return store(hello.nonce, reader.read_string());
        }
    });
    if (!read)
        return std::unexpected(read.error());
    return hello;
}

Read<TrustedClient> read_trusted_client(JsonReader& reader) {
    TrustedClient client;
    auto read =
        json::read_record(reader, trusted_client_spec, [&](std::size_t field) -> Read<void> {
            switch (field) {
            case 0:
                return store(client.device_id, reader.read_string());
            case 1:
                return store(client.name, reader.read_string());
            case 2:
                return store(client.identity_key, reader.read_string());
            default:
                return store(client.paired_at, reader.read_f64());
            }
        });
    if (!read)
        return std::unexpected(read.error());
    return client;
}

Read<StoredDisplay> read_stored_display(JsonReader& reader) {
    StoredDisplay display;
    auto read =
        json::read_record(reader, stored_display_spec, [&](std::size_t field) -> Read<void> {
            switch (field) {
            case 0:
                return store(display.display_id, reader.read_string());
            case 1:
                return store(display.name, reader.read_string());
            case 2:
                return store(display.source_type, read_source_type(reader));
            case 3:
                return store(display.width, reader.read_i64());
            case 4:
                return store(display.height, reader.read_i64());
            case 5:
                return store(display.fps, reader.read_i64());
            case 6:
                return store(display.layout_slot, read_optional_string(reader));
            default:
                return store(display.serial, reader.read_u32());
            }
        });
    if (!read)
        return std::unexpected(read.error());
    return display;
}

Read<TopologyFile> read_topology(JsonReader& reader) {
    TopologyFile topology;
    auto read = json::read_record(reader, topology_spec, [&](std::size_t field) -> Read<void> {
        if (field == 1)
            return store(topology.next_serial, reader.read_u32());
        return json::read_list(reader, [&]() -> Read<void> {
            auto display = read_stored_display(reader);
            if (!display)
                return std::unexpected(display.error());
            topology.displays.push_back(std::move(*display));
            return {};
        });
    });
    if (!read)
        return std::unexpected(read.error());
    return topology;
}

Read<IdFile> read_id_file(JsonReader& reader) {
    IdFile id_file;
    auto read = json::read_record(reader, id_file_spec, [&](std::size_t) -> Read<void> {
        return store(id_file.device_id, reader.read_string());
    });
    if (!read)
        return std::unexpected(read.error());
    return id_file;
}

Read<std::vector<TrustedClient>> read_trusted_client_list(JsonReader& reader) {
    std::vector<TrustedClient> clients;
    auto read = json::read_list(reader, [&]() -> Read<void> {
        auto client = read_trusted_client(reader);
        if (!client)
            return std::unexpected(client.error());
        clients.push_back(std::move(*client));
        return {};
    });
    if (!read)
        return std::unexpected(read.error());
    return clients;
}

nlohmann::ordered_json stored_display_record(const StoredDisplay& display) {
    nlohmann::ordered_json record = nlohmann::ordered_json::object();
    record["displayId"] = display.display_id;
    record["name"] = display.name;
    record["sourceType"] = std::string(source_type_name(display.source_type));
    record["width"] = display.width;
    record["height"] = display.height;
    record["fps"] = display.fps;
    if (display.layout_slot)
        record["layoutSlot"] = *display.layout_slot;
    record["serial"] = display.serial;
    return record;
}

nlohmann::ordered_json trusted_client_record(const TrustedClient& client) {
    nlohmann::ordered_json record = nlohmann::ordered_json::object();
    record["deviceId"] = client.device_id;
    record["name"] = client.name;
    record["identityKey"] = client.identity_key;
    record["pairedAt"] = client.paired_at;
    return record;
}

} // namespace

JsonResult<Hello> parse_hello(std::string_view bytes) {
    return json::read_document<Hello>(bytes, read_hello);
}

JsonResult<TopologyFile> parse_topology(std::string_view bytes) {
    return json::read_document<TopologyFile>(bytes, read_topology);
}

JsonResult<IdFile> parse_id_file(std::string_view bytes) {
    return json::read_document<IdFile>(bytes, read_id_file);
}

JsonResult<std::vector<TrustedClient>> parse_trusted_clients(std::string_view bytes) {
    return json::read_document<std::vector<TrustedClient>>(bytes, read_trusted_client_list);
}

std::string write_hello(const Hello& hello) {
    nlohmann::ordered_json record = nlohmann::ordered_json::object();
    record["protocol"] = hello.protocol;
    record["deviceId"] = hello.device_id;
    record["deviceName"] = hello.device_name;
    record["identityKey"] = hello.identity_key;
    record["ephemeralKey"] = hello.ephemeral_key;
    record["nonce"] = hello.nonce;
    return json::write_compact(record);
}

std::string write_topology(const TopologyFile& topology) {
    nlohmann::ordered_json displays = nlohmann::ordered_json::array();
    for (const auto& display : topology.displays)
        displays.push_back(stored_display_record(display));
    nlohmann::ordered_json record = nlohmann::ordered_json::object();
    record["displays"] = std::move(displays);
    record["nextSerial"] = topology.next_serial;
    return json::write_pretty(record);
}

std::string write_id_file(const IdFile& id_file) {
    nlohmann::ordered_json record = nlohmann::ordered_json::object();
    record["deviceId"] = id_file.device_id;
    return json::write_pretty(record);
}

std::string write_trusted_clients(const std::vector<TrustedClient>& clients) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& client : clients)
        list.push_back(trusted_client_record(client));
    return json::write_pretty(list);
}

nlohmann::json trusted_client_to_json(const TrustedClient& client) {
    return nlohmann::json{{"deviceId", client.device_id},
                          {"name", client.name},
                          {"identityKey", client.identity_key},
                          {"pairedAt", client.paired_at}};
}

} // namespace nolt
