// Writes the fuzz target's seed corpus with the save itself: the files of an
// empty repository and of one holding a run, a signal and its samples.
#include <bedrock/core/except.hpp>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "VexFuzzSupport.hpp"
#include "kivstore/ObjectManager/ObjectRef.hpp"
#include "kivstore/Objects/Set.hpp"
#include "kivstore/Objects/Signal.hpp"
#include "kivstore/core/KivStrings.hpp"
#include "kivstore/datatypes/DataTypeUtil.hpp"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: " << argv[0] << " <corpus folder>\n";
        return 2;
    }
    const std::string folder = argv[1];
    // The repository and its instance folder stay out of the corpus.
    char scratch[] = "/tmp/kiv_vexseed_XXXXXX";
    // The pattern is rewritten in place to the folder's real name, which both TMPDIR and the path
    // of seed.orq then use.
    if (!::mkdtemp(scratch)) return 1;
    ::setenv("TMPDIR", scratch, 1);
    // Declared outside the try block, so the host outlives the manager, and its functions are
    // registered before the first save.
    hostfn::RecordingInterpreter host(false);
    kivtest::registerVexHostFunctions(host);
    try {
        auto manager = kivfuzz::scratchRepository(std::string(scratch) + "/seed.orq");
        // Saved before any object is created; moving this below the run would leave the corpus
        // without its empty case.
        manager->save(intl::to_ustring(folder + "/empty.kvx"), std::string());

        kiv::Set run(*manager, true);
        kiv::Signal signal(*manager);
        signal.setName(u"speed");
        const int runID = run.getID();
        signal.setParentSetID(&runID);
        long typeID = 0;
        kiv::DataTypeUtil::getBuiltInDataTypeHandle(kiv::Double, *manager, typeID);
        signal.setDataType(*manager->findObject(static_cast<std::int32_t>(typeID), kiv::strings::DataType));
        // The times have a constant step of 0.5, while the values include negative zero and a very
        // large number.
        std::vector<double> times = {0, 0.5, 1, 1.5}, values = {1, -0.0, 3, 1e300};
        // Both halves are added in one transaction: samples 0 and 1 first, then samples 2 and 3
        // from offset 2.
        manager->runSafeTransaction([&] {
            signal.addData(values.data(), times.data(), kiv::Double, nullptr, 2, sizeof(double), nullptr, nullptr,
                           nullptr, false);
            signal.addData(values.data() + 2, times.data() + 2, kiv::Double, nullptr, 2, sizeof(double), nullptr,
                           nullptr, nullptr, false);
        });
        // The same manager is saved again, now that the transaction with the samples has ended.
        manager->save(intl::to_ustring(folder + "/run.kvx"), std::string());
    } catch (const bedrock::core::except::IMsgIDException& e) {
        std::cerr << "seed writer failed: " << e.GetID() << "\n";
        return 1;
    }
    return 0;
}
