#pragma once

#include <stdexcept>
#include <string>
#include <system_error>

#include <kivexport/Export.hpp>

namespace fsys {

// Every file-system failure of this library. id() names the operation that
// failed ("fsys:CreateDirectoryFailed", "fsys:RemoveFailed",
// "fsys:RemoveAllFailed", "fsys:CopyFailed", "fsys:TargetExists",
// "fsys:NotFound", "fsys:StatusFailed", "fsys:TmpnamFailed",
// "fsys:TempDirectoryFailed", "fsys:RenameFailed"); path() is the path
// concerned, UTF-8.
class KIV_EXPORT FsysExceptionBase : public std::runtime_error {
public:
    FsysExceptionBase(std::string id, std::string path, std::error_code ec = {});

    const std::string& id() const noexcept { return id_; }
    const std::string& path() const noexcept { return path_; }
    const std::error_code& code() const noexcept { return code_; }

private:
    std::string id_;
    std::string path_;
    std::error_code code_;
};

}  // namespace fsys
