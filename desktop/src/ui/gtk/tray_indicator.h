#pragma once
// The tray icon's indicator: a StatusNotifierItem (libayatana-appindicator) wherever a tray host
// listens on the session bus. Where none does, the library asks its class for a stand-in; ours is
// an XEmbed status icon with the same icon, tooltip and menu. The library's own stand-in is not
// used: it reads past the end of the icon search path list (and crashes when the memory there
// happens to be zero) whenever an icon theme path is set, which the tray icon needs.

#include <libayatana-appindicator/app-indicator.h>

#include <functional>
#include <string>

namespace noltbox {

struct TrayIndicatorOptions {
    std::string id;
    std::string tooltip;
    std::string icon_file; // the icon as a PNG file; empty: no icon
    // The desktop has no tray at all: no StatusNotifier host and no XEmbed system tray. Called
    // on the UI thread each time the indicator falls back and finds no system tray either.
    std::function<void()> on_no_tray;
};

// A new indicator (one reference, owned by the caller) in the category "ApplicationStatus".
AppIndicator* make_tray_indicator(TrayIndicatorOptions options);

} // namespace noltbox
