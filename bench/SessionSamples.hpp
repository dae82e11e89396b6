#pragma once

// The session of the session benchmarks: 10 runs x 100 double signals x
// 10,000 points with explicit times (160 MB of time and value doubles), in
// the repository and, chunk for chunk, in the raw chunk store.
#include <cstdint>
#include <vector>

#include "RunFolder.hpp"
#include "SampleStores.hpp"

namespace kivbench {

struct SessionSamples {
    static constexpr int kRuns = 10;
    static constexpr int kSignalsPerRun = 100;
    static constexpr std::uint64_t kPoints = 10000;
    static constexpr std::uint32_t kPerChunk = 2500;
    static constexpr std::int64_t kSampleBytes = std::int64_t(kRuns) * kSignalsPerRun * kPoints * 16;

    // Times that are not evenly spaced, so every chunk keeps its times.
    static SampleSeries series() {
        SampleSeries s(kPoints);
        for (std::uint64_t i = 0; i < kPoints; ++i) s.times[i] += static_cast<double>(i % 7) * 1e-7;
        return s;
    }

    std::vector<int> runIDs;
    std::vector<std::vector<int>> signalIDs;  // per run
    RawChunkStore raw;

    explicit SessionSamples(RunFolder& dir) : raw(dir.path / "raw.db") {
        kiv::ObjectManager& manager = repositoryIn(dir);
        const SampleSeries s = series();
        for (int r = 0; r < kRuns; ++r) {
            kiv::Set run(manager, true);
            runIDs.push_back(run.getID());
            signalIDs.emplace_back();
            for (int k = 0; k < kSignalsPerRun; ++k) {
                auto signal = newDoubleSignal(manager, &run);
                manager.runSafeTransaction([&] {
                    for (std::uint64_t first = 0; first < kPoints; first += kPerChunk) {
                        signal->addData(s.values.data() + first, s.times.data() + first, kiv::Double, nullptr,
                                        kPerChunk, sizeof(double), nullptr, nullptr, nullptr, false);
                    }
                });
                signalIDs.back().push_back(signal->getID());
                raw.write(signal->getID(), s, kPoints, kPerChunk);
            }
        }
    }
};

}  // namespace kivbench
