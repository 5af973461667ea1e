#include "video/encoders/pcm_encoder.h"

#include "video/encoders/h264_nal_writer.h"
#include "video/encoders/pcm_samples.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace nolt {

namespace {

constexpr std::uint8_t nal_sps = 0x67;
constexpr std::uint8_t nal_pps = 0x68;
constexpr std::uint8_t nal_idr_slice = 0x65;
constexpr std::uint8_t nal_p_slice = 0x41;

constexpr std::uint32_t mb_type_i_pcm = 25;
constexpr std::uint32_t slice_type_p_all = 5;
constexpr std::uint32_t slice_type_i_all = 7;

// Per macroblock: 256 luma, 64 Cb and 64 Cr samples.
constexpr std::size_t samples_per_mb = 384;
// The samples plus up to two header bytes.
constexpr std::size_t reserved_per_mb = 386;

using MacroblockSamples = std::array<std::uint8_t, samples_per_mb>;

// A macroblock header at a byte boundary: mb_type ue(25) = 0000 1101 0, then seven
// pcm_alignment_zero_bits.
constexpr std::uint8_t aligned_header[2] = {0x0D, 0x00};

// 0 samples are written as 1, so the picture data never holds 0x00 bytes that could form a
// start code with what follows.
inline std::uint8_t sample(std::uint8_t value) {
    return value == 0 ? 1 : value;
}

// The 384 samples of macroblock (mbx, mby), 0 written as 1; positions beyond the picture
// repeat its last column or row.
inline void gather_macroblock(const VideoFrame& frame, std::uint64_t mbx, std::uint64_t mby,
                              std::uint8_t* out) {
    const std::uint64_t width = frame.width;
    const std::uint64_t height = frame.height;
    const std::uint8_t* luma = frame.nv12.data();
    const std::uint8_t* chroma = luma + width * height;

    // Columns inside the picture (all but a cropped right edge): whole rows at a time, rows
    // below the picture repeating its last one.
    if (16 * mbx + 16 <= width) {
        const std::uint64_t top = 16 * mby;
        pcm_samples::gather({.luma = luma + top * width + 16 * mbx,
                             .chroma = chroma + (top / 2) * width + 16 * mbx,
                             .width = width,
                             .luma_rows = std::min<std::uint64_t>(16, height - top),
                             .chroma_rows = std::min<std::uint64_t>(8, height / 2 - top / 2)},
                            out);
        return;
    }

    for (std::uint64_t r = 0; r < 16; ++r) {
        const std::uint64_t y = std::min(16 * mby + r, height - 1);
        for (std::uint64_t c = 0; c < 16; ++c) {
            const std::uint64_t x = std::min(16 * mbx + c, width - 1);
            out[16 * r + c] = sample(luma[y * width + x]);
        }
    }
    for (std::uint64_t r = 0; r < 8; ++r) {
        const std::uint64_t cy = std::min(8 * mby + r, height / 2 - 1);
        for (std::uint64_t c = 0; c < 8; ++c) {
            const std::uint64_t cx = std::min(8 * mbx + c, width / 2 - 1);
            out[256 + 8 * r + c] = sample(chroma[cy * width + 2 * cx]);
            out[320 + 8 * r + c] = sample(chroma[cy * width + 2 * cx + 1]);
        }
    }
}

} // namespace

PcmEncoder::PcmEncoder(std::uint64_t width, std::uint64_t height, std::uint64_t max_fps)
    : width_(width), height_(height), max_fps_(max_fps), mb_width_((width + 15) / 16),
      mb_height_((height + 15) / 16) {}

std::string PcmEncoder::name() const {
    return pcm_encoder_name;
}

void PcmEncoder::set_rate(std::uint64_t, std::uint64_t max_fps) {
    max_fps_ = max_fps;
}

std::expected<std::vector<EncodedChunk>, std::string>
PcmEncoder::encode(const VideoFrame& frame, std::uint64_t pts_us, bool force_keyframe) {
    if (frame.width != width_ || frame.height != height_) {
        return std::unexpected(std::string(frame_size_changed_error));
    }
    if (frame.nv12.size() < nv12_byte_size(frame.width, frame.height)) {
        return std::unexpected(std::string("picture buffer is smaller than its size"));
    }
    std::vector<EncodedChunk> chunks;
    chunks.push_back({write_picture(frame, force_keyframe), pts_us});
    return chunks;
}

bool PcmEncoder::next_is_idr(bool force_keyframe) const {
    const std::uint64_t p_frames_per_idr = std::max<std::uint64_t>(max_fps_ / 5, 1);
    return force_keyframe || !idr_sent_ || p_frames_since_idr_ >= p_frames_per_idr;
}

ByteBuffer PcmEncoder::write_picture(const VideoFrame& frame, bool force_keyframe) {
    if (!next_is_idr(force_keyframe)) {
        // A few bytes: not worth a pooled block.
        ByteBuffer out;
        out.reserve(32);
        write_p_slice(out);
        frame_num_ = (frame_num_ + 1) & 15;
        ++p_frames_since_idr_;
        return out;
    }
    ByteBuffer out = pool_.acquire(0, 64 + mb_width_ * mb_height_ * reserved_per_mb);
    write_sps(out);
    write_pps(out);
    write_idr_slice(out, frame);
    ++idr_pic_id_;
    frame_num_ = 1;
    p_frames_since_idr_ = 0;
    idr_sent_ = true;
    return out;
}

void PcmEncoder::write_sps(ByteBuffer& out) const {
    // The crop unit of 4:2:0 frames is two samples.
    const std::uint64_t crop_right = (16 * mb_width_ - width_) / 2;
    const std::uint64_t crop_bottom = (16 * mb_height_ - height_) / 2;
    H264NalWriter nal(out, nal_sps);
    nal.put_bits(66, 8);   // profile_idc: Baseline
    nal.put_bits(0xC0, 8); // constraint_set0 and constraint_set1
    nal.put_bits(52, 8);   // level_idc
    nal.put_ue(0);         // seq_parameter_set_id
    nal.put_ue(0);         // log2_max_frame_num_minus4: frame_num has 4 bits
    nal.put_ue(2);         // pic_order_cnt_type: output order is decoding order
    nal.put_ue(1);         // max_num_ref_frames
    nal.put_flag(false);   // gaps_in_frame_num_value_allowed_flag
    nal.put_ue(static_cast<std::uint32_t>(mb_width_ - 1));
    nal.put_ue(static_cast<std::uint32_t>(mb_height_ - 1));
    nal.put_flag(true); // frame_mbs_only_flag
    nal.put_flag(true); // direct_8x8_inference_flag
    const bool cropping = crop_right != 0 || crop_bottom != 0;
    nal.put_flag(cropping);
    if (cropping) {
        nal.put_ue(0);
        nal.put_ue(static_cast<std::uint32_t>(crop_right));
        nal.put_ue(0);
        nal.put_ue(static_cast<std::uint32_t>(crop_bottom));
    }
    nal.put_flag(false); // vui_parameters_present_flag
    nal.put_trailing_bits();
}

void PcmEncoder::write_pps(ByteBuffer& out) const {
    H264NalWriter nal(out, nal_pps);
    nal.put_ue(0);       // pic_parameter_set_id
    nal.put_ue(0);       // seq_parameter_set_id
    nal.put_flag(false); // entropy_coding_mode_flag: CAVLC
    nal.put_flag(false); // bottom_field_pic_order_in_frame_present_flag
    nal.put_ue(0);       // num_slice_groups_minus1
    nal.put_ue(0);       // num_ref_idx_l0_default_active_minus1
    nal.put_ue(0);       // num_ref_idx_l1_default_active_minus1
    nal.put_flag(false); // weighted_pred_flag
    nal.put_bits(0, 2);  // weighted_bipred_idc
    nal.put_se(0);       // pic_init_qp_minus26
    nal.put_se(0);       // pic_init_qs_minus26
    nal.put_se(0);       // chroma_qp_index_offset
    nal.put_flag(true);  // deblocking_filter_control_present_flag
    nal.put_flag(false); // constrained_intra_pred_flag
    nal.put_flag(false); // redundant_pic_cnt_present_flag
    nal.put_trailing_bits();
}

void PcmEncoder::write_idr_slice(ByteBuffer& out, const VideoFrame& frame) const {
    H264NalWriter nal(out, nal_idr_slice);
    nal.reserve(mb_width_ * mb_height_ * reserved_per_mb + 16);
    nal.put_ue(0);                // first_mb_in_slice
    nal.put_ue(slice_type_i_all); // slice_type
    nal.put_ue(0);                // pic_parameter_set_id
    nal.put_bits(0, 4);           // frame_num
    nal.put_ue(idr_pic_id_ & 0xFFFF);
    nal.put_flag(false); // no_output_of_prior_pics_flag
    nal.put_flag(false); // long_term_reference_flag
    nal.put_se(0);       // slice_qp_delta
    nal.put_ue(1);       // disable_deblocking_filter_idc: off

    // The first macroblock follows the slice header at whatever bit it ends on.
    MacroblockSamples samples;
    nal.put_ue(mb_type_i_pcm);
    nal.align_with_zeros(); // pcm_alignment_zero_bit
    gather_macroblock(frame, 0, 0, samples.data());
    nal.put_samples(samples.data(), samples.size());

    // Every later one starts at a byte boundary: its header is two fixed bytes, and its
    // samples (all above 0) need no emulation prevention, so all of them are written
    // straight into the output.
    const std::uint64_t count = mb_width_ * mb_height_;
    std::uint8_t* next = nal.append_unescaped((count - 1) * (2 + samples_per_mb), 0);
    for (std::uint64_t mby = 0; mby < mb_height_; ++mby) {
        for (std::uint64_t mbx = mby == 0 ? 1 : 0; mbx < mb_width_; ++mbx) {
            next[0] = aligned_header[0];
            next[1] = aligned_header[1];
            gather_macroblock(frame, mbx, mby, next + 2);
            next += 2 + samples_per_mb;
        }
    }
    nal.put_trailing_bits();
}

void PcmEncoder::write_p_slice(ByteBuffer& out) const {
    H264NalWriter nal(out, nal_p_slice);
    nal.put_ue(0);                // first_mb_in_slice
    nal.put_ue(slice_type_p_all); // slice_type
    nal.put_ue(0);                // pic_parameter_set_id
    nal.put_bits(frame_num_, 4);
    nal.put_flag(false); // num_ref_idx_active_override_flag
    nal.put_flag(false); // ref_pic_list_modification_flag_l0
    nal.put_flag(false); // adaptive_ref_pic_marking_mode_flag
    nal.put_se(0);       // slice_qp_delta
    nal.put_ue(1);       // disable_deblocking_filter_idc
    nal.put_ue(static_cast<std::uint32_t>(mb_width_ * mb_height_)); // mb_skip_run
    nal.put_trailing_bits();
}

std::unique_ptr<VideoEncoder> make_pcm_encoder(std::uint64_t width, std::uint64_t height,
                                               std::uint64_t max_fps) {
    return std::make_unique<PcmEncoder>(width, height, max_fps);
}

} // namespace nolt
