/*
 * Checks the cached class and property handles against the metamodel, and the data chunk writer
 * against what can be read back from the repository. The writer comes from the object manager and
 * takes the handle of an existing Chunk row, so each writing test creates that row first and then
 * calls addDataChunk inside a transaction. The stored rows are read back through ObjectRef, a
 * different route from the writer's, so a value put in the wrong column or under the wrong chunk
 * shows up.
 */
#include "kivstore/ObjectManager/ClassPropertyDefCache.hpp"
#include "kivstore/ObjectManager/SignalDataHandler.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ObjectApiFixture.hpp"
#include "kivstore/core/KivStrings.hpp"

namespace {

using kiv::ClassPropertyDefCache;
using kiv::ObjectManager;
using kiv::ObjectRef;
namespace names = kiv::strings;

class ChunkHandlesTest : public kivtest::ObjectApiTest {
protected:
    // The strings hold raw bytes and may contain NULs. An empty dimensions string stands both for
    // a row without that blob and for a blob of size zero.
    struct Stored {
        std::int32_t chunk;
        std::string bytes;
        std::string dimensions;
    };
    // Every DataChunk row with its chunk id and blobs, in id order.
    static std::vector<Stored> dataChunks(ObjectManager& m) {
        std::vector<Stored> stored;
        boost::ptr_vector<ObjectRef> rows;
        // The empty condition list leaves the rows unfiltered, so leftovers or duplicates would be
        // returned too and change the count the tests assert.
        m.findObjects(names::DataChunk, {}, rows);
        for (ObjectRef& row : rows) {
            Stored s{row.getPropertyInt32(names::Chunk), {}, {}};
            std::vector<char> bytes;
            row.getPropertyBlob(names::BlobData, bytes);
            s.bytes.assign(bytes.begin(), bytes.end());
            orq::Value dims;
            row.getProperty(names::Dimensions, dims);
            // The property is read as a variant first, because the blob may be absent. The pointer
            // form of boost::get returns null when the variant holds something other than a
            // BlobSize, and dimensions then stays empty instead of the read failing.
            if (const orq::BlobSize* size = boost::get<orq::BlobSize>(&dims)) {
                if (size->size) {
                    row.getPropertyBlob(names::Dimensions, bytes);
                    s.dimensions.assign(bytes.begin(), bytes.end());
                }
            }
            stored.push_back(s);
        }
        return stored;
    }
};

TEST_F(ChunkHandlesTest, CacheHoldsTheHandlesOfEachClassAndProperty) {
    ObjectManager& m = open();
    ClassPropertyDefCache cache(m);
    // The expected handles are looked up by name here, without going through the cache, so a wrong
    // cache entry cannot confirm itself.
    const orq::PackageHandle kiv = m.getRepository()->metamodel().findPackage("kiv");

    struct Case {
        ClassPropertyDefCache::CachedProperty which;
        const std::string& cls;
        const std::string& property;
    };
    const Case cases[] = {
        {ClassPropertyDefCache::Signal_Complexity, names::Signal, names::Complexity},
        {ClassPropertyDefCache::Signal_Dimensions, names::Signal, names::Dimensions},
        {ClassPropertyDefCache::Chunk_EndTime, names::Chunk, names::EndTime},
        {ClassPropertyDefCache::Chunk_Signal, names::Chunk, names::Signal},
        {ClassPropertyDefCache::TimeChunk_CompressedTimeInc, names::TimeChunk, names::CompressedTimeInc},
        {ClassPropertyDefCache::TimeChunk_BlobData, names::TimeChunk, names::BlobData},
        {ClassPropertyDefCache::TimeChunk_Chunk, names::TimeChunk, names::Chunk},
        {ClassPropertyDefCache::DataChunk_BlobData, names::DataChunk, names::BlobData},
        {ClassPropertyDefCache::DataChunk_Chunk, names::DataChunk, names::Chunk},
    };
    for (const Case& c : cases) {
        const orq::PropertyHandle cached = cache.getProperty(c.which);
        EXPECT_FALSE(cached.isEmpty()) << c.which;
        EXPECT_EQ(cached, kiv.findClass(c.cls).findProperty(c.property)) << c.which;
    }
    // Both classes have a property named BlobData. A cache that found properties by name alone
    // would return one handle for both and fail here.
    EXPECT_NE(cache.getProperty(ClassPropertyDefCache::TimeChunk_BlobData),
              cache.getProperty(ClassPropertyDefCache::DataChunk_BlobData));
    EXPECT_EQ(cache.getClass(ClassPropertyDefCache::SignalClass), kiv.findClass(names::Signal));
    EXPECT_EQ(cache.getClass(ClassPropertyDefCache::DataChunkClass), kiv.findClass(names::DataChunk));
}

TEST_F(ChunkHandlesTest, DataChunkWriterWritesEachChunkWithItsOwnBytes) {
    ObjectManager& m = open();
    std::unique_ptr<ObjectRef> first = m.createObject(names::Chunk, false);
    std::unique_ptr<ObjectRef> second = m.createObject(names::Chunk, false);
    kiv::SignalDataHandler* writer = m.getSignalDataHandler();
    // A repeated request returns the same writer, so the pointer taken above can be used for both
    // chunks.
    EXPECT_EQ(m.getSignalDataHandler(), writer);

    // The length is given because the dimensions contain a NUL. Built from the literal alone, the
    // string would stop after the first byte and hold 1 byte instead of 2.
    const std::string a = "aaaa", b = "bb", dims("\x02\x00", 2);
    inTransaction(m, [&] {
        // Each data pointer comes with its byte count: 4 for a and 2 for dims. The second call
        // passes 0 and a null pointer for the dimensions, which reads back as an empty string.
        // Differing lengths in the two calls would reveal bytes carried over from the first chunk
        // to the second.
        writer->addDataChunk(first->getObjRef(), 4, a.data(), 2, dims.data());
        writer->addDataChunk(second->getObjRef(), 2, b.data(), 0, nullptr);
    });
    const std::vector<Stored> stored = dataChunks(m);
    ASSERT_EQ(stored.size(), 2u);
    // Rows come in id order, so the chunk written first is at index 0.
    EXPECT_EQ(stored[0].chunk, first->getObjectID());
    EXPECT_EQ(stored[0].bytes, a);
    EXPECT_EQ(stored[0].dimensions, dims);
    EXPECT_EQ(stored[1].chunk, second->getObjectID());
    EXPECT_EQ(stored[1].bytes, b);
    EXPECT_EQ(stored[1].dimensions, "");
}

TEST_F(ChunkHandlesTest, DataChunkWithoutDimensionsStillTakesChunks) {
    // This schema's DataChunk has no Dimensions property. The writer is still handed one dimension
    // byte below, and the row must be stored with its chunk and data all the same.
    const std::string schema = writeSchema("chunks.xml", R"(
    <Class name="Chunk">
      <Property name="NumPoints" type="int32"/>
    </Class>
    <Class name="DataChunk">
      <Property name="Chunk" type="Chunk"/>
      <Property name="BlobData" type="blob"/>
    </Class>)",
                                           "chunks");
    ObjectManager& m = open("chunks.orq", false, schema, "chunks");
    std::unique_ptr<ObjectRef> chunk = m.createObject(names::Chunk, false);
    const std::string bytes = "xyz";
    inTransaction(m, [&] { m.getSignalDataHandler()->addDataChunk(chunk->getObjRef(), 3, bytes.data(), 1, "d"); });
    // The rows are read directly because dataChunks also reads Dimensions, which this class lacks.
    boost::ptr_vector<ObjectRef> rows;
    m.findObjects(names::DataChunk, {}, rows);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].getPropertyInt32(names::Chunk), chunk->getObjectID());
    std::vector<char> read;
    rows[0].getPropertyBlob(names::BlobData, read);
    EXPECT_EQ(std::string(read.begin(), read.end()), bytes);
}

TEST_F(ChunkHandlesTest, AfterAReconnectionTheWriterWritesToTheNewConnection) {
    ObjectManager& m = open();
    std::unique_ptr<ObjectRef> chunk = m.createObject(names::Chunk, false);
    // Only the id is carried across the reconnection. The handle belongs to the old connection, so
    // it is released before disconnecting and looked up again by id afterwards.
    const std::int32_t chunkID = chunk->getObjectID();
    chunk.reset();
    // Asking for the writer now makes sure one exists for the old connection. Without this call
    // the test would only see a writer first made after the reconnection.
    m.getSignalDataHandler();
    m.disconnect();
    m.initializeObjectManager(std::string(), std::string());

    bool found = false;
    chunk = m.findObject(chunkID, names::Chunk, found);
    ASSERT_TRUE(found);
    inTransaction(m, [&] { m.getSignalDataHandler()->addDataChunk(chunk->getObjRef(), 1, "q", 0, nullptr); });
    const std::vector<Stored> stored = dataChunks(m);
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].chunk, chunkID);
}

}  // namespace
