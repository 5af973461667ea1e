#pragma once
// The RandR layout of an X screen (its size, active CRTCs and monitors) read from the server,
// and a change of it made step by step, all or nothing. Hold the server grabbed from the read
// to the end of the change, so nobody else changes the layout in between.

#include "platform/linux/x11/arrangement/screen_layout.h"

#include <X11/Xlib.h>

#include <cstdint>
#include <expected>
#include <optional>

namespace nolt::x11 {

// The default screen's layout; absent when the server does not give it.
std::optional<ScreenLayout> read_screen_layout(Display* display);

// Changes the screen from `current` (as read_screen_layout gave it) to `target`, in the order of
// layout_steps, checking each step's errors on this connection. When a step fails, what was
// changed is put back in reverse order, so the screen shows `current` again, and the result is
// change_failed.
std::expected<void, std::int32_t> apply_screen_layout(Display* display, const ScreenLayout& current,
                                                      const ScreenLayout& target);

} // namespace nolt::x11
