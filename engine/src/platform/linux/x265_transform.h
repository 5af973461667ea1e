#pragma once
// The software HEVC encoder: libx265 through its own API behind the transform contract, a
// synchronous transform like the other software encoders. It goes around libavcodec because
// a new bit rate must apply in place: libavcodec 5.1 cannot pass one to libx265 at all, and
// libx265 3.5's own reconfiguration does not reach its rate control. So the transform runs
// libx265 at a quantiser it chooses per picture (FrameQpControl), and a new rate takes effect
// from the next picture without a new encoder or a key frame.

#include "platform/encoder_transform.h"

#include <memory>
#include <string>

namespace nolt::x265 {

// The encoder's friendly name, as the enumeration lists it.
inline constexpr char16_t friendly_name[] = u"x265 HEVC Encoder";

std::unique_ptr<EncoderTransform> make_transform();

} // namespace nolt::x265
