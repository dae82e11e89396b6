/*
 * Gives the package, part and export-file classes definitions that link but do no package work.
 * Operations that would need a real package end in notBuilt, passing their own qualified name so
 * that the failure tells which call was reached. What does work is small: a Package keeps its two
 * names and reports itself as not open, and a DataExportFile can hand out or drop the package it
 * holds.
 */
#include "NotBuilt.hpp"
#include "opcpkg/Package.hpp"
#include "opcpkg/Streams.hpp"
#include "runpak/DataExportFile.hpp"

namespace opcpkg {

using detail::notBuilt;

PhysicalPartInfo::~PhysicalPartInfo() = default;
PartStorageInfo::~PartStorageInfo() = default;
RelationshipSource::~RelationshipSource() = default;
PartOutputStream::~PartOutputStream() = default;
PartInputStream::~PartInputStream() = default;

// Empty, but it has to be a complete type before the destructor of Part below, where the
// unique_ptr deletes it.
class Part::Impl {};

Part::Part(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Part::~Part() = default;
// Here and in the other value-returning functions that call notBuilt there is no return statement,
// so they rely on notBuilt never returning. If it came back, control would run off the end of the
// function, which is undefined behaviour.
const PartName& Part::getName() const { notBuilt("opcpkg::Part::getName"); }
const ContentType& Part::getContentType() const { notBuilt("opcpkg::Part::getContentType"); }
CompressionType Part::getCompressionType() const { notBuilt("opcpkg::Part::getCompressionType"); }
PartOutputStream* Part::getOutputStream() { notBuilt("opcpkg::Part::getOutputStream"); }
PartInputStream* Part::getInputStream() { notBuilt("opcpkg::Part::getInputStream"); }

// Holds only what the constructor is given; both strings stay unchanged until the Package is
// destroyed.
class Package::Impl {
public:
    std::u16string fileName;
    std::u16string creator;
};

Package::Package(std::u16string fileName, std::u16string creator) : impl_(std::make_unique<Impl>()) {
    impl_->fileName = std::move(fileName);
    impl_->creator = std::move(creator);
}
Package::~Package() = default;
void Package::open(int) { notBuilt("opcpkg::Package::open"); }
// A fixed answer that agrees with open, which never succeeds here; callers can ask for the state
// without ending in notBuilt, and getMode likewise gives -1.
bool Package::isOpen() const { return false; }
int Package::getMode() const { return -1; }
void Package::close(bool) { notBuilt("opcpkg::Package::close"); }
void Package::cancel() { notBuilt("opcpkg::Package::cancel"); }
// The reference points into impl_, so it must not be used after the Package is gone; the same
// holds for getCreator.
const std::u16string& Package::getFileName() const { return impl_->fileName; }
const std::u16string& Package::getCreator() const { return impl_->creator; }
std::shared_ptr<Part> Package::createPart(const PartName&, const ContentType&, const PhysicalPartInfo&) {
    notBuilt("opcpkg::Package::createPart");
}
std::shared_ptr<Part> Package::getPart(const PartName&) const { notBuilt("opcpkg::Package::getPart"); }
bool Package::hasPart(const PartName&) const { notBuilt("opcpkg::Package::hasPart"); }
std::vector<std::shared_ptr<Part>> Package::getParts() const { notBuilt("opcpkg::Package::getParts"); }
Relationship Package::createInternalRelationship(const std::u16string&, const PartUri&, const std::u16string&) {
    notBuilt("opcpkg::Package::createInternalRelationship");
}
std::vector<Relationship> Package::getRelationshipsByType(const std::u16string&) const {
    notBuilt("opcpkg::Package::getRelationshipsByType");
}
void Package::setSpoolMemoryBound(std::size_t) { notBuilt("opcpkg::Package::setSpoolMemoryBound"); }
std::size_t Package::spoolMemoryBound() { notBuilt("opcpkg::Package::spoolMemoryBound"); }

}  // namespace opcpkg

namespace runpak {

using opcpkg::detail::notBuilt;

DataExportFile::DataExportFile(bool readOnly) : readOnly_(readOnly) {}
DataExportFile::~DataExportFile() = default;
void DataExportFile::create(std::u16string&, const std::u16string&) { notBuilt("runpak::DataExportFile::create"); }
void DataExportFile::modify(std::u16string&) { notBuilt("runpak::DataExportFile::modify"); }
void DataExportFile::initReadPackage(std::u16string&) { notBuilt("runpak::DataExportFile::initReadPackage"); }
void DataExportFile::modifyReadPackage(std::u16string&) { notBuilt("runpak::DataExportFile::modifyReadPackage"); }
std::vector<std::shared_ptr<opcpkg::Part>> DataExportFile::getPartsByRelationshipType(const std::u16string&) {
    notBuilt("runpak::DataExportFile::getPartsByRelationshipType");
}
// The caller gets a plain pointer without ownership: null while package_ is empty, and not to be
// kept across closePackage.
opcpkg::Package* DataExportFile::getPackageImpl() { return package_.get(); }
// Lets go of the package without calling Package::close, which would end in notBuilt. A second
// call does nothing.
void DataExportFile::closePackage() { package_.reset(); }

}  // namespace runpak
