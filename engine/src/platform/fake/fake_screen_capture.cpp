#include "platform/fake/fake_screen_capture.h"

#include <algorithm>
#include <cstring>

namespace nolt::fake {

namespace {

class FakeStaging final : public StagingTexture {
  public:
    FakeStaging(CaptureSize size, std::shared_ptr<CaptureScript> script)
        : size_(size), script_(std::move(script)),
          pixels_(static_cast<std::size_t>(size.width) * static_cast<std::size_t>(size.height) *
                  4) {}
    CaptureSize size() const override { return size_; }
    std::expected<MappedPixels, std::string> map() override {
        if (script_->map_fails)
            return std::unexpected(std::string("map failed"));
        return MappedPixels{pixels_, static_cast<std::uint64_t>(size_.width) * 4};
    }
    void unmap() override {}
    std::vector<std::uint8_t>& pixels() { return pixels_; }

  private:
    CaptureSize size_;
    std::shared_ptr<CaptureScript> script_;
    std::vector<std::uint8_t> pixels_;
};

class FakeFrame final : public CaptureFrame {
  public:
    FakeFrame(ScriptedFrame frame, std::shared_ptr<CaptureScript> script)
        : frame_(std::move(frame)), script_(std::move(script)) {}
    ~FakeFrame() override { ++script_->frames_closed; }
    FakeFrame(const FakeFrame&) = delete;
    FakeFrame& operator=(const FakeFrame&) = delete;

    std::expected<CaptureSize, std::string> content_size() override { return frame_.content; }
    std::expected<CaptureSize, std::string> texture_size() override { return frame_.texture; }
    std::expected<void, std::string> copy_to(StagingTexture& staging) override {
        if (script_->copy_error)
            return std::unexpected(*script_->copy_error);
        auto& target = static_cast<FakeStaging&>(staging).pixels();
        std::copy_n(frame_.bgra.begin(), std::min(frame_.bgra.size(), target.size()),
                    target.begin());
        return {};
    }

  private:
    ScriptedFrame frame_;
    std::shared_ptr<CaptureScript> script_;
};

class FakeMonitorCapture final : public MonitorCapture {
  public:
    FakeMonitorCapture(CaptureSize item, std::shared_ptr<CaptureScript> script)
        : item_(item), script_(std::move(script)) {
        script_->running = true;
    }
    ~FakeMonitorCapture() override {
        ++script_->stopped;
        script_->running = false;
    }
    FakeMonitorCapture(const FakeMonitorCapture&) = delete;
    FakeMonitorCapture& operator=(const FakeMonitorCapture&) = delete;

    CaptureSize item_size() const override { return item_; }
    std::unique_ptr<CaptureFrame> try_get_next_frame() override {
        if (script_->queued.empty())
            return nullptr;
        auto frame = std::make_unique<FakeFrame>(std::move(script_->queued.front()), script_);
        script_->queued.pop_front();
        return frame;
    }
    std::expected<void, std::string> recreate_pool(CaptureSize size) override {
        script_->pool_recreations.push_back(size);
        return {};
    }

  private:
    CaptureSize item_;
    std::shared_ptr<CaptureScript> script_;
};

class FakeCaptureDevice final : public CaptureDevice {
  public:
    explicit FakeCaptureDevice(std::shared_ptr<CaptureScript> script)
        : script_(std::move(script)) {}

    std::expected<std::unique_ptr<MonitorCapture>, HostError>
    start_capture(std::uint64_t monitor) override {
        if (script_->start_error)
            return std::unexpected(*script_->start_error);
        auto item = script_->monitors.find(monitor);
        if (item == script_->monitors.end())
            return std::unexpected(HostError::internal("CreateForMonitor: unknown monitor"));
        script_->started.push_back(monitor);
        return std::make_unique<FakeMonitorCapture>(item->second, script_);
    }
    std::expected<std::unique_ptr<StagingTexture>, std::string>
    create_staging(CaptureSize size) override {
        ++script_->staging_created;
        return std::make_unique<FakeStaging>(size, script_);
    }

  private:
    std::shared_ptr<CaptureScript> script_;
};

} // namespace

ScriptedFrame solid_frame(CaptureSize content, CaptureSize texture, std::uint8_t b, std::uint8_t g,
                          std::uint8_t r) {
    ScriptedFrame frame{content, texture, {}};
    const std::size_t pixels =
        static_cast<std::size_t>(texture.width) * static_cast<std::size_t>(texture.height);
    frame.bgra.reserve(pixels * 4);
    for (std::size_t i = 0; i < pixels; ++i)
        frame.bgra.insert(frame.bgra.end(), {b, g, r, 255});
    return frame;
}

std::unique_ptr<CaptureDevice> new_fake_capture_device(std::shared_ptr<CaptureScript> script) {
    return std::make_unique<FakeCaptureDevice>(std::move(script));
}

} // namespace nolt::fake
