#include "host/connections/services.h"

#include "platform/thread_name.h"

#include <system_error>
#include <thread>

namespace nolt {

std::expected<void, std::string> start_detached_thread(std::string name,
                                                       std::move_only_function<void()> body) {
    try {
        // Nobody joins a connection's threads: each one ends on its own when its socket does.
        std::thread([name = std::move(name), body = std::move(body)]() mutable {
            set_current_thread_name(name);
            body();
        }).detach();
    } catch (const std::system_error& error) {
        return std::unexpected(std::string(error.what()));
    }
    return {};
}

} // namespace nolt
