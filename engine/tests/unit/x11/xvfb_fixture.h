#pragma once
// An Xvfb server of a test's own: the server picks a free display number (-displayfd), so
// concurrent runs never collide, and -noreset keeps its RandR monitors when clients leave.
// Also the few X requests the tests make: RandR monitors, pointer moves and drawing.

#include <cstdint>
#include <string>
#include <vector>

#include <sys/types.h>

namespace nolt::test {

class XvfbServer {
  public:
    XvfbServer(int width = 1920, int height = 1080);
    ~XvfbServer();
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;

    bool ready() const { return !name_.empty(); }
    // ":N"; also put into DISPLAY while the server lives.
    const std::string& name() const { return name_; }

  private:
    std::string name_;
    pid_t pid_ = -1;
};

struct TestMonitor {
    std::string name;
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    int width_mm = 0;
    int height_mm = 0;
    bool primary = false;
    bool with_output = false; // takes the screen's first output
};

// A two-colour pointer image: where `mask` is set the pointer shows `foreground` (where
// `source` is set too) or `background`; elsewhere it is transparent. Colours are 0xRRGGBB.
struct TestCursor {
    int width = 0;
    int height = 0;
    int hot_x = 0;
    int hot_y = 0;
    std::vector<bool> source; // width x height, row by row
    std::vector<bool> mask;
    std::uint32_t foreground = 0;
    std::uint32_t background = 0;
};

// Requests on a connection of the test's own, each synced before it returns.
class XClient {
  public:
    explicit XClient(const std::string& display);
    ~XClient();
    XClient(const XClient&) = delete;
    XClient& operator=(const XClient&) = delete;

    bool set_monitor(const TestMonitor& monitor);
    void delete_monitor(const std::string& name);
    // Moves the pointer the way a user would, through XTest.
    void move_pointer(int x, int y);
    // Moves the pointer the way a program does (XWarpPointer): no input device moved.
    void warp_pointer(int x, int y);
    // Holds an active grab of the pointer, as a client with an open menu does.
    bool grab_pointer();
    // Maps a window of this client (input only: it shows nothing) over the region that selects
    // button presses, and holds the first button down through XTest with the pointer where it
    // is (over the region): the server grabs the pointer for this client until the button goes
    // up, as in a drag.
    void hold_button_over_window(int x, int y, int width, int height);
    void release_button();
    // The pointer's image over the root window (and every window that sets none of its own).
    void set_root_cursor(const TestCursor& cursor);
    // Draws B, G, R, X pixels (width x height) onto the root window at (x, y).
    void draw(int x, int y, int width, int height, const std::vector<std::uint8_t>& bgrx);

  private:
    void* display_ = nullptr;
};

} // namespace nolt::test
