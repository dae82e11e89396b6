/*
 * Stores ProfileData objects with chosen hit counts and time blobs in a repository and checks the
 * report, session list and deletions that the profiler derives from them. The fixture opens a
 * repository in SetUp; a test then begins sessions through the profiler, writes data objects
 * directly through ObjectManager::createObject and reads the report back by field name. Because
 * the tests write the data objects themselves, these can hold combinations such as a hit count
 * that disagrees with its blob. The final test needs no repository and checks how raw bytes become
 * a numeric array.
 */
#include "kivstore/core/EngineProfiler.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <hostarray/hx.hpp>
#include <memory>
#include <optional>
#include <orq/ObjectHandle.hpp>
#include <orq/Value.hpp>
#include <string>
#include <vector>

#include "kivstore/ObjectManager/ObjectApiFixture.hpp"
#include "kivstore/ObjectManager/ObjectManager.hpp"
#include "kivstore/ObjectManager/ObjectRef.hpp"
#include "kivstore/core/KivStrings.hpp"
#include "support/RaisedId.hpp"

namespace {

namespace strings = kiv::strings;
using Array = std::unique_ptr<hxArray, THxArrayDeleter>;
using kiv::ObjectManager;
using kiv::ObjectRef;
using kiv::PropertySpec;

// What one ProfileData object holds. A times list left unset stores no blob;
// extraBytes adds bytes that make no whole double.
struct Data {
    std::int32_t observerHits = 0;
    std::optional<std::vector<double>> observerTimes;
    std::int32_t aggregatorHits = 0;
    std::optional<std::vector<double>> aggregatorTimes;
    double flushTime = 0.0;
    std::size_t extraBytes = 0;
};

// Observer times only, with extra bytes after them.
Data observed(std::int32_t hits, std::optional<std::vector<double>> times, std::size_t extraBytes = 0) {
    Data data;
    data.observerHits = hits;
    data.observerTimes = std::move(times);
    data.extraBytes = extraBytes;
    return data;
}

// Copies the list out of the report so that it can be compared by value. The length comes from the
// column count alone, so the field must be one row high; an empty list is therefore expected as
// 1-by-0, not 0-by-0.
std::vector<double> timesIn(const hxArray* report, const char* field) {
    const hxArray* times = hxGetField(report, 0, field);
    EXPECT_TRUE(hxIsDouble(times));
    EXPECT_EQ(hxGetM(times), 1u) << field;
    const auto* data = static_cast<const double*>(hxGetData(times));
    return std::vector<double>(data, data + hxGetN(times));
}

// Gives the field as a double, which is why the tests compare hit counts with values such as 5.0.
double scalarIn(const hxArray* report, const char* field) { return hxGetScalar(hxGetField(report, 0, field)); }

class EngineProfilerTest : public kivtest::ObjectApiTest {
protected:
    void SetUp() override {
        // The base set-up comes first, so that the inherited open() runs on a fixture that is
        // ready.
        ObjectApiTest::SetUp();
        manager_ = &open();
    }

    ObjectManager& manager() { return *manager_; }

    std::unique_ptr<ObjectRef> session(const std::string& description) {
        return profiler_.beginProfileSession(manager(), description);
    }

    // A data object of the session (of none when session is null).
    void addData(ObjectRef* session, const Data& data) {
        auto bytesOf = [&data](const std::vector<double>& times) {
            // Bytes are preset to 0x7f, so the ones after the doubles hold a nonzero filler. Two
            // times with extraBytes 5 give 2 * 8 + 5 = 21 bytes, of which the last five make no
            // whole double.
            std::vector<char> bytes(times.size() * sizeof(double) + data.extraBytes, '\x7f');
            // An empty vector may return a null data pointer, which memcpy must not be given even
            // for a length of zero.
            if (!times.empty()) std::memcpy(bytes.data(), times.data(), times.size() * sizeof(double));
            return bytes;
        };
        // The specs are given pointers to these buffers' views and to the owner handle below, so
        // they are declared at function scope and outlive the createObject call. Moving them into
        // the if blocks would leave the specs pointing at dead objects.
        std::vector<char> observer, aggregator;
        orq::BlobView observerBlob, aggregatorBlob;
        std::vector<PropertySpec> specs = {
            PropertySpec(strings::ObserverThreadNumHits, &data.observerHits, kiv::PropInt32),
            PropertySpec(strings::AggregatorThreadNumHits, &data.aggregatorHits, kiv::PropInt32),
            PropertySpec(strings::SynchronousFlushElapsedTime, &data.flushTime, kiv::PropReal64)};
        // An unset list adds no spec, whereas an empty list without extra bytes adds a blob of
        // size zero, so the two cases reach the repository differently.
        if (data.observerTimes) {
            observer = bytesOf(*data.observerTimes);
            // The view is taken once the vector has its final size, since a later resize could
            // move the bytes it points to.
            observerBlob = {static_cast<std::uint32_t>(observer.size()), observer.data()};
            specs.emplace_back(strings::ObserverThreadElapsedTimes, &observerBlob, kiv::PropBlob);
        }
        if (data.aggregatorTimes) {
            aggregator = bytesOf(*data.aggregatorTimes);
            aggregatorBlob = {static_cast<std::uint32_t>(aggregator.size()), aggregator.data()};
            specs.emplace_back(strings::AggregatorThreadElapsedTimes, &aggregatorBlob, kiv::PropBlob);
        }
        orq::ObjectHandle owner;
        if (session) {
            owner = session->getObjRef();
            specs.emplace_back(strings::FK_ProfileSession, &owner, kiv::PropObjectRef);
        }
        inTransaction(manager(), [&] { manager().createObject(strings::ProfileData, specs, false); });
    }

    // Wraps the raw pointer at once, so the array is freed even when an assertion leaves the test
    // early.
    Array report(int sessionId) { return Array(profiler_.getProfileData(manager(), sessionId)); }

    kiv::EngineProfiler profiler_;

private:
    // Set in SetUp from the reference that open() returns; it is not owned here and must not be
    // used before SetUp has run.
    ObjectManager* manager_ = nullptr;
};

TEST_F(EngineProfilerTest, SessionWithoutDataReportsNothingMeasured) {
    auto s = session("first run");
    Array r = report(s->getObjectID());

    EXPECT_EQ(hxGetM(r.get()), 1u);
    EXPECT_EQ(hxGetN(r.get()), 1u);
    // The complete list is compared, so both the set of fields and their order are fixed.
    EXPECT_EQ(
        r->get_struct_field_names(),
        (std::vector<std::string>{"Description", "ObserverThreadNumHits", "ObserverThreadElapsedTimes",
                                  "ObserverThreadAvgTime", "AggregatorThreadNumHits", "AggregatorThreadElapsedTimes",
                                  "AggregatorThreadAvgTime", "SynchronousFlushElapsedTime"}));
    EXPECT_EQ(hxArrayToStdString(hxGetField(r.get(), 0, "Description")), "first run");
    for (const char* hits : {"ObserverThreadNumHits", "AggregatorThreadNumHits"})
        EXPECT_EQ(scalarIn(r.get(), hits), 0.0);
    for (const char* times : {"ObserverThreadElapsedTimes", "AggregatorThreadElapsedTimes"}) {
        EXPECT_EQ(hxGetN(hxGetField(r.get(), 0, times)), 0u) << times;
        EXPECT_TRUE(timesIn(r.get(), times).empty());
    }
    // Without times there is no average, and the report marks that with NaN while counts and flush
    // time are plain zeros. NaN compares unequal even to itself, hence isnan instead of EXPECT_EQ.
    EXPECT_TRUE(std::isnan(scalarIn(r.get(), "ObserverThreadAvgTime")));
    EXPECT_TRUE(std::isnan(scalarIn(r.get(), "AggregatorThreadAvgTime")));
    EXPECT_EQ(scalarIn(r.get(), "SynchronousFlushElapsedTime"), 0.0);
}

TEST_F(EngineProfilerTest, DataObjectsAreSummedInTheOrderFound) {
    auto s = session("two objects");
    auto other = session("other");
    addData(s.get(), {2, std::vector<double>{1, 2}, 1, std::vector<double>{10}, 0.5, 0});
    // Stored between the two objects of s, so a report that did not filter by session would differ
    // in every field checked below: the hits would be 6, for example, and the flush time 99.75.
    addData(other.get(), {1, std::vector<double>{99}, 1, std::vector<double>{99}, 99.0, 0});
    // The aggregator list is present but empty here and must add nothing to the joined list.
    addData(s.get(), {3, std::vector<double>{3, 4, 5}, 0, std::vector<double>{}, 0.25, 0});

    Array r = report(s->getObjectID());
    EXPECT_EQ(scalarIn(r.get(), "ObserverThreadNumHits"), 5.0);
    EXPECT_EQ(timesIn(r.get(), "ObserverThreadElapsedTimes"), (std::vector<double>{1, 2, 3, 4, 5}));
    // The average runs over the joined times: (1 + 2 + 3 + 4 + 5) / 5 = 3. Averaging the two
    // objects' own averages would give (1.5 + 4) / 2 = 2.75.
    EXPECT_EQ(scalarIn(r.get(), "ObserverThreadAvgTime"), 3.0);
    EXPECT_EQ(scalarIn(r.get(), "AggregatorThreadNumHits"), 1.0);
    EXPECT_EQ(timesIn(r.get(), "AggregatorThreadElapsedTimes"), (std::vector<double>{10}));
    EXPECT_EQ(scalarIn(r.get(), "AggregatorThreadAvgTime"), 10.0);
    // 0.5 and 0.25 are exact in binary, so their sum can be compared without a tolerance.
    EXPECT_EQ(scalarIn(r.get(), "SynchronousFlushElapsedTime"), 0.75);
}

// A hit count and a blob that disagree: the report takes what both hold, and
// its hit field and average describe the times it shows.
TEST_F(EngineProfilerTest, HitCountsDisagreeingWithTheirBlobsTakeWhatBothHold) {
    struct Case {
        const char* title;
        Data data;
        std::vector<double> shown;
    };
    // The number of times shown is the smaller of the count, taken as zero when negative, and the
    // whole doubles in the blob. A count of 3 over two times shows 2, a count of 1 over three
    // shows 1, and a count of 3 over 21 bytes shows 21 / 8 = 2.
    const std::vector<Case> cases = {
        {"count beyond the blob", observed(3, std::vector<double>{1, 2}), {1, 2}},
        {"blob beyond the count", observed(1, std::vector<double>{1, 2, 3}), {1}},
        {"negative count", observed(-1, std::vector<double>{1, 2}), {}},
        {"count without a blob", observed(2, std::nullopt), {}},
        {"bytes making no whole double", observed(3, std::vector<double>{4, 8}, 5), {4, 8}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        // The cases share one repository, so a new session keeps the data of earlier cases out of
        // this report.
        auto s = session(c.title);
        addData(s.get(), c.data);
        Array r = report(s->getObjectID());
        EXPECT_EQ(timesIn(r.get(), "ObserverThreadElapsedTimes"), c.shown);
        EXPECT_EQ(scalarIn(r.get(), "ObserverThreadNumHits"), static_cast<double>(c.shown.size()));
        const double avg = scalarIn(r.get(), "ObserverThreadAvgTime");
        if (c.shown.empty()) {
            EXPECT_TRUE(std::isnan(avg));
        } else {
            double sum = 0;
            for (double t : c.shown) sum += t;
            // The sums are small whole numbers and so exact, which allows an exact comparison of
            // the quotient.
            EXPECT_EQ(avg, sum / static_cast<double>(c.shown.size()));
        }
    }
}

TEST_F(EngineProfilerTest, AnIdNamingNoSessionIsAnInvalidObject) {
    auto s = session("kept");
    addData(s.get(), {});
    // The id of an object that does exist but is of another class, so the lookup has to check the
    // class too.
    const int dataId = objectsOf(manager(), strings::ProfileData).front().getID();
    // 0 names no session here, although deleteProfileData takes it to mean all sessions.
    for (int id : {0, 4711, dataId}) {
        EXPECT_EQ(kivtest::raisedId([&] { report(id); }), "kivstore:kvr:InvalidObject") << id;
    }
}

TEST_F(EngineProfilerTest, SessionsAreListedByAscendingId) {
    EXPECT_TRUE(profiler_.getProfileSessions(manager()).empty());
    auto a = session("a");
    auto b = session("b");
    // The expected list puts a before b, so it also needs the later session to have the greater
    // id.
    EXPECT_EQ(profiler_.getProfileSessions(manager()), (std::vector<int>{a->getObjectID(), b->getObjectID()}));
}

TEST_F(EngineProfilerTest, DeletionRemovesSessionsWithTheirDataOnly) {
    struct Case {
        const char* title;
        int which;  // 1: the first session, 0: all, -1: an unknown id
        std::size_t sessionsLeft, dataLeft;
    };
    // Two sessions and four data objects are made per case. Deleting the first session takes its
    // two objects and leaves 1 and 2; deleting all takes both sessions with their three objects
    // and leaves the one that belongs to none.
    for (const Case& c : std::vector<Case>{{"unknown id", -1, 2, 4}, {"one session", 1, 1, 2}, {"all", 0, 0, 1}}) {
        SCOPED_TRACE(c.title);
        // A file per case, so that what one case leaves behind is not counted in the next.
        ObjectManager& m = open(std::string(c.title) + ".orq");
        auto first = profiler_.beginProfileSession(m, "first");
        auto second = profiler_.beginProfileSession(m, "second");
        // The unknown id lies 100 past the second session's, so ids given out one by one to the
        // four data objects would not reach it.
        const int id = c.which == 1 ? first->getObjectID() : c.which == 0 ? 0 : second->getObjectID() + 100;
        // Data: two of the first session, one of the second, one of none.
        auto addTo = [&](ObjectRef* s) {
            // addData writes to the repository opened in SetUp, so m needs its own helper. It
            // stores no hits or times, as the deletion is judged by object counts.
            orq::ObjectHandle owner;
            std::vector<PropertySpec> specs;
            if (s) {
                owner = s->getObjRef();
                specs.emplace_back(strings::FK_ProfileSession, &owner, kiv::PropObjectRef);
            }
            inTransaction(m, [&] { m.createObject(strings::ProfileData, specs, false); });
        };
        addTo(first.get());
        addTo(first.get());
        addTo(second.get());
        addTo(nullptr);

        profiler_.deleteProfileData(m, id);
        EXPECT_EQ(objectsOf(m, strings::ProfileSession).size(), c.sessionsLeft);
        EXPECT_EQ(objectsOf(m, strings::ProfileData).size(), c.dataLeft);
        if (c.which == 1) {
            // The counts alone would not tell which of the two sessions survived.
            EXPECT_EQ(profiler_.getProfileSessions(m), std::vector<int>{second->getObjectID()});
        }
    }
}

TEST(CreateNumericArrayFromBytes, CopiesTheElementsIntoAnArrayOfTheNamedClass) {
    const std::int32_t values[] = {7, -8, 9};
    const std::size_t dims[] = {1, 3};
    // The last argument counts elements, not bytes: it is 1 * 3 = 3, while the values take 12
    // bytes.
    Array a(kiv::createNumericArrayFromBytes(2, dims, "int32", values, 3));
    EXPECT_EQ(hxGetClassID(a.get()), HX_INT32_CLASS);
    EXPECT_EQ(hxGetN(a.get()), 3u);
    EXPECT_EQ(std::memcmp(hxGetData(a.get()), values, sizeof values), 0);
}

}  // namespace
