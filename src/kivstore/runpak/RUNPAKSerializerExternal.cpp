#include <cerrno>
#include <cstdio>
#include <fsys/fsys.hpp>
#include <intl/convert.hpp>
#include <memory>
#include <runpak/DataExportFile.hpp>
#include <stdexcept>
#include <string>
#include <system_error>
#include <textcatalog/MessageIds.hpp>
#include <unordered_set>

#include "kivstore/ObjectManager/ObjectManager.hpp"
#include "kivstore/ObjectManager/ObjectRef.hpp"
#include "kivstore/core/KIVInstance.hpp"
#include "kivstore/core/KivStrings.hpp"
#include "kivstore/runpak/ExternalSignal.hpp"
#include "kivstore/runpak/PluggableStorageAPI.hpp"
#include "kivstore/runpak/RUNPAKSerializerImpl.hpp"
#include "kivstore/runpak/SessionErrors.hpp"

namespace kiv {

namespace {

const std::u16string kExternalSignalPrefix = u"/runs/kiv_external_signal";
const std::u16string kExternalSignalRel = u"KIVSessionExternalSignalRelType";
constexpr std::size_t kCopyBufferBytes = 64 * 1024;
constexpr std::size_t kMaxStorageExtension = 16;
// A reserved name can be taken before the file is made; so many tries.
constexpr int kCreateAttempts = 8;

ObjectManager& defaultManager() { return *KIVInstance::getInstance()->getObjectManager(std::string(), std::string()); }

// The extension of the file without its dot; "" when it has none.
std::u16string extensionOf(const std::u16string& path) {
    std::u16string extension = fsys::detail::extract_extension(path);
    if (!extension.empty() && extension.front() == u'.') extension.erase(0, 1);
    return extension;
}

[[noreturn]] void raiseWriteFailure(const std::u16string& path, int error) {
    throw fsys::FsysExceptionBase(msgid::fsys::CopyFailed.fullID(), intl::to_string(path),
                                  std::error_code(error, std::generic_category()));
}

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// A new file of the storage folder with the extension. It is made
// exclusively, so a file that appeared at the reserved name since is never
// overwritten; its path is registered before any byte is written.
File createStorageFile(const std::u16string& extension, std::u16string& path, std::vector<std::u16string>& written) {
    int error = 0;
    for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
        const StorageInfo storage = PluggableStorageAPI::prepareStorage(std::u16string(), extension, OwnedFile);
        if (storage.type != OwnedFile || storage.path.empty()) {
            throw fsys::FsysExceptionBase(msgid::fsys::TmpnamFailed.fullID(),
                                          intl::to_string(PluggableStorageAPI::getStoragePath(defaultManager())));
        }
        path = storage.path;
        File file(std::fopen(intl::to_string(path).c_str(), "wbx"));
        if (file) {
            written.push_back(path);
            return file;
        }
        error = errno;
        if (error != EEXIST) break;
    }
    raiseWriteFailure(path, error);
}

void copyPartToFile(opcpkg::Part& part, std::FILE* file, const std::u16string& path) {
    std::vector<char> buffer(kCopyBufferBytes);
    opcpkg::PartInputStream& in = *part.getInputStream();
    for (std::size_t n; (n = in.read(buffer.data(), buffer.size())) != 0;) {
        if (std::fwrite(buffer.data(), 1, n, file) != n) raiseWriteFailure(path, errno);
    }
    if (std::fflush(file) != 0) raiseWriteFailure(path, errno);
}

bool isStorageExtensionChar(char16_t c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'_';
}

}  // namespace

// ---------------------------------------------------------------- part names

namespace runpakexternal {

std::int32_t signalIDOfPart(const std::u16string& partName) {
    if (partName.compare(0, kExternalSignalPrefix.size(), kExternalSignalPrefix) != 0) return -1;
    const std::size_t point = partName.rfind(u'.');
    if (point == std::u16string::npos || point < kExternalSignalPrefix.size()) return -1;
    const std::u16string digits = partName.substr(kExternalSignalPrefix.size(), point - kExternalSignalPrefix.size());
    std::size_t i = digits.size() > 1 && digits[0] == u'-' ? 1 : 0;
    if (i == digits.size()) return -1;
    std::int64_t value = 0;
    for (; i < digits.size(); ++i) {
        if (digits[i] < u'0' || digits[i] > u'9') return -1;
        value = value * 10 + (digits[i] - u'0');
        // Beyond 32 bits no saved id matches.
        if (value > 2147483648LL) return -1;
    }
    if (digits[0] == u'-') value = -value;
    if (value > 2147483647LL) return -1;
    return static_cast<std::int32_t>(value);
}

std::u16string storageExtension(const std::u16string& partName) {
    const std::u16string extension = opcpkg::PartName(partName).getExtension();
    if (extension.size() > kMaxStorageExtension) return std::u16string();
    for (const char16_t c : extension) {
        if (!isStorageExtensionChar(c)) return std::u16string();
    }
    return extension;
}

}  // namespace runpakexternal

// ---------------------------------------------------------------- saving

void RUNPAKSerializer::Impl::writeExternalSignals(opcpkg::Package& package) {
    ObjectManager& manager = defaultManager();
    const std::vector<std::int32_t> ids = PluggableStorageAPI::getExternalSignalIDs(manager, runList);
    for (const std::int32_t id : ids) {
        // A signal the filter leaves out has no entry to load its file into:
        // its part would make the whole package fail to load.
        if (!signalFilter.empty() && signalFilter.count(id) == 0) continue;
        const std::u16string path = PluggableStorageAPI::getSignalStoragePath(manager, id);
        fsys::ifstream in;
        if (!path.empty() && fsys::is_regular_file(path)) in.open(path);
        if (!in.is_open()) {
            // A hook that returns lets the save go on without this file.
            owner->reportSerializationError(true, textcatalog::BaseMsgID(msgid::kiv::InvalidFileName, {path}));
            continue;
        }
        const std::u16string extension = extensionOf(path);
        const opcpkg::PartName name(kExternalSignalPrefix + intl::to_ustring(std::to_string(id)) + u"." + extension);
        std::shared_ptr<opcpkg::Part> part =
            package.createPart(name, opcpkg::ContentType(runpak::DataExportFile::contentType + u"+" + extension),
                               opcpkg::PartStorageInfo(opcpkg::CompressionNormal));
        package.createInternalRelationship(kExternalSignalRel, name.getURI(), std::u16string());
        opcpkg::PartOutputStream& out = *part->getOutputStream();
        std::vector<char> buffer(kCopyBufferBytes);
        while (in) {
            in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
            if (in.gcount() > 0) out.write(buffer.data(), static_cast<std::size_t>(in.gcount()));
        }
        // A read that broke off would leave a shortened copy in the package.
        if (in.bad()) {
            throw fsys::FsysExceptionBase(msgid::fsys::CopyFailed.fullID(), intl::to_string(path),
                                          std::make_error_code(std::errc::io_error));
        }
        out.flush();
    }
}

// ---------------------------------------------------------------- loading

void RUNPAKSerializer::Impl::loadExternalSignals(IdMap& idMap, const std::vector<int>& newRunIDs) {
    ObjectManager& manager = defaultManager();
    const std::vector<std::int32_t> externalIDs = PluggableStorageAPI::getExternalSignalIDs(manager, newRunIDs);
    if (externalIDs.empty()) return;
    // Only signals this load made take files; a run loaded into may hold
    // external signals of its own.
    std::unordered_set<int> loaded;
    for (const auto& entry : idMap) loaded.insert(entry.second);
    std::unordered_set<int> waiting;
    for (const std::int32_t id : externalIDs) {
        if (loaded.count(id) != 0) waiting.insert(id);
    }

    for (const std::shared_ptr<opcpkg::Part>& part : packageFile->getPartsByRelationshipType(kExternalSignalRel)) {
        const std::u16string& partName = part->getName().toString();
        // The id is checked before any byte is written: a part for no loaded
        // external signal (or for one that has its file already) leaves
        // nothing behind.
        const auto found = idMap.find(runpakexternal::signalIDOfPart(partName));
        if (found == idMap.end() || waiting.count(found->second) == 0) {
            owner->reportSerializationError(true, KIV::kiv::InvalidRUNPAKFile(workingFileName));
            throw std::out_of_range("external signal part names no loaded signal");
        }
        const int signalID = found->second;
        std::u16string path;
        File file = createStorageFile(runpakexternal::storageExtension(partName), path, writtenExternalFiles);
        copyPartToFile(*part, file.get(), path);
        if (std::fclose(file.release()) != 0) raiseWriteFailure(path, errno);
        PluggableStorageAPI::convertSignalForExternalStorage(manager, signalID, StorageInfo{path, OwnedFile});
        waiting.erase(signalID);
    }

    // A signal whose file the package lacks would keep the saving instance's
    // path, and as an owned file remove it with itself.
    manager.runSafeTransaction([&] {
        for (const int id : waiting) {
            bool found = false;
            std::unique_ptr<ObjectRef> row = manager.findObject(id, strings::Signal, found);
            if (found && row) ExternalSignal(std::move(row)).setSignalStorageParams(NoExternalStorage, u"");
        }
    });
}

void RUNPAKSerializer::Impl::removeLoadedExternalFiles() noexcept {
    for (const std::u16string& path : writtenExternalFiles) {
        sessionerrors::dropErrorsOf([&] {
            if (fsys::exists(path)) fsys::remove(path);
        });
    }
    writtenExternalFiles.clear();
}

}  // namespace kiv
