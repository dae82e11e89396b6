/*
 * Checks the named metadata entries and the numeric metrics that a signal keeps in rows of their
 * own. Tests write through the signal, read back through it, and then look at the rows themselves,
 * because a wrong or leftover row would not show in the value alone. Each entry stores a kind
 * number next to its value, and the kind decides which property is read. Entries are removed by
 * owner id, while a single metric is removed by setting it to NaN.
 */
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/uuid/uuid.hpp>
#include <boost/variant/get.hpp>
#include <gtest/gtest.h>

#include "kivstore/Objects/SignalFixture.hpp"
#include "support/RaisedId.hpp"

namespace kivtest {
namespace {

namespace strings = kiv::strings;

class SignalMetaData : public SignalTest {
protected:
    // The base set-up has to run first, since make() works on what the fixture prepares.
    void SetUp() override {
        SignalTest::SetUp();
        signal_ = make();
    }

    kiv::Signal& signal() { return *signal_; }

    // The signal's entry row of the name; fails the test without one.
    std::unique_ptr<kiv::ObjectRef> entryRow(const std::string& name) {
        // A helper that returns a value can't use the ASSERT macros, so a missing row is reported
        // here but null is still returned. Callers assert on the result before they use it.
        std::unique_ptr<kiv::ObjectRef> entry;
        signal_->getImpl()->getMetaDataReference(name, entry);
        EXPECT_TRUE(entry) << name;
        return entry;
    }

    // A MetaData row made by hand, as another owner's code left it.
    void addEntryRow(const std::string& parentType, std::int32_t ownerID, const std::string& name) {
        inTransaction(repo(), [&] {
            std::unique_ptr<kiv::ObjectRef> entry = repo().createObject(strings::MetaData, true);
            entry->setPropertyStdString(strings::Name, name);
            entry->setPropertyStdString(strings::ParentType, parentType);
            entry->setPropertyInt32(strings::FK_ParentID, ownerID);
            // The same kind number that setMetaData stores for a double. No value is written, as
            // the removal test needs the row only for its owner id.
            entry->setPropertyInt32(strings::Type, 12);
        });
    }

    // Reads the metric rows directly, so a row left behind by a removal is seen even when
    // getMetric already returns NaN.
    std::vector<int> metricRowsOf(std::int32_t signalID) {
        Refs found;
        repo().findObjects(strings::SignalMetric,
                           {kiv::FindConstraint(strings::Signal, orq::ConstValue(signalID), orq::MatchEqual)}, found);
        return idsOf(found);
    }

private:
    SignalPtr signal_;
};

// Ten bytes are not a multiple of four, so reading them as ints leaves two bytes over.
const char kTenBytes[] = {1, 0, 0, 0, 2, 0, 0, 0, 9, 9};

TEST_F(SignalMetaData, EntriesReadBackWithTheirKindFromThePropertyOfTheKind) {
    // Keeps the written and the read value apart because small integers are widened: an int8 of -5
    // is stored with kind 3 but reads back as an int32 of -5, and a uint16 of 60000 likewise as an
    // int32.
    struct Case {
        const char* name;
        orq::ConstValue written;
        int kind;
        const std::string* property;
        orq::Value read;
    };
    const std::vector<Case> cases = {
        {"int8", std::int8_t(-5), 3, &strings::IntValue, std::int32_t(-5)},
        {"uint16", std::uint16_t(60000), 8, &strings::IntValue, std::int32_t(60000)},
        {"double", 2.25, 12, &strings::FloatValue, 2.25},
        {"text", std::string("abc"), 13, &strings::StringValue, std::string("abc")},
        {"utext", std::u16string(u"\u00e9t\u00e9"), 14, &strings::UStringValue, std::u16string(u"\u00e9t\u00e9")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        signal().setMetaData(c.name, c.written);
        orq::Value value;
        EXPECT_EQ(signal().getMetaData(c.name, value), c.kind);
        EXPECT_TRUE(value == c.read) << "read kind " << value.which();
        // The row is checked as well as the value, to pin down the owner columns and the property
        // that holds the value.
        std::unique_ptr<kiv::ObjectRef> entry = entryRow(c.name);
        ASSERT_TRUE(entry);
        EXPECT_EQ(entry->getPropertyStdString(strings::ParentType), strings::Signal);
        EXPECT_EQ(entry->getPropertyInt32(strings::FK_ParentID), signal().getID());
        // UTF-16 text is read with its own getter here, the other kinds through the general
        // getProperty.
        if (c.property == &strings::UStringValue) {
            EXPECT_EQ(entry->getPropertyUString(*c.property), boost::get<std::u16string>(c.read));
        } else {
            orq::Value stored;
            entry->getProperty(*c.property, stored);
            EXPECT_TRUE(stored == c.read);
        }
    }
}

TEST_F(SignalMetaData, RefusedKindsLeaveTheEntryAndCreateNone) {
    signal().setMetaData("kept", 1.5);
    const std::vector<orq::ConstValue> refused = {
        orq::ConstValue(true), orq::ConstValue(std::int64_t(1)), orq::ConstValue(std::uint64_t(1)),
        orq::ConstValue(boost::posix_time::ptime(boost::posix_time::min_date_time)),
        orq::ConstValue(boost::uuids::uuid())};
    // Each refused kind is tried on an existing entry and on a new name, since a late check could
    // damage the first or leave a half-made row for the second.
    for (const orq::ConstValue& value : refused) {
        EXPECT_EQ(raisedId([&] { signal().setMetaData("kept", value); }), "kivstore:kvr:InvalidEntryType")
            << value.which();
        EXPECT_EQ(raisedId([&] { signal().setMetaData("new", value); }), "kivstore:kvr:InvalidEntryType")
            << value.which();
    }
    orq::Value value;
    EXPECT_EQ(signal().getMetaData("kept", value), 12);
    EXPECT_TRUE(value == orq::Value(1.5));
    // Only the row of "kept" exists, so none of the refused calls on "new" created one.
    EXPECT_EQ(idsOfClass(strings::MetaData).size(), 1u);
}

TEST_F(SignalMetaData, AnEntryChangesKindInPlaceKeepingItsOldValueStored) {
    signal().setMetaData("e", std::string("text"));
    // A different kind under the same name reuses the row: the kind and the double are written,
    // and the old text is left in its own property.
    signal().setMetaData("e", 4.0);
    orq::Value value;
    EXPECT_EQ(signal().getMetaData("e", value), 12);
    EXPECT_TRUE(value == orq::Value(4.0));
    std::unique_ptr<kiv::ObjectRef> entry = entryRow("e");
    ASSERT_TRUE(entry);
    // The old text is harmless to readers because the kind, now 12, sends them to the double. Code
    // that reads the property directly must check the kind first.
    EXPECT_EQ(entry->getPropertyStdString(strings::StringValue), "text");
    EXPECT_EQ(idsOfClass(strings::MetaData).size(), 1u);
}

TEST_F(SignalMetaData, BlobEntriesReadAsTheirSizeAndGiveTheirBytes) {
    signal().setMetaData("blob", orq::BlobView{10, kTenBytes});
    orq::Value value;
    EXPECT_EQ(signal().getMetaData("blob", value), 18);
    // A plain read gives only the size of a blob. The bytes need getBlobMetaData.
    EXPECT_TRUE(value == orq::Value(orq::BlobSize{10, 0, 0}));

    // The byte list is appended to, never emptied; the value needs no
    // earlier read.
    std::vector<char> bytes;
    orq::Value fresh;
    // Called twice on the same list on purpose: the second call adds another ten bytes, so the
    // list ends with twenty.
    signal().getBlobMetaData("blob", fresh, bytes);
    signal().getBlobMetaData("blob", fresh, bytes);
    std::vector<char> twice(kTenBytes, kTenBytes + 10);
    twice.insert(twice.end(), kTenBytes, kTenBytes + 10);
    EXPECT_EQ(bytes, twice);

    // Whole groups of four bytes, replacing the list each time.
    std::vector<int> ints = {7, 7, 7};
    // The second round starts with two ints in the list and must end with the same two, so this
    // overload replaces what it finds. Of the ten bytes, eight make two ints and the last two are
    // dropped.
    for (int round = 0; round < 2; ++round) {
        signal().getBlobMetaData("blob", fresh, ints);
        EXPECT_EQ(ints, (std::vector<int>{1, 2}));
    }
}

TEST_F(SignalMetaData, BlobBytesFollowTheStoredBlobNotAStaleSize) {
    signal().setMetaData("blob", orq::BlobView{2, kTenBytes});
    orq::Value value;
    // The value now carries a size of 2, which is out of date once the next line stores ten bytes.
    signal().getMetaData("blob", value);
    signal().setMetaData("blob", orq::BlobView{10, kTenBytes});
    std::vector<char> bytes;
    // Trusting the size in the passed value would cut the result to two bytes. All ten are
    // expected.
    signal().getBlobMetaData("blob", value, bytes);
    EXPECT_EQ(bytes, std::vector<char>(kTenBytes, kTenBytes + 10));
}

TEST_F(SignalMetaData, MissingOrOtherKindEntriesGiveNoBlob) {
    signal().setMetaData("number", 3.0);
    // The first name has no entry and the second has one of another kind. Both must behave alike.
    for (const std::string name : {"none", "number"}) {
        SCOPED_TRACE(name);
        orq::Value value = std::int32_t(42);
        std::vector<char> bytes = {5};
        signal().getBlobMetaData(name, value, bytes);
        // The two overloads differ when there is no blob: the byte list keeps its content, while
        // the int list below is emptied.
        EXPECT_EQ(bytes, std::vector<char>{5});
        std::vector<int> ints = {5};
        signal().getBlobMetaData(name, value, ints);
        EXPECT_TRUE(ints.empty());
    }
    orq::Value value = std::int32_t(42);
    // Kind 0 reports that there is no entry, and the caller's value keeps its 42.
    EXPECT_EQ(signal().getMetaData("none", value), 0);
    EXPECT_TRUE(value == orq::Value(std::int32_t(42)));
}

TEST_F(SignalMetaData, RemovalTakesEveryEntryOfTheIdWhateverItsOwnerClass) {
    // The second signal has an entry under the same name "a", so a removal that went by name would
    // be caught.
    const SignalPtr other = make();
    signal().setMetaData("a", 1.0);
    signal().setMetaData("b", std::string("x"));
    other->setMetaData("a", 1.0);
    // Ids are unique across the owning classes, so a row naming the id under
    // another class is this signal's too.
    addEntryRow(strings::DataSet, signal().getID(), "run-side");

    signal().getImpl()->removeMetaData();

    // Searches without constraints, so any surviving row is seen whoever owns it. Four rows were
    // made and three carry this signal's id, which leaves one.
    Refs left;
    repo().findObjects(strings::MetaData, {}, left);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left.front().getPropertyInt32(strings::FK_ParentID), other->getID());
    orq::Value value;
    EXPECT_EQ(other->getMetaData("a", value), 12);
}

TEST_F(SignalMetaData, MetricsAreSetChangedAndRemovedByNaN) {
    const double nan = std::nan("");
    // NaN is also what a missing metric reads as, so it can't be stored as a value of its own.
    EXPECT_TRUE(std::isnan(signal().getMetric("m")));
    // Setting NaN on a metric that doesn't exist must not create a row.
    signal().setMetric("m", nan);
    EXPECT_TRUE(metricRowsOf(signal().getID()).empty());

    signal().setMetric("m", 1.5);
    EXPECT_EQ(signal().getMetric("m"), 1.5);
    signal().setMetric("m", -2.0);
    EXPECT_EQ(signal().getMetric("m"), -2.0);
    // The second value replaced the first in the same row.
    EXPECT_EQ(metricRowsOf(signal().getID()).size(), 1u);

    // On an existing metric NaN deletes the row, which the row count below confirms.
    signal().setMetric("m", nan);
    EXPECT_TRUE(std::isnan(signal().getMetric("m")));
    EXPECT_TRUE(metricRowsOf(signal().getID()).empty());
}

TEST_F(SignalMetaData, MetricRemovalTakesOnlyThisSignalsMetrics) {
    const SignalPtr other = make();
    signal().setMetric("a", 1.0);
    signal().setMetric("b", 2.0);
    // Same name as a metric of the first signal, with a different value, so the removal has to go
    // by signal id.
    other->setMetric("a", 3.0);

    signal().getImpl()->removeSignalMetrics();

    EXPECT_TRUE(metricRowsOf(signal().getID()).empty());
    EXPECT_TRUE(std::isnan(signal().getMetric("a")));
    EXPECT_EQ(other->getMetric("a"), 3.0);
}

}  // namespace
}  // namespace kivtest
