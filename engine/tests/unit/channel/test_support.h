#pragma once
// Small helpers shared by the channel tests: hex, fixed keys, the Python reference.

#include "crypto/bytes.h"
#include "crypto/p256_private_key.h"

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace nolt::test {

std::string hex(crypto::ByteView bytes);
crypto::Bytes unhex(std::string_view text);
crypto::Bytes bytes_of(std::string_view text);

// A P-256 key from a 64-digit hex scalar.
P256PrivateKey key_from_hex(std::string_view scalar_hex);

// Runs data/crosscheck.py with `request` on its standard input and returns its answer.
// Fails the calling test (via ADD_FAILURE) and returns null when Python fails.
nlohmann::json run_crosscheck(const nlohmann::json& request);

} // namespace nolt::test
