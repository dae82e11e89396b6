#pragma once

#include <cstdint>
#include <kivexport/Export.hpp>
#include <string>
#include <vector>

namespace kiv {
namespace namerules {

// The name of the block at the end of one block-path element: the part after
// its last single "/" ("//" is a slash inside a name); a separator at index 0
// or 1 keeps the element whole.
KIV_EXPORT std::u16string blockNameOf(const std::u16string& element);

// The block name of the last element (empty for an empty path), then ":" and
// the port when the port is above 0.
KIV_EXPORT std::u16string blockText(const std::vector<std::u16string>& blockPath, std::int32_t port);

// "(2,3)" for [2, 3]; empty for an empty list.
KIV_EXPORT std::u16string dimsText(const std::vector<std::uint64_t>& dims);

// The text after the last ".", or the whole text without one.
std::u16string afterLastDot(const std::u16string& text);
// The text up to and including the last ".", or empty without one.
std::u16string upToLastDot(const std::u16string& text);

// Source types 4 to 14: the signals a comparison makes, named as stored.
bool isComparisonSourceType(std::int32_t sourceType);

// The catalogue text naming the real or imaginary part of the complex value
// shown as parentName.
std::u16string complexPartText(bool imaginary, const std::u16string& parentName);

// The channel blob's bytes as int32 entries, each widened with its sign; a
// remainder short of four bytes is dropped.
std::vector<std::uint64_t> channelOfBytes(const void* bytes, std::size_t count);

}  // namespace namerules
}  // namespace kiv
