#pragma once
// The UI on GTK 3, WebKitGTK 4.1 and libayatana-appindicator3: the window "main" with its web
// view (the page served on the program's own scheme, the bridge script injected, navigation
// outside the page refused), the tray icon with its menu, and the UI thread's task queue.

#include "config/app_config.h"
#include "ui/ui.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace noltbox {

struct GtkUiOptions {
    WindowConfig window;
    std::string page_scheme;   // the scheme the page is served under ("kivo")
    std::string start_address; // "kivo://localhost/index.html"
    std::vector<std::string> languages;
    std::span<const std::uint8_t> icon_png;
    std::filesystem::path runtime_folder; // private folder for the tray icon file
};

class GtkUi : public Ui {
  public:
    // Opens the display; an error when there is none.
    static std::expected<std::unique_ptr<GtkUi>, std::string> create(int& argc, char**& argv,
                                                                     GtkUiOptions options);
    ~GtkUi() override;

    // Creates the window "main" (visible) and starts loading the page.
    void open_window(UiHandlers handlers);
    // Runs the event loop until quit(); returns the exit code given to it.
    int run();

    void post(std::function<void()> task) override;
    bool show_window() override;
    bool hide_window() override;
    bool unminimize_window() override;
    bool focus_window() override;
    std::expected<void, std::string> create_tray(const TrayDescription& description) override;
    void set_tray_item_label(std::string_view item_id, std::string_view label) override;
    void deliver_to_page(std::string_view message) override;
    void quit(int exit_code) override;

    struct Impl;

  private:
    explicit GtkUi(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

} // namespace noltbox
