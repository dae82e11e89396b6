#pragma once

#include <kivexport/Export.hpp>
#include <memory>
#include <opcpkg/Package.hpp>
#include <string>
#include <vector>

namespace runpak {

// The session-package file: one package, made for writing or opened for
// reading. The file calls take the name by reference as their callers hold
// it and throw a standard exception (pndiag::except::ExceptionWithCauses,
// "opcpkg:package:*") when the file cannot be made or read.
class KIV_EXPORT DataExportFile {
public:
    // The session format's base content type; every part's content type is
    // this followed by "+json", "+bin" or "+" and an extension. Readers accept
    // any base.
    inline static const std::u16string contentType = u"application/vnd.kivstore.runpak";

    // With readOnly true, create and modify are refused.
    explicit DataExportFile(bool readOnly = false);
    ~DataExportFile();
    DataExportFile(const DataExportFile&) = delete;
    DataExportFile& operator=(const DataExportFile&) = delete;

    // Makes the file (empty; a package once closed) and holds a new package
    // for it with the creator's name; the caller opens it in create mode.
    void create(std::u16string& fileName, const std::u16string& creator);
    // Holds the package for writing to fileName: the one held already when it
    // names the same file, else a new one; the caller opens it in modify mode.
    void modify(std::u16string& fileName);
    // Checks the file can be read and holds a new package for it.
    void initReadPackage(std::u16string& fileName);
    // Opens the held package of fileName for reading unless it is open.
    void modifyReadPackage(std::u16string& fileName);

    // The parts the package links under type, in relationship order; a link
    // naming no part is left out. Empty when none (or no package is held).
    std::vector<std::shared_ptr<opcpkg::Part>> getPartsByRelationshipType(const std::u16string& type);

    // The package held, or null. Borrowed: it lives as long as this object
    // holds it.
    opcpkg::Package* getPackageImpl();

    // Abandons the package (nothing more is written) and releases it.
    void closePackage();

private:
    bool readOnly_;
    std::unique_ptr<opcpkg::Package> package_;
};

}  // namespace runpak
