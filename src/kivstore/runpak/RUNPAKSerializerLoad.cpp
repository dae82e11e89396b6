#include <Poco/Dynamic/Var.h>
#include <Poco/Exception.h>
#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>
#include <Poco/JSON/ParseHandler.h>
#include <Poco/JSON/Parser.h>

#include <bedrock/core/except.hpp>
#include <boost/iostreams/stream.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/thread/exceptions.hpp>
#include <cstdint>
#include <fsys/detail.hpp>
#include <fsys/operations.hpp>
#include <future>
#include <intl/convert.hpp>
#include <limits>
#include <memory>
#include <opcpkg/Streams.hpp>
#include <pnsv/diagnostics.hpp>
#include <runpak/DataExportFile.hpp>
#include <set>
#include <sstream>
#include <string>
#include <system_error>
#include <textcatalog/MessageIds.hpp>
#include <utility>
#include <vector>

#include "kivstore/ObjectManager/ObjectManager.hpp"
#include "kivstore/Objects/Set.hpp"
#include "kivstore/Objects/Signal.hpp"
#include "kivstore/Objects/SignalImpl.hpp"
#include "kivstore/core/KIVInstance.hpp"
#include "kivstore/pn_register/features.hpp"
#include "kivstore/runpak/AbstractProgressTracker.hpp"
#include "kivstore/runpak/ObjRefArrayJSON.hpp"
#include "kivstore/runpak/ObjRefJSONReaders.hpp"
#include "kivstore/runpak/PostProcessOnLoad.hpp"
#include "kivstore/runpak/RUNPAKSerializerImpl.hpp"
#include "kivstore/runpak/SessionErrors.hpp"
#include "kivstore/runpak/SessionPackageNames.hpp"
#include "kivstore/runpak/SessionStreams.hpp"
#include "kivstore/runpak/SignalEntriesLoad.hpp"
#include "kivstore/runpak/WorkCanceller.hpp"

namespace kiv {

namespace {

using namespace sessionpackage;

// The small JSON parts (flags, totals, points on load) hold a few bytes per
// run; anything near this is no part a save wrote.
constexpr std::size_t kMaxSmallPartBytes = std::size_t(64) << 20;

// Thrown once a failure was reported and the report hook returned: the
// operation still ends, and the transaction around it rolls back.
struct ReportedFailure {};

ObjectManager& mainManager() { return *KIVInstance::getInstance()->getObjectManager(std::string(), std::string()); }

std::unique_ptr<WorkCanceller::Function> function(WorkCanceller::Function f) {
    return std::make_unique<WorkCanceller::Function>(std::move(f));
}

// The first part linked under the type, parsed whole; null when none.
Poco::Dynamic::Var parseFirstPart(runpak::DataExportFile& file, const std::u16string& type, bool& found) {
    const std::vector<std::shared_ptr<opcpkg::Part>> parts = file.getPartsByRelationshipType(type);
    found = !parts.empty();
    if (!found) return Poco::Dynamic::Var();
    boost::iostreams::stream<opcpkg::PartReadSource> in(opcpkg::PartReadSource(*parts.front()->getInputStream()), 4096);
    const std::string text = readJSONText(in, kMaxSmallPartBytes);
    Poco::JSON::Parser parser(new Poco::JSON::ParseHandler(false));
    parser.setDepth(kMaxJSONDepth);
    return parser.parse(text);
}

// The key of a part holding one object; absent or null fails.
Poco::Dynamic::Var requiredKey(const Poco::Dynamic::Var& parsed, const std::string& key) {
    const Poco::JSON::Object::Ptr object = parsed.extract<Poco::JSON::Object::Ptr>();
    if (object.isNull()) throw Poco::NullPointerException();
    const Poco::Dynamic::Var value = object->get(key);
    if (value.isEmpty()) throw Poco::NotFoundException(key);
    return value;
}

// Whether the failure being handled was caused by what the package holds:
// its container, its parts' bytes, their JSON and the values in it. An
// interruption, a repository failure or a step not built yet is not.
// Ids of the layers that read the package and make objects of what it
// says; a repository, disk or host failure has none of them.
bool isPackageContentId(const std::string& id) {
    static const std::set<std::string> contentIds = [] {
        std::set<std::string> ids;
        for (const textcatalog::MessageKey* key : {&msgid::opcpkg::CannotOpen,
                                                   &msgid::opcpkg::InvalidPackage,
                                                   &msgid::opcpkg::InvalidPartName,
                                                   &msgid::opcpkg::NoSuchPart,
                                                   &msgid::opcpkg::CorruptPart,
                                                   &msgid::kiv::InvalidRUNPAKFile,
                                                   &msgid::kvr::InvalidData,
                                                   &msgid::kvr::InvalidDimensions,
                                                   &msgid::kvr::InvalidEntryType,
                                                   &msgid::kvr::InvalidObject,
                                                   &msgid::kvr::InvalidProperty,
                                                   &msgid::kvr::MismatchedPropVal,
                                                   &msgid::kvr::NoSuchObject,
                                                   &msgid::kvr::NoSuchObjectType,
                                                   &msgid::kvr::NoSuchRun,
                                                   &msgid::kvr::NoSuchSignal,
                                                   &msgid::kvr::IndexExceeds,
                                                   &msgid::kvr::IntegerExpected,
                                                   &msgid::kvr::IntegerScalarExpected,
                                                   &msgid::kvr::NumericScalarExpected,
                                                   &msgid::kvr::PropertyNotSet,
                                                   &msgid::kvr::InvalidColor,
                                                   &msgid::kvr::ChangeSignalTypeInvalid,
                                                   &msgid::kvr::ComplexFormatOnRealSignal}) {
            ids.insert(textcatalog::BaseMsgID(*key).fullID());
        }
        return ids;
    }();
    return contentIds.count(id) != 0 || id.compare(0, 16, "pnunitsys:units:") == 0;
}

bool isPackageContentFailure(bool everyStandardError) {
    try {
        throw;
    } catch (const boost::thread_interrupted&) {
        return false;
    } catch (const pndiag::except::ExceptionWithCauses& e) {
        return everyStandardError || isPackageContentId(e.GetID());
    } catch (const std::exception& e) {
        if (everyStandardError) return true;
        if (const auto* withId = dynamic_cast<const bedrock::core::except::IMsgIDException*>(&e)) {
            return isPackageContentId(withId->GetID());
        }
        // JSON syntax, types and conversions, sizes, missing keys and ids.
        return true;
    } catch (...) {
        return false;
    }
}

// The package of the file opened for reading in a new file object, with
// the record of what it links.
std::shared_ptr<DataExportFileInfo> openForReading(const std::u16string& fileName) {
    auto file = std::make_shared<runpak::DataExportFile>(false);
    std::u16string name = fileName;
    file->initReadPackage(name);
    file->modifyReadPackage(name);
    auto info = std::make_shared<DataExportFileInfo>();
    info->isSession = !file->getPartsByRelationshipType(kRunsRel).empty();
    info->isView = !info->isSession && !file->getPartsByRelationshipType(kViewRel).empty();
    info->hasThumbnail = !file->getPartsByRelationshipType(kThumbnailRel).empty();
    info->packageFile = std::move(file);
    return info;
}

std::u16string stemOf(const std::u16string& file) { return fsys::detail::extract_stem(file); }

}  // namespace

// ---------------------------------------------------------------- size rules

namespace runpakload {

bool needsDiskJournaling(std::uint64_t runSize, bool noPointsPart, std::uint64_t memoryLimitMB) {
    return !noPointsPart && memoryLimitMB < (runSize >> 20);
}

bool needsTracker(std::int64_t runTotal) { return runTotal >= 104857600; }

}  // namespace runpakload

// ---------------------------------------------------------------- the package

opcpkg::Package& RUNPAKSerializer::Impl::loadPackage() {
    std::shared_ptr<runpak::DataExportFile> cached;
    const packagecache::Claim claim = packagecache::claim(workingFileName, this, cached);
    if (claim == packagecache::Claim::Claimed && cached->getPackageImpl()) {
        packageFile = cached;
        opcpkg::Package& package = *packageFile->getPackageImpl();
        if (!package.isOpen()) package.open(opcpkg::Package::ReadMode);
        return package;
    }
    // A new file object: the serializer's own may be shared with a save job
    // copy, and the cached one is another reader's while claimed.
    std::shared_ptr<DataExportFileInfo> info = openForReading(workingFileName);
    packageFile = info->packageFile;
    if (claim != packagecache::Claim::Busy) packagecache::insert(workingFileName, info, this);
    return *packageFile->getPackageImpl();
}

std::shared_ptr<DataExportFileInfo> RUNPAKSerializer::Impl::packageInfo() {
    if (std::shared_ptr<DataExportFileInfo> info = packagecache::find(workingFileName)) return info;
    // Queries read only the record: the package file is left unclaimed for
    // the next loader.
    std::shared_ptr<DataExportFileInfo> info = openForReading(workingFileName);
    packageFile = info->packageFile;
    packagecache::insert(workingFileName, info, nullptr);
    return info;
}

void RUNPAKSerializer::Impl::reportFailure(bool report, bool everyStandardError) {
    if (!isPackageContentFailure(everyStandardError)) throw;
    const KIV::kiv::InvalidRUNPAKFile msg(workingFileName);
    pndiag::except::ExceptionWithCauses failure(msg);
    try {
        throw;
    } catch (const pndiag::except::ExceptionWithCauses& e) {
        if (e.GetID() == msg.fullID())
            failure = e;
        else
            failure.addCause(e);
    } catch (...) {
        const pnsv::Diagnostic cause = pnsvCreateDiagnosticFromCatchClause();
        if (cause.exception()) failure.addCause(cause.exception());
    }
    if (reportOnMainThread) {
        owner->reportErrorOnNonTQThread(report, std::make_shared<KIV::kiv::InvalidRUNPAKFile>(workingFileName));
    } else {
        pndiag::util::diagnostics list;
        list.append(failure);
        owner->reportSerializationError(report, list);
    }
    throw ReportedFailure();
}

bool RUNPAKSerializer::Impl::readRunSize(bool report, std::uint64_t& total, bool& noPointsPart) {
    total = 0;
    noPointsPart = false;
    try {
        loadPackage();
    } catch (const std::exception&) {
        return false;
    }
    try {
        bool found = false;
        const Poco::Dynamic::Var parsed = parseFirstPart(*packageFile, kPointsOnLoadRel, found);
        if (!found) {
            noPointsPart = true;
            return true;
        }
        const Poco::JSON::Array::Ptr runs = parsed.extract<Poco::JSON::Array::Ptr>();
        if (runs.isNull()) throw Poco::NullPointerException();
        for (std::size_t i = 0; i < runs->size(); ++i) {
            const Poco::JSON::Object::Ptr run = runs->getObject(static_cast<unsigned>(i));
            if (run.isNull() || !run->has("NumBytesInRun")) continue;
            const std::uint64_t bytes = run->get("NumBytesInRun").convert<Poco::UInt64>();
            // Saturating: a wrapped sum could pass a huge load for a small one.
            total = bytes > std::numeric_limits<std::uint64_t>::max() - total
                        ? std::numeric_limits<std::uint64_t>::max()
                        : total + bytes;
        }
        return true;
    } catch (...) {
        reportFailure(report);
    }
}

bool RUNPAKSerializer::Impl::readCompressionFlag() {
    bool found = false;
    const Poco::Dynamic::Var parsed = parseFirstPart(*packageFile, kCompressionFlagRel, found);
    if (!found) return owner->getDefaultCompression() != opcpkg::CompressionNone;
    const Poco::Dynamic::Var flag = requiredKey(parsed, "CompressionFlag");
    if (!flag.isBoolean()) throw Poco::BadCastException("CompressionFlag");
    return flag.extract<bool>();
}

std::uint64_t RUNPAKSerializer::Impl::readPointsTotal() {
    bool found = false;
    const Poco::Dynamic::Var parsed = parseFirstPart(*packageFile, kPointsTotalRel, found);
    if (!found) return 0;
    return requiredKey(parsed, "NumPointsInRuns").convert<Poco::UInt64>();
}

// ---------------------------------------------------------------- the load job

bool RUNPAKSerializer::Impl::loadRunsData(IdMap& idMap, std::vector<int>& newRunIDs, std::int64_t& runTotal) {
    runTotal = 0;
    const std::vector<std::shared_ptr<opcpkg::Part>> parts = packageFile->getPartsByRelationshipType(kRunsRel);
    if (parts.empty()) return false;
    owner->preLoadRuns();
    boost::iostreams::stream<opcpkg::PartReadSource> in(opcpkg::PartReadSource(*parts.front()->getInputStream()), 4096);
    runTotal = Set::loadRunsFromJSON(in, idMap, newRunIDs, application);
    owner->loadRunsAdditionalInformation(idMap, newRunIDs, *packageFile);
    return true;
}

void RUNPAKSerializer::Impl::createProgressTrackerForLoad(std::int64_t runTotal) {
    if (!runpakload::needsTracker(runTotal)) return;
    const std::u16string stem = stemOf(originalFileName);
    const AbstractProgressTracker::Steps steps{
        {textcatalog::BaseMsgID(msgid::kiv::RUNPAKReading, {stem}).utext(), true},
        {KIV::kiv::RUNPAKFinalizing(stem).utext(), false}};
    std::uint64_t total = 0;
    std::int32_t unit = 0;
    if (readCompressionFlag()) {
        total = readPointsTotal();
        unit = 2;
        if (total == 0) {
            total = packageFile->getPartsByRelationshipType(intl::to_ustring(kChunkPartRelationshipType)).size() / 2;
            unit = 1;
        }
    } else {
        total = fsys::file_size(workingFileName);
    }
    tracker.reset(AbstractProgressTracker::createTracker(kTrackerFactory, steps, total, true, true));
    if (tracker) tracker->mode = unit;
}

namespace {

// Signal part texts read before the first part loads, at most this many
// bytes of them: later parts are read at their turn.
constexpr std::size_t kReadAheadTextBytes = std::size_t(64) << 20;

std::shared_ptr<const std::string> partText(opcpkg::Part& part) {
    boost::iostreams::stream<opcpkg::PartReadSource> in(opcpkg::PartReadSource(*part.getInputStream()), 4096);
    return std::make_shared<const std::string>(readJSONText(in));
}

std::shared_ptr<ObjRefArrayJSON> parsed(const std::string& text) {
    std::istringstream in(text);
    auto signals = std::make_shared<ObjRefArrayJSON>();
    signals->load(in);
    return signals;
}

// The text parsed on a thread of its own, whose failure reaches the caller
// of get(); without a thread to be had, parsed here. The thread first lets
// go of a part already loaded: freeing its tree is a good part of its cost.
std::future<std::shared_ptr<ObjRefArrayJSON>> parseAhead(std::shared_ptr<const std::string> text,
                                                         std::shared_ptr<ObjRefArrayJSON> loaded = nullptr) {
    try {
        return std::async(std::launch::async, [text, loaded]() mutable {
            loaded.reset();
            return parsed(*text);
        });
    } catch (const std::system_error&) {
        std::promise<std::shared_ptr<ObjRefArrayJSON>> now;
        try {
            now.set_value(parsed(*text));
        } catch (...) {
            now.set_exception(std::current_exception());
        }
        return now.get_future();
    }
}

}  // namespace

void RUNPAKSerializer::Impl::loadSignalData(IdMap& idMap, std::int32_t targetRun) {
    const bool profiling = PNTH_KIVProfilePerformanceForRUNPAK->isOn();
    const std::vector<std::shared_ptr<opcpkg::Part>> signalParts = packageFile->getPartsByRelationshipType(kSignalsRel);
    const std::vector<std::shared_ptr<opcpkg::Part>> chunkParts =
        packageFile->getPartsByRelationshipType(intl::to_ustring(kChunkPartRelationshipType));
    RunpakIOStream stream(packageFile->getPackageImpl());
    stream.reserveStreams(chunkParts.size());
    stream.reloadStreams();
    mainManager().runSafeTransaction([&] {
        if (tracker) {
            const std::uint64_t zero = 0;
            tracker->setValue(&zero);
        }
        const IdMap unused;
        LoadedSignalReferences pending;
        // The next part is parsed while this one's signals and samples go
        // into the repository: parsing needs nothing of the repository. The
        // texts are read first, so that the chunk parts are then read in
        // the order of the file, which the package reads ahead in.
        std::vector<std::shared_ptr<const std::string>> texts(signalParts.size());
        std::size_t textBytes = 0;
        for (std::size_t k = 0; k < signalParts.size() && textBytes < kReadAheadTextBytes; ++k) {
            texts[k] = partText(*signalParts[k]);
            textBytes += texts[k]->size();
        }
        std::future<std::shared_ptr<ObjRefArrayJSON>> next;
        if (!signalParts.empty() && texts[0]) next = parseAhead(texts[0]);
        std::shared_ptr<ObjRefArrayJSON> previous;
        for (std::size_t k = 0; k < signalParts.size(); ++k) {
            std::shared_ptr<ObjRefArrayJSON> signals = next.valid() ? next.get() : parsed(*partText(*signalParts[k]));
            texts[k].reset();
            if (k + 1 < signalParts.size() && texts[k + 1]) next = parseAhead(texts[k + 1], std::move(previous));
            previous.reset();
            Signal::SignalImpl::loadSignalsFromJSON(*signals, idMap, unused, stream, tracker.get(), profiling,
                                                    targetRun, &pending);
            previous = std::move(signals);
        }
        // Without a part nothing can be pending.
        if (!signalParts.empty()) pending.resolve(idMap);
    });
}

namespace {

// The external signals' files a load wrote stay only when it went through:
// a failed or cancelled one removes them with its rollback.
struct LoadedExternalFiles {
    RUNPAKSerializer::Impl& impl;
    bool kept = false;
    ~LoadedExternalFiles() {
        if (kept) {
            impl.writtenExternalFiles.clear();
        } else {
            impl.removeLoadedExternalFiles();
        }
    }
};

}  // namespace

void RUNPAKSerializer::Impl::load(bool report, bool, std::shared_ptr<bool>, IdMap* idMap) {
    LoadedExternalFiles externalFiles{*this};
    RUNPAKSerializer& own = *owner;
    bool publish = false;
    try {
        loadPackage();
        publish = own.loadView(packageFile, application);
    } catch (const std::exception&) {
        reportFailure(report, true);
    }
    // The caller's map receives the ids only from a load that went through:
    // the objects of a failed one are rolled back.
    IdMap ids;
    std::vector<int> newRunIDs;
    // The package's data: what fails here because of the package's content
    // is an invalid session file.
    try {
        std::int64_t runTotal = 0;
        if (loadRunsData(ids, newRunIDs, runTotal)) {
            createProgressTrackerForLoad(runTotal);
            loadSignalData(ids, 0);
            loadExternalSignals(ids, newRunIDs);
        }
    } catch (const ReportedFailure&) {
        throw;
    } catch (const pndiag::util::diagnostics& list) {
        if (isPackageContentId(list.GetID())) reportFailure(report);
        own.reportSerializationError(report, list);
        throw ReportedFailure();
    } catch (...) {
        reportFailure(report);
    }
    // The front end's data and the clean-up: their failures are their own.
    try {
        own.loadApplicationData(ids, newRunIDs, *packageFile);
        postProcessSignalsOnLoad();
    } catch (const pndiag::util::diagnostics& list) {
        own.reportSerializationError(report, list);
        throw ReportedFailure();
    }
    if (publish) own.publishViewChanges();
    packageFile->getPackageImpl()->close(false);
    if (idMap) *idMap = std::move(ids);
    externalFiles.kept = true;
}

// ---------------------------------------------------------------- class

int RUNPAKSerializer::load(bool report, bool wait, std::shared_ptr<bool> checkMarks, IdMap* idMap) {
    if (isJobRunning()) return 1;
    std::unique_ptr<RUNPAKSerializer> copy(clone());
    RUNPAKSerializer* job = copy.get();
    Impl& jobImpl = *job->m_pImpl;
    jobImpl.owner = job;
    if (!sessionjob::install(std::move(copy))) return 1;

    try {
        std::uint64_t runSize = 0;
        bool noPointsPart = false;
        bool readable = false;
        // A part that cannot be read is reported to this caller.
        jobImpl.reportOnMainThread = false;
        try {
            readable = jobImpl.readRunSize(report, runSize, noPointsPart);
        } catch (const ReportedFailure&) {
        }
        jobImpl.reportOnMainThread = true;
        if (!readable) {
            sessionjob::abandon();
            return 0;
        }
        if (runpakload::needsDiskJournaling(runSize, noPointsPart, getMemoryLimitMB())) {
            jobImpl.diskJournaling = std::make_unique<ScopedDiskJournaling>();
        }
    } catch (...) {
        sessionjob::abandon();
        throw;
    }

    WorkCanceller& canceller = *WorkCanceller::getInstance();
    canceller.setCancellationCallback(function([job, wait] {
        sessionerrors::dropErrorsOf([&] { job->onCancelLoad(wait); });
        sessionjob::finish(true);
    }));
    // A job that reported or raised an error was rolled back: it ends like
    // a cancelled one.
    canceller.setCompletionCallback(function([job, wait, checkMarks] {
        const bool failed = job->m_pImpl->jobFailed;
        sessionerrors::dropErrorsOf([&] { failed ? job->onCancelLoad(wait) : job->onCompleteLoad(wait, checkMarks); });
        sessionjob::finish(failed);
    }));
    try {
        canceller.doWork(function([job, report, wait, checkMarks, idMap] {
                             Impl& impl = *job->m_pImpl;
                             impl.jobFailed = true;
                             impl.load(report, wait, checkMarks, idMap);
                             impl.jobFailed = false;
                         }),
                         wait);
    } catch (...) {
        sessionjob::abandon();
        throw;
    }
    if (!wait) return 2;
    return sessionjob::lastJobCancelled() ? 1 : 2;
}

void RUNPAKSerializer::loadNonKIV(IdMap& idMap) {
    Impl& impl = *m_pImpl;
    impl.owner = this;
    setIsNonKIV(true);
    auto checkMarks = std::make_shared<bool>(false);
    impl.reportOnMainThread = false;
    // What the job copy would take with it when it ends.
    auto endLoad = [&impl] {
        impl.reportOnMainThread = true;
        impl.tracker.reset();
        packagecache::release(&impl);
    };
    try {
        // One transaction for every step: a failure leaves the repository as it was.
        mainManager().runSafeTransaction([&] { impl.load(true, true, checkMarks, &idMap); });
    } catch (...) {
        endLoad();
        sessionerrors::dropErrorsOf([&] { onCancelLoad(true); });
        try {
            throw;
        } catch (const ReportedFailure&) {
            return;
        }
    }
    endLoad();
    onCompleteLoad(true, checkMarks);
}

bool RUNPAKSerializer::loadSignalsToRun(std::int32_t runID, const std::u16string& modelPath) {
    Impl& impl = *m_pImpl;
    ObjectManager& manager = mainManager();
    boost::shared_ptr<Set> run;
    if (!Set::lookupSet(runID, run, manager) || !run) return false;
    impl.owner = this;
    impl.reportOnMainThread = false;
    struct Restore {
        Impl& impl;
        ~Restore() {
            impl.reportOnMainThread = true;
            packagecache::release(&impl);
        }
    } restore{impl};
    IdMap ids;
    LoadedExternalFiles externalFiles{impl};
    try {
        manager.runSafeTransaction([&] {
            try {
                impl.loadPackage();
                impl.loadSignalData(ids, runID);
                impl.loadExternalSignals(ids, {runID});
            } catch (const ReportedFailure&) {
                throw;
            } catch (const pndiag::util::diagnostics& list) {
                if (isPackageContentId(list.GetID())) impl.reportFailure(true);
                reportSerializationError(true, list);
                throw ReportedFailure();
            } catch (...) {
                impl.reportFailure(true);
            }
            std::u16string prefix = run->getModel();
            if (!modelPath.empty()) prefix += u"/" + modelPath;
            for (const auto& entry : ids) {
                const std::unique_ptr<Signal> signal = Signal::getSignalFromID(manager, entry.second);
                if (!signal) continue;
                signal->setModel(run->getModel());
                std::vector<std::u16string> path = signal->getBlockPath();
                if (path.empty()) continue;
                const std::size_t slash = path.front().find(u'/');
                path.front() = slash == std::u16string::npos ? prefix : prefix + path.front().substr(slash);
                signal->setBlockPath(path);
            }
        });
    } catch (const ReportedFailure&) {
        return false;
    }
    impl.packageFile->getPackageImpl()->close(false);
    externalFiles.kept = true;
    return true;
}

bool RUNPAKSerializer::isSessionFile() {
    try {
        return m_pImpl->packageInfo()->isSession;
    } catch (const std::exception&) {
        return true;
    }
}

bool RUNPAKSerializer::isViewFile() {
    try {
        return m_pImpl->packageInfo()->isView;
    } catch (const std::exception&) {
        return false;
    }
}

bool RUNPAKSerializer::hasThumbnailPreview() { return m_pImpl->packageInfo()->hasThumbnail; }

}  // namespace kiv
