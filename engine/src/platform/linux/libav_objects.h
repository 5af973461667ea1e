#pragma once
// Owners for the libav objects the encoder transforms use, and the mapping of libav error
// numbers to transform errors.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/buffer.h>
#include <libavutil/frame.h>
}

#include "platform/encoder_transform.h"

#include <memory>
#include <string>
#include <string_view>

namespace nolt::libav {

struct CodecContextDeleter {
    void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
struct FrameDeleter {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct PacketDeleter {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
struct BufferRefDeleter {
    void operator()(AVBufferRef* buffer) const { av_buffer_unref(&buffer); }
};

using CodecContextPtr = std::unique_ptr<AVCodecContext, CodecContextDeleter>;
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;
using PacketPtr = std::unique_ptr<AVPacket, PacketDeleter>;
using BufferRefPtr = std::unique_ptr<AVBufferRef, BufferRefDeleter>;

// A VAAPI device opened on a render node: what the device-manager step hands to a transform.
struct RenderDevice final : DeviceManager {
    BufferRefPtr device; // AVHWDeviceContext
    std::string path;
};

// "{what}: {libav's text}" with an HRESULT that fits the error number.
TransformError libav_error(std::string_view what, int averror);

// Opens the first render device (/dev/dri/renderD*) for VAAPI.
TransformResult<std::shared_ptr<RenderDevice>> open_render_device();

// Routes libav's own messages into the engine log (debug lines), once per process.
void route_libav_log();

} // namespace nolt::libav
