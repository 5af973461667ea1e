#include "platform/fake/fake_marker_windows.h"

#include <utility>

namespace nolt::fake {

namespace {

class FakeHandle final : public MarkerThreadHandle {
  public:
    explicit FakeHandle(std::shared_ptr<FakeMarkerWindows::Thread> thread)
        : thread_(std::move(thread)) {}
    bool finished() const override { return thread_->finished; }
    // Closing releases the callback uncalled, as the thread does.
    void post_close() override {
        ++thread_->close_posts;
        thread_->finished = true;
        thread_->on_closed = nullptr;
    }

  private:
    std::shared_ptr<FakeMarkerWindows::Thread> thread_;
};

} // namespace

SpawnedMarkers FakeMarkerWindows::spawn_markers_thread(std::vector<Marker> markers,
                                                       MarkersClosedCallback on_closed) {
    auto thread = std::make_shared<Thread>(Thread{markers, std::move(on_closed)});
    threads.push_back(thread);
    if (thread_fails)
        return {};
    SpawnedMarkers spawned;
    for (std::size_t i = 0; i < markers.size(); ++i) {
        if (!shown || (i < shown->size() && (*shown)[i]))
            spawned.shown.push_back(markers[i]);
    }
    if (spawned.shown.empty()) {
        thread->finished = true;
        thread->on_closed = nullptr;
    }
    spawned.handle = std::make_unique<FakeHandle>(thread);
    return spawned;
}

bool FakeMarkerWindows::user_closes() {
    if (threads.empty() || threads.back()->finished)
        return false;
    Thread& thread = *threads.back();
    thread.finished = true;
    if (auto callback = std::exchange(thread.on_closed, nullptr))
        callback();
    return true;
}

} // namespace nolt::fake
