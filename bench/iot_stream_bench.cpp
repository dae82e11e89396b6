// Data-service streams. A 4-channel stream receives 10^4, 3 x 10^4 and 10^5
// samples in batches of 10 through addDataToStream, each batch one call as
// the service's library makes it, beside the raw SQLite chunk store writing
// the same bytes (one chunk row per channel and batch, one transaction per
// batch): the cost per sample should stay flat as the stream grows. Then a
// read of 1% of the 10^5 samples' time span through getDataFromStream,
// beside the raw store reading and trimming the chunks of that window.
// Rounds alternate; each write round starts from a new stream.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "PairedRounds.hpp"
#include "RunFolder.hpp"
#include "SampleStores.hpp"
#include "kivstore/Objects/CloudwickAPI.hpp"

namespace {

using cloud_wick::CloudwickAPI;
using cloud_wick::DataPoints;

constexpr std::uint64_t kChannels = 4;
constexpr std::uint64_t kBatch = 10;
constexpr std::uint64_t kMaxSamples = 100000;
constexpr double kStep = 0.001;

kivbench::RunFolder& dir() {
    static kivbench::RunFolder d("iot_stream_bench_");
    return d;
}

kivbench::RawChunkStore& raw() {
    static kivbench::RawChunkStore store(dir().path / "raw.db", true);
    return store;
}

// Channel j of sample i holds i % 997 + j.
double valueOf(std::uint64_t i, std::uint64_t j) { return static_cast<double>(i % 997 + j); }

// The batches as the caller passes them, made once.
const std::vector<DataPoints>& batches() {
    static const std::vector<DataPoints> all = [] {
        std::vector<DataPoints> out;
        for (std::uint64_t first = 0; first < kMaxSamples; first += kBatch) {
            DataPoints batch;
            for (std::uint64_t i = first; i < first + kBatch; ++i) {
                std::vector<double> values(kChannels);
                for (std::uint64_t j = 0; j < kChannels; ++j) values[j] = valueOf(i, j);
                batch.emplace_back(static_cast<double>(i) * kStep, std::move(values));
            }
            out.push_back(std::move(batch));
        }
        return out;
    }();
    return all;
}

// The same samples as the raw store's columns: times, and values per channel.
struct Columns {
    std::vector<double> times;
    std::vector<std::vector<double>> values;
    Columns() : times(kMaxSamples), values(kChannels, std::vector<double>(kMaxSamples)) {
        for (std::uint64_t i = 0; i < kMaxSamples; ++i) {
            times[i] = static_cast<double>(i) * kStep;
            for (std::uint64_t j = 0; j < kChannels; ++j) values[j][i] = valueOf(i, j);
        }
    }
};

const Columns& columns() {
    static const Columns c;
    return c;
}

std::string newStream() {
    kivbench::repositoryIn(dir());
    return CloudwickAPI::createStream(cloud_wick::StreamDataType::Double, kChannels);
}

int nextRawSignal() {
    static int id = 0;
    return ++id;
}

// Seconds for the raw store to append the first count samples of the
// channels (signals first, first + 1, ...) batch by batch.
double rawAppend(int first, std::uint64_t count) {
    const Columns& c = columns();
    return kivbench::PairedRounds::seconds([&] {
        for (std::uint64_t at = 0; at < count; at += kBatch) {
            raw().exec("BEGIN");
            for (std::uint64_t j = 0; j < kChannels; ++j) {
                raw().writeChunk(first + static_cast<int>(j), c.times.data() + at, c.values[j].data() + at,
                                 static_cast<std::uint32_t>(kBatch));
            }
            raw().exec("COMMIT");
        }
    });
}

int rawChannels() {
    const int first = nextRawSignal();
    for (std::uint64_t j = 1; j < kChannels; ++j) nextRawSignal();
    return first;
}

void appendInBatchesOfTen(benchmark::State& state) {
    const auto count = static_cast<std::uint64_t>(state.range(0));
    const std::vector<DataPoints>& all = batches();
    kivbench::PairedRounds::run(
        state, "append10/" + std::to_string(count), 2,
        [&] {
            const std::string stream = newStream();
            return kivbench::PairedRounds::seconds([&] {
                for (std::uint64_t b = 0; b < count / kBatch; ++b) CloudwickAPI::addDataToStream(stream, all[b]);
            });
        },
        [&] {
            const int first = rawChannels();
            const double seconds = rawAppend(first, count);
            for (std::uint64_t j = 0; j < kChannels; ++j) raw().clear(first + static_cast<int>(j));
            return seconds;
        });
    state.SetItemsProcessed(state.iterations() * 2 * 2 * static_cast<std::int64_t>(count));
    state.SetBytesProcessed(state.iterations() * 2 * 2 *
                            static_cast<std::int64_t>(count * (kChannels + 1) * sizeof(double)));
    state.counters["ours_us_per_sample"] = state.counters["ours_us"].value / static_cast<double>(count);
    state.counters["peer_us_per_sample"] = state.counters["peer_us"].value / static_cast<double>(count);
}
BENCHMARK(appendInBatchesOfTen)->Arg(10000)->Arg(30000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(1);

// 1% of the time span of 10^5 samples, from its middle.
void readOnePercent(benchmark::State& state) {
    const std::vector<DataPoints>& all = batches();
    const std::string stream = newStream();
    for (const DataPoints& batch : all) CloudwickAPI::addDataToStream(stream, batch);
    const int first = rawChannels();
    rawAppend(first, kMaxSamples);

    const double t0 = 0.5 * kMaxSamples * kStep;
    const double t1 = t0 + 0.01 * kMaxSamples * kStep;
    double sink = 0;
    std::size_t oursRead = 0, peerRead = 0;
    kivbench::PairedRounds::run(
        state, "read1%", 20,
        [&] {
            DataPoints out;
            const double seconds =
                kivbench::PairedRounds::seconds([&] { CloudwickAPI::getDataFromStream(stream, t0, t1, -1, -1, out); });
            for (const auto& sample : out) sink += sample.first + kivbench::touch(sample.second);
            oursRead = out.size();
            return seconds;
        },
        [&] {
            DataPoints out;
            const double seconds = kivbench::PairedRounds::seconds([&] {
                std::vector<double> times;
                for (std::uint64_t j = 0; j < kChannels; ++j) {
                    std::size_t at = 0;
                    raw().eachChunkIn(first + static_cast<int>(j), t0, t1,
                                      [&](const std::vector<double>& t, const std::vector<double>& v) {
                                          for (std::size_t i = 0; i < t.size(); ++i) {
                                              if (t[i] < t0 || t[i] > t1) continue;
                                              if (j == 0) out.emplace_back(t[i], std::vector<double>(kChannels));
                                              out[at++].second[j] = v[i];
                                          }
                                      });
                }
            });
            for (const auto& sample : out) sink += sample.first + kivbench::touch(sample.second);
            peerRead = out.size();
            return seconds;
        });
    benchmark::DoNotOptimize(sink);
    state.SetItemsProcessed(state.iterations() * 20 * 2 * static_cast<std::int64_t>(oursRead));
    if (oursRead != peerRead) state.SkipWithError("the two sides read different samples");
}
BENCHMARK(readOnePercent)->Unit(benchmark::kMicrosecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) { return kivbench::runPairedBenchmarks(argc, argv, "stream", "raw"); }
