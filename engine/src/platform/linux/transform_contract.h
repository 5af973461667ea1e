#pragma once
// What every Linux encoder transform does the same way behind the transform contract: stream
// checks, media type negotiation, attributes, the codec properties, the queue of finished
// units and shutdown. A transform derives from TransformBase and adds only what is its own:
// opening its encoder, encoding a picture and applying a new bit rate.

#include "platform/encoder_transform.h"

#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nolt::transform_contract {

inline constexpr std::uint32_t set_type_test_only = 0x1;
inline constexpr std::uint32_t rate_control_cbr = 0;

std::unexpected<TransformError> fail(std::uint32_t code, std::string message);

struct PictureSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// The frame size of a media type; none when missing, empty or odd (4:2:0 needs even sizes).
std::optional<PictureSize> frame_size_of(const MediaType& type);

class TransformBase : public EncoderTransform, private TransformAttributes, private CodecApi {
  public:
    TransformAttributes* attributes() override { return this; }
    CodecApi* codec_api() override { return this; }

    TransformResult<void> set_output_type(std::uint32_t stream, const MediaType& type,
                                          std::uint32_t flags) override;
    TransformResult<void> set_input_type(std::uint32_t stream, const MediaType& type,
                                         std::uint32_t flags) override;
    TransformResult<OutputStreamInfo> get_output_stream_info(std::uint32_t stream) override;
    TransformResult<MediaType> get_output_current_type(std::uint32_t stream) override;
    TransformResult<MediaType> get_output_available_type(std::uint32_t stream,
                                                         std::uint32_t index) override;
    TransformResult<void> process_input(std::uint32_t stream,
                                        std::shared_ptr<const MediaSample> sample,
                                        std::uint32_t flags) override;
    TransformResult<void> process_output(std::uint32_t flags, OutputDataBuffer& buffer) override;
    TransformResult<void> shutdown() override;

  protected:
    // The encoder's name, the start of its error texts.
    virtual std::string_view codec_name() const = 0;
    virtual MediaSubtype output_subtype() const = 0;
    virtual bool asynchronous() const { return false; }
    // True once the encoder is open (both media types set).
    virtual bool streaming() const = 0;
    virtual TransformResult<void> open_encoder(const MediaType& output) = 0;
    // A new mean bit rate arrived while streaming.
    virtual void bit_rate_changed() = 0;
    // The parameter sets of the open encoder; empty before it opens.
    virtual std::vector<std::uint8_t> sequence_header() const = 0;
    virtual bool accepting_input() const { return ready_.empty(); }
    // Encodes one sample once the common checks passed.
    virtual TransformResult<void> encode_input(std::shared_ptr<const MediaSample> sample) = 0;
    // Lets go of the encoder and whatever it holds, on shutdown.
    virtual void close_encoder() = 0;

    TransformResult<void> check_usable(std::uint32_t stream) const;
    // The sample must hold exactly one NV12 picture of the negotiated size.
    TransformResult<void> check_picture_bytes(std::size_t bytes) const;
    std::uint32_t bits_per_second() const;
    std::string what(std::string_view step) const;

    bool shut_down_ = false;
    bool async_unlocked_ = false;
    std::uint32_t low_latency_ = 0;

    std::uint32_t rate_control_mode_ = rate_control_cbr;
    std::optional<std::uint32_t> mean_bit_rate_;
    std::uint32_t b_pictures_ = 0;
    std::optional<std::uint32_t> gop_size_;
    std::optional<bool> cabac_; // H.264 entropy coder; unset leaves the encoder's own
    bool force_key_frame_ = false;

    std::optional<MediaType> output_type_;
    std::optional<MediaType> input_type_;
    PictureSize size_;
    std::deque<MediaSample> ready_; // finished units, handed out by process_output

  private:
    // TransformAttributes
    TransformResult<std::uint32_t> get_uint32(TransformAttribute key) override;
    TransformResult<void> set_uint32(TransformAttribute key, std::uint32_t value) override;
    // CodecApi
    TransformResult<void> set_value(CodecProperty property, const CodecValue& value) override;
};

} // namespace nolt::transform_contract
