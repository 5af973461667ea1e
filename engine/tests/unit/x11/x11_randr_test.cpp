#include "platform/linux/x11/x11_randr.h"
#include "randr_screen.h"
#include "xvfb_fixture.h"

#include <gtest/gtest.h>

namespace nolt {
namespace {

// The driver stand-in's connection lives long; the screen's size changes under it when an
// arrangement moves the monitors, and it grows the screen itself for a new monitor.
TEST(RandrSession, SeesTheScreenSizeAsItIsNow) {
    test::XvfbServer server(3840, 2160);
    if (!server.ready())
        GTEST_SKIP() << "Xvfb is not available";
    auto session = x11::RandrSession::open();
    ASSERT_TRUE(session);
    const x11::ScreenSize started = session->screen_size();
    EXPECT_EQ((std::pair{started.width, started.height}), (std::pair{3840, 2160}));

    test::RandrScreen other(server.name());
    ASSERT_TRUE(other.show_output(1920, 1080, 0, 0)); // the output no longer fills the screen
    ASSERT_TRUE(other.set_screen_size(1920, 1080));
    const x11::ScreenSize shrunk = session->screen_size();
    EXPECT_EQ((std::pair{shrunk.width, shrunk.height}), (std::pair{1920, 1080}));
    EXPECT_EQ((std::pair{shrunk.max_width, shrunk.max_height}), (std::pair{3840, 2160}));
    EXPECT_NEAR(shrunk.width_mm, started.width_mm / 2, 1); // the same density

    EXPECT_TRUE(session->set_screen_size(3840, 1080));
    EXPECT_EQ(other.shown().width, 3840);
}

} // namespace
} // namespace nolt
