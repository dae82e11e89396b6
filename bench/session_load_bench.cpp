// Loading a session: the session of the save benchmark (10 runs x 100 double
// signals x 10,000 points with explicit times, 160 MB of doubles) saved at
// compression 0, 1 and 2 and loaded by the session serializer, beside a raw
// peer doing the same work by hand: libzip reading and inflating the same
// chunk parts, then raw SQLite inserting the same chunk rows (the raw chunk
// store) in one transaction. Rounds alternate; the closing table gives the
// time ratios ours / peer (throughput ratio = 1 / time ratio). Also: the
// package layer reading the chunk parts beside libzip alone, and how soon a
// cancelled load ends, with the repository checked unchanged.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <zip.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <orq/ClassHandle.hpp>
#include <orq/ObjectHandle.hpp>
#include <orq/Repository.hpp>
#include <pndiag/util/diagnostics.hpp>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "PairedRounds.hpp"
#include "RunFolder.hpp"
#include "SampleStores.hpp"
#include "SessionSamples.hpp"
#include "kivstore/runpak/RUNPAKSerializer.hpp"
#include "kivstore/runpak/WorkCanceller.hpp"
#include "opcpkg/Package.hpp"

namespace {

using kivbench::PairedRounds;
using kivbench::SessionSamples;

const std::string kChunkPrefix = "chunks/kiv_signal_chunks";

kivbench::RunFolder& dir() {
    static kivbench::RunFolder d("session_load_bench_");
    return d;
}

SessionSamples& samples() {
    static SessionSamples s(dir());
    return s;
}

std::u16string u16(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// The session saved once per compression setting.
const std::string& package(int compression) {
    static std::map<int, std::string> saved;
    auto found = saved.find(compression);
    if (found != saved.end()) return found->second;
    const std::string path = (dir().path / ("session" + std::to_string(compression) + ".runpak")).string();
    kiv::RUNPAKSerializer serializer(u16(path), kiv::Set::kiv);
    if (serializer.save(true, static_cast<opcpkg::CompressionType>(compression), true, samples().runIDs))
        throw std::runtime_error("the save did not complete");
    return saved.emplace(compression, path).first->second;
}

std::uint64_t fileSize(const std::string& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    return static_cast<std::uint64_t>(st.st_size);
}

// Per class: the number of objects and the sum of their ids.
using Snapshot = std::map<std::string, std::pair<std::size_t, std::int64_t>>;

Snapshot snapshot() {
    kiv::ObjectManager& manager = kivbench::repositoryIn(dir());
    Snapshot s;
    pndiag::util::diagnostics diagnostics;
    manager.threadSafeEval(
        [&] {
            orq::Repository& repository = *manager.getRepository();
            for (const std::string& name : repository.metamodel().getPackageNames()) {
                for (const orq::ClassHandle& cls : repository.metamodel().findPackage(name).classes()) {
                    std::vector<orq::ObjectHandle> found;
                    repository.findObjects(cls, found);
                    std::int64_t ids = 0;
                    for (const orq::ObjectHandle& o : found) ids += o.getID();
                    s[name + "." + cls.name()] = {found.size(), ids};
                }
            }
        },
        diagnostics);
    kiv::checkTransactionDiagnostics(diagnostics);
    return s;
}

// Seconds the serializer takes to load the package, waiting for the job;
// the loaded runs are removed afterwards, untimed, so every round meets the
// same repository.
double loadOurs(const std::string& path) {
    kiv::RUNPAKSerializer serializer(u16(path), kiv::Set::kiv);
    kiv::RUNPAKSerializer::IdMap ids;
    const double seconds = PairedRounds::seconds([&] {
        if (serializer.load(true, true, std::make_shared<bool>(false), &ids) != 2)
            throw std::runtime_error("the load did not complete");
    });
    kiv::ObjectManager& manager = kivbench::repositoryIn(dir());
    std::size_t signals = 0;
    for (const auto& run : samples().signalIDs) {
        for (const int id : run) signals += ids.count(id);
    }
    if (signals != static_cast<std::size_t>(SessionSamples::kRuns) * SessionSamples::kSignalsPerRun)
        throw std::runtime_error("the load did not make every signal");
    for (const int saved : samples().runIDs) {
        boost::shared_ptr<kiv::Set> run;
        if (!kiv::Set::lookupSet(ids.at(saved), run, manager)) throw std::runtime_error("a loaded run is missing");
        run->remove();
    }
    return seconds;
}

// A part of the archive read whole into bytes (reused).
void readEntry(zip_t* zip, zip_uint64_t index, std::vector<char>& bytes) {
    zip_stat_t st;
    if (zip_stat_index(zip, index, 0, &st) != 0) throw std::runtime_error(zip_strerror(zip));
    bytes.resize(st.size);
    zip_file_t* file = zip_fopen_index(zip, index, 0);
    if (!file) throw std::runtime_error(zip_strerror(zip));
    const zip_int64_t n = zip_fread(file, bytes.data(), bytes.size());
    zip_fclose(file);
    if (n != static_cast<zip_int64_t>(bytes.size())) throw std::runtime_error("a short part");
}

// The peer: libzip reads each signal's time and data parts, raw SQLite
// inserts their chunk rows, all in one transaction.
double loadPeer(const std::string& path, kivbench::RawChunkStore& store) {
    return PairedRounds::seconds([&] {
        int code = 0;
        zip_t* zip = zip_open(path.c_str(), ZIP_RDONLY, &code);
        if (!zip) throw std::runtime_error("zip_open failed for " + path);
        std::vector<char> times, values;
        store.exec("BEGIN");
        const zip_int64_t count = zip_get_num_entries(zip, 0);
        for (zip_int64_t i = 0; i < count; ++i) {
            const std::string name = zip_get_name(zip, static_cast<zip_uint64_t>(i), 0);
            if (name.compare(0, kChunkPrefix.size(), kChunkPrefix) != 0 || name.size() < 5 ||
                name.compare(name.size() - 5, 5, ".time") != 0)
                continue;
            const zip_int64_t data = zip_name_locate(zip, (name.substr(0, name.size() - 5) + ".data").c_str(), 0);
            if (data < 0) throw std::runtime_error("no data part beside " + name);
            readEntry(zip, static_cast<zip_uint64_t>(i), times);
            readEntry(zip, static_cast<zip_uint64_t>(data), values);
            const int signal = std::stoi(name.substr(kChunkPrefix.size()));
            // The time part starts with a 24-byte header.
            const std::size_t points = (times.size() - 24) / sizeof(double);
            const auto* t = reinterpret_cast<const double*>(times.data() + 24);
            const auto* v = reinterpret_cast<const double*>(values.data());
            for (std::size_t first = 0; first < points; first += SessionSamples::kPerChunk) {
                const auto n =
                    static_cast<std::uint32_t>(std::min<std::size_t>(SessionSamples::kPerChunk, points - first));
                store.writeChunk(signal, t + first, v + first, n);
            }
        }
        store.exec("COMMIT");
        zip_discard(zip);
    });
}

void BM_SessionLoad(benchmark::State& state) {
    const int compression = static_cast<int>(state.range(0));
    const std::string& path = package(compression);
    int round = 0;
    PairedRounds::run(
        state, "load compression " + std::to_string(compression), 3, [&] { return loadOurs(path); },
        [&] {
            const std::filesystem::path file = dir().path / ("peer" + std::to_string(round++) + ".db");
            return PairedRounds::secondsOnFresh(
                [&] {
                    std::filesystem::remove(file);
                    return std::make_unique<kivbench::RawChunkStore>(file);
                },
                [&](kivbench::RawChunkStore& store) { loadPeer(path, store); });
        });
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 3 * SessionSamples::kSampleBytes);
    std::printf("compression %d: %u cores, package %llu bytes\n", compression, std::thread::hardware_concurrency(),
                static_cast<unsigned long long>(fileSize(path)));
}

// The package layer reading every chunk part beside libzip alone.
void BM_PartsRead(benchmark::State& state) {
    const int compression = static_cast<int>(state.range(0));
    const std::string& path = package(compression);
    double sink = 0;
    std::vector<char> buffer(1 << 20);
    PairedRounds::run(
        state, "read parts compression " + std::to_string(compression), 5,
        [&] {
            return PairedRounds::seconds([&] {
                opcpkg::Package p(u16(path));
                p.open(opcpkg::Package::ReadMode);
                for (const opcpkg::Relationship& r : p.getRelationshipsByType(u"KIVSessionSignalsChunkRelType")) {
                    opcpkg::PartInputStream& in = *p.getPart(opcpkg::PartName(r.getTarget()))->getInputStream();
                    for (std::size_t n; (n = in.read(buffer.data(), buffer.size())) > 0;) {
                        sink += static_cast<double>(buffer[n - 1]);
                    }
                }
                p.close(false);
            });
        },
        [&] {
            return PairedRounds::seconds([&] {
                int code = 0;
                zip_t* zip = zip_open(path.c_str(), ZIP_RDONLY, &code);
                if (!zip) throw std::runtime_error("zip_open failed for " + path);
                const zip_int64_t count = zip_get_num_entries(zip, 0);
                for (zip_int64_t i = 0; i < count; ++i) {
                    const auto index = static_cast<zip_uint64_t>(i);
                    if (std::strncmp(zip_get_name(zip, index, 0), kChunkPrefix.c_str(), kChunkPrefix.size()) != 0)
                        continue;
                    zip_file_t* file = zip_fopen_index(zip, index, 0);
                    if (!file) throw std::runtime_error(zip_strerror(zip));
                    for (zip_int64_t n; (n = zip_fread(file, buffer.data(), buffer.size())) > 0;) {
                        sink += static_cast<double>(buffer[static_cast<std::size_t>(n) - 1]);
                    }
                    zip_fclose(file);
                }
                zip_discard(zip);
            });
        });
    benchmark::DoNotOptimize(sink);
}

// How long a load takes to end once cancelled while it loads, and that the
// repository is then as it was before.
void BM_SessionLoadCancel(benchmark::State& state) {
    const std::string& path = package(1);
    const Snapshot before = snapshot();
    double worst = 0;
    bool unchanged = true;
    for (auto _ : state) {
        kiv::RUNPAKSerializer serializer(u16(path), kiv::Set::kiv);
        if (serializer.load(true, false, std::make_shared<bool>(false), nullptr) != 2)
            throw std::runtime_error("the load did not start");
        std::this_thread::sleep_for(std::chrono::milliseconds(state.range(0)));
        const double seconds = PairedRounds::seconds([&] {
            kiv::WorkCanceller::getInstance()->cancel();
            while (kiv::RUNPAKSerializer::isJobRunning()) std::this_thread::sleep_for(std::chrono::microseconds(200));
        });
        worst = std::max(worst, seconds);
        unchanged = unchanged && snapshot() == before;
    }
    state.counters["cancel_ms_max"] = worst * 1e3;
    std::printf("load cancelled after %lld ms: ended within %.1f ms, repository %s\n",
                static_cast<long long>(state.range(0)), worst * 1e3, unchanged ? "unchanged" : "CHANGED");
    if (!unchanged) state.SkipWithError("a cancelled load changed the repository");
}

BENCHMARK(BM_PartsRead)->Arg(0)->Arg(1)->Arg(2)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SessionLoadCancel)->Arg(50)->Arg(500)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SessionLoad)->Arg(0)->Arg(1)->Arg(2)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    const int rc = kivbench::runPairedBenchmarks(argc, argv, "ours", "peer");
    std::printf("ratios are times ours / peer: throughput ours / peer is their inverse (0.7 x at a ratio of 1.43)\n");
    return rc;
}
