#include "ui/gtk/tray_indicator.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <memory>

// The indicator class with our stand-in; the library calls `fallback` when no tray host is
// registered and `unfallback` when one shows up later.
struct NoltboxTrayIndicator {
    AppIndicator parent;
};

struct NoltboxTrayIndicatorClass {
    AppIndicatorClass parent_class;
};

G_DEFINE_TYPE(NoltboxTrayIndicator, noltbox_tray_indicator, APP_INDICATOR_TYPE)

namespace noltbox {

namespace {

constexpr const char* options_key = "noltbox-tray-options";

const TrayIndicatorOptions& options_of(AppIndicator* indicator) {
    static const TrayIndicatorOptions none;
    const auto* options = static_cast<const TrayIndicatorOptions*>(
        g_object_get_data(G_OBJECT(indicator), options_key));
    return options ? *options : none;
}

// Whether an XEmbed system tray (a manager owning _NET_SYSTEM_TRAY_Sn) would take the status
// icon. Off X11 a status icon never shows.
bool system_tray_present() {
    GdkDisplay* display = gdk_display_get_default();
    if (!display || !GDK_IS_X11_DISPLAY(display))
        return false;
    GdkScreen* screen = gdk_display_get_default_screen(display);
    const std::string selection =
        "_NET_SYSTEM_TRAY_S" + std::to_string(gdk_x11_screen_get_screen_number(screen));
    Display* xdisplay = gdk_x11_display_get_xdisplay(display);
    return XGetSelectionOwner(xdisplay, XInternAtom(xdisplay, selection.c_str(), False)) != None;
}

void pop_up_menu(GtkStatusIcon* icon, guint button, guint32 time, AppIndicator* indicator) {
    GtkMenu* menu = app_indicator_get_menu(indicator);
    if (!menu)
        return;
    gtk_menu_popup(menu, nullptr, nullptr, gtk_status_icon_position_menu, icon, button, time);
}

void on_status_icon_activate(GtkStatusIcon* icon, gpointer data) {
    pop_up_menu(icon, 1, gtk_get_current_event_time(), static_cast<AppIndicator*>(data));
}

void on_status_icon_popup(GtkStatusIcon* icon, guint button, guint time, gpointer data) {
    pop_up_menu(icon, button, time, static_cast<AppIndicator*>(data));
}

GtkStatusIcon* make_status_icon(AppIndicator* indicator) {
    const TrayIndicatorOptions& options = options_of(indicator);
    GtkStatusIcon* icon = gtk_status_icon_new();
    gtk_status_icon_set_name(icon, options.id.c_str());
    gtk_status_icon_set_title(icon, options.tooltip.c_str());
    gtk_status_icon_set_tooltip_text(icon, options.tooltip.c_str());
    if (!options.icon_file.empty())
        gtk_status_icon_set_from_file(icon, options.icon_file.c_str());
    g_signal_connect(icon, "activate", G_CALLBACK(&on_status_icon_activate), indicator);
    g_signal_connect(icon, "popup-menu", G_CALLBACK(&on_status_icon_popup), indicator);
    gtk_status_icon_set_visible(icon, TRUE);
    if (!system_tray_present() && options.on_no_tray)
        options.on_no_tray();
    return icon;
}

void remove_status_icon(AppIndicator* indicator, GtkStatusIcon* icon) {
    g_signal_handlers_disconnect_by_data(icon, indicator);
    gtk_status_icon_set_visible(icon, FALSE);
    g_object_unref(icon);
}

} // namespace

AppIndicator* make_tray_indicator(TrayIndicatorOptions options) {
    // The indicator gets the session bus and watches the tray host's name in two steps that
    // both start it connecting, and it makes its proxy for the host with the connection the
    // first step stores. When the host's name is answered before that step has ended (a
    // loaded machine) it registers nowhere and never falls back to the system tray: no icon
    // at all. With the connection up before the indicator exists, both steps end at once,
    // before the event loop runs, and the host's answer (a round trip started by the loop)
    // comes after them.
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    auto* indicator = static_cast<AppIndicator*>(
        g_object_new(noltbox_tray_indicator_get_type(), "id", options.id.c_str(), "category",
                     "ApplicationStatus", "icon-name", "", nullptr));
    if (bus)
        g_object_set_data_full(G_OBJECT(indicator), "noltbox-session-bus", bus, g_object_unref);
    auto owned = std::make_unique<TrayIndicatorOptions>(std::move(options));
    g_object_set_data_full(G_OBJECT(indicator), options_key, owned.release(), [](gpointer data) {
        std::unique_ptr<TrayIndicatorOptions>(static_cast<TrayIndicatorOptions*>(data));
    });
    return indicator;
}

} // namespace noltbox

static void noltbox_tray_indicator_class_init(NoltboxTrayIndicatorClass* klass) {
    klass->parent_class.fallback = &noltbox::make_status_icon;
    klass->parent_class.unfallback = &noltbox::remove_status_icon;
}

static void noltbox_tray_indicator_init(NoltboxTrayIndicator*) {}
