#include "config/page_address.h"

#include "config/app_config.h"

namespace noltbox {

namespace {

std::string origin_prefix(const ApplicationConfig& config) {
    return std::string(config.page_scheme) + "://" + std::string(config.page_host);
}

} // namespace

std::string start_page_address(const ApplicationConfig& config) {
    return origin_prefix(config) + "/" + std::string(config.window.start_page);
}

std::optional<std::string> local_page_path(const ApplicationConfig& config,
                                           std::string_view address) {
    const std::string prefix = origin_prefix(config);
    // The prefix test is case-sensitive, so an address that differs only in letter case counts as
    // remote.
    if (!address.starts_with(prefix))
        return std::nullopt;
    std::string_view rest = address.substr(prefix.size());
    // The host must end here: "kivo://localhost.evil/" is another host.
    if (!rest.empty() && rest.front() != '/' && rest.front() != '?' && rest.front() != '#')
        return std::nullopt;
    rest = rest.substr(0, rest.find_first_of("?#"));
    return rest.empty() ? std::string("/") : std::string(rest);
}

bool is_local_page_address(const ApplicationConfig& config, std::string_view address) {
    return local_page_path(config, address).has_value();
}

} // namespace noltbox
