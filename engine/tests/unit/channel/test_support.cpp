#include "test_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <unistd.h>

namespace nolt::test {

std::string hex(crypto::ByteView bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (std::uint8_t b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

crypto::Bytes unhex(std::string_view text) {
    crypto::Bytes out;
    for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
        out.push_back(
            static_cast<std::uint8_t>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16)));
    }
    return out;
}

crypto::Bytes bytes_of(std::string_view text) {
    return crypto::Bytes(text.begin(), text.end());
}

P256PrivateKey key_from_hex(std::string_view scalar_hex) {
    auto key = P256PrivateKey::from_scalar(unhex(scalar_hex));
    if (!key)
        std::abort();
    return std::move(*key);
}

nlohmann::json run_crosscheck(const nlohmann::json& request) {
    char path[] = "/tmp/nolt-crosscheck-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) {
        ADD_FAILURE() << "mkstemp failed";
        return nullptr;
    }
    const std::string text = request.dump();
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    std::string output;
    if (written) {
        const std::string command =
            std::string("/usr/bin/python3 ") + NOLT_TEST_DATA_DIR + "/crosscheck.py < " + path;
        struct PipeClose {
            void operator()(FILE* f) const { pclose(f); }
        };
        std::unique_ptr<FILE, PipeClose> pipe(popen(command.c_str(), "r"));
        char buffer[4096];
        std::size_t n = 0;
        while (pipe && (n = fread(buffer, 1, sizeof buffer, pipe.get())) > 0)
            output.append(buffer, n);
    }
    ::unlink(path);
    auto answer = nlohmann::json::parse(output, nullptr, false);
    if (answer.is_discarded()) {
        ADD_FAILURE() << "python crosscheck gave no answer: " << output;
        return nullptr;
    }
    return answer;
}

} // namespace nolt::test
