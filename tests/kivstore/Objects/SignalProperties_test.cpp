/*
 * Checks that signal properties come back as they were written, and the rules for those that are
 * converted, derived or delayed on the way. A table pairs a write with a check for the plain
 * properties, each on a new signal. Separate tests cover data type references, flags stored as
 * integers, the lower-cased alignment method and the duplicate-times state, which starts at -1 for
 * unknown and may be settled by a read. The last test fixes when a bulk update reads the caller's
 * values.
 */
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kivstore/Objects/SignalFixture.hpp"

namespace kivtest {
namespace {

using kiv::Signal;
namespace strings = kiv::strings;

using SignalProperties = SignalTest;

// Several checks also read the stored integer through getInt, or the object reference directly, so
// that a setter and getter sharing the same mistake would not pass unnoticed.
TEST_F(SignalProperties, PlainPropertiesReadBackWhatWasWritten) {
    // The write and the check are separate functions run on the same signal, so an entry may use a
    // different route for each, such as a raw property write followed by the typed getter.
    struct Case {
        const char* what;
        std::function<void(Signal&)> write;
        std::function<void(Signal&)> check;
    };
    // The setters take pointers, so the values are named variables here. The lambdas capture them
    // by reference, which is valid because the loop runs while they are still in scope.
    const std::string sampling = "FRAME_BASED";
    const std::u16string sampleTime = u"0.01";
    const double interval = 0.25;
    const std::string domain = "time";
    const int exportOrder = 9;
    const int decimation = 3;
    const int maxPoints = 500;
    const std::u16string leafBus = u"bus.a.b";
    const std::vector<Case> cases = {
        {"sampling mode", [&](Signal& s) { s.setSamplingMode(&sampling); },
         [&](Signal& s) { EXPECT_EQ(s.getSamplingMode(), sampling); }},
        {"sample time", [&](Signal& s) { s.setSampleTimeString(&sampleTime); },
         [&](Signal& s) { EXPECT_EQ(s.getSampleTimeString(), sampleTime); }},
        {"discrete interval", [&](Signal& s) { s.setDiscreteInterval(&interval); },
         [&](Signal& s) {
             // This getter answers through a reference. The starting 0 differs from the 0.25
             // written, so a call that left it alone would fail.
             double out = 0;
             s.getDiscreteInterval(out);
             EXPECT_EQ(out, interval);
         }},
        {"domain type", [&](Signal& s) { s.setDomainType(&domain); },
         [&](Signal& s) { EXPECT_EQ(s.getDomainType(), domain); }},
        {"top-level element", [](Signal& s) { s.setIsTopLevelElement(true); },
         [](Signal& s) {
             EXPECT_TRUE(s.getIsTopLevelElement());
             EXPECT_EQ(getInt(s, strings::IsTopLevelElement), 1);
         }},
        {"order index", [](Signal& s) { s.setOrderIndex(12); }, [](Signal& s) { EXPECT_EQ(s.getOrderIndex(), 12); }},
        {"export order index", [&](Signal& s) { s.setExportOrderIndex(&exportOrder); },
         [&](Signal& s) { EXPECT_EQ(s.getExportOrderIndex(), exportOrder); }},
        {"export settings", [&](Signal& s) { s.setExportSettings(&decimation, &maxPoints); },
         [&](Signal& s) {
             EXPECT_EQ(s.getDecimation(), decimation);
             EXPECT_EQ(s.getMaxPoints(), maxPoints);
         }},
        {"fixed increment", [](Signal& s) { s.setFixedIncr(0.5); }, [](Signal& s) { EXPECT_EQ(s.getFixedIncr(), 0.5); }},
        {"observed element size", [](Signal& s) { s.setObservedElemSize(16); },
         [](Signal& s) { EXPECT_EQ(getInt(s, strings::ObservedElemSize), 16); }},
        {"duplicate times", [](Signal& s) { s.setHasDuplicateTimes(true); },
         [](Signal& s) { EXPECT_TRUE(s.getHasDuplicateTimes()); }},
        {"no duplicate times", [](Signal& s) { s.setHasDuplicateTimes(false); },
         [](Signal& s) { EXPECT_FALSE(s.getHasDuplicateTimes()); }},
        {"instance id", [](Signal& s) { s.setInstanceID(77); },
         [](Signal& s) { EXPECT_EQ(s.getImplObjectRef()->getPropertyInt64(strings::InstanceID), 77); }},
        {"lazy import", [](Signal& s) { s.setLazyImport(true); }, [](Signal& s) { EXPECT_TRUE(s.getLazyImport()); }},
        {"thinning", [](Signal& s) { s.setSignalSupportsThinning(false); },
         [](Signal& s) { EXPECT_FALSE(s.getSignalSupportsThinning()); }},
        {"hidden block", [](Signal& s) { s.setIsHiddenBlock(true); }, [](Signal& s) { EXPECT_TRUE(s.getIsHiddenBlock()); }},
        {"deinterleaved cache state", [](Signal& s) { s.setDeinterleavedCacheState(Signal::CACHE_COMPLETE); },
         [](Signal& s) { EXPECT_EQ(s.getDeinterleavedCacheState(), Signal::CACHE_COMPLETE); }},
        {"leaf bus signal", [&](Signal& s) { s.setLeafBusSignal(&leafBus); },
         [&](Signal& s) { EXPECT_EQ(s.getLeafBusSignal(), leafBus); }},
        {"units checksum", [](Signal& s) { setInt(s, strings::UnitsChecksum, -5); },
         [](Signal& s) { EXPECT_EQ(s.getUnitsChecksum(), -5); }},
        {"aligned by", [](Signal& s) { s.getImplObjectRef()->setPropertyUString(strings::AlignedBy, u"name"); },
         [](Signal& s) { EXPECT_EQ(s.getImpl()->getAlignedBy(), u"name"); }},
        {"range at normalisation",
         [](Signal& s) {
             // The two bounds are written as separate properties but read back as one pair,
             // minimum first; unequal values reveal a swap.
             s.getImplObjectRef()->setPropertyReal64(strings::MinValueAtTimeOfNormalization, -2.0);
             s.getImplObjectRef()->setPropertyReal64(strings::MaxValueAtTimeOfNormalization, 3.0);
         },
         [](Signal& s) { EXPECT_EQ(s.getMinMaxValuesAtTimeOfNormalization(), std::make_pair(-2.0, 3.0)); }},
        {"time metadata mode none", [](Signal& s) { s.getImplObjectRef()->setPropertyUString(strings::TmMode, u"none"); },
         [](Signal& s) { EXPECT_TRUE(s.owningAppVariantSupportsComplex()); }},
        {"time metadata mode other", [](Signal& s) { s.getImplObjectRef()->setPropertyUString(strings::TmMode, u"x"); },
         [](Signal& s) { EXPECT_FALSE(s.owningAppVariantSupportsComplex()); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new signal for each case keeps one property's write from influencing another's check.
        SignalPtr s = make();
        c.write(*s);
        c.check(*s);
    }
}

// Uses two distinct rows, so storing both references in one place, or swapping them, would give
// the wrong object id.
TEST_F(SignalProperties, DataTypeAndSourceDataTypeReferToTheirOwnRows) {
    SignalPtr s = make();
    std::unique_ptr<kiv::ObjectRef> own;
    std::unique_ptr<kiv::ObjectRef> source;
    // Both rows are created and filled inside one transaction, and the references are declared
    // outside it because the checks need them afterwards.
    inTransaction(repo(), [&] {
        own = repo().createObject(strings::DataType, false);
        own->setPropertyStdString(strings::Classification, "int8");
        source = repo().createObject(strings::DataType, false);
        source->setPropertyStdString(strings::Classification, "fixed-point");
    });
    // A new signal refers to no source data type, and the getter says so with an empty pointer,
    // not an error.
    EXPECT_FALSE(s->getImpl()->getSourceDataType());
    s->setDataType(*own);
    s->setSourceDataType(*source);
    ASSERT_TRUE(s->getDataType());
    EXPECT_EQ(s->getDataType()->getObjectID(), own->getObjectID());
    ASSERT_TRUE(s->getImpl()->getSourceDataType());
    EXPECT_EQ(s->getImpl()->getSourceDataType()->getObjectID(), source->getObjectID());
}

// Covers -1 and 7 as well as 1, so a getter that compared with 1 would fail. The duplicate-times
// property differs, as its -1 means unknown.
TEST_F(SignalProperties, BooleansReadTrueForAnyValueButZero) {
    SignalPtr s = make();
    for (const std::int32_t stored : {1, -1, 7}) {
        setInt(*s, strings::IsTopLevelElement, stored);
        setInt(*s, strings::LazyImport, stored);
        EXPECT_TRUE(s->getIsTopLevelElement()) << stored;
        EXPECT_TRUE(s->getLazyImport()) << stored;
    }
}

// The implementation's setter takes a start and an increment, the signal's own only an increment.
// After the second write the start must still be 4 while the increment goes from 0.5 to 0.25.
TEST_F(SignalProperties, CompressedTimeThroughTheSignalWritesOnlyTheIncrement) {
    SignalPtr s = make();
    const double start = 4.0;
    const double increment = 0.5;
    s->getImpl()->setCompressedTime(&start, &increment);
    const double next = 0.25;
    s->setCompressedTime(&next);
    double readStart = 0;
    double readIncrement = 0;
    s->getCompressedTime(readStart, readIncrement);
    EXPECT_EQ(readStart, start);
    EXPECT_EQ(readIncrement, next);
}

// A signal that was never given a method reports "union". The written "Intersection" comes back
// with a small first letter, so callers have to compare with the lower-case form.
TEST_F(SignalProperties, TimeAlignmentMethodIsStoredLowerCased) {
    SignalPtr s = make();
    EXPECT_EQ(s->getTimeAlignmentMethod(), "union");
    s->setTimeAlignmentMethod("Intersection");
    EXPECT_EQ(s->getTimeAlignmentMethod(), "intersection");
}

// Compares neighbours in the block: {0, 1, 1, 2} has an equal pair and stores 1. NaN equals
// nothing, itself included, so {0, NaN, NaN, 1} has none. A block without a pair leaves the
// property at -1 instead of storing 0.
TEST_F(SignalProperties, DuplicateTimesOfABlockAreFoundByEqualNeighbours) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* what;
        std::vector<double> times;
        std::int32_t stored;  // HasDuplicateTimes afterwards, from -1
    };
    const std::vector<Case> cases = {
        {"equal pair inside", {0, 1, 1, 2}, 1},
        {"equal first pair", {3, 3}, 1},
        {"pairs with NaN are skipped", {0, nan, nan, 1}, -1},
        {"rising times", {0, 1, 2}, -1},
        {"single time", {5}, -1},
        {"no times", {}, -1},
    };
    for (const Case& c : cases) {
        SignalPtr s = make();
        s->calculateHasDuplicateTimes(c.times.data(), c.times.size());
        EXPECT_EQ(getInt(*s, strings::HasDuplicateTimes), c.stored) << c.what;

        // Without setting the property the finding goes to the caller.
        SignalPtr other = make();
        bool found = false;
        // The third argument switches off the write and the fourth receives the finding, so the
        // property must still read -1 below even when a pair was found.
        other->getImpl()->calculateHasDuplicateTimes(c.times.data(), c.times.size(), false, &found);
        EXPECT_EQ(found, c.stored == 1) << c.what;
        EXPECT_EQ(getInt(*other, strings::HasDuplicateTimes), -1) << c.what;
    }
}

// The getter is not a pure read here: meeting -1 it works out the answer, returns false and stores
// 0, so the state is known from then on.
TEST_F(SignalProperties, UnknownDuplicateTimesOfASignalWithoutSamplesAreStoredAsNone) {
    SignalPtr s = make();
    ASSERT_EQ(getInt(*s, strings::HasDuplicateTimes), -1);
    EXPECT_FALSE(s->getHasDuplicateTimes());
    EXPECT_EQ(getInt(*s, strings::HasDuplicateTimes), 0);
}

// The chunk row is linked to the signal but holds no time data, a state between having no chunks
// and having samples. Settling the unknown state must cope with it without raising an error.
TEST_F(SignalProperties, UnknownDuplicateTimesOfAChunkWithoutPartsAreStoredAsNone) {
    SignalPtr s = make();
    inTransaction(repo(), [&] {
        std::unique_ptr<kiv::ObjectRef> chunk = repo().createObject(strings::Chunk, false);
        // This link is what makes the chunk belong to the signal; without it the test would repeat
        // the one above.
        chunk->setPropertyObject(strings::Signal, *s->getImplObjectRef());
    });
    // The getter runs for its side effect, and the stored 0 is checked on the next line.
    EXPECT_EQ(raisedId([&] { s->getHasDuplicateTimes(); }), kNothingRaised);
    EXPECT_EQ(getInt(*s, strings::HasDuplicateTimes), 0);
}

// During a bulk update the setter keeps the pointers, not the values: 2 and 10 are passed, but 4
// and 40 are stored because the variables changed before the commit. The variables must therefore
// stay alive until the commit, unlike in a plain set.
TEST_F(SignalProperties, BulkUpdateTakesTheValuesThePointersShowAtTheCommit) {
    SignalPtr s = make();
    int decimation = 2;
    int maxPoints = 10;
    s->beginBulkPropertyUpdate();
    s->setExportSettings(&decimation, &maxPoints);
    decimation = 4;
    maxPoints = 40;
    s->commitBulkPropertyUpdate();
    EXPECT_EQ(s->getDecimation(), 4);
    EXPECT_EQ(s->getMaxPoints(), 40);
}

}  // namespace
}  // namespace kivtest
