#pragma once
// The thin interface between the shell's logic and the desktop toolkit: the one window with its
// web view, the tray icon and its menu, and the UI thread's task queue. Only ui/gtk/ talks to
// the toolkit; everything above it is plain C++ and runs against a fake in the unit tests.
//
// Threads: post() may be called from any thread and never waits; every other operation runs on
// the UI thread. The handlers are called on the UI thread.

#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace noltbox {

struct TrayItemSpec {
    std::string id;
    std::string label;
};

struct TrayDescription {
    std::string id;
    std::string tooltip;
    std::vector<TrayItemSpec> items;        // in menu order
    std::span<const std::uint8_t> icon_png; // empty: no icon is set
};

struct PageResponse {
    int status = 200;
    std::string content_type;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
};

// A message that the page's bridge script posted.
struct PageMessage {
    std::string text;
    std::string page_address; // the address the web view shows
    std::string window_label;
    std::string webview_label;
};

struct UiHandlers {
    // A close request for the window; true vetoes it.
    std::function<bool()> on_close_requested;
    std::function<void(std::string_view item_id)> on_tray_item;
    // The desktop turned out to have no tray to show the icon in (it may get one later).
    std::function<void()> on_tray_unavailable;
    // Every request the web view makes under the page's own address.
    std::function<PageResponse(std::string_view address)> serve_page;
    // Whether the web view may navigate to (or open a window for) an address.
    std::function<bool(std::string_view address)> allow_navigation;
    std::function<void(const PageMessage&)> on_page_message;
    // The process that draws the page ended (`reason` in words); true: load the page again.
    std::function<bool(std::string_view reason)> on_page_process_ended;
    // A new document took the page's place (a load or a reload of the page); the one before it
    // is gone.
    std::function<void()> on_page_replaced;
};

class Ui {
  public:
    virtual ~Ui() = default;

    // Runs `task` on the UI thread after the tasks posted before it. Never waits; once the
    // event loop has ended, tasks are dropped.
    virtual void post(std::function<void()> task) = 0;

    // Window operations; false when the operation failed.
    virtual bool show_window() = 0;
    virtual bool hide_window() = 0;
    virtual bool unminimize_window() = 0;
    virtual bool focus_window() = 0;

    virtual std::expected<void, std::string> create_tray(const TrayDescription& description) = 0;
    virtual void set_tray_item_label(std::string_view item_id, std::string_view label) = 0;

    // Hands one bridge message (JSON text) to the page.
    virtual void deliver_to_page(std::string_view message) = 0;

    // Ends the event loop; the program then ends with `exit_code`.
    virtual void quit(int exit_code) = 0;
};

} // namespace noltbox
