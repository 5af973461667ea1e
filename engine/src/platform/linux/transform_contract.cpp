#include "platform/linux/transform_contract.h"

#include <fmt/format.h>

#include <utility>
#include <variant>

namespace nolt::transform_contract {

std::unexpected<TransformError> fail(std::uint32_t code, std::string message) {
    return std::unexpected(TransformError{code, std::move(message)});
}

std::optional<PictureSize> frame_size_of(const MediaType& type) {
    auto packed = type.uint64(MediaAttribute::frame_size);
    if (!packed)
        return std::nullopt;
    PictureSize size{static_cast<std::uint32_t>(*packed >> 32),
                     static_cast<std::uint32_t>(*packed & 0xFFFFFFFFu)};
    if (size.width == 0 || size.height == 0 || size.width % 2 != 0 || size.height % 2 != 0) {
        return std::nullopt;
    }
    return size;
}

std::string TransformBase::what(std::string_view step) const {
    return fmt::format("{} {}", codec_name(), step);
}

TransformResult<void> TransformBase::check_usable(std::uint32_t stream) const {
    if (shut_down_)
        return fail(hresult::mf_e_shutdown, "the transform was shut down");
    if (asynchronous() && !async_unlocked_) {
        return fail(hresult::mf_e_transform_async_locked, "the asynchronous transform is locked");
    }
    if (stream != 0)
        return fail(hresult::e_invalidarg, "the transform has only stream 0");
    return {};
}

TransformResult<void> TransformBase::check_picture_bytes(std::size_t bytes) const {
    const std::size_t luma = std::size_t{size_.width} * size_.height;
    if (bytes != luma + luma / 2) {
        return fail(hresult::e_invalidarg,
                    fmt::format("an input sample of {} bytes for a {}x{} NV12 picture", bytes,
                                size_.width, size_.height));
    }
    return {};
}

std::uint32_t TransformBase::bits_per_second() const {
    if (mean_bit_rate_)
        return *mean_bit_rate_;
    return output_type_->uint32(MediaAttribute::avg_bitrate).value_or(0);
}

TransformResult<std::uint32_t> TransformBase::get_uint32(TransformAttribute key) {
    switch (key) {
    case TransformAttribute::transform_async:
        if (!asynchronous())
            return fail(hresult::mf_e_attributenotfound, "the attribute is not set");
        return 1u;
    case TransformAttribute::transform_async_unlock:
        return async_unlocked_ ? 1u : 0u;
    case TransformAttribute::low_latency:
        return low_latency_;
    }
    return fail(hresult::mf_e_attributenotfound, "the attribute is not set");
}

TransformResult<void> TransformBase::set_uint32(TransformAttribute key, std::uint32_t value) {
    switch (key) {
    case TransformAttribute::transform_async:
        break;
    case TransformAttribute::transform_async_unlock:
        async_unlocked_ = value != 0;
        break;
    case TransformAttribute::low_latency:
        low_latency_ = value;
        break;
    }
    return {};
}

TransformResult<void> TransformBase::set_value(CodecProperty property, const CodecValue& value) {
    if (shut_down_)
        return fail(hresult::mf_e_shutdown, "the transform was shut down");
    const auto* number = std::get_if<VariantUi4>(&value);
    const auto* flag = std::get_if<VariantBool>(&value);
    const bool encoding = streaming();
    auto wrong_type = [] { return fail(hresult::e_invalidarg, "wrong value type"); };
    auto too_late = [this] {
        return fail(hresult::mf_e_invalidrequest, what("cannot change this while streaming"));
    };

    switch (property) {
    case CodecProperty::force_key_frame:
        if (number == nullptr)
            return wrong_type();
        force_key_frame_ = number->value != 0;
        return {};
    case CodecProperty::mean_bit_rate:
        if (number == nullptr)
            return wrong_type();
        if (number->value == 0)
            return fail(hresult::e_invalidarg, "a bit rate of 0");
        mean_bit_rate_ = number->value;
        if (encoding)
            bit_rate_changed();
        return {};
    case CodecProperty::rate_control_mode:
        if (number == nullptr)
            return wrong_type();
        if (encoding)
            return too_late();
        rate_control_mode_ = number->value;
        return {};
    case CodecProperty::low_latency_mode:
        if (flag == nullptr)
            return wrong_type();
        low_latency_ = flag->value ? 1 : 0;
        return {};
    case CodecProperty::b_picture_count:
        if (number == nullptr)
            return wrong_type();
        if (encoding)
            return too_late();
        b_pictures_ = number->value;
        return {};
    case CodecProperty::gop_size:
        if (number == nullptr)
            return wrong_type();
        if (encoding)
            return too_late();
        gop_size_ = number->value;
        return {};
    case CodecProperty::h264_cabac_enable:
        if (flag == nullptr)
            return wrong_type();
        if (output_subtype() != MediaSubtype::h264)
            return fail(hresult::e_notimpl, "not an H.264 encoder");
        if (encoding)
            return too_late();
        cabac_ = flag->value;
        return {};
    }
    return fail(hresult::e_notimpl, "unknown property");
}

TransformResult<void> TransformBase::set_output_type(std::uint32_t stream, const MediaType& type,
                                                     std::uint32_t flags) {
    if (auto usable = check_usable(stream); !usable)
        return usable;
    if (type.subtype() != output_subtype() || !frame_size_of(type) ||
        !type.uint64(MediaAttribute::frame_rate)) {
        return fail(hresult::mf_e_invalidmediatype, what("does not take this output type"));
    }
    if (streaming())
        return fail(hresult::mf_e_invalidrequest, what("is already streaming"));
    if ((flags & set_type_test_only) != 0)
        return {};
    output_type_ = type;
    input_type_.reset();
    return {};
}

TransformResult<void> TransformBase::set_input_type(std::uint32_t stream, const MediaType& type,
                                                    std::uint32_t flags) {
    if (auto usable = check_usable(stream); !usable)
        return usable;
    if (!output_type_)
        return fail(hresult::mf_e_transform_type_not_set, "set the output type first");
    auto size = frame_size_of(type);
    auto output_size = frame_size_of(*output_type_);
    if (type.subtype() != MediaSubtype::nv12 || !size || size->width != output_size->width ||
        size->height != output_size->height) {
        return fail(hresult::mf_e_invalidmediatype, what("does not take this input type"));
    }
    if (streaming())
        return fail(hresult::mf_e_invalidrequest, what("is already streaming"));
    if ((flags & set_type_test_only) != 0)
        return {};
    size_ = *size;
    if (auto opened = open_encoder(*output_type_); !opened)
        return opened;
    input_type_ = type;
    return {};
}

TransformResult<OutputStreamInfo> TransformBase::get_output_stream_info(std::uint32_t stream) {
    if (auto usable = check_usable(stream); !usable)
        return std::unexpected(usable.error());
    return OutputStreamInfo{output_stream_provides_samples, 0};
}

TransformResult<MediaType> TransformBase::get_output_current_type(std::uint32_t stream) {
    if (auto usable = check_usable(stream); !usable)
        return std::unexpected(usable.error());
    if (!output_type_)
        return fail(hresult::mf_e_transform_type_not_set, "no output type");
    MediaType type = *output_type_;
    if (auto header = sequence_header(); !header.empty())
        type.set(MediaAttribute::mpeg_sequence_header, std::move(header));
    return type;
}

TransformResult<MediaType> TransformBase::get_output_available_type(std::uint32_t stream,
                                                                    std::uint32_t index) {
    if (auto usable = check_usable(stream); !usable)
        return std::unexpected(usable.error());
    if (index != 0)
        return fail(hresult::mf_e_no_more_types, "");
    if (output_type_)
        return *output_type_;
    MediaType type;
    type.set(MediaAttribute::major_type, std::uint32_t{0});
    type.set(MediaAttribute::subtype, output_subtype());
    return type;
}

TransformResult<void> TransformBase::process_input(std::uint32_t stream,
                                                   std::shared_ptr<const MediaSample> sample,
                                                   std::uint32_t) {
    if (auto usable = check_usable(stream); !usable)
        return usable;
    if (!streaming())
        return fail(hresult::mf_e_transform_type_not_set, "the media types are not set");
    if (sample == nullptr)
        return fail(hresult::e_pointer, "no sample");
    if (!accepting_input())
        return fail(hresult::mf_e_notaccepting, "");
    return encode_input(std::move(sample));
}

TransformResult<void> TransformBase::process_output(std::uint32_t, OutputDataBuffer& buffer) {
    if (auto usable = check_usable(buffer.stream_id); !usable)
        return usable;
    if (ready_.empty())
        return fail(hresult::mf_e_transform_need_more_input, "");
    buffer.sample = std::move(ready_.front());
    buffer.status = 0;
    ready_.pop_front();
    return {};
}

TransformResult<void> TransformBase::shutdown() {
    shut_down_ = true;
    close_encoder();
    ready_.clear();
    return {};
}

} // namespace nolt::transform_contract
