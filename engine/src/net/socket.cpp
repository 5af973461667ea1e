#include "net/socket.h"

#include <unistd.h>

#include <cstring>
#include <utility>

namespace nolt::net {

Socket& Socket::operator=(Socket&& other) noexcept {
    if (this != &other) {
        close();
        fd_ = other.release();
    }
    return *this;
}

int Socket::release() {
    return std::exchange(fd_, -1);
}

void Socket::close() {
    if (fd_ >= 0)
        ::close(std::exchange(fd_, -1));
}

std::string system_error_text(int error_number) {
    char buffer[256] = {};
    // The GNU variant returns the message, possibly not in `buffer`.
    return ::strerror_r(error_number, buffer, sizeof buffer);
}

} // namespace nolt::net
