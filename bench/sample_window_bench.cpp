// Reading one window of samples: getData of the chunks that cover 100,000
// samples, each cut to the window with findTimeIndexRange, in a signal of
// 1 M and of 10 M doubles with explicit times in chunks of 10,000 points,
// beside a raw SQLite chunk store that selects the same chunk rows by time
// and cuts the same window. The window starts half way in and 5,000 samples
// into a chunk, so both of its edges cut a chunk. Both sides copy the window's
// times and values into vectors of their own and touch every double. The
// window's cost should not grow with the signal: the last table line pairs
// ours at 10 M against ours at 1 M.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "PairedRounds.hpp"
#include "RunFolder.hpp"
#include "SampleStores.hpp"
#include "kivstore/ObjectManager/ObjectManager.hpp"
#include "kivstore/Objects/Signal.hpp"
#include "kivstore/Objects/SignalImplUtils.hpp"

namespace {

constexpr std::uint32_t kPerChunk = 10000;
constexpr std::uint32_t kWindow = 100000;
constexpr double kStep = 0.001;
constexpr int kRounds = 100;

kivbench::RunFolder& dir() {
    static kivbench::RunFolder d("sample_window_bench_");
    return d;
}

kiv::ObjectManager& repository() { return kivbench::repositoryIn(dir()); }

// The times of the window's first and last sample in a signal of n samples.
std::pair<double, double> windowOf(const kivbench::SampleSeries& s) {
    const std::uint64_t first = s.size() / 2 + kPerChunk / 2;
    return {s.times[first], s.times[first + kWindow - 1]};
}

// The window as both sides deliver it.
struct Window {
    std::vector<double> times, values;

    void clear() {
        times.clear();
        values.clear();
    }
    void append(const double* t, const double* v, std::size_t first, std::size_t end) {
        times.insert(times.end(), t + first, t + end);
        values.insert(values.end(), v + first, v + end);
    }
    double touch() const { return kivbench::touch(times) + kivbench::touch(values); }
    bool operator==(const Window& o) const { return times == o.times && values == o.values; }
};

// ---- ours ----

struct OurSignal {
    std::unique_ptr<kiv::Signal> signal;
    double t0, t1;
    kiv::Signal::DataList data;
    kiv::Signal::TimeList times;
    Window window;

    explicit OurSignal(const kivbench::SampleSeries& s)
        : signal(kivbench::makeDoubleSignal(repository(), s, kPerChunk)) {
        std::tie(t0, t1) = windowOf(s);
    }

    double read(double& sink) {
        return kivbench::PairedRounds::seconds([&] {
            signal->getData(t0, t1, data, times, false, true);
            window.clear();
            for (std::size_t i = 0; i < data.size(); ++i) {
                const auto cut = kiv::findTimeIndexRange(times[i], kiv::SignalImplUtils::ALL_OF_INSTANT, t0, t1);
                if (cut.first >= cut.second) continue;
                window.append(times[i].data(), reinterpret_cast<const double*>(data[i].data()), cut.first, cut.second);
            }
            sink += window.touch();
        });
    }
};

// ---- raw SQLite ----

// The chunk rows that meet [t0, t1], found by the same time indexes the
// repository keeps on its chunks.
kivbench::RawChunkStore& raw() {
    static kivbench::RawChunkStore store(dir().path / "raw.db", true);
    return store;
}

// The signal of n samples on both sides, made once for all benchmarks.
struct Pair {
    std::unique_ptr<OurSignal> ours;
    int rawSignal;
    Window rawWindow;

    // The samples are dropped once both sides hold them.
    explicit Pair(std::uint32_t n) : rawSignal(static_cast<int>(n)) {
        const kivbench::SampleSeries samples(n, kStep);
        ours = std::make_unique<OurSignal>(samples);
        raw().write(rawSignal, samples, n, kPerChunk);
        // One untimed read each, so no side's first round meets cold statements.
        double sink = 0;
        ours->read(sink);
        readRaw(sink);
    }
    // The raw side cuts the window from its chunk rows as ours does.
    double readRaw(double& sink) {
        const double t0 = ours->t0, t1 = ours->t1;
        return kivbench::PairedRounds::seconds([&] {
            rawWindow.clear();
            raw().eachChunkIn(rawSignal, t0, t1,
                              [&](const std::vector<double>& times, const std::vector<double>& values) {
                                  const auto first = std::lower_bound(times.begin(), times.end(), t0) - times.begin();
                                  const auto end = std::upper_bound(times.begin(), times.end(), t1) - times.begin();
                                  if (first < end)
                                      rawWindow.append(times.data(), values.data(), static_cast<std::size_t>(first),
                                                       static_cast<std::size_t>(end));
                              });
            sink += rawWindow.touch();
        });
    }
};

Pair& pairOf(std::uint32_t n) {
    static std::map<std::uint32_t, std::unique_ptr<Pair>> pairs;
    std::unique_ptr<Pair>& p = pairs[n];
    if (!p) p = std::make_unique<Pair>(n);
    return *p;
}

void setProcessed(benchmark::State& state, int sides) {
    // Times and values of the window in every round of each side.
    state.SetBytesProcessed(state.iterations() * kRounds * sides * 2 * static_cast<std::int64_t>(kWindow) *
                            static_cast<std::int64_t>(sizeof(double)));
}

void windowOfOneHundredThousand(benchmark::State& state) {
    const auto n = static_cast<std::uint32_t>(state.range(0));
    Pair& p = pairOf(n);
    double sink = 0;
    kivbench::PairedRounds::run(
        state, "window/" + std::to_string(n / 1000000) + "M", kRounds, [&] { return p.ours->read(sink); },
        [&] { return p.readRaw(sink); });
    benchmark::DoNotOptimize(sink);
    setProcessed(state, 2);
    if (!(p.ours->window == p.rawWindow) || p.rawWindow.times.size() != kWindow)
        state.SkipWithError("the two sides cut different windows");
}
BENCHMARK(windowOfOneHundredThousand)->Arg(1000000)->Arg(10000000)->Unit(benchmark::kMillisecond)->Iterations(1);

// Ours at 10 M against ours at 1 M, in alternating rounds like the others.
void windowAtTenAgainstOneMillion(benchmark::State& state) {
    Pair& small = pairOf(1000000);
    Pair& large = pairOf(10000000);
    double sink = 0;
    kivbench::PairedRounds::run(
        state, "ours 10M / ours 1M", kRounds, [&] { return large.ours->read(sink); },
        [&] { return small.ours->read(sink); });
    benchmark::DoNotOptimize(sink);
    setProcessed(state, 2);
}
BENCHMARK(windowAtTenAgainstOneMillion)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
    // Time ratios ours / raw; the last line's ratio is the growth from 1 M
    // to 10 M samples, at most 1.5 when the chunk queries use an index.
    return kivbench::runPairedBenchmarks(argc, argv, "ours", "raw");
}
