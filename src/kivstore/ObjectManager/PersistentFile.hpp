#pragma once

// Guards around the persistent repository file. Its path lies in a shared
// temporary folder, so nothing at that path is opened or deleted unless it is
// a regular file of the current user (links are not followed).

#include <string>

namespace kiv {
namespace persistentfile {

enum class Status {
    Missing,     // nothing at the path (or its status cannot be read)
    OwnFile,     // a regular file owned by the current user
    Foreign,     // anything else: a link, a folder, another user's file
};

Status status(const std::u16string& path);

// Throws the connection's failure list, naming the path as not the current
// user's own regular file.
[[noreturn]] void refuse(const std::u16string& path);

// Before each attempt of the store to open the path: creates a missing file
// with owner-only permissions. A failed creation throws std::system_error
// carrying the system's reason; so does a race that leaves anything else
// there (the caller refuses it when it checks the status again).
void createIfMissing(const std::u16string& path);

// Deletes the path when it is the current user's own regular file; returns
// whether nothing is left there that this process may delete.
bool removeIfOwned(const std::u16string& path);

// The user part of the file name: "USER" cut to 8 bytes ("unknown" when not
// set), each byte other than a letter, digit, '_' or '-' replaced by '_'.
std::string userNamePart();

// Keeps a text usable as one file-name component: path separators become '_'.
std::string fileNameSafe(std::string text);

}  // namespace persistentfile
}  // namespace kiv
