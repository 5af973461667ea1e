#include "platform/fake/fake_encoder_transform.h"

#include <fmt/format.h>

namespace nolt::fake {

namespace {

std::unexpected<TransformError> fail(std::uint32_t code, std::string message = {}) {
    return std::unexpected(TransformError{code, std::move(message)});
}

std::string utf8_of(const std::u16string& text) {
    std::string out;
    for (char16_t c : text)
        out += c < 0x80 ? static_cast<char>(c) : '?';
    return out;
}

class FakeDeviceManager final : public DeviceManager {};

struct PendingEvent {
    std::uint32_t type = 0;
    int delay_polls = 0;
};

class FakeTransform final : public EncoderTransform,
                            private TransformAttributes,
                            private CodecApi,
                            private MediaEventGenerator {
  public:
    explicit FakeTransform(std::shared_ptr<FakeTransformRecord> record)
        : record_(std::move(record)) {}

    TransformAttributes* attributes() override { return script().has_attributes ? this : nullptr; }
    CodecApi* codec_api() override { return script().has_codec_api ? this : nullptr; }
    MediaEventGenerator* event_generator() override {
        return script().asynchronous && script().has_event_generator ? this : nullptr;
    }

    TransformResult<void> process_message(TransformMessage message,
                                          std::shared_ptr<DeviceManager> device) override {
        switch (message) {
        case TransformMessage::set_d3d_manager:
            call("set_d3d_manager");
            if (auto failed = injected(TransformStep::set_d3d_manager))
                return *failed;
            record_->device_manager = device != nullptr;
            return {};
        case TransformMessage::notify_begin_streaming:
            call("begin_streaming");
            if (auto failed = injected(TransformStep::begin_streaming))
                return *failed;
            return {};
        case TransformMessage::notify_start_of_stream:
            call("start_of_stream");
            if (auto failed = injected(TransformStep::start_of_stream))
                return *failed;
            if (script().asynchronous && script().requests_input)
                request_input();
            return {};
        case TransformMessage::notify_end_of_stream:
            call("end_of_stream");
            return {};
        case TransformMessage::command_flush:
            call("flush");
            ready_.clear();
            held_.clear();
            return {};
        }
        return fail(hresult::e_invalidarg);
    }

    TransformResult<void> set_output_type(std::uint32_t, const MediaType& type,
                                          std::uint32_t) override {
        call("set_output_type");
        if (auto failed = injected(TransformStep::set_output_type))
            return *failed;
        if (type.subtype() != script().subtype)
            return fail(hresult::mf_e_invalidmediatype);
        if (script().requires_device_manager && !record_->device_manager) {
            return fail(hresult::mf_e_invalidmediatype, "a device manager is needed");
        }
        record_->output_type = type;
        return {};
    }

    TransformResult<void> set_input_type(std::uint32_t, const MediaType& type,
                                         std::uint32_t) override {
        call("set_input_type");
        if (auto failed = injected(TransformStep::set_input_type))
            return *failed;
        if (!record_->output_type)
            return fail(hresult::mf_e_transform_type_not_set);
        if (type.subtype() != MediaSubtype::nv12)
            return fail(hresult::mf_e_invalidmediatype);
        record_->input_type = type;
        return {};
    }

    TransformResult<OutputStreamInfo> get_output_stream_info(std::uint32_t) override {
        return OutputStreamInfo{script().provides_samples ? output_stream_provides_samples : 0,
                                script().output_buffer_size};
    }

    TransformResult<MediaType> get_output_current_type(std::uint32_t) override {
        if (!record_->output_type)
            return fail(hresult::mf_e_transform_type_not_set);
        MediaType type = *record_->output_type;
        if (!script().sequence_header.empty()) {
            type.set(MediaAttribute::mpeg_sequence_header, script().sequence_header);
        }
        return type;
    }

    TransformResult<MediaType> get_output_available_type(std::uint32_t, std::uint32_t) override {
        call("get_output_available_type");
        if (auto failed = injected(TransformStep::get_output_available_type))
            return *failed;
        MediaType type = record_->output_type.value_or(MediaType{});
        if (!script().sequence_header_after_change.empty()) {
            record_->script.sequence_header = script().sequence_header_after_change;
        }
        return type;
    }

    TransformResult<void> process_input(std::uint32_t, std::shared_ptr<const MediaSample> sample,
                                        std::uint32_t) override {
        call("process_input");
        if (auto failed = injected(TransformStep::process_input))
            return *failed;
        if (script().asynchronous) {
            if (input_requests_ == 0)
                return fail(hresult::mf_e_notaccepting);
            input_requests_ -= 1;
        } else if (script().output_one_input_late && !held_.empty()) {
            // The previous unit is finished now; it must be collected first.
            for (auto& unit : held_)
                ready_.push_back(std::move(unit));
            held_.clear();
        }
        if (!script().asynchronous && !ready_.empty())
            return fail(hresult::mf_e_notaccepting);

        const std::int64_t time = sample->time.value_or(0);
        const bool keyframe = record_->input_times.empty() || force_key_frame_;
        force_key_frame_ = false;
        record_->input_times.push_back(time);
        record_->input_durations.push_back(sample->duration.value_or(-1));
        record_->input_sizes.push_back(sample->bytes.size());
        record_->keyframes.push_back(keyframe);

        MediaSample unit;
        unit.bytes = fake_access_unit(script().subtype, keyframe,
                                      keyframe && script().parameter_sets_in_band, time);
        unit.time = sample->time;
        if (!script().asynchronous && script().output_one_input_late) {
            held_.push_back(std::move(unit));
            return {};
        }
        ready_.push_back(std::move(unit));
        if (script().asynchronous) {
            events_.push_back({static_cast<std::uint32_t>(MediaEventType::transform_have_output),
                               script().output_event_delay_polls});
            if (script().requests_input)
                request_input();
        }
        return {};
    }

    TransformResult<void> process_output(std::uint32_t, OutputDataBuffer& buffer) override {
        call("process_output");
        if (auto failed = injected(TransformStep::process_output))
            return *failed;
        if (ready_.empty())
            return fail(hresult::mf_e_transform_need_more_input);
        if (stream_changes_done_ < script().stream_changes) {
            ++stream_changes_done_;
            return fail(hresult::mf_e_transform_stream_change);
        }
        MediaSample unit = std::move(ready_.front());
        ready_.pop_front();
        if (script().provides_samples) {
            buffer.sample = std::move(unit);
            return {};
        }
        if (!buffer.sample)
            return fail(hresult::e_invalidarg, "no output sample");
        if (unit.bytes.size() > buffer.sample->max_length) {
            return fail(hresult::mf_e_buffertoosmall);
        }
        record_->calls.push_back(fmt::format("output_buffer:{}", buffer.sample->max_length));
        buffer.sample->bytes = std::move(unit.bytes);
        buffer.sample->time = unit.time;
        return {};
    }

    TransformResult<void> shutdown() override {
        call("shutdown");
        record_->shut_down = true;
        return {};
    }

  private:
    TransformResult<std::uint32_t> get_uint32(TransformAttribute key) override {
        if (key == TransformAttribute::transform_async) {
            if (!script().asynchronous)
                return fail(hresult::mf_e_attributenotfound);
            return 1u;
        }
        return key == TransformAttribute::low_latency ? record_->low_latency
                                                      : record_->async_unlock;
    }

    TransformResult<void> set_uint32(TransformAttribute key, std::uint32_t value) override {
        if (key == TransformAttribute::transform_async_unlock) {
            call("async_unlock");
            if (auto failed = injected(TransformStep::async_unlock))
                return *failed;
            record_->async_unlock = value;
        }
        if (key == TransformAttribute::low_latency)
            record_->low_latency = value;
        return {};
    }

    TransformResult<void> set_value(CodecProperty property, const CodecValue& value) override {
        record_->properties.emplace_back(property, value);
        if (script().refused_properties.contains(property)) {
            return fail(hresult::e_notimpl, "Not implemented");
        }
        if (property == CodecProperty::force_key_frame)
            force_key_frame_ = true;
        return {};
    }

    TransformResult<std::uint32_t> get_event_no_wait() override {
        if (auto failed = injected(TransformStep::get_event))
            return std::unexpected(failed->error());
        if (events_.empty())
            return fail(hresult::mf_e_no_events_available);
        if (events_.front().delay_polls > 0) {
            events_.front().delay_polls -= 1;
            return fail(hresult::mf_e_no_events_available);
        }
        std::uint32_t type = events_.front().type;
        events_.pop_front();
        return type;
    }

    const FakeTransformScript& script() const { return record_->script; }
    void call(std::string name) { record_->calls.push_back(std::move(name)); }
    std::optional<std::unexpected<TransformError>> injected(TransformStep step) const {
        auto found = script().failures.find(step);
        if (found == script().failures.end())
            return std::nullopt;
        return std::unexpected(found->second);
    }
    void request_input() {
        input_requests_ += 1;
        events_.push_back({static_cast<std::uint32_t>(MediaEventType::transform_need_input), 0});
    }

    std::shared_ptr<FakeTransformRecord> record_;
    std::deque<MediaSample> ready_;
    std::deque<MediaSample> held_;
    std::deque<PendingEvent> events_;
    std::uint32_t input_requests_ = 0;
    int stream_changes_done_ = 0;
    bool force_key_frame_ = false;
};

class FakeActivate final : public TransformActivate {
  public:
    FakeActivate(FakeTransformSystem& system, FakeTransformScript script)
        : system_(system), script_(std::move(script)) {}

    TransformResult<std::u16string> friendly_name() override {
        if (auto found = script_.failures.find(TransformStep::friendly_name);
            found != script_.failures.end()) {
            return std::unexpected(found->second);
        }
        return script_.name;
    }

    TransformResult<std::unique_ptr<EncoderTransform>> activate() override {
        if (auto found = script_.failures.find(TransformStep::activate);
            found != script_.failures.end()) {
            return std::unexpected(found->second);
        }
        auto record = std::make_shared<FakeTransformRecord>();
        record->script = script_;
        record->calls.push_back("activate");
        system_.transforms.push_back(record);
        return std::make_unique<FakeTransform>(std::move(record));
    }

    void shutdown_object() override {
        system_.shut_down_activates.push_back(utf8_of(script_.name));
    }

  private:
    FakeTransformSystem& system_;
    FakeTransformScript script_;
};

void append_nal(std::vector<std::uint8_t>& out, std::initializer_list<std::uint8_t> header) {
    out.insert(out.end(), {0, 0, 0, 1});
    out.insert(out.end(), header);
}

} // namespace

std::vector<std::uint8_t> fake_access_unit(MediaSubtype codec, bool keyframe, bool parameter_sets,
                                           std::int64_t time) {
    std::vector<std::uint8_t> unit;
    const bool h264 = codec != MediaSubtype::hevc;
    if (parameter_sets) {
        if (h264) {
            append_nal(unit, {0x67, 0x64});
            append_nal(unit, {0x68, 0xEE});
        } else {
            append_nal(unit, {0x40, 0x01});
            append_nal(unit, {0x42, 0x01});
            append_nal(unit, {0x44, 0x01});
        }
    }
    if (h264) {
        append_nal(unit, {static_cast<std::uint8_t>(keyframe ? 0x65 : 0x41)});
    } else {
        append_nal(unit, {static_cast<std::uint8_t>(keyframe ? 19 << 1 : 1 << 1), 0x01});
    }
    for (int i = 0; i < 8; ++i)
        unit.push_back(static_cast<std::uint8_t>(time >> (8 * i)));
    return unit;
}

TransformResult<std::vector<std::unique_ptr<TransformActivate>>>
FakeTransformSystem::enum_transforms(TransformCategory, std::uint32_t flags,
                                     MediaSubtype output_subtype) {
    enumerations.push_back(flags);
    if (auto found = failures.find(TransformStep::enumerate); found != failures.end()) {
        return std::unexpected(found->second);
    }
    std::vector<std::unique_ptr<TransformActivate>> found;
    if (null_entry_first)
        found.push_back(nullptr);
    const bool hardware = (flags & transform_enum::hardware) != 0;
    for (const auto& script : scripts_) {
        if (script.hardware != hardware || script.subtype != output_subtype)
            continue;
        // A software enumeration for synchronous transforms leaves asynchronous ones out.
        if (!hardware && script.asynchronous && (flags & transform_enum::asyncmft) == 0)
            continue;
        found.push_back(std::make_unique<FakeActivate>(*this, script));
    }
    return found;
}

TransformResult<std::shared_ptr<DeviceManager>> FakeTransformSystem::create_device_manager() {
    if (auto found = failures.find(TransformStep::create_device_manager); found != failures.end()) {
        return std::unexpected(found->second);
    }
    ++device_managers;
    return std::make_shared<FakeDeviceManager>();
}

} // namespace nolt::fake
