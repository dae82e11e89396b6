#pragma once

#include <kivexport/Export.hpp>
#include <string>
#include <utility>
#include <vector>

#include "opcpkg/PartName.hpp"

namespace opcpkg {

// A package-level link to a part under a type.
class KIV_EXPORT Relationship {
public:
    Relationship(std::u16string id, std::u16string type, PartUri target)
        : id_(std::move(id)), type_(std::move(type)), target_(std::move(target)) {}

    const std::u16string& getId() const { return id_; }
    const std::u16string& getType() const { return type_; }
    // The target part's name without its leading "/".
    const PartUri& getTarget() const { return target_; }

private:
    std::u16string id_;
    std::u16string type_;
    PartUri target_;
};

// What relationships can start from; here only the package itself.
class KIV_EXPORT RelationshipSource {
public:
    virtual ~RelationshipSource();

    // Links the source to the part at target under type. An empty id is filled
    // with a fresh one ("R1", "R2", ...); a given id must be new
    // ("opcpkg:package:DuplicateRelationshipId"). The target
    // must be a valid part name ("opcpkg:package:InvalidPartName").
    virtual Relationship createInternalRelationship(const std::u16string& type, const PartUri& target,
                                                    const std::u16string& id) = 0;
    // The relationships of that type, in creation order (as read, in the
    // order of the relationships file).
    virtual std::vector<Relationship> getRelationshipsByType(const std::u16string& type) const = 0;
};

}  // namespace opcpkg
