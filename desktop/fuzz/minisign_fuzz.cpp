// Fuzzes the minisign file readers: the public key and signature texts, directly and in their
// Base64 form, then a verification of the input against what was read.

#include "minisign/minisign_files.h"
#include "minisign/minisign_verify.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto key = nolt::update::read_public_key(text);
    auto signature = nolt::update::read_signature(text);
    (void)nolt::update::decode_public_key(text);
    (void)nolt::update::decode_signature(text);
    if (signature) {
        (void)nolt::update::check_signed_version(signature->trusted_comment, "0.3.0");
        nolt::update::MinisignPublicKey any_key;
        any_key.key_id = signature->key_id;
        (void)nolt::update::verify_minisign(any_key, *signature, {data, size});
    }
    (void)key;
    return 0;
}
