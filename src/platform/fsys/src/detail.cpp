/*
 * Splits, joins and normalises path text, taking '/' and '\\' alike as separators. The extract
 * functions build on lastSep, and the stem is what remains of the filename once extract_extension
 * has found its suffix.
 */
#include <fsys/detail.hpp>

namespace fsys {
namespace detail {

namespace {

bool isSep(char16_t c) { return c == u'/' || c == u'\\'; }

// The index runs one ahead so that the unsigned counter can stop at 0.
std::size_t lastSep(const std::u16string& p) {
    for (std::size_t i = p.size(); i > 0; --i)
        if (isSep(p[i - 1])) return i - 1;
    return std::u16string::npos;
}

}  // namespace

std::u16string concatenate_pathname(const std::u16string& dir, const std::u16string& name) {
    if (dir.empty()) return name;
    if (name.empty()) return dir;
    // The first character of dir is kept even if it is a separator, so "/" and "a" give "/a",
    // while "a//" and "/b" give "a/b".
    std::size_t end = dir.size();
    while (end > 1 && isSep(dir[end - 1])) --end;
    std::size_t start = 0;
    while (start < name.size() && isSep(name[start])) ++start;
    std::u16string out = dir.substr(0, end);
    if (!isSep(out.back())) out.push_back(u'/');
    out.append(name, start, std::u16string::npos);
    return out;
}

std::u16string extract_filename(const std::u16string& p) {
    std::size_t s = lastSep(p);
    return s == std::u16string::npos ? p : p.substr(s + 1);
}

std::u16string extract_extension(const std::u16string& p) {
    std::u16string name = extract_filename(p);
    if (name == u"." || name == u"..") return u"";
    std::size_t dot = name.rfind(u'.');
    // A leading dot names a hidden file, not an extension.
    if (dot == std::u16string::npos || dot == 0) return u"";
    return name.substr(dot);
}

std::u16string extract_stem(const std::u16string& p) {
    std::u16string name = extract_filename(p);
    std::u16string ext = extract_extension(p);
    return name.substr(0, name.size() - ext.size());
}

std::u16string extract_parent(const std::u16string& p) {
    std::size_t s = lastSep(p);
    if (s == std::u16string::npos) return u"";
    while (s > 0 && isSep(p[s - 1])) --s;
    // Reaching 0 means only separators precede the name: "/a" gives "/", not empty text, while
    // "a//b" gives "a".
    return s == 0 ? p.substr(0, 1) : p.substr(0, s);
}

std::u16string make_native_form(const std::u16string& p) {
    std::u16string out;
    out.reserve(p.size());
    for (char16_t c : p) {
        if (isSep(c)) {
            // Looking at the output, where '\\' is already '/', also collapses mixed runs.
            if (!out.empty() && out.back() == u'/') continue;
            out.push_back(u'/');
        } else {
            out.push_back(c);
        }
    }
    return out;
}

}  // namespace detail
}  // namespace fsys
