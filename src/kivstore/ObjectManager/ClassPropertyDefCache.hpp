#pragma once

#include <memory>

#include <kivexport/Export.hpp>
#include <orq/ClassHandle.hpp>
#include <orq/PropertyHandle.hpp>

namespace kiv {

class ObjectManager;

// The class and property handles of the signal and chunk classes, looked up
// once per manager connection so that chunk code never searches the schema
// by name in its loops. A class or property the schema lacks stays empty.
class KIV_EXPORT ClassPropertyDefCache {
public:
    enum CachedClass {
        SignalClass = 0,
        ChunkClass = 1,
        TimeChunkClass = 2,
        DataChunkClass = 3,
    };

    enum CachedProperty {
        Signal_Complexity = 0,
        Signal_CompositeSigByteOffset = 1,
        Signal_CompositeDataSize = 2,
        Signal_CompressedTimeInc = 3,
        Signal_DeinterleavedCacheState = 4,
        Signal_IdOfSignalWhoHasMyData = 5,
        Signal_IsImagPartOfComplex = 6,
        Signal_LastChunkIndex = 7,
        Signal_LargestChunkSize = 8,
        Signal_NumBytesInLastChunk = 9,
        Signal_ObservedElemSize = 10,
        Signal_LazyExpand = 11,
        Signal_Dimensions = 12,
        Chunk_EndTime = 13,
        Chunk_NumPoints = 14,
        Chunk_ChunkNum = 15,
        Chunk_Signal = 16,
        Chunk_StartTime = 17,
        TimeChunk_CompressedTimeInc = 18,
        TimeChunk_CompressedTimeLen = 19,
        TimeChunk_CompressedTimeStart = 20,
        TimeChunk_CompressedSignalStartIndex = 21,
        TimeChunk_CompressedSignalStartTime = 22,
        TimeChunk_EpochBlobData = 23,
        TimeChunk_BlobData = 24,
        TimeChunk_Chunk = 25,
        DataChunk_BlobData = 26,
        DataChunk_Chunk = 27,
    };

    explicit ClassPropertyDefCache(ObjectManager& manager);
    ~ClassPropertyDefCache();
    ClassPropertyDefCache(const ClassPropertyDefCache&) = delete;
    ClassPropertyDefCache& operator=(const ClassPropertyDefCache&) = delete;

    orq::ClassHandle getClass(const CachedClass& which) const;
    orq::PropertyHandle getProperty(const CachedProperty& which) const;

    class ClassPropertyDefCacheImpl;

private:
    std::unique_ptr<ClassPropertyDefCacheImpl> m_pImpl;
};

}  // namespace kiv
