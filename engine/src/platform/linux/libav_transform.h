#pragma once
// The Linux encoder transforms: libavcodec encoders behind the transform contract.
// Software encoders (libx264, libx265) are synchronous transforms; VAAPI encoders are
// asynchronous ones that need a render device, like the hardware transforms of other systems.
// A new bit rate applies from the next picture: libx264 retunes its rate control in place;
// libx265 and VAAPI cannot through libavcodec 5.1, so they are opened again and that picture
// becomes a key frame with parameter sets (the stream stays one decodable stream). The
// enumeration therefore lists libx265 through its own API (x265_transform.h), which changes
// the rate in place; the libavcodec form stays for building one directly.

#include "platform/encoder_transform.h"

#include <memory>
#include <string>

namespace nolt::libav {

struct TransformDescription {
    std::string codec_name; // libavcodec encoder name, e.g. "libx264"
    std::u16string friendly_name;
    MediaSubtype subtype = MediaSubtype::h264;
    bool hardware = false;
    bool asynchronous = false;
};

// The transform for one libavcodec encoder (used by the enumeration; tests and benchmarks
// build one directly to drive a given encoder in either mode).
std::unique_ptr<EncoderTransform> make_transform(const TransformDescription& description);

// The render devices (/dev/dri/renderD*) of the machine, sorted.
std::vector<std::string> render_device_paths();

class LibavTransformSystem final : public EncoderTransformSystem {
  public:
    TransformResult<std::vector<std::unique_ptr<TransformActivate>>>
    enum_transforms(TransformCategory category, std::uint32_t flags,
                    MediaSubtype output_subtype) override;
    TransformResult<std::shared_ptr<DeviceManager>> create_device_manager() override;
};

} // namespace nolt::libav
