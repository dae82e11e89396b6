/*
 * Cuts and joins the pieces of shown signal names: block names, ports, dimensions, dotted parts
 * and catalogue text. It also unpacks the channel bytes that the dimensions come from. The
 * functions keep no state between calls, so the name builder can combine them in the order it
 * needs.
 */
#include "kivstore/Objects/SignalNameRules.hpp"

#include <cstring>
#include <pnsv/pnsvStringOrID.hpp>
#include <textcatalog/MessageIds.hpp>

namespace kiv {
namespace namerules {

namespace {

// Decimal digits and the minus sign are ASCII, so widening each char gives valid UTF-16.
std::u16string decimal(long long value) {
    const std::string digits = std::to_string(value);
    return std::u16string(digits.begin(), digits.end());
}

}  // namespace

std::u16string blockNameOf(const std::u16string& text) {
    if (text.size() <= 1) return text;
    // "//" is a slash inside a name: the name starts after the last single
    // slash. Only a last slash at index 0 or 1 keeps the text whole, so
    // "m/a//b" names "a//b" while "a/b" stays as it is.
    std::size_t slash = text.rfind(u'/');
    if (slash == std::u16string::npos || slash <= 1) return text;
    for (;;) {
        // A slash right after another is the second half of an escaped pair. For "top/a//b" the
        // search meets index 6, skips the pair, finds index 3 and returns "a//b".
        if (text[slash - 1] != u'/') return text.substr(slash + 1);
        // With the pair at indexes 1 and 2, only index 0 is left, and a slash there separates
        // nothing.
        if (slash <= 2) return text;
        slash = text.rfind(u'/', slash - 2);
        // Stopping at index 0 also keeps the look at the preceding character inside the text.
        if (slash == std::u16string::npos || slash == 0) return text;
    }
}

std::u16string blockText(const std::vector<std::u16string>& blockPath, std::int32_t port) {
    std::u16string text = blockNameOf(blockPath.empty() ? std::u16string() : blockPath.back());
    if (port > 0) text += u":" + decimal(port);
    return text;
}

std::u16string dimsText(const std::vector<std::uint64_t>& dims) {
    if (dims.empty()) return std::u16string();
    std::u16string text = u"(";
    for (std::size_t i = 0; i < dims.size(); ++i) {
        if (i > 0) text += u",";
        const std::string digits = std::to_string(dims[i]);
        text.append(digits.begin(), digits.end());
    }
    return text + u")";
}

std::u16string afterLastDot(const std::u16string& text) {
    const std::size_t dot = text.rfind(u'.');
    return dot == std::u16string::npos ? text : text.substr(dot + 1);
}

std::u16string upToLastDot(const std::u16string& text) {
    const std::size_t dot = text.rfind(u'.');
    return dot == std::u16string::npos ? std::u16string() : text.substr(0, dot + 1);
}

bool isComparisonSourceType(std::int32_t sourceType) { return sourceType >= 4 && sourceType <= 14; }

std::u16string complexPartText(bool imaginary, const std::u16string& parentName) {
    const textcatalog::MessageKey& key = imaginary ? msgid::kvr::ImagSignalName : msgid::kvr::RealSignalName;
    return pnsvStringOrID(textcatalog::BaseMsgID(key, {parentName})).getUString();
}

std::vector<std::uint64_t> channelOfBytes(const void* bytes, std::size_t count) {
    std::vector<std::uint64_t> channel(count / sizeof(std::int32_t));
    const char* at = static_cast<const char*>(bytes);
    for (std::size_t i = 0; i < channel.size(); ++i) {
        std::int32_t entry = 0;
        // Copied rather than cast, since the bytes need not be aligned for an int32.
        std::memcpy(&entry, at + i * sizeof entry, sizeof entry);
        channel[i] = static_cast<std::uint64_t>(static_cast<std::int64_t>(entry));
    }
    return channel;
}

}  // namespace namerules
}  // namespace kiv
