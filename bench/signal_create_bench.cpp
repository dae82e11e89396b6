// Signal creation, one of the hot paths: signals of a run created with their
// start-up properties, as a logging session creates them, inside one safe
// transaction on the main repository (in-process database file in a folder of
// the run). Reported as signals per second.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include <boost/shared_ptr.hpp>
#include <pndiag/util/diagnostics.hpp>
#include <unistd.h>

#include "kivstore/ObjectManager/ObjectManager.hpp"
#include "kivstore/ObjectManager/TransactionDiagnostics.hpp"
#include "kivstore/Objects/Set.hpp"
#include "kivstore/Objects/Signal.hpp"
#include "kivstore/core/KIVInstance.hpp"

namespace {

namespace fs = std::filesystem;

// Repository files and the instance's temporary folder live in one folder of
// the run, removed at exit.
struct Dir {
    fs::path path;
    Dir() {
        path = fs::temp_directory_path() / ("signal_create_bench_" + std::to_string(::getpid()));
        fs::create_directories(path);
        ::setenv("TMPDIR", path.c_str(), 1);
    }
    ~Dir() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

kiv::ObjectManager& repository() {
    static Dir dir;
    static kiv::ObjectManager* manager =
        kiv::KIVInstance::getInstance()->getObjectManager(std::string(), std::string());
    return *manager;
}

// Signals of one run, each a top-level scalar signal with a name and its run.
void BM_CreateSignalsOfARun(benchmark::State& state) {
    kiv::ObjectManager& manager = repository();
    const int count = static_cast<int>(state.range(0));
    for (auto _ : state) {
        pndiag::util::diagnostics diagnostics;
        manager.safeTransaction(
            [&] {
                kiv::Set run(manager, true);
                const int runID = run.getID();
                for (int i = 0; i < count; ++i) {
                    kiv::Signal signal(manager);
                    signal.setParentSetID(&runID);
                    signal.setName(u"signal");
                }
            },
            diagnostics);
        kiv::checkTransactionDiagnostics(diagnostics);
    }
    state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_CreateSignalsOfARun)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    kiv::KIVInstance::getInstance()->uninit();
    return 0;
}
