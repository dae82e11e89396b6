#include "MessageTable.hpp"

namespace textcatalog::detail {

// clang-format off
const CatalogueEntry kMessageTable[] = {
    // Platform's own messages.
    {"bedrock:core", "OutOfMemory", 0, "Out of memory."},
    {"pnsv:sv", "ErrorWithContext", 1, "{0}"},
    {"pnsv:sv", "Interrupted", 0, "The operation was interrupted."},
    {"pnsv:sv", "NoDiagnostic", 0, "An error was reported without a diagnostic."},
    {"pnsv:sv", "UnexpectedException", 0, "An unexpected error occurred."},
    {"pnsv:sv", "UnexpectedStdException", 1, "An unexpected error occurred: {0}"},

    // Database layer.
    {"rowvault:rvfile", "Corrupt", 0, "The database file is corrupt."},
    {"rowvault:rvfile", "Locked", 2, "The database is locked ({0}): {1}"},

    // Dictionary functions.
    {"PNDD:pndd", "DictFuncThrewException", 0, "The repository operation failed with an unknown error."},
    {"PNDD:pndd", "DictFuncThrewStdException", 1, "The repository operation failed: {0}"},

    // Repository.
    {"kivstore:kvr", "InternalError", 0, "An internal error occurred in the signal repository."},
    {"kivstore:kvr", "InvalidProperty", 1, "The property '{0}' is not valid for this object."},
    {"kivstore:kvr", "InvalidObject", 1, "The object '{0}' is not valid."},
};
// clang-format on

const std::size_t kMessageTableSize = sizeof(kMessageTable) / sizeof(kMessageTable[0]);

}  // namespace textcatalog::detail
