// libstdc++ declares std::ctype<char16_t> and std::numpunct<char16_t> but
// defines neither, so a UTF-16 stream cannot format a number. The members
// are defined here, with the "C" locale's rules for ASCII, so that
// std::num_put / std::num_get (complete templates in the headers) work for
// char16_t once these facets are in the stream's locale.

#include <locale>

#if !defined(__GLIBCXX__)
#error "the char16_t stream facets are written against libstdc++"
#endif

namespace {

// The classic locale lasts for the whole program, so keeping a reference to its facet is enough.
const std::ctype<char>& classic() {
    static const std::ctype<char>& f = std::use_facet<std::ctype<char>>(std::locale::classic());
    return f;
}

// Each unit is classified alone, without its neighbours, because the facet interface works on
// single char16_t values.
std::ctype_base::mask classify(char16_t c) {
    // The bound keeps the index inside the table and gives ASCII exactly the "C" classes.
    if (c < 0x80) return classic().table()[c];
    // The no-break space is included, so a stream that skips white space skips it too.
    if (c == 0xA0 || c == 0x3000 || (c >= 0x2000 && c <= 0x200A)) return std::ctype_base::space;
    // Both halves of a surrogate pair land here, so a character above U+FFFF counts as two control
    // units.
    if (c < 0xA0 || (c >= 0xD800 && c <= 0xDFFF)) return std::ctype_base::cntrl;
    // The rest is marked printable and visible, with no finer class chosen.
    return std::ctype_base::mask(std::ctype_base::print | std::ctype_base::graph);
}

char16_t toUpper(char16_t c) {
    if (c >= u'a' && c <= u'z') return static_cast<char16_t>(c - 0x20);
    // Latin-1 letters lie 0x20 apart, so U+00E9 becomes U+00C9. The division sign F7 has no case,
    // and FF is left alone because its capital, U+0178, is outside Latin-1.
    if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return static_cast<char16_t>(c - 0x20);
    return c;
}

char16_t toLower(char16_t c) {
    if (c >= u'A' && c <= u'Z') return static_cast<char16_t>(c + 0x20);
    // The mirror of toUpper: D7 is the multiplication sign, and DF, the sharp s, lies outside the
    // range.
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return static_cast<char16_t>(c + 0x20);
    return c;
}

}  // namespace

namespace std {

template <>
ctype<char16_t>::~ctype() {}

// True when the character has at least one of the classes in m, not necessarily all of them.
template <>
bool ctype<char16_t>::do_is(mask m, char16_t c) const {
    return (classify(c) & m) != 0;
}

// The caller provides one mask for each character in the range.
template <>
const char16_t* ctype<char16_t>::do_is(const char16_t* lo, const char16_t* hi, mask* v) const {
    for (; lo < hi; ++lo, ++v) *v = classify(*lo);
    return hi;
}

template <>
const char16_t* ctype<char16_t>::do_scan_is(mask m, const char16_t* lo, const char16_t* hi) const {
    while (lo < hi && !(classify(*lo) & m)) ++lo;
    return lo;
}

template <>
const char16_t* ctype<char16_t>::do_scan_not(mask m, const char16_t* lo, const char16_t* hi) const {
    while (lo < hi && (classify(*lo) & m)) ++lo;
    return lo;
}

template <>
char16_t ctype<char16_t>::do_toupper(char16_t c) const {
    return toUpper(c);
}

template <>
const char16_t* ctype<char16_t>::do_toupper(char16_t* lo, const char16_t* hi) const {
    for (; lo < hi; ++lo) *lo = toUpper(*lo);
    return hi;
}

template <>
char16_t ctype<char16_t>::do_tolower(char16_t c) const {
    return toLower(c);
}

template <>
const char16_t* ctype<char16_t>::do_tolower(char16_t* lo, const char16_t* hi) const {
    for (; lo < hi; ++lo) *lo = toLower(*lo);
    return hi;
}

template <>
char16_t ctype<char16_t>::do_widen(char c) const {
    // The byte is taken as Latin-1. The cast stops a negative char from turning into a unit near
    // FFFF.
    return static_cast<unsigned char>(c);
}

template <>
const char* ctype<char16_t>::do_widen(const char* lo, const char* hi, char16_t* to) const {
    for (; lo < hi; ++lo, ++to) *to = static_cast<unsigned char>(*lo);
    return hi;
}

template <>
char ctype<char16_t>::do_narrow(char16_t c, char dfault) const {
    // Only ASCII narrows, so widening is not reversed above 7F: byte E9 widens to U+00E9 but
    // narrows to dfault.
    return c < 0x80 ? static_cast<char>(c) : dfault;
}

template <>
const char16_t* ctype<char16_t>::do_narrow(const char16_t* lo, const char16_t* hi, char dfault, char* to) const {
    for (; lo < hi; ++lo, ++to) *to = *lo < 0x80 ? static_cast<char>(*lo) : dfault;
    return hi;
}

// The "C" rules: '.' and ',' with no grouping. The cache points at static
// texts and so owns nothing (_M_allocated stays false).
template <>
void numpunct<char16_t>::_M_initialize_numpunct(__c_locale) {
    // A cache handed to the constructor is filled in place; otherwise one is made here.
    if (!_M_data) _M_data = new __numpunct_cache<char16_t>;
    _M_data->_M_grouping = "";
    _M_data->_M_grouping_size = 0;
    _M_data->_M_use_grouping = false;
    _M_data->_M_decimal_point = u'.';
    _M_data->_M_thousands_sep = u',';
    // num_put and num_get pick digits, signs and base letters from these tables by index, so the
    // library's order must be kept. The characters are ASCII, so a cast is enough to widen them.
    for (size_t i = 0; i < __num_base::_S_oend; ++i)
        _M_data->_M_atoms_out[i] = static_cast<unsigned char>(__num_base::_S_atoms_out[i]);
    for (size_t i = 0; i < __num_base::_S_iend; ++i)
        _M_data->_M_atoms_in[i] = static_cast<unsigned char>(__num_base::_S_atoms_in[i]);
    _M_data->_M_truename = u"true";
    // The sizes are stored apart from the texts and must change with them.
    _M_data->_M_truename_size = 4;
    _M_data->_M_falsename = u"false";
    _M_data->_M_falsename_size = 5;
}

template <>
numpunct<char16_t>::~numpunct() {
    // Frees the cache object itself; its static texts stay, since _M_allocated is false.
    delete _M_data;
}

}  // namespace std
