/*
 * Parses minisign public-key and signature files into fixed-size byte arrays. Both readers first
 * split the text with content_lines and check the line count and comment prefixes. They then
 * Base64-decode the data lines to an exact length and check the algorithm bytes before copying out
 * the key id and the key or signature. decode_public_key and decode_signature add an outer layer
 * that Base64-decodes the whole file and requires UTF-8 before handing the text to the readers.
 */
#include "minisign/minisign_files.h"

#include "core/base64.h"
#include "core/json/utf8.h"

#include <algorithm>
#include <optional>
#include <vector>

namespace nolt::update {

namespace {

constexpr std::string_view untrusted_prefix = "untrusted comment: ";
constexpr std::string_view trusted_prefix = "trusted comment: ";

std::unexpected<std::string> invalid() {
    return std::unexpected(std::string(minisign_invalid_encoding));
}

// Splits into lines at "\n", dropping one "\r" before it. Lines after the content must be
// empty; they are removed here.
std::vector<std::string_view> content_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    // The <= keeps a last, empty line after a final newline: "a\r\nb\n" gives "a", "b", "" and the
    // trim leaves two lines. Blank lines inside the content stay, so they fail the count checks.
    while (start <= text.size()) {
        const std::size_t end = text.find('\n', start);
        std::string_view line = text.substr(
            start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos)
            break;
        start = end + 1;
    }
    while (!lines.empty() && lines.back().empty())
        lines.pop_back();
    return lines;
}

// The exact decoded size is what keeps the fixed copy_bytes offsets within the vector.
std::optional<std::vector<std::uint8_t>> decode_line(std::string_view line, std::size_t size) {
    auto bytes = base64_decode(line);
    if (!bytes || bytes->size() != size)
        return std::nullopt;
    return std::move(*bytes);
}

template <std::size_t N>
void copy_bytes(std::array<std::uint8_t, N>& out, const std::vector<std::uint8_t>& in,
                std::size_t offset) {
    std::copy_n(in.begin() + static_cast<std::ptrdiff_t>(offset), N, out.begin());
}

// The error text names the file kind from what; any value other than "signature" is described as
// the public key file.
std::expected<std::string, std::string> decode_text(std::string_view base64,
                                                    std::string_view what) {
    auto bytes = base64_decode(base64);
    if (!bytes)
        return std::unexpected("the " + std::string(what) +
                               " is not valid Base64: " + bytes.error());
    std::string text(bytes->begin(), bytes->end());
    if (!json::is_valid_utf8(text))
        return std::unexpected(
            "failed to decode the " + std::string(what) +
            ": it must be the Base64 encoding of the content of the " +
            (what == "signature" ? "signature (.sig) file" : "public key (.pub) file"));
    return text;
}

} // namespace

std::expected<MinisignPublicKey, std::string> read_public_key(std::string_view text) {
    const auto lines = content_lines(text);
    if (lines.size() != 2 || !lines[0].starts_with(untrusted_prefix))
        return invalid();
    // 42 bytes are two algorithm bytes, an 8-byte key id and a 32-byte key, so the key starts at
    // offset 10.
    auto bytes = decode_line(lines[1], 42);
    if (!bytes)
        return invalid();
    if ((*bytes)[0] != 'E' || (*bytes)[1] != 'd')
        return std::unexpected(std::string(minisign_unexpected_algorithm));
    MinisignPublicKey key;
    copy_bytes(key.key_id, *bytes, 2);
    copy_bytes(key.key, *bytes, 10);
    return key;
}

std::expected<MinisignSignature, std::string> read_signature(std::string_view text) {
    const auto lines = content_lines(text);
    if (lines.size() != 4 || !lines[0].starts_with(untrusted_prefix) ||
        !lines[2].starts_with(trusted_prefix))
        return invalid();
    // 74 = 2 + 8 + 64. Both lines are decoded before the algorithm is checked, so a bad fourth
    // line reports invalid encoding ahead of an unknown algorithm.
    auto bytes = decode_line(lines[1], 74);
    auto global = decode_line(lines[3], 64);
    if (!bytes || !global)
        return invalid();
    MinisignSignature signature;
    if ((*bytes)[0] != 'E')
        return std::unexpected(std::string(minisign_unsupported_algorithm));
    if ((*bytes)[1] == 'D')
        signature.prehashed = true;
    else if ((*bytes)[1] == 'd')
        signature.prehashed = false;
    else
        return std::unexpected(std::string(minisign_unsupported_algorithm));
    copy_bytes(signature.key_id, *bytes, 2);
    copy_bytes(signature.signature, *bytes, 10);
    // Everything after the prefix, tabs included, with the line end already removed.
    signature.trusted_comment = std::string(lines[2].substr(trusted_prefix.size()));
    copy_bytes(signature.global_signature, *global, 0);
    return signature;
}

std::expected<MinisignPublicKey, std::string> decode_public_key(std::string_view base64) {
    auto text = decode_text(base64, "public key");
    if (!text)
        return std::unexpected(text.error());
    return read_public_key(*text);
}

std::expected<MinisignSignature, std::string> decode_signature(std::string_view base64) {
    auto text = decode_text(base64, "signature");
    if (!text)
        return std::unexpected(text.error());
    return read_signature(*text);
}

} // namespace nolt::update
