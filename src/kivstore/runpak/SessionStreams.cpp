/*
 * Keeps named byte streams as parts of a package and lets callers reach them by small numbers.
 * createStream and reloadStreams fill the list of all streams and the name index; setActiveStreams
 * then picks streams out of it by name, and reads, writes and flushes use positions in that picked
 * list. A cached output stream, once set, takes the writes and flushes for each valid index until
 * resetCachedStreams forgets it. Built over a single part instead, the same class sends output to
 * that part and has no streams to create, pick or read.
 */
#include "kivstore/runpak/SessionStreams.hpp"

#include <intl/convert.hpp>
#include <memory>
#include <opcpkg/Package.hpp>
#include <opcpkg/Part.hpp>
#include <opcpkg/PartName.hpp>
#include <opcpkg/Relationship.hpp>
#include <runpak/DataExportFile.hpp>
#include <string>
#include <textcatalog/MessageIds.hpp>
#include <unordered_map>
#include <vector>

#include "kivstore/ObjectManager/TransactionDiagnostics.hpp"

namespace kiv {

const std::string kRelationshipTypeProperty = "RelationshipType";
const std::string kChunkPartRelationshipType = "KIVSessionSignalsChunkRelType";

KIVSaveLoadIOStream::~KIVSaveLoadIOStream() = default;

// The default takes nothing over: only the pointer and size go on to writeStream, and the vector
// stays with the caller. An implementation that can keep the buffer overrides this.
void KIVSaveLoadIOStream::writeStreamOwned(std::int32_t index, std::vector<char>&& bytes) {
    writeStream(index, bytes.data(), bytes.size());
}
NonCompressingPartInfo::~NonCompressingPartInfo() = default;
CompressingPartInfo::~CompressingPartInfo() = default;
FastestCompressingPartInfo::~FastestCompressingPartInfo() = default;

namespace {

using PartHandle = std::shared_ptr<opcpkg::Part>;

std::unique_ptr<opcpkg::PartStorageInfo> storageFor(opcpkg::CompressionType compression) {
    switch (compression) {
        case opcpkg::CompressionNone:
            return std::make_unique<NonCompressingPartInfo>();
        case opcpkg::CompressionNormal:
            return std::make_unique<CompressingPartInfo>();
        case opcpkg::CompressionFastest:
            return std::make_unique<FastestCompressingPartInfo>();
    }
    return std::make_unique<opcpkg::PartStorageInfo>(opcpkg::CompressionNormal, 0);
}

// The first relationship type the properties name; a stream without one
// could never be found again.
std::u16string relationshipTypeOf(const StreamProperties& properties) {
    const auto found = properties.find(kRelationshipTypeProperty);
    // The pointer form of any_cast gives null for a value of another type instead of throwing, so
    // a missing key, a wrong type and an empty list all meet the same raise. That raise must not
    // return, because front() is called on the list right after it.
    const auto* types = found == properties.end() ? nullptr : boost::any_cast<std::vector<std::string>>(&found->second);
    if (types == nullptr || types->empty()) raiseThroughFailureRoutine(msgid::kvr::InternalError);
    return intl::to_ustring(types->front());
}

}  // namespace

class RunpakIOStream::Impl {
public:
    Impl(opcpkg::Package* package, opcpkg::Part* part) : m_package(package), m_part(part) {}

    // The active list is left as it is: its shared handles keep the parts reachable under indexes
    // already given out until setActiveStreams or reloadStreams replaces them.
    void reserveStreams(std::uint64_t count) {
        m_all.clear();
        m_nameIndex.clear();
        m_all.reserve(static_cast<std::size_t>(count));
    }

    void reloadStreams() {
        m_all.clear();
        m_active.clear();
        m_nameIndex.clear();
        if (!m_package) return;
        for (const opcpkg::Relationship& r :
             m_package->getRelationshipsByType(intl::to_ustring(kChunkPartRelationshipType))) {
            // A target such as chunks/a becomes /chunks/a, which serves both as the part name and
            // as the key that setActiveStreams looks up, so names need their leading slash there.
            const std::u16string name = u"/" + r.getTarget().toString();
            m_all.push_back(m_package->getPart(opcpkg::PartName(name)));
            m_nameIndex[intl::to_string(name)] = m_all.size() - 1;
        }
    }

    std::int32_t createStream(const std::string& name, const StreamProperties& properties,
                              opcpkg::CompressionType compression) {
        // Streams of a single part have no package to add parts to.
        if (!m_package) raiseThroughFailureRoutine(msgid::kvr::InternalError);
        // Read before the part is made, so that unusable properties raise while the package is
        // still untouched.
        const std::u16string type = relationshipTypeOf(properties);
        const opcpkg::PartName partName(intl::to_ustring(name));
        const std::unique_ptr<opcpkg::PartStorageInfo> storage = storageFor(compression);
        PartHandle part = m_package->createPart(
            partName, opcpkg::ContentType(runpak::DataExportFile::contentType + u"+bin"), *storage);
        m_package->createInternalRelationship(type, partName.getURI(), std::u16string());
        m_all.push_back(std::move(part));
        m_nameIndex[name] = m_all.size() - 1;
        return static_cast<std::int32_t>(m_all.size()) - 1;
    }

    // An invalid index leaves an earlier cached stream in place.
    void cacheOutputStream(std::int32_t index) {
        if (m_part) {
            m_cachedOutput = m_part->getOutputStream();
        } else if (valid(index)) {
            m_cachedOutput = active(index).getOutputStream();
        }
    }

    // readStream looks the cache up by position, which matches the active index when the cache
    // starts empty and the indexes run 0, 1, 2.
    void cacheInputStreams(const std::vector<std::int32_t>& indexes) {
        for (const std::int32_t i : indexes)
            if (valid(i)) m_cachedInputs.push_back(active(i).getInputStream());
    }

    // Forgets the pointers without flushing, so flushStream has to come first, while it still
    // reaches the cached stream.
    void resetCachedStreams() {
        m_cachedOutput = nullptr;
        m_cachedInputs.clear();
    }

    void writeStream(std::int32_t index, const char* data, std::uint64_t size) {
        if (opcpkg::PartOutputStream* out = outputFor(index)) out->write(data, static_cast<std::size_t>(size));
    }

    void writeStreamOwned(std::int32_t index, std::vector<char>&& bytes) {
        if (opcpkg::PartOutputStream* out = outputFor(index)) out->writeOwned(std::move(bytes));
    }

    void flushStream(std::int32_t index) {
        if (opcpkg::PartOutputStream* out = outputFor(index)) out->flush();
    }

    // The index must be valid in the active list even when inputs are cached. Past the end of the
    // cache the active part's own stream is read: with two cached, index 2 goes there.
    std::uint64_t readStream(std::int32_t index, char* buffer, std::uint64_t size) {
        if (!valid(index)) return 0;
        const auto k = static_cast<std::size_t>(index);
        opcpkg::PartInputStream* in = k < m_cachedInputs.size() ? m_cachedInputs[k] : active(index).getInputStream();
        return in->read(buffer, static_cast<std::size_t>(size));
    }

    bool hasStream(const std::string& name) const {
        return m_package && m_package->hasPart(opcpkg::PartName(intl::to_ustring(name)));
    }

    // Replaces the active list, so indexes from an earlier call now count in the new one, while
    // the caller's vector is only appended to. An unknown name takes no slot: a known, an unknown
    // and another known name append 0, -1, 1.
    void setActiveStreams(const std::vector<std::string>& names, std::vector<std::int32_t>& indexes) {
        m_active.clear();
        for (const std::string& name : names) {
            const auto found = m_nameIndex.find(name);
            if (found == m_nameIndex.end()) {
                indexes.push_back(-1);
                continue;
            }
            indexes.push_back(static_cast<std::int32_t>(m_active.size()));
            m_active.push_back(m_all[found->second]);
        }
    }

private:
    bool valid(std::int32_t index) const { return index >= 0 && static_cast<std::size_t>(index) < m_active.size(); }
    opcpkg::Part& active(std::int32_t index) const { return *m_active[static_cast<std::size_t>(index)]; }

    // A part stream writes to its part whatever the index.
    opcpkg::PartOutputStream* outputFor(std::int32_t index) {
        if (m_part) return m_cachedOutput ? m_cachedOutput : m_part->getOutputStream();
        // Checked ahead of the cache, so the -1 that setActiveStreams gives for an unknown name
        // drops the bytes even while an output stream is cached.
        if (!valid(index)) return nullptr;
        return m_cachedOutput ? m_cachedOutput : active(index).getOutputStream();
    }

    // Each constructor sets one of these two and passes null for the other; the methods tell the
    // two modes apart by testing them.
    opcpkg::Package* m_package;
    opcpkg::Part* m_part;
    std::vector<PartHandle> m_all;
    std::vector<PartHandle> m_active;
    // Positions in m_all, which stay valid as it grows.
    std::unordered_map<std::string, std::size_t> m_nameIndex;
    opcpkg::PartOutputStream* m_cachedOutput = nullptr;
    std::vector<opcpkg::PartInputStream*> m_cachedInputs;
};

RunpakIOStream::RunpakIOStream(opcpkg::Package* package) : m_pImpl(std::make_unique<Impl>(package, nullptr)) {}
RunpakIOStream::RunpakIOStream(opcpkg::Part* part) : m_pImpl(std::make_unique<Impl>(nullptr, part)) {}
RunpakIOStream::~RunpakIOStream() = default;

void RunpakIOStream::reserveStreams(std::uint64_t count) { m_pImpl->reserveStreams(count); }
void RunpakIOStream::reloadStreams() { m_pImpl->reloadStreams(); }
std::int32_t RunpakIOStream::createStream(const std::string& name, const StreamProperties& properties,
                                          const opcpkg::CompressionType& compression) {
    return m_pImpl->createStream(name, properties, compression);
}
void RunpakIOStream::cacheOutputStream(std::int32_t index) { m_pImpl->cacheOutputStream(index); }
void RunpakIOStream::cacheInputStreams(const std::vector<std::int32_t>& indexes) {
    m_pImpl->cacheInputStreams(indexes);
}
void RunpakIOStream::resetCachedStreams() { m_pImpl->resetCachedStreams(); }
void RunpakIOStream::writeStream(std::int32_t index, const char* data, std::uint64_t size) {
    m_pImpl->writeStream(index, data, size);
}
void RunpakIOStream::writeStreamOwned(std::int32_t index, std::vector<char>&& bytes) {
    m_pImpl->writeStreamOwned(index, std::move(bytes));
}
std::uint64_t RunpakIOStream::readStream(std::int32_t index, char* buffer, std::uint64_t size) {
    return m_pImpl->readStream(index, buffer, size);
}
void RunpakIOStream::flushStream(std::int32_t index) { m_pImpl->flushStream(index); }
bool RunpakIOStream::hasStream(const std::string& name) const { return m_pImpl->hasStream(name); }
void RunpakIOStream::setActiveStreams(const std::vector<std::string>& names, std::vector<std::int32_t>& indexes) {
    m_pImpl->setActiveStreams(names, indexes);
}

}  // namespace kiv
