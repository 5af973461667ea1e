/*
 * Backs a staging texture with a System V shared-memory XImage that the X server writes grabs into
 * directly. create allocates and attaches the segment at the texture's full size. grab asks the
 * server for a root-window rectangle at the image's top left. map and grabbed then expose only the
 * rows and pitch of that last grab. The image holds its full width, height and pitch between
 * grabs: grab narrows them just for the request and puts them back afterwards. create must succeed
 * before grab, map or grabbed are used.
 */
#include "platform/linux/x11/capture/x11_shm_image.h"

#include <X11/Xutil.h>
#include <fmt/format.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace nolt {

ShmStaging::ShmStaging(Display* display, CaptureSize size) : display_(display), size_(size) {}

ShmStaging::~ShmStaging() {
    if (attached_)
        XShmDetach(display_, &segment_);
    if (image_ != nullptr) {
        // Clearing data first keeps XDestroyImage from freeing the shared-memory address, which
        // shmdt releases below instead.
        image_->data = nullptr;
        XDestroyImage(image_);
    }
    // shmaddr is -1 when shmat failed in create, so only a real mapping is detached.
    if (segment_.shmaddr != nullptr && segment_.shmaddr != reinterpret_cast<char*>(-1))
        shmdt(segment_.shmaddr);
}

std::expected<void, std::string> ShmStaging::create() {
    const int screen = DefaultScreen(display_);
    image_ = XShmCreateImage(display_, DefaultVisual(display_, screen),
                             static_cast<unsigned>(DefaultDepth(display_, screen)), ZPixmap,
                             nullptr, &segment_, static_cast<unsigned>(size_.width),
                             static_cast<unsigned>(size_.height));
    if (image_ == nullptr)
        return std::unexpected(std::string("XShmCreateImage failed"));
    // Sized from the full width's pitch times the full height, so any grab no larger than size_
    // fits in the segment.
    const std::size_t bytes =
        static_cast<std::size_t>(image_->bytes_per_line) * static_cast<std::size_t>(size_.height);
    segment_.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (segment_.shmid < 0)
        return std::unexpected(fmt::format("shmget: {}", std::strerror(errno)));
    segment_.shmaddr = static_cast<char*>(shmat(segment_.shmid, nullptr, 0));
    // Marked for removal at once: the segment goes away with its last user, even on a crash.
    shmctl(segment_.shmid, IPC_RMID, nullptr);
    if (segment_.shmaddr == reinterpret_cast<char*>(-1))
        return std::unexpected(fmt::format("shmat: {}", std::strerror(errno)));
    image_->data = segment_.shmaddr;
    segment_.readOnly = False;
    if (!XShmAttach(display_, &segment_))
        return std::unexpected(std::string("XShmAttach failed"));
    // Waits for the server to handle the attach, so the segment is known to the server before
    // attached_ lets the destructor detach it.
    XSync(display_, False);
    attached_ = true;
    full_pitch_ = image_->bytes_per_line;
    return {};
}

std::expected<MappedPixels, std::string> ShmStaging::map() {
    // Only the bytes of the last grab are exposed; before any grab pitch_ and rows_ are zero and
    // the span is empty.
    const auto length = static_cast<std::size_t>(pitch_) * static_cast<std::size_t>(rows_);
    return MappedPixels{
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(image_->data), length),
        static_cast<std::uint64_t>(pitch_)};
}

std::expected<void, std::string> ShmStaging::grab(const RootRect& area) {
    // The area is clipped to the texture: a 1920x1080 area on a 1280x720 texture grabs 1280x720
    // starting at area.x, area.y.
    const int width = std::min(area.width, size_.width);
    const int height = std::min(area.height, size_.height);
    if (width <= 0 || height <= 0)
        return std::unexpected(std::string("empty capture area"));
    // The server lays the rows out for the width asked for.
    image_->width = width;
    image_->height = height;
    // Rows are packed at the grabbed width: 800 pixels at 32 bits per pixel give a pitch of 3200
    // bytes, not the full image's.
    image_->bytes_per_line = width * (image_->bits_per_pixel / 8);
    const Status grabbed =
        XShmGetImage(display_, DefaultRootWindow(display_), image_, area.x, area.y, AllPlanes);
    pitch_ = image_->bytes_per_line;
    columns_ = width;
    rows_ = height;
    // Restored before the result is checked, so a failed grab still leaves the image at full size
    // for the next one.
    image_->width = size_.width;
    image_->height = size_.height;
    image_->bytes_per_line = full_pitch_;
    if (!grabbed)
        return std::unexpected(std::string("XShmGetImage failed"));
    return {};
}

BgrxPixels ShmStaging::grabbed() {
    const auto length = static_cast<std::size_t>(pitch_) * static_cast<std::size_t>(rows_);
    return BgrxPixels{
        std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(image_->data), length), columns_,
        rows_, pitch_};
}

} // namespace nolt
