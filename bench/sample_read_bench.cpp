// Reading a whole signal back: getAllData of a signal of 10 M doubles with
// explicit times, in chunks of 1,000 and of 10,000 points, beside a raw
// SQLite chunk store holding the same bytes (one table of chunk rows: signal,
// points, first and last time, times blob, values blob) read by one ordered
// select. Both sides copy each chunk into a list entry of their own and touch
// every double; both run under the library's pragmas. Rounds alternate.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdint>
#include <cstdio>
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

const kivbench::Samples& samples() {
    static kivbench::Samples s(kPoints, kStep);
    return s;
}

double touch(const std::vector<char>& bytes) {
    const std::size_t n = bytes.size() / sizeof(double);
    const auto* v = reinterpret_cast<const double*>(bytes.data());
    double sum = 0;
    for (std::size_t i = 0; i < n; ++i) sum += v[i];
    return sum;
}

double touch(const std::vector<double>& v) {
    double sum = 0;
    for (const double x : v) sum += x;
    return sum;
}

// ---- ours ----

kiv::ObjectManager& repository() { return kivbench::repositoryIn(dir()); }

struct OurSignal {
    std::unique_ptr<kiv::Signal> signal;
    kiv::Signal::DataList data;
    kiv::Signal::TimeList times;

    explicit OurSignal(std::uint32_t perChunk)
        : signal(kivbench::makeDoubleSignal(repository(), samples(), perChunk)) {}

    double read(double& sink) {
        return kivbench::PairedRounds::seconds([&] {
            signal->getAllData(data, times, true);
            for (std::size_t i = 0; i < data.size(); ++i) sink += touch(data[i]) + touch(times[i]);
        });
    }
};

// ---- raw SQLite ----

struct RawStore {
    kivbench::RawChunkStore store{(dir().path / "raw.db").string()};
    sqlite3_stmt* select =
        store.prepare("SELECT points, first, last, times, vals FROM samplechunk WHERE signal = ? ORDER BY id");
    std::vector<std::vector<double>> times, values;

    void write(int signal, std::uint32_t perChunk) { store.write(signal, samples(), perChunk); }

    double read(int signal, double& sink) {
        using kivbench::RawChunkStore;
        return kivbench::PairedRounds::seconds([&] {
            sqlite3_bind_int(select, 1, signal);
            std::size_t n = 0;
            for (; sqlite3_step(select) == SQLITE_ROW; ++n) {
                if (n == times.size()) {
                    times.emplace_back();
                    values.emplace_back();
                }
                RawChunkStore::copyInto(times[n], sqlite3_column_blob(select, 3), sqlite3_column_bytes(select, 3));
                RawChunkStore::copyInto(values[n], sqlite3_column_blob(select, 4), sqlite3_column_bytes(select, 4));
                sink += touch(times[n]) + touch(values[n]);
            }
            sqlite3_reset(select);
            times.resize(n);
            values.resize(n);
        });
    }
};

RawStore& raw() {
    static RawStore store;
    return store;
}

// Both sides read the same chunks, byte for byte.
bool same(const OurSignal& ours, const RawStore& peer) {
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
    raw().write(rawSignal, perChunk);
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
