#pragma once

#include <intl/convert.hpp>
#include <memory>
#include <opcpkg/Package.hpp>
#include <runpak/DataExportFile.hpp>
#include <string>
#include <utility>
#include <vector>

namespace kivtest {

// A written session package opened for reading: the parts linked under a
// relationship type, by name and content.
class PackageReader {
public:
    struct Part {
        std::string name;
        std::string contentType;
        std::string bytes;
    };

    explicit PackageReader(const std::string& file) : file_(intl::to_ustring(file)) {
        std::u16string name = file_;
        package_.initReadPackage(name);
        package_.modifyReadPackage(name);
    }
    ~PackageReader() {
        if (package_.getPackageImpl()) package_.getPackageImpl()->close(false);
    }

    std::vector<Part> linkedAs(const std::string& relationshipType) {
        std::vector<Part> parts;
        for (const std::shared_ptr<opcpkg::Part>& part :
             package_.getPartsByRelationshipType(intl::to_ustring(relationshipType))) {
            Part read{intl::to_string(part->getName().toString()), intl::to_string(part->getContentType().toString()),
                      std::string()};
            char buffer[4096];
            opcpkg::PartInputStream& in = *part->getInputStream();
            for (std::size_t n; (n = in.read(buffer, sizeof buffer)) != 0;) read.bytes.append(buffer, n);
            parts.push_back(std::move(read));
        }
        return parts;
    }

    // The content of the one part of the type; "" when there is none.
    std::string only(const std::string& relationshipType) {
        const std::vector<Part> parts = linkedAs(relationshipType);
        return parts.size() == 1 ? parts.front().bytes : std::string();
    }

private:
    std::u16string file_;
    runpak::DataExportFile package_{true};
};

}  // namespace kivtest
