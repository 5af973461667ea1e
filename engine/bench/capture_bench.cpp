// Screen capture speed on a 1920 x 1080 Xvfb monitor whose picture changes every frame, with
// the mouse pointer over it (drawn into every picture), each figure against a reference
// measured in the same run, printed as ratios:
//   capture + conversion (CaptureSource) / capture alone + conversion alone   goal <= 1.2
//   engine CPU per captured NV12 frame / ffmpeg -f x11grab to NV12 at the same rate, with
//   its pointer drawing on (-draw_mouse 1)                                    goal <= 0.8
//   the same while the pointer moves 250 times a second during another client's pointer
//   grab (a drag, an open menu), when the server still reports each move   goal <= 0.8
// and, for the cost of following the pointer, the engine's CPU per frame while the pointer
// also moves 250 times a second, without and during a grab, against the same with the pointer
// still.
// Needs Xvfb and ffmpeg; build with -DCMAKE_BUILD_TYPE=Release.

#include "display/capture/capture_source.h"
#include "display/capture/monitor_resolvers.h"
#include "platform/clock.h"
#include "platform/linux/x11/capture/x11_pointer_tracker.h"
#include "platform/linux/x11/x11_display_configuration.h"
#include "platform/screen_capture.h"
#include "video/pixels/conversion.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xfixes.h>

#include <cmath>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

using namespace std::chrono_literals;
using Seconds = std::chrono::duration<double>;
constexpr int width = 1920;
constexpr int height = 1080;
constexpr int rate = 30;

// Inherits the caller's descriptors (the -displayfd pipe among them).
pid_t spawn(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const auto& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Xvfb on a display number it picks itself; DISPLAY set for the rest of the run.
pid_t start_xvfb() {
    int fds[2];
    if (pipe(fds) != 0)
        return -1;
    pid_t pid = spawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-noreset", "-nolisten", "tcp",
                       "-screen", "0", "1920x1080x24"});
    close(fds[1]);
    std::string text;
    pollfd waiter{fds[0], POLLIN, 0};
    char buffer[16];
    while (text.find('\n') == std::string::npos && poll(&waiter, 1, 15000) > 0) {
        ssize_t got = read(fds[0], buffer, sizeof buffer);
        if (got <= 0)
            break;
        text.append(buffer, static_cast<std::size_t>(got));
    }
    close(fds[0]);
    if (text.find('\n') == std::string::npos)
        return -1;
    // Appended rather than concatenated: g++ 12 at -O3 warns (-Wrestrict) about the latter.
    std::string name = ":";
    name.append(text, 0, text.find('\n'));
    setenv("DISPLAY", name.c_str(), 1);
    return pid;
}

// Draws a new picture onto the whole screen each time it is called.
class Painter {
  public:
    Painter() : display_(XOpenDisplay(nullptr)), pixels_(std::size_t(width) * height * 4) {}
    ~Painter() {
        if (image_ != nullptr) {
            image_->data = nullptr;
            XDestroyImage(image_);
        }
        XCloseDisplay(display_);
    }
    bool ok() const { return display_ != nullptr; }
    void paint() {
        ++frame_;
        for (std::size_t i = 0; i < pixels_.size(); i += 4) {
            pixels_[i] = static_cast<char>(i / 4 + frame_);
            pixels_[i + 1] = static_cast<char>(i / 4096 + 3 * frame_);
            pixels_[i + 2] = static_cast<char>(frame_);
        }
        const int screen = DefaultScreen(display_);
        if (image_ == nullptr)
            image_ = XCreateImage(display_, DefaultVisual(display_, screen), 24, ZPixmap, 0,
                                  pixels_.data(), width, height, 32, width * 4);
        XPutImage(display_, DefaultRootWindow(display_), DefaultGC(display_, screen), image_, 0, 0,
                  0, 0, width, height);
        XSync(display_, False);
    }

  private:
    Display* display_;
    std::vector<char> pixels_;
    XImage* image_ = nullptr;
    int frame_ = 0;
};

// CPU time of the calling thread: the machine may be busy with other work, which wall time
// would count.
double thread_cpu_seconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

struct Timings {
    double capture = 0;
    double conversion = 0;
    double both = 0;
};

Timings time_steps(nolt::MonitorResolver resolver, Painter& painter, int rounds) {
    Timings t;
    auto device = nolt::system_capture_device_factory()();
    auto capture = (*device)->start_capture(*resolver());
    auto staging = (*device)->create_staging((*capture)->item_size());
    nolt::VideoFrame target;
    target.width = width;
    target.height = height;
    target.nv12 = nolt::ByteBuffer(nolt::nv12_byte_size(width, height));
    (void)(*capture)->try_get_next_frame(); // the first frame comes without a change
    for (int i = 0; i < rounds; ++i) {
        painter.paint();
        const double start = thread_cpu_seconds();
        std::unique_ptr<nolt::CaptureFrame> frame;
        while (!(frame = (*capture)->try_get_next_frame()))
            std::this_thread::sleep_for(200us);
        (void)frame->copy_to(**staging);
        const double captured = thread_cpu_seconds();
        auto mapped = (*staging)->map();
        nolt::bgra_to_nv12({mapped->bytes, width, height, mapped->pitch}, target);
        const double converted = thread_cpu_seconds();
        t.capture += captured - start;
        t.conversion += converted - captured;
    }
    auto source = nolt::new_capture_source(resolver, nolt::system_capture_device_factory(),
                                           nolt::system_clock());
    (void)(*source)->configure(width, height, 1000);
    (void)(*source)->next_frame(100ms);
    for (int i = 0; i < rounds; ++i) {
        painter.paint();
        const double start = thread_cpu_seconds();
        (void)(*source)->next_frame(1s);
        t.both += thread_cpu_seconds() - start;
    }
    return t;
}

// Changes the picture `rate` times a second on a connection of its own until it goes away.
class PaintingThread {
  public:
    PaintingThread()
        : thread_([this] {
              Painter painter;
              auto next = std::chrono::steady_clock::now();
              while (!stop_) {
                  painter.paint();
                  next += std::chrono::microseconds(1000000 / rate);
                  std::this_thread::sleep_until(next);
              }
          }) {}
    ~PaintingThread() {
        stop_ = true;
        thread_.join();
    }

  private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Moves the pointer in a circle over the monitor 250 times a second, as a user's mouse would
// (XTest), on a connection of its own until it goes away.
class PointerMover {
  public:
    PointerMover()
        : thread_([this] {
              Display* display = XOpenDisplay(nullptr);
              auto next = std::chrono::steady_clock::now();
              for (int step = 0; !stop_; ++step) {
                  const double angle = step * 0.05;
                  XTestFakeMotionEvent(display, DefaultScreen(display),
                                       960 + int(300 * std::cos(angle)),
                                       540 + int(300 * std::sin(angle)), 0);
                  XFlush(display);
                  next += 4ms;
                  std::this_thread::sleep_until(next);
              }
              XCloseDisplay(display);
          }) {}
    ~PointerMover() {
        stop_ = true;
        thread_.join();
    }

  private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// An active grab of the pointer by a client of its own, as an open menu holds one.
class PointerGrab {
  public:
    PointerGrab() : display_(XOpenDisplay(nullptr)) {
        XGrabPointer(display_, DefaultRootWindow(display_), False,
                     ButtonPressMask | ButtonReleaseMask | PointerMotionMask, GrabModeAsync,
                     GrabModeAsync, None, None, CurrentTime);
        XSync(display_, False);
    }
    ~PointerGrab() { XCloseDisplay(display_); }
    PointerGrab(const PointerGrab&) = delete;
    PointerGrab& operator=(const PointerGrab&) = delete;

  private:
    Display* display_;
};

enum class PointerMotion { still, moving, moving_in_grab };

// CPU per read of what the capture learns of the pointer after a notice: its position (after
// a motion) and its image with the position (after an image change).
struct PointerReads {
    double position = 0;
    double image = 0;
};

PointerReads pointer_read_costs(int rounds) {
    Display* display = XOpenDisplay(nullptr);
    PointerReads reads;
    {
        nolt::X11PointerTracker tracker(display);
        tracker.start();
        double start = thread_cpu_seconds();
        for (int i = 0; i < rounds; ++i) {
            tracker.recheck_position();
            (void)tracker.update();
        }
        reads.position = (thread_cpu_seconds() - start) / rounds;
        XEvent notice{};
        int event_base = 0;
        int error_base = 0;
        XFixesQueryExtension(display, &event_base, &error_base);
        notice.type = event_base + XFixesCursorNotify;
        start = thread_cpu_seconds();
        for (int i = 0; i < rounds; ++i) {
            tracker.take_event(notice);
            (void)tracker.update();
        }
        reads.image = (thread_cpu_seconds() - start) / rounds;
    }
    XCloseDisplay(display);
    return reads;
}

// Puts the pointer on the captured monitor, still.
void place_pointer(int x, int y) {
    Display* display = XOpenDisplay(nullptr);
    XTestFakeMotionEvent(display, DefaultScreen(display), x, y, 0);
    XSync(display, False);
    XCloseDisplay(display);
}

// CPU of the capture thread per delivered frame, with the picture changing `rate` times a
// second on another connection (and the pointer moving, also during a grab, when asked).
double engine_cpu_per_frame(nolt::MonitorResolver resolver, double seconds,
                            PointerMotion motion = PointerMotion::still) {
    PaintingThread painting;
    std::optional<PointerGrab> grab;
    if (motion == PointerMotion::moving_in_grab)
        grab.emplace();
    std::optional<PointerMover> mover;
    if (motion != PointerMotion::still)
        mover.emplace();
    auto source = nolt::new_capture_source(resolver, nolt::system_capture_device_factory(),
                                           nolt::system_clock());
    (void)(*source)->configure(width, height, rate);
    int frames = 0;
    const double cpu_start = thread_cpu_seconds();
    const auto end = std::chrono::steady_clock::now() + Seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
        auto picture = (*source)->next_frame(50ms);
        if (picture && *picture)
            ++frames;
    }
    const double cpu = thread_cpu_seconds() - cpu_start;
    std::printf("engine frames         %8d in %.0f s%s\n", frames, seconds,
                motion == PointerMotion::still    ? ""
                : motion == PointerMotion::moving ? ", pointer moving"
                                                  : ", pointer moving during a grab");
    return frames > 0 ? cpu / frames : 0;
}

double ffmpeg_cpu_per_frame(double seconds) {
    PaintingThread painting;
    const int frames = int(seconds * rate);
    pid_t pid = spawn({"ffmpeg",      "-nostdin",
                       "-v",          "error",
                       "-f",          "x11grab",
                       "-framerate",  std::to_string(rate),
                       "-video_size", "1920x1080",
                       "-draw_mouse", "1",
                       "-i",          std::getenv("DISPLAY"),
                       "-frames:v",   std::to_string(frames),
                       "-pix_fmt",    "nv12",
                       "-f",          "rawvideo",
                       "-y",          "/dev/null"});
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    const double cpu = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                       double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    return cpu / frames;
}

} // namespace

int main() {
    pid_t xvfb = start_xvfb();
    if (xvfb <= 0) {
        std::printf("capture_bench: Xvfb is not available\n");
        return 0;
    }
    {
        auto configuration = nolt::new_x11_display_configuration();
        auto resolver = nolt::primary_monitor_resolver(configuration);
        place_pointer(700, 400);
        Painter painter;
        const int rounds = 60;
        Timings t = time_steps(resolver, painter, rounds);
        std::printf("capture alone         %8.3f ms CPU/frame\n", 1000 * t.capture / rounds);
        std::printf("conversion alone      %8.3f ms CPU/frame\n", 1000 * t.conversion / rounds);
        std::printf("capture + conversion  %8.3f ms CPU/frame\n", 1000 * t.both / rounds);
        const double engine = engine_cpu_per_frame(resolver, 5);
        const double ffmpeg = ffmpeg_cpu_per_frame(5);
        const double moving = engine_cpu_per_frame(resolver, 5, PointerMotion::moving);
        const double in_grab = engine_cpu_per_frame(resolver, 5, PointerMotion::moving_in_grab);
        place_pointer(700, 400);
        const PointerReads reads = pointer_read_costs(2000);
        std::printf("pointer position read %8.3f ms CPU (after a motion notice)\n",
                    1000 * reads.position);
        std::printf("pointer image read    %8.3f ms CPU (after an image change notice)\n",
                    1000 * reads.image);
        std::printf("engine CPU            %8.3f ms/frame at %d fps\n", 1000 * engine, rate);
        std::printf("engine CPU, pointer moving %3.3f ms/frame at %d fps\n", 1000 * moving, rate);
        std::printf("engine CPU, pointer moving during a grab %3.3f ms/frame at %d fps\n",
                    1000 * in_grab, rate);
        std::printf("ffmpeg x11grab CPU    %8.3f ms/frame at %d fps (pointer drawn)\n",
                    1000 * ffmpeg, rate);
        std::printf("ratio capture+conversion / (capture + conversion)  %.2f (goal <= 1.2)\n",
                    t.both / (t.capture + t.conversion));
        std::printf("ratio engine CPU / ffmpeg x11grab CPU               %.2f (goal <= 0.8)\n",
                    engine / ffmpeg);
        std::printf("ratio engine CPU, pointer moving during a grab / ffmpeg x11grab CPU  %.2f "
                    "(goal <= 0.8)\n",
                    in_grab / ffmpeg);
        std::printf("ratio engine CPU pointer moving / pointer still     %.2f\n", moving / engine);
        std::printf("ratio engine CPU pointer moving during a grab / pointer still  %.2f\n",
                    in_grab / engine);
    }
    kill(xvfb, SIGTERM);
    waitpid(xvfb, nullptr, 0);
    return 0;
}
