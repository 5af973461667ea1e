#include "core/unique_fd.h"

#include <cerrno>

namespace nolt {

std::expected<void, int> write_all(int fd, const void* data, std::size_t size) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t put = ::write(fd, bytes + done, size - done);
        if (put < 0 && errno == EINTR)
            continue;
        if (put < 0)
            return std::unexpected(errno);
        done += static_cast<std::size_t>(put);
    }
    return {};
}

} // namespace nolt
