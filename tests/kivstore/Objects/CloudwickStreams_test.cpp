/*
 * Exercises the CloudwickAPI stream calls end to end: a stream is created, samples and metadata
 * are added, changed or deleted through its text id, and the outcome is checked by reading back or
 * by querying the repository rows. Stream records lead to signals, and signals lead to the service
 * run that owns them, so most structural checks follow that chain by id. Row queries share one
 * result list in the fixture, and a new query empties the previous one. Refused calls are checked
 * twice where data could be half written: once for the raised id and once for the samples left in
 * the stream.
 */
#include <gtest/gtest.h>

#include <boost/ptr_container/ptr_vector.hpp>
#include <boost/shared_ptr.hpp>
#include <cmath>
#include <limits>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "kivstore/ObjectManager/ObjectManager.hpp"
#include "kivstore/ObjectManager/ObjectRef.hpp"
#include "kivstore/Objects/CloudwickAPI.hpp"
#include "kivstore/Objects/Set.hpp"
#include "kivstore/Objects/Signal.hpp"
#include "kivstore/core/KIVInstance.hpp"
#include "kivstore/core/KivStrings.hpp"
#include "kivstore/datatypes/DataTypeUtil.hpp"
#include "support/RaisedId.hpp"
#include "support/RepositoryEnv.hpp"

namespace kivtest {
namespace {

using cloud_wick::CloudwickAPI;
using cloud_wick::DataPoints;
namespace strings = kiv::strings;
using Refs = boost::ptr_vector<kiv::ObjectRef>;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Streams live in the main repository of the calling thread.
class CloudwickStreams : public RepositoryEnv {
protected:
    // Asks for the manager on every call instead of keeping a pointer, with the same two empty
    // strings throughout, so the fixture and its helpers look at one repository.
    kiv::ObjectManager& main() {
        return *kiv::KIVInstance::getInstance()->getObjectManager(std::string(), std::string());
    }

    // Static because createStream takes no manager: the API finds the repository itself, which is
    // why the row checks must go through main().
    static std::string doubleStream(std::uint64_t channels) {
        return CloudwickAPI::createStream(cloud_wick::StreamDataType::Double, channels);
    }

    // The objects of a class meeting the conditions, ascending id.
    Refs& rows(const std::string& className, const std::vector<kiv::FindConstraint>& conditions = {}) {
        // The result list is a member, so a reference returned earlier shows the newest query
        // after this line. Finish with one result, or copy what is needed out of it, before asking
        // for the next.
        found_.clear();
        main().findObjects(className, conditions, found_);
        return found_;
    }
    // An equality condition on one property; several of them in one rows() call must hold
    // together, as in the search for a metadata entry by stream and name.
    static kiv::FindConstraint is(const std::string& property, const orq::ConstValue& value) {
        return kiv::FindConstraint(property, value, orq::MatchEqual);
    }

    // The signal ids of the stream's records, in record order.
    std::vector<int> channelIDs(const std::string& stream) {
        // Copying the ids into a vector of their own lets callers compare two streams or query
        // again, which the shared result list would not survive.
        std::vector<int> ids;
        for (kiv::ObjectRef& r : rows(strings::CloudwickSignals, {is(strings::StreamUUID, stream)}))
            ids.push_back(r.getPropertyInt32(strings::FK_SignalID));
        return ids;
    }
    // Reads the run ids out of the CloudwickRuns rows, not out of the runs themselves. A run that
    // has been removed therefore still counts here as long as its row exists, and the last element
    // belongs to the newest row.
    std::vector<int> serviceRunIDs() {
        std::vector<int> ids;
        for (kiv::ObjectRef& r : rows(strings::CloudwickRuns)) ids.push_back(r.getPropertyInt32(strings::FK_SetID));
        return ids;
    }
    boost::shared_ptr<kiv::Signal> signal(int id) {
        boost::shared_ptr<kiv::Signal> s;
        // EXPECT_TRUE is used because the ASSERT macros need a function returning void. A failed
        // lookup is recorded as a test failure, yet the pointer is still handed to the caller.
        EXPECT_TRUE(kiv::Signal::lookupSignal(id, s, main()));
        return s;
    }

    static DataPoints readAll(const std::string& stream) {
        DataPoints out;
        // The bounds are finite but far outside the times used in these tests, which run from 0 to
        // 7, so the range cuts nothing off.
        CloudwickAPI::getDataFromStream(stream, -1e300, 1e300, -1, -1, out);
        return out;
    }

    // A two-channel stream holding times 1, 2, 3 with values (t, 10 t).
    static std::string threeSamples() {
        const std::string stream = doubleStream(2);
        // Values differ by channel as well as by time, so swapped channels or swapped samples
        // would both show in a comparison.
        CloudwickAPI::addDataToStream(stream, {{1, {1, 10}}, {2, {2, 20}}, {3, {3, 30}}});
        return stream;
    }

private:
    Refs found_;
};

// Creates two streams before looking at anything, so that a second run made for the second stream
// would be noticed.
TEST_F(CloudwickStreams, StreamsAreDoubleSignalsOfOneServiceRunInCreationOrder) {
    const std::string first = doubleStream(3);
    const std::string second = doubleStream(2);

    const std::vector<int> channels = channelIDs(first);
    ASSERT_EQ(channels.size(), 3u);
    // The ids come in record order, so rising signal ids mean that channel 0 was made first, then
    // 1, then 2.
    EXPECT_LT(channels[0], channels[1]);
    EXPECT_LT(channels[1], channels[2]);
    EXPECT_EQ(channelIDs(second).size(), 2u);

    const std::vector<int> runs = serviceRunIDs();
    // Two streams but one row: the second stream took over the run made for the first.
    ASSERT_EQ(runs.size(), 1u);
    for (const std::string& stream : {first, second}) {
        for (const int id : channelIDs(stream)) {
            boost::shared_ptr<kiv::Signal> s = signal(id);
            EXPECT_TRUE(s->isDouble());
            // Ties both streams' signals to that single run; the count of rows alone would not
            // show where the signals were put.
            EXPECT_EQ(s->getImplObjectRef()->getPropertyInt32(strings::FK_SetID), runs[0]);
        }
    }
}

// Checks the usual 8-4-4-4-12 layout of a UUID: 32 hexadecimal digits and dashes at positions 8,
// 13, 18 and 23, which makes 36 characters.
TEST_F(CloudwickStreams, StreamIdIsRandomVersion4Text) {
    const std::string id = doubleStream(1);
    ASSERT_EQ(id.size(), 36u);
    for (std::size_t i = 0; i < id.size(); ++i) {
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            EXPECT_EQ(id[i], '-') << i;
        } else {
            // Upper-case digits would fail here, since the id is expected in lower case.
            EXPECT_NE(std::string("0123456789abcdef").find(id[i]), std::string::npos) << i;
        }
    }
    // Position 14 opens the third group and carries the version. Position 19 opens the fourth,
    // where the two top bits are 10 in binary, leaving 8, 9, a or b as its digit.
    EXPECT_EQ(id[14], '4');
    EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos);
    // A second stream must get different text, which a constant of the right shape would fail.
    EXPECT_NE(doubleStream(1), id);
}

TEST_F(CloudwickStreams, StreamWithoutChannelsStillGetsAnIdAndTheServiceRun) {
    const std::string id = doubleStream(0);
    EXPECT_EQ(id.size(), 36u);
    // With zero channels no record links the id to a signal, so reading finds nothing to walk and
    // returns an empty list without raising.
    EXPECT_TRUE(channelIDs(id).empty());
    EXPECT_EQ(serviceRunIDs().size(), 1u);
    EXPECT_TRUE(readAll(id).empty());
}

// What happens to the service run before the next stream is made.
struct ServiceRunCase {
    // Label of the case, used when GoogleTest prints the parameter.
    const char* what;
    // Changes the first run between the creation of two streams. A plain function pointer is
    // enough because the lambdas below capture nothing.
    void (*spoil)(kiv::ObjectManager& manager, int runID);
    // True when the stream made after the change is expected to bring a second run.
    bool newRun;
};

// GoogleTest finds this overload through the argument's namespace and prints the label; without it
// a failing case would be shown as raw bytes.
void PrintTo(const ServiceRunCase& c, std::ostream* os) { *os << c.what; }

// CloudwickStreams already brings the test base class, so the parameter comes in through
// WithParamInterface; TestWithParam would add a second base of that kind.
class CloudwickServiceRuns : public CloudwickStreams, public ::testing::WithParamInterface<ServiceRunCase> {};

// Makes a stream, changes its run, makes another stream and then follows the new stream's channel
// to the run it was put in.
TEST_P(CloudwickServiceRuns, NewRunOnlyWhenTheNewestIsNoLongerShown) {
    const ServiceRunCase& c = GetParam();
    doubleStream(1);
    const int firstRun = serviceRunIDs().at(0);
    c.spoil(main(), firstRun);
    const std::string next = doubleStream(1);
    const std::vector<int> runs = serviceRunIDs();
    // Rows are counted, not living runs. Even in the case where the run object is removed its row
    // stays, so two rows are expected there as well.
    ASSERT_EQ(runs.size(), c.newRun ? 2u : 1u);
    // From stream id to its first channel's signal, and from that signal to the run that owns it.
    const int used = signal(channelIDs(next).at(0))->getImplObjectRef()->getPropertyInt32(strings::FK_SetID);
    EXPECT_EQ(used, runs.back());
    // With the run still shown there is no replacement whose reuse could be checked.
    if (!c.newRun) return;
    EXPECT_NE(runs.back(), firstRun);
    // The newest shown run is kept from then on.
    const std::string third = doubleStream(1);
    // A third stream after the replacement must not add a third row: the search settles on the
    // newest run and does not stumble over the older, changed one.
    EXPECT_EQ(serviceRunIDs().size(), 2u);
    EXPECT_EQ(signal(channelIDs(third).at(0))->getImplObjectRef()->getPropertyInt32(strings::FK_SetID), runs.back());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CloudwickServiceRuns,
    ::testing::Values(
        ServiceRunCase{"still shown", [](kiv::ObjectManager&, int) {}, false},
        ServiceRunCase{"hidden",
                       [](kiv::ObjectManager& m, int id) {
                           // Visible works against its name: the value 1 hides the run.
                           m.findObject(id, strings::DataSet)->setPropertyInt32(strings::Visible, 1);
                       },
                       true},
        ServiceRunCase{"marked for delete",
                       [](kiv::ObjectManager& m, int id) {
                           m.findObject(id, strings::DataSet)->setPropertyInt32(strings::MarkedForDelete, 1);
                       },
                       true},
        ServiceRunCase{"gone", [](kiv::ObjectManager& m, int id) { m.removeObject(id, strings::DataSet); }, true}));

TEST_F(CloudwickStreams, SamplesReadBackInChannelOrderWithinTheRange) {
    const std::string stream = threeSamples();
    EXPECT_EQ(readAll(stream), (DataPoints{{1, {1, 10}}, {2, {2, 20}}, {3, {3, 30}}}));

    DataPoints inner;
    // Of the times 1, 2 and 3 only 2 lies between 1.5 and 2.5.
    CloudwickAPI::getDataFromStream(stream, 1.5, 2.5, 0, 0, inner);
    EXPECT_EQ(inner, (DataPoints{{2, {2, 20}}}));

    // Reads append; a range without samples leaves the list as it was.
    DataPoints kept{{-1, {7}}};
    // The first range begins after the last sample; the second, 1.2 to 1.8, falls between two
    // samples. Both must leave the entry at time -1 alone.
    CloudwickAPI::getDataFromStream(stream, 4, 10, 0, 0, kept);
    CloudwickAPI::getDataFromStream(stream, 1.2, 1.8, 0, 0, kept);
    EXPECT_EQ(kept, (DataPoints{{-1, {7}}}));
}

// The rule is uneven: a sample with more values than channels is cut to the channel count, one
// with fewer is an error.
TEST_F(CloudwickStreams, ExtraValuesAreIgnoredAndMissingOnesRefused) {
    const std::string stream = doubleStream(2);
    CloudwickAPI::addDataToStream(stream, {{1, {1, 10, 100}}});
    // The sample at time 2 is complete and stands before the short one at time 3. It must not be
    // stored either, so the whole batch has to be checked before anything is written.
    EXPECT_EQ(raisedId([&] {
                  CloudwickAPI::addDataToStream(stream, {{2, {2, 20}}, {3, {3}}});
              }),
              "kivstore:kvr:InvalidData");
    DataPoints update{{1, {5}}};
    EXPECT_EQ(raisedId([&] { CloudwickAPI::updateDataInStream(stream, update); }), "kivstore:kvr:InvalidData");
    // What remains is the first sample without its third value 100, and with neither the batch nor
    // the short update applied.
    EXPECT_EQ(readAll(stream), (DataPoints{{1, {1, 10}}}));
}

// Enumeration values are kept as int32, so the doubles handed in are converted on the way; this
// pins the result for fractions, values out of range and values that are not finite.
TEST_F(CloudwickStreams, EnumerationStreamStoresSaturatedInt32) {
    long enumType = 0;
    // The id of the new type comes back through the last argument and is what createEnumStream
    // needs.
    kiv::DataTypeUtil::createEnumDataType("Gear", {{1, "Low"}, {2, "High"}}, "int32", main(), enumType);
    const std::string stream = CloudwickAPI::createEnumStream(enumType, 1);
    ASSERT_TRUE(signal(channelIDs(stream).at(0))->isEnum());
    // Fractions are cut towards zero: 2.9 gives 2 and -2.9 gives -2. Finite values beyond the
    // range stop at the nearest end, 3e9 at 2147483647 and -3e9 at -2147483648. NaN and both
    // infinities give -2147483648, so positive infinity does not end up at the top as 3e9 does.
    const std::vector<double> given{2.9, -2.9, 3e9, kNaN, -3e9, kInf, -kInf, 2147483647.5};
    const std::vector<double> stored{
        2, -2, 2147483647, -2147483648.0, -2147483648.0, -2147483648.0, -2147483648.0, 2147483647};
    DataPoints samples;
    // The index doubles as the sample time, so samples read back in time order line up with the
    // expected list.
    for (std::size_t i = 0; i < given.size(); ++i) samples.push_back({double(i), {given[i]}});
    CloudwickAPI::addDataToStream(stream, samples);
    const DataPoints read = readAll(stream);
    ASSERT_EQ(read.size(), stored.size());
    for (std::size_t i = 0; i < stored.size(); ++i) EXPECT_EQ(read[i].second, std::vector<double>{stored[i]}) << i;
}

TEST_F(CloudwickStreams, UpdateReplacesTheValuesAtTheGivenTimes) {
    const std::string stream = threeSamples();
    // The times are given as 3, then 1, so an update need not be sorted; the sample at 2 is not
    // named and keeps its values.
    DataPoints update{{3, {-3, -30}}, {1, {-1, -10}}};
    CloudwickAPI::updateDataInStream(stream, update);
    EXPECT_EQ(readAll(stream), (DataPoints{{1, {-1, -10}}, {2, {2, 20}}, {3, {-3, -30}}}));
}

TEST_F(CloudwickStreams, RefusedUpdateLeavesTheStreamAsItWas) {
    const std::string stream = threeSamples();
    // Time 1 exists and 2.5 does not. The update must fail as a whole, and the sample at 1 must
    // still read (1, 10) although it came first in the list.
    DataPoints update{{1, {-1, -10}}, {2.5, {0, 0}}};
    EXPECT_EQ(raisedId([&] { CloudwickAPI::updateDataInStream(stream, update); }),
              "kivstore:cloud_wick:NoDataPointsAtTimeValue");
    EXPECT_EQ(readAll(stream), (DataPoints{{1, {1, 10}}, {2, {2, 20}}, {3, {3, 30}}}));

    const std::string empty = doubleStream(2);
    // A stream without any samples raises an id of its own, different from the one for a time
    // missing among existing samples.
    DataPoints any{{1, {0, 0}}};
    EXPECT_EQ(raisedId([&] { CloudwickAPI::updateDataInStream(empty, any); }),
              "kivstore:cloud_wick:NoDataPointsForStream");
}

TEST_F(CloudwickStreams, DeleteRemovesTheSamplesAtTheTimes) {
    const std::string stream = threeSamples();
    CloudwickAPI::deleteDataInStream(stream, {2});
    EXPECT_EQ(readAll(stream), (DataPoints{{1, {1, 10}}, {3, {3, 30}}}));
    // The time was deleted a moment ago, so repeating the call counts as naming a time without a
    // sample.
    EXPECT_EQ(raisedId([&] { CloudwickAPI::deleteDataInStream(stream, {2}); }),
              "kivstore:cloud_wick:NoDataPointsAtTimeValue");
}

// The id is well formed but was not returned by any createStream call here. Another stream is
// filled first so that the repository is not simply empty.
TEST_F(CloudwickStreams, UnknownStreamIsNoErrorAndItsMetaDataIsStillWritten) {
    threeSamples();
    const std::string unknown = "00000000-0000-4000-8000-000000000000";
    DataPoints update{{1, {0, 0}}};
    // One lambda holds the three calls, so an error from any of them would show up in place of
    // kNothingRaised.
    EXPECT_EQ(raisedId([&] {
                  CloudwickAPI::addDataToStream(unknown, {{1, {1}}});
                  CloudwickAPI::updateDataInStream(unknown, update);
                  CloudwickAPI::deleteDataInStream(unknown, {1});
              }),
              kNothingRaised);
    EXPECT_TRUE(readAll(unknown).empty());
    CloudwickAPI::setDoubleMetaDataForStream(unknown, "rate", 2);
    // The metadata entry is stored under the id as given, with no check that a stream of that id
    // exists.
    EXPECT_EQ(rows(strings::CloudwickMetaData, {is(strings::StreamUUID, unknown)}).size(), 1u);
}

TEST_F(CloudwickStreams, StreamWhoseSignalIsGoneRaisesNoSuchSignal) {
    const std::string stream = threeSamples();
    // Takes away the signal of the second channel only. Reading and adding must then raise, not
    // carry on with the one channel left.
    main().removeObject(channelIDs(stream).at(1), strings::Signal);
    EXPECT_EQ(raisedId([&] { readAll(stream); }), "kivstore:kvr:NoSuchSignal");
    EXPECT_EQ(raisedId([&] { CloudwickAPI::addDataToStream(stream, {{4, {4, 40}}}); }), "kivstore:kvr:NoSuchSignal");
}

// The first write decides whether an entry is text or number; a later write of the other kind does
// not convert it.
TEST_F(CloudwickStreams, EntryKeepsTheKindItWasMadeWith) {
    const std::string stream = doubleStream(1);
    CloudwickAPI::setStringMetaDataForStream(stream, "unit", "volt");
    CloudwickAPI::setDoubleMetaDataForStream(stream, "unit", 4.5);
    CloudwickAPI::setDoubleMetaDataForStream(stream, "rate", 1);
    CloudwickAPI::setDoubleMetaDataForStream(stream, "rate", 2);
    // The entry is numeric by now, so this text does not appear among the texts below and the
    // number 2 stays.
    CloudwickAPI::setStringMetaDataForStream(stream, "rate", "ignored");

    // The reference points at the fixture's shared list, so it is used up before anything calls
    // rows() again.
    Refs& unit = rows(strings::CloudwickMetaData, {is(strings::StreamUUID, stream), is(strings::Name, "unit")});
    ASSERT_EQ(unit.size(), 1u);
    // The type stays that of the text entry although the number 4.5 has been stored beside it.
    // That is why "unit" is listed below with its old text and is absent from the numbers.
    EXPECT_EQ(unit[0].getPropertyInt32(strings::Type), 0);
    EXPECT_EQ(unit[0].getPropertyReal64(strings::FloatValue), 4.5);

    // Reads append to what the lists hold.
    std::vector<std::pair<std::string, std::string>> texts{{"kept", "x"}};
    std::vector<std::pair<std::string, double>> numbers{{"kept", 0}};
    CloudwickAPI::getMetaDataForStream(stream, texts, numbers);
    EXPECT_EQ(texts, (std::vector<std::pair<std::string, std::string>>{{"kept", "x"}, {"unit", "volt"}}));
    EXPECT_EQ(numbers, (std::vector<std::pair<std::string, double>>{{"kept", 0}, {"rate", 2}}));
}

}  // namespace
}  // namespace kivtest
