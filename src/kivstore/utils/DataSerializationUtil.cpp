#include "kivstore/utils/DataSerializationUtil.hpp"

#include <algorithm>
#include <cstddef>

#include <boost/archive/binary_iarchive.hpp>
#include <boost/archive/binary_oarchive.hpp>
#include <boost/iostreams/device/array.hpp>
#include <boost/iostreams/device/back_inserter.hpp>
#include <boost/iostreams/stream.hpp>
#include <boost/serialization/vector.hpp>

namespace kiv {

namespace {

constexpr std::streamsize kStreamBufferSize = 4096;

template <class T>
void concatenate(const std::vector<std::vector<T>>& chunks, std::vector<T>& out) {
    std::size_t total = 0;
    for (const std::vector<T>& chunk : chunks) total += chunk.size();
    out.resize(total);
    auto next = out.begin();
    for (const std::vector<T>& chunk : chunks) next = std::copy(chunk.begin(), chunk.end(), next);
}

}  // namespace

void DataSerializationUtil::Serialize(const char* data, std::uint64_t size, std::vector<char>& out) {
    using Device = boost::iostreams::back_insert_device<std::vector<char>>;
    boost::iostreams::stream<Device> stream(Device(out), kStreamBufferSize);
    {
        // Flags 0: the standard header is written.
        boost::archive::binary_oarchive archive(stream, 0);
        const std::vector<char> bytes(data, data + size);
        archive << bytes;
    }
    stream.flush();
    stream.close();
}

void DataSerializationUtil::Deserialize(const char* data, std::uint64_t size, std::vector<char>& out) {
    boost::iostreams::stream<boost::iostreams::array_source> stream(data, static_cast<std::size_t>(size));
    boost::archive::binary_iarchive archive(stream, 0);
    archive >> out;
}

void DataSerializationUtil::deserializeDataChunks(std::vector<std::vector<char>>& chunks) {
    std::vector<char> decoded;
    for (std::vector<char>& chunk : chunks) {
        // at(0): an empty entry is refused before anything is read from it.
        Deserialize(&chunk.at(0), chunk.size(), decoded);
        chunk.resize(decoded.size());
        std::copy(decoded.begin(), decoded.end(), chunk.begin());
    }
}

void DataSerializationUtil::concatenateDataChunks(const std::vector<std::vector<char>>& chunks,
                                                  std::vector<char>& out) {
    concatenate(chunks, out);
}

void DataSerializationUtil::concatenateTimeChunks(const std::vector<std::vector<double>>& chunks,
                                                  std::vector<double>& out) {
    concatenate(chunks, out);
}

void DataSerializationUtil::concatenateEpochIdxChunks(const std::vector<std::vector<std::uint64_t>>& chunks,
                                                      std::vector<std::uint64_t>& out) {
    concatenate(chunks, out);
}

}  // namespace kiv
