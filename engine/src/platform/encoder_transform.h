#pragma once
// The encoder transforms of the platform, cut at the level of the Media Foundation calls the
// encoder makes: enumerate the transforms of a category, activate one, read and set its
// attributes, hand it a device manager, set codec properties, set media types, push input
// samples, pull output samples, and (for asynchronous transforms) poll its event queue.
//
// Linux implements it on libavcodec (platform/linux), tests on a scripted fake
// (platform/fake). Every call reports a failure as a TransformError carrying an HRESULT, so
// the encoder logic reacts to the same codes on every platform.

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace nolt {

// The HRESULTs the encoder logic tells apart or reports.
namespace hresult {
inline constexpr std::uint32_t e_notimpl = 0x80004001;
inline constexpr std::uint32_t e_nointerface = 0x80004002;
inline constexpr std::uint32_t e_pointer = 0x80004003;
inline constexpr std::uint32_t e_fail = 0x80004005;
inline constexpr std::uint32_t e_outofmemory = 0x8007000E;
inline constexpr std::uint32_t e_invalidarg = 0x80070057;
inline constexpr std::uint32_t mf_e_buffertoosmall = 0xC00D36B1;
inline constexpr std::uint32_t mf_e_invalidrequest = 0xC00D36B2;
inline constexpr std::uint32_t mf_e_invalidmediatype = 0xC00D36B4;
inline constexpr std::uint32_t mf_e_notaccepting = 0xC00D36B5;
inline constexpr std::uint32_t mf_e_no_more_types = 0xC00D36B9;
inline constexpr std::uint32_t mf_e_unexpected = 0xC00D36BB;
inline constexpr std::uint32_t mf_e_attributenotfound = 0xC00D36E6;
inline constexpr std::uint32_t mf_e_no_events_available = 0xC00D3E80;
inline constexpr std::uint32_t mf_e_shutdown = 0xC00D3E85;
inline constexpr std::uint32_t mf_e_transform_type_not_set = 0xC00D6D60;
inline constexpr std::uint32_t mf_e_transform_stream_change = 0xC00D6D61;
inline constexpr std::uint32_t mf_e_transform_need_more_input = 0xC00D6D72;
inline constexpr std::uint32_t mf_e_transform_async_locked = 0xC00D6D77;
inline constexpr std::uint32_t dxgi_error_unsupported = 0x887A0004;
} // namespace hresult

// A failed platform call: its HRESULT and the system's message text for it (may be empty).
struct TransformError {
    std::uint32_t hresult = hresult::e_fail;
    std::string message;
};

// "message (0x80004005)", or "0x80004005" when there is no message text.
std::string transform_error_text(const TransformError& error);

template <typename T> using TransformResult = std::expected<T, TransformError>;

struct Guid {
    std::uint32_t data1 = 0;
    std::uint16_t data2 = 0;
    std::uint16_t data3 = 0;
    std::array<std::uint8_t, 8> data4{};
};

// ---------------------------------------------------------------------------------------------
// Media types: the attribute bag of MFCreateMediaType, holding only the keys the encoder uses.

enum class MediaSubtype { nv12, h264, hevc };

enum class MediaAttribute {
    major_type,           // always video here; value: std::uint32_t 0
    subtype,              // MediaSubtype
    frame_size,           // uint64: width << 32 | height
    frame_rate,           // uint64: numerator << 32 | denominator
    pixel_aspect_ratio,   // uint64: numerator << 32 | denominator
    interlace_mode,       // uint32
    video_primaries,      // uint32
    transfer_function,    // uint32
    yuv_matrix,           // uint32
    nominal_range,        // uint32
    avg_bitrate,          // uint32, bits per second
    mpeg2_profile,        // uint32
    mpeg_sequence_header, // bytes
};

using MediaValue =
    std::variant<std::uint32_t, std::uint64_t, MediaSubtype, std::vector<std::uint8_t>>;

class MediaType {
  public:
    // Sets or replaces a value; the order of first setting is kept (tests read it).
    void set(MediaAttribute key, MediaValue value);
    const MediaValue* find(MediaAttribute key) const;
    std::optional<std::uint32_t> uint32(MediaAttribute key) const;
    std::optional<std::uint64_t> uint64(MediaAttribute key) const;
    std::optional<MediaSubtype> subtype() const;
    const std::vector<std::uint8_t>* blob(MediaAttribute key) const;
    const std::vector<std::pair<MediaAttribute, MediaValue>>& entries() const { return entries_; }

  private:
    std::vector<std::pair<MediaAttribute, MediaValue>> entries_;
};

inline std::uint64_t pack_ratio(std::uint64_t high, std::uint64_t low) {
    return (high << 32) | (low & 0xFFFFFFFFu);
}

// ---------------------------------------------------------------------------------------------
// Samples: one contiguous buffer with its timing (IMFSample with IMFMediaBuffer).

struct MediaSample {
    std::vector<std::uint8_t> bytes;      // the valid bytes (current length)
    std::size_t max_length = 0;           // capacity of a caller-provided output buffer
    std::optional<std::int64_t> time;     // 100-ns units
    std::optional<std::int64_t> duration; // 100-ns units
    // An input sample may instead lend bytes that live elsewhere (a shared picture), kept
    // alive by `lender`; only for transforms that read input in place (see EncoderTransform).
    std::shared_ptr<const void> lender;
    std::span<const std::uint8_t> lent;

    std::span<const std::uint8_t> input_bytes() const {
        return lender != nullptr ? lent : std::span<const std::uint8_t>(bytes);
    }
};

// One entry of ProcessOutput's buffer array: a caller-made sample or none.
struct OutputDataBuffer {
    std::uint32_t stream_id = 0;
    std::optional<MediaSample> sample;
    std::uint32_t status = 0;
};

struct OutputStreamInfo {
    std::uint32_t flags = 0;
    std::uint32_t size = 0;
};

// Output stream info flags.
inline constexpr std::uint32_t output_stream_provides_samples = 0x100;
inline constexpr std::uint32_t output_stream_can_provide_samples = 0x200;

// ---------------------------------------------------------------------------------------------
// The interfaces of a transform.

enum class TransformAttribute { transform_async, transform_async_unlock, low_latency };

class TransformAttributes {
  public:
    virtual ~TransformAttributes() = default;
    virtual TransformResult<std::uint32_t> get_uint32(TransformAttribute key) = 0;
    virtual TransformResult<void> set_uint32(TransformAttribute key, std::uint32_t value) = 0;
};

enum class CodecProperty {
    rate_control_mode,
    mean_bit_rate,
    low_latency_mode,
    b_picture_count,
    gop_size,
    h264_cabac_enable,
    force_key_frame,
};

// The GUID of an ICodecAPI property (shown in logs).
Guid codec_property_guid(CodecProperty property);

// A VARIANT as the codec properties use it: VT_UI4 or VT_BOOL.
struct VariantUi4 {
    std::uint32_t value = 0;
};
struct VariantBool {
    bool value = false;
};
using CodecValue = std::variant<VariantUi4, VariantBool>;

class CodecApi {
  public:
    virtual ~CodecApi() = default;
    virtual TransformResult<void> set_value(CodecProperty property, const CodecValue& value) = 0;
};

enum class MediaEventType : std::uint32_t {
    transform_need_input = 601,
    transform_have_output = 602,
    transform_drain_complete = 603,
    transform_marker = 604,
};

class MediaEventGenerator {
  public:
    virtual ~MediaEventGenerator() = default;
    // GetEvent with MF_EVENT_FLAG_NO_WAIT: mf_e_no_events_available when the queue is empty.
    // Event types the encoder does not know are passed as their number.
    virtual TransformResult<std::uint32_t> get_event_no_wait() = 0;
};

// The hardware device a transform may share (a Direct3D device manager on Windows, an open
// render device on Linux). Opaque to the encoder logic.
class DeviceManager {
  public:
    virtual ~DeviceManager() = default;
};

enum class TransformMessage {
    set_d3d_manager,
    notify_begin_streaming,
    notify_start_of_stream,
    notify_end_of_stream,
    command_flush,
};

class EncoderTransform {
  public:
    virtual ~EncoderTransform() = default;

    // The interfaces a transform may offer (QueryInterface / GetAttributes): null when it does
    // not. They live as long as the transform.
    virtual TransformAttributes* attributes() = 0;
    virtual CodecApi* codec_api() = 0;
    virtual MediaEventGenerator* event_generator() = 0;

    // `device` only with set_d3d_manager.
    virtual TransformResult<void> process_message(TransformMessage message,
                                                  std::shared_ptr<DeviceManager> device = {}) = 0;
    virtual TransformResult<void> set_output_type(std::uint32_t stream, const MediaType& type,
                                                  std::uint32_t flags) = 0;
    virtual TransformResult<void> set_input_type(std::uint32_t stream, const MediaType& type,
                                                 std::uint32_t flags) = 0;
    virtual TransformResult<OutputStreamInfo> get_output_stream_info(std::uint32_t stream) = 0;
    virtual TransformResult<MediaType> get_output_current_type(std::uint32_t stream) = 0;
    virtual TransformResult<MediaType> get_output_available_type(std::uint32_t stream,
                                                                 std::uint32_t index) = 0;
    // The sample is shared as a COM sample would be: the transform may keep it until encoded.
    virtual TransformResult<void> process_input(std::uint32_t stream,
                                                std::shared_ptr<const MediaSample> sample,
                                                std::uint32_t flags) = 0;
    // One output buffer for stream 0; on success `buffer.sample` holds the unit (or stays empty).
    virtual TransformResult<void> process_output(std::uint32_t flags, OutputDataBuffer& buffer) = 0;
    // True when the transform reads input samples through input_bytes(), so the caller may
    // lend it a picture instead of copying the picture into each sample.
    virtual bool reads_lent_input() const { return false; }
    // IMFShutdown::Shutdown; e_nointerface when the transform does not offer it.
    virtual TransformResult<void> shutdown() = 0;
};

// An activation object (IMFActivate) of one registered transform.
class TransformActivate {
  public:
    virtual ~TransformActivate() = default;
    // MFT_FRIENDLY_NAME_Attribute, UTF-16 as the system stores it.
    virtual TransformResult<std::u16string> friendly_name() = 0;
    virtual TransformResult<std::unique_ptr<EncoderTransform>> activate() = 0;
    virtual void shutdown_object() = 0;
};

// MFTEnumEx flags.
namespace transform_enum {
inline constexpr std::uint32_t syncmft = 0x1;
inline constexpr std::uint32_t asyncmft = 0x2;
inline constexpr std::uint32_t hardware = 0x4;
inline constexpr std::uint32_t sortandfilter = 0x40;
} // namespace transform_enum

enum class TransformCategory { video_encoder };

class EncoderTransformSystem {
  public:
    virtual ~EncoderTransformSystem() = default;
    // MFTEnumEx with no input type and the output type {video, output_subtype}. Entries may be
    // null (the caller skips them).
    virtual TransformResult<std::vector<std::unique_ptr<TransformActivate>>>
    enum_transforms(TransformCategory category, std::uint32_t flags,
                    MediaSubtype output_subtype) = 0;
    // D3D11CreateDevice (video support), multithread protection, MFCreateDXGIDeviceManager and
    // ResetDevice, as one step.
    virtual TransformResult<std::shared_ptr<DeviceManager>> create_device_manager() = 0;
};

// The machine's encoder transforms (libavcodec on Linux).
EncoderTransformSystem& system_encoder_transforms();

} // namespace nolt
