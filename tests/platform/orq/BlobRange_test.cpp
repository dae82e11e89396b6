#include <cstdint>
#include <string>
#include <vector>

#include "StoreFixture.hpp"

namespace orqtest {
namespace {

constexpr std::uint32_t kSize = 160 * 1024;

// Two time chunks with blobs that span many overflow pages, patterned so
// that any byte shows where it came from.
class BlobRangeTest : public StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        blob = prop(timeChunk, "BlobData");
        for (int k = 0; k < 2; ++k) {
            bytes[k] = pattern(kSize, k);
            objects[k] = repo.createObject(timeChunk);
            objects[k].setPropertyValue(blob, view(bytes[k]));
        }
    }

    static std::string pattern(std::uint32_t n, int seed) {
        std::string s(n, '\0');
        for (std::uint32_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + seed * 101 + i / 251) & 0xFF);
        return s;
    }
    static orq::BlobView view(const std::string& s) { return orq::BlobView{static_cast<std::uint32_t>(s.size()), s.data()}; }

    std::string whole(const orq::ObjectHandle& h) {
        orq::BlobSize size;
        h.getPropertyValue(blob, size);
        std::string out(size.size, '\0');
        std::uint32_t got = 0;
        h.getPropertyValue(blob, size.size, out.data(), got);
        out.resize(got);
        return out;
    }

    orq::PropertyHandle blob;
    std::string bytes[2];
    orq::ObjectHandle objects[2];
};

struct ReadCase {
    const char* name;
    std::uint64_t offset;
    std::uint32_t length;
    std::uint32_t delivered;
    bool inTransaction;
};

void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

class BlobRangeReadTest : public BlobRangeTest, public ::testing::WithParamInterface<ReadCase> {};

// Reads alternate between the two objects, so a handle kept inside a
// transaction is moved between rows for every read.
TEST_P(BlobRangeReadTest, DeliversTheBytesOfTheRangeUpToTheBlobsEnd) {
    const ReadCase& c = GetParam();
    if (c.inTransaction) repo.beginTransaction();
    for (int round = 0; round < 2; ++round) {
        for (int k = 0; k < 2; ++k) {
            std::string out(c.length + 8, '#');
            EXPECT_EQ(objects[k].readBlobRange(blob, c.offset, c.length, out.data()), c.delivered);
            const std::string expected =
                c.delivered ? bytes[k].substr(static_cast<std::size_t>(c.offset), c.delivered) : std::string();
            EXPECT_EQ(out.substr(0, c.delivered), expected);
            // Nothing beyond the bytes delivered is touched.
            EXPECT_EQ(out.substr(c.delivered), std::string(out.size() - c.delivered, '#'));
        }
    }
    if (c.inTransaction) repo.commitTransaction();
}

INSTANTIATE_TEST_SUITE_P(
    Ranges, BlobRangeReadTest,
    ::testing::Values(ReadCase{"Start", 0, 100, 100, false}, ReadCase{"WindowAtTheEnd", kSize - 1024, 1024, 1024, false},
                      ReadCase{"AcrossTheEnd", kSize - 10, 100, 10, false}, ReadCase{"AtTheEnd", kSize, 100, 0, false},
                      ReadCase{"PastTheEnd", std::uint64_t(1) << 40, 100, 0, false},
                      ReadCase{"NoLength", 10, 0, 0, false}, ReadCase{"Whole", 0, kSize, kSize, false},
                      ReadCase{"MiddleInATransaction", 70000, 5000, 5000, true},
                      ReadCase{"AcrossTheEndInATransaction", kSize - 10, 100, 10, true}));

// A blob without bytes reads as none, and so does a row that is not there,
// whether its table exists or not (tables are made on first use).
TEST_F(BlobRangeTest, ReadsNothingWhereThereAreNoBytes) {
    auto empty = repo.createObject(timeChunk);
    empty.setPropertyValue(blob, orq::BlobView{});
    auto neverSet = repo.createObject(timeChunk);
    auto gone = repo.createObject(timeChunk);
    gone.setPropertyValue(blob, view(bytes[0]));
    gone.deleteObject();
    const orq::ObjectHandle cases[] = {empty, neverSet, gone, repo.getObjectRef(0, timeChunk),
                                       repo.getObjectRef(objects[0].getID(), dataChunk)};
    for (bool inTransaction : {false, true}) {
        if (inTransaction) repo.beginTransaction();
        for (const auto& h : cases) {
            char out[4] = {'#', '#', '#', '#'};
            const auto property = h.getClass() == dataChunk ? prop(dataChunk, "BlobData") : blob;
            EXPECT_EQ(h.readBlobRange(property, 0, sizeof out, out), 0u) << h.getID();
            EXPECT_EQ(std::string(out, 4), "####");
        }
        if (inTransaction) repo.commitTransaction();
    }
}

// The write changes the range only, in place; a rollback undoes it.
TEST_F(BlobRangeTest, WritesTheRangeInPlaceAndARollbackUndoesIt) {
    const std::string patch(3000, 'P');
    objects[0].writeBlobRange(blob, kSize - 3000, patch.data(), 3000);
    std::string expected = bytes[0];
    expected.replace(kSize - 3000, 3000, patch);
    EXPECT_EQ(whole(objects[0]), expected);
    EXPECT_EQ(whole(objects[1]), bytes[1]);

    repo.beginTransaction();
    objects[1].writeBlobRange(blob, 0, patch.data(), 10);
    objects[0].writeBlobRange(blob, 5, patch.data(), 1);
    std::string out(10, '\0');
    EXPECT_EQ(objects[1].readBlobRange(blob, 0, 10, out.data()), 10u);
    EXPECT_EQ(out, patch.substr(0, 10));
    repo.rollbackTransaction();
    EXPECT_EQ(whole(objects[0]), expected);
    EXPECT_EQ(whole(objects[1]), bytes[1]);
}

struct WriteError {
    const char* name;
    std::uint64_t offset;
    std::uint32_t length;
    int object;  // 0: the patterned blob, 1: empty, 2: never set, 3: deleted, 4: of a class without its table
    const char* property;
    std::string id;
};

void PrintTo(const WriteError& c, std::ostream* os) { *os << c.name; }

class BlobRangeWriteErrorTest : public BlobRangeTest, public ::testing::WithParamInterface<WriteError> {};

// Refused before anything is written: the blob keeps its bytes, inside a
// transaction as outside.
TEST_P(BlobRangeWriteErrorTest, FailsWithItsIdAndWritesNothing) {
    const WriteError& c = GetParam();
    auto empty = repo.createObject(timeChunk);
    empty.setPropertyValue(blob, orq::BlobView{});
    auto neverSet = repo.createObject(timeChunk);
    auto gone = repo.createObject(timeChunk);
    gone.deleteObject();
    const orq::ObjectHandle targets[] = {objects[0], empty, neverSet, gone, repo.getObjectRef(9999, dataChunk)};
    const orq::ObjectHandle& target = targets[c.object];
    const auto property = prop(target.getClass(), c.property);
    const std::string data(c.length, 'X');
    for (bool inTransaction : {false, true}) {
        if (inTransaction) repo.beginTransaction();
        EXPECT_EQ(raisedId([&] { target.writeBlobRange(property, c.offset, data.data(), c.length); }), c.id);
        if (inTransaction) repo.commitTransaction();
    }
    EXPECT_EQ(whole(objects[0]), bytes[0]);
}

INSTANTIATE_TEST_SUITE_P(
    Errors, BlobRangeWriteErrorTest,
    ::testing::Values(WriteError{"AcrossTheEnd", kSize - 10, 11, 0, "BlobData", "orq:store:BlobRange"},
                      WriteError{"OffsetPastTheEnd", kSize + 1, 0, 0, "BlobData", "orq:store:BlobRange"},
                      WriteError{"HugeOffset", std::uint64_t(1) << 40, 1, 0, "BlobData", "orq:store:BlobRange"},
                      WriteError{"IntoAnEmptyBlob", 0, 1, 1, "BlobData", "orq:store:BlobRange"},
                      WriteError{"IntoANeverSetBlob", 0, 1, 2, "BlobData", "orq:store:BlobRange"},
                      WriteError{"DeletedObject", 0, 1, 3, "BlobData", "orq:store:NoSuchObject"},
                      WriteError{"NothingToADeletedObject", 0, 0, 3, "BlobData", "orq:store:NoSuchObject"},
                      WriteError{"ClassWithoutItsTable", 0, 1, 4, "BlobData", "orq:store:NoSuchObject"},
                      WriteError{"NotABlob", 0, 1, 0, "CompressedTimeInc", "orq:store:TypeMismatch"},
                      WriteError{"AReference", 0, 1, 0, "Chunk", "orq:store:TypeMismatch"}));

TEST_F(BlobRangeTest, ReadsOfPropertiesThatAreNoBlobsFail) {
    char out[8];
    for (const char* name : {"Color", "Name", "InterpSetting", "Extra", "LineWidth", "Chunk"}) {
        const auto property = prop(signal, name);
        const auto expected = std::string(name) == "Color" ? kivtest::kNothingRaised : "orq:store:TypeMismatch";
        auto h = repo.createObject(signal);
        EXPECT_EQ(raisedId([&] { h.readBlobRange(property, 0, sizeof out, out); }), expected) << name;
    }
}

// Handles kept for reuse inside a transaction must not stand in the way of
// its savepoints, the tables it makes, its end or the connection's close:
// SQLite refuses these while a blob is open for writing.
TEST_F(BlobRangeTest, KeptHandlesLeaveTransactionBoundariesAndCloseWorking) {
    char out[4] = {};
    repo.beginTransaction();
    objects[0].writeBlobRange(blob, 0, "AAAA", 4);
    objects[1].readBlobRange(blob, 0, 4, out);
    repo.beginTransaction();
    objects[1].writeBlobRange(blob, 0, "BBBB", 4);
    repo.createObject(dataChunk).setPropertyValue(prop(dataChunk, "BlobData"), view("data"));
    repo.rollbackTransaction();
    objects[1].readBlobRange(blob, 0, 4, out);
    EXPECT_EQ(std::string(out, 4), bytes[1].substr(0, 4));
    repo.commitTransaction();
    EXPECT_EQ(whole(objects[0]).substr(0, 4), "AAAA");

    repo.beginTransaction();
    objects[0].writeBlobRange(blob, 0, "CCCC", 4);
    repo.close();
    repo.open(path, schemaPath(), options());
    kiv = repo.metamodel().findPackage("kiv");
    timeChunk = kiv.findClass("TimeChunk");
    blob = prop(timeChunk, "BlobData");
    EXPECT_EQ(repo.getObjectRef(objects[0].getID(), timeChunk).readBlobRange(blob, 0, 4, out), 4u);
    EXPECT_EQ(std::string(out, 4), "AAAA");
}

// Between transactions the store holds no blob open, so another connection
// can write the file at once.
TEST_F(BlobRangeTest, NoHandleOutlivesAReadOutsideATransaction) {
    char out[4] = {};
    objects[0].readBlobRange(blob, 0, 4, out);
    repo.beginTransaction();
    objects[0].readBlobRange(blob, 8, 4, out);
    repo.commitTransaction();

    orq::Repository other;
    other.open(path, schemaPath(), options());
    auto otherBlob = other.metamodel().findPackage("kiv").findClass("TimeChunk").findProperty("BlobData");
    auto h = other.getObjectRef(objects[0].getID(), otherBlob.owningClass());
    EXPECT_EQ(raisedId([&] { h.writeBlobRange(otherBlob, 0, "ZZZZ", 4); }), kivtest::kNothingRaised);
    EXPECT_EQ(objects[0].readBlobRange(blob, 0, 4, out), 4u);
    EXPECT_EQ(std::string(out, 4), "ZZZZ");
}

// A handle kept in a transaction follows the row through other writes: a
// whole-blob update (which expires the handle) and a delete.
TEST_F(BlobRangeTest, RangeReadsInATransactionSeeTheTransactionsOtherWrites) {
    char out[4] = {};
    repo.beginTransaction();
    objects[0].readBlobRange(blob, 0, 4, out);
    objects[0].setPropertyValue(blob, view("new bytes"));
    EXPECT_EQ(objects[0].readBlobRange(blob, 4, 4, out), 4u);
    EXPECT_EQ(std::string(out, 4), "byte");
    objects[0].deleteObject();
    EXPECT_EQ(objects[0].readBlobRange(blob, 0, 4, out), 0u);
    EXPECT_EQ(raisedId([&] { objects[0].writeBlobRange(blob, 0, "xxxx", 4); }), "orq:store:NoSuchObject");
    repo.commitTransaction();
}

// A range write is a write: a cursor open over the blobs keeps its rows
// and reads each row's bytes as they are when it reaches it.
TEST_F(BlobRangeTest, ACursorOpenDuringARangeWriteReadsTheNewBytes) {
    orq::Query q(repo);
    orq::ObjectHandle h;
    std::string buf(16, '\0');
    std::uint32_t got = 0;
    q.addResultObject(timeChunk, &h);
    q.addResultProperty(blob, 16, buf.data(), &got);
    auto c = q.execute();
    ASSERT_TRUE(c.getNextResult());
    EXPECT_EQ(h, objects[0]);
    objects[1].writeBlobRange(blob, 2, "WW", 2);
    ASSERT_TRUE(c.getNextResult());
    EXPECT_EQ(h, objects[1]);
    std::string expected = bytes[1].substr(0, 16);
    expected.replace(2, 2, "WW");
    EXPECT_EQ(buf.substr(0, got), expected);
    EXPECT_FALSE(c.getNextResult());
}

// A blob made with a zeroed tail holds its bytes, then zeros; range writes
// then fill the tail in place, and a rollback brings the old blob back.
TEST_F(BlobRangeTest, WritesABlobWithAZeroedTailThatRangeWritesFill) {
    for (bool inTransaction : {false, true}) {
        if (inTransaction) repo.beginTransaction();
        objects[0].writeBlobWithZeroTail(blob, "head", 4, 100000);
        objects[0].writeBlobRange(blob, 4, "more", 4);
        std::string expected(100000, '\0');
        expected.replace(0, 8, "headmore");
        EXPECT_EQ(whole(objects[0]), expected);
        objects[1].writeBlobWithZeroTail(blob, nullptr, 0, 0);
        EXPECT_EQ(whole(objects[1]), std::string());
        if (inTransaction) repo.rollbackTransaction();
    }
    EXPECT_EQ(whole(objects[1]), std::string());

    repo.beginTransaction();
    objects[1].writeBlobWithZeroTail(blob, bytes[1].data(), kSize, kSize);
    repo.rollbackTransaction();
    EXPECT_EQ(whole(objects[1]), std::string());
}

TEST_F(BlobRangeTest, AZeroedTailRefusesBytesBeyondItsSizeAndMissingObjects) {
    auto gone = repo.createObject(timeChunk);
    gone.deleteObject();
    EXPECT_EQ(raisedId([&] { objects[0].writeBlobWithZeroTail(blob, "abcd", 4, 3); }), "orq:store:BlobRange");
    EXPECT_EQ(raisedId([&] { gone.writeBlobWithZeroTail(blob, "abcd", 4, 8); }), "orq:store:NoSuchObject");
    EXPECT_EQ(raisedId([&] { objects[0].writeBlobWithZeroTail(prop(timeChunk, "Chunk"), "abcd", 4, 8); }),
              "orq:store:TypeMismatch");
    EXPECT_EQ(whole(objects[0]), bytes[0]);
}

}  // namespace
}  // namespace orqtest
