#pragma once
// A shared-memory image of the X screen: what a staging texture is on this platform. The
// server writes a grab straight into it, so "copying" a captured frame is the grab itself.

#include "platform/pointer_overlay.h"
#include "platform/screen_capture.h"

#include <X11/Xlib.h>
#include <X11/extensions/XShm.h>

#include <expected>
#include <string>

namespace nolt {

// A rectangle of the root window, in the server's own coordinates.
struct RootRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    friend bool operator==(const RootRect&, const RootRect&) = default;
};

class ShmStaging final : public StagingTexture {
  public:
    ShmStaging(Display* display, CaptureSize size);
    ~ShmStaging() override;
    ShmStaging(const ShmStaging&) = delete;
    ShmStaging& operator=(const ShmStaging&) = delete;

    std::expected<void, std::string> create();

    CaptureSize size() const override { return size_; }
    std::expected<MappedPixels, std::string> map() override;
    void unmap() override {}

    // Grabs `area` of the root window into the top-left corner of the image.
    std::expected<void, std::string> grab(const RootRect& area);
    // The pixels of the last grab, to draw on.
    BgrxPixels grabbed();

  private:
    Display* display_;
    CaptureSize size_;
    XImage* image_ = nullptr;
    XShmSegmentInfo segment_{};
    bool attached_ = false;
    int full_pitch_ = 0;
    int pitch_ = 0;
    int columns_ = 0;
    int rows_ = 0;
};

} // namespace nolt
