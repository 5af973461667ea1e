#pragma once
// Addresses of the program's own page: "kivo://localhost/…". Anything else is a remote page.

#include <optional>
#include <string>
#include <string_view>

namespace noltbox {

struct ApplicationConfig;

// The start address, e.g. "kivo://localhost/index.html".
std::string start_page_address(const ApplicationConfig& config);

// True when `address` is served from the program's own page files.
bool is_local_page_address(const ApplicationConfig& config, std::string_view address);

// The file path of a local address ("/main.js" of "kivo://localhost/main.js?x#y"), or nothing
// for any other address.
std::optional<std::string> local_page_path(const ApplicationConfig& config,
                                           std::string_view address);

} // namespace noltbox
