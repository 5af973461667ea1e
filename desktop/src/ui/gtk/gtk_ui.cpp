/*
 * Wraps one GTK window, holding a WebKit view, and an optional tray indicator behind the Ui
 * interface. create() opens the display, and open_window() builds the view, its page-scheme
 * handler, the injected script and the signal hookups. run() then blocks in the GTK loop until
 * quit(). Each GTK and WebKit signal lands in a static Impl callback that gets the Impl as user
 * data and forwards to the UiHandlers stored by open_window(). Other threads reach the UI thread
 * only through post(), whose tasks drain() runs in batches from an idle source.
 */
#include "ui/gtk/gtk_ui.h"

#include "ui/gtk/bridge_script.h"
#include "ui/gtk/tray_indicator.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <deque>
#include <fstream>
#include <map>
#include <mutex>

namespace noltbox {

// Its address is handed to GTK and WebKit as callback data, so it must stay in place, inside the
// unique_ptr, as long as the view, window or indicator can call back.
struct GtkUi::Impl {
    GtkUiOptions options;
    UiHandlers handlers;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    AppIndicator* indicator = nullptr;
    // std::less<> lets set_tray_item_label() look up a string_view without building a std::string.
    std::map<std::string, GtkWidget*, std::less<>> tray_items;
    int exit_code = 0;

    std::mutex queue_mutex; // guards the three below
    std::deque<std::function<void()>> queue;
    // True while one drain() source is pending, so a burst of post() calls adds only one idle
    // source.
    bool drain_scheduled = false;
    // Set by quit(); from then on post() drops every task.
    bool closed = false;

    static gboolean drain(gpointer data);
    static void serve(WebKitURISchemeRequest* request, gpointer data);
    static void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result,
                                  gpointer data);
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, gpointer data);
    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data);
    static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                          gpointer data);
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data);
    static void on_tray_activate(GtkMenuItem* item, gpointer data);
};

namespace {

std::string window_label(const GtkUiOptions& options) {
    return std::string(options.window.label);
}

// Returns null for empty input or bytes GdkPixbuf cannot decode. The stream only borrows the
// bytes, which is enough because decoding ends before it is released.
GdkPixbuf* pixbuf_from_png(std::span<const std::uint8_t> png) {
    if (png.empty())
        return nullptr;
    GInputStream* stream = g_memory_input_stream_new_from_data(png.data(), png.size(), nullptr);
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_stream(stream, nullptr, nullptr);
    g_object_unref(stream);
    return pixbuf;
}

// A reason not listed falls through to the generic text.
const char* termination_reason_text(WebKitWebProcessTerminationReason reason) {
    switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED:
        return "crashed";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
        return "exceeded memory limit";
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
        return "terminated by API";
    }
    return "unknown reason";
}

} // namespace

// Takes the whole queue under the lock and runs it unlocked, so a task may call post() itself.
// Since drain_scheduled is already false, such a task goes into a fresh batch with its own idle
// source rather than into this pass. G_SOURCE_REMOVE makes each source run once.
gboolean GtkUi::Impl::drain(gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    std::deque<std::function<void()>> batch;
    {
        std::lock_guard guard(impl->queue_mutex);
        batch.swap(impl->queue);
        impl->drain_scheduled = false;
    }
    for (auto& task : batch)
        task();
    return G_SOURCE_REMOVE;
}

// Answers each page-scheme request synchronously with what serve_page() returns for the full
// address. The body is copied with g_memdup2 because response is destroyed on return, and the
// stream frees that copy with g_free. Headers are appended in order, so a repeated name stays
// repeated.
void GtkUi::Impl::serve(WebKitURISchemeRequest* request, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    PageResponse response = impl->handlers.serve_page(webkit_uri_scheme_request_get_uri(request));
    const gsize size = response.body.size();
    GInputStream* stream = g_memory_input_stream_new_from_data(
        g_memdup2(response.body.data(), size), static_cast<gssize>(size), g_free);
    WebKitURISchemeResponse* reply =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
    webkit_uri_scheme_response_set_status(reply, static_cast<guint>(response.status), nullptr);
    webkit_uri_scheme_response_set_content_type(reply, response.content_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [name, value] : response.headers)
        soup_message_headers_append(headers, name.c_str(), value.c_str());
    webkit_uri_scheme_response_set_http_headers(reply, headers); // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, reply);
    g_object_unref(reply);
    g_object_unref(stream);
}

void GtkUi::Impl::on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result,
                                    gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    // Messages that are not strings never reach the handler.
    if (!jsc_value_is_string(value))
        return;
    gchar* text = jsc_value_to_string(value);
    // Null while the view has no address yet, which is passed on as an empty string.
    const gchar* address = webkit_web_view_get_uri(impl->view);
    PageMessage message{text, address ? address : "", window_label(impl->options),
                        window_label(impl->options)};
    g_free(text);
    impl->handlers.on_page_message(message);
}

gboolean GtkUi::Impl::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                       WebKitPolicyDecisionType type, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    // Only navigation and new-window decisions are judged below.
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE)
        return FALSE; // the default handling
    // No other window is ever opened; a navigation stays on the page's own address (a file
    // dropped on the window, for one, does not replace the page).
    auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(navigation);
    const gchar* address = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    // Returning TRUE in both branches tells WebKit the decision has been made here.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && address &&
        impl->handlers.allow_navigation(address)) {
        webkit_policy_decision_use(decision);
        return TRUE;
    }
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

gboolean GtkUi::Impl::on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    // TRUE keeps the window, and FALSE lets GTK go on to destroy it, so on_close_requested()
    // decides whether the close proceeds.
    return impl->handlers.on_close_requested() ? TRUE : FALSE;
}

void GtkUi::Impl::on_web_process_terminated(WebKitWebView*,
                                            WebKitWebProcessTerminationReason reason,
                                            gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    // The handler is optional. Without it, or when it returns false, the dead page is left as it
    // is.
    if (!impl->handlers.on_page_process_ended ||
        !impl->handlers.on_page_process_ended(termination_reason_text(reason)))
        return;
    // The start address, not the current one: a page that never finished loading has none.
    webkit_web_view_load_uri(impl->view, impl->options.start_address.c_str());
}

void GtkUi::Impl::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    // Committed: the new document is in place and the one before it can send nothing more.
    if (event == WEBKIT_LOAD_COMMITTED && impl->handlers.on_page_replaced)
        impl->handlers.on_page_replaced();
}

void GtkUi::Impl::on_tray_activate(GtkMenuItem* item, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    // The id is attached by create_tray() and lives as long as the item; an item without one is
    // ignored.
    const auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "item-id"));
    if (id)
        impl->handlers.on_tray_item(id);
}

std::expected<std::unique_ptr<GtkUi>, std::string> GtkUi::create(int& argc, char**& argv,
                                                                 GtkUiOptions options) {
    // argc and argv are taken by reference because gtk_init_check() removes the GTK options it
    // consumes from them.
    if (!gtk_init_check(&argc, &argv))
        return std::unexpected(std::string("cannot open the display"));
    g_set_application_name(std::string(options.window.title).c_str());
    auto impl = std::make_unique<Impl>();
    impl->options = std::move(options);
    return std::unique_ptr<GtkUi>(new GtkUi(std::move(impl)));
}

GtkUi::GtkUi(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

GtkUi::~GtkUi() = default;

void GtkUi::open_window(UiHandlers handlers) {
    Impl& impl = *impl_;
    // The handlers are stored first because every callback connected below reads them through
    // &impl.
    impl.handlers = std::move(handlers);
    const WindowConfig& config = impl.options.window;

    WebKitWebContext* context = webkit_web_context_new();
    std::vector<const gchar*> languages;
    for (const auto& language : impl.options.languages)
        languages.push_back(language.c_str());
    // WebKit takes a null-terminated array of C strings. These pointers borrow from
    // options.languages.
    languages.push_back(nullptr);
    webkit_web_context_set_preferred_languages(context, languages.data());
    // Sends every request on the page scheme to serve(). The next call marks the scheme as secure
    // for WebKit's security checks.
    webkit_web_context_register_uri_scheme(context, impl.options.page_scheme.c_str(), &Impl::serve,
                                           &impl, nullptr);
    webkit_security_manager_register_uri_scheme_as_secure(
        webkit_web_context_get_security_manager(context), impl.options.page_scheme.c_str());

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    g_signal_connect(content, "script-message-received::kivo", G_CALLBACK(&Impl::on_script_message),
                     &impl);
    webkit_user_content_manager_register_script_message_handler(content, "kivo");
    const std::string script = bridge_script();
    // Injected at document start and only into the top frame, so the bridge exists before any page
    // script runs and subframes do not get it.
    WebKitUserScript* user_script =
        webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, user_script);
    webkit_user_script_unref(user_script);

    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_developer_extras(settings, config.developer_tools);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);

    impl.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                             "user-content-manager", content, "settings", settings,
                                             nullptr));
    g_object_unref(settings);
    g_object_unref(content);
    g_object_unref(context);
    g_signal_connect(impl.view, "decide-policy", G_CALLBACK(&Impl::on_decide_policy), &impl);
    g_signal_connect(impl.view, "web-process-terminated",
                     G_CALLBACK(&Impl::on_web_process_terminated), &impl);
    g_signal_connect(impl.view, "load-changed", G_CALLBACK(&Impl::on_load_changed), &impl);

    impl.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* window = GTK_WINDOW(impl.window);
    gtk_window_set_title(window, std::string(config.title).c_str());
    gtk_window_set_default_size(window, config.width, config.height);
    // Only the minimum size counts, because GDK_HINT_MIN_SIZE is the only hint flag passed.
    GdkGeometry limits{};
    limits.min_width = config.min_width;
    limits.min_height = config.min_height;
    gtk_window_set_geometry_hints(window, nullptr, &limits, GDK_HINT_MIN_SIZE);
    gtk_window_set_resizable(window, config.resizable);
    gtk_window_set_decorated(window, config.decorations);
    gtk_window_set_skip_taskbar_hint(window, config.skip_taskbar);
    gtk_window_set_keep_above(window, config.always_on_top);
    // A missing or undecodable icon keeps the default, and the local reference is dropped once the
    // icon is set.
    if (GdkPixbuf* icon = pixbuf_from_png(impl.options.icon_png)) {
        gtk_window_set_icon(window, icon);
        g_object_unref(icon);
    }
    g_signal_connect(impl.window, "delete-event", G_CALLBACK(&Impl::on_delete), &impl);
    gtk_container_add(GTK_CONTAINER(impl.window), GTK_WIDGET(impl.view));
    // Loading starts even when the window stays hidden.
    webkit_web_view_load_uri(impl.view, impl.options.start_address.c_str());
    if (config.visible)
        gtk_widget_show_all(impl.window);
}

int GtkUi::run() {
    gtk_main();
    // Returns the code that quit() stored just before it stopped the loop.
    return impl_->exit_code;
}

// Callable from any thread. Only the queue is touched, under its lock, and the tasks run later in
// drain() on the loop's thread. The first post after a drain adds one idle source at default
// priority, and later posts join that pending batch.
void GtkUi::post(std::function<void()> task) {
    std::lock_guard guard(impl_->queue_mutex);
    if (impl_->closed)
        return;
    impl_->queue.push_back(std::move(task));
    if (!impl_->drain_scheduled) {
        impl_->drain_scheduled = true;
        g_idle_add_full(G_PRIORITY_DEFAULT, &Impl::drain, impl_.get(), nullptr);
    }
}

bool GtkUi::show_window() {
    // Each window call returns false until open_window() has made the window.
    if (!impl_->window)
        return false;
    gtk_widget_show_all(impl_->window);
    return true;
}

bool GtkUi::hide_window() {
    if (!impl_->window)
        return false;
    gtk_widget_hide(impl_->window);
    return true;
}

bool GtkUi::unminimize_window() {
    if (!impl_->window)
        return false;
    gtk_window_deiconify(GTK_WINDOW(impl_->window));
    return true;
}

bool GtkUi::focus_window() {
    if (!impl_->window)
        return false;
    gtk_window_present(GTK_WINDOW(impl_->window));
    return true;
}

std::expected<void, std::string> GtkUi::create_tray(const TrayDescription& description) {
    Impl& impl = *impl_;
    // The indicator takes an icon by file; the icon is written to the private folder.
    const std::string icon_name = "tray-" + description.id;
    const auto icon_file = impl.options.runtime_folder / (icon_name + ".png");
    bool icon_written = false;
    if (!description.icon_png.empty()) {
        std::ofstream out(icon_file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(description.icon_png.data()),
                  static_cast<std::streamsize>(description.icon_png.size()));
        out.close();
        // True only if writing and closing both succeeded. Otherwise the indicator gets an empty
        // file name and no icon is set below.
        icon_written = static_cast<bool>(out);
    }
    impl.indicator = make_tray_indicator(
        TrayIndicatorOptions{description.id, description.tooltip,
                             icon_written ? icon_file.string() : std::string(), [&impl] {
                                 if (impl.handlers.on_tray_unavailable)
                                     impl.handlers.on_tray_unavailable();
                             }});
    if (!impl.indicator)
        return std::unexpected(std::string("cannot make the tray icon"));
    if (icon_written) {
        app_indicator_set_icon_theme_path(impl.indicator, impl.options.runtime_folder.c_str());
        app_indicator_set_icon_full(impl.indicator, icon_name.c_str(), description.tooltip.c_str());
    }
    app_indicator_set_title(impl.indicator, description.tooltip.c_str());
    GtkWidget* menu = gtk_menu_new();
    if (!menu)
        return std::unexpected(std::string("cannot make the tray menu"));
    for (const auto& item : description.items) {
        GtkWidget* widget = gtk_menu_item_new_with_label(item.label.c_str());
        if (!widget)
            return std::unexpected("cannot make the menu item " + item.id);
        // The id copy belongs to the widget and is freed with it; on_tray_activate() reads it
        // back.
        g_object_set_data_full(G_OBJECT(widget), "item-id", g_strdup(item.id.c_str()), g_free);
        g_signal_connect(widget, "activate", G_CALLBACK(&Impl::on_tray_activate), &impl);
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), widget);
        gtk_widget_show(widget);
        // A repeated id maps to the last item with it, while every such item stays in the menu and
        // reports the same id.
        impl.tray_items.insert_or_assign(item.id, widget);
    }
    app_indicator_set_menu(impl.indicator, GTK_MENU(menu));
    app_indicator_set_status(impl.indicator, APP_INDICATOR_STATUS_ACTIVE);
    return {};
}

void GtkUi::set_tray_item_label(std::string_view item_id, std::string_view label) {
    auto found = impl_->tray_items.find(item_id);
    // Unknown ids are ignored. The label is copied because GTK needs a null-terminated string.
    if (found == impl_->tray_items.end())
        return;
    gtk_menu_item_set_label(GTK_MENU_ITEM(found->second), std::string(label).c_str());
}

void GtkUi::deliver_to_page(std::string_view message) {
    if (!impl_->view)
        return;
    // The message is inserted verbatim as the call's argument, so it must already be a JavaScript
    // expression. For example, {"n":1} runs as window.__kivoBridgeDeliver({"n":1}), and no result
    // is awaited.
    std::string script = "window.__kivoBridgeDeliver(";
    script += message;
    script += ");";
    webkit_web_view_evaluate_javascript(impl_->view, script.c_str(),
                                        static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
}

void GtkUi::quit(int exit_code) {
    {
        // The queue closes before the loop stops, so queued tasks are dropped and later post()
        // calls return at once.
        std::lock_guard guard(impl_->queue_mutex);
        impl_->closed = true;
        impl_->queue.clear();
    }
    impl_->exit_code = exit_code;
    gtk_main_quit();
}

} // namespace noltbox
