#pragma once
// Process-wide facts about the machine, each worked out once on first need and then kept
// for the life of the process: platform start-up, the codecs that have an encoder, the
// operating system's version text and whether screen capture works.

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace nolt {

// Runs the platform start-up once per process; a failure is logged and otherwise ignored.
void platform_init();

// Codec names that have a usable encoder, in the order "h264", "hevc".
const std::vector<std::string>& probe_codecs();

// The operating system's version text, e.g. "Linux 6.1.0-18-amd64".
const std::string& os_version_text();

bool capture_supported();

// --- Seams filled in by the encoder and capture work -------------------------------------

// Answers whether at least one encoder exists for a codec ("h264" or "hevc").
class EncoderProbe {
  public:
    virtual ~EncoderProbe() = default;
    virtual bool has_encoder(std::string_view codec) = 0;
};

// Answers whether screen capture works on this machine.
class CaptureProbe {
  public:
    virtual ~CaptureProbe() = default;
    virtual bool capture_supported() = 0;
};

// Start-up steps of the platform (no-ops on Linux); the error text goes into the log line.
class PlatformStartup {
  public:
    virtual ~PlatformStartup() = default;
    virtual std::expected<void, std::string> start() = 0;
};

// Install before the first call of the matching fact; later installs have no effect on a
// value already worked out.
void set_encoder_probe(std::shared_ptr<EncoderProbe> probe);
void set_capture_probe(std::shared_ptr<CaptureProbe> probe);
void set_platform_startup(std::shared_ptr<PlatformStartup> startup);

// --- The rules behind the facts, free of process-wide state (tested directly) ------------

// The codec list for an encoder override (the NOLT_ENCODER value, any case; empty when unset).
// Logs "encoders: [...]" unless the override is pcm.
std::vector<std::string> compute_codec_list(std::string_view encoder_override, EncoderProbe& probe);

// Runs the start-up; a failure logs "MFStartup failed: {}".
void run_platform_startup(PlatformStartup& startup);

// The version text from uname(2)'s fields; "Windows" when both are empty.
std::string version_text_from(std::string_view sysname, std::string_view release);

} // namespace nolt
