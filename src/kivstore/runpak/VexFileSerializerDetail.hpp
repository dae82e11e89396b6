#pragma once

// What the save and the load of the host data file share.

#include <intl/MessageCatalog.hpp>
#include <memory>
#include <string>
#include <textcatalog/MessageIds.hpp>

#include "kivstore/runpak/AbstractProgressTracker.hpp"

namespace kiv {
namespace vexdetail {

// The message with the file name as its one argument, through the failure routine.
[[noreturn]] void raiseFileError(const textcatalog::MessageKey& key, const std::u16string& fileName);

// The tracker of the factory of that name, with the two steps (first, then
// "MGSaveLoadComplete"); null when no factory has the name.
std::unique_ptr<AbstractProgressTracker> makeTracker(const std::string& name, const textcatalog::MessageKey& first);
std::unique_ptr<AbstractProgressTracker> createProgressTracker(const std::string& name,
                                                               AbstractProgressTracker::Steps steps);
// Moves a tracker of two steps to the second, then ends it.
void finishTracker(std::unique_ptr<AbstractProgressTracker>& tracker);

}  // namespace vexdetail
}  // namespace kiv
