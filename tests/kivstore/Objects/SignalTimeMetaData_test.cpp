/*
 * Checks how a signal's time description yields a sample rate, which signals are listed as having
 * time metadata, and how named temporal series are stored, replaced, merged and trimmed. Series
 * are built in memory by seriesOf and doubles, then written through the signal or planted with
 * storeRow. Results are read either through the signal's own getters or through storedRows, which
 * looks at the rows beneath them. The add, merge and removal calls on the implementation object
 * run inside inTransaction here, while the signal's own setters are called without one.
 */
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <boost/variant/get.hpp>
#include <gtest/gtest.h>

#include "support/RaisedId.hpp"
#include "SignalFixture.hpp"
#include "kivstore/Objects/TemporalMetaData.hpp"

namespace {

using kiv::FindConstraint;
using kiv::TemporalMetaData;
using kiv::TemporalMetaDataMap;
namespace strings = kiv::strings;

const std::string kInvalidData = "kivstore:kvr:InvalidData";

// Copies the raw bytes of the values. The type is a label that is not checked against T, so the
// caller must pick one whose element size fits: int32 values, for instance, go in under String
// further down.
template <class T>
std::shared_ptr<TemporalMetaData> seriesOf(std::int32_t type, const std::vector<T>& values) {
    auto s = std::make_shared<TemporalMetaData>();
    s->dataType = type;
    s->data.resize(values.size() * sizeof(T));
    // data() of an empty vector may be null, and memcpy must not get a null pointer even for zero
    // bytes.
    if (!values.empty()) std::memcpy(s->data.data(), values.data(), s->data.size());
    return s;
}

std::shared_ptr<TemporalMetaData> doubles(const std::vector<double>& values) {
    return seriesOf(kiv::builtInDTypeId::Double, values);
}

// Reads whole doubles and drops a remainder: 20 bytes would give 2 values.
std::vector<double> asDoubles(const std::vector<char>& bytes) {
    std::vector<double> out(bytes.size() / sizeof(double));
    if (!out.empty()) std::memcpy(out.data(), bytes.data(), out.size() * sizeof(double));
    return out;
}

class SignalTimeMetaDataTest : public kivtest::SignalTest {
protected:
    // A row reduced to what the tests compare: chunk number, series name and blob length, not the
    // bytes themselves. PrintTo lets gtest show these fields when a comparison fails.
    struct StoredRow {
        std::int32_t chunkNum;
        std::string name;
        std::size_t bytes;
        bool operator==(const StoredRow& o) const {
            return chunkNum == o.chunkNum && name == o.name && bytes == o.bytes;
        }
        friend void PrintTo(const StoredRow& r, std::ostream* os) {
            *os << "(" << r.chunkNum << ", " << r.name << ", " << r.bytes << ")";
        }
    };

    // The signal's TemporalMetaDataChunk rows, ascending id.
    std::vector<StoredRow> storedRows(kiv::Signal& s) {
        Refs found;
        repo().findObjects(strings::TemporalMetaDataChunk,
                           {FindConstraint(strings::Signal, orq::ConstValue(std::int32_t(s.getID())), orq::MatchEqual)},
                           found);
        std::vector<StoredRow> out;
        for (kiv::ObjectRef& r : found) {
            std::vector<char> blob;
            r.getPropertyBlob(strings::BlobData, blob);
            out.push_back({r.getPropertyInt32(strings::ChunkNum), r.getPropertyStdString(strings::MetaDataName),
                           blob.size()});
        }
        return out;
    }

    // A row written the way the sample appender leaves one.
    void storeRow(kiv::Signal& s, std::int32_t chunkNum, const std::string& name, std::int32_t type,
                  const std::vector<double>& values) {
        inTransaction(repo(), [&] {
            std::unique_ptr<kiv::ObjectRef> row = repo().createObject(strings::TemporalMetaDataChunk, false);
            row->setPropertyInt32(strings::Signal, s.getID());
            row->setPropertyInt32(strings::ChunkNum, chunkNum);
            row->setPropertyStdString(strings::MetaDataName, name);
            row->setPropertyInt32(strings::DataTypeID, type);
            // The length is counted in doubles whatever the type says. That allows a row whose
            // type has no element size to be planted with known content: {7, 8} gives 16 bytes.
            row->setPropertyConstBlob(strings::BlobData,
                                      orq::BlobView{static_cast<std::uint32_t>(values.size() * sizeof(double)),
                                                    values.data()});
        });
    }

    void setUString(kiv::ObjectRef& row, const std::string& property, const std::u16string& value) {
        inTransaction(repo(), [&] { row.setPropertyUString(property, value); });
    }

    // A custom text entry of the signal, as the metadata writer stores it.
    void textEntry(kiv::Signal& s, const std::string& name, const std::u16string& text) {
        inTransaction(repo(), [&] {
            std::unique_ptr<kiv::ObjectRef> entry = repo().createObject(strings::MetaData, false);
            entry->setPropertyStdString(strings::Name, name);
            // ParentType and FK_ParentID together tie the entry to the signal, and Type records
            // the kind of value property that is filled last.
            entry->setPropertyStdString(strings::ParentType, strings::Signal);
            entry->setPropertyInt32(strings::FK_ParentID, s.getID());
            entry->setPropertyInt32(strings::Type, static_cast<std::int32_t>(orq::ValueKind::UString));
            entry->setPropertyUString(strings::UStringValue, text);
        });
    }
};

// ---------------------------------------------------------------------------
// The sample rate of the time description

TEST_F(SignalTimeMetaDataTest, ComputeTmSampleRateFollowsModeAndUnits) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        std::u16string mode;
        double rate;
        std::u16string rateUnits;
        double time;
        std::u16string timeUnits;
        double expected;
    };
    // With "fs" the rate is scaled by its unit, so 2 kHz gives 2000. With "ts" the time is
    // inverted: 10 ms is 0.01 s and gives 100, half a minute is 30 s and gives 1/30, and zero
    // gives infinity. "samples" gives 2.0 although 5 Hz and 5 s are set. "tv", "resampled" and
    // "inherentTimeseries" give the average rate set below. An empty or unknown mode gives 1.0,
    // and "FS" counts as unknown.
    const std::vector<Case> cases = {
        {u"fs", 2, u"kHz", 0, u"", 2000},
        {u"fs", 3, u"GHz", 0, u"", 3e9},
        {u"ts", 0, u"", 10, u"ms", 100},
        {u"ts", 0, u"", 0.5, u"minutes", 1.0 / 30},
        {u"ts", 0, u"", 0, u"s", inf},
        {u"samples", 5, u"Hz", 5, u"s", 2.0},
        {u"tv", 5, u"Hz", 0, u"", 7.5},
        {u"resampled", 5, u"Hz", 0, u"", 7.5},
        {u"inherentTimeseries", 5, u"Hz", 0, u"", 7.5},
        {u"", 5, u"Hz", 0, u"", 1.0},
        {u"FS", 5, u"Hz", 0, u"", 1.0},
        // Units outside the tables, matched case-sensitively, give 1.0.
        {u"fs", 2, u"khz", 0, u"", 1.0},
        {u"ts", 0, u"", 10, u"fortnights", 1.0},
    };
    SignalPtr s = make();
    // No case can arrive at 7.5 from its own rate or time, so that result shows the average was
    // used.
    s->setTmAvgSampleRate(7.5);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.mode.begin(), c.mode.end()) + " " +
                     std::string(c.rateUnits.begin(), c.rateUnits.end()) +
                     std::string(c.timeUnits.begin(), c.timeUnits.end()));
        // The signal is shared by the cases, so the mode, rate, time and both units are rewritten
        // each time; a leftover unit would otherwise feed into the next case.
        s->setTmMode(c.mode);
        s->setTmSampleRate(c.rate);
        s->setTmSampleRateUnits(c.rateUnits);
        s->setTmSampleTime(c.time);
        s->setTmSampleTimeUnits(c.timeUnits);
        // The comparison allows 4 units in the last place, which absorbs the rounding in 1/30 and
        // still accepts infinity against infinity.
        EXPECT_DOUBLE_EQ(s->computeTmSampleRate(), c.expected);
    }
}

TEST_F(SignalTimeMetaDataTest, LabeledSignalSetTakesItsModeFromTheCustomEntry) {
    SignalPtr s = make();
    s->setTmMode(u"inherentLabeledSignalSet");
    s->setTmSampleRate(2);
    s->setTmSampleRateUnits(u"kHz");
    EXPECT_EQ(s->getTmModeLSS(), "");
    // A missing entry is not treated like an empty mode, which gives 1.0: the computation throws
    // instead.
    EXPECT_THROW(s->computeTmSampleRate(), boost::bad_get);

    // Once the entry names "fs", the rate and unit already on the signal apply: 2 * 1000 = 2000.
    textEntry(*s, "tmModeLabeledSignalSet", u"fs");
    EXPECT_EQ(s->getTmModeLSS(), "fs");
    EXPECT_DOUBLE_EQ(s->computeTmSampleRate(), 2000);
}

TEST_F(SignalTimeMetaDataTest, DomainTypeReachesEveryAncestor) {
    SignalPtr top = make();
    SignalPtr middle = childOf(top);
    SignalPtr lower = childOf(middle);
    SignalPtr leaf = childOf(lower);
    SignalPtr other = make();
    const std::string domain = "frequency";
    // Set on the leaf, the domain has to climb three levels, through lower and middle up to top.
    leaf->setDomainTypeOfThisAndParents(&domain);
    for (const SignalPtr& s : {top, middle, lower, leaf}) EXPECT_EQ(s->getDomainType(), domain);
    // This signal has no link to the chain, so it must keep its own domain.
    EXPECT_NE(other->getDomainType(), domain);
}

// ---------------------------------------------------------------------------
// Signals with a time description

TEST_F(SignalTimeMetaDataTest, SignalsWithTimeMetadataOfApplicationsAndModes) {
    struct Run {
        std::int64_t instance;
        std::int32_t application;
        std::int32_t visible;
    };
    auto addRun = [&](const Run& r) {
        int id = 0;
        inTransaction(repo(), [&] {
            std::unique_ptr<kiv::ObjectRef> run = repo().createObject(strings::DataSet, false);
            run->setPropertyInt64(strings::InstanceID, r.instance);
            run->setPropertyInt32(strings::Application, r.application);
            run->setPropertyInt32(strings::Visible, r.visible);
            id = run->getObjectID();
        });
        return id;
    };
    // The signal is tied to its run through FK_SetID, so whether it is listed depends on the run's
    // properties as well as on its own mode and child flag.
    auto addSignal = [&](int runID, const std::u16string& mode, std::int32_t hasChildren) {
        int id = 0;
        inTransaction(repo(), [&] {
            std::unique_ptr<kiv::ObjectRef> s = repo().createObject(strings::Signal, false);
            s->setPropertyInt32(strings::FK_SetID, runID);
            s->setPropertyUString(strings::TmMode, mode);
            s->setPropertyInt32(strings::HasChildren, hasChildren);
            id = s->getObjectID();
        });
        return id;
    };

    std::vector<int> expectedAllLeaves, expectedAllWithParents, app9;
    // No run has application 3, the number the first two queries pass. They are expected to return
    // the runs of 0, 1, 2 and 9 and to leave out 4, 5 and 6.
    for (const std::int32_t app : {0, 1, 2, 9, 4, 5, 6}) {
        const int run = addRun({kInstance, app, 0});
        const int leaf = addSignal(run, u"fs", 0);
        const int parent = addSignal(run, u"tv", 1);
        // Signals with these modes must stay out of the list even when their run is selected.
        for (const char16_t* excluded : {u"none", u"resampled", u"domainSignal", u"preprocessBackup"})
            addSignal(run, excluded, 0);
        if (app == 4 || app == 5 || app == 6) continue;
        expectedAllLeaves.push_back(leaf);
        // The parent differs from the leaf in its child flag as well as its mode, and is expected
        // when the last argument of the query is true.
        expectedAllWithParents.insert(expectedAllWithParents.end(), {leaf, parent});
        if (app == 9) app9 = {leaf};
    }
    // This signal and the next each differ from a listed leaf in one property of their run,
    // Visible or the instance id, so a filter that stopped working would show as one extra id.
    addSignal(addRun({kInstance, 0, 1}), u"fs", 0);  // a hidden run
    addSignal(addRun({kInstance + 1, 0, 0}), u"fs", 0);  // another instance's run

    Refs found;
    kiv::Signal::getSignalsWithTimeMetadata(repo(), found, 3, false);
    // Compared in the order returned, so leaves have to come in the order they were created.
    EXPECT_EQ(idsOf(found), expectedAllLeaves);
    for (kiv::ObjectRef& r : found) EXPECT_EQ(r.getObjectType(), strings::Signal);

    Refs withParents;
    kiv::Signal::getSignalsWithTimeMetadata(repo(), withParents, 3, true);
    std::vector<int> ids = idsOf(withParents);
    // The order is not part of this check. The expected list was filled in creation order, so the
    // comparison relies on ids rising with each new object.
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, expectedAllWithParents);

    // The list is appended to, not replaced.
    kiv::Signal::getSignalsWithTimeMetadata(repo(), found, 9, false);
    // The leaf of application 9 is already in the list from the first query, so it now stands
    // there twice: 4 leaves plus 1 make 5 entries. Appending does not drop duplicates.
    std::vector<int> appended = expectedAllLeaves;
    appended.insert(appended.end(), app9.begin(), app9.end());
    EXPECT_EQ(idsOf(found), appended);
}

// ---------------------------------------------------------------------------
// Temporal metadata

TEST_F(SignalTimeMetaDataTest, SignalWithoutSeriesReadsNone) {
    SignalPtr s = make();
    // A name without a series is no error: it reads as type Null with no bytes.
    const TemporalMetaData none = s->getTemporalMetaData("x");
    EXPECT_EQ(none.dataType, kiv::builtInDTypeId::Null);
    EXPECT_TRUE(none.data.empty());
    EXPECT_TRUE(s->getAllTemporalMetaData().empty());
    // Trimming with nothing stored must create no row.
    s->getImpl()->updateTemporalMetaDataAfterChangingTimePoints(3);
    EXPECT_TRUE(storedRows(*s).empty());
}

TEST_F(SignalTimeMetaDataTest, LongSeriesIsStoredInBlocksAndReadBackWhole) {
    SignalPtr s = make();
    // Lies below the size of the blocks about to be written, so the 4000000 found afterwards shows
    // that the property was raised.
    setInt(*s, strings::LargestChunkSize, 1000);
    // 600000 doubles take 4800000 bytes, which are stored as one block of 4000000 bytes, or 500000
    // values, and one of 800000, or 100000 values.
    std::vector<double> values(600000);
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<double>(i) * 0.5;
    const std::vector<std::int32_t> codes = {7, 8, 9};
    // The three int32 codes take 12 bytes and fit one row. The empty series leaves no row, which
    // is why two series are read back although three were passed in.
    s->setAllTemporalMetaData({{"long", doubles(values)},
                               {"codes", seriesOf(kiv::builtInDTypeId::String, codes)},
                               {"empty", doubles({})}});

    std::vector<StoredRow> rows = storedRows(*s);
    // Sorted by name and then chunk number, since the order in which the rows of different series
    // are created is not part of the check.
    std::sort(rows.begin(), rows.end(), [](const StoredRow& a, const StoredRow& b) {
        return a.name != b.name ? a.name < b.name : a.chunkNum < b.chunkNum;
    });
    EXPECT_EQ(rows, (std::vector<StoredRow>{{1, "codes", 12}, {1, "long", 4000000}, {2, "long", 800000}}));
    EXPECT_EQ(getInt(*s, strings::LargestChunkSize), 4000000);

    // A stored size below the rows' must not cut them on reading.
    setInt(*s, strings::LargestChunkSize, 16);
    const TemporalMetaData read = s->getTemporalMetaData("long");
    EXPECT_EQ(read.dataType, kiv::builtInDTypeId::Double);
    EXPECT_EQ(asDoubles(read.data), values);

    const TemporalMetaDataMap all = s->getAllTemporalMetaData();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(asDoubles(all.at("long")->data), values);
    EXPECT_EQ(all.at("codes")->dataType, kiv::builtInDTypeId::String);
    EXPECT_EQ(all.at("codes")->data, seriesOf(kiv::builtInDTypeId::String, codes)->data);
}

TEST_F(SignalTimeMetaDataTest, ReplacingSeriesDropsTheOldOnesButKeepsALargerChunkSize) {
    SignalPtr s = make();
    s->setAllTemporalMetaData({{"a", doubles({1, 2})}, {"b", doubles({3})}});
    // Larger than the 16 bytes written next. The property is raised when a bigger block comes but
    // not lowered when the rows shrink, so 500 must stay.
    setInt(*s, strings::LargestChunkSize, 500);
    // The new set replaces the old one as a whole: "a" disappears because it is not named, and "b"
    // is left with its 2 new values, 2 * 8 = 16 bytes.
    s->setAllTemporalMetaData({{"b", doubles({4, 5})}});
    EXPECT_EQ(storedRows(*s), (std::vector<StoredRow>{{1, "b", 16}}));
    EXPECT_EQ(getInt(*s, strings::LargestChunkSize), 500);
}

TEST_F(SignalTimeMetaDataTest, SeriesTypeWithoutElementSizeIsRefusedBeforeAnythingChanges) {
    SignalPtr s = make();
    s->setAllTemporalMetaData({{"kept", doubles({1, 2})}});
    for (const std::int32_t type : std::vector<std::int32_t>{kiv::builtInDTypeId::Null, kiv::builtInDTypeId::Pointer,
                                    kiv::builtInDTypeId::FixedPoint, std::int32_t(9)}) {
        SCOPED_TRACE(type);
        // Built anew for each type. The bytes stay those of a good double, so the label alone
        // causes the refusal.
        auto bad = doubles({3});
        bad->dataType = type;
        // A good series travels in the same call. The row check that follows shows that it was not
        // written and that the stored series was not removed, so the types must be checked before
        // the first change.
        EXPECT_EQ(kivtest::raisedId([&] { s->setAllTemporalMetaData({{"new", doubles({4})}, {"bad", bad}}); }),
                  kInvalidData);
        EXPECT_EQ(storedRows(*s), (std::vector<StoredRow>{{1, "kept", 16}}));
    }
}

TEST_F(SignalTimeMetaDataTest, AddWritesOneRowPerSeriesAndNeverPastItsBytes) {
    struct Case {
        const char* name;
        // The offset counts bytes and applies to each series alike, while points counts elements.
        // A row gets the smaller of points times element size and the bytes left after the offset.
        // At offset 4 with 5 points, "a" gets min(40, 24 - 4) = 20 and "b" gets min(10, 10 - 4) =
        // 6. A series with nothing left gets no row.
        unsigned long offset, points;
        std::vector<StoredRow> rows;
        // Byte size of the biggest row written, or 0 when there is none.
        int largest;
    };
    // "a" holds 3 doubles, "b" 5 int16 values, "none" nothing.
    const std::vector<Case> cases = {
        {"whole", 0, 3, {{4, "a", 24}, {4, "b", 6}}, 24},
        {"from an offset", 4, 1, {{4, "a", 8}, {4, "b", 2}}, 8},
        {"more points than held", 4, 5, {{4, "a", 20}, {4, "b", 6}}, 20},
        {"offset past one series", 12, 1, {{4, "a", 8}}, 8},
        {"offset past both", 24, 1, {}, 0},
        {"no points", 0, 0, {}, 0},
    };
    const TemporalMetaDataMap series = {{"a", doubles({1, 2, 3})},
                                        {"b", seriesOf(kiv::builtInDTypeId::Int16,
                                                       std::vector<std::int16_t>{1, 2, 3, 4, 5})},
                                        {"none", doubles({})}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SignalPtr s = make();
        // No case expects -1, so a result that was not assigned would be noticed.
        int largest = -1;
        inTransaction(repo(), [&] { largest = s->getImpl()->addTemporalMetaData(4, series, c.offset, c.points); });
        EXPECT_EQ(largest, c.largest);
        std::vector<StoredRow> rows = storedRows(*s);
        // The name is enough as a key, because a call writes at most one row per series.
        std::sort(rows.begin(), rows.end(), [](const StoredRow& x, const StoredRow& y) { return x.name < y.name; });
        EXPECT_EQ(rows, c.rows);
    }
}

TEST_F(SignalTimeMetaDataTest, TrimmingAfterChangedTimePoints) {
    struct Case {
        // Counts the points taken off the end, not the points left: 3 off a series of 5 leaves {1,
        // 2}, while 5 or 10 leave nothing. Zero is special and removes the series altogether.
        unsigned long points;
        std::vector<double> left;  // of the series "a" of 5 points; empty: gone
    };
    for (const Case& c : std::vector<Case>{{3, {1, 2}}, {5, {}}, {10, {}}, {0, {}}}) {
        SCOPED_TRACE(c.points);
        SignalPtr s = make();
        s->setAllTemporalMetaData({{"a", doubles({1, 2, 3, 4, 5})}, {"b", doubles({1, 2, 3, 4, 5, 6})}});
        s->getImpl()->updateTemporalMetaDataAfterChangingTimePoints(c.points);
        const TemporalMetaDataMap all = s->getAllTemporalMetaData();
        // A series trimmed to nothing is absent from the map, and at() would throw for it, so
        // absence is turned into an empty list first.
        EXPECT_EQ(all.count("a") ? asDoubles(all.at("a")->data) : std::vector<double>(), c.left);
        if (c.points == 0) {
            // "b" has one point more than "a" and must be gone as well.
            EXPECT_TRUE(storedRows(*s).empty());
        }
    }
}

TEST_F(SignalTimeMetaDataTest, TrimmingLeavesASeriesWithoutElementSizeAsStored) {
    SignalPtr s = make();
    s->setAllTemporalMetaData({{"a", doubles({1, 2, 3})}});
    // Planted as a row, because setAllTemporalMetaData refuses this type.
    storeRow(*s, 1, "fixed", kiv::builtInDTypeId::FixedPoint, {7, 8});
    // One point comes off "a". For "fixed" a number of points cannot be turned into a number of
    // bytes, so its 16 bytes stay as they are.
    s->getImpl()->updateTemporalMetaDataAfterChangingTimePoints(1);
    const TemporalMetaDataMap all = s->getAllTemporalMetaData();
    EXPECT_EQ(asDoubles(all.at("a")->data), (std::vector<double>{1, 2}));
    EXPECT_EQ(asDoubles(all.at("fixed")->data), (std::vector<double>{7, 8}));
}

TEST_F(SignalTimeMetaDataTest, MergePutsStoredValuesFirstAndRemovesTheirRows) {
    SignalPtr s = make();
    storeRow(*s, 1, "a", kiv::builtInDTypeId::Double, {0});
    storeRow(*s, 2, "a", kiv::builtInDTypeId::Double, {1, 2});
    storeRow(*s, 2, "other", kiv::builtInDTypeId::Double, {9});
    // Rows read at their own size, whatever the bookkeeping says.
    setInt(*s, strings::LargestChunkSize, 8);
    kiv::MetaDataForChunkWrite cache;
    TemporalMetaDataMap series = {{"a", doubles({3})}};
    // Merges with chunk 2: its stored {1, 2} go in front of the new {3}, while the {0} of chunk 1
    // is left alone. The merged row is deleted, so from here on those values live in the passed
    // map, and a caller that does not write the map back loses them.
    inTransaction(repo(), [&] { s->getImpl()->mergeWithLastTemporalMetaDataAndRemove(2, series, &cache); });
    EXPECT_EQ(asDoubles(series.at("a")->data), (std::vector<double>{1, 2, 3}));
    // "other" is stored in the same chunk but was not passed in, so it must not be added to the
    // map.
    EXPECT_EQ(series.size(), 1u);
    // The block of a series not being extended stays where it was.
    EXPECT_EQ(storedRows(*s), (std::vector<StoredRow>{{1, "a", 8}, {2, "other", 8}}));
}

TEST_F(SignalTimeMetaDataTest, RemovalTakesOnlyThisSignalsRows) {
    SignalPtr s = make();
    SignalPtr other = make();
    s->setAllTemporalMetaData({{"a", doubles({1})}, {"b", doubles({2})}});
    // Uses a series name the first signal has too, so a removal going by name would show here.
    other->setAllTemporalMetaData({{"a", doubles({3})}});
    inTransaction(repo(), [&] { s->getImpl()->removeTemporalMetaData(); });
    EXPECT_TRUE(storedRows(*s).empty());
    EXPECT_EQ(storedRows(*other), (std::vector<StoredRow>{{1, "a", 8}}));
}

}  // namespace
