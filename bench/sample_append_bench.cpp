// Appending samples. addData of 10 M doubles with explicit times in cached
// blocks of 1,000 and of 10,000 points in one transaction, in a run without
// runtime merging or optimised viewing, beside the raw SQLite chunk store
// writing the same chunks; then both read them back. And streams of 10^5
// cached appends of 1 and of 10 points onto a signal already holding 10^4,
// 10^5 or 10^6 samples, beside the raw store inserting a row per append: the
// time per append should not grow with the samples stored. Rounds alternate;
// each write round starts from an empty signal, emptied untimed.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "PairedRounds.hpp"
#include "RunFolder.hpp"
#include "SampleStores.hpp"
#include "kivstore/ObjectManager/ObjectManager.hpp"
#include "kivstore/Objects/Set.hpp"
#include "kivstore/Objects/Signal.hpp"

namespace {

constexpr std::uint64_t kPoints = 10000000;
constexpr std::uint64_t kAppends = 100000;

kivbench::RunFolder& dir() {
    static kivbench::RunFolder d("sample_append_bench_");
    return d;
}

const kivbench::SampleSeries& samples() {
    static kivbench::SampleSeries s(kPoints);
    return s;
}

kiv::ObjectManager& repository() { return kivbench::repositoryIn(dir()); }

kivbench::RawChunkStore& raw() {
    static kivbench::RawChunkStore store(dir().path / "raw.db");
    return store;
}

// A double signal of a run with the schema's defaults: no runtime merging,
// no optimised viewing.
struct OurSignal {
    std::unique_ptr<kiv::Set> run;
    std::unique_ptr<kiv::Signal> signal;
    kiv::MetaDataForChunkWrite cache;
    kiv::Signal::DataList data;
    kiv::Signal::TimeList times;

    OurSignal() {
        kiv::ObjectManager& manager = repository();
        run = std::make_unique<kiv::Set>(manager, false);
        run->setEnableRuntimeChunkMerging(false);
        run->setEnableOptimizedVisualization(false);
        signal = kivbench::newDoubleSignal(manager, run.get());
    }
    ~OurSignal() {
        repository().runSafeTransaction([&] { signal->removeAllChunks(true); });
    }

    void add(std::uint64_t first, std::uint64_t n) {
        const kivbench::SampleSeries& s = samples();
        signal->addData(s.values.data() + first, s.times.data() + first, kiv::Double, nullptr, n, sizeof(double),
                        nullptr, &cache, nullptr, false);
    }

    // count samples from the start in blocks of perBlock, one transaction,
    // the record flushed at the end.
    double write(std::uint64_t count, std::uint64_t perBlock) {
        return kivbench::PairedRounds::seconds([&] {
            repository().runSafeTransaction([&] {
                for (std::uint64_t first = 0; first < count; first += perBlock) add(first, perBlock);
                signal->updateMetaDataForChunkWrite(cache, true, true);
            });
        });
    }

    double read(double& sink) { return kivbench::readAllData(*signal, data, times, sink); }
};

int nextRawSignal() {
    static int id = 0;
    return ++id;
}

void addDataOfTenMillionDoubles(benchmark::State& state) {
    const auto perBlock = static_cast<std::uint32_t>(state.range(0));
    const kivbench::SampleSeries& s = samples();
    kivbench::PairedRounds::run(
        state, "addData/" + std::to_string(perBlock), 4,
        [&] {
            OurSignal ours;
            return ours.write(kPoints, perBlock);
        },
        [&] {
            const int id = nextRawSignal();
            const double seconds = kivbench::PairedRounds::seconds([&] { raw().write(id, s, kPoints, perBlock); });
            raw().clear(id);
            return seconds;
        });
    state.SetBytesProcessed(state.iterations() * 4 * 2 * 2 * static_cast<std::int64_t>(kPoints * sizeof(double)));
}
BENCHMARK(addDataOfTenMillionDoubles)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(1);

// Reading back what each side wrote in blocks of the size.
void readBackTenMillionDoubles(benchmark::State& state) {
    const auto perBlock = static_cast<std::uint32_t>(state.range(0));
    const kivbench::SampleSeries& s = samples();
    OurSignal ours;
    ours.write(kPoints, perBlock);
    const int id = nextRawSignal();
    raw().write(id, s, kPoints, perBlock);
    double sink = 0;
    kivbench::PairedRounds::run(
        state, "readBack/" + std::to_string(perBlock), 6, [&] { return ours.read(sink); },
        [&] { return raw().read(id, sink); });
    benchmark::DoNotOptimize(sink);
    raw().clear(id);
    state.SetBytesProcessed(state.iterations() * 6 * 2 * 2 * static_cast<std::int64_t>(kPoints * sizeof(double)));
    if (ours.data.size() != raw().values.size()) state.SkipWithError("the two sides read different chunks");
}
BENCHMARK(readBackTenMillionDoubles)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(1);

// 10^5 appends of width points after stored samples, in one transaction.
void cachedAppends(benchmark::State& state) {
    const auto stored = static_cast<std::uint64_t>(state.range(0));
    const auto width = static_cast<std::uint64_t>(state.range(1));
    const std::uint64_t appends = kAppends * width <= kPoints - stored ? kAppends : (kPoints - stored) / width;
    const kivbench::SampleSeries& s = samples();
    kivbench::PairedRounds::run(
        state, "append" + std::to_string(width) + "/" + std::to_string(stored), 2,
        [&] {
            OurSignal ours;
            ours.write(stored, stored);
            return kivbench::PairedRounds::seconds([&] {
                repository().runSafeTransaction([&] {
                    for (std::uint64_t k = 0; k < appends; ++k) ours.add(stored + k * width, width);
                });
            });
        },
        [&] {
            const int id = nextRawSignal();
            raw().write(id, s, stored, static_cast<std::uint32_t>(stored));
            const double seconds = kivbench::PairedRounds::seconds([&] {
                raw().exec("BEGIN");
                for (std::uint64_t k = 0; k < appends; ++k) {
                    const std::uint64_t first = stored + k * width;
                    raw().writeChunk(id, s.times.data() + first, s.values.data() + first,
                                     static_cast<std::uint32_t>(width));
                }
                raw().exec("COMMIT");
            });
            raw().clear(id);
            return seconds;
        });
    state.counters["ours_us_per_append"] = state.counters["ours_us"] / static_cast<double>(appends);
    state.SetItemsProcessed(state.iterations() * 2 * static_cast<std::int64_t>(appends));
}
BENCHMARK(cachedAppends)
    ->ArgsProduct({{10000, 100000, 1000000}, {1, 10}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
    // Time ratios ours / raw: at most 1.25 is a speed of at least 0.8 of raw.
    // For the appends the raw side only inserts rows; what counts there is
    // that ours per append stays flat across the stored sizes.
    return kivbench::runPairedBenchmarks(argc, argv, "ours", "raw");
}
