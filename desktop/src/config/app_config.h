#pragma once
// The fixed configuration that noltbox is built with: identity, page address and bridge,
// the one window, the page's security policy, shipped files and the updater. Nothing here is
// read at run time; it is only read, from any thread, without a lock.

#include <string_view>

namespace noltbox {

struct WindowConfig {
    std::string_view label = "main";
    std::string_view start_page = "index.html";
    std::string_view title = "Kivo";
    int width = 1000; // content area, logical pixels
    int height = 700;
    int min_width = 780;
    int min_height = 540;
    bool resizable = true;
    bool visible = true;
    bool decorations = true;
    bool skip_taskbar = false;
    bool always_on_top = false;
    bool developer_tools = false;
};

// Set when the program is built (NOLT_UPDATE_ENDPOINT, NOLT_UPDATE_PUBKEY); the updater reads
// them from here.
struct UpdaterConfig {
    // The vendor's update address; every installed version asks the same one. A build that
    // names none asks an address under the reserved domain "invalid", which reaches nobody.
    std::string_view endpoint;
    // Base64 of the minisign public key in its two-line text form; the deployment supplies it.
    // An empty key lets no download pass verification.
    std::string_view public_key;
};

struct ApplicationConfig {
    std::string_view product_name = "Kivo";
    std::string_view version = "0.2.0";
    std::string_view identifier = "com.tolbrin.desktop";
    std::string_view package_name = "noltbox";
    WindowConfig window;
    // The page is served by the program itself under this scheme and host.
    std::string_view page_scheme = "kivo";
    std::string_view page_host = "localhost";
    // The local http origin named beside "ipc:" in the policy's connect-src.
    std::string_view bridge_origin = "http://ipc.localhost";
    std::string_view content_security_policy;
    // The engine ships next to the program and is started by this name.
    std::string_view engine_program = "nolt-engine";
    UpdaterConfig updater;
};

const ApplicationConfig& application_config();

} // namespace noltbox
