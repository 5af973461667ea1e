#include "control_test_support.h"

#include "host/control/handler.h"
#include "platform/os_facts.h"
#include "state/topology_store.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace nolt::test {

namespace {

// The control tests run as on a PC with screen capture; the capture-less rows are covered
// by the process tests (this machine's engine has none).
class CaptureAvailable final : public CaptureProbe {
  public:
    bool capture_supported() override { return true; }
};

const bool capture_installed = [] {
    set_capture_probe(std::make_shared<CaptureAvailable>());
    return true;
}();

std::filesystem::path make_temp_dir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "nolt-control-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    return pattern;
}

HostIdentity test_identity() {
    auto key = P256PrivateKey::generate();
    if (!key)
        throw std::runtime_error(key.error());
    return HostIdentity{"00000000-1111-2222-3333-444444444444", "Test PC", std::move(*key)};
}

} // namespace

std::vector<nlohmann::json> TestSession::take() {
    std::vector<nlohmann::json> messages;
    for (const auto& text : take_text())
        messages.push_back(nlohmann::json::parse(text));
    return messages;
}

std::vector<std::string> TestSession::take_text() {
    std::vector<std::string> texts;
    if (!queue)
        return texts;
    while (auto item = queue->try_recv()) {
        EXPECT_EQ(item->type, 16);
        texts.emplace_back(item->payload.begin(), item->payload.end());
    }
    return texts;
}

ControlFixture::ControlFixture() : dir(make_temp_dir()) {
    (void)capture_installed;
    HostConfig config;
    config.state_dir = dir;
    HostState state;
    state.topology = load_topology(dir);
    auto displays = std::make_unique<fake::FakeVirtualDisplays>();
    virtual_displays = displays.get();
    state.services.virtual_displays = std::move(displays);
    monitors = std::make_shared<fake::FakeDisplayConfiguration>();
    state.services.display.configuration = monitors;
    auto marker_service = std::make_unique<fake::FakeMarkers>();
    markers = marker_service.get();
    state.services.display.markers = std::move(marker_service);
    auto arrangement_service = std::make_unique<fake::FakeArrangement>();
    arrangement = arrangement_service.get();
    state.services.display.arrangement = std::move(arrangement_service);
    state.listening = true;
    host = std::make_shared<Host>(std::move(config), test_identity(), std::move(state));
    host->self_ref = host;
}

ControlFixture::~ControlFixture() {
    host.reset();
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
}

TestSession& ControlFixture::connect(bool ready) {
    const std::uint64_t number = host->state.next_connection++;
    auto client = std::make_unique<TestSession>();
    client->session = std::make_shared<ClientSession>(number, "192.0.2.1:5000", net::Socket{});
    if (ready)
        client->queue = client->session->open_send_queue();
    host->state.sessions.emplace(number, client->session);
    sessions.push_back(std::move(client));
    return *sessions.back();
}

Control control_from(std::string_view message) {
    auto control = parse_control(message);
    if (!control)
        throw std::runtime_error("test message is no control message");
    return std::move(*control);
}

void ControlFixture::send(TestSession& client, std::string_view message) {
    handle_control(*host, client.session, control_from(message));
}

std::vector<nlohmann::json> ControlFixture::exchange(TestSession& client,
                                                     std::string_view message) {
    send(client, message);
    return client.take();
}

StoredDisplay& ControlFixture::add_display(std::string id, SourceType type, std::int64_t width,
                                           std::int64_t height, std::int64_t fps,
                                           std::optional<std::string> slot) {
    auto& displays = host->state.topology.topology.displays;
    displays.push_back(StoredDisplay{
        .display_id = std::move(id),
        .name = "Stored",
        .source_type = type,
        .width = width,
        .height = height,
        .fps = fps,
        .layout_slot = std::move(slot),
        .serial = static_cast<std::uint32_t>(displays.size() + 1),
    });
    if (type == SourceType::virtual_display)
        virtual_displays->active.insert(displays.back().display_id);
    return displays.back();
}

Receiver<StreamControl> ControlFixture::add_stream(std::uint32_t id, std::string display_id,
                                                   std::uint64_t owner, std::uint64_t width,
                                                   std::uint64_t height) {
    auto [sender, receiver] = make_channel<StreamControl>();
    StreamHandle handle;
    handle.control = std::move(sender);
    handle.display_id = std::move(display_id);
    handle.stop_flag = std::make_shared<std::atomic<bool>>(false);
    handle.width = width;
    handle.height = height;
    handle.max_fps = 60;
    handle.bitrate_kbps = 20000;
    handle.stream_id = id;
    host->state.streams.emplace(id, std::move(handle));
    host->state.stream_owners.emplace(id, owner);
    return std::move(receiver);
}

} // namespace nolt::test
