// Writing a package: the package layer beside libzip alone (ZipPeer) writing
// the same parts at the same setting, single-threaded. The parts are those
// of a save of 2 runs x 100 double signals x 10,000 points: per signal a
// time part and a value part of 80,000 bytes each (32 MB), and one part of
// 16 MB written in pieces. Rounds alternate; the closing table gives the
// time ratios ours / libzip, and each benchmark prints the cores and the
// file sizes of both sides. Last, how soon a cancel stops a close.
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <opcpkg/opcpkg.hpp>
#include <string>
#include <thread>
#include <vector>

#include "PairedRounds.hpp"
#include "RunFolder.hpp"
#include "ZipPeer.hpp"

namespace {

constexpr int kSignals = 200;
constexpr std::size_t kPoints = 10000;
// This is 16,777,216 bytes, or 2,097,152 doubles, so the big part alone is about a third of all
// the bytes written.
constexpr std::size_t kBigPart = 16 << 20;
// Pieces of 65,536 bytes: a signal part of 80,000 bytes takes two writes, the big part takes 256.
constexpr std::size_t kPiece = 64 << 10;

kivbench::RunFolder& dir() {
    static kivbench::RunFolder d("opcpkg_bench_");
    return d;
}

// names[i] and bytes[i] describe the same part, so both vectors have to grow together, which add
// sees to. With these constants total comes to 400 x 80,000 + 16,777,216 = 48,777,216 bytes.
struct Parts {
    std::vector<std::string> names;
    std::vector<std::string> bytes;
    std::uint64_t total = 0;
    Parts() {
        std::vector<double> times(kPoints), values(kPoints);
        for (int s = 0; s < kSignals; ++s) {
            for (std::size_t i = 0; i < kPoints; ++i) {
                times[i] = static_cast<double>(i) * 0.001;
                // The phase s gives each signal values of its own, while the time parts of all
                // signals hold the same bytes.
                values[i] = std::sin(static_cast<double>(i) * 0.01 + s) * 100.0 + static_cast<double>(i % 7);
            }
            add("chunks/kiv_signal_chunks" + std::to_string(s) + ".time", times);
            add("chunks/kiv_signal_chunks" + std::to_string(s) + ".data", values);
        }
        std::vector<double> big(kBigPart / sizeof(double));
        for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<double>(i % 4096) * 0.5;
        add("chunks/kiv_signal_chunks_big.data", big);
    }
    void add(const std::string& name, const std::vector<double>& v) {
        names.push_back(name);
        // The doubles go in as their raw bytes in the machine's own order, copied, because the
        // caller reuses its vectors for the next signal.
        bytes.emplace_back(reinterpret_cast<const char*>(v.data()), v.size() * sizeof(double));
        total += bytes.back().size();
    }
};

const Parts& parts() {
    static Parts p;
    return p;
}

std::uint64_t fileSize(const std::string& path) {
    // st starts zeroed, so a path that cannot be read counts as 0 bytes.
    struct stat st {};
    ::stat(path.c_str(), &st);
    return static_cast<std::uint64_t>(st.st_size);
}

std::uint64_t writeOurs(const std::string& path, int compression) {
    const Parts& p = parts();
    // The path is widened one char at a time, which is right only for ASCII paths.
    opcpkg::Package package(std::u16string(path.begin(), path.end()), u"Kivmira");
    package.open(opcpkg::Package::CreateMode);
    const opcpkg::ContentType type(u"application/vnd.kivstore.runpak+bin");
    // The benchmark argument is cast straight to the enum, so the Arg values registered below have
    // to be values of CompressionType.
    const opcpkg::PartStorageInfo storage(static_cast<opcpkg::CompressionType>(compression));
    for (std::size_t i = 0; i < p.names.size(); ++i) {
        // Part names start with a slash here, while the peer takes the same names without one.
        const std::u16string name = u"/" + std::u16string(p.names[i].begin(), p.names[i].end());
        auto part = package.createPart(opcpkg::PartName(name), type, storage);
        package.createInternalRelationship(u"T", opcpkg::PartUri(name), u"");
        opcpkg::PartOutputStream& out = *part->getOutputStream();
        // For 80,000 bytes the loop writes 65,536 at offset 0 and then 14,464 at offset 65,536;
        // min keeps the last piece inside the part.
        for (std::size_t at = 0; at < p.bytes[i].size(); at += kPiece) {
            out.write(p.bytes[i].data() + at, std::min(kPiece, p.bytes[i].size() - at));
        }
        out.flush();
    }
    package.close(false);
    // The size is taken after close, when the package has been written out.
    return fileSize(path);
}

std::uint64_t writePeer(const std::string& path, int compression) {
    const Parts& p = parts();
    kivbench::ZipPeer peer(path, compression);
    for (std::size_t i = 0; i < p.names.size(); ++i) {
        // The buffers belong to the static Parts, so they outlive peer whether it reads them here
        // or in close.
        peer.add(p.names[i], "application/vnd.kivstore.runpak+bin", p.bytes[i].data(), p.bytes[i].size());
    }
    return peer.close();
}

void writePackage(benchmark::State& state) {
    const int compression = static_cast<int>(state.range(0));
    const std::string ours = (dir().path / "ours.runpak").string();
    const std::string peer = (dir().path / "peer.zip").string();
    std::uint64_t oursSize = 0;
    std::uint64_t peerSize = 0;
    kivbench::PairedRounds::run(
        state, "write/" + std::to_string(compression), 4,
        [&] { return kivbench::PairedRounds::seconds([&] { oursSize = writeOurs(ours, compression); }); },
        [&] { return kivbench::PairedRounds::seconds([&] { peerSize = writePeer(peer, compression); }); });
    // The 4 repeats the round count passed above and the 2 stands for the two sides, so both fours
    // have to change together.
    state.SetBytesProcessed(state.iterations() * 4 * 2 * static_cast<std::int64_t>(parts().total));
    state.counters["ours_bytes"] = static_cast<double>(oursSize);
    state.counters["peer_bytes"] = static_cast<double>(peerSize);
    std::printf("compression %d: %u cores, %llu bytes of parts; ours %llu bytes, libzip %llu bytes (%.2f%%)\n",
                compression, std::thread::hardware_concurrency(), static_cast<unsigned long long>(parts().total),
                static_cast<unsigned long long>(oursSize), static_cast<unsigned long long>(peerSize),
                100.0 * (static_cast<double>(oursSize) / static_cast<double>(peerSize) - 1.0));
}
BENCHMARK(writePackage)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(1);

// How long close takes to stop after a cancel from another thread, 20 ms
// into the close of the parts above, stored (libzip copying) and deflated.
void cancelDuringClose(benchmark::State& state) {
    const int compression = static_cast<int>(state.range(0));
    const Parts& p = parts();
    const std::string path = (dir().path / "cancelled.runpak").string();
    double worst = 0;
    for (auto _ : state) {
        opcpkg::Package package(std::u16string(path.begin(), path.end()), u"Kivmira");
        package.open(opcpkg::Package::CreateMode);
        const opcpkg::PartStorageInfo storage(static_cast<opcpkg::CompressionType>(compression));
        for (std::size_t i = 0; i < p.names.size(); ++i) {
            const std::u16string name = u"/" + std::u16string(p.names[i].begin(), p.names[i].end());
            auto part = package.createPart(opcpkg::PartName(name), opcpkg::ContentType(u"x"), storage);
            // Each part goes in with one write, since filling the package is not part of what is
            // measured.
            part->getOutputStream()->write(p.bytes[i].data(), p.bytes[i].size());
        }
        std::chrono::steady_clock::time_point stopped;
        // A close that is cut short may throw, and an exception leaving a thread function would
        // end the process, so it is caught here and the time is taken either way.
        std::thread closer([&] {
            try {
                package.close(false);
            } catch (const std::exception&) {
            }
            stopped = std::chrono::steady_clock::now();
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const auto cancelled = std::chrono::steady_clock::now();
        package.cancel();
        closer.join();
        // stopped is read only after join, which makes the other thread's write visible without an
        // atomic. If close ended before the cancel, the difference is negative and worst stays as
        // it was.
        worst = std::max(worst, std::chrono::duration<double, std::milli>(stopped - cancelled).count());
    }
    state.counters["worst_stop_ms"] = worst;
    std::printf("compression %d: close stopped at most %.1f ms after cancel\n", compression, worst);
}
BENCHMARK(cancelDuringClose)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Time ratios ours / libzip: below 1 is faster than the single-threaded peer.
    kivbench::PairedRounds::print("ours", "libzip");
    return 0;
}
