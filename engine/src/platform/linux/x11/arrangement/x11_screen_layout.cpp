/*
 * Reads the screen's RandR size range, current size, active CRTCs and monitors into a
 * ScreenLayout, and writes a target layout back to the server. apply_screen_layout takes its steps
 * from layout_steps in a fixed order: grow the screen, move CRTCs, reset client monitors, then
 * shrink the screen. LayoutWriter sends each request and syncs through an XErrorTrap, so a refusal
 * is tied to that step. Before each step, an undo is pushed to UndoList; any failure replays the
 * list in reverse to put the current layout back.
 */
#include "platform/linux/x11/arrangement/x11_screen_layout.h"

#include "core/log.h"
#include "platform/linux/x11/x11_monitor_naming.h"
#include "platform/linux/x11/x11_objects.h"

#include <X11/extensions/Xrandr.h>
#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace nolt::x11 {

namespace {

using Resources = std::unique_ptr<XRRScreenResources, ResourcesFreer>;

std::vector<CrtcPlace> read_crtcs(Display* display, XRRScreenResources* resources) {
    std::vector<CrtcPlace> crtcs;
    for (int c = 0; c < resources->ncrtc; ++c) {
        std::unique_ptr<XRRCrtcInfo, CrtcInfoFreer> info(
            XRRGetCrtcInfo(display, resources, resources->crtcs[c]));
        // CRTCs without a mode are off and are left out, so a CrtcPlace index counts only active
        // CRTCs. layout_steps and the undo closures index current and target by the same numbers,
        // so both lists must come from one read.
        if (!info || info->mode == None)
            continue;
        CrtcPlace crtc{
            .id = resources->crtcs[c],
            .rect = {info->x, info->y, static_cast<std::int32_t>(info->width),
                     static_cast<std::int32_t>(info->height)},
            .mode = info->mode,
            .rotation = info->rotation,
            .outputs = {},
        };
        crtc.outputs.assign(info->outputs, info->outputs + info->noutput);
        crtcs.push_back(std::move(crtc));
    }
    return crtcs;
}

std::vector<LayoutMonitor> read_monitors(Display* display, XRRScreenResources* resources) {
    std::vector<LayoutMonitor> monitors;
    int count = 0;
    std::unique_ptr<XRRMonitorInfo, MonitorsFreer> infos(
        XRRGetMonitors(display, DefaultRootWindow(display), True, &count));
    if (!infos)
        return monitors;
    for (int i = 0; i < count; ++i) {
        const XRRMonitorInfo& info = infos.get()[i];
        // listed is true only when randr_monitor_device_name can name the monitor; the planner
        // prefers such monitors when it picks the desktop origin.
        LayoutMonitor monitor{
            .name = info.name,
            .rect = {info.x, info.y, info.width, info.height},
            .width_mm = info.mwidth,
            .height_mm = info.mheight,
            .primary = info.primary != 0,
            .automatic = info.automatic != 0,
            .listed = randr_monitor_device_name(display, info, resources).has_value(),
            .outputs = {},
        };
        monitor.outputs.assign(info.outputs, info.outputs + info.noutput);
        monitors.push_back(std::move(monitor));
    }
    return monitors;
}

// The requests of a change, each sent and checked on its own, so a failure is known to the step.
class LayoutWriter {
  public:
    // current_ is held by reference, so the layout passed in must outlive the writer; set_size
    // takes its millimetres and current size from it.
    LayoutWriter(Display* display, const ScreenLayout& current, XRRScreenResources* resources)
        : display_(display), root_(DefaultRootWindow(display)), current_(current),
          resources_(resources), trap_(display) {}

    bool set_size(ScreenExtent size) {
        // Keep the pixel density the server reports; it refuses a size of 0 mm.
        const auto millimetres = [](std::int32_t mm, std::int32_t pixels, std::int32_t now) {
            // Example: at 1920 px and 508 mm, a 3840 px width gives 508 * 3840 / 1920 = 1016 mm.
            // With no current width the value is pixels / 4, and the result is never below 1.
            const std::int64_t scaled = now > 0 ? std::int64_t{mm} * pixels / now : pixels / 4;
            return static_cast<int>(std::max<std::int64_t>(scaled, 1));
        };
        XRRSetScreenSize(display_, root_, size.width, size.height,
                         millimetres(current_.width_mm, size.width, current_.size.width),
                         millimetres(current_.height_mm, size.height, current_.size.height));
        // XRRSetScreenSize reports nothing itself, so the sync in checked is the only way to learn
        // of a refusal.
        return checked(fmt::format("screen size {}x{}", size.width, size.height));
    }

    bool place_crtc(const CrtcPlace& crtc) {
        // The outputs are copied into an RROutput array, the type XRRSetCrtcConfig takes.
        std::vector<RROutput> outputs(crtc.outputs.begin(), crtc.outputs.end());
        const Status status = XRRSetCrtcConfig(display_, resources_, crtc.id, CurrentTime,
                                               crtc.rect.x, crtc.rect.y, crtc.mode, crtc.rotation,
                                               outputs.data(), static_cast<int>(outputs.size()));
        const bool sent =
            checked(fmt::format("CRTC {:#x} at +{}+{}", crtc.id, crtc.rect.x, crtc.rect.y));
        if (sent && status != RRSetConfigSuccess)
            log_error(fmt::format("the X server refused the CRTC {:#x} at +{}+{} (status {})",
                                  crtc.id, crtc.rect.x, crtc.rect.y, status));
        // Both must hold: no protocol error at the sync, and a success status in the request's own
        // reply.
        return sent && status == RRSetConfigSuccess;
    }

    // Deletes the client monitors from `first` on and sets them again as `monitors` has them.
    bool reset_monitors(const std::vector<LayoutMonitor>& monitors, std::size_t first) {
        for (std::size_t i = first; i < monitors.size(); ++i) {
            // Only names the server still lists, active or not (False), are deleted, so no delete
            // is sent for a name it does not know.
            if (!monitors[i].automatic && is_shown(monitors[i].name))
                XRRDeleteMonitor(display_, root_, monitors[i].name);
        }
        bool allocated = true;
        for (std::size_t i = first; i < monitors.size(); ++i) {
            // set_monitor is called for every monitor even after one fails; allocated only records
            // whether every allocation worked. The deletes and sets are all checked together by
            // one sync.
            if (!monitors[i].automatic)
                allocated = set_monitor(monitors[i]) && allocated;
        }
        return checked("the client monitors") && allocated;
    }

  private:
    bool is_shown(std::uint64_t name) {
        int count = 0;
        std::unique_ptr<XRRMonitorInfo, MonitorsFreer> infos(
            XRRGetMonitors(display_, root_, False, &count));
        for (int i = 0; infos && i < count; ++i) {
            if (infos.get()[i].name == name)
                return true;
        }
        return false;
    }

    bool set_monitor(const LayoutMonitor& monitor) {
        XRRMonitorInfo* info =
            XRRAllocateMonitor(display_, static_cast<int>(monitor.outputs.size()));
        if (info == nullptr)
            return false;
        info->name = monitor.name;
        info->primary = monitor.primary ? True : False;
        // Always False: what is set here is always a client monitor, even if the source was marked
        // otherwise.
        info->automatic = False;
        info->x = monitor.rect.x;
        info->y = monitor.rect.y;
        info->width = monitor.rect.width;
        info->height = monitor.rect.height;
        info->mwidth = monitor.width_mm;
        info->mheight = monitor.height_mm;
        for (std::size_t o = 0; o < monitor.outputs.size(); ++o)
            info->outputs[o] = monitor.outputs[o];
        XRRSetMonitor(display_, root_, info);
        XFree(info);
        return true;
    }

    bool checked(const std::string& what) {
        // A refusal by the server since the previous check shows up in trap_.sync's result; its
        // codes are logged and the step counts as failed.
        auto error = trap_.sync();
        if (!error)
            return true;
        log_error(fmt::format("the X server refused {} (error {}, request {}.{})", what,
                              error->error_code, error->request_code, error->minor_code));
        return false;
    }

    Display* display_;
    Window root_;
    const ScreenLayout& current_;
    XRRScreenResources* resources_;
    XErrorTrap trap_;
};

// Steps made so far, undone last first.
class UndoList {
  public:
    void push(std::function<bool()> undo) { undo_.push_back(std::move(undo)); }
    void run() {
        bool restored = true;
        for (auto undo = undo_.rbegin(); undo != undo_.rend(); ++undo)
            restored = (*undo)() && restored;
        if (!restored)
            log_error("the screen layout could not be wholly restored");
        // Clearing keeps a second run from replaying the same undos.
        undo_.clear();
    }

  private:
    std::vector<std::function<bool()>> undo_;
};

} // namespace

std::optional<ScreenLayout> read_screen_layout(Display* display) {
    const Window root = DefaultRootWindow(display);
    ScreenLayout layout;
    // If the size-range query fails, the whole layout is absent, not partly filled.
    if (!XRRGetScreenSizeRange(display, root, &layout.min_size.width, &layout.min_size.height,
                               &layout.max_size.width, &layout.max_size.height))
        return std::nullopt;
    const auto screen = current_screen_size(display);
    if (!screen)
        return std::nullopt;
    layout.size = {screen->width, screen->height};
    layout.width_mm = screen->width_mm; // only the density is used
    layout.height_mm = screen->height_mm;
    // The Current variant returns the configuration the server already knows, without probing
    // outputs.
    Resources resources(XRRGetScreenResourcesCurrent(display, root));
    if (!resources)
        return std::nullopt;
    layout.crtcs = read_crtcs(display, resources.get());
    layout.monitors = read_monitors(display, resources.get());
    return layout;
}

std::expected<void, std::int32_t> apply_screen_layout(Display* display, const ScreenLayout& current,
                                                      const ScreenLayout& target) {
    // Resources are read again because place_crtc needs them. The caller's server grab is what
    // keeps them matching `current`.
    Resources resources(XRRGetScreenResourcesCurrent(display, DefaultRootWindow(display)));
    if (!resources)
        return std::unexpected(change_failed);
    const LayoutSteps steps = layout_steps(current, target);
    LayoutWriter writer(display, current, resources.get());
    UndoList undo;
    auto fail = [&] {
        undo.run();
        return std::unexpected(change_failed);
    };

    // size tracks the screen as it is now. Example: from 1920x1200 to 2560x1080, the screen grows
    // to 2560x1200 and then shrinks to 2560x1080. On undo, the shrink undo restores 2560x1200
    // first, and the grow undo then restores 1920x1200.
    ScreenExtent size = current.size;
    if (steps.grow_to) {
        // Each undo is pushed before its step, so a step that fails part way is put back too.
        undo.push([&writer, before = size] { return writer.set_size(before); });
        if (!writer.set_size(*steps.grow_to))
            return fail();
        size = *steps.grow_to;
    }
    for (std::size_t crtc : steps.moved_crtcs) {
        // The undo puts the CRTC back as `current` has it, by the same index; `current` is
        // captured by reference and lives through this call.
        undo.push([&writer, &current, crtc] { return writer.place_crtc(current.crtcs[crtc]); });
        if (!writer.place_crtc(target.crtcs[crtc]))
            return fail();
    }
    if (steps.first_reset) {
        const std::size_t first = *steps.first_reset;
        // The undo resets the same range from `current`. The names are the same in both lists, so
        // the moved monitors are deleted and set again at their old places.
        undo.push(
            [&writer, &current, first] { return writer.reset_monitors(current.monitors, first); });
        if (!writer.reset_monitors(target.monitors, first))
            return fail();
    }
    if (steps.shrink_to) {
        undo.push([&writer, before = size] { return writer.set_size(before); });
        if (!writer.set_size(*steps.shrink_to))
            return fail();
    }
    // Success leaves the undo list unused; it is dropped without running.
    return {};
}

} // namespace nolt::x11
