#include "platform/os_facts.h"

#include "core/log.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <sys/utsname.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <mutex>

namespace nolt {

namespace {

// Until the encoder work installs its probe, no codec has an encoder.
class NoEncoders final : public EncoderProbe {
  public:
    bool has_encoder(std::string_view) override { return false; }
};

// Until a capture backend installs its probe, capture is not supported.
class NoCapture final : public CaptureProbe {
  public:
    bool capture_supported() override { return false; }
};

// Linux needs neither DPI awareness nor a media framework start-up.
class NothingToStart final : public PlatformStartup {
  public:
    std::expected<void, std::string> start() override { return {}; }
};

struct Seams {
    std::mutex mutex;
    std::shared_ptr<EncoderProbe> encoders = std::make_shared<NoEncoders>();
    std::shared_ptr<CaptureProbe> capture = std::make_shared<NoCapture>();
    std::shared_ptr<PlatformStartup> startup = std::make_shared<NothingToStart>();
};

Seams& seams() {
    static Seams instance;
    return instance;
}

template <typename T> std::shared_ptr<T> current(std::shared_ptr<T> Seams::*member) {
    std::lock_guard guard(seams().mutex);
    return seams().*member;
}

std::string lowered(std::string_view text) {
    std::string out(text);
    std::ranges::transform(out, out.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

std::string_view trimmed(std::string_view text) {
    const auto is_space = [](unsigned char c) { return std::isspace(c) != 0; };
    while (!text.empty() && is_space(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && is_space(text.back()))
        text.remove_suffix(1);
    return text;
}

} // namespace

void set_encoder_probe(std::shared_ptr<EncoderProbe> probe) {
    std::lock_guard guard(seams().mutex);
    seams().encoders = std::move(probe);
}

void set_capture_probe(std::shared_ptr<CaptureProbe> probe) {
    std::lock_guard guard(seams().mutex);
    seams().capture = std::move(probe);
}

void set_platform_startup(std::shared_ptr<PlatformStartup> startup) {
    std::lock_guard guard(seams().mutex);
    seams().startup = std::move(startup);
}

void run_platform_startup(PlatformStartup& startup) {
    auto started = startup.start();
    if (!started)
        log_error(fmt::format("MFStartup failed: {}", started.error()));
}

std::vector<std::string> compute_codec_list(std::string_view encoder_override,
                                            EncoderProbe& probe) {
    if (lowered(encoder_override) == "pcm")
        return {"h264"};
    std::vector<std::string> codecs;
    for (std::string_view codec : {"h264", "hevc"}) {
        if (probe.has_encoder(codec))
            codecs.emplace_back(codec);
    }
    // Written like a JSON array of texts: ["h264", "hevc"].
    std::vector<std::string> quoted;
    for (const auto& codec : codecs)
        quoted.push_back(fmt::format("\"{}\"", codec));
    log_info(fmt::format("encoders: [{}]", fmt::join(quoted, ", ")));
    return codecs;
}

std::string version_text_from(std::string_view sysname, std::string_view release) {
    std::string text = fmt::format("{} {}", trimmed(sysname), trimmed(release));
    std::string_view result = trimmed(text);
    return result.empty() ? std::string("Windows") : std::string(result);
}

void platform_init() {
    static std::once_flag once;
    std::call_once(once, [] { run_platform_startup(*current(&Seams::startup)); });
}

const std::vector<std::string>& probe_codecs() {
    static const std::vector<std::string> codecs = [] {
        platform_init();
        const char* override_value = std::getenv("NOLT_ENCODER");
        return compute_codec_list(override_value ? override_value : "", *current(&Seams::encoders));
    }();
    return codecs;
}

const std::string& os_version_text() {
    static const std::string text = [] {
        utsname names{};
        if (::uname(&names) != 0)
            return version_text_from("", "");
        return version_text_from(names.sysname, names.release);
    }();
    return text;
}

bool capture_supported() {
    static const bool supported = [] {
        platform_init();
        return current(&Seams::capture)->capture_supported();
    }();
    return supported;
}

} // namespace nolt
