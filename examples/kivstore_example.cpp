// The main road of the library, driven as the host would drive it. It grows
// as the library does.
#include <bedrock/core/except.hpp>
#include <boost/ptr_container/ptr_vector.hpp>
#include <boost/shared_ptr.hpp>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <hostarray/harray.hpp>
#include <hostfn/RecordingInterpreter.hpp>
#include <intl/convert.hpp>
#include <iomanip>
#include <iostream>
#include <map>
#include <memory>
#include <opcpkg/Package.hpp>
#include <orq/PackageHandle.hpp>
#include <orq/Repository.hpp>
#include <orq/SchemaHandle.hpp>
#include <pndiag/except/ExceptionWithCauses.hpp>
#include <runpak/DataExportFile.hpp>
#include <sstream>
#include <string>
#include <textcatalog/MessageIds.hpp>
#include <vector>
#include <vexapi/vexapi.hpp>

#include "kivstore/ObjectManager/ObjectManager.hpp"
#include "kivstore/ObjectManager/ObjectRef.hpp"
#include "kivstore/Objects/Set.hpp"
#include "kivstore/Objects/Signal.hpp"
#include "kivstore/core/KIVInstance.hpp"
#include "kivstore/core/KivStrings.hpp"
#include "kivstore/datatypes/DataTypeUtil.hpp"
#include "kivstore/runpak/PluggableStorageAPI.hpp"
#include "kivstore/runpak/RUNPAKSerializer.hpp"

namespace {

// Runs: a few simulations of two models, listed as the run list shows them.
void runs(kiv::ObjectManager& repository) {
    for (const char16_t* model : {u"plant", u"controller", u"plant"}) {
        kiv::Set run(repository, true);
        run.setModel(model);
    }
    boost::ptr_vector<kiv::ObjectRef> listed;
    kiv::Set::getAllVisibleRuns(repository, kiv::Set::AllKIV, listed, 0);
    std::cout << "runs:\n";
    for (kiv::ObjectRef& row : listed) {
        boost::shared_ptr<kiv::Set> run;
        if (!kiv::Set::lookupSet(row.getObjectID(), run, repository)) continue;
        std::cout << "  " << intl::to_string(run->getRunDisplayName()) << "  (run number " << run->getRunNumber()
                  << ")\n";
    }
}

constexpr std::uint32_t kPoints = 1000000;
constexpr std::uint32_t kChunks = 10;
constexpr std::uint32_t kSingleAppends = 10000;
constexpr double kStep = 0.001;

// Seconds the callable takes.
template <class F>
double timed(F&& f) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

std::string megabytesPerSecond(double bytes, double seconds) {
    std::ostringstream text;
    text << std::fixed << std::setprecision(1) << bytes / seconds / 1e6 << " MB/s";
    return text.str();
}

std::string microseconds(double seconds) {
    std::ostringstream text;
    text << std::fixed << std::setprecision(1) << seconds * 1e6 << " us";
    return text.str();
}

void report(const char* what, const kiv::Signal::DataList& data, const kiv::Signal::TimeList& times, double seconds) {
    std::uint64_t points = 0, bytes = 0;
    double first = 0.0, last = 0.0;
    bool any = false;
    for (std::size_t i = 0; i < times.size(); ++i) {
        points += times[i].size();
        bytes += times[i].size() * sizeof(double) + data[i].size();
        if (times[i].empty()) continue;
        if (!any) first = times[i].front();
        last = times[i].back();
        any = true;
    }
    std::cout << "  " << what << ": " << points << " points in " << times.size() << " chunks, " << first << " s to "
              << last << " s, " << megabytesPerSecond(static_cast<double>(bytes), seconds) << "\n";
}

// Samples: one signal of a million doubles 1 ms apart, appended as ten
// chunks, then extended one sample at a time, and read back whole and over
// a 1% window.
void samples(kiv::ObjectManager& repository) {
    kiv::Set run(repository, true);
    run.setModel(u"plant");
    kiv::Signal signal(repository);
    signal.setName(u"speed");
    const int runID = run.getID();
    signal.setParentSetID(&runID);
    long typeID = 0;
    kiv::DataTypeUtil::getBuiltInDataTypeHandle(kiv::Double, repository, typeID);
    const std::unique_ptr<kiv::ObjectRef> type =
        repository.findObject(static_cast<std::int32_t>(typeID), kiv::strings::DataType);
    signal.setDataType(*type);

    std::vector<double> times(kPoints), values(kPoints);
    for (std::uint32_t i = 0; i < kPoints; ++i) {
        times[i] = i * kStep;
        values[i] = static_cast<double>(i % 1000) / 1000.0;
    }
    const std::uint32_t perChunk = kPoints / kChunks;
    // A logger's stream: the write cache keeps the bookkeeping until the
    // end, and each block of 100,000 samples becomes a chunk.
    kiv::MetaDataForChunkWrite cache;
    const double writeSeconds = timed([&] {
        repository.runSafeTransaction([&] {
            for (std::uint32_t c = 0; c < kChunks; ++c) {
                const std::uint32_t first = c * perChunk;
                signal.addData(values.data() + first, times.data() + first, kiv::Double, nullptr, perChunk,
                               sizeof(double), nullptr, &cache, nullptr, false);
            }
        });
    });
    // Then one sample at a time, as a slow simulation delivers them: each
    // extends the last chunk in place.
    std::vector<double> tailTimes(kSingleAppends);
    for (std::uint32_t i = 0; i < kSingleAppends; ++i) tailTimes[i] = (kPoints + i) * kStep;
    const double appendSeconds = timed([&] {
        repository.runSafeTransaction([&] {
            for (std::uint32_t i = 0; i < kSingleAppends; ++i) {
                signal.addData(&tailTimes[i], &tailTimes[i], kiv::Double, nullptr, 1, sizeof(double), nullptr, &cache,
                               nullptr, false);
            }
            // The end of the stream: the record goes to the signal's row.
            signal.updateMetaDataForChunkWrite(cache, true, true);
        });
    });
    boost::ptr_vector<kiv::ObjectRef> chunks;
    signal.getAllChunks(chunks);
    std::cout << "samples of " << intl::to_string(signal.getSignalName()) << ": " << signal.getNumberOfPoints()
              << " points in " << chunks.size() << " chunks (last chunk " << signal.getNumChunks() << ", newest time "
              << signal.getLatestTimeValue() << " s), written at "
              << megabytesPerSecond(2.0 * kPoints * sizeof(double), writeSeconds) << ", then " << kSingleAppends
              << " one-point appends at " << microseconds(appendSeconds / kSingleAppends) << " each\n";

    kiv::Signal::DataList data;
    kiv::Signal::TimeList readTimes;
    report("whole", data, readTimes, timed([&] { signal.getAllData(data, readTimes, true); }));
    // 1% of the samples, from the middle of the fourth chunk.
    const double t0 = 350000 * kStep, t1 = t0 + kPoints / 100 * kStep;
    std::cout << "  window [" << t0 << " s, " << t1 << " s] comes back as the whole chunks that cover it\n";
    report("window", data, readTimes, timed([&] { signal.getData(t0, t1, data, readTimes, false, true); }));
}

// An external signal of the run: a small CSV file written here, of which the
// repository keeps its own copy in its storage folder.
void externalSignal(kiv::ObjectManager& repository, int runID) {
    const std::filesystem::path csv = std::filesystem::temp_directory_path() / "kivstore_example.csv";
    std::ofstream(csv, std::ios::binary) << "time,speed\n0,1.5\n0.1,1.75\n0.2,2\n";
    const int id = kiv::PluggableStorageAPI::importFileToStorage(repository, runID, intl::to_ustring(csv.string()),
                                                                 {u"speed.csv", u"logger"});
    std::filesystem::remove(csv);
    const std::u16string path = kiv::PluggableStorageAPI::getSignalStoragePath(repository, id);
    std::cout << "external signal " << id << " of run " << runID << ": " << intl::to_string(path) << ", "
              << std::filesystem::file_size(intl::to_string(path)) << " bytes\n";
}

// Session: every run saved into "session.runpak" by the worker job (deflate,
// waiting for it), then the package's parts listed with their sizes; the
// external signal's file is one of them.
bool session(kiv::ObjectManager& repository) {
    std::vector<int> runIDs;
    kiv::Set::getAllVisibleRunIDs(repository, kiv::Set::AllKIV, runIDs);
    if (!runIDs.empty()) externalSignal(repository, runIDs.front());
    std::size_t points = 0, evenlySpaced = 0;
    kiv::Set::getTotalNumPointsInRuns(runIDs, repository, points, evenlySpaced);
    kiv::RUNPAKSerializer serializer(u"session.runpak", kiv::Set::kiv);
    bool unfinished = true;
    const double seconds = timed([&] { unfinished = serializer.save(true, opcpkg::CompressionNormal, true, runIDs); });
    if (unfinished) {
        std::cerr << "session.runpak: the save did not complete\n";
        return false;
    }
    runpak::DataExportFile file(true);
    std::u16string name = serializer.getOriginalFileName();
    file.initReadPackage(name);
    file.modifyReadPackage(name);
    std::cout << "session " << intl::to_string(name) << ": " << runIDs.size() << " runs, " << points
              << " points, saved at " << megabytesPerSecond(16.0 * static_cast<double>(points), seconds) << "\n";
    char buffer[65536];
    for (const std::shared_ptr<opcpkg::Part>& part : file.getPackageImpl()->getParts()) {
        std::uint64_t bytes = 0;
        for (std::size_t n; (n = part->getInputStream()->read(buffer, sizeof buffer)) != 0;) bytes += n;
        std::cout << "  " << intl::to_string(part->getName().toString()) << "  " << bytes << " bytes\n";
    }
    file.getPackageImpl()->close(false);
    return true;
}

// What a session holds: runs, signals per data type, samples.
struct SessionSummary {
    std::size_t runs = 0;
    std::map<std::string, std::size_t> signalsPerType;
    std::uint64_t samples = 0;

    bool operator==(const SessionSummary& o) const {
        return runs == o.runs && signalsPerType == o.signalsPerType && samples == o.samples;
    }
};

SessionSummary summarize(kiv::ObjectManager& repository) {
    SessionSummary summary;
    std::vector<int> runIDs, signalIDs;
    kiv::Set::getAllVisibleRunIDs(repository, kiv::Set::AllKIV, runIDs);
    summary.runs = runIDs.size();
    kiv::Set::getAllSignalIDs(kiv::Set::AllQuery, runIDs, signalIDs);
    for (const int id : signalIDs) {
        const std::unique_ptr<kiv::Signal> signal = kiv::Signal::getSignalFromID(repository, id);
        if (!signal) continue;
        const std::string type = intl::to_string(signal->getDataTypeLabel());
        ++summary.signalsPerType[type.empty() ? "untyped" : type];
        summary.samples += signal->getNumberOfPoints();
    }
    return summary;
}

void printSummary(const char* what, const SessionSummary& summary) {
    std::cout << "  " << what << ": " << summary.runs << " runs, signals";
    for (const auto& [type, n] : summary.signalsPerType) std::cout << " " << type << " " << n;
    std::cout << ", " << summary.samples << " samples\n";
}

// Session load: "session.runpak" loaded by the worker job into a fresh
// repository (the host's clearing of the main repository); what it holds must
// be what was saved.
bool sessionLoad(kiv::ObjectManager& repository) {
    const SessionSummary saved = summarize(repository);
    kiv::KIVInstance::getInstance()->deleteORQ();
    kiv::RUNPAKSerializer serializer(u"session.runpak", kiv::Set::kiv);
    kiv::RUNPAKSerializer::IdMap ids;
    int outcome = 0;
    const double seconds = timed([&] { outcome = serializer.load(true, true, std::make_shared<bool>(false), &ids); });
    if (outcome != 2) {
        std::cerr << "session.runpak: the load did not complete (outcome " << outcome << ")\n";
        return false;
    }
    const SessionSummary loaded = summarize(repository);
    std::cout << "session loaded into a fresh repository at "
              << megabytesPerSecond(16.0 * static_cast<double>(loaded.samples), seconds) << "\n";
    printSummary("saved", saved);
    printSummary("loaded", loaded);
    // The external signal came back with a file of its own in this
    // instance's storage folder.
    std::vector<int> runIDs;
    kiv::Set::getAllVisibleRunIDs(repository, kiv::Set::AllKIV, runIDs);
    for (const int id : kiv::PluggableStorageAPI::getExternalSignalIDs(repository, runIDs)) {
        const std::string path = intl::to_string(kiv::PluggableStorageAPI::getSignalStoragePath(repository, id));
        std::cout << "  loaded external signal " << id << ": " << path << ", " << std::filesystem::file_size(path)
                  << " bytes\n";
    }
    if (!(loaded == saved)) {
        std::cerr << "session.runpak: the loaded session differs from the saved one\n";
        return false;
    }
    return true;
}

// Objects per class of the main package, classes without objects left out.
std::map<std::string, std::size_t> objectCounts(kiv::ObjectManager& repository) {
    std::map<std::string, std::size_t> counts;
    for (const std::string& name : repository.getRepository()->metamodel().findPackage("kiv").getClassNames()) {
        boost::ptr_vector<kiv::ObjectRef> found;
        repository.findObjects(name, {}, found);
        if (!found.empty()) counts[name] = found.size();
    }
    return counts;
}

void printCounts(const char* what, const std::map<std::string, std::size_t>& counts) {
    std::cout << "  " << what << ":";
    for (const auto& [name, n] : counts) std::cout << " " << name << " " << n;
    std::cout << "\n";
}

// The host data file: the whole repository written to one file, then loaded
// into a fresh repository, where every object gets a new id. The host's
// "version" and "load" are played here as a host would offer them.
void hostDataFile(kiv::ObjectManager& repository) {
    hostfn::RecordingInterpreter host(false);
    host.returns("version", harray::create("8.5.0 (Alder)"));
    host.on("load", [](int, const hostfn::Inputs& args) {
        const std::u16string path = harray::to_u16string(args.at(0));
        vexapi::VEXFile* file = vexapi::vexOpen(path, "r");
        if (!file) {
            throw pndiag::except::ExceptionWithCauses(textcatalog::BaseMsgID(msgid::kvr::CouldNotReadVexFile, {path}));
        }
        hostfn::Outputs out;
        try {
            out.emplace_back(vexapi::vexLoadMatching(file, harray::to_string(args.at(1))));
        } catch (const vexapi::Error&) {
            vexapi::vexDiscard(file);
            throw pndiag::except::ExceptionWithCauses(textcatalog::BaseMsgID(msgid::kvr::InvalidFile, {path}));
        }
        vexapi::vexClose(file);
        return out;
    });
    const std::filesystem::path file = std::filesystem::temp_directory_path() / "kivstore_example.kvx";
    const double saveSeconds = timed([&] { repository.save(intl::to_ustring(file.string()), std::string()); });
    const auto bytes = std::filesystem::file_size(file);
    kiv::ObjectManager fresh;
    fresh.initializeObjectManager(std::string(), std::string());
    const double loadSeconds = timed([&] { fresh.load(intl::to_ustring(file.string()), std::string()); });
    std::cout << "host data file: " << bytes << " bytes, saved at "
              << megabytesPerSecond(static_cast<double>(bytes), saveSeconds) << ", loaded at "
              << megabytesPerSecond(static_cast<double>(bytes), loadSeconds) << "\n";
    printCounts("saved repository", objectCounts(repository));
    printCounts("fresh repository", objectCounts(fresh));
    std::filesystem::remove(file);
}

}  // namespace

int main() {
    int status = 0;
    try {
        kiv::ObjectManager& repository =
            *kiv::KIVInstance::getInstance()->getObjectManager(std::string(), std::string());
        runs(repository);
        samples(repository);
        if (!session(repository)) status = 1;
        if (status == 0 && !sessionLoad(repository)) status = 1;
        hostDataFile(repository);
    } catch (const bedrock::core::except::IMsgIDException& e) {
        std::cerr << "kivstore example failed: " << e.GetID() << "\n";
        status = 1;
    }
    // Shut-down removes the repository files of this process.
    kiv::KIVInstance::getInstance()->uninit();
    return status;
}
