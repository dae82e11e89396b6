/*
 * Checks the JSON entry that kiv::addSignalJSON writes for a signal, and the chunk parts it sends
 * to a stream object along the way. Most tests build a signal with the sample fixture, set some
 * properties and pass it to entryOf, which runs the writer in a transaction and returns the text
 * to be searched for expected pieces. The parts land in the streams member and the point count in
 * maximum. Both live as long as the test, so one that checks them after an earlier entryOf call
 * has to reset them first. The last tests cover the stored source hierarchy and the part names.
 */
#include "kivstore/runpak/SignalEntries.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "kivstore/Objects/SampleFixture.hpp"
#include "kivstore/datatypes/DataTypeUtil.hpp"
#include "kivstore/runpak/MemoryStreams.hpp"
#include "kivstore/runpak/ObjRefArrayJSON.hpp"
#include "kivstore/runpak/SaveMemo.hpp"

namespace kivtest {
namespace {

namespace strings = kiv::strings;
using kiv::Signal;

class SignalEntries : public SampleTest {
protected:
    // The text of a run array holding the signal's entry alone.
    std::string entryOf(Signal& s, bool saveDataOnly = true) {
        kiv::ObjRefArrayJSON run;
        // The writer may create a source row for the signal, so it changes the repository and
        // needs a transaction. It also updates the fixture's streams and maximum.
        inTransaction(repo(), [&] {
            kiv::addSignalJSON(s, run, false, streams, opcpkg::CompressionType(1), maximum, nullptr, saveDataOnly);
        });
        std::ostringstream text;
        run.getString(text);
        return text.str();
    }

    // Quotes and colon are part of the search, so "Units" is not found inside "DisplayUnits". Keys
    // match at any nesting depth, which the data type tests rely on, and the text must have no
    // space before the colon.
    static bool hasKey(const std::string& text, const std::string& key) {
        return text.find("\"" + key + "\":") != std::string::npos;
    }

    // The type must already exist, since the found object is dereferenced unchecked. The id
    // arrives as long because DataTypeUtil hands out its handles that way.
    void setType(Signal& s, long typeID) {
        std::unique_ptr<kiv::ObjectRef> type = repo().findObject(static_cast<std::int32_t>(typeID), strings::DataType);
        s.setDataType(*type);
    }

    std::string part(const Signal& s, std::int32_t kind) {
        return kiv::makeSignalPartName(static_cast<std::uint32_t>(s.getID()), kind);
    }

    MemoryStreams streams;
    // Entries with more points raise this value, while a higher one already here is kept.
    std::uint64_t maximum = 0;
};

TEST_F(SignalEntries, AnEntryCarriesTheSignalKeysButNoChunkBookkeeping) {
    SignalPtr s = make();
    // The same signal is written twice, so the two texts can differ only through the flag or
    // through what the first write stored.
    for (const bool saveDataOnly : {true, false}) {
        SCOPED_TRACE(saveDataOnly);
        const std::string text = entryOf(*s, saveDataOnly);
        for (const char* key : {"id", "FK_SetID", "FK_Parent", "IdOfSignalWhoHasMyData", "SignalSource", "BlockPath",
                                "PNID", "Dimensions", "Channel", "ForEachIteration", "Gaps", "Color", "Units",
                                "DisplayUnits", "ComparisonColor", "DataType"})
            EXPECT_TRUE(hasKey(text, key)) << key;
        // TemporalMetaDataNames belongs in this list because the signal has no temporal meta data;
        // the key does appear once some is set.
        for (const char* key :
             {"LastChunkIndex", "LargestChunkSize", "NumBytesInLastChunk", "SimTimeOfNewestPoint", "InstanceID",
              "SourceSignal", "SignalMetric", "MetaData", "WriterBlockPath", "TemporalMetaDataNames"})
            EXPECT_FALSE(hasKey(text, key)) << key;
        EXPECT_EQ(hasKey(text, "Checked"), !saveDataOnly);
    }
    // The source row is made when the signal has none.
    EXPECT_NE(s->getSignalSourceID(), 0);
}

TEST_F(SignalEntries, AComparisonColourGivesItsFirstThreeDoublesOrZeros) {
    struct Case {
        std::vector<double> stored;
        const char* written;
    };
    for (const Case& c :
         {Case{{}, "[0,0,0]"}, Case{{0.5}, "[0.5,0,0]"}, Case{{0.25, 0.5, 0.75, 1.0}, "[0.25,0.5,0.75]"}}) {
        SignalPtr s = make();
        // The view below carries a bare pointer into this buffer, so the buffer is a named local
        // that outlives the writing of the entry.
        const Bytes blob = bytesOf(c.stored);
        s->getImplObjectRef()->setPropertyConstBlob(
            strings::ComparisonColor, orq::BlobView{static_cast<std::uint32_t>(blob.size()), blob.data()});
        const std::string text = entryOf(*s);
        const std::size_t at = text.find("\"ComparisonColor\":");
        ASSERT_NE(at, std::string::npos);
        // 18 is the length of the key with its two quotes and colon (15 + 3), so the comparison
        // starts at the bracket. Because the expected text includes the closing bracket, a fourth
        // number such as 1.0 would make the last case fail.
        EXPECT_EQ(text.substr(at + 18, std::strlen(c.written)), c.written);
    }
}

TEST_F(SignalEntries, StringValuesAreListedAtTheirCodes) {
    struct Case {
        Signal::UStringValueMap values;
        const char* mapping;
    };
    long stringType = 0;
    kiv::DataTypeUtil::getBuiltInDataTypeHandle(kiv::String, repo(), stringType);
    // Each string sits at the index equal to its code: "off" with 0 comes before "on" with 1, and
    // the unused code 1 between "low" and "high" is filled with an empty string. The last case
    // shows UTF-16 text coming out as unescaped UTF-8, where U+00FC becomes the bytes C3 BC.
    for (const Case& c : {Case{{{u"on", 1}, {u"off", 0}}, "[\"off\",\"on\"]"},
                          Case{{{u"low", 0}, {u"high", 2}}, "[\"low\",\"\",\"high\"]"},
                          Case{{{u"gr\u00fc\u00df", 0}}, "[\"gr\xc3\xbc\xc3\x9f\"]"}}) {
        SignalPtr s = make();
        setType(*s, stringType);
        s->addNewStringValues(c.values);
        const std::string text = entryOf(*s);
        EXPECT_NE(text.find(std::string("\"StringValueMapping\":") + c.mapping), std::string::npos) << text;
    }
}

TEST_F(SignalEntries, AnEnumerationNestsItsMembersInOrder) {
    long enumType = 0;
    // The members are given with B first, while the entry must list A, B beside 0, 1, so that a
    // label and its value share an index.
    kiv::DataTypeUtil::createEnumDataType("Gear", {{1, "B"}, {0, "A"}}, "uint8", repo(), enumType);
    SignalPtr s = make();
    setType(*s, enumType);
    const std::string text = entryOf(*s);
    EXPECT_TRUE(hasKey(text, "ClassDefinition")) << text;
    EXPECT_NE(text.find("\"Label\":[\"A\",\"B\"]"), std::string::npos) << text;
    EXPECT_NE(text.find("\"Value\":[0,1]"), std::string::npos) << text;
    EXPECT_FALSE(hasKey(text, "StringValueMapping"));
}

TEST_F(SignalEntries, AFixedPointTypeNestsItsScalingRow) {
    long fixedType = 0;
    kiv::DataTypeUtil::createFixedPointDataType_BinaryPointScaling("", 0, 1, 16, 3, repo(), fixedType);
    SignalPtr s = make();
    setType(*s, fixedType);
    const std::string text = entryOf(*s);
    // The scaling row is nested under its class name, and the search finds it there. Only the
    // scaling the type really uses may appear.
    EXPECT_TRUE(hasKey(text, strings::FixedPointBinaryPointScaling)) << text;
    EXPECT_FALSE(hasKey(text, strings::FixedPointSlopeBiasScaling));
}

// Within a save the type member is made once per type, yet every entry
// reads as it does alone: string values stay the signal's own.
TEST_F(SignalEntries, EntriesOfOneSaveShareTheirTypeButNotTheirStringValues) {
    long stringType = 0, enumType = 0;
    kiv::DataTypeUtil::getBuiltInDataTypeHandle(kiv::String, repo(), stringType);
    kiv::DataTypeUtil::createEnumDataType("Gear", {{1, "B"}, {0, "A"}}, "uint8", repo(), enumType);
    // Each type occurs at least twice, and string signals with and without values alternate. A
    // mapping kept along with the shared type would therefore show up in the next string entry.
    // Type 0 means the signal keeps the type it was made with.
    const struct {
        long type;
        Signal::UStringValueMap values;
    } kinds[] = {{0, {}},          {0, {}},
                 {stringType, {}}, {stringType, {{u"off", 0}, {u"on", 1}}},
                 {stringType, {}}, {stringType, {{u"low", 0}, {u"high", 2}}},
                 {enumType, {}},   {enumType, {}}};
    std::vector<SignalPtr> signals;
    std::vector<std::string> alone;
    for (const auto& kind : kinds) {
        signals.push_back(make());
        if (kind.type != 0) setType(*signals.back(), kind.type);
        if (!kind.values.empty()) signals.back()->addNewStringValues(kind.values);
        // These reference texts are made before any SaveMemo exists, so nothing is shared between
        // them.
        alone.push_back(entryOf(*signals.back()));
    }
    // The memo is not passed to entryOf; its mere existence in this scope makes the writer use it,
    // so it must be declared before the loop.
    kiv::SaveMemo memo;
    for (std::size_t i = 0; i < signals.size(); ++i) EXPECT_EQ(entryOf(*signals[i]), alone[i]) << i;
    // Eight entries use three types: the initial one, string and the enumeration.
    EXPECT_EQ(memo.dataTypes.size(), 3u);
}

TEST_F(SignalEntries, OnlyASignalHoldingItsOwnSamplesWritesParts) {
    struct Case {
        const char* what;
        bool otherHolder;
        std::int32_t sourceType;
        bool parts;
    };
    for (const Case& c : {Case{"own samples", false, kiv::Signal::logged, true},
                          Case{"held by another", true, kiv::Signal::logged, false},
                          Case{"visualized", false, kiv::Signal::visualized, false}}) {
        SCOPED_TRACE(c.what);
        SignalPtr holder = make();
        SignalPtr s = make();
        doubles(*s, 1, {0, 1, 2, 3, 4});
        // The two signals get different gaps so that the text reveals whose were written.
        holder->setGaps({0.5});
        s->setGaps({0.25});
        if (c.otherHolder) setInt(*s, strings::IdOfSignalWhoHasMyData, holder->getID());
        setInt(*s, strings::SourceType, c.sourceType);
        // Parts of the previous case would otherwise be counted again. The maximum starts at 3,
        // neither zero nor above the expected 10, so both an untouched and a raised value can be
        // recognised.
        streams.reset();
        maximum = 3;

        const std::string text = entryOf(*s);
        EXPECT_TRUE(hasKey(text, "IdOfSignalWhoHasMyData"));
        // The gaps of the signal that holds the samples.
        EXPECT_NE(text.find(c.otherHolder ? "\"Gaps\":[0.5]" : "\"Gaps\":[0.25]"), std::string::npos) << text;
        EXPECT_EQ(streams.all.size(), c.parts ? 2u : 0u);
        // Five points, counted once per pass.
        EXPECT_EQ(maximum, c.parts ? 10u : 3u);
        // Without parts the lookups below would fail, as at() throws for a missing property.
        if (!c.parts) continue;
        EXPECT_EQ(streams.all, (std::vector<std::string>{part(*s, 0), part(*s, 1)}));
        // The cast throws unless the property was stored as exactly a vector of strings, even for
        // a single relationship type.
        const auto& types =
            boost::any_cast<const std::vector<std::string>&>(streams.properties[part(*s, 0)].at("RelationshipType"));
        EXPECT_EQ(types, (std::vector<std::string>{"KIVSessionSignalsChunkRelType"}));
        EXPECT_EQ(streams.compressions[part(*s, 1)], opcpkg::CompressionType(1));
    }
}

TEST_F(SignalEntries, AMaximumAlreadyHigherStays) {
    SignalPtr s = make();
    doubles(*s, 1, {0, 1});
    // Two points counted in two passes give 4, well below 100.
    maximum = 100;
    entryOf(*s);
    EXPECT_EQ(maximum, 100u);
}

TEST_F(SignalEntries, TemporalMetaDataGoesToItsOwnPartWithThreeLists) {
    SignalPtr s = make();
    doubles(*s, 1, {0, 1});
    entryOf(*s);
    EXPECT_EQ(streams.bytes.count(part(*s, 4)), 0u);

    // The sizes used below are in bytes: 16 holds two doubles and 8 two 32-bit integers, one value
    // for each of the signal's two points.
    auto series = [](std::int32_t type, std::size_t bytes, char fill) {
        auto m = std::make_shared<kiv::TemporalMetaData>();
        m->dataType = type;
        m->data.assign(bytes, fill);
        return m;
    };
    s->setAllTemporalMetaData({{"speed", series(kiv::Double, 16, 'a')}, {"gear", series(kiv::Int32, 8, 'b')}});
    streams.reset();
    const std::string text = entryOf(*s);
    // The three lists run in parallel and in name order, although "speed" was given first: "gear"
    // has size 8 and type 6, "speed" has size 16 and type 0.
    EXPECT_NE(text.find("\"TemporalMetaDataNames\":[\"gear\",\"speed\"]"), std::string::npos) << text;
    EXPECT_NE(text.find("\"TemporalMetaDataSizes\":[8,16]"), std::string::npos) << text;
    EXPECT_NE(text.find("\"TemporalMetaDataTypes\":[6,0]"), std::string::npos) << text;
    // The part holds the series back to back without separators, in the order of the name list, so
    // the sizes are what tells a reader where each begins.
    Bytes expected(8, 'b');
    expected.insert(expected.end(), 16, 'a');
    EXPECT_EQ(streams.bytes[part(*s, 4)], expected);
}

TEST_F(SignalEntries, TheSourceHierarchyListsTheShownAncestorsNearestFirst) {
    SignalPtr root = make();
    root->setName(u"root");
    SignalPtr mid = childOf(root);
    mid->setName(u"mid");
    SignalPtr source = childOf(mid);
    SignalPtr copy = make();

    kiv::saveSourceSignalDataHierarchy(*copy, source);
    std::vector<std::pair<std::u16string, std::u16string>> read;
    copy->getSourceSignalDataHierarchy(read);
    // Ids are stored as decimal text; the digits are ASCII, so widening them one by one gives
    // valid UTF-16.
    const auto idText = [](const SignalPtr& s) {
        const std::string id = std::to_string(s->getID());
        return std::u16string(id.begin(), id.end());
    };
    // The source itself is not listed, only its parent and then its grandparent.
    EXPECT_EQ(read, (std::vector<std::pair<std::u16string, std::u16string>>{{idText(mid), mid->getName()},
                                                                            {idText(root), root->getName()}}));

    // A source that ignores its parents stores an empty list.
    source->setHierarchyReference(u"elsewhere");
    kiv::saveSourceSignalDataHierarchy(*copy, source);
    // Emptied so that the two pairs from the first read cannot affect the check.
    read.clear();
    copy->getSourceSignalDataHierarchy(read);
    EXPECT_TRUE(read.empty());
}

TEST(SignalPartNames, NameTheKindAfterTheSavingId) {
    EXPECT_EQ(kiv::makeSignalPartName(17, 1), "/chunks/kiv_signal_chunks17.data");
    EXPECT_EQ(kiv::makeSignalPartName(17, 0), "/chunks/kiv_signal_chunks17.time");
    // This id is above the signed 32-bit limit of 2147483647 and must still print as a positive
    // number.
    EXPECT_EQ(kiv::makeSignalPartName(4000000000u, 3), "/chunks/kiv_signal_chunks4000000000.compressed_time_info");
    EXPECT_EQ(kiv::makeSignalPartName(17, 4), "/chunks/kiv_signal_chunks17.temporal_meta_data");
    // An unknown kind does not fail; the name just ends after the dot.
    EXPECT_EQ(kiv::makeSignalPartName(17, 7), "/chunks/kiv_signal_chunks17.");
}

}  // namespace
}  // namespace kivtest
