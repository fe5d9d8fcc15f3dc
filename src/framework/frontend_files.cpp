/*
 * Looks up compiled-in front-end files by binary search over their sorted paths, inflates a file's
 * Brotli stream on request and lists the inline-script hashes recorded for an entry page. Nothing
 * is cached: each decompress call decodes the whole stream again.
 */
#include "framework/frontend_files.hpp"

#include <algorithm>
#include <cstring>

#include <brotli/decode.h>

namespace framework {

const FrontendFile* FrontendDescriptor::find(std::string_view path) const
{
    auto end = files + file_count;
    // Needs files sorted in this same byte-wise string_view order; lower_bound gives the first
    // path not less than the wanted one, a hit only when equal.
    auto it = std::lower_bound(files, end, path, [](const FrontendFile& file, std::string_view wanted) {
        return std::string_view(file.path) < wanted;
    });
    if (it == end || std::string_view(it->path) != path)
        return nullptr;
    return it;
}

std::optional<std::string> FrontendDescriptor::decompress(const FrontendFile& file)
{
    auto* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (!state)
        return std::nullopt;
    std::string out;
    size_t available_in = file.size;
    const uint8_t* next_in = file.data;
    BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
    while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
        // Each round grows the output by four times the compressed size, at least 64 KiB: a 10 KiB
        // file adds 64 KiB, a 100 KiB file 400 KiB, and the unused tail is cut after the call.
        size_t chunk = std::max<size_t>(file.size * 4, 64 * 1024);
        size_t offset = out.size();
        out.resize(offset + chunk);
        size_t available_out = chunk;
        auto* next_out = reinterpret_cast<uint8_t*>(out.data() + offset);
        result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out, &next_out, nullptr);
        out.resize(offset + chunk - available_out);
    }
    BrotliDecoderDestroyInstance(state);
    // A truncated stream ends the loop with NEEDS_MORE_INPUT and, like a decoder error, gives no
    // result.
    if (result != BROTLI_DECODER_RESULT_SUCCESS)
        return std::nullopt;
    return out;
}

std::vector<std::string> FrontendDescriptor::page_hashes_of(std::string_view page) const
{
    std::vector<std::string> hashes;
    for (size_t i = 0; i < page_hash_count; ++i) {
        if (page == page_hashes[i].page)
            hashes.emplace_back(page_hashes[i].hash);
    }
    return hashes;
}

} // namespace framework
