// Saving a session: 10 runs x 100 double signals x 10,000 points with
// explicit times (160 MB of time and value doubles) saved by the session
// serializer, beside a raw peer doing the same work by hand: raw SQLite
// reading the same chunk blobs (the raw chunk store), then libzip writing the
// same parts at the same setting single-threaded. Rounds alternate; the
// closing table gives the time ratios ours / peer, and each benchmark prints
// the cores and both file sizes.
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "PairedRounds.hpp"
#include "RunFolder.hpp"
#include "SampleStores.hpp"
#include "SessionSamples.hpp"
#include "ZipPeer.hpp"
#include "kivstore/runpak/RUNPAKSerializer.hpp"
#include "kivstore/runpak/WorkCanceller.hpp"

namespace {

using kivbench::PairedRounds;

constexpr int kRuns = kivbench::SessionSamples::kRuns;

kivbench::RunFolder& dir() {
    static kivbench::RunFolder d("session_save_bench_");
    return d;
}

kivbench::SessionSamples& fixture() {
    static kivbench::SessionSamples f(dir());
    return f;
}

std::uint64_t fileSize(const std::string& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    return static_cast<std::uint64_t>(st.st_size);
}

std::uint64_t saveOurs(const std::string& path, int compression) {
    kiv::RUNPAKSerializer serializer(std::u16string(path.begin(), path.end()), kiv::Set::kiv);
    if (serializer.save(true, static_cast<opcpkg::CompressionType>(compression), true, fixture().runIDs))
        throw std::runtime_error("the save did not complete");
    return fileSize(path);
}

// A part of 24 header bytes and the doubles of every chunk.
std::string chunkPart(const std::vector<std::vector<double>>& chunks) {
    std::size_t n = 0;
    for (const auto& c : chunks) n += c.size();
    std::string bytes(24 + n * sizeof(double), '\0');
    char* out = &bytes[24];
    for (const auto& c : chunks) {
        std::memcpy(out, c.data(), c.size() * sizeof(double));
        out += c.size() * sizeof(double);
    }
    return bytes;
}

std::uint64_t savePeer(const std::string& path, int compression) {
    kivbench::SessionSamples& f = fixture();
    kivbench::ZipPeer zip(path, compression);
    const std::string json = "application/vnd.kivstore.runpak+json";
    const std::string bin = "application/vnd.kivstore.runpak+bin";
    zip.add("runs/kiv_run_data.json", json, std::string("[]"));
    zip.add("compression/compression_flag.json", json, std::string("{\"CompressionFlag\":true}"));
    double sink = 0;
    for (int r = 0; r < kRuns; ++r) {
        zip.add("runs/kiv_signal_data" + std::to_string(f.runIDs[r]) + ".json", json, std::string("[]"));
        for (const int id : f.signalIDs[r]) {
            f.raw.read(id, sink);
            const std::string stem = "chunks/kiv_signal_chunks" + std::to_string(id);
            zip.add(stem + ".time", bin, chunkPart(f.raw.times));
            zip.add(stem + ".data", bin, chunkPart(f.raw.values));
        }
    }
    zip.add("max_points/kiv_signal_pts_on_load.points", bin, std::string("[]"));
    benchmark::DoNotOptimize(sink);
    return zip.close();
}

void BM_SessionSave(benchmark::State& state) {
    const int compression = static_cast<int>(state.range(0));
    fixture();
    const std::string ours = (dir().path / "ours.runpak").string();
    const std::string peer = (dir().path / "peer.zip").string();
    std::uint64_t oursSize = 0, peerSize = 0;
    PairedRounds::run(
        state, "save compression " + std::to_string(compression), 3,
        [&] { return PairedRounds::seconds([&] { oursSize = saveOurs(ours, compression); }); },
        [&] { return PairedRounds::seconds([&] { peerSize = savePeer(peer, compression); }); });
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 3 * kivbench::SessionSamples::kSampleBytes);
    std::printf("compression %d: %u cores, package %llu bytes, peer %llu bytes (%.2f%%)\n", compression,
                std::thread::hardware_concurrency(), static_cast<unsigned long long>(oursSize),
                static_cast<unsigned long long>(peerSize),
                peerSize ? 100.0 * (static_cast<double>(oursSize) / static_cast<double>(peerSize) - 1.0) : 0.0);
}

// How long a save takes to end once cancelled while it moves samples or
// closes the package.
void BM_SessionCancel(benchmark::State& state) {
    fixture();
    const std::string path = (dir().path / "cancelled.runpak").string();
    std::vector<double> latencies;
    for (auto _ : state) {
        kiv::RUNPAKSerializer serializer(std::u16string(path.begin(), path.end()), kiv::Set::kiv);
        serializer.save(true, opcpkg::CompressionNormal, false, fixture().runIDs);
        std::this_thread::sleep_for(std::chrono::milliseconds(state.range(0)));
        const double seconds = PairedRounds::seconds([&] {
            kiv::WorkCanceller::getInstance()->cancel();
            while (kiv::RUNPAKSerializer::isJobRunning()) std::this_thread::sleep_for(std::chrono::microseconds(200));
        });
        latencies.push_back(seconds);
    }
    double worst = 0;
    for (const double s : latencies) worst = std::max(worst, s);
    state.counters["cancel_ms_max"] = worst * 1e3;
    std::printf("cancel after %lld ms: ended within %.1f ms\n", static_cast<long long>(state.range(0)), worst * 1e3);
}

BENCHMARK(BM_SessionCancel)->Arg(50)->Arg(500)->Iterations(3)->Unit(benchmark::kMillisecond);

BENCHMARK(BM_SessionSave)->Arg(0)->Arg(1)->Arg(2)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return kivbench::runPairedBenchmarks(argc, argv, "session save", "sqlite+libzip"); }
