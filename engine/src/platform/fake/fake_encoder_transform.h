#pragma once
// A scripted encoder-transform system for tests: transforms that behave like synchronous or
// asynchronous encoders, with a failure injectable at every step, and a record of every call.
//
// The "encoded" units are tiny Annex B access units: a key frame is SPS, PPS and an IDR slice
// (HEVC: VPS, SPS, PPS and an IDR slice), any other picture a single non-IDR slice; every
// slice carries the input sample time (8 bytes, little-endian).

#include "platform/encoder_transform.h"

#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace nolt::fake {

enum class TransformStep {
    enumerate,
    friendly_name,
    activate,
    async_unlock,
    create_device_manager,
    set_d3d_manager,
    set_output_type,
    set_input_type,
    begin_streaming,
    start_of_stream,
    process_input,
    process_output,
    get_event,
    get_output_available_type,
};

struct FakeTransformScript {
    std::u16string name = u"Fake Encoder";
    bool hardware = false;
    MediaSubtype subtype = MediaSubtype::h264;
    bool asynchronous = false;
    bool has_attributes = true;
    bool has_codec_api = true;
    bool has_event_generator = true; // asked for only when asynchronous
    bool provides_samples = true;
    std::uint32_t output_buffer_size = 0;
    // set_output_type fails with mf_e_invalidmediatype until a device manager was handed over.
    bool requires_device_manager = false;
    // MF_MT_MPEG_SEQUENCE_HEADER of the output type; empty for none.
    std::vector<std::uint8_t> sequence_header;
    // Key frames carry their parameter sets in-band.
    bool parameter_sets_in_band = true;
    // Synchronous: a unit comes out only once the next input arrives, and that input is first
    // refused with mf_e_notaccepting while the unit waits to be collected.
    bool output_one_input_late = false;
    // process_output answers mf_e_transform_stream_change this many times before a unit.
    int stream_changes = 0;
    // The output type offered after a stream change carries this sequence header.
    std::vector<std::uint8_t> sequence_header_after_change;
    // Asynchronous: whether need-input events are posted at all.
    bool requests_input = true;
    // Asynchronous: event polls that return nothing before a have-output event shows.
    int output_event_delay_polls = 0;
    std::map<TransformStep, TransformError> failures;
    std::set<CodecProperty> refused_properties;
};

// Everything one activated transform saw; shared with the test, which may also change the
// script while the transform runs.
struct FakeTransformRecord {
    FakeTransformScript script;
    std::vector<std::string> calls;
    std::vector<std::pair<CodecProperty, CodecValue>> properties;
    std::optional<MediaType> output_type;
    std::optional<MediaType> input_type;
    std::vector<std::int64_t> input_times;
    std::vector<std::int64_t> input_durations;
    std::vector<std::size_t> input_sizes;
    std::vector<bool> keyframes; // per accepted input
    bool device_manager = false;
    bool shut_down = false;
    std::uint32_t low_latency = 0;
    std::uint32_t async_unlock = 0;
};

class FakeTransformSystem final : public EncoderTransformSystem {
  public:
    // Registers a transform; enumeration lists them in the order added.
    void add(FakeTransformScript script) { scripts_.push_back(std::move(script)); }

    TransformResult<std::vector<std::unique_ptr<TransformActivate>>>
    enum_transforms(TransformCategory category, std::uint32_t flags,
                    MediaSubtype output_subtype) override;
    TransformResult<std::shared_ptr<DeviceManager>> create_device_manager() override;

    // System-level failures: enumerate and create_device_manager.
    std::map<TransformStep, TransformError> failures;
    // Put a null entry at the head of every enumeration result.
    bool null_entry_first = false;

    // One record per activated transform, in activation order.
    std::vector<std::shared_ptr<FakeTransformRecord>> transforms;
    // Flags of every enumeration, and names of activation objects shut down.
    std::vector<std::uint32_t> enumerations;
    std::vector<std::string> shut_down_activates;
    int device_managers = 0;

  private:
    std::vector<FakeTransformScript> scripts_;
};

// Builds one fake unit as the fake transform would (for tests that compare bytes).
std::vector<std::uint8_t> fake_access_unit(MediaSubtype codec, bool keyframe, bool parameter_sets,
                                           std::int64_t time);

} // namespace nolt::fake
