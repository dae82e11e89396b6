#pragma once

#include <boost/any.hpp>
#include <boost/unordered_map.hpp>
#include <cstdint>
#include <kivexport/Export.hpp>
#include <memory>
#include <opcpkg/PartStorageInfo.hpp>
#include <string>
#include <vector>

namespace opcpkg {
class Package;
class Part;
}  // namespace opcpkg

namespace kiv {

// Properties of a new stream; "RelationshipType" (a vector of strings) names
// the relationship under which the package links to it.
using StreamProperties = boost::unordered_map<std::string, boost::any>;
// That key, and the relationship type of a signal's chunk parts.
KIV_EXPORT extern const std::string kRelationshipTypeProperty;
KIV_EXPORT extern const std::string kChunkPartRelationshipType;

// Numbered binary streams through which runs and signals write and read
// their bulk data, without touching the package library. Streams are made
// or reloaded by name; reads, writes, flushes and caches go by the index of
// a stream in the active list that setActiveStreams fills.
class KIV_EXPORT KIVSaveLoadIOStream {
public:
    KIVSaveLoadIOStream() = default;
    virtual ~KIVSaveLoadIOStream();
    KIVSaveLoadIOStream(const KIVSaveLoadIOStream&) = delete;
    KIVSaveLoadIOStream& operator=(const KIVSaveLoadIOStream&) = delete;

    virtual void reserveStreams(std::uint64_t count) = 0;
    virtual void reloadStreams() = 0;
    // Returns the position in the list of all streams, not an active index.
    virtual std::int32_t createStream(const std::string& name, const StreamProperties& properties,
                                      const opcpkg::CompressionType& compression) = 0;
    virtual void cacheOutputStream(std::int32_t index) = 0;
    virtual void cacheInputStreams(const std::vector<std::int32_t>& indexes) = 0;
    virtual void resetCachedStreams() = 0;
    virtual void writeStream(std::int32_t index, const char* data, std::uint64_t size) = 0;
    // The same as writeStream(index, bytes.data(), bytes.size()), except that
    // the stream may keep the bytes instead of copying them.
    virtual void writeStreamOwned(std::int32_t index, std::vector<char>&& bytes);
    // The bytes read; 0 once the stream is exhausted.
    virtual std::uint64_t readStream(std::int32_t index, char* buffer, std::uint64_t size) = 0;
    virtual void flushStream(std::int32_t index) = 0;
    virtual bool hasStream(const std::string& name) const = 0;
    // Appends one active index per name to indexes, -1 for an unknown name.
    virtual void setActiveStreams(const std::vector<std::string>& names, std::vector<std::int32_t>& indexes) = 0;
};

// The streams of a session package, each one part; or, made over one part,
// a plain byte sink for that part whatever the index. The caller keeps the
// package or part alive longer; the destructor neither flushes nor closes.
class KIV_EXPORT RunpakIOStream : public KIVSaveLoadIOStream {
public:
    explicit RunpakIOStream(opcpkg::Package* package);
    explicit RunpakIOStream(opcpkg::Part* part);
    ~RunpakIOStream() override;

    // Forgets every stream and its name.
    void reserveStreams(std::uint64_t count) override;
    // The package's chunk parts, in relationship order, become the streams.
    void reloadStreams() override;
    // A part of content type base + "+bin", linked from the package under
    // the property's relationship type; a compression other than 0, 1, 2
    // gives normal compression. A name made again names the new stream.
    std::int32_t createStream(const std::string& name, const StreamProperties& properties,
                              const opcpkg::CompressionType& compression) override;
    void cacheOutputStream(std::int32_t index) override;
    // Appends, for each valid index in turn, its input stream; the list is
    // not emptied first.
    void cacheInputStreams(const std::vector<std::int32_t>& indexes) override;
    void resetCachedStreams() override;
    // A cached output stream takes the bytes whatever valid index is given;
    // an invalid index does nothing.
    void writeStream(std::int32_t index, const char* data, std::uint64_t size) override;
    void writeStreamOwned(std::int32_t index, std::vector<char>&& bytes) override;
    // 0 for an invalid index; a failing read of the library raises.
    std::uint64_t readStream(std::int32_t index, char* buffer, std::uint64_t size) override;
    void flushStream(std::int32_t index) override;
    // Any part of the package, with or without a stream made for it.
    bool hasStream(const std::string& name) const override;
    void setActiveStreams(const std::vector<std::string>& names, std::vector<std::int32_t>& indexes) override;

    class Impl;

private:
    std::unique_ptr<Impl> m_pImpl;
};

// The storage of new stream parts: stored, deflated, deflated fast.
class KIV_EXPORT NonCompressingPartInfo : public opcpkg::PartStorageInfo {
public:
    NonCompressingPartInfo() : PartStorageInfo(opcpkg::CompressionNone, 0) {}
    ~NonCompressingPartInfo() override;
};
class KIV_EXPORT CompressingPartInfo : public opcpkg::PartStorageInfo {
public:
    CompressingPartInfo() : PartStorageInfo(opcpkg::CompressionNormal, 0) {}
    ~CompressingPartInfo() override;
};
class KIV_EXPORT FastestCompressingPartInfo : public opcpkg::PartStorageInfo {
public:
    FastestCompressingPartInfo() : PartStorageInfo(opcpkg::CompressionFastest, 0) {}
    ~FastestCompressingPartInfo() override;
};

}  // namespace kiv
