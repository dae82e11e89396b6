/*
 * Resolves the schema handles of the signal and chunk classes by name in the constructor and
 * afterwards hands them out by enum value. A static table gives each property its name and owning
 * class, and the constructor walks it after filling the class array that it indexes. The enums in
 * the header, the two counts and the order of the rows form one contract: a change to one needs
 * the same change in the others. After construction the getters only read the arrays.
 */
#include "kivstore/ObjectManager/ClassPropertyDefCache.hpp"

#include <array>
#include <string>

#include "kivstore/ObjectManager/ObjectManager.hpp"
#include "kivstore/core/KivStrings.hpp"

namespace kiv {

namespace {

constexpr std::size_t kClassCount = 4;
// Both counts must equal the number of enumerators in the header. If this one were larger than the
// number of rows, the remaining entries would hold null names, which the constructor dereferences.
constexpr std::size_t kPropertyCount = 28;

// The owner doubles as an index into the class array. The name is a pointer to the shared string,
// not a copy.
struct PropertyEntry {
    ClassPropertyDefCache::CachedClass owner;
    const std::string* name;
};

// In CachedProperty order.
const std::array<PropertyEntry, kPropertyCount>& propertyTable() {
    using C = ClassPropertyDefCache;
    // A row's position is its enum value: Chunk_Signal is 16, and row 16 pairs ChunkClass with
    // Signal. Names may repeat under different owners, as CompressedTimeInc does in rows 3 and 18,
    // so the name alone does not identify a property.
    static const std::array<PropertyEntry, kPropertyCount> table = {{
        {C::SignalClass, &strings::Complexity},
        {C::SignalClass, &strings::CompositeSigByteOffset},
        {C::SignalClass, &strings::CompositeDataSize},
        {C::SignalClass, &strings::CompressedTimeInc},
        {C::SignalClass, &strings::DeinterleavedCacheState},
        {C::SignalClass, &strings::IdOfSignalWhoHasMyData},
        {C::SignalClass, &strings::IsImagPartOfComplex},
        {C::SignalClass, &strings::LastChunkIndex},
        {C::SignalClass, &strings::LargestChunkSize},
        {C::SignalClass, &strings::NumBytesInLastChunk},
        {C::SignalClass, &strings::ObservedElemSize},
        {C::SignalClass, &strings::LazyExpand},
        {C::SignalClass, &strings::Dimensions},
        {C::ChunkClass, &strings::EndTime},
        {C::ChunkClass, &strings::NumPoints},
        {C::ChunkClass, &strings::ChunkNum},
        {C::ChunkClass, &strings::Signal},
        {C::ChunkClass, &strings::StartTime},
        {C::TimeChunkClass, &strings::CompressedTimeInc},
        {C::TimeChunkClass, &strings::CompressedTimeLen},
        {C::TimeChunkClass, &strings::CompressedTimeStart},
        {C::TimeChunkClass, &strings::CompressedSignalStartIndex},
        {C::TimeChunkClass, &strings::CompressedSignalStartTime},
        {C::TimeChunkClass, &strings::EpochBlobData},
        {C::TimeChunkClass, &strings::BlobData},
        {C::TimeChunkClass, &strings::Chunk},
        {C::DataChunkClass, &strings::BlobData},
        {C::DataChunkClass, &strings::Chunk},
    }};
    return table;
}

}  // namespace

class ClassPropertyDefCache::ClassPropertyDefCacheImpl {
public:
    std::array<orq::ClassHandle, kClassCount> m_classes;
    std::array<orq::PropertyHandle, kPropertyCount> m_properties;
};

ClassPropertyDefCache::ClassPropertyDefCache(ObjectManager& manager)
    : m_pImpl(std::make_unique<ClassPropertyDefCacheImpl>()) {
    const std::string* const classNames[kClassCount] = {&strings::Signal, &strings::Chunk, &strings::TimeChunk,
                                                         &strings::DataChunk};
    // The classes come first because the property loop below searches within them.
    for (std::size_t i = 0; i < kClassCount; ++i) m_pImpl->m_classes[i] = manager.findClass(*classNames[i]);
    const auto& table = propertyTable();
    for (std::size_t i = 0; i < kPropertyCount; ++i) {
        m_pImpl->m_properties[i] = m_pImpl->m_classes[table[i].owner].findProperty(*table[i].name);
    }
}

// Defined here, where the implementation class is complete, as unique_ptr needs that to delete it.
ClassPropertyDefCache::~ClassPropertyDefCache() = default;

// Returns the handle by value; at() throws std::out_of_range for a value outside the enum.
orq::ClassHandle ClassPropertyDefCache::getClass(const CachedClass& which) const {
    return m_pImpl->m_classes.at(static_cast<std::size_t>(which));
}

// The enum value already implies the class, so no class argument is needed: TimeChunk_Chunk and
// DataChunk_Chunk are separate entries, 25 and 27.
orq::PropertyHandle ClassPropertyDefCache::getProperty(const CachedProperty& which) const {
    return m_pImpl->m_properties.at(static_cast<std::size_t>(which));
}

}  // namespace kiv
