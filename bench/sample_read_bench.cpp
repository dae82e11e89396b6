// Reading a whole signal back: getAllData of a signal of 10 M doubles with
// explicit times, in chunks of 1,000 and of 10,000 points, beside a raw
// SQLite chunk store holding the same bytes (one table of chunk rows: signal,
// points, first and last time, times blob, values blob) read by one ordered
// select. Both sides copy each chunk into a list entry of their own and touch
// every double; both run under the library's pragmas. Rounds alternate.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "PairedRounds.hpp"
#include "RawChunkStore.hpp"
#include "RunFolder.hpp"
#include "kivstore/ObjectManager/ObjectManager.hpp"
#include "kivstore/ObjectManager/ObjectRef.hpp"
#include "kivstore/Objects/Signal.hpp"
#include "kivstore/core/KIVInstance.hpp"
#include "kivstore/core/KivStrings.hpp"
#include "kivstore/datatypes/DataTypeUtil.hpp"
#include "kivstore/storage/ChunkObjects.hpp"

namespace {

constexpr std::uint32_t kPoints = 10000000;

kivbench::RunFolder& dir() {
    static kivbench::RunFolder d("sample_read_bench_");
    return d;
}

const kivbench::SampleSeries& samples() {
    static kivbench::SampleSeries s(kPoints);
    return s;
}

// ---- ours ----

kiv::ObjectManager& repository() {
    dir();
    static kiv::ObjectManager* manager =
        kiv::KIVInstance::getInstance()->getObjectManager(std::string(), std::string());
    return *manager;
}

struct OurSignal {
    std::unique_ptr<kiv::Signal> signal;
    kiv::Signal::DataList data;
    kiv::Signal::TimeList times;

    explicit OurSignal(std::uint32_t perChunk) {
        kiv::ObjectManager& manager = repository();
        signal = std::make_unique<kiv::Signal>(manager);
        long typeID = 0;
        kiv::DataTypeUtil::getBuiltInDataTypeHandle(kiv::Double, manager, typeID);
        const std::unique_ptr<kiv::ObjectRef> type =
            manager.findObject(static_cast<std::int32_t>(typeID), kiv::strings::DataType);
        signal->setDataType(*type);
        const kivbench::SampleSeries& s = samples();
        manager.runSafeTransaction([&] {
            for (std::uint32_t c = 0; c * perChunk < kPoints; ++c) {
                kiv::ChunkObjectsInput block;
                block.chunkNum = static_cast<std::int32_t>(c + 1);
                block.numPoints = perChunk;
                block.times = s.times.data() + c * perChunk;
                block.startTime = block.times[0];
                block.endTime = block.times[perChunk - 1];
                block.values = s.values.data() + c * perChunk;
                block.valueBytes = perChunk * sizeof(double);
                kiv::createChunkObjects(manager, *signal->getImplObjectRef(), block);
            }
        });
    }

    double read(double& sink) {
        return kivbench::PairedRounds::seconds([&] {
            signal->getAllData(data, times, true);
            for (std::size_t i = 0; i < data.size(); ++i) sink += kivbench::touch(data[i]) + kivbench::touch(times[i]);
        });
    }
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
    raw().write(rawSignal, samples().times.data(), samples().values.data(), kPoints, perChunk);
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
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Time ratios ours / raw: at most 1.25 is a speed of at least 0.8 of raw.
    kivbench::PairedRounds::print("ours", "raw");
    kiv::KIVInstance::getInstance()->uninit();
    return 0;
}
