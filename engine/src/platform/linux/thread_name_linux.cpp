#include "platform/thread_name.h"

#include <pthread.h>

#include <string>

namespace nolt {

std::string_view system_thread_name(std::string_view name) {
    constexpr std::size_t limit = 15;
    if (name.size() <= limit)
        return name;
    std::size_t cut = limit;
    // Step back over continuation bytes so a multi-byte character is not split.
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80)
        --cut;
    return name.substr(0, cut);
}

void set_current_thread_name(std::string_view name) {
    std::string truncated(system_thread_name(name));
    pthread_setname_np(pthread_self(), truncated.c_str());
}

} // namespace nolt
