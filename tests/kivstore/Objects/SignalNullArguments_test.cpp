/*
 * Checks what signal and object manager members do when handed a null pointer. A table of calls
 * feeds one parameterised test, which expects the same internal error from all of them, unchanged
 * export settings and a signal that still accepts writes. The last test covers the exception to
 * that rule: setLeafInfoForCompositeSignal takes null to mean that the property keeps its value.
 */
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kivstore/Objects/SignalFixture.hpp"
#include "support/RaisedId.hpp"

namespace kivtest {
namespace {

using kiv::Signal;
namespace strings = kiv::strings;

// The name becomes the suffix of the test's name, so it may hold only characters GoogleTest
// accepts there and must be unique in the table. The call gets both the signal and the manager,
// and uses whichever it needs.
struct NullCase {
    std::string name;
    std::function<void(Signal&, kiv::ObjectManager&)> call;
};

// Makes GoogleTest print the name of a failing case, as it cannot print the stored function
// usefully.
void PrintTo(const NullCase& c, std::ostream* os) { *os << c.name; }

// The valid partner where a call takes two pointers. It lives at namespace scope, so the lambdas
// can take its address without capturing it.
const int kSeven = 7;

// Each public member that borrows a pointer, handed a null one.
const std::vector<NullCase>& nullCases() {
    // Built once, on the first call, and shared after that. A new member that refuses null needs
    // just one more entry, since the suite is generated from this table.
    static const std::vector<NullCase> cases = {
        {"SamplingMode", [](Signal& s, kiv::ObjectManager&) { s.setSamplingMode(nullptr); }},
        {"SampleTimeString", [](Signal& s, kiv::ObjectManager&) { s.setSampleTimeString(nullptr); }},
        {"CompressedTime", [](Signal& s, kiv::ObjectManager&) { s.setCompressedTime(nullptr); }},
        {"DiscreteInterval", [](Signal& s, kiv::ObjectManager&) { s.setDiscreteInterval(nullptr); }},
        {"DomainType", [](Signal& s, kiv::ObjectManager&) { s.setDomainType(nullptr); }},
        {"ExportOrderIndex", [](Signal& s, kiv::ObjectManager&) { s.setExportOrderIndex(nullptr); }},
        {"ExportSettingsDecimation", [](Signal& s, kiv::ObjectManager&) { s.setExportSettings(nullptr, &kSeven); }},
        {"ExportSettingsMaxPoints", [](Signal& s, kiv::ObjectManager&) { s.setExportSettings(&kSeven, nullptr); }},
        {"ParentSetID", [](Signal& s, kiv::ObjectManager&) { s.setParentSetID(nullptr); }},
        {"LeafBusSignal", [](Signal& s, kiv::ObjectManager&) { s.setLeafBusSignal(nullptr); }},
        {"BlockSubPath", [](Signal& s, kiv::ObjectManager&) { s.setBlockSubPath(nullptr); }},
        {"DimMode", [](Signal& s, kiv::ObjectManager&) { s.setDimMode(nullptr); }},
        {"SampleTimeContinuity", [](Signal& s, kiv::ObjectManager&) { s.setSampleTimeContinuity(nullptr); }},
        {"Complexity", [](Signal& s, kiv::ObjectManager&) { s.setComplexity(nullptr); }},
        {"ComplexCoordSystem", [](Signal& s, kiv::ObjectManager&) { s.setComplexCoordSystem(nullptr); }},
        {"DuplicateTimes", [](Signal& s, kiv::ObjectManager&) { s.calculateHasDuplicateTimes(nullptr, 3); }},
        {"LineStyle", [](Signal& s, kiv::ObjectManager&) { s.setLineStyle(nullptr); }},
        {"HideInKIV", [](Signal& s, kiv::ObjectManager&) { s.setHideInKIV(nullptr); }},
        {"WorkerSignalID", [](Signal& s, kiv::ObjectManager&) { s.setWorkerSignalID(nullptr); }},
        {"InstrumentedSignalUUID", [](Signal& s, kiv::ObjectManager&) { s.setInstrumentedSignalUUID(nullptr); }},
        {"SamplingModeInBulkUpdate",
         [](Signal& s, kiv::ObjectManager&) {
             // The error leaves this bulk update open; the commit in the test body closes it.
             s.beginBulkPropertyUpdate();
             s.setSamplingMode(nullptr);
         }},
        {"BulkUpdateOfNoObject", [](Signal&, kiv::ObjectManager& m) { m.beginBulkPropertyUpdate(nullptr); }},
        {"BulkWriteToNoObject",
         [](Signal&, kiv::ObjectManager& m) { m.setPropertyWithBulkSupport(nullptr, strings::ExportOrderIndex, &kSeven); }},
    };
    return cases;
}

class SignalNullArguments : public SignalTest, public ::testing::WithParamInterface<NullCase> {};

// Runs once for each table entry, on a newly made signal, so a case cannot disturb the next one.
TEST_P(SignalNullArguments, NullPointerIsRefusedAndWritesNothing) {
    SignalPtr signal = make();
    // Read before the call because two cases pass one null and one valid pointer to 7. If the
    // valid half were written before the null was refused, one of these values would change.
    const int decimation = signal->getDecimation();
    const int maxPoints = signal->getMaxPoints();
    EXPECT_EQ(raisedId([&] { GetParam().call(*signal, repo()); }), "kivstore:kvr:InternalError");

    // Ends the update that a bulk case left open and flushes anything it had queued, so the reads
    // below would show a stray write. In the other cases no update is open here, and the call has
    // to be harmless.
    signal->commitBulkPropertyUpdate();
    EXPECT_EQ(signal->getDecimation(), decimation);
    EXPECT_EQ(signal->getMaxPoints(), maxPoints);
    // The signal stays usable.
    const std::string mode = "FRAME_BASED";
    signal->setSamplingMode(&mode);
    EXPECT_EQ(signal->getSamplingMode(), mode);
}

// The generator replaces GoogleTest's numeric suffix with the case name, so a single case can be
// picked by a filter.
INSTANTIATE_TEST_SUITE_P(Members, SignalNullArguments, ::testing::ValuesIn(nullCases()),
                         [](const ::testing::TestParamInfo<NullCase>& info) { return info.param.name; });

using SignalLeafInfo = SignalTest;

// Sets all four properties first, then changes one at a time, so a null that reset its property to
// a default would show up.
TEST_F(SignalLeafInfo, NullPointerLeavesItsPropertyAsItIs) {
    SignalPtr holder = make();
    SignalPtr leaf = make();
    const int elemSize = 8;
    const int recordSize = 16;
    const int offset = 4;
    const int holderID = holder->getID();
    leaf->setLeafInfoForCompositeSignal(&elemSize, &recordSize, &offset, &holderID);

    const int otherOffset = 12;
    // Only the offset is given: it moves from 4 to 12, while the element size 8, the record size
    // 16 and the holder id must stay.
    leaf->setLeafInfoForCompositeSignal(nullptr, nullptr, &otherOffset, nullptr);
    EXPECT_EQ(getInt(*leaf, strings::ObservedElemSize), elemSize);
    EXPECT_EQ(getInt(*leaf, strings::CompositeDataSize), recordSize);
    EXPECT_EQ(getInt(*leaf, strings::CompositeSigByteOffset), otherOffset);
    EXPECT_EQ(leaf->getIdOfSignalWhoHasMyData(), holderID);

    // The record size serves here merely as a different valid number: the element size goes from 8
    // to 16 and the offset stays 12.
    leaf->setLeafInfoForCompositeSignal(&recordSize, nullptr, nullptr, nullptr);
    EXPECT_EQ(getInt(*leaf, strings::ObservedElemSize), recordSize);
    EXPECT_EQ(getInt(*leaf, strings::CompositeSigByteOffset), otherOffset);
}

}  // namespace
}  // namespace kivtest
