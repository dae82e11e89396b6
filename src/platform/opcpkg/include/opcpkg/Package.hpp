#pragma once

#include <cstddef>
#include <kivexport/Export.hpp>
#include <memory>
#include <string>
#include <vector>

#include "opcpkg/Part.hpp"
#include "opcpkg/PartName.hpp"
#include "opcpkg/PartStorageInfo.hpp"
#include "opcpkg/Relationship.hpp"

namespace opcpkg {

// A package file: a zip container of named parts with content types, linked
// from the package by typed relationships, and core properties naming the
// creator.
//
// Writing holds every part from createPart to close or finishParts (in memory
// up to a bound, then in an unlinked temporary file beside the package) so
// that parts can be filled in any order; parts go into the file in creation
// order, followed by the container's own items (a new package in place when
// its file is empty, else beside it, replacing it at the end).
// Deflated parts are compressed on a thread pool as their bytes arrive. The
// waits of the writing thread on that pool, and close itself, are Boost
// interruption points: an interruption of the writing thread stops them
// (boost::thread_interrupted), as cancel does from any thread, and leaves the
// file as it was before close.
class KIV_EXPORT Package : public RelationshipSource {
public:
    static constexpr int ReadMode = 0;    // the file's parts, read only
    static constexpr int CreateMode = 1;  // a new, empty package replacing the file at close
    static constexpr int ModifyMode = 2;  // the file's parts kept, new ones added at close

    // fileName is the package's path (UTF-16, passed to the system as UTF-8);
    // creator goes into the core properties of a package written.
    explicit Package(std::u16string fileName, std::u16string creator = std::u16string());
    // An open package is abandoned: nothing more is written.
    ~Package() override;
    Package(const Package&) = delete;
    Package& operator=(const Package&) = delete;

    // Opens in one of the modes above. Reading refuses files that break the
    // container rules ("opcpkg:package:InvalidPackage"); a file that cannot
    // be read or made gives "opcpkg:package:CannotOpen". Opening in modify
    // mode a package open in create mode goes on with it.
    void open(int mode);
    bool isOpen() const;
    // The mode open was given; -1 when closed.
    int getMode() const;
    // Writes a package open for writing and closes it; with discard true, or
    // in read mode, only closes. After a failed or cancelled close the
    // package is closed and the file is as it was before.
    void close(bool discard);
    // From any thread: the close running now, or the next one, and any
    // later write stop and raise "opcpkg:package:Cancelled"; the package is
    // abandoned. A write that failed part-way (cancelled, interrupted, no
    // space) leaves close refusing to write ("opcpkg:package:WriteFailed").
    void cancel();
    // The parts created so far take no more bytes: their streams refuse
    // writes and flushes ("opcpkg:package:WrongMode"). In a new package they
    // go to the file from now on, on a thread of the package, while later
    // parts are filled; close writes the rest. A failure there fails the
    // next finishParts or close. In modify mode they wait for close as the
    // others do.
    void finishParts();

    const std::u16string& getFileName() const;
    const std::u16string& getCreator() const;

    // A new part, empty and ready for its bytes (write modes only).
    // "opcpkg:package:DuplicatePartName" when a part of that name exists,
    // letter case aside.
    std::shared_ptr<Part> createPart(const PartName& name, const ContentType& contentType,
                                     const PhysicalPartInfo& storage);
    // The part of that name ("opcpkg:package:NoSuchPart").
    std::shared_ptr<Part> getPart(const PartName& name) const;
    bool hasPart(const PartName& name) const;
    // Every part, in creation order (as read, in the container's order).
    std::vector<std::shared_ptr<Part>> getParts() const;

    Relationship createInternalRelationship(const std::u16string& type, const PartUri& target,
                                            const std::u16string& id) override;
    std::vector<Relationship> getRelationshipsByType(const std::u16string& type) const override;

    // Bytes of spooled part data kept in memory before the rest goes to a
    // temporary file; the default is 256 MiB. Applies to packages opened
    // afterwards.
    static void setSpoolMemoryBound(std::size_t bytes);
    static std::size_t spoolMemoryBound();

    class Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace opcpkg
