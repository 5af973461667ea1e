#pragma once
// A Host on fake display services and sessions whose send queues the tests read.

#include "core/channel.h"
#include "core/control.h"
#include "host/connections/client_session.h"
#include "host/host.h"
#include "platform/fake/fake_arrangement.h"
#include "platform/fake/fake_display_configuration.h"
#include "platform/fake/fake_markers.h"
#include "platform/fake/fake_virtual_displays.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace nolt::test {

// A connected headset: its session and the receiving end of its send queue.
struct TestSession {
    std::shared_ptr<ClientSession> session;
    std::optional<Receiver<SendItem>> queue;

    // Every control message queued so far, in order, parsed.
    std::vector<nlohmann::json> take();
    // Every message queued so far, as the exact bytes sent.
    std::vector<std::string> take_text();
};

class ControlFixture {
  public:
    ControlFixture();
    ~ControlFixture();
    ControlFixture(const ControlFixture&) = delete;
    ControlFixture& operator=(const ControlFixture&) = delete;

    // A registered session; ready (send queue open) unless told otherwise.
    TestSession& connect(bool ready = true);
    // Parses the JSON text as a control message and hands it to handle_control.
    void send(TestSession& client, std::string_view message);
    // send(), then the messages that it queued for this client.
    std::vector<nlohmann::json> exchange(TestSession& client, std::string_view message);

    HostState& state() { return host->state; }
    // A display stored directly, with a fixed id (no broadcast).
    StoredDisplay& add_display(std::string id, SourceType type, std::int64_t width = 1920,
                               std::int64_t height = 1080, std::int64_t fps = 60,
                               std::optional<std::string> slot = std::nullopt);
    // A stream of `owner` showing the display; returns the receiving end of its controls.
    Receiver<StreamControl> add_stream(std::uint32_t id, std::string display_id,
                                       std::uint64_t owner, std::uint64_t width = 1920,
                                       std::uint64_t height = 1080);

    std::filesystem::path dir;
    std::shared_ptr<Host> host;
    fake::FakeVirtualDisplays* virtual_displays = nullptr;
    std::shared_ptr<fake::FakeDisplayConfiguration> monitors;
    fake::FakeMarkers* markers = nullptr;
    fake::FakeArrangement* arrangement = nullptr;
    std::vector<std::unique_ptr<TestSession>> sessions;
};

Control control_from(std::string_view message);

} // namespace nolt::test
