// Converting stored samples to another type: the conversion of 8 MB of
// doubles to single and to int16 beside a plain loop that casts the same
// bytes, and a signal of 1 M doubles (chunks of 10,000 points) changed to
// each type beside a raw SQLite store that reads, casts and rewrites the same
// chunks in one transaction. Both stores are filled afresh for each round,
// untimed. Rounds alternate. MB/s counts the 8 MB of doubles read, per side.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "PairedRounds.hpp"
#include "RunFolder.hpp"
#include "SampleStores.hpp"
#include "kivstore/ObjectManager/ObjectManager.hpp"
#include "kivstore/Objects/Signal.hpp"
#include "kivstore/datatypes/SampleValueConversion.hpp"

namespace {

constexpr std::uint32_t kPoints = 1000000;
constexpr std::uint32_t kPerChunk = 10000;
constexpr std::int64_t kBytes = static_cast<std::int64_t>(kPoints) * sizeof(double);

kivbench::RunFolder& dir() {
    static kivbench::RunFolder d("sample_conversion_bench_");
    return d;
}

const kivbench::SampleSeries& samples() {
    static kivbench::SampleSeries s(kPoints);
    return s;
}

const std::vector<char>& storedBytes() {
    static const std::vector<char> bytes = [] {
        std::vector<char> b(kBytes);
        std::memcpy(b.data(), samples().values.data(), b.size());
        return b;
    }();
    return bytes;
}

// ---- the plain peer: one cast per element, no rounding or saturation ----

template <class T>
double plainLoop(std::vector<char>& out) {
    return kivbench::PairedRounds::seconds([&] {
        const std::vector<char>& in = storedBytes();
        out.resize(kPoints * sizeof(T));
        for (std::uint32_t i = 0; i < kPoints; ++i) {
            double v;
            std::memcpy(&v, in.data() + i * sizeof(double), sizeof(double));
            const T t = static_cast<T>(v);
            std::memcpy(out.data() + i * sizeof(T), &t, sizeof(T));
        }
        benchmark::DoNotOptimize(out.data());
    });
}

// The raw store's type change: every value blob read, cast, written back.
template <class T>
double rawRewrite(kivbench::RawChunkStore& store) {
    constexpr int kSignal = 1;
    store.clear(kSignal);
    store.write(kSignal, samples(), kPoints, kPerChunk);
    return kivbench::PairedRounds::seconds([&] {
        store.rewriteValues(kSignal, [](const char* in, std::size_t size, std::vector<char>& out) {
            const std::size_t n = size / sizeof(double);
            out.resize(n * sizeof(T));
            for (std::size_t i = 0; i < n; ++i) {
                double v;
                std::memcpy(&v, in + i * sizeof(double), sizeof(double));
                const T t = static_cast<T>(v);
                std::memcpy(out.data() + i * sizeof(T), &t, sizeof(T));
            }
        });
    });
}

// ---- ours ----

// The conversion a type change runs over each blob.
double kernels(kiv::builtInDTypeId target, std::vector<char>& out) {
    return kivbench::PairedRounds::seconds([&] {
        kiv::convertStoredToStoredType(out, storedBytes().data(), kiv::Double, nullptr, target, nullptr, kPoints, true);
        benchmark::DoNotOptimize(out.data());
    });
}

double signalChange(kiv::builtInDTypeId target) {
    kiv::ObjectManager& manager = kivbench::repositoryIn(dir());
    return kivbench::PairedRounds::secondsOnFresh(
        [&] { return kivbench::makeDoubleSignal(manager, samples(), kPerChunk); },
        [&](kiv::Signal& signal) { signal.changeDataType(target); });
}

// MB/s of each side at its median round: the benchmark's own time covers
// both sides, so its byte rate would mean neither.
void reportMBps(benchmark::State& state) {
    const double mb = static_cast<double>(kBytes) / 1e6;
    state.counters["ours_MBps"] = mb / (state.counters["ours_us"].value * 1e-6);
    state.counters["peer_MBps"] = mb / (state.counters["peer_us"].value * 1e-6);
}

template <class T>
void pairedKernels(benchmark::State& state, const std::string& task, kiv::builtInDTypeId target) {
    std::vector<char> ours, peer;
    constexpr int kRounds = 20;
    kivbench::PairedRounds::run(
        state, task, kRounds, [&] { return kernels(target, ours); }, [&] { return plainLoop<T>(peer); });
    reportMBps(state);
}

template <class T>
void pairedSignal(benchmark::State& state, const std::string& task, kiv::builtInDTypeId target) {
    kivbench::RawChunkStore store(dir().path / ("raw_" + std::to_string(static_cast<int>(target)) + ".db"));
    constexpr int kRounds = 5;
    kivbench::PairedRounds::run(
        state, task, kRounds, [&] { return signalChange(target); }, [&] { return rawRewrite<T>(store); });
    reportMBps(state);
}

void BM_KernelsToSingle(benchmark::State& state) { pairedKernels<float>(state, "kernels to single", kiv::Single); }
void BM_KernelsToInt16(benchmark::State& state) { pairedKernels<std::int16_t>(state, "kernels to int16", kiv::Int16); }
void BM_SignalToSingle(benchmark::State& state) { pairedSignal<float>(state, "signal to single", kiv::Single); }
void BM_SignalToInt16(benchmark::State& state) { pairedSignal<std::int16_t>(state, "signal to int16", kiv::Int16); }

BENCHMARK(BM_KernelsToSingle)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KernelsToInt16)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SignalToSingle)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SignalToInt16)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    dir();
    return kivbench::runPairedBenchmarks(argc, argv, "ours", "peer");
}
