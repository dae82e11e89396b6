#include <cstdint>
#include <string>
#include <vector>

#include <dlfcn.h>
#include <hostarray/hx.hpp>
#include <sqlite3.h>

#include "StoreFixture.hpp"

namespace orqtest {
namespace {

// How a query walks the signals with their colours (blobs); each shape
// takes another form inside the store.
struct Shape {
    const char* name;
    bool bySetId = false;      // FK_SetID = the bound set (indexed)
    bool orderBySetId = false; // FK_SetID descending, by index
    bool orderByWidth = false; // LineWidth: rows sorted, blobs read by id
    std::uint64_t limit = 0;
    bool writeFirst = false;   // the writes come before the first row
};

void PrintTo(const Shape& s, std::ostream* os) { *os << s.name; }

struct Row {
    std::int32_t id;
    std::int32_t width;
    std::string colour;
    bool operator==(const Row& o) const { return id == o.id && width == o.width && colour == o.colour; }
};

void PrintTo(const Row& r, std::ostream* os) { *os << "{" << r.id << ", " << r.width << ", \"" << r.colour << "\"}"; }

std::string colourOf(int i) { return std::string(static_cast<std::size_t>(10 + i), static_cast<char>('a' + i)); }

// The signals 1 to 10 (sets 1 and 2), each with a colour of its own.
class CursorWalk : public StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        // Widths out of id order, so the sorted shape walks another order.
        const int widths[] = {5, 3, 8, 1, 7, 2, 6, 4, 9, 10};
        repo.beginTransaction();
        for (int i = 0; i < 10; ++i) {
            auto h = signalWith(i < 8 ? 1 : 2, widths[i]);
            std::string c = colourOf(i);
            h.setPropertyValue(prop(signal, "Color"), orq::BlobView{static_cast<std::uint32_t>(c.size()), c.data()});
        }
        repo.commitTransaction();
    }

    void build(orq::Query& q, const Shape& s) {
        q.addResultObject(signal, &h);
        q.addResultProperty(prop(signal, "LineWidth"), &width);
        q.addResultProperty(prop(signal, "Color"), sizeof buf, buf, &got);
        if (s.bySetId) q.addConstraint(prop(signal, "FK_SetID"), orq::MatchEqual, &setId);
        if (s.orderBySetId) {
            q.addConstraint(prop(signal, "FK_SetID"), orq::MatchGreaterOrEqual, &setId);
            q.setOrderByProperty(prop(signal, "FK_SetID"), orq::Query::Descending);
        }
        if (s.orderByWidth) q.setOrderByProperty(prop(signal, "LineWidth"), orq::Query::Ascending);
        if (s.limit) q.setLimit(s.limit);
    }

    Row row() const { return Row{h.getID(), width, std::string(buf, got)}; }

    void setColour(std::int32_t id, const std::string& c) {
        repo.getObjectRef(id, signal)
            .setPropertyValue(prop(signal, "Color"), orq::BlobView{static_cast<std::uint32_t>(c.size()), c.data()});
    }

    orq::ObjectHandle h;
    std::int32_t width = 0, setId = 1;
    char buf[32] = {};
    std::uint32_t got = 0;
};

class CursorWritesTest : public CursorWalk, public ::testing::WithParamInterface<Shape> {};

// The cursor yields the rows of its execution in their order, each once:
// the caller's inserts, moves (condition and order properties changed) and
// a new bound condition value do not change them. Non-blob results are those
// of the execution; blobs are read as the cursor reaches the row (new bytes
// after an update, none after a delete).
TEST_P(CursorWritesTest, YieldsTheRowsOfItsExecutionWithTheirBlobsAsTheyAreWhenReached) {
    const Shape& s = GetParam();
    orq::Query q(repo);
    build(q, s);
    std::vector<Row> before;
    {
        auto c = q.execute();
        while (c.getNextResult()) before.push_back(row());
    }
    ASSERT_GE(before.size(), 5u);

    std::vector<Row> seen;
    auto c = q.execute();
    if (!s.writeFirst) {
        ASSERT_TRUE(c.getNextResult());
        seen.push_back(row());
    }
    setId = 2;
    for (int i = 0; i < 3; ++i) {
        auto n = signalWith(1, 0);
        setColour(n.getID(), "added");
    }
    const std::int32_t updated = before[2].id, deleted = before[3].id, moved = before[4].id;
    setColour(updated, "new");
    repo.getObjectRef(deleted, signal).deleteObject();
    for (std::int32_t id : {moved, before[0].id}) {
        auto m = repo.getObjectRef(id, signal);
        m.setPropertyValue(prop(signal, "FK_SetID"), std::int32_t(0));
        m.setPropertyValue(prop(signal, "LineWidth"), std::int32_t(100));
    }
    while (c.getNextResult()) seen.push_back(row());

    std::vector<Row> expected = before;
    expected[2].colour = "new";
    expected[3].colour.clear();
    EXPECT_EQ(seen, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, CursorWritesTest,
    ::testing::Values(Shape{"IdOrder"}, Shape{"IdOrderWriteFirst", false, false, false, 0, true},
                      Shape{"IdOrderOfASet", true}, Shape{"IndexOrder", false, true},
                      Shape{"SortedOrder", false, false, true}, Shape{"SortedOrderWriteFirst", false, false, true, 0, true},
                      Shape{"Limited", false, false, false, 6}));

// Re-running the query while a cursor of it is open keeps that cursor's rows
// as a write does.
TEST_F(CursorWalk, ReExecutingKeepsTheOpenCursorsRowsAndBlobs) {
    orq::Query q(repo);
    build(q, Shape{"IdOrder"});
    auto first = q.execute();
    ASSERT_TRUE(first.getNextResult());
    EXPECT_EQ(row().colour, colourOf(0));
    auto second = q.execute();
    ASSERT_TRUE(second.getNextResult());
    EXPECT_EQ(row().colour, colourOf(0));
    for (int i = 1; i < 10; ++i) {
        ASSERT_TRUE(first.getNextResult());
        EXPECT_EQ(row().colour, colourOf(i));
    }
    EXPECT_FALSE(first.getNextResult());
    ASSERT_TRUE(second.getNextResult());
    EXPECT_EQ(row().colour, colourOf(1));
}

// A write while a cursor over large blobs is open holds none of their bytes
// (SQLite's own allocations show a copy of them).
using CursorMemoryTest = StoreTest;

TEST_F(CursorMemoryTest, AWriteWithACursorOpenCopiesNoBlobs) {
    constexpr int kRows = 64;
    constexpr std::uint32_t kBytes = 256 * 1024;
    std::string bytes(kBytes, 'x');
    repo.beginTransaction();
    for (int i = 0; i < kRows; ++i) {
        auto t = repo.createObject(timeChunk);
        bytes[0] = static_cast<char>('A' + i % 26);
        t.setPropertyValue(prop(timeChunk, "BlobData"), orq::BlobView{kBytes, bytes.data()});
    }
    repo.commitTransaction();

    orq::Query q(repo);
    orq::ObjectHandle t;
    std::vector<char> buf(kBytes);
    std::uint32_t got = 0;
    q.addResultObject(timeChunk, &t);
    q.addResultProperty(prop(timeChunk, "BlobData"), kBytes, buf.data(), &got);
    // The store's own SQLite, found at run time: the tests do not link it.
    using MemoryUsedFn = sqlite3_int64 (*)();
    auto memoryUsed = reinterpret_cast<MemoryUsedFn>(dlsym(RTLD_DEFAULT, "sqlite3_memory_used"));
    ASSERT_NE(memoryUsed, nullptr);
    auto c = q.execute();
    ASSERT_TRUE(c.getNextResult());
    const sqlite3_int64 held = memoryUsed();
    ASSERT_GT(held, 0) << "SQLite keeps no memory statistics";
    signalWith(1);
    // The rows left hold 63 * 256 KB; a few pages of SQLite's cache may come.
    EXPECT_LT(memoryUsed() - held, sqlite3_int64(4) << 20);
    int rows = 1;
    while (c.getNextResult()) {
        EXPECT_EQ(got, kBytes);
        EXPECT_EQ(buf[0], static_cast<char>('A' + rows % 26));
        ++rows;
    }
    EXPECT_EQ(rows, kRows);
}

// Host arrays are read by id like blobs: the caller owns each new array,
// and a row deleted since gives none rather than the previous row's.
using CursorHostArrayTest = StoreTest;

TEST_F(CursorHostArrayTest, KeptRowsReadTheirArraysWhenReached) {
    std::vector<std::int32_t> ids;
    for (double x : {1.0, 2.0, 3.0}) {
        auto h = repo.createObject(signal);
        hxArray_tag* a = hxCreateDoubleScalar(x);
        h.setPropertyValue(prop(signal, "Extra"), static_cast<const hxArray_tag*>(a));
        hxDestroyArray(a);
        ids.push_back(h.getID());
    }
    orq::Query q(repo);
    orq::ObjectHandle h;
    orq::Value extra;
    q.addResultObject(signal, &h);
    q.addResultProperty(prop(signal, "Extra"), &extra);
    // The scalar of the row's array (0 for none), which the caller then frees.
    auto take = [&]() -> double {
        if (extra.which() != static_cast<int>(orq::ValueKind::HostArray)) return 0;
        hxArray_tag* a = boost::get<hxArray_tag*>(extra);
        double x = *static_cast<double*>(hxGetData(a));
        hxDestroyArray(a);
        extra = orq::NoValue();
        return x;
    };
    auto c = q.execute();
    ASSERT_TRUE(c.getNextResult());
    EXPECT_EQ(take(), 1.0);
    hxArray_tag* twenty = hxCreateDoubleScalar(20.0);
    repo.getObjectRef(ids[1], signal).setPropertyValue(prop(signal, "Extra"), static_cast<const hxArray_tag*>(twenty));
    hxDestroyArray(twenty);
    repo.getObjectRef(ids[2], signal).deleteObject();
    ASSERT_TRUE(c.getNextResult());
    EXPECT_EQ(take(), 20.0);
    ASSERT_TRUE(c.getNextResult());
    EXPECT_EQ(h.getID(), ids[2]);
    EXPECT_EQ(extra.which(), static_cast<int>(orq::ValueKind::None));
    EXPECT_FALSE(c.getNextResult());
}

}  // namespace
}  // namespace orqtest
