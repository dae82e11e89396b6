#pragma once

#include <cstdint>
#include <vector>

#include <kivexport/Export.hpp>

namespace kiv {

// Turns a byte buffer into a self-describing archive and back, and joins
// per-chunk vectors into one. Static functions only.
class KIV_EXPORT DataSerializationUtil {
public:
    DataSerializationUtil() = delete;

    // Appends the archive of the bytes to out; out's earlier bytes stay in front.
    static void Serialize(const char* data, std::uint64_t size, std::vector<char>& out);
    // Replaces out with the bytes of the first archive in data; a malformed
    // or cut archive raises the archive library's error.
    static void Deserialize(const char* data, std::uint64_t size, std::vector<char>& out);
    // Replaces each archive by its bytes, in order; an empty entry raises
    // std::out_of_range, the entries before it already decoded.
    static void deserializeDataChunks(std::vector<std::vector<char>>& chunks);
    // out = the chunks joined in order.
    static void concatenateDataChunks(const std::vector<std::vector<char>>& chunks, std::vector<char>& out);
    static void concatenateTimeChunks(const std::vector<std::vector<double>>& chunks, std::vector<double>& out);
    static void concatenateEpochIdxChunks(const std::vector<std::vector<std::uint64_t>>& chunks,
                                          std::vector<std::uint64_t>& out);
};

}  // namespace kiv
