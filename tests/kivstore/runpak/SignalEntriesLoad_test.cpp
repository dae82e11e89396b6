/*
 * Tests loading signals from JSON entries plus binary parts held in streams, and checks the rows
 * that result. A test writes parts under an old signal id, calls load, and finds the new row
 * through the id map, which the load extends from old ids to new ones. The stored helper reads
 * samples back out of the chunk rows, so expected bytes can be compared directly. Later tests
 * compare a load with plain appends, interrupt one midway, and send signals through the entry
 * writer and back, in memory and through a package file. Parts must be in the streams before load
 * is called.
 */
#include "kivstore/runpak/SignalEntriesLoad.hpp"

#include <Poco/Exception.h>
#include <gtest/gtest.h>

#include <atomic>
#include <boost/thread/thread.hpp>
#include <boost/unordered_map.hpp>
#include <boost/variant/get.hpp>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <fxp/sclDataTypeProp.hpp>
#include <limits>
#include <map>
#include <memory>
#include <opcpkg/Package.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "kivstore/ObjectManager/ObjectRef.hpp"
#include "kivstore/Objects/Signal.hpp"
#include "kivstore/datatypes/DataTypeUtil.hpp"
#include "kivstore/runpak/AbstractProgressTracker.hpp"
#include "kivstore/runpak/MainRepositoryFixture.hpp"
#include "kivstore/runpak/MemoryStreams.hpp"
#include "kivstore/runpak/ObjRefArrayJSON.hpp"
#include "kivstore/runpak/SignalEntries.hpp"
#include "kivstore/utils/VarDimsData.hpp"
#include "support/RaisedId.hpp"
#include "support/TempDir.hpp"

namespace kivtest {
namespace {

namespace strings = kiv::strings;
using kiv::Signal;
using Bytes = std::vector<char>;
using IDMap = boost::unordered_map<int, int>;

// Copies the values in memory order, so a part built this way has the machine's own byte order, as
// valuesOf expects. The empty case skips memcpy because data() may then be null, which memcpy does
// not allow even for zero bytes.
template <class T>
Bytes bytesOf(const std::vector<T>& values) {
    Bytes b(values.size() * sizeof(T));
    if (!b.empty()) std::memcpy(b.data(), values.data(), b.size());
    return b;
}

// The inverse of bytesOf. Trailing bytes too few for a whole value are dropped: 20 bytes read as
// doubles give two values, and the last 4 bytes are ignored.
template <class T>
std::vector<T> valuesOf(const Bytes& b) {
    std::vector<T> v(b.size() / sizeof(T));
    if (!v.empty()) std::memcpy(v.data(), b.data(), v.size() * sizeof(T));
    return v;
}

// The memory streams, readable: each activation reads its streams from the
// start, as a package part's new input stream does.
class ReadableStreams : public MemoryStreams {
public:
    // The index is a position in the list of active streams, not a lasting handle, so it changes
    // meaning with each activation. An index out of range reads nothing and returns 0. Near the
    // end the read is short: with 40 bytes in the stream and the position at 24, a request for 100
    // copies 16 and returns 16, and the next request returns 0.
    std::uint64_t readStream(std::int32_t index, char* buffer, std::uint64_t size) override {
        if (index < 0 || static_cast<std::size_t>(index) >= active.size()) return 0;
        const std::string& name = active[static_cast<std::size_t>(index)];
        const Bytes& from = bytes[name];
        std::size_t& at = positions[name];
        // The inner min keeps the unsigned subtraction from wrapping when the position lies past
        // the end, as it can after the bytes were replaced by fewer.
        const std::size_t n = std::min<std::size_t>(size, from.size() - std::min(at, from.size()));
        if (n != 0) std::memcpy(buffer, from.data() + at, n);
        at += n;
        // Called once the position has moved on, so the hook sees how far the stream has been
        // read, this read included.
        if (onRead) onRead(name, at);
        return n;
    }
    void setActiveStreams(const std::vector<std::string>& names, std::vector<std::int32_t>& indexes) override {
        MemoryStreams::setActiveStreams(names, indexes);
        // The rewind applies to the named streams; others keep their positions. Activating the
        // same stream twice therefore delivers its bytes twice.
        for (const std::string& name : names) positions[name] = 0;
    }

    std::map<std::string, std::size_t> positions;
    // Called after each read with the stream's name and position.
    std::function<void(const std::string&, std::size_t)> onRead;
};

// A tracker that keeps what it is given.
class RecordingTracker : public kiv::AbstractProgressTracker {
public:
    RecordingTracker() : AbstractProgressTracker({}, 0, false, false) {}
    // Reads through the pointer without a check, so the caller must pass a value and not null.
    void setValue(const std::uint64_t* newValue) override { value = *newValue; }
};

// The samples a signal stores, chunk after chunk: value bytes, extents and
// times (compressed chunks expanded).
struct Stored {
    Bytes values;
    std::vector<std::uint64_t> dims;
    std::vector<double> times;
    // Counts time rows with a positive increment. The times themselves look the same either way
    // once expanded, so this is how a test can tell that compression was used.
    std::size_t compressedChunks = 0;
};

class SignalEntriesLoad : public MainRepositoryTest {
protected:
    void SetUp() override {
        MainRepositoryTest::SetUp();
        runID = newRun()->getID();
        // 9000 plays the run's id in the saving repository. Entries with FK_SetID 9000 therefore
        // end up in the run made here, whatever id it was given.
        ids[9000] = runID;
    }

    // With run 0 the target comes from the first entry's FK_SetID through the id map; another
    // value names the target run directly. Without a pending list, references to signals that are
    // not in the text are cleared instead of being kept for later. The id map is the fixture's
    // own, so ids gained by one load are still known to the next.
    void load(const std::string& text, std::int32_t run = 0, kiv::LoadedSignalReferences* pending = nullptr) {
        std::istringstream in(text);
        Signal::loadSignalsFromJSON(in, ids, IDMap(), streams, nullptr, false, run, pending);
    }

    // Takes the id from the JSON text and not a row id. The at call throws std::out_of_range for
    // an id that no load has mapped, so a lookup cannot silently fall back to row 0.
    std::unique_ptr<kiv::ObjectRef> loaded(int oldID) { return row(ids.at(oldID), strings::Signal); }
    std::unique_ptr<Signal> loadedSignal(int oldID) { return Signal::getSignalFromID(repo(), ids.at(oldID)); }

    std::string part(std::uint32_t oldID, std::int32_t kind) { return kiv::makeSignalPartName(oldID, kind); }

    // The stream is created before its bytes are set, so it is known by name as well as filled.
    // The bytes are stored as given, which lets a test write malformed parts.
    void writePart(const std::string& name, const Bytes& bytes) {
        streams.createStream(name, kiv::StreamProperties(), opcpkg::CompressionType(0));
        streams.bytes[name] = bytes;
    }
    // The time part: the header, then the times.
    void writeTimes(std::uint32_t oldID, const std::vector<double>& times) {
        // The header is 24 zero bytes. Three times make a part of 24 + 3 * 8 = 48 bytes, and an
        // empty list still leaves a part with a header, which is different from having no time
        // part.
        Bytes b(24, 0);
        const Bytes t = bytesOf(times);
        b.insert(b.end(), t.begin(), t.end());
        writePart(part(oldID, kiv::SignalPartTime), b);
    }
    // One run of evenly spaced times: length points from start, increment apart.
    struct Record {
        double start, increment;
        std::int32_t length;
    };
    // Each record takes 24 bytes: start at 0, increment at 8, length at 16, and four zero bytes at
    // the end. The fields are copied one by one into a zeroed buffer, so the last four bytes do
    // not depend on the padding of the struct.
    void writeRecords(std::uint32_t oldID, const std::vector<Record>& records) {
        Bytes b;
        for (const Record& r : records) {
            Bytes one(24, 0);
            std::memcpy(one.data(), &r.start, 8);
            std::memcpy(one.data() + 8, &r.increment, 8);
            std::memcpy(one.data() + 16, &r.length, 4);
            b.insert(b.end(), one.begin(), one.end());
        }
        writePart(part(oldID, kiv::SignalPartCompressedTimeInfo), b);
    }

    // Turns a built-in type into the id of its row in this repository, the form in which a Signal
    // row refers to its type. Expected values go through here because such ids belong to the
    // repository and cannot be written as constants.
    std::int32_t builtInType(kiv::builtInDTypeId id) {
        long typeID = 0;
        kiv::DataTypeUtil::getBuiltInDataTypeHandle(id, repo(), typeID);
        return static_cast<std::int32_t>(typeID);
    }

    // Joins a signal's chunks into flat lists, which makes the result independent of where the
    // chunk borders fall. Two signals with the same samples compare equal even if one was stored
    // in more chunks.
    Stored stored(int signalID) {
        Stored out;
        Refs chunks;
        repo().findObjects(strings::Chunk, {is(strings::Signal, std::int32_t(signalID))}, chunks);
        std::map<std::int32_t, kiv::ObjectRef*> byNum;
        // The query asks for no order, so the map sorts the chunks by number before anything is
        // joined. It points into chunks, which must therefore stay unchanged while the map is in
        // use.
        for (kiv::ObjectRef& c : chunks) byNum[c.getPropertyInt32(strings::ChunkNum)] = &c;
        for (const auto& numbered : byNum) {
            Refs parts;
            repo().findObjects(strings::DataChunk, {}, parts, {kiv::ObjectConstraint(strings::Chunk, numbered.second)});
            for (kiv::ObjectRef& p : parts) {
                Bytes blob;
                p.getPropertyBlob(strings::BlobData, blob);
                out.values.insert(out.values.end(), blob.begin(), blob.end());
                p.getPropertyBlob(strings::Dimensions, blob);
                for (const std::uint64_t d : valuesOf<std::uint64_t>(blob)) out.dims.push_back(d);
            }
            Refs timeParts;
            repo().findObjects(strings::TimeChunk, {}, timeParts,
                               {kiv::ObjectConstraint(strings::Chunk, numbered.second)});
            for (kiv::ObjectRef& t : timeParts) {
                const double increment = t.getPropertyReal64(strings::CompressedTimeInc);
                // A positive increment marks a time row that holds a start, a step and a length
                // instead of a blob. Start 10, step 0.5 and length 2 expand to 10 and 10.5. Other
                // rows carry their times as doubles in the blob.
                if (increment > 0.0) {
                    ++out.compressedChunks;
                    const double start = t.getPropertyReal64(strings::CompressedTimeStart);
                    for (std::int32_t k = 0; k < t.getPropertyInt32(strings::CompressedTimeLen); ++k)
                        out.times.push_back(start + k * increment);
                } else {
                    Bytes blob;
                    t.getPropertyBlob(strings::BlobData, blob);
                    for (const double v : valuesOf<double>(blob)) out.times.push_back(v);
                }
            }
        }
        return out;
    }

    std::size_t signalCount() { return rows(strings::Signal).size(); }

    ReadableStreams streams;
    IDMap ids;
    int runID = 0;
};

// A copy of the whole map is compared, since a changed or added entry would go unnoticed if only
// the signals were counted.
TEST_F(SignalEntriesLoad, AnEmptyArrayMakesNothingAndLeavesTheMapAlone) {
    const std::size_t before = signalCount();
    const IDMap mapBefore = ids;
    load("[]");
    EXPECT_EQ(signalCount(), before);
    EXPECT_EQ(ids, mapBefore);
}

TEST_F(SignalEntriesLoad, SignalsJoinTheMappedRunAndTheMapGainsTheirIds) {
    const int otherRun = newRun()->getID();
    // 999 is not in the map, yet the load succeeds: the second entry's run is not looked up. Had
    // it been, this text would fail like the unmapped run 404 in the failure test.
    load(R"([{"id":7,"FK_SetID":9000},{"id":8,"FK_SetID":999}])");
    // Every signal goes into the run of the first entry.
    EXPECT_EQ(loaded(7)->getPropertyInt32(strings::FK_SetID), runID);
    EXPECT_EQ(loaded(8)->getPropertyInt32(strings::FK_SetID), runID);
    EXPECT_NE(ids.at(7), ids.at(8));

    // A run passed by the caller wins over the entry's own, although 9000 is mapped and would lead
    // to runID.
    load(R"([{"id":9,"FK_SetID":9000}])", otherRun);
    EXPECT_EQ(loaded(9)->getPropertyInt32(strings::FK_SetID), otherRun);
}

// Each case breaks one thing in an entry for signal 7 and expects the given error id. A failed
// load must leave neither a Signal row nor a map entry, because a mapped id without a row would
// mislead later loads that share the map.
TEST_F(SignalEntriesLoad, AContentFailureRaisesAndCreatesNoSignal) {
    struct Case {
        const char* what;
        std::string text;
        std::function<void()> parts;
        std::string id;
    };
    const std::vector<Case> cases = {
        {"run not in the map", R"([{"id":7,"FK_SetID":404}])", [] {}, "kivstore:kvr:InvalidData"},
        {"run mapped to no run", R"([{"id":7,"FK_SetID":501}])", [this] { ids[501] = runID + 100000; },
         "kivstore:kvr:InvalidData"},
        {"dimensions overflow",
         R"([{"id":7,"FK_SetID":9000,"DimensionMode":1,"Dimensions":[2,2],)"
         R"("DataType":{"Classification":"double"}}])",
         [this] {
             writeTimes(7, {0.0});
             // With two dimensions a block starts with two extents and then its point count, here
             // 1. The extents multiply to 2^80, which does not fit in 64 bits; a wrapped product
             // would be 0 and look like an empty block.
             writePart(part(7, kiv::SignalPartData),
                       bytesOf(std::vector<std::uint64_t>{std::uint64_t(1) << 40, std::uint64_t(1) << 40, 1}));
         },
         "kivstore:kvr:InvalidData"},
        {"temporal series beyond its part",
         R"([{"id":7,"FK_SetID":9000,"TemporalMetaDataNames":["a"],"TemporalMetaDataTypes":[0],)"
         R"("TemporalMetaDataSizes":[1099511627776]}])",
         [this] { writePart(part(7, kiv::SignalPartTemporalMetaData), Bytes(16, 1)); }, "kivstore:kvr:InvalidData"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Without the reset a case could read the parts of the one before it and fail for the
        // wrong reason, or not at all.
        streams.reset();
        c.parts();
        const std::size_t before = signalCount();
        EXPECT_EQ(raisedId([&] { load(c.text); }), c.id);
        EXPECT_EQ(signalCount(), before);
        EXPECT_EQ(ids.count(7), 0u);
    }
    // An entry without "id" fails before its row.
    const std::size_t before = signalCount();
    // The first entry is valid, but the count below stays the same: a bad entry also takes back
    // the good ones before it in the same text.
    EXPECT_THROW(load(R"([{"id":6,"FK_SetID":9000},{"FK_SetID":9000}])"), Poco::InvalidAccessException);
    EXPECT_EQ(signalCount(), before);
}

// Types are matched by what they describe, so equal descriptions share one row. A name sets a type
// apart: both speed_t entries agree with each other but differ from plain double. An entry without
// DataType gets the type that an empty name stands for. Entry 6 has two values and one label, and
// entry 7 shows string values numbered by position from 0.
TEST_F(SignalEntriesLoad, DataTypesComeFromTheirClassificationAndAreShared) {
    load(R"([{"id":1,"FK_SetID":9000},)"
         R"({"id":2,"FK_SetID":9000,"DataType":{"Classification":"double"}},)"
         R"({"id":3,"FK_SetID":9000,"DataType":{"Classification":"double"}},)"
         R"({"id":4,"FK_SetID":9000,"DataType":{"Classification":"double","Name":"speed_t"}},)"
         R"({"id":5,"FK_SetID":9000,"DataType":{"Classification":"double","Name":"speed_t"}},)"
         R"({"id":6,"FK_SetID":9000,"DataType":{"Classification":"enumeration",)"
         R"("ClassDefinition":{"Name":"Gear","Classification":"uint8","Value":[0,1],"Label":["A"]}}},)"
         R"({"id":7,"FK_SetID":9000,"DataType":{"Classification":"string","StringValueMapping":["a","b","c"]}}])");
    auto typeOf = [&](int oldID) { return loaded(oldID)->getPropertyInt32(strings::DataTypeID); };
    EXPECT_EQ(typeOf(1), builtInType(kiv::DataTypeUtil::getDataTypeIDfromName("", false, nullptr)));
    EXPECT_EQ(typeOf(2), builtInType(kiv::Double));
    EXPECT_EQ(typeOf(2), typeOf(3));
    EXPECT_NE(typeOf(4), typeOf(2));
    EXPECT_EQ(typeOf(4), typeOf(5));
    // Values and labels that do not pair up give no type.
    EXPECT_EQ(typeOf(6), 0);
    EXPECT_EQ(loadedSignal(7)->getStringValues(), (Signal::StringValueMap{{"a", 0}, {"b", 1}, {"c", 2}}));
}

// Two kinds of keys are mixed here. Settings such as LineWidth are taken from the entry, with
// infinities and NaN written as marked strings because JSON numbers cannot hold them. Keys that
// describe stored samples or a running stream are ignored: LastChunkIndex 9 and
// TotalNumBytesWritten 9999 would be false for a signal that has no chunks here, so the row shows
// 0.
TEST_F(SignalEntriesLoad, EntryValuesAndDefaultsReachTheRows) {
    load(R"([{"id":1,"FK_SetID":9000,"LineWidth":3,"TmSampleRate":2.5,"Abs":"$$$INFINITY$$$",)"
         R"("Rel":"-$$$INFINITY$$$","TimeTol":"$$$NAN$$$","LastChunkIndex":9,"SimTimeOfNewestPoint":9.5,)"
         R"("TotalNumBytesWritten":9999,"TmResampledSigID":12,"WorkerIsStreaming":1},)"
         R"({"id":2,"FK_SetID":9000}])");
    const std::unique_ptr<kiv::ObjectRef> first = loaded(1);
    EXPECT_EQ(first->getPropertyInt32(strings::LineWidth), 3);
    EXPECT_EQ(first->getPropertyReal64(strings::TmSampleRate), 2.5);
    EXPECT_EQ(first->getPropertyReal64("Abs"), std::numeric_limits<double>::infinity());
    EXPECT_EQ(first->getPropertyReal64("Rel"), -std::numeric_limits<double>::infinity());
    // NaN is unequal to itself, so an equality check would fail even on the right value.
    EXPECT_TRUE(std::isnan(first->getPropertyReal64("TimeTol")));
    EXPECT_EQ(first->getPropertyInt32(strings::LastChunkIndex), 0);
    EXPECT_EQ(first->getPropertyReal64(strings::SimTimeOfNewestPoint), 0.0);
    EXPECT_EQ(first->getPropertyInt64(strings::TotalNumBytesWritten), 0);
    EXPECT_EQ(first->getPropertyInt32(strings::TmResampledSigID), -1);
    EXPECT_EQ(first->getPropertyInt32(strings::WorkerIsStreaming), 0);
    // The second entry's absent keys give defaults, not the first's values.
    const std::unique_ptr<kiv::ObjectRef> second = loaded(2);
    EXPECT_EQ(second->getPropertyInt32(strings::LineWidth), 1);
    EXPECT_EQ(second->getPropertyReal64(strings::TmSampleRate), -1.0);
    EXPECT_EQ(second->getPropertyReal64("Abs"), 0.0);
}

// Units, display units, channel and the source row all join the row's one
// update on load; a display unit stands in for a missing unit as
// setDisplayUnits makes it.
TEST_F(SignalEntriesLoad, UnitsChannelAndSourceAreThoseOfTheSetters) {
    load(R"([{"id":1,"FK_SetID":9000,"Units":"m","DisplayUnits":"km","Channel":[2,5]},)"
         R"({"id":2,"FK_SetID":9000,"DisplayUnits":"km"},)"
         R"({"id":3,"FK_SetID":9000,"Units":"s"},)"
         R"({"id":4,"FK_SetID":9000}])");
    // Cases 2 and 3 show that the fallback works both ways: a display unit alone also becomes the
    // unit, and a unit alone also serves for display. With neither, both stay empty.
    const struct {
        int id;
        std::u16string units, display;
        std::vector<std::uint64_t> channel;
    } cases[] = {{1, u"m", u"km", {2, 5}}, {2, u"km", u"km", {}}, {3, u"s", u"s", {}}, {4, u"", u"", {}}};
    std::set<int> sources;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        const std::unique_ptr<Signal> signal = loadedSignal(c.id);
        EXPECT_EQ(signal->getUnits(), c.units);
        EXPECT_EQ(signal->getDisplayUnits(), c.display);
        EXPECT_EQ(signal->getChannel(false), c.channel);
        // Each signal is linked to a source row of its own.
        const std::unique_ptr<kiv::ObjectRef> row = loaded(c.id);
        std::unique_ptr<kiv::ObjectRef> source;
        row->getPropertyObject(strings::SignalSourceID, source, strings::SignalSource);
        ASSERT_TRUE(source);
        sources.insert(source->getObjectID());
    }
    // Ids are gathered in a set, so two signals sharing one source row would leave fewer than
    // four.
    EXPECT_EQ(sources.size(), 4u);
}

// Some metadata values list signal ids of the repository that saved them, and here such an id
// could belong to an unrelated signal. The map {"12":1} therefore becomes an empty map, and the
// backup entry ends with an empty blob. An ordinary note keeps its text. The entry's ParentType of
// DataSet is not kept either: the row is tied to the new signal with the type Signal.
TEST_F(SignalEntriesLoad, CompanionEntriesNameNoSignalOfTheSavingRepository) {
    load(R"([{"id":1,"FK_SetID":9000,"MetaData":[)"
         R"({"id":40,"Name":"OxSpectrogramSigID","Type":13,"StringValue":"{\"12\":1}"},)"
         R"({"id":41,"Name":"OxPreprocessBackupIDs","Type":18},)"
         R"({"id":42,"Name":"note","Type":13,"StringValue":"kept","ParentType":"DataSet"}]}])");
    std::unique_ptr<Signal> signal = loadedSignal(1);
    orq::Value value = orq::NoValue();
    signal->getMetaData(strings::OxSpectrogramSigID, value);
    EXPECT_EQ(boost::get<std::string>(value), "{}");
    signal->getMetaData("note", value);
    EXPECT_EQ(boost::get<std::string>(value), "kept");
    // The entries hang on the new signal, and the map knows them.
    for (const int oldID : {40, 41, 42}) {
        SCOPED_TRACE(oldID);
        const std::unique_ptr<kiv::ObjectRef> entry = row(ids.at(oldID), strings::MetaData);
        ASSERT_TRUE(entry);
        EXPECT_EQ(entry->getPropertyInt32(strings::FK_ParentID), signal->getID());
        EXPECT_EQ(entry->getPropertyStdString(strings::ParentType), strings::Signal);
    }
    // Filled beforehand, so that an empty result proves the property read cleared it.
    Bytes blob(3, 'x');
    row(ids.at(41), strings::MetaData)->getPropertyBlob(strings::BlobValue, blob);
    EXPECT_TRUE(blob.empty());
}

// Every case loads signal 7 from the parts it writes and compares the stored samples. A point
// needs both a time and a complete value, so the shorter of the two sides decides how many are
// kept. Lengths and counts claimed inside a part are limited by the bytes that are really there.
TEST_F(SignalEntriesLoad, SamplesComeFromTheSignalsParts) {
    struct Case {
        const char* what;
        std::string entry;
        std::function<void()> parts;
        std::vector<double> times;
        Bytes values;
        std::vector<std::uint64_t> dims;
    };
    const std::string doubles = R"("DataType":{"Classification":"double"})";
    const std::vector<Case> cases = {
        {"explicit times",
         doubles,
         [this] {
             writeTimes(7, {0.0, 0.5, 1.0});
             writePart(part(7, kiv::SignalPartData), bytesOf(std::vector<double>{1, 2, 3}));
         },
         {0.0, 0.5, 1.0},
         bytesOf(std::vector<double>{1, 2, 3}),
         {}},
        {"data part shorter than the times",
         doubles,
         [this] {
             // Three times but 16 bytes of values: at 8 bytes each that is two points, and the
             // time 1.0 is dropped with its missing value.
             writeTimes(7, {0.0, 0.5, 1.0});
             writePart(part(7, kiv::SignalPartData), bytesOf(std::vector<double>{1, 2}));
         },
         {0.0, 0.5},
         bytesOf(std::vector<double>{1, 2}),
         {}},
        {"compressed times",
         doubles,
         [this] {
             // The time part has a header and no times, so the times come from the records. These
             // give 2 + 3 = 5 points, which use up the five values in order across the record
             // border.
             writeTimes(7, {});
             writeRecords(7, {{10.0, 0.5, 2}, {20.0, 1.0, 3}});
             writePart(part(7, kiv::SignalPartData), bytesOf(std::vector<double>{1, 2, 3, 4, 5}));
         },
         {10.0, 10.5, 20.0, 21.0, 22.0},
         bytesOf(std::vector<double>{1, 2, 3, 4, 5}),
         {}},
        {"a record claiming more points than the part holds",
         doubles,
         [this] {
             writeTimes(7, {});
             // The record claims 2147483647 points and the data holds two. Expanding the claim
             // before looking at the data would ask for about 16 GiB of times.
             writeRecords(7, {{0.0, 1.0, std::numeric_limits<std::int32_t>::max()}});
             writePart(part(7, kiv::SignalPartData), bytesOf(std::vector<double>{1, 2}));
         },
         {0.0, 1.0},
         bytesOf(std::vector<double>{1, 2}),
         {}},
        {"int16 by its type's size",
         R"("DataType":{"Classification":"int16"})",
         [this] {
             writeTimes(7, {0.0, 1.0});
             writePart(part(7, kiv::SignalPartData), bytesOf(std::vector<std::int16_t>{-4, 9}));
         },
         {0.0, 1.0},
         bytesOf(std::vector<std::int16_t>{-4, 9}),
         {}},
        {"complex takes two values a point",
         R"("Complexity":1,)" + doubles,
         [this] {
             // A complex point is a real and an imaginary double, 16 bytes, so the 32 bytes make
             // two points and not four.
             writeTimes(7, {0.0, 1.0});
             writePart(part(7, kiv::SignalPartData), bytesOf(std::vector<double>{1, 2, 3, 4}));
         },
         {0.0, 1.0},
         bytesOf(std::vector<double>{1, 2, 3, 4}),
         {}},
        {"variable size stops at a count of 0",
         R"("DimensionMode":1,"Dimensions":[2],)" + doubles,
         [this] {
             writeTimes(7, {0.0, 1.0, 2.0});
             // A variable-size block is its extents, its point count and then the values. This one
             // has extent 2 and count 1, so two doubles follow for the first time.
             Bytes data = bytesOf(std::vector<std::uint64_t>{2, 1});
             const Bytes one = bytesOf(std::vector<double>{1, 2});
             data.insert(data.end(), one.begin(), one.end());
             // A count of 0 ends the reading even though its extent is 3. The 48 bytes behind it
             // must not turn up as samples, and the times 1.0 and 2.0 stay unused.
             const Bytes end = bytesOf(std::vector<std::uint64_t>{3, 0});
             data.insert(data.end(), end.begin(), end.end());
             data.insert(data.end(), 48, 7);
             writePart(part(7, kiv::SignalPartData), data);
         },
         {0.0},
         bytesOf(std::vector<double>{1, 2}),
         {2}},
        {"variable size with a count beyond the part",
         R"("DimensionMode":1,"Dimensions":[1],)" + doubles,
         [this] {
             writeTimes(7, {0.0, 1.0});
             // The block has extent 1 and claims 2^60 points, but 16 bytes follow. These are two
             // points of one double, and that is what gets stored; multiplying the claim by 8
             // would need 2^63 bytes.
             Bytes data = bytesOf(std::vector<std::uint64_t>{1, std::uint64_t(1) << 60});
             const Bytes one = bytesOf(std::vector<double>{5, 6});
             data.insert(data.end(), one.begin(), one.end());
             writePart(part(7, kiv::SignalPartData), data);
         },
         {0.0, 1.0},
         bytesOf(std::vector<double>{5, 6}),
         {1}},
        {"element size 0",
         R"("DataType":{"Classification":"Null"})",
         [this] {
             // A type without a size leaves no way to divide the 8 bytes into points, so nothing
             // is stored, neither values nor the time.
             writeTimes(7, {0.0});
             writePart(part(7, kiv::SignalPartData), Bytes(8, 1));
         },
         {},
         {},
         {}},
        {"no time part", doubles, [this] { writePart(part(7, kiv::SignalPartData), Bytes(8, 1)); }, {}, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        streams.reset();
        c.parts();
        load(R"([{"id":7,"FK_SetID":9000,)" + c.entry + "}]");
        const Stored s = stored(ids.at(7));
        EXPECT_EQ(s.times, c.times);
        EXPECT_EQ(s.values, c.values);
        EXPECT_EQ(s.dims, c.dims);
        EXPECT_TRUE(streams.cached.empty());
        // The signal row remains, but the map forgets it, so the next case can find only a signal
        // that its own load has entered.
        ids.erase(7);
    }
}

// The rows a load leaves for a signal's samples are those the append makes
// of the same blocks: the chunks, their time rows, the Signal row's
// bookkeeping and the run's byte total.
TEST_F(SignalEntriesLoad, ChunksAndBookkeepingAreThoseOfTheAppend) {
    // The load appends at most 8 MiB of samples at a time.
    constexpr std::uint64_t kLoadBlock = 8388608;
    struct Case {
        const char* what;
        std::string entry;
        std::uint64_t elementSize;
        std::uint64_t points;
        bool epochs;
        // Where the times step back to the start, 0 for nowhere.
        std::uint64_t restartAt;
    };
    const std::string doubles = R"("DataType":{"Classification":"double"})";
    // The sizes are chosen around the 8 MiB block. 1,200,000 int8 values fit in one block of the
    // load, so the cut comes from the append. 1,100,000 doubles are 8,800,000 bytes, which gives
    // one block of 1,048,576 points and one of 51,424. The last case restarts its times exactly at
    // that border, so a block begins earlier than the one before it ended.
    const std::vector<Case> cases = {
        {"explicit times", doubles, 8, 3, false, 0},
        {"with epochs", doubles, 8, 3, true, 0},
        {"on a time grid", R"("CompressedTimeInc":0.5,)" + doubles, 8, 5, false, 0},
        {"a block the append cuts in two", R"("DataType":{"Classification":"int8"})", 1, 1200000, false, 0},
        {"two blocks of the load", doubles, 8, 1100000, false, 0},
        {"the second block rolls back", doubles, 8, 1100000, false, kLoadBlock / 8},
    };
    // The total belongs to the run and grows with each signal added to it, so callers take a
    // difference around the step they measure.
    const auto runBytes = [this] {
        return row(runID, strings::DataSet)->getPropertyInt64(strings::TotalNumBytesWritten);
    };
    // Writes a signal's bookkeeping as text, one line for the signal and one for each chunk with
    // its time rows. Row ids are left out because they differ between two otherwise equal signals.
    // Blobs appear by size, so this compares the layout and not the sample values.
    const auto bookkeeping = [this](int signalID) {
        std::ostringstream out;
        const std::unique_ptr<kiv::ObjectRef> s = row(signalID, strings::Signal);
        out << s->getPropertyInt32(strings::LastChunkIndex) << ' ' << s->getPropertyInt32(strings::NumBytesInLastChunk)
            << ' ' << s->getPropertyInt32(strings::LargestChunkSize) << ' '
            << s->getPropertyReal64(strings::SimTimeOfNewestPoint) << ' '
            << s->getPropertyInt64(strings::TotalNumBytesWritten) << ' '
            << s->getPropertyInt32(strings::MinMaxDirectReadOkay) << ' '
            << s->getPropertyReal64(strings::CompressedTimeStart) << '\n';
        Refs chunks;
        repo().findObjects(strings::Chunk, {is(strings::Signal, std::int32_t(signalID))}, chunks);
        // Sorted by chunk number, as query order could otherwise make equal signals produce
        // different text.
        std::map<std::int32_t, kiv::ObjectRef*> byNum;
        for (kiv::ObjectRef& c : chunks) byNum[c.getPropertyInt32(strings::ChunkNum)] = &c;
        for (const auto& numbered : byNum) {
            kiv::ObjectRef& c = *numbered.second;
            out << numbered.first << ' ' << c.getPropertyInt32(strings::NumPoints) << ' '
                << c.getPropertyReal64(strings::StartTime) << ' ' << c.getPropertyReal64(strings::EndTime);
            Refs timeParts;
            repo().findObjects(strings::TimeChunk, {}, timeParts, {kiv::ObjectConstraint(strings::Chunk, &c)});
            for (kiv::ObjectRef& t : timeParts) {
                Bytes times, epochs;
                t.getPropertyBlob(strings::BlobData, times);
                t.getPropertyBlob(strings::EpochBlobData, epochs);
                out << " | " << t.getPropertyReal64(strings::CompressedTimeStart) << ' '
                    << t.getPropertyReal64(strings::CompressedTimeInc) << ' '
                    << t.getPropertyInt32(strings::CompressedTimeLen) << ' '
                    << t.getPropertyInt32(strings::CompressedSignalStartIndex) << ' '
                    << t.getPropertyReal64(strings::CompressedSignalStartTime) << ' ' << times.size() << ' '
                    << epochs.size();
            }
            out << '\n';
        }
        return out.str();
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        streams.reset();
        std::vector<double> times(c.points);
        // Times are 0, 1, 2 and so on. With a restart at 1,048,576 that point gets 0.25 and the
        // next 1.25, so the step back is real but the series does not begin at the same 0 again.
        for (std::uint64_t i = 0; i < c.points; ++i)
            times[i] = c.restartAt != 0 && i >= c.restartAt ? 0.25 + (i - c.restartAt) : static_cast<double>(i);
        const Bytes values(c.points * c.elementSize, 3);
        // Empty unless the case has epochs. The epoch part is then not written at all, and the
        // append below passes null to match.
        std::vector<std::uint64_t> epochs(c.epochs ? c.points : 0, 2);
        writeTimes(7, times);
        writePart(part(7, kiv::SignalPartData), values);
        if (c.epochs) writePart(part(7, kiv::SignalPartEpoch), bytesOf(epochs));

        const std::int64_t beforeLoad = runBytes();
        load(R"([{"id":7,"FK_SetID":9000,)" + c.entry + "}]");
        const std::int64_t loadedBytes = runBytes() - beforeLoad;

        // The same blocks appended to a signal as the load made it.
        Signal appended(repo());
        appended.setParentSetID(&runID);
        const double increment = loaded(7)->getPropertyReal64(strings::CompressedTimeInc);
        // The loaded signal's increment is copied before the first append, since addData makes the
        // time rows and an increment set later would not shape them. The time grid case depends on
        // this.
        row(appended.getID(), strings::Signal)->setPropertyReal64(strings::CompressedTimeInc, increment);
        const std::int64_t beforeAppend = runBytes();
        repo().runSafeTransaction([&] {
            const std::uint64_t block = kLoadBlock / c.elementSize;
            // The samples are handed over in the pieces the load uses, because the chunk borders
            // depend on them. For 1,100,000 doubles the loop passes 1,048,576 points and then the
            // remaining 51,424.
            for (std::uint64_t first = 0; first < c.points; first += block) {
                const std::uint64_t n = std::min(block, c.points - first);
                appended.addData(values.data() + first * c.elementSize, times.data() + first, -1, nullptr, n,
                                 c.elementSize, c.epochs ? epochs.data() + first : nullptr, nullptr, nullptr, false);
            }
        });
        EXPECT_EQ(bookkeeping(ids.at(7)), bookkeeping(appended.getID()));
        // Both signals are in the same run, so the two increases are compared and not the totals.
        EXPECT_EQ(loadedBytes, runBytes() - beforeAppend);
        ids.erase(7);
    }
}

TEST_F(SignalEntriesLoad, ProgressCountsEntriesAndThenBytesPointsOrSignals) {
    struct Case {
        std::int32_t mode;
        std::uint64_t value;
        std::uint64_t bytesDone;
    };
    // One entry, then 72 bytes read: the time header, three times, three values.
    for (const Case& c : {Case{0, 1 + 72, 0}, Case{1, 1 + 1, 72}, Case{2, 1 + 3, 72}}) {
        SCOPED_TRACE(c.mode);
        streams.reset();
        writeTimes(7, {0.0, 1.0, 2.0});
        writePart(part(7, kiv::SignalPartData), bytesOf(std::vector<double>{1, 2, 3}));
        RecordingTracker tracker;
        tracker.mode = c.mode;
        std::istringstream in(R"([{"id":7,"FK_SetID":9000,"DataType":{"Classification":"double"}}])");
        // Called directly because the load helper passes no tracker.
        Signal::loadSignalsFromJSON(in, ids, IDMap(), streams, &tracker, false, 0, nullptr);
        EXPECT_EQ(tracker.total, 1u);
        EXPECT_EQ(tracker.value, c.value);
        EXPECT_EQ(tracker.bytesDone, c.bytesDone);
        ids.erase(7);
    }
}

// The load runs on its own thread and is interrupted from inside its first read of the data part.
// The request takes effect at a later interruption point, before the second block has been read to
// its end. By then samples have been read, so the unchanged signal count shows that work already
// begun was taken back.
TEST_F(SignalEntriesLoad, CancellingBetweenSampleBlocksEndsTheLoadWithNothingKept) {
    // Doubles come in blocks of 8 MiB: these take two.
    const std::size_t n = (std::size_t(8) << 20) / sizeof(double) + 10;
    std::vector<double> times(n), values(n, 1.0);
    for (std::size_t i = 0; i < n; ++i) times[i] = static_cast<double>(i);
    writeTimes(7, times);
    const std::string data = part(7, kiv::SignalPartData);
    writePart(data, bytesOf(values));
    const std::size_t before = signalCount();

    // Holds the worker back until its handle has been assigned. The read hook uses that handle,
    // and without the flag the thread could reach the hook while the assignment is still going on.
    std::atomic<bool> started{false};
    // A plain bool is enough, since it is read after join, which makes the worker's write visible
    // here.
    bool interrupted = false;
    boost::thread worker;
    // Set before the thread starts, as the worker calls it. It ignores the time part, so that the
    // interruption falls among the samples.
    streams.onRead = [&](const std::string& name, std::size_t) {
        if (name == data) worker.interrupt();
    };
    worker = boost::thread([&] {
        while (!started) boost::this_thread::yield();
        try {
            load(R"([{"id":7,"FK_SetID":9000,"DataType":{"Classification":"double"}}])");
        } catch (const boost::thread_interrupted&) {
            interrupted = true;
        }
    });
    started = true;
    worker.join();
    EXPECT_TRUE(interrupted);
    // Had the load run to the end of the part, the position would equal the full size. A smaller
    // one proves that it stopped between blocks.
    EXPECT_LT(streams.positions[data], n * sizeof(double));
    EXPECT_EQ(signalCount(), before);
    EXPECT_EQ(ids.count(7), 0u);
}

// References are translated in two steps. Those to signals of the same text are settled by the
// load itself; the rest go to the pending list until every part is in and resolve is called with
// the finished map. A reference whose target never arrived becomes 0, so that it cannot hit a row
// that happens to have the old number.
TEST_F(SignalEntriesLoad, ReferencesAreRepairedInThePartAndAfterTheLastOne) {
    // 2 is the child of 1 in the same part; 3's samples lie in 4, a signal of
    // a later part; 5 names a signal no part holds.
    const std::string first = R"([{"id":1,"FK_SetID":9000},{"id":2,"FK_SetID":9000,"FK_Parent":1},)"
                              R"({"id":3,"FK_SetID":9000,"IdOfSignalWhoHasMyData":4,"SourceSignal":1},)"
                              R"({"id":5,"FK_SetID":9000,"FK_Parent":77,"IdOfSignalWhoHasMyData":77}])";
    const std::string second = R"([{"id":4,"FK_SetID":9000,"IdOfSignalWhoHasMyData":4}])";
    kiv::LoadedSignalReferences pending;
    load(first, 0, &pending);
    EXPECT_EQ(loaded(2)->getPropertyInt32(strings::FK_Parent), ids.at(1));
    EXPECT_EQ(loadedSignal(3)->getSourceSignal()->getID(), ids.at(1));
    // Until resolved a reference to a later part is cleared, never the old id.
    EXPECT_EQ(loaded(3)->getPropertyInt32(strings::IdOfSignalWhoHasMyData), 0);
    // The three are signal 3's data in 4 and both references of signal 5 to 77. Those to signal 1
    // were settled in this text and are not counted.
    EXPECT_EQ(pending.size(), 3u);
    load(second, 0, &pending);
    // Signal 4 refers to itself, which works because its own new id is known by the time
    // references are translated.
    EXPECT_EQ(loaded(4)->getPropertyInt32(strings::IdOfSignalWhoHasMyData), ids.at(4));
    // Must follow the last load: the map gained signal 4 in the second one. Resolving points 3 at
    // the new id of 4, clears the two references to 77 and empties the list.
    pending.resolve(ids);
    EXPECT_EQ(pending.size(), 0u);
    EXPECT_EQ(loaded(3)->getPropertyInt32(strings::IdOfSignalWhoHasMyData), ids.at(4));
    EXPECT_EQ(loaded(5)->getPropertyInt32(strings::FK_Parent), 0);
    EXPECT_EQ(loaded(5)->getPropertyInt32(strings::IdOfSignalWhoHasMyData), 0);

    // Without a pending list the reference is cleared at once.
    load(R"([{"id":8,"FK_SetID":9000,"IdOfSignalWhoHasMyData":9,"FK_Parent":9}])");
    EXPECT_EQ(loaded(8)->getPropertyInt32(strings::IdOfSignalWhoHasMyData), 0);
    EXPECT_EQ(loaded(8)->getPropertyInt32(strings::FK_Parent), 0);
}

// A run's signals of every kind saved through the entry writer and loaded
// into a new run: same samples, times and settings.
class SignalEntriesRoundTrip : public SignalEntriesLoad {
protected:
    using Setup = std::function<void(Signal&)>;

    // The signal joins the fixture's run before it gets its type. Cases that need another type
    // call setType again ahead of their first sample.
    std::unique_ptr<Signal> makeSignal(kiv::builtInDTypeId type) {
        auto s = std::make_unique<Signal>(repo());
        s->setParentSetID(&runID);
        setType(*s, builtInType(type));
        return s;
    }
    void setType(Signal& s, long typeID) {
        std::unique_ptr<kiv::ObjectRef> t = repo().findObject(static_cast<std::int32_t>(typeID), strings::DataType);
        s.setDataType(*t);
    }
    // Times start at start and are 0.25 apart, one for each perPoint values. Four doubles with
    // perPoint 2 give two points of 16 bytes, at 0 and 0.25. The number of values should be a
    // multiple of perPoint, since the division drops the rest.
    template <class T>
    void append(Signal& s, const std::vector<T>& values, std::size_t perPoint, kiv::builtInDTypeId type,
                const sclDataTypeProp* fxp = nullptr, double start = 0.0) {
        std::vector<double> times(values.size() / perPoint);
        for (std::size_t i = 0; i < times.size(); ++i) times[i] = start + 0.25 * static_cast<double>(i);
        inTransaction(repo(), [&] {
            s.addData(values.data(), times.data(), type, fxp, times.size(), perPoint * sizeof(T), nullptr, nullptr,
                      nullptr, false);
        });
    }

    // Saves one signal of each kind through out, then loads the entries
    // into a new run through the stream reopened() gives, and compares.
    void checkRoundTrip(kiv::KIVSaveLoadIOStream& out, const std::function<kiv::KIVSaveLoadIOStream&()>& reopened) {
        // A kind of signal is a setup that fills it and a check for what goes beyond samples.
        // Samples, times and extents are compared for every kind at the end, so many checks are
        // empty.
        struct Case {
            const char* what;
            Setup setup;
            std::function<void(Signal& saved, Signal& loaded)> check;
        };
        const auto none = [](Signal&, Signal&) {};
        const std::vector<Case> cases = {
            {"double",
             [&](Signal& s) {
                 append(s, std::vector<double>{1.5, -2, 3}, 1, kiv::Double);
             },
             none},
            {"int16",
             [&](Signal& s) {
                 setType(s, builtInType(kiv::Int16));
                 append(s, std::vector<std::int16_t>{-3, 7}, 1, kiv::Int16);
             },
             none},
            {"boolean",
             [&](Signal& s) {
                 setType(s, builtInType(kiv::Boolean));
                 append(s, std::vector<std::uint8_t>{1, 0, 1}, 1, kiv::Boolean);
             },
             none},
            {"enumeration",
             [&](Signal& s) {
                 long typeID = 0;
                 // The enumeration is stored as uint8, so the samples are appended as UInt8 while
                 // the signal's type is the new enumeration row.
                 kiv::DataTypeUtil::createEnumDataType("Gear", {{0, "A"}, {1, "B"}}, "uint8", repo(), typeID);
                 setType(s, typeID);
                 append(s, std::vector<std::uint8_t>{1, 0}, 1, kiv::UInt8);
             },
             [](Signal& saved, Signal& loaded) {
                 EXPECT_EQ(loaded.getOrderedEnumDefn(*loaded.getImplObjectManager()),
                           saved.getOrderedEnumDefn(*saved.getImplObjectManager()));
             }},
            {"fixed point",
             [&](Signal& s) {
                 long typeID = 0;
                 kiv::DataTypeUtil::createFixedPointDataType_BinaryPointScaling("", 0, 1, 16, 3, repo(), typeID);
                 setType(s, typeID);
                 // Raw integers do not say how they are scaled, so the properties are read back
                 // from the signal's type and passed along with the samples. They must stay alive
                 // during the append.
                 std::unique_ptr<sclDataTypeProp> fxp = s.getFxpProps();
                 append(s, std::vector<std::int16_t>{8, 16, 24}, 1, kiv::FixedPoint, fxp.get());
             },
             [](Signal& saved, Signal& loaded) {
                 // Both signals live in one repository, so the equal description must find the
                 // existing type row instead of making a second one.
                 EXPECT_EQ(loaded.getDataType()->getObjectID(), saved.getDataType()->getObjectID());
             }},
            {"complex",
             [&](Signal& s) {
                 // Set before the samples arrive, which then come as pairs: (1, 2) and (3, 4).
                 s.getImplObjectRef()->setPropertyInt32(strings::Complexity, 1);
                 append(s, std::vector<double>{1, 2, 3, 4}, 2, kiv::Double);
             },
             none},
            {"matrix of variable size",
             [&](Signal& s) {
                 std::int32_t mode = 1;
                 s.getImplObjectRef()->setPropertyInt32(strings::DimensionMode, mode);
                 s.setDimensions(std::vector<int>{2});
                 const double a[] = {1, 2}, b[] = {3, 4, 5, 6};
                 // Two points of different size: 2 doubles in 16 bytes and 4 doubles in 32. They
                 // are passed as pointers to VarDimsData, which goes with the last argument of
                 // addData being true; the element size is then that of one double.
                 kiv::VarDimsData first({2}, 16, a), second({4}, 32, b);
                 const kiv::VarDimsData* points[] = {&first, &second};
                 const double times[] = {0.0, 1.0};
                 inTransaction(repo(), [&] {
                     s.addData(points, times, kiv::Double, nullptr, 2, sizeof(double), nullptr, nullptr, nullptr, true);
                 });
             },
             none},
            {"string with units, settings, metadata, metrics and writers",
             [&](Signal& s) {
                 setType(s, builtInType(kiv::String));
                 s.addNewStringValues(Signal::UStringValueMap{{u"off", 0}, {u"on", 1}});
                 // String samples are indexes into the values added just above, so 1, 0, 1 stands
                 // for on, off, on.
                 append(s, std::vector<std::uint32_t>{1, 0, 1}, 1, kiv::String);
                 s.setUnits(u"m");
                 s.setDisplayUnits(u"km");
                 s.setMetaData("note", orq::ConstValue(std::string("kept")));
                 s.setMetric("rms", 1.5);
                 s.setSharedMemoryWriters({{u"model", u"block"}});
                 s.setBlockPath({u"model", u"gain"});
                 s.setChannel({2});
                 s.setForEachIteration({1, 3});
                 s.setGaps({0.25});
                 s.setColor(Signal::RGBColor(0.5, 0.25, 1.0));
             },
             [](Signal& saved, Signal& loaded) {
                 EXPECT_EQ(loaded.getStringValues(), saved.getStringValues());
                 EXPECT_EQ(loaded.getUnits(), u"m");
                 EXPECT_EQ(loaded.getDisplayUnits(), u"km");
                 orq::Value value = orq::NoValue();
                 loaded.getMetaData("note", value);
                 EXPECT_EQ(boost::get<std::string>(value), "kept");
                 EXPECT_EQ(loaded.getMetric("rms"), 1.5);
                 EXPECT_EQ(loaded.getSharedMemoryWriters(), saved.getSharedMemoryWriters());
                 EXPECT_EQ(loaded.getBlockPath(), saved.getBlockPath());
                 EXPECT_EQ(loaded.getChannel(false), (std::vector<std::uint64_t>{2}));
                 EXPECT_EQ(loaded.getForEachIteration(), (std::vector<std::uint64_t>{1, 3}));
                 std::vector<double> gaps;
                 loaded.getGaps(gaps);
                 EXPECT_EQ(gaps, (std::vector<double>{0.25}));
                 EXPECT_EQ(loaded.getColor(), Signal::RGBColor(0.5, 0.25, 1.0));
             }},
            {"compressed time",
             [&](Signal& s) {
                 const double increment = 0.25;
                 // The increment is in place before the first sample, matching the 0.25 spacing of
                 // append. The second append starts at 1.0, right after 0.75, so both lie on one
                 // grid.
                 s.setCompressedTime(&increment);
                 append(s, std::vector<double>{4, 5, 6, 7}, 1, kiv::Double);
                 append(s, std::vector<double>{8, 9}, 1, kiv::Double, nullptr, 1.0);
             },
             [this](Signal& saved, Signal& loaded) {
                 // Its chunks went through the compressed-time part and came back
                 // compressed.
                 EXPECT_GT(stored(saved.getID()).compressedChunks, 0u);
                 EXPECT_GT(stored(loaded.getID()).compressedChunks, 0u);
             }},
            {"temporal metadata",
             [&](Signal& s) {
                 append(s, std::vector<double>{1, 2}, 1, kiv::Double);
                 auto series = std::make_shared<kiv::TemporalMetaData>();
                 series->dataType = kiv::Double;
                 // Two doubles for two samples, held as 16 raw bytes; the type next to them is
                 // needed to read them, so the check compares both.
                 series->data = bytesOf(std::vector<double>{7, 8});
                 s.setAllTemporalMetaData({{"gain", series}});
             },
             [](Signal& saved, Signal& loaded) {
                 const kiv::TemporalMetaDataMap before = saved.getAllTemporalMetaData();
                 const kiv::TemporalMetaDataMap after = loaded.getAllTemporalMetaData();
                 ASSERT_EQ(after.count("gain"), 1u);
                 EXPECT_EQ(after.at("gain")->data, before.at("gain")->data);
                 EXPECT_EQ(after.at("gain")->dataType, before.at("gain")->dataType);
             }},
        };

        // The saved signals are kept to the end, because their ids lead to the loaded copies and
        // their rows supply the expected samples.
        std::vector<std::unique_ptr<Signal>> saved;
        kiv::ObjRefArrayJSON run;
        std::uint64_t maximum = 0;
        for (const Case& c : cases) {
            saved.push_back(makeSignal(kiv::Double));
            c.setup(*saved.back());
            inTransaction(repo(), [&] {
                // Adds the entry to run and writes the sample parts to out, so entries and parts
                // are complete once this loop ends.
                kiv::addSignalJSON(*saved.back(), run, false, out, opcpkg::CompressionType(0), maximum, nullptr, true);
            });
        }
        std::ostringstream text;
        run.getString(text);
        const int target = newRun()->getID();
        std::istringstream in(text.str());
        // The entries name the run they were saved from, whose real id is not in the map, so the
        // target is passed explicitly. The reopened call is evaluated before the load begins and
        // after the last write, which is when a package can change from writing to reading.
        Signal::loadSignalsFromJSON(in, ids, IDMap(), reopened(), nullptr, false, target, nullptr);
        for (std::size_t i = 0; i < cases.size(); ++i) {
            SCOPED_TRACE(cases[i].what);
            // The saved signal's id is the old id in the entries, so the map leads from it to the
            // copy.
            std::unique_ptr<Signal> back = loadedSignal(saved[i]->getID());
            ASSERT_TRUE(back);
            EXPECT_NE(back->getID(), saved[i]->getID());
            EXPECT_EQ(back->getImplObjectRef()->getPropertyInt32(strings::FK_SetID), target);
            const Stored before = stored(saved[i]->getID());
            const Stored after = stored(back->getID());
            // Without this, a load that dropped every sample of a signal saved without any would
            // pass the comparisons below.
            EXPECT_FALSE(after.times.empty());
            EXPECT_EQ(after.times, before.times);
            EXPECT_EQ(after.values, before.values);
            EXPECT_EQ(after.dims, before.dims);
            cases[i].check(*saved[i], *back);
        }
    }
};

TEST_F(SignalEntriesRoundTrip, EveryKindOfSignalComesBackWithItsSamples) {
    // The memory streams serve both ways, since each activation rewinds them.
    checkRoundTrip(streams, [this]() -> kiv::KIVSaveLoadIOStream& { return streams; });
}

TEST_F(SignalEntriesRoundTrip, ThroughAPackageFile) {
    TempDir dir;
    const std::u16string file = (dir.path() / "signals.runpak").u16string();
    auto package = std::make_unique<opcpkg::Package>(file, u"tests");
    package->open(opcpkg::Package::CreateMode);
    // Declared outside the block because the round trip uses the returned reference after the
    // callback has ended.
    std::unique_ptr<kiv::RunpakIOStream> reading;
    {
        kiv::RunpakIOStream writing(package.get());
        // Closing the package ends the writing, and the file is opened again by a new object in
        // read mode. The load therefore gets its bytes from the file and not from anything the
        // writer still had in memory.
        checkRoundTrip(writing, [&]() -> kiv::KIVSaveLoadIOStream& {
            package->close(false);
            package = std::make_unique<opcpkg::Package>(file);
            package->open(opcpkg::Package::ReadMode);
            reading = std::make_unique<kiv::RunpakIOStream>(package.get());
            reading->reloadStreams();
            return *reading;
        });
    }
    // The stream holds a plain pointer to the package, so it goes first.
    reading.reset();
    package->close(false);
}

// A leaf stores no samples of its own; it is a window of 8 bytes, at offset 0 or 8, into the
// holder's 16-byte elements. After loading, its references must lead to the new holder, or it
// would read the old samples or none.
TEST_F(SignalEntriesRoundTrip, LeavesOfAHolderReadThroughTheLoadedHolder) {
    // A holder of two-double elements and its two leaves, one double each.
    boost::shared_ptr<Signal> holder(makeSignal(kiv::Double).release());
    const int composite = 16, observed = 8, holderID = holder->getID();
    // The holder gets the element size alone. A leaf also needs its own size, its offset and the
    // id of the holder.
    holder->setLeafInfoForCompositeSignal(nullptr, &composite, nullptr, nullptr);
    const std::vector<double> elements{1, 10, 2, 20, 3, 30};
    const std::vector<double> times{0.0, 1.0, 2.0};
    inTransaction(repo(), [&] {
        // Three points of 16 bytes each: (1, 10), (2, 20) and (3, 30).
        holder->addData(elements.data(), times.data(), -1, nullptr, 3, 16, nullptr, nullptr, nullptr, false);
    });
    std::vector<std::unique_ptr<Signal>> leaves;
    for (const int offset : {0, 8}) {
        leaves.push_back(makeSignal(kiv::Double));
        leaves.back()->setParent(holder);
        leaves.back()->setLeafInfoForCompositeSignal(&observed, &composite, &offset, &holderID);
    }
    // The leaves come first: their holder is not made yet when they are.
    kiv::ObjRefArrayJSON run;
    std::uint64_t maximum = 0;
    inTransaction(repo(), [&] {
        for (auto& leaf : leaves)
            kiv::addSignalJSON(*leaf, run, false, streams, opcpkg::CompressionType(0), maximum, nullptr, true);
        kiv::addSignalJSON(*holder, run, false, streams, opcpkg::CompressionType(0), maximum, nullptr, true);
    });
    std::ostringstream text;
    run.getString(text);
    load(text.str(), newRun()->getID());

    for (std::size_t k = 0; k < leaves.size(); ++k) {
        SCOPED_TRACE(k);
        std::unique_ptr<Signal> back = loadedSignal(leaves[k]->getID());
        // Both links are checked, as the parent and the owner of the samples are separate
        // references that happen to name the same signal here.
        EXPECT_EQ(back->getIdOfSignalWhoHasMyData(), ids.at(holderID));
        EXPECT_EQ(back->getImplObjectRef()->getPropertyInt32(strings::FK_Parent), ids.at(holderID));
        Signal::DataList data, savedData;
        Signal::TimeList readTimes, savedTimes;
        back->getAllData(data, readTimes, true);
        leaves[k]->getAllData(savedData, savedTimes, true);
        EXPECT_EQ(readTimes, savedTimes);
        EXPECT_EQ(data, savedData);
        ASSERT_EQ(data.size(), 1u);
        // Leaf 0 takes elements 0, 2 and 4, which are 1, 2, 3; leaf 1 takes elements 1, 3 and 5,
        // which are 10, 20, 30. A wrong offset or element size would mix the two.
        EXPECT_EQ(valuesOf<double>(data[0]), (std::vector<double>{elements[k], elements[k + 2], elements[k + 4]}));
    }
}

}  // namespace
}  // namespace kivtest
