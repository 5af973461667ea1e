/*
 * Serves the page's files from the compiled-in table. serve tries a path and its fallbacks in
 * turn, lookup finds the first entry with exactly that key, and each hit is brotli-decompressed on
 * the spot. Nothing is cached, so every request pays for decompression again.
 */
#include "config/page_files.h"

#include <brotli/decode.h>

#include <memory>

namespace noltbox {

namespace {

std::optional<std::string> decompress(std::span<const std::uint8_t> stream) {
    using Decoder = std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)>;
    Decoder decoder(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr),
                    &BrotliDecoderDestroyInstance);
    if (!decoder)
        return std::nullopt;
    // The buffer starts at the stored length and grows as the text needs.
    std::string out(stream.size() < 64 ? 64 : stream.size(), '\0');
    const std::uint8_t* next_in = stream.data();
    std::size_t available_in = stream.size();
    std::size_t produced = 0;
    while (true) {
        std::size_t available_out = out.size() - produced;
        auto* next_out = reinterpret_cast<std::uint8_t*>(out.data() + produced);
        const auto result = BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in,
                                                          &available_out, &next_out, nullptr);
        produced = out.size() - available_out;
        if (result == BROTLI_DECODER_RESULT_SUCCESS) {
            if (available_in != 0)
                return std::nullopt; // trailing bytes after the stream
            out.resize(produced);
            return out;
        }
        if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
            // Doubling keeps the number of passes small. A 100-byte stream that expands to 700
            // bytes goes through buffers of 100, 200, 400 and 800 bytes before it finishes.
            out.resize(out.size() * 2);
            continue;
        }
        return std::nullopt; // an error, or a stream that ends early
    }
}

} // namespace

std::optional<std::string> PageFiles::lookup(std::string_view key) const {
    // The first exact key match decides. A broken stream under that key yields nothing; a later
    // entry with the same key is never tried.
    for (const auto& file : table_.files)
        if (file.key == key)
            return decompress(file.brotli);
    return std::nullopt;
}

std::optional<ServedFile> PageFiles::serve(std::string_view path) const {
    const std::string requested(path);
    for (const std::string& key :
         {requested, requested + ".html", requested + "/index.html", std::string("/index.html")}) {
        if (auto content = lookup(key))
            return ServedFile{key, std::move(*content)};
    }
    return std::nullopt;
}

std::span<const std::string_view> PageFiles::digests_for(std::string_view) const {
    return table_.script_digests;
}

} // namespace noltbox
