/*
 * Holds at most one package at a time and switches it between files and between writing and
 * reading. A method that moves to another file closes the package held before putting a new one in
 * its place. The new package is not opened here until modifyReadPackage or
 * getPartsByRelationshipType needs it for reading.
 */
#include "runpak/DataExportFile.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "Text.hpp"
#include "opcpkg/Errors.hpp"

namespace runpak {

namespace {

[[noreturn]] void cannotOpen(const std::u16string& fileName, const std::string& reason) {
    opcpkg::raise(msgid::opcpkg::CannotOpen, {fileName, reason});
}

}  // namespace

DataExportFile::DataExportFile(bool readOnly) : readOnly_(readOnly) {}

DataExportFile::~DataExportFile() = default;

void DataExportFile::create(std::u16string& fileName, const std::u16string& creator) {
    if (readOnly_) opcpkg::raise(msgid::opcpkg::WrongMode, {"runpak::DataExportFile::create"});
    const std::string path = opcpkg::detail::toUtf8(fileName);
    // Made now so that a name that cannot be made fails here; the package
    // replaces its content when it closes.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) cannotOpen(fileName, std::strerror(errno));
    ::close(fd);
    // Reached only once the new name could be opened, so a failed create leaves the held package
    // as it was.
    if (package_) package_->close(true);
    package_ = std::make_unique<opcpkg::Package>(fileName, creator);
}

void DataExportFile::modify(std::u16string& fileName) {
    if (readOnly_) opcpkg::raise(msgid::opcpkg::WrongMode, {"runpak::DataExportFile::modify"});
    // Names are compared as text: "a.xlsx" and "./a.xlsx" count as two files.
    if (package_ && package_->getFileName() == fileName) {
        // A package read before is written anew from the file.
        if (package_->getMode() == opcpkg::Package::ReadMode) package_->close(false);
        return;
    }
    // Copied before the old package goes, so its creator carries over to the next file.
    const std::u16string creator = package_ ? package_->getCreator() : std::u16string();
    if (package_) package_->close(true);
    package_ = std::make_unique<opcpkg::Package>(fileName, creator);
}

void DataExportFile::initReadPackage(std::u16string& fileName) {
    const std::string path = opcpkg::detail::toUtf8(fileName);
    struct stat st {};
    // stat follows links, so a link to a regular file passes.
    if (::stat(path.c_str(), &st) != 0) cannotOpen(fileName, std::strerror(errno));
    if (!S_ISREG(st.st_mode)) cannotOpen(fileName, "not a regular file");
    if (::access(path.c_str(), R_OK) != 0) cannotOpen(fileName, std::strerror(errno));
    if (package_) package_->close(true);
    package_ = std::make_unique<opcpkg::Package>(fileName);
}

void DataExportFile::modifyReadPackage(std::u16string& fileName) {
    if (!package_ || package_->getFileName() != fileName) {
        if (package_) package_->close(true);
        package_ = std::make_unique<opcpkg::Package>(fileName);
    }
    // A package already open keeps the mode it has.
    if (!package_->isOpen()) package_->open(opcpkg::Package::ReadMode);
}

std::vector<std::shared_ptr<opcpkg::Part>> DataExportFile::getPartsByRelationshipType(const std::u16string& type) {
    std::vector<std::shared_ptr<opcpkg::Part>> parts;
    if (!package_) return parts;
    if (!package_->isOpen()) package_->open(opcpkg::Package::ReadMode);
    // Targets without a part are skipped; two relationships to one part list it twice.
    for (const opcpkg::Relationship& r : package_->getRelationshipsByType(type)) {
        const opcpkg::PartName name(r.getTarget());
        if (package_->hasPart(name)) parts.push_back(package_->getPart(name));
    }
    return parts;
}

// Null until a package is made and after closePackage; the pointer dies when another package
// replaces this one.
opcpkg::Package* DataExportFile::getPackageImpl() { return package_.get(); }

void DataExportFile::closePackage() {
    if (package_) package_->close(true);
    // Not reached if close throws: the package then stays held.
    package_.reset();
}

}  // namespace runpak
