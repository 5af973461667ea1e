#pragma once
// An owned socket descriptor: closed exactly once, when its owner goes.

#include <string>

namespace nolt::net {

class Socket {
  public:
    Socket() = default;
    explicit Socket(int fd) : fd_(fd) {}
    Socket(Socket&& other) noexcept : fd_(other.release()) {}
    Socket& operator=(Socket&& other) noexcept;
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    ~Socket() { close(); }

    int fd() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    int release();
    void close();

  private:
    int fd_ = -1;
};

// The system's message for an errno value, e.g. "Address already in use".
std::string system_error_text(int error_number);

} // namespace nolt::net
