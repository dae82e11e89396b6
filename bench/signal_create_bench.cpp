// Signal creation, one of the hot paths: signals of a run created with their
// start-up properties, as a logging session creates them, inside one safe
// transaction on the main repository (in-process database file in a folder of
// the run). Reported as signals per second.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include <boost/shared_ptr.hpp>
#include <pndiag/util/diagnostics.hpp>

#include "RunFolder.hpp"
#include "kivstore/ObjectManager/ObjectManager.hpp"
#include "kivstore/ObjectManager/TransactionDiagnostics.hpp"
#include "kivstore/Objects/Set.hpp"
#include "kivstore/Objects/Signal.hpp"
#include "kivstore/core/KIVInstance.hpp"

namespace {

kiv::ObjectManager& repository() {
    static kivbench::RunFolder dir("signal_create_bench_");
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
