#include <pnsv/strings.hpp>

#include <cstring>
#include <memory>

#include <hostarray/harray.hpp>
#include <pndiag/except/ExceptionWithCauses.hpp>

namespace {

constexpr const char* kStringClass = "string";

// The payload of one string element. Recognised by its deleter type, so a
// payload another layer put into an opaque array is never read as a text.
struct StringText {
    std::u16string text;
};
struct StringTextDeleter {
    void operator()(void* p) const noexcept { delete static_cast<StringText*>(p); }
};

[[noreturn]] void raise(const textcatalog::MessageKey& id) {
    throw pndiag::except::ExceptionWithCauses(textcatalog::BaseMsgID(id));
}

bool isStringClass(const hxArray* value) {
    return value && hxGetClassID(value) == HX_OPAQUE_CLASS && std::strcmp(hxGetClassName(value), kStringClass) == 0;
}

// The text of element i, or null when the element holds none.
std::shared_ptr<const StringText> textOf(const hxArray* value, hxIndex i) {
    std::shared_ptr<void> p = hxGetObjectPayload(value, i);
    if (!p || !std::get_deleter<StringTextDeleter>(p)) return nullptr;
    return std::shared_ptr<const StringText>(p, static_cast<const StringText*>(p.get()));
}

}  // namespace

hxArray* pnsvCreateStringScalar(const std::u16string& text) { return pnsvCreateStringArray({1, 1}, {text}); }

hxArray* pnsvCreateStringArray(const std::vector<hxSize>& dims, const std::vector<std::u16string>& texts) {
    hxSize count = 1;
    for (hxSize d : dims) count *= d;
    if (dims.empty() || count != texts.size()) raise(msgid::hostfn::NotStringObject);
    harray::array a(hxCreateObjectArray(dims.size(), dims.data(), kStringClass));
    for (hxSize i = 0; i < count; ++i) {
        hxSetObjectPayload(a.get(), i, std::shared_ptr<void>(new StringText{texts[i]}, StringTextDeleter()));
    }
    return a.release();
}

bool pnsvIsStringScalar(const hxArray* value) {
    return isStringClass(value) && hxGetNumberOfElements(value) == 1 && textOf(value, 0) != nullptr;
}

std::u16string pnsvGetUstringFromStringScalar(const hxArray* value) {
    if (!pnsvIsStringScalar(value)) raise(msgid::hostfn::NotStringScalar);
    return textOf(value, 0)->text;
}

std::vector<std::u16string> pnsvGetStringsVectorFromStringObject(const hxArray* value,
                                                                 CharInterfaceHandleMode mode) {
    std::vector<std::u16string> out;
    if (isStringClass(value)) {
        const hxSize n = hxGetNumberOfElements(value);
        out.reserve(n);
        for (hxSize i = 0; i < n; ++i) {
            auto t = textOf(value, i);
            if (!t) raise(msgid::hostfn::NotStringObject);
            out.push_back(t->text);
        }
        return out;
    }
    if (mode == CHAR_INTERFACE_ACCEPT_CHAR && value && hxIsChar(value)) {
        // A char matrix is a column of texts, one per row; the empty char
        // array is one empty text, as the host converts it.
        const hxSize m = hxGetM(value);
        const hxSize n = hxGetN(value);
        const hxChar* c = hxGetChars(value);
        if (m == 0) return {std::u16string()};
        out.resize(m);
        for (hxSize r = 0; r < m; ++r) {
            out[r].reserve(n);
            for (hxSize k = 0; k < n; ++k) out[r].push_back(c[r + k * m]);
        }
        return out;
    }
    raise(msgid::hostfn::NotStringObject);
}

void pnsvSetLocalScope(hxArray* value) {
    if (value) hxSetArrayScope(value, HX_SCOPE_LOCAL);
}
