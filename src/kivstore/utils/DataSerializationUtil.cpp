#include "kivstore/utils/DataSerializationUtil.hpp"

#include <algorithm>
#include <cstddef>
#include <memory>
#include <string>

#include <boost/archive/archive_exception.hpp>
#include <boost/archive/basic_archive.hpp>
#include <boost/archive/binary_iarchive.hpp>
#include <boost/archive/binary_oarchive.hpp>
#include <boost/iostreams/device/array.hpp>
#include <boost/iostreams/device/back_inserter.hpp>
#include <boost/iostreams/stream.hpp>
#include <boost/serialization/level.hpp>
#include <boost/serialization/vector.hpp>

namespace kiv {
namespace {

// An allocator that refuses more elements than its limit: a vector read from
// an archive can hold no more bytes than the archive, so a corrupt element
// count fails at once instead of allocating what it claims.
template <class T>
struct BoundedAllocator {
    using value_type = T;

    explicit BoundedAllocator(std::size_t maxCount) : limit(maxCount) {}
    template <class U>
    BoundedAllocator(const BoundedAllocator<U>& other) : limit(other.limit) {}

    T* allocate(std::size_t n) {
        if (n > limit) throw boost::archive::archive_exception(boost::archive::archive_exception::input_stream_error);
        return std::allocator<T>().allocate(n);
    }
    void deallocate(T* p, std::size_t n) { std::allocator<T>().deallocate(p, n); }

    template <class U>
    bool operator==(const BoundedAllocator<U>& other) const { return limit == other.limit; }
    template <class U>
    bool operator!=(const BoundedAllocator<U>& other) const { return limit != other.limit; }

    std::size_t limit;
};

using BoundedBytes = std::vector<char, BoundedAllocator<char>>;

}  // namespace
}  // namespace kiv

// Read exactly as a std::vector<char> is written: no class information.
namespace boost {
namespace serialization {
template <>
struct implementation_level<kiv::BoundedBytes> {
    typedef mpl::integral_c_tag tag;
    typedef mpl::int_<object_serializable> type;
    BOOST_STATIC_CONSTANT(int, value = object_serializable);
};
}  // namespace serialization
}  // namespace boost

namespace kiv {
namespace {

constexpr std::streamsize kStreamBufferSize = 4096;

// The archive's leading bytes up to the end of its signature, as this build
// writes them. The header's signature is read into a string of the length the
// buffer claims; checked first, a foreign buffer cannot ask for a huge one.
const std::vector<char>& signaturePrefix() {
    static const std::vector<char> prefix = [] {
        std::vector<char> empty;
        DataSerializationUtil::Serialize(nullptr, 0, empty);
        const std::string signature = boost::archive::BOOST_ARCHIVE_SIGNATURE();
        const auto at = std::search(empty.begin(), empty.end(), signature.begin(), signature.end());
        return std::vector<char>(empty.begin(), at == empty.end() ? empty.begin() : at + signature.size());
    }();
    return prefix;
}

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
    const std::vector<char>& prefix = signaturePrefix();
    if (size < prefix.size() || !std::equal(prefix.begin(), prefix.end(), data)) {
        throw boost::archive::archive_exception(boost::archive::archive_exception::invalid_signature);
    }
    boost::iostreams::stream<boost::iostreams::array_source> stream(data, static_cast<std::size_t>(size));
    boost::archive::binary_iarchive archive(stream, 0);
    BoundedBytes bytes{BoundedAllocator<char>(static_cast<std::size_t>(size))};
    archive >> bytes;
    out.assign(bytes.begin(), bytes.end());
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
