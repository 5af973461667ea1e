/*
 * Starts a private Xvfb server and issues the X requests the tests need. XvfbServer spawns Xvfb
 * with -displayfd pointing at the write end of a pipe, reads back the display number the server
 * writes there, and exports it as DISPLAY. Its destructor unsets DISPLAY, terminates the process
 * and reaps it. XClient opens its own connection to a display and wraps RandR monitor, XTest
 * pointer and button, cursor and drawing requests, each followed by XSync so the server has
 * processed it before the call returns.
 */
#include "xvfb_fixture.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xrandr.h>

#include <cstdlib>
#include <filesystem>

#include <fcntl.h>

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// Declared here so posix_spawn can hand Xvfb the test process's own environment.
extern char** environ;

namespace nolt::test {

namespace {

// Reads until a newline arrives, read() reports EOF or an error, or poll waits 15 s without data,
// then returns the text before the first newline; for example, input "99\n" gives "99". Without a
// newline it returns an empty string.
std::string read_display_number(int fd) {
    std::string text;
    pollfd waiter{fd, POLLIN, 0};
    // The 15000 ms timeout applies to each poll call, so the wait starts over after every chunk.
    while (text.find('\n') == std::string::npos && poll(&waiter, 1, 15000) > 0) {
        // Reads in small pieces until a newline shows up; any bytes after the newline are dropped.
        char buffer[16];
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got <= 0)
            break;
        text.append(buffer, static_cast<std::size_t>(got));
    }
    if (text.empty() || text.find('\n') == std::string::npos)
        return "";
    return text.substr(0, text.find('\n'));
}

// Casts the void* that the header stores back to the Xlib Display it holds.
Display* display_of(void* display) {
    return static_cast<Display*>(display);
}

} // namespace

// Any failure returns early with name_ empty, so ready() is false. When the process started but no
// number arrived, pid_ is still set, so the destructor still stops it.
XvfbServer::XvfbServer(int width, int height) {
    if (!std::filesystem::exists("/usr/bin/Xvfb"))
        return;
    int fds[2];
    if (pipe(fds) != 0)
        return;
    // Xvfb writes its display number to this descriptor number, which the child inherits because
    // pipe() leaves it open across exec.
    const std::string fd_text = std::to_string(fds[1]);
    // For example, 1920 and 1080 give "1920x1080x24", which makes screen 0 24 bits deep.
    const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    const char* argv[] = {"/usr/bin/Xvfb", "-displayfd", fd_text.c_str(), "-noreset",
                          "-nolisten",     "tcp",        "-screen",       "0",
                          screen.c_str(),  nullptr};
    // In the child the read end is closed and stdout and stderr go to /dev/null, while the write
    // end stays open for -displayfd.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const int spawned =
        posix_spawn(&pid_, argv[0], &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent closes its copy of the write end, so if Xvfb exits, read() sees EOF instead of
    // waiting out the timeout.
    close(fds[1]);
    if (spawned != 0) {
        // Reset so the destructor does not signal whatever pid posix_spawn left behind.
        pid_ = -1;
        close(fds[0]);
        return;
    }
    const std::string number = read_display_number(fds[0]);
    close(fds[0]);
    if (number.empty())
        return;
    name_ = ":" + number;
    // Overwrites any existing DISPLAY so code under test connects to this server.
    setenv("DISPLAY", name_.c_str(), 1);
}

// DISPLAY is unset only when this object set it. SIGTERM is followed by waitpid so the child is
// reaped.
XvfbServer::~XvfbServer() {
    if (!name_.empty())
        unsetenv("DISPLAY");
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
}

// XOpenDisplay returns null on failure. Only the destructor checks for that; the request methods
// need a live connection.
XClient::XClient(const std::string& display) : display_(XOpenDisplay(display.c_str())) {}

XClient::~XClient() {
    if (display_ != nullptr)
        XCloseDisplay(display_of(display_));
}

// Sets one RandR monitor on the root window from the test's description. It returns false only if
// allocating the monitor record fails.
bool XClient::set_monitor(const TestMonitor& monitor) {
    Display* display = display_of(display_);
    const Window root = DefaultRootWindow(display);
    // Makes room for exactly one output when with_output is set, and for none otherwise.
    XRRMonitorInfo* info = XRRAllocateMonitor(display, monitor.with_output ? 1 : 0);
    if (info == nullptr)
        return false;
    // With only_if_exists False, the name atom is created if it does not exist yet.
    info->name = XInternAtom(display, monitor.name.c_str(), False);
    info->primary = monitor.primary;
    info->x = monitor.x;
    info->y = monitor.y;
    info->width = monitor.width;
    info->height = monitor.height;
    info->mwidth = monitor.width_mm;
    info->mheight = monitor.height_mm;
    if (monitor.with_output) {
        XRRScreenResources* resources = XRRGetScreenResourcesCurrent(display, root);
        // Takes the screen's first output, or 0 (None) when the screen has no outputs.
        info->outputs[0] = resources->noutput > 0 ? resources->outputs[0] : 0;
        XRRFreeScreenResources(resources);
    }
    XRRSetMonitor(display, root, info);
    XRRFreeMonitors(info);
    XSync(display, False);
    return true;
}

// Removes a monitor by its name atom. Passing False interns the atom even if no such monitor was
// ever set.
void XClient::delete_monitor(const std::string& name) {
    Display* display = display_of(display_);
    XRRDeleteMonitor(display, DefaultRootWindow(display),
                     XInternAtom(display, name.c_str(), False));
    XSync(display, False);
}

void XClient::move_pointer(int x, int y) {
    Display* display = display_of(display_);
    // An XTest motion with absolute root coordinates and no delay, so the server treats it as
    // device input.
    XTestFakeMotionEvent(display, DefaultScreen(display), x, y, 0);
    XSync(display, False);
}

void XClient::warp_pointer(int x, int y) {
    Display* display = display_of(display_);
    // With src_w None the pointer warps to absolute root coordinates, whatever window it is in.
    XWarpPointer(display, None, DefaultRootWindow(display), 0, 0, 0, 0, x, y);
    XSync(display, False);
}

bool XClient::grab_pointer() {
    Display* display = display_of(display_);
    // Grabs on the root with owner_events False. The grab stays active until it is released or
    // this connection closes. The result is true only for GrabSuccess.
    const int grabbed = XGrabPointer(display, DefaultRootWindow(display), False,
                                     ButtonPressMask | ButtonReleaseMask | PointerMotionMask,
                                     GrabModeAsync, GrabModeAsync, None, None, CurrentTime);
    XSync(display, False);
    return grabbed == GrabSuccess;
}

void XClient::hold_button_over_window(int x, int y, int width, int height) {
    Display* display = display_of(display_);
    XSetWindowAttributes attributes{};
    attributes.event_mask = ButtonPressMask | ButtonReleaseMask;
    // An InputOnly window needs border width 0 and depth 0. It selects only button events so the
    // press is delivered to it.
    const Window window = XCreateWindow(display, DefaultRootWindow(display), x, y,
                                        static_cast<unsigned>(width), static_cast<unsigned>(height),
                                        0, 0, InputOnly, CopyFromParent, CWEventMask, &attributes);
    // Mapping and raising puts the window on top, so a press with the pointer inside the region
    // goes to it and starts the implicit grab.
    XMapRaised(display, window);
    // Presses Button1 where the pointer already is; this call does not move the pointer.
    XTestFakeButtonEvent(display, Button1, True, 0);
    XSync(display, False);
}

void XClient::release_button() {
    Display* display = display_of(display_);
    XTestFakeButtonEvent(display, Button1, False, 0);
    XSync(display, False);
}

void XClient::set_root_cursor(const TestCursor& cursor) {
    Display* display = display_of(display_);
    const Window root = DefaultRootWindow(display);
    // Bitmaps: rows padded to whole bytes, the first pixel in the lowest bit.
    const int row_bytes = (cursor.width + 7) / 8;
    // `bits` is read row by row as width*height entries and turned into a one-bit-deep pixmap.
    auto bitmap = [&](const std::vector<bool>& bits) {
        std::vector<char> data(static_cast<std::size_t>(row_bytes * cursor.height), 0);
        for (int y = 0; y < cursor.height; ++y)
            for (int x = 0; x < cursor.width; ++x)
                if (bits[static_cast<std::size_t>(y * cursor.width + x)])
                    data[static_cast<std::size_t>(y * row_bytes + x / 8)] |=
                        static_cast<char>(1 << (x % 8));
        return XCreateBitmapFromData(display, root, data.data(),
                                     static_cast<unsigned>(cursor.width),
                                     static_cast<unsigned>(cursor.height));
    };
    // Widens each 8-bit channel to 16 bits by multiplying by 0x101: 0xFF becomes 0xFFFF and 0x80
    // becomes 0x8080.
    auto colour = [](std::uint32_t rgb) {
        XColor c{};
        c.red = static_cast<unsigned short>(((rgb >> 16) & 0xFF) * 0x101);
        c.green = static_cast<unsigned short>(((rgb >> 8) & 0xFF) * 0x101);
        c.blue = static_cast<unsigned short>((rgb & 0xFF) * 0x101);
        return c;
    };
    const Pixmap source = bitmap(cursor.source);
    const Pixmap mask = bitmap(cursor.mask);
    XColor foreground = colour(cursor.foreground);
    XColor background = colour(cursor.background);
    const Cursor made = XCreatePixmapCursor(display, source, mask, &foreground, &background,
                                            static_cast<unsigned>(cursor.hot_x),
                                            static_cast<unsigned>(cursor.hot_y));
    XDefineCursor(display, root, made);
    // The cursor and pixmaps can be freed right away because the root window keeps the defined
    // cursor in use.
    XFreeCursor(display, made);
    XFreePixmap(display, source);
    XFreePixmap(display, mask);
    XSync(display, False);
}

// bgrx must hold width*height*4 bytes: 32 bits per pixel with a stride of width*4, in the screen's
// default visual and depth.
void XClient::draw(int x, int y, int width, int height, const std::vector<std::uint8_t>& bgrx) {
    Display* display = display_of(display_);
    const int screen = DefaultScreen(display);
    XImage* image =
        XCreateImage(display, DefaultVisual(display, screen),
                     static_cast<unsigned>(DefaultDepth(display, screen)), ZPixmap, 0,
                     const_cast<char*>(reinterpret_cast<const char*>(bgrx.data())),
                     static_cast<unsigned>(width), static_cast<unsigned>(height), 32, width * 4);
    XPutImage(display, DefaultRootWindow(display), DefaultGC(display, screen), image, 0, 0, x, y,
              static_cast<unsigned>(width), static_cast<unsigned>(height));
    image->data = nullptr; // the pixels belong to the caller
    // Frees only the XImage structure now, because data was cleared above.
    XDestroyImage(image);
    XSync(display, False);
}

} // namespace nolt::test
