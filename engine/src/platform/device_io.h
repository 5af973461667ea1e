#pragma once
// Reaching a kernel driver through its device interface: the list of present interfaces of a
// device interface class, opening one, control requests with buffered transfer, and closing
// (the handle's destructor). Cut at the level of the system calls, so the driver dialogue
// above it runs unchanged everywhere.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace nolt {

// An error of the system, with the text the system gives for it.
struct SystemError {
    int code = 0;
    std::string text;
};

// A GUID as its parts: Data1 to Data3 are numbers, Data4 is bytes in order.
struct GuidParts {
    std::uint32_t data1 = 0;
    std::uint16_t data2 = 0;
    std::uint16_t data3 = 0;
    std::array<std::uint8_t, 8> data4{};
    friend bool operator==(const GuidParts&, const GuidParts&) = default;
};

// One open device. Closing it (the destructor) ignores the result, as nothing can be done
// about a failed close. Control requests may come from several threads.
class DeviceHandle {
  public:
    virtual ~DeviceHandle() = default;
    // One control request: `input` goes to the driver, and up to `output_size` bytes come
    // back (fewer when the driver writes fewer).
    virtual std::expected<std::vector<std::uint8_t>, SystemError>
    io_control(std::uint32_t code, std::span<const std::uint8_t> input,
               std::size_t output_size) = 0;
};

class DeviceIo {
  public:
    virtual ~DeviceIo() = default;
    // The length, in characters, of the list of present interfaces of the class: every path
    // followed by a NUL, and one more NUL ending the list (1 for an empty list).
    virtual std::expected<std::uint32_t, SystemError>
    interface_list_size(const GuidParts& interface_class) = 0;
    // That list, in a buffer of `size` characters.
    virtual std::expected<std::string, SystemError> interface_list(const GuidParts& interface_class,
                                                                   std::uint32_t size) = 0;
    // Opens the device for reading and writing, sharing both, an existing one only.
    virtual std::expected<std::unique_ptr<DeviceHandle>, SystemError>
    open_device(std::string_view path) = 0;
};

// This machine's device interfaces.
std::shared_ptr<DeviceIo> system_device_io();

} // namespace nolt
