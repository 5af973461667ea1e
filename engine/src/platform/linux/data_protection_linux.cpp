#include "platform/linux/data_protection_linux.h"

#include "core/ids.h"
#include "core/unique_fd.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <fmt/format.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace nolt::linux_platform {

namespace {

namespace fs = std::filesystem;

constexpr std::size_t secret_size = 32;
constexpr std::size_t nonce_size = 12;
constexpr std::size_t tag_size = 16;
constexpr std::array<std::uint8_t, 4> blob_header{'N', 'D', 'P', 1};

// The secret wipes itself when it goes out of scope.
struct Secret {
    std::array<std::uint8_t, secret_size> bytes{};
    Secret() = default;
    Secret(const Secret&) = delete;
    Secret& operator=(const Secret&) = delete;
    ~Secret() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

struct CipherCtxFree {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

std::string system_error(std::string_view what, const fs::path& path) {
    return fmt::format("{} {}: {}", what, path.string(), std::strerror(errno));
}

// Missing parents get the default mode; the folder itself is private to the user.
std::expected<void, std::string> create_private_folder(const fs::path& folder) {
    std::error_code error;
    if (folder.has_parent_path())
        fs::create_directories(folder.parent_path(), error);
    if (error) {
        return std::unexpected(
            fmt::format("cannot create {}: {}", folder.parent_path().string(), error.message()));
    }
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        return std::unexpected(system_error("cannot create", folder));
    }
    return {};
}

std::expected<void, std::string> read_exactly(int fd, std::span<std::uint8_t> out,
                                              const fs::path& path) {
    std::size_t filled = 0;
    while (filled < out.size()) {
        const ssize_t got = ::read(fd, out.data() + filled, out.size() - filled);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return std::unexpected(system_error("cannot read", path));
        if (got == 0)
            return std::unexpected(fmt::format("{} is too short", path.string()));
        filled += static_cast<std::size_t>(got);
    }
    return {};
}

std::expected<void, std::string> write_all(int fd, std::span<const std::uint8_t> data,
                                           const fs::path& path) {
    if (auto written = nolt::write_all(fd, data.data(), data.size()); !written) {
        errno = written.error();
        return std::unexpected(system_error("cannot write", path));
    }
    return {};
}

// Reads the secret; `missing` is set when there is no file yet.
std::expected<void, std::string> read_secret(const fs::path& path, Secret& secret, bool& missing) {
    missing = false;
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!fd.valid()) {
        if (errno == ENOENT) {
            missing = true;
            return std::unexpected(fmt::format("there is no user secret {}", path.string()));
        }
        return std::unexpected(system_error("cannot open", path));
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0)
        return std::unexpected(system_error("cannot stat", path));
    if (!S_ISREG(info.st_mode) || info.st_size != static_cast<off_t>(secret_size)) {
        return std::unexpected(
            fmt::format("{} is not a {}-byte user secret", path.string(), secret_size));
    }
    return read_exactly(fd.get(), secret.bytes, path);
}

// Writes a new secret to a private temporary file and links it into place, so that a
// concurrent creator cannot be overwritten and a crash never leaves a torn secret.
std::expected<void, std::string> create_secret(const fs::path& path) {
    if (auto folder = create_private_folder(path.parent_path()); !folder)
        return folder;
    const fs::path temporary =
        path.parent_path() / fmt::format("{}.{}.tmp", path.filename().string(), ::getpid());
    ::unlink(temporary.c_str());
    Secret secret;
    random_bytes(secret.bytes);
    {
        UniqueFd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        if (!fd.valid())
            return std::unexpected(system_error("cannot create", temporary));
        auto written = write_all(fd.get(), secret.bytes, temporary);
        if (written && ::fsync(fd.get()) != 0) {
            written = std::unexpected(system_error("cannot sync", temporary));
        }
        if (!written) {
            ::unlink(temporary.c_str());
            return written;
        }
    }
    const int linked = ::link(temporary.c_str(), path.c_str());
    const int link_errno = errno;
    ::unlink(temporary.c_str());
    if (linked != 0 && link_errno != EEXIST) {
        errno = link_errno;
        return std::unexpected(system_error("cannot create", path));
    }
    UniqueFd folder(::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.valid())
        ::fsync(folder.get());
    return {};
}

std::expected<void, std::string> load_or_create_secret(const fs::path& path, Secret& secret) {
    bool missing = false;
    auto loaded = read_secret(path, secret, missing);
    if (loaded || !missing)
        return loaded;
    if (auto created = create_secret(path); !created)
        return created;
    return read_secret(path, secret, missing);
}

std::string cipher_error(std::string_view what) {
    return fmt::format("cannot {} the data", what);
}

} // namespace

UserSecretProtection::UserSecretProtection(std::filesystem::path secret_file)
    : secret_file_(std::move(secret_file)) {}

DataProtection::Result UserSecretProtection::protect(std::span<const std::uint8_t> plain) {
    if (secret_file_.empty())
        return std::unexpected("the user has no home folder for the secret");
    Secret secret;
    if (auto loaded = load_or_create_secret(secret_file_, secret); !loaded) {
        return std::unexpected(loaded.error());
    }

    std::vector<std::uint8_t> blob(blob_header.size() + nonce_size + plain.size() + tag_size);
    std::copy(blob_header.begin(), blob_header.end(), blob.begin());
    const std::span<std::uint8_t> nonce(blob.data() + blob_header.size(), nonce_size);
    const std::span<std::uint8_t> body(nonce.data() + nonce_size, plain.size());
    const std::span<std::uint8_t> tag(body.data() + body.size(), tag_size);
    random_bytes(nonce);

    CipherCtx ctx(EVP_CIPHER_CTX_new());
    int length = 0;
    if (!ctx ||
        EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, secret.bytes.data(),
                           nonce.data()) != 1 ||
        EVP_EncryptUpdate(ctx.get(), nullptr, &length, blob_header.data(),
                          static_cast<int>(blob_header.size())) != 1 ||
        EVP_EncryptUpdate(ctx.get(), body.data(), &length, plain.data(),
                          static_cast<int>(plain.size())) != 1 ||
        EVP_EncryptFinal_ex(ctx.get(), body.data() + length, &length) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(tag_size),
                            tag.data()) != 1) {
        return std::unexpected(cipher_error("encrypt"));
    }
    return blob;
}

DataProtection::Result UserSecretProtection::unprotect(std::span<const std::uint8_t> blob) {
    if (secret_file_.empty())
        return std::unexpected("the user has no home folder for the secret");
    if (blob.size() < blob_header.size() + nonce_size + tag_size ||
        !std::equal(blob_header.begin(), blob_header.end(), blob.begin())) {
        return std::unexpected("not a protected blob of this format");
    }
    Secret secret;
    bool missing = false;
    if (auto loaded = read_secret(secret_file_, secret, missing); !loaded) {
        return std::unexpected(loaded.error());
    }

    const auto nonce = blob.subspan(blob_header.size(), nonce_size);
    const auto body = blob.subspan(blob_header.size() + nonce_size,
                                   blob.size() - blob_header.size() - nonce_size - tag_size);
    std::array<std::uint8_t, tag_size> tag{};
    std::copy(blob.end() - tag_size, blob.end(), tag.begin());

    std::vector<std::uint8_t> plain(body.size());
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    int length = 0;
    if (!ctx ||
        EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, secret.bytes.data(),
                           nonce.data()) != 1 ||
        EVP_DecryptUpdate(ctx.get(), nullptr, &length, blob_header.data(),
                          static_cast<int>(blob_header.size())) != 1 ||
        EVP_DecryptUpdate(ctx.get(), plain.data(), &length, body.data(),
                          static_cast<int>(body.size())) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(tag_size),
                            tag.data()) != 1 ||
        EVP_DecryptFinal_ex(ctx.get(), plain.data() + length, &length) != 1) {
        OPENSSL_cleanse(plain.data(), plain.size());
        return std::unexpected("the data was protected by another user or was altered");
    }
    return plain;
}

std::filesystem::path default_user_secret_path() {
    const char* config_home = std::getenv("XDG_CONFIG_HOME");
    // A relative XDG_CONFIG_HOME is invalid and must be ignored.
    if (config_home != nullptr && config_home[0] == '/') {
        return fs::path(config_home) / "nolt" / "user-secret";
    }
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] == '\0') {
        const passwd* entry = ::getpwuid(::getuid());
        home = entry != nullptr ? entry->pw_dir : nullptr;
    }
    if (home == nullptr || home[0] == '\0')
        return {};
    return fs::path(home) / ".config" / "nolt" / "user-secret";
}

} // namespace nolt::linux_platform

namespace nolt {

DataProtection& system_data_protection() {
    static linux_platform::UserSecretProtection protection(
        linux_platform::default_user_secret_path());
    return protection;
}

} // namespace nolt
