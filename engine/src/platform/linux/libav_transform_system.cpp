// Enumeration of the Linux encoder transforms and the render-device step.

#include "core/log.h"
#include "platform/linux/libav_objects.h"
#include "platform/linux/libav_transform.h"
#include "platform/linux/x265_transform.h"

extern "C" {
#include <libavutil/error.h>
#include <libavutil/hwcontext.h>
#include <libavutil/log.h>
}

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <mutex>

namespace nolt::libav {

TransformError libav_error(std::string_view what, int averror) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(averror, text, sizeof text);
    std::uint32_t code = hresult::e_fail;
    if (averror == AVERROR(ENOMEM))
        code = hresult::e_outofmemory;
    if (averror == AVERROR(EINVAL))
        code = hresult::e_invalidarg;
    return TransformError{code, fmt::format("{}: {}", what, text)};
}

namespace {

void log_libav_line(void* object, int level, const char* format, va_list arguments) {
    if (level > AV_LOG_WARNING || !verbose_logging())
        return;
    char line[1024] = {};
    int print_prefix = 1;
    av_log_format_line2(object, level, format, arguments, line, sizeof line, &print_prefix);
    std::string_view text(line);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.remove_suffix(1);
    if (text.empty())
        return;
    log_debug("libav: {}", log_safe(text));
}

// One registered transform: what its activation creates.
class LibavActivate final : public TransformActivate {
  public:
    explicit LibavActivate(TransformDescription description)
        : description_(std::move(description)) {}

    TransformResult<std::u16string> friendly_name() override { return description_.friendly_name; }
    TransformResult<std::unique_ptr<EncoderTransform>> activate() override {
        if (shut_down_) {
            return std::unexpected(TransformError{hresult::mf_e_shutdown, "shut down"});
        }
        return make_transform(description_);
    }
    void shutdown_object() override { shut_down_ = true; }

  private:
    TransformDescription description_;
    bool shut_down_ = false;
};

// The software HEVC encoder, which runs on libx265's own API rather than libavcodec's.
class X265Activate final : public TransformActivate {
  public:
    TransformResult<std::u16string> friendly_name() override { return x265::friendly_name; }
    TransformResult<std::unique_ptr<EncoderTransform>> activate() override {
        if (shut_down_) {
            return std::unexpected(TransformError{hresult::mf_e_shutdown, "shut down"});
        }
        return x265::make_transform();
    }
    void shutdown_object() override { shut_down_ = true; }

  private:
    bool shut_down_ = false;
};

bool encoder_exists(const char* name) {
    return avcodec_find_encoder_by_name(name) != nullptr;
}

std::u16string to_utf16(std::string_view ascii) {
    return {ascii.begin(), ascii.end()};
}

} // namespace

void route_libav_log() {
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_callback(log_libav_line); });
}

std::vector<std::string> render_device_paths() {
    std::vector<std::string> paths;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", error)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with("renderD"))
            paths.push_back(entry.path().string());
    }
    std::sort(paths.begin(), paths.end());
    return paths;
}

TransformResult<std::shared_ptr<RenderDevice>> open_render_device() {
    route_libav_log();
    const auto paths = render_device_paths();
    if (paths.empty()) {
        return std::unexpected(TransformError{hresult::dxgi_error_unsupported,
                                              "no render device (/dev/dri/renderD*)"});
    }
    AVBufferRef* device = nullptr;
    int error =
        av_hwdevice_ctx_create(&device, AV_HWDEVICE_TYPE_VAAPI, paths.front().c_str(), nullptr, 0);
    if (error < 0)
        return std::unexpected(libav_error(paths.front(), error));
    auto render = std::make_shared<RenderDevice>();
    render->device.reset(device);
    render->path = paths.front();
    return render;
}

TransformResult<std::vector<std::unique_ptr<TransformActivate>>>
LibavTransformSystem::enum_transforms(TransformCategory category, std::uint32_t flags,
                                      MediaSubtype output_subtype) {
    route_libav_log();
    std::vector<std::unique_ptr<TransformActivate>> found;
    if (category != TransformCategory::video_encoder || output_subtype == MediaSubtype::nv12) {
        return found;
    }
    const bool h264 = output_subtype == MediaSubtype::h264;
    auto add = [&](std::string codec, std::string_view friendly, bool hardware) {
        found.push_back(std::make_unique<LibavActivate>(TransformDescription{
            std::move(codec), to_utf16(friendly), output_subtype, hardware, hardware}));
    };

    if ((flags & transform_enum::hardware) != 0) {
        // A hardware encoder exists only where a render device does.
        const char* codec = h264 ? "h264_vaapi" : "hevc_vaapi";
        if (!render_device_paths().empty() && encoder_exists(codec)) {
            add(codec, h264 ? "VAAPI H.264 Encoder" : "VAAPI HEVC Encoder", true);
        }
        return found;
    }
    if ((flags & transform_enum::syncmft) != 0) {
        if (!h264) {
            found.push_back(std::make_unique<X265Activate>());
        } else if (encoder_exists("libx264")) {
            add("libx264", "x264 H.264 Encoder", false);
        }
    }
    return found;
}

TransformResult<std::shared_ptr<DeviceManager>> LibavTransformSystem::create_device_manager() {
    auto device = open_render_device();
    if (!device)
        return std::unexpected(device.error());
    return std::shared_ptr<DeviceManager>(std::move(*device));
}

} // namespace nolt::libav

namespace nolt {

EncoderTransformSystem& system_encoder_transforms() {
    static libav::LibavTransformSystem system;
    return system;
}

} // namespace nolt
