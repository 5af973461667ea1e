/*
 * Wires the tray, window, page bridge and engine supervisor into one object that the UI drives
 * through the handlers from ui_handlers(). Page messages are decoded, routed to registered
 * commands and answered through the UI queue. Events emitted from any thread are posted the same
 * way, so the page gets answers and events in the order the shell produced them. Setup builds the
 * tray, may hide the window, tries to start the engine and then runs the hook given to
 * on_setup_done. The tray's quit and exit_now begin the bounded quit before anything else.
 */
#include "app/application.h"

#include "app/tray_menu.h"
#include "commands/bridge_protocol.h"
#include "commands/engine_commands.h"
#include "config/content_policy.h"
#include "config/icons.h"
#include "config/languages.h"
#include "config/page_address.h"

namespace noltbox {

namespace {

// The "update" item's text, set from any thread through the UI queue.
class PostedTrayItem : public TrayItemText {
  public:
    explicit PostedTrayItem(Ui& ui) : ui_(ui) {}
    // The lambda keeps a reference to the Ui, so the Ui must outlive every posted label change;
    // the text is moved in and applied on the UI thread.
    void set_text(std::string text) override {
        ui_.post(
            [&ui = ui_, text = std::move(text)] { ui.set_tray_item_label(update_item, text); });
    }

  private:
    Ui& ui_;
};

} // namespace

// Members are built in declaration order: environment_ is moved in before supervisor_ and
// builtins_ read its functions and login, and engine_ and events_ exist before the objects that
// hold them. The supervisor gets this object as its PumpEffects.
Application::Application(const ApplicationConfig& config, Ui& ui, ProcessLauncher& launcher,
                         PageFileTable page, AppEnvironment environment)
    : config_(config), ui_(ui), environment_(std::move(environment)),
      supervisor_(engine_,
                  SupervisorDeps{launcher, *this, environment_.locate_engine, environment_.wait}),
      page_files_(page),
      router_(page_access_list(config.window.label)), builtins_{std::string(config.version),
                                                                events_, environment_.login} {
    register_engine_commands(router_, engine_, supervisor_, lifecycle_tasks_);
    register_builtin_commands(router_, builtins_);
}

// Every handler captures this, so the Application must outlive the UI that calls them.
UiHandlers Application::ui_handlers() {
    UiHandlers handlers;
    handlers.on_close_requested = [this] { return on_close_requested(); };
    handlers.on_tray_item = [this](std::string_view id) { on_tray_menu_event(id); };
    handlers.on_tray_unavailable = [this] { on_tray_unavailable(); };
    handlers.serve_page = [this](std::string_view address) { return serve_page(address); };
    handlers.allow_navigation = [this](std::string_view address) {
        return allow_navigation(address);
    };
    handlers.on_page_message = [this](const PageMessage& message) { on_page_message(message); };
    handlers.on_page_process_ended = [this](std::string_view reason) {
        return on_page_process_ended(reason);
    };
    handlers.on_page_replaced = [this] { on_page_replaced(); };
    return handlers;
}

std::expected<void, std::string> Application::setup() {
    TrayDescription tray{std::string(tray_id), std::string(tray_tooltip),
                         tray_items(prefers_japanese()), embedded_icon_png()};
    // A tray that cannot be made is the only error setup returns; a failed engine start is only
    // recorded in engine_.last_error, and setup still succeeds.
    if (auto made = ui_.create_tray(tray); !made)
        return std::unexpected(made.error());
    if (has_hidden_flag(environment_.arguments))
        ui_.hide_window();
    if (auto started = supervisor_.start_engine(); !started)
        engine_.last_error.set(started.error());
    // The setup-done hook runs last, after the engine start was tried; when none was set it is
    // skipped.
    if (setup_done_)
        setup_done_();
    return {};
}

void Application::on_exit() {
    // The lifecycle worker stops first so no page restart can begin; then the instance is given up
    // and the engine stopped.
    lifecycle_tasks_.stop();
    give_up_instance();
    supervisor_.stop_engine();
}

void Application::on_second_instance() {
    show_main_window();
}

void Application::on_tray_menu_event(std::string_view item_id) {
    if (item_id == open_item) {
        show_main_window_now();
    } else if (item_id == update_item) {
        // With no update action set, the item only shows the window.
        if (tray_update_action_)
            tray_update_action_();
        else
            show_main_window_now();
    } else if (item_id == quit_item) {
        begin_quit(0);           // a start from now on waits for this program to end
        lifecycle_tasks_.stop(); // a restart from the page never follows the quit's stop
        supervisor_.stop_engine();
        ui_.quit(0);
    }
}

void Application::on_tray_unavailable() {
    show_main_window_now();
}

bool Application::on_close_requested() {
    // Closing only hides the window; the program keeps running behind the tray.
    ui_.hide_window();
    return true;
}

PageResponse Application::serve_page(std::string_view address) const {
    auto path = local_page_path(config_, address);
    auto served = path ? page_files_.serve(*path) : std::nullopt;
    // An address with no local path, or a path not in the page files, gets a plain 404.
    if (!served)
        return PageResponse{404, "text/plain", "not found", {}};
    PageResponse response{
        200, std::string(content_type_for(served->key)), std::move(served->content), {}};
    // HTML alone gets a Content-Security-Policy, built from the configured policy and the digests
    // recorded for that file.
    if (is_html(response.content_type))
        response.headers.emplace_back(
            "Content-Security-Policy",
            policy_for_html(config_.content_security_policy, page_files_.digests_for(served->key)));
    return response;
}

bool Application::allow_navigation(std::string_view address) const {
    return is_local_page_address(config_, address);
}

void Application::on_page_message(const PageMessage& message) {
    auto call = decode_page_call(message.text);
    // A message that does not decode at all is dropped with no answer.
    if (!call)
        return;
    CommandContext context{
        call->token, CallOrigin{is_local_page_address(config_, message.page_address),
                                message.page_address, message.window_label, message.webview_label}};
    // Answers travel through the UI queue like events, so the page gets both in the order the
    // shell produced them.
    ReplyFn reply = [this, token = call->token, id = call->call](CommandResult result) {
        // The answer text is built on the calling thread and only its delivery is posted.
        ui_.post([this, text = reply_message(token, id, result)] { ui_.deliver_to_page(text); });
    };
    // A call that carries a decode error is refused with that error and never reaches the router.
    if (call->decode_error) {
        reply(std::unexpected(*call->decode_error));
        return;
    }
    router_.dispatch(context, call->command, call->args, std::move(reply));
}

bool Application::on_page_process_ended(std::string_view reason) {
    // Subscriptions are dropped whether or not the page reloads. With three reloads allowed in the
    // last minute, a fourth returns false and the log line says the page is not loaded again.
    events_.forget_page();
    const bool reload = page_reloads_.allow(PageReloadLimit::Clock::now());
    std::string line = "noltbox: the page's web process ended (" + std::string(reason) + "); ";
    line += reload ? "loading the page again"
                   : "it ended too often within a minute, the page is not loaded again";
    // Without a log writer the line is dropped.
    if (environment_.write_log_line)
        environment_.write_log_line(line);
    return reload;
}

void Application::on_page_replaced() {
    events_.forget_page();
}

void Application::on_tray_update(std::function<void()> action) {
    tray_update_action_ = std::move(action);
}

std::shared_ptr<TrayItemText> Application::update_tray_item() {
    return std::make_shared<PostedTrayItem>(ui_);
}

void Application::on_setup_done(std::function<void()> start) {
    setup_done_ = std::move(start);
}

void Application::post_to_ui(std::function<void()> task) {
    ui_.post(std::move(task));
}

void Application::emit(std::string event, nlohmann::json payload) {
    ui_.post([this, event = std::move(event), payload = std::move(payload)] {
        // Subscribers are read when the posted task runs, not when emit is called; each one gets
        // its own message with its token and handler.
        for (const auto& subscriber : events_.subscribers(event))
            ui_.deliver_to_page(
                event_message(subscriber.token, subscriber.handler, event, payload));
    });
}

void Application::emit_engine_event(nlohmann::json payload) {
    emit("engine", std::move(payload));
}

void Application::show_main_window() {
    ui_.post([this] { show_main_window_now(); });
}

void Application::show_main_window_now() {
    // Each step is tried even when the one before it failed.
    ui_.show_window();
    ui_.unminimize_window();
    ui_.focus_window();
}

bool Application::prefers_japanese() const {
    return noltbox::prefers_japanese(environment_.languages);
}

std::expected<void, std::string>
Application::with_engine_stopped(const std::function<bool()>& between) {
    return supervisor_.with_engine_stopped(between);
}

void Application::give_up_instance() {
    if (environment_.give_up_instance)
        environment_.give_up_instance();
}

void Application::begin_quit(int exit_code) {
    // The quit bound is armed before the instance is given up, so a start that now waits for this
    // program never waits past the bound.
    if (environment_.bound_quit)
        environment_.bound_quit(exit_code);
    give_up_instance();
}

void Application::exit_now(int exit_code) {
    // The installer may start the program again at once. This runs inside the install step,
    // which holds the engine's lifecycle: a page restart waiting for it is not waited for.
    begin_quit(exit_code);
    environment_.exit_process(exit_code);
    std::abort(); // exit_process does not return
}

} // namespace noltbox
