/*
 * Feeds hand-written JSON entries to kiv::SignalObjectBuilder and checks the signal rows that
 * result. The helper created parses the text, has the builder make the row inside a transaction,
 * and then fetches that row by its id for the expectations. The tests cover which keys reach the
 * row, what absent keys leave behind, how non-finite numbers are spelled, and which entries must
 * fail without adding a row. The last test compares the default value functions with the schema,
 * because values left unwritten depend on the two agreeing.
 */
#include <Poco/Exception.h>
#include <Poco/JSON/Parser.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>

#include "kivstore/ObjectManager/ObjectRef.hpp"
#include "kivstore/Objects/Signal.hpp"
#include "kivstore/runpak/MainRepositoryFixture.hpp"
#include "kivstore/runpak/ObjRefJSONReaders.hpp"
#include "kivstore/runpak/SignalRowsFromJSON.hpp"

namespace kivtest {
namespace {

namespace strings = kiv::strings;

// The text must be a JSON object at its top level; for anything else the parser or extract throws
// a Poco exception.
Poco::JSON::Object::Ptr entryOf(const std::string& text) {
    Poco::JSON::Parser parser;
    return parser.parse(text).extract<Poco::JSON::Object::Ptr>();
}

class SignalRowsLoad : public MainRepositoryTest {
protected:
    // The row made from the entry, with the data type 4.
    std::unique_ptr<kiv::ObjectRef> created(kiv::SignalObjectBuilder& builder, const std::string& text,
                                            std::int32_t* oldID = nullptr) {
        // Starts at a value no entry here uses, so an id the builder failed to report would be
        // noticed.
        std::int32_t id = -99;
        int rowID = 0;
        // Only the row id leaves the transaction, since the object the builder returns is a
        // temporary. If the builder throws, oldID stays untouched.
        inTransaction(repo(), [&] { rowID = builder.createSignalFromJSON(entryOf(text), 4, id)->getID(); });
        if (oldID != nullptr) *oldID = id;
        return row(rowID, strings::Signal);
    }

    std::size_t signalCount() { return rows(strings::Signal).size(); }
};

TEST_F(SignalRowsLoad, RowTakesEntryValuesButNotBookkeepingKeysOrCompanions) {
    kiv::SignalObjectBuilder builder(repo());
    std::int32_t oldID = 0;
    std::unique_ptr<kiv::ObjectRef> plain;
    // A row made without any entry supplies the expected defaults, so the checks below need not
    // repeat the schema's numbers.
    inTransaction(repo(), [&] { plain = repo().createObject(strings::Signal, false); });
    std::unique_ptr<kiv::ObjectRef> signal =
        created(builder,
                R"({"id":31,"LineWidth":2,"Description":"d","NameHash":0.5,)"
                R"("LastChunkIndex":9,"LargestChunkSize":9,"NumBytesInLastChunk":9,)"
                R"("SimTimeOfNewestPoint":9.0,"InstanceID":9,"TotalNumBytesWritten":9,)"
                R"("FK_SetID":9,"FK_Parent":9,"TmResampledSigID":9,)"
                R"("TmResampledSigParentID":9})",
                &oldID);
    EXPECT_EQ(oldID, 31);
    EXPECT_EQ(signal->getPropertyInt32(strings::LineWidth), 2);
    EXPECT_EQ(signal->getPropertyUString(strings::Description), u"d");
    EXPECT_EQ(signal->getPropertyReal64("NameHash"), 0.5);
    EXPECT_EQ(signal->getPropertyInt32(strings::DataTypeID), 4);
    // The instance id comes from the repository being loaded into, not from the entry.
    EXPECT_EQ(signal->getPropertyInt64(strings::InstanceID), std::int64_t(repo().getInstanceID()));
    // The ids in the entry belong to the saved file's numbering, so these two references start as
    // -1 rather than 9.
    EXPECT_EQ(signal->getPropertyInt32(strings::TmResampledSigID), -1);
    EXPECT_EQ(signal->getPropertyInt32(strings::TmResampledSigParentID), -1);
    for (const std::string* name : {&strings::LastChunkIndex, &strings::LargestChunkSize, &strings::NumBytesInLastChunk,
                                    &strings::FK_SetID, &strings::FK_Parent}) {
        EXPECT_EQ(signal->getPropertyInt32(*name), plain->getPropertyInt32(*name)) << *name;
    }
    EXPECT_EQ(signal->getPropertyInt64(strings::TotalNumBytesWritten),
              plain->getPropertyInt64(strings::TotalNumBytesWritten));
    EXPECT_EQ(signal->getPropertyReal64(strings::SimTimeOfNewestPoint),
              plain->getPropertyReal64(strings::SimTimeOfNewestPoint));
}

TEST_F(SignalRowsLoad, AbsentKeysGiveNewRowDefaultsNotThePreviousEntrysValues) {
    kiv::SignalObjectBuilder builder(repo());
    created(builder, R"({"id":1,"LineWidth":3,"TmSampleRate":2.5,"InterpSetting":"linear","Description":"d"})");
    // The same builder makes both rows, so anything it kept from the first entry, such as the
    // width 3 or "linear", would surface here.
    std::unique_ptr<kiv::ObjectRef> second = created(builder, R"({"id":2})");
    EXPECT_EQ(second->getPropertyInt32(strings::LineWidth), 1);
    EXPECT_EQ(second->getPropertyReal64(strings::TmSampleRate), -1.0);
    EXPECT_EQ(second->getPropertyStdString("InterpSetting"), "zoh");
    EXPECT_EQ(second->getPropertyUString(strings::Description), u"");
}

TEST_F(SignalRowsLoad, RealMarkersGiveInfinitiesAndNaN) {
    kiv::SignalObjectBuilder builder(repo());
    // Infinity and NaN have no JSON number form and are written as marker strings, with the minus
    // sign in front of the marker. A string that is no marker, like "x", reads as positive
    // infinity.
    std::unique_ptr<kiv::ObjectRef> signal = created(
        builder, R"({"id":1,"NameHash":"$$$INFINITY$$$","Abs":"-$$$INFINITY$$$","Rel":"$$$NAN$$$","TimeTol":"x"})");
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_EQ(signal->getPropertyReal64("NameHash"), inf);
    EXPECT_EQ(signal->getPropertyReal64("Abs"), -inf);
    // NaN compares unequal even to itself, so an equality check could not pass.
    EXPECT_TRUE(std::isnan(signal->getPropertyReal64("Rel")));
    EXPECT_EQ(signal->getPropertyReal64("TimeTol"), inf);
}

TEST_F(SignalRowsLoad, BadEntriesFailBeforeARowIsMade) {
    kiv::SignalObjectBuilder builder(repo());
    const std::size_t before = signalCount();
    struct Case {
        std::string text;
        bool dataFormat;  // else any Poco failure
    };
    // The first three entries lack the id or hold a value of the wrong type. The last two have a
    // bad layout: a negative offset, and an element whose end at 4 + 8 = 12 lies beyond the
    // composite's 8 bytes.
    for (const Case& c :
         {Case{R"({"LineWidth":2})", false}, Case{R"({"id":1,"LineWidth":2.5})", false},
          Case{R"({"id":1,"Description":3})", false}, Case{R"({"id":1,"CompositeSigByteOffset":-1})", true},
          Case{R"({"id":1,"CompositeDataSize":8,"CompositeSigByteOffset":4,"ObservedElemSize":8})", true}}) {
        SCOPED_TRACE(c.text);
        bool raisedDataFormat = false;
        bool raisedOther = false;
        try {
            created(builder, c.text);
        } catch (const Poco::DataFormatException&) {
            raisedDataFormat = true;
        } catch (const Poco::Exception&) {
            raisedOther = true;
        }
        // If nothing is thrown, both flags stay false and one of these two checks fails, so an
        // accepted entry is noticed too.
        EXPECT_EQ(raisedDataFormat, c.dataFormat);
        EXPECT_EQ(raisedOther, !c.dataFormat);
        EXPECT_EQ(signalCount(), before);
    }
    std::int32_t oldID = 0;
    EXPECT_THROW(builder.createSignalFromJSON(Poco::JSON::Object::Ptr(), 0, oldID), Poco::NullPointerException);
    // An element may end exactly at the composite's end: 8 + 8 = 16 is accepted.
    std::unique_ptr<kiv::ObjectRef> leaf =
        created(builder, R"({"id":1,"CompositeDataSize":16,"CompositeSigByteOffset":8,"ObservedElemSize":8})");
    EXPECT_EQ(leaf->getPropertyInt32(strings::CompositeSigByteOffset), 8);
}

// The values loading leaves unwritten must be those a new object holds.
TEST_F(SignalRowsLoad, DefaultValueTablesEqualTheSchemaDefaults) {
    for (const std::string* className :
         {&strings::Signal, &strings::DataSet, &strings::OutputMetaData, &strings::TestHarnessData}) {
        // Walks the schema itself, so a numeric property added to one of these classes is checked
        // without editing the test. Properties of other types are passed over.
        for (const orq::PropertyHandle& property : repo().requireClass(*className).properties()) {
            const std::string& name = property.name();
            const std::string& text = property.defaultText();
            SCOPED_TRACE(*className + "." + name + "=" + text);
            if (property.typeName() == "int32") {
                // An empty default text counts as zero, and is tested first because stoi throws on
                // an empty string.
                EXPECT_EQ(kiv::defaultInt32PropertyValue(name), text.empty() ? 0 : std::stoi(text));
            } else if (property.typeName() == "real64") {
                EXPECT_EQ(kiv::defaultReal64PropertyValue(name), text.empty() ? 0.0 : std::stod(text));
            } else if (property.typeName() == "int64") {
                EXPECT_EQ(kiv::defaultInt64PropertyValue(name), text.empty() ? 0 : std::stoll(text));
            }
        }
    }
}

}  // namespace
}  // namespace kivtest
