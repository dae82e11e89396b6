// Reading a whole signal back: getAllData of a signal of 10 M doubles with
// explicit times, in chunks of 1,000 and of 10,000 points, beside a raw
// SQLite chunk store holding the same bytes (one table of chunk rows: signal,
// points, first and last time, times blob, values blob) read by one ordered
// select. Both sides copy each chunk into a list entry of their own and touch
// every double; both run under the library's pragmas. Rounds alternate.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "PairedRounds.hpp"
#include "RunFolder.hpp"
#include "SampleStores.hpp"
#include "kivstore/ObjectManager/ObjectManager.hpp"
#include "kivstore/Objects/Signal.hpp"

namespace {

constexpr std::uint32_t kPoints = 10000000;
constexpr double kStep = 0.001;

kivbench::RunFolder& dir() {
    static kivbench::RunFolder d("sample_read_bench_");
    return d;
}

const kivbench::SampleSeries& samples() {
    static kivbench::SampleSeries s(kPoints, kStep);
    return s;
}

// ---- ours ----

kiv::ObjectManager& repository() { return kivbench::repositoryIn(dir()); }

struct OurSignal {
    std::unique_ptr<kiv::Signal> signal;
    kiv::Signal::DataList data;
    kiv::Signal::TimeList times;

    explicit OurSignal(std::uint32_t perChunk)
        : signal(kivbench::makeDoubleSignal(repository(), samples(), perChunk)) {}

    double read(double& sink) { return kivbench::readAllData(*signal, data, times, sink); }
};

// ---- raw SQLite ----

kivbench::RawChunkStore& raw() {
    static kivbench::RawChunkStore store(dir().path / "raw.db");
    return store;
}

// Both sides read the same chunks, byte for byte.
bool same(const OurSignal& ours, const kivbench::RawChunkStore& peer) {
    if (ours.data.size() != peer.values.size()) return false;
    for (std::size_t i = 0; i < ours.data.size(); ++i) {
        const std::vector<char>& v = ours.data[i];
        if (ours.times[i] != peer.times[i] || v.size() != peer.values[i].size() * sizeof(double) ||
            (!v.empty() && std::memcmp(v.data(), peer.values[i].data(), v.size()) != 0))
            return false;
    }
    return true;
}

void allDataOfTenMillionDoubles(benchmark::State& state) {
    const auto perChunk = static_cast<std::uint32_t>(state.range(0));
    const int rawSignal = static_cast<int>(perChunk);
    OurSignal ours(perChunk);
    raw().write(rawSignal, samples(), kPoints, perChunk);
    double sink = 0;
    kivbench::PairedRounds::run(
        state, "getAllData/" + std::to_string(perChunk), 10, [&] { return ours.read(sink); },
        [&] { return raw().read(rawSignal, sink); });
    benchmark::DoNotOptimize(sink);
    // Times and values of every round of both sides.
    state.SetBytesProcessed(state.iterations() * 10 * 2 * 2 * static_cast<std::int64_t>(kPoints) *
                            static_cast<std::int64_t>(sizeof(double)));
    if (!same(ours, raw())) state.SkipWithError("the two sides read different chunks");
}
BENCHMARK(allDataOfTenMillionDoubles)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
    // Time ratios ours / raw: at most 1.25 is a speed of at least 0.8 of raw.
    return kivbench::runPairedBenchmarks(argc, argv, "ours", "raw");
}
