#pragma once
// Data protection on Linux: AES-256-GCM under a random per-user secret kept outside the state
// directory (by default "$XDG_CONFIG_HOME/nolt/user-secret", else "~/.config/nolt/user-secret",
// mode 0600 in a 0700 folder), so a copied state directory alone cannot be unprotected.
//
// This is weaker than the Windows facility, which binds the key to the user's logon secret:
// here anyone who can read the user's files (root, a backup, a process of the same user) can
// read the secret and so the protected data.
//
// Blob: "NDP" and the format version 1 (4 bytes, also the authenticated data), a random
// 12-byte nonce, the ciphertext, the 16-byte tag.

#include "platform/data_protection.h"

#include <filesystem>

namespace nolt::linux_platform {

class UserSecretProtection final : public DataProtection {
  public:
    explicit UserSecretProtection(std::filesystem::path secret_file);

    Result protect(std::span<const std::uint8_t> plain) override;
    Result unprotect(std::span<const std::uint8_t> blob) override;

    const std::filesystem::path& secret_file() const { return secret_file_; }

  private:
    std::filesystem::path secret_file_;
};

// The default place of the user secret; empty when the user has no home folder.
std::filesystem::path default_user_secret_path();

} // namespace nolt::linux_platform
