/*
 * Builds a session of three runs, saves it at several compressions and checks the packages with
 * outside tools, by loading them into the same repository, and by loading them in another process.
 * makeRuns() creates the session, and dumpRuns() turns runs into text free of ids, so that
 * originals and loaded copies can be compared as strings. Tests that load ask loadingBuilt() first
 * and skip themselves if it says no. The two disabled tests form a pair: the save must run first
 * and leaves its packages and the expected dump in a shared folder for the load.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <intl/convert.hpp>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "kivstore/Objects/SignalEnums.hpp"
#include "kivstore/datatypes/DataTypeUtil.hpp"
#include "kivstore/runpak/PostProcessOnLoad.hpp"
#include "kivstore/runpak/RUNPAKSerializer.hpp"
#include "kivstore/runpak/SessionFixture.hpp"
#include "kivstore/runpak/SignalEntriesLoad.hpp"
#include "kivstore/utils/VarDimsData.hpp"
#include "support/RaisedId.hpp"

namespace kivtest {
namespace {

using kiv::RUNPAKSerializer;

// Runs holding signals of many kinds, saved, and the package checked by
// tools that know nothing of this library.
class SessionRoundTrip : public SessionTest {
protected:
    // The row comes back through the out parameter, which starts at 0.
    static long builtIn(kiv::builtInDTypeId id) {
        long type = 0;
        kiv::DataTypeUtil::getBuiltInDataTypeHandle(id, mainRepository(), type);
        return type;
    }

    // A signal of the run typed by the data-type row, with n samples of
    // elementSize bytes each: a 0/1 byte pattern unless samples gives them.
    static int typedSignal(int runID, const char16_t* name, long typeRow, kiv::builtInDTypeId id,
                           std::size_t elementSize, std::uint32_t n,
                           const std::function<void(kiv::Signal&)>& shape = nullptr, const void* samples = nullptr) {
        kiv::ObjectManager& repository = mainRepository();
        kiv::Signal signal(repository);
        signal.setName(name);
        signal.setParentSetID(&runID);
        const std::unique_ptr<kiv::ObjectRef> type =
            repository.findObject(static_cast<std::int32_t>(typeRow), kiv::strings::DataType);
        signal.setDataType(*type);
        // Runs before addData, so that dimensions, complexity or string texts are already set when
        // the samples arrive.
        if (shape) shape(signal);
        // elementSize covers a whole sample, not one number: a complex double takes 16 bytes, a
        // 2-by-3 matrix of doubles 6 * 8 = 48.
        std::vector<unsigned char> values(n * elementSize);
        // One-byte samples alternate between 0 and 1, which are valid booleans. Samples of an even
        // size all hold the same bytes, as the pattern repeats every two.
        for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<unsigned char>(i % 2);
        // Reads n * elementSize bytes, so the caller's buffer must hold at least that many.
        if (samples) std::memcpy(values.data(), samples, values.size());
        std::vector<double> times(n);
        // The steps are deliberately uneven: times start 0, 0.010001, 0.020002, 0.03, so they
        // still rise but no single step describes them.
        for (std::uint32_t i = 0; i < n; ++i) times[i] = i * 0.01 + (i % 3) * 1e-6;
        repository.runSafeTransaction([&] {
            signal.addData(values.data(), times.data(), id, nullptr, n, elementSize, nullptr, nullptr, nullptr, false);
        });
        return signal.getID();
    }

    // Samples whose extents change: 2-by-3 twice, then 3-by-3.
    static void variableSizeSignal(int runID) {
        kiv::ObjectManager& repository = mainRepository();
        kiv::Signal signal(repository);
        signal.setName(u"varsize");
        signal.setParentSetID(&runID);
        const std::unique_ptr<kiv::ObjectRef> type =
            repository.findObject(static_cast<std::int32_t>(builtIn(kiv::Double)), kiv::strings::DataType);
        signal.setDataType(*type);
        // addData is given raw pointers, so the objects are owned here and must live until the
        // transaction is over.
        std::vector<std::unique_ptr<kiv::VarDimsData>> owned;
        std::vector<kiv::VarDimsData*> samples;
        std::vector<std::vector<double>> values;
        for (const std::vector<std::uint64_t>& d : {std::vector<std::uint64_t>{2, 3}, {2, 3}, {3, 3}}) {
            // Pointers handed to earlier entries stay valid while this vector grows: growth moves
            // the inner vectors, and their heap buffers stay where they are. The three samples
            // take 48, 48 and 72 bytes.
            values.emplace_back(d[0] * d[1], 1.5);
            owned.push_back(std::make_unique<kiv::VarDimsData>(d, static_cast<std::int64_t>(values.back().size() * 8),
                                                               values.back().data()));
            samples.push_back(owned.back().get());
        }
        const std::vector<double> times{0.0, 0.5, 1.0};
        repository.runSafeTransaction([&] {
            // The last argument is true because the data is an array of VarDimsData pointers;
            // typedSignal passes false with its flat buffer.
            signal.addData(samples.data(), times.data(), kiv::Double, nullptr, 3, 8, nullptr, nullptr, nullptr, true);
        });
    }

    // Codes 0, 1 and 2 in turn, of which only 0 and 2 have a text: a code
    // without one is a gap in the saved list.
    static void stringSignal(int runID) {
        // 120 samples give 40 of each code, so 40 of them carry code 1, which has no text.
        std::vector<std::uint32_t> codes(120);
        for (std::size_t i = 0; i < codes.size(); ++i) codes[i] = static_cast<std::uint32_t>(i % 3);
        typedSignal(
            runID, u"mode", builtIn(kiv::String), kiv::String, 4, static_cast<std::uint32_t>(codes.size()),
            [](kiv::Signal& signal) {
                // The second text is not plain ASCII, so it also puts the text encoding to the
                // test.
                signal.addNewStringValues(kiv::Signal::UStringValueMap{{u"idle", 0}, {u"\u00fcber", 2}});
            },
            codes.data());
    }

    static void withSource(kiv::Signal& signal, kiv::Signal::SourceType type, int parentID) {
        signal.setSourceType(&type);
        // A parent of 0 means the signal has none, as for the comparison at the top.
        if (parentID != 0) signal.setParentSignalID(parentID);
    }

    // A comparison in a run of its own: its baseline and compared signals
    // read the samples of logged ones; its difference and tolerance bounds
    // hold their own.
    static void comparisonSignals(int runID, int baselineData, int comparedData) {
        kiv::ObjectManager& repository = mainRepository();
        kiv::Signal comparison(repository);
        comparison.setName(u"speed");
        comparison.setParentSetID(&runID);
        withSource(comparison, kiv::Signal::comparison, 0);
        comparison.setAbsTol(0.25);
        comparison.setRelTol(0.01);
        comparison.setTimeTol(0.002);
        comparison.setIsWithinTol(false);
        comparison.setHasChildren(true);
        // The comparison has to exist before its children, which all store this id as their
        // parent.
        const int parent = comparison.getID();
        for (const std::pair<kiv::Signal::SourceType, int>& reader :
             {std::make_pair(kiv::Signal::baseline, baselineData),
              std::make_pair(kiv::Signal::compare_to, comparedData)}) {
            kiv::Signal signal(repository);
            signal.setName(u"speed");
            signal.setParentSetID(&runID);
            withSource(signal, reader.first, parent);
            // No addData for these two: the property names the signal whose samples they read. The
            // save and the load must therefore carry the reference across, and after a load it has
            // to point at the loaded signal.
            signal.getImplObjectRef()->setPropertyInt32(kiv::strings::IdOfSignalWhoHasMyData, reader.second);
        }
        for (const kiv::Signal::SourceType own :
             {kiv::Signal::difference, kiv::Signal::tolLower, kiv::Signal::tolUpper}) {
            typedSignal(runID, u"speed", builtIn(kiv::Double), kiv::Double, 8, 100,
                        [parent, own](kiv::Signal& signal) { withSource(signal, own, parent); });
        }
    }

    std::vector<int> makeRuns() {
        kiv::ObjectManager& repository = mainRepository();
        const int first = newRun();
        const int second = newRun();
        const int speed = newDoubleSignal(first, 500);
        {
            std::unique_ptr<kiv::ObjectRef> row = repository.findObject(speed, kiv::strings::Signal);
            kiv::Signal signal(std::move(row));
            signal.setUnits(u"m/s");
            signal.setDisplayUnits(u"km/h");
            // dumpRuns() reads this entry back by the same key, so the two must change together.
            signal.setMetaData("Sensor", orq::ConstValue(std::string("front")));
        }
        typedSignal(first, u"count", builtIn(kiv::Int16), kiv::Int16, 2, 300);
        typedSignal(first, u"flag", builtIn(kiv::Boolean), kiv::Boolean, 1, 300);
        long gear = 0;
        kiv::DataTypeUtil::createEnumDataType("Gear", {{0, "A"}, {1, "B"}}, kiv::strings::Int32, repository, gear);
        typedSignal(second, u"gear", gear, kiv::Int32, 4, 200);
        long fixed = 0;
        kiv::DataTypeUtil::createFixedPointDataType_BinaryPointScaling("", 0, 1, 16, 4, repository, fixed);
        typedSignal(second, u"fixed", fixed, kiv::FixedPoint, 2, 100);
        typedSignal(second, u"complex", builtIn(kiv::Double), kiv::Double, 16, 100, [](kiv::Signal& signal) {
            const kiv::complexity complex = kiv::COMPLEX_SIGNAL;
            signal.setComplexity(&complex);
        });
        typedSignal(second, u"matrix", builtIn(kiv::Double), kiv::Double, 48, 50, [](kiv::Signal& signal) {
            signal.setDimensions(std::vector<int>{2, 3});
        });
        variableSizeSignal(second);
        stringSignal(second);
        // The compared signal has no samples, so the session also covers a reference to a signal
        // without data.
        const int compared = newDoubleSignal(second, 0);
        const int third = newRun();
        // Comes last among the signals because the third run refers to signals in the other two,
        // which must already have ids.
        comparisonSignals(third, speed, compared);
        boost::shared_ptr<kiv::Set> comparison;
        kiv::Set::lookupSet(third, comparison, repository);
        repository.runSafeTransaction([&] {
            comparison->setBaselineSetID(first);
            comparison->setCompareToSetID(second);
        });
        // The order matters: dumpRuns() replaces run ids by positions in this list.
        return {first, second, third};
    }

    // Loading needs the signal-part loader and the post-load clean-up.
    static bool loadingBuilt() {
        const std::string notBuilt = "kivstore:kvr:OperationNotAvailable";
        // Both functions are really called. Only this one id counts as not built, so any other
        // error lets the tests go on and show it.
        return raisedId([] { kiv::postProcessSignalsOnLoad(); }) != notBuilt &&
               raisedId([] { kiv::LoadedSignalReferences().resolve({}); }) != notBuilt;
    }

    // The runs as text, ids replaced by positions in the list, so that two
    // repositories holding the same session give the same text.
    static std::string dumpRuns(const std::vector<int>& runIDs) {
        kiv::ObjectManager& repository = mainRepository();
        // With runs {7, 8, 9}, a baseline of 7 prints as 0 and an id of 0 as "none". A loaded
        // comparison that still pointed at an original run would print "elsewhere", and the dumps
        // would differ.
        auto position = [&](int id) {
            for (std::size_t i = 0; i < runIDs.size(); ++i) {
                if (runIDs[i] == id) return std::to_string(i);
            }
            return id == 0 ? std::string("none") : std::string("elsewhere");
        };
        std::ostringstream out;
        for (std::size_t i = 0; i < runIDs.size(); ++i) {
            boost::shared_ptr<kiv::Set> run;
            if (!kiv::Set::lookupSet(runIDs[i], run, repository) || !run) {
                // A run that cannot be found becomes a line of its own, so the comparison of dumps
                // fails with a readable difference and the null pointer is not used.
                out << "run " << i << " missing\n";
                continue;
            }
            out << "run " << i << " baseline " << position(run->getBaselineSetID()) << " compareTo "
                << position(run->getCompareToSetID()) << "\n";
            std::vector<int> signalIDs;
            kiv::Set::getAllSignalIDs(kiv::Set::AllQuery, {runIDs[i]}, signalIDs);
            std::vector<std::string> lines;
            for (const int id : signalIDs) {
                const std::unique_ptr<kiv::Signal> signal = kiv::Signal::getSignalFromID(repository, id);
                std::ostringstream line;
                line << intl::to_string(signal->getName()) << " units " << intl::to_string(signal->getUnits())
                     << " display " << intl::to_string(signal->getDisplayUnits()) << " source "
                     << kiv::Signal::getSourceTypeFromEnum(signal->getSourceType()) << " complexity "
                     << int(signal->getComplexity()) << " dims";
                for (const std::uint64_t d : signal->getDimensions()) line << " " << d;
                kiv::Signal::DataList data;
                kiv::Signal::TimeList times;
                // Variable-size samples come back as pointers: their times count.
                if (signal->getName() != u"varsize") {
                    signal->getAllData(data, times, false);
                    std::string bytes;
                    // Blocks are joined before hashing, so the result does not depend on how the
                    // samples were split into blocks.
                    for (const std::vector<char>& block : data) bytes.append(block.begin(), block.end());
                    line << " data " << std::hash<std::string>()(bytes);
                }
                std::size_t points = 0;
                for (const std::vector<double>& block : times) points += block.size();
                line << " points " << points;
                orq::Value sensor;
                if (signal->getMetaData("Sensor", sensor) != 0) {
                    // The pointer form of boost::get gives null for a value of another type, so
                    // only text is printed.
                    if (const std::string* text = boost::get<std::string>(&sensor)) line << " Sensor " << *text;
                }
                lines.push_back(line.str());
            }
            // Sorting whole lines makes the text independent of the order in which the query
            // returns signals, which may differ after a load. Several signals share the name
            // "speed", so the name alone would not settle the order.
            std::sort(lines.begin(), lines.end());
            for (const std::string& line : lines) out << "  " << line << "\n";
        }
        return out.str();
    }
};

// The shell's "command -v" exits with 0 only if it finds the tool; its output is thrown away.
bool toolAvailable(const char* tool) {
    const std::string probe = std::string("command -v ") + tool + " > /dev/null 2>&1";
    return std::system(probe.c_str()) == 0;
}

TEST_F(SessionRoundTrip, PackagePassesZipAndJsonToolsAtEveryCompression) {
    if (!toolAvailable("unzip") || !toolAvailable("python3")) GTEST_SKIP() << "unzip or python3 missing";
    const std::vector<int> runs = makeRuns();
    const std::string checker = std::string(KIV_SOURCE_ROOT) + "/tests/kivstore/runpak/check_package.py";
    for (const opcpkg::CompressionType compression :
         {opcpkg::CompressionNone, opcpkg::CompressionNormal, opcpkg::CompressionFastest}) {
        // A path of the test's own folder: nothing from outside reaches the commands.
        const std::string file = (tmp() / ("round" + std::to_string(int(compression)) + ".runpak")).string();
        RUNPAKSerializer serializer(intl::to_ustring(file), kiv::Set::kiv);
        ASSERT_FALSE(serializer.save(true, compression, true, runs));
        // unzip -t checks every entry against its stored checksum and exits with 0 only if all is
        // well.
        EXPECT_EQ(std::system(("unzip -tq '" + file + "' > /dev/null").c_str()), 0) << file;
        EXPECT_EQ(std::system(("python3 '" + checker + "' '" + file + "'").c_str()), 0) << file;
    }
}

// Loaded back into the repository that saved it, the session makes copies
// that share nothing with the originals.
TEST_F(SessionRoundTrip, LoadedCopiesAreIndependentOfTheOriginals) {
    if (!loadingBuilt()) GTEST_SKIP() << "waits for the signal-part loader and the post-load clean-up";
    const std::vector<int> runs = makeRuns();
    // Taken before the save and used twice: for the loaded copies, and at the end to show that the
    // originals did not change.
    const std::string before = dumpRuns(runs);
    const std::u16string file = intl::to_ustring((tmp() / "back.runpak").string());
    ASSERT_FALSE(RUNPAKSerializer(file, kiv::Set::kiv).save(true, opcpkg::CompressionNormal, true, runs));
    RUNPAKSerializer::IdMap ids;
    // A second serializer does the loading, so only the file links the two steps.
    ASSERT_EQ(RUNPAKSerializer(file, kiv::Set::kiv).load(true, true, nullptr, &ids), 2);
    std::vector<int> loaded;
    // ids leads from saved to loaded ids, and at() throws if a run is missing. Keeping the order
    // of runs keeps the positions in the dump equal.
    for (const int run : runs) loaded.push_back(ids.at(run));
    EXPECT_EQ(dumpRuns(loaded), before);

    // The loaded logged signal goes; the original comparison still reads the
    // original's samples.
    std::vector<int> firstRunSignals;
    kiv::Set::getAllSignalIDs(kiv::Set::AllQuery, {runs[0]}, firstRunSignals);
    for (const int original : firstRunSignals) {
        const std::unique_ptr<kiv::Signal> copy = kiv::Signal::getSignalFromID(mainRepository(), ids.at(original));
        // Only the copy is removed. If it shared stored samples with its original, the hash or the
        // number of points in the next dump would change.
        if (copy->getName() == u"speed") mainRepository().runSafeTransaction([&] { copy->remove(); });
    }
    EXPECT_EQ(dumpRuns(runs), before);
}

TEST_F(SessionRoundTrip, IdMapHoldsEverySavedRunAndSignal) {
    if (!loadingBuilt()) GTEST_SKIP() << "waits for the signal-part loader and the post-load clean-up";
    const std::vector<int> runs = makeRuns();
    const std::u16string file = intl::to_ustring((tmp() / "ids.runpak").string());
    ASSERT_FALSE(RUNPAKSerializer(file, kiv::Set::kiv).save(true, opcpkg::CompressionFastest, true, runs));
    RUNPAKSerializer::IdMap ids;
    RUNPAKSerializer(file, kiv::Set::kiv).loadNonKIV(ids);
    std::vector<int> signalIDs;
    // The query is limited to the saved runs, so it returns the ids of the originals and not those
    // of the copies just loaded.
    kiv::Set::getAllSignalIDs(kiv::Set::AllQuery, runs, signalIDs);
    // Runs and signals share the one map, both keyed by their saved id.
    for (const int id : runs) EXPECT_EQ(ids.count(id), 1u) << "run " << id;
    for (const int id : signalIDs) EXPECT_EQ(ids.count(id), 1u) << "signal " << id;
}

// The two halves of the test across processes (see tests/CMakeLists.txt):
// the folder they share comes from the environment.
class SessionAcrossProcesses : public SessionRoundTrip {
protected:
    static std::filesystem::path exchange() {
        const char* folder = std::getenv("KIV_SESSION_EXCHANGE");
        // An unset variable gives an empty path, which the saving test checks before it touches
        // any folder.
        return folder ? std::filesystem::path(folder) : std::filesystem::path();
    }
    static std::string package(int compression) {
        return (exchange() / ("session" + std::to_string(compression) + ".runpak")).string();
    }
};

// GoogleTest leaves out tests with the DISABLED_ prefix unless asked for them. An ordinary run
// would have neither the shared folder nor the right order of the two.
TEST_F(SessionAcrossProcesses, DISABLED_Save) {
    ASSERT_FALSE(exchange().empty()) << "KIV_SESSION_EXCHANGE names no folder";
    // Deletes the folder with everything in it, so the variable must name one kept for this
    // exchange alone. Nothing from an earlier run can then pass for fresh output.
    std::filesystem::remove_all(exchange());
    std::filesystem::create_directories(exchange());
    const std::vector<int> runs = makeRuns();
    for (const int compression : {0, 1, 2}) {
        RUNPAKSerializer serializer(intl::to_ustring(package(compression)), kiv::Set::kiv);
        ASSERT_FALSE(serializer.save(true, opcpkg::CompressionType(compression), true, runs));
    }
    // Written last: a failed save returns before this line, and the loading test then stops at its
    // missing dump.
    std::ofstream(exchange() / "dump.txt") << dumpRuns(runs);
}

TEST_F(SessionAcrossProcesses, DISABLED_Load) {
    if (!loadingBuilt()) GTEST_SKIP() << "waits for the signal-part loader and the post-load clean-up";
    std::ifstream in(exchange() / "dump.txt");
    // The extra parentheses keep this from being read as a function declaration.
    const std::string saved((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A file that could not be opened also reads as an empty string and is caught here.
    ASSERT_FALSE(saved.empty());
    for (const int compression : {0, 1, 2}) {
        SCOPED_TRACE(compression);
        // A new map for each package, because all three are loaded into the same repository and
        // earlier copies must not mix in.
        RUNPAKSerializer::IdMap ids;
        ASSERT_EQ(
            RUNPAKSerializer(intl::to_ustring(package(compression)), kiv::Set::kiv).load(true, true, nullptr, &ids), 2);
        // The saved run ids, in their saved order: the keys that are runs here.
        std::vector<std::pair<int, int>> runs;
        // The map does not tell runs from signals, so each new id is looked up as a run and the
        // others are passed over.
        for (const auto& [old, fresh] : ids) {
            boost::shared_ptr<kiv::Set> run;
            if (kiv::Set::lookupSet(fresh, run, mainRepository()) && run) runs.emplace_back(old, fresh);
        }
        // Pairs sort by saved id first. This gives back the order of makeRuns() as long as ids
        // rise with creation: saved ids 1, 5 and 9 become positions 0, 1 and 2, as in the saved
        // dump.
        std::sort(runs.begin(), runs.end());
        std::vector<int> loaded;
        for (const auto& run : runs) loaded.push_back(run.second);
        EXPECT_EQ(dumpRuns(loaded), saved);
    }
}

}  // namespace
}  // namespace kivtest
