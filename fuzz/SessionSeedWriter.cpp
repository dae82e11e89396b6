// Writes the session load's seed corpus with the save itself: small sessions
// of a run with a double signal in two chunks and a signal without samples,
// at each compression setting.
#include <bedrock/core/except.hpp>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "SessionFuzzSupport.hpp"
#include "kivstore/ObjectManager/ObjectRef.hpp"
#include "kivstore/Objects/Set.hpp"
#include "kivstore/Objects/Signal.hpp"
#include "kivstore/core/KivStrings.hpp"
#include "kivstore/datatypes/DataTypeUtil.hpp"

namespace {

// Creates a signal under the given run, stores the values as double samples and returns the new
// signal's id. The samples go in through two addData calls, and an empty vector leaves the signal
// without any.
int doubleSignal(kiv::ObjectManager& manager, int runID, const char16_t* name, std::vector<double> values) {
    kiv::Signal signal(manager);
    signal.setName(name);
    signal.setParentSetID(&runID);
    long typeID = 0;
    kiv::DataTypeUtil::getBuiltInDataTypeHandle(kiv::Double, manager, typeID);
    // The type handle arrives through the reference argument as a long, while findObject takes a
    // 32-bit id, hence the cast.
    signal.setDataType(*manager.findObject(static_cast<std::int32_t>(typeID), kiv::strings::DataType));
    std::vector<double> times;
    // Odd samples are shifted by a millisecond, so the times run 0, 0.501, 1, 1.501 and the steps
    // alternate between 0.501 and 0.499 instead of being constant.
    for (std::size_t i = 0; i < values.size(); ++i) times.push_back(0.5 * static_cast<double>(i) + (i % 2) * 1e-3);
    const std::uint32_t half = static_cast<std::uint32_t>(values.size() / 2);
    if (half > 0) {
        manager.runSafeTransaction([&] {
            signal.addData(values.data(), times.data(), kiv::Double, nullptr, half, sizeof(double), nullptr, nullptr,
                           nullptr, false);
            // The second part takes all that is left, so an odd count loses nothing: five values
            // split into 2 and 3.
            signal.addData(values.data() + half, times.data() + half, kiv::Double, nullptr,
                           static_cast<std::uint32_t>(values.size()) - half, sizeof(double), nullptr, nullptr, nullptr,
                           false);
        });
    }
    return signal.getID();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: " << argv[0] << " <corpus folder>\n";
        return 2;
    }
    const std::string folder = argv[1];
    // The repository and its instance folder stay out of the corpus.
    char scratch[] = "/tmp/kiv_sessionseed_XXXXXX";
    // mkdtemp fills in the pattern in place, so TMPDIR can be set only after it, and must be set
    // before mainRepository() first opens the repository.
    if (!::mkdtemp(scratch)) return 1;
    ::setenv("TMPDIR", scratch, 1);
    try {
        kiv::ObjectManager& manager = kivfuzz::mainRepository();
        kiv::Set run(manager, true);
        run.setName(u"seed");
        // Negative zero and 1e300 put a sign bit without magnitude and a very large exponent into
        // the corpus; the six values split 3 and 3.
        doubleSignal(manager, run.getID(), u"speed", {1, -0.0, 3, 1e300, 5, 6});
        doubleSignal(manager, run.getID(), u"empty", {});
        for (const int compression : {0, 1, 2}) {
            const std::string path = folder + "/session" + std::to_string(compression) + ".runpak";
            kiv::RUNPAKSerializer serializer(kivfuzz::u16(path), kiv::Set::kiv);
            // A true result means the save did not complete, so it ends the program with status 1.
            if (serializer.save(true, static_cast<opcpkg::CompressionType>(compression), true, {run.getID()})) {
                std::cerr << "seed writer: the save of " << path << " did not complete\n";
                return 1;
            }
        }
    } catch (const bedrock::core::except::IMsgIDException& e) {
        std::cerr << "seed writer failed: " << e.GetID() << "\n";
        return 1;
    }
    // The run and the serializers are local to the try block, so they are already destroyed when
    // the instance is shut down.
    kiv::KIVInstance::getInstance()->uninit();
    return 0;
}
