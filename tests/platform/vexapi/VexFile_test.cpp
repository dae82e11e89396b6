/*
 * Tests the vex archive interface by writing host arrays to files, reading them back and comparing
 * the trees bit for bit. The round-trip suite runs once for each entry of kKinds. The fixture
 * tests cover names, refused puts, pattern reads, replacement of the target on close and reading
 * by outside tools. For damaged input, storedZip, manifest and nestedCells build archives by hand,
 * and kMalformed lists them for a suite that expects either a failed open or the invalid-file
 * error. A final control reads a good archive from the same builder.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <hostarray/harray.hpp>
#include <limits>
#include <memory>
#include <orq/HostArrayValue.hpp>
#include <random>
#include <sstream>
#include <string>
#include <vector>
#include <vexapi/vexapi.hpp>

#include "support/TempDir.hpp"

namespace {

using Owned = std::unique_ptr<hxArray, THxArrayDeleter>;

// Widens byte by byte, which is correct for ASCII text only; a multi-byte UTF-8 path would turn
// into other characters.
std::u16string u16(const std::string& s) { return std::u16string(s.begin(), s.end()); }

std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Whether two arrays hold the same tree: class, dimensions, complexity, data
// bytes, field names in order, and every element.
::testing::AssertionResult sameArray(const hxArray* a, const hxArray* b, const std::string& at = "top") {
    // Two unset elements count as equal, so empty cells and fields can be compared without a case
    // of their own.
    if (!a || !b) {
        if (a == b) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << at << ": one side unset";
    }
    if (hxGetClassID(a) != hxGetClassID(b)) return ::testing::AssertionFailure() << at << ": class";
    if (hxIsComplex(a) != hxIsComplex(b)) return ::testing::AssertionFailure() << at << ": complexity";
    std::vector<hxSize> da(hxGetDimensions(a), hxGetDimensions(a) + hxGetNumberOfDimensions(a));
    std::vector<hxSize> db(hxGetDimensions(b), hxGetDimensions(b) + hxGetNumberOfDimensions(b));
    if (da != db) return ::testing::AssertionFailure() << at << ": dimensions";
    // The dimensions are equal by now, so the element count of one side serves for both.
    hxSize n = hxGetNumberOfElements(a);
    if (hxIsCell(a)) {
        for (hxSize i = 0; i < n; ++i) {
            // The path grows with each level, so a failure names its place, such as
            // top{2}(0).Leaf.
            auto r = sameArray(hxGetCell(a, i), hxGetCell(b, i), at + "{" + std::to_string(i) + "}");
            if (!r) return r;
        }
        return ::testing::AssertionSuccess();
    }
    if (hxIsStruct(a)) {
        // The lists are compared in order. Their equality also lets the loop below use the field
        // count of one side for both.
        if (a->get_struct_field_names() != b->get_struct_field_names()) {
            return ::testing::AssertionFailure() << at << ": field names";
        }
        for (hxSize i = 0; i < n; ++i) {
            for (int f = 0; f < hxGetNumberOfFields(a); ++f) {
                auto r = sameArray(hxGetFieldByNumber(a, i, f), hxGetFieldByNumber(b, i, f),
                                   at + "(" + std::to_string(i) + ")." + hxGetFieldNameByNumber(a, f));
                if (!r) return r;
            }
        }
        return ::testing::AssertionSuccess();
    }
    std::size_t bytes = n * hxGetElementSize(a);
    // Comparing bytes rather than values makes a NaN equal to itself with its payload and tells
    // -0.0 from 0.0, which == would not do.
    if (std::memcmp(hxGetData(a), hxGetData(b), bytes) != 0) return ::testing::AssertionFailure() << at << ": data";
    return ::testing::AssertionSuccess();
}

// Builds an array by copying the values as one block, so T must be the C++ type of the given class
// and the values must fill the dimensions exactly. A complex array needs two values for each
// element: a complex 2x2 takes eight.
template <class T>
Owned numeric(std::vector<hxSize> dims, hxClassID id, std::vector<T> values, hxComplexity cx = HX_REAL) {
    Owned a(hxCreateNumericArray(dims.size(), dims.data(), id, cx));
    std::memcpy(hxGetData(a.get()), values.data(), values.size() * sizeof(T));
    return a;
}

// Makes a 1-by-n struct that takes over the given arrays, so callers pass fresh arrays or
// release() their owners. A null array leaves the field unset.
Owned structOf(std::vector<std::pair<const char*, hxArray*>> fields, hxSize n = 1) {
    std::vector<const char*> names;
    for (auto& f : fields) names.push_back(f.first);
    Owned s(hxCreateStructMatrix(1, n, static_cast<int>(names.size()), names.data()));
    for (hxSize i = 0; i < n; ++i) {
        for (std::size_t f = 0; f < fields.size(); ++f) {
            hxArray* v = fields[f].second;
            // An array can have one owner only, so the first element gets the array itself and
            // later ones get duplicates. With n = 3, one array is used once and copied twice.
            hxSetFieldByNumber(s.get(), i, static_cast<int>(f), i == 0 || !v ? v : hxDuplicateArray(v));
        }
    }
    return s;
}

struct Kind {
    const char* name;
    std::function<Owned()> make;
};

// GoogleTest finds this by argument lookup and prints the name for the parameter instead of its
// raw bytes.
void PrintTo(const Kind& k, std::ostream* os) { *os << k.name; }

std::vector<double> manyDoubles(std::size_t n) {
    // The fixed seed gives the same bits on every run, so a failure can be repeated.
    std::mt19937_64 rng(7);
    std::vector<double> v(n);
    for (auto& d : v) {
        std::uint64_t bits = rng();
        std::memcpy(&d, &bits, sizeof d);  // every bit pattern, NaN payloads included
    }
    return v;
}

const std::vector<Kind> kKinds = {
    {"double scalar", [] { return Owned(hxCreateDoubleScalar(0.1)); }},
    {"tricky doubles",
     [] {
         // The values sit at the edges of decimal text: the smallest subnormal, the largest finite
         // double, 2^64, which is beyond 64-bit integers, and whole numbers that could be mistaken
         // for integers, besides infinity and NaN.
         return numeric<double>(
             {1, 9}, HX_DOUBLE_CLASS,
             {1e300, 5e-324, std::numeric_limits<double>::max(), 18446744073709551616.0, 123456789012345680.0, 3.0,
              -2.5, std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()});
     }},
    {"negative zero inline-sized",
     [] {
         // -0.0 equals 0.0 as a number, so a lost sign shows up only in the byte comparison.
         return numeric<double>({1, 2}, HX_DOUBLE_CLASS, {-0.0, 1.0});
     }},
    {"random bit patterns (raw entry)",
     [] {
         // 40 * 25 matches the 1000 values made; the same generator fills the small case with 2 *
         // 4.
         return numeric<double>({40, 25}, HX_DOUBLE_CLASS, manyDoubles(1000));
     }},
    {"random bit patterns, small",
     [] {
         auto v = manyDoubles(8);
         return numeric<double>({2, 4}, HX_DOUBLE_CLASS, v);
     }},
    {"complex double",
     [] {
         return numeric<double>({2, 2}, HX_DOUBLE_CLASS, {1, -1, 2, -2, 3, -3, 4, -4}, HX_COMPLEX);
     }},
    {"complex int16",
     [] {
         return numeric<std::int16_t>({1, 2}, HX_INT16_CLASS, {1, -1, 7, 8}, HX_COMPLEX);
     }},
    {"N-d int16",
     [] {
         std::vector<std::int16_t> v(24);
         // Gives distinct values from -12000 to 11000, so elements stored in another order would
         // be noticed.
         for (int i = 0; i < 24; ++i) v[i] = static_cast<std::int16_t>(i * 1000 - 12000);
         return numeric<std::int16_t>({2, 3, 4}, HX_INT16_CLASS, v);
     }},
    {"int64 extremes",
     [] {
         // The largest int64 has no exact double, so a reader that goes through double would
         // change it.
         return numeric<std::int64_t>(
             {1, 3}, HX_INT64_CLASS,
             {std::numeric_limits<std::int64_t>::min(), -1, std::numeric_limits<std::int64_t>::max()});
     }},
    {"uint64 max",
     [] {
         return numeric<std::uint64_t>({1, 1}, HX_UINT64_CLASS, {~std::uint64_t(0)});
     }},
    {"single",
     [] {
         // 0.1f has no exact binary form, -3e38f is near the limit of float and 1e-45f rounds to
         // its smallest subnormal.
         return numeric<float>({1, 3}, HX_SINGLE_CLASS, {0.1f, -3e38f, 1e-45f});
     }},
    {"uint8 1x5",
     [] {
         return numeric<std::uint8_t>({1, 5}, HX_UINT8_CLASS, {0, 1, 127, 200, 255});
     }},
    {"uint8 1x0", [] { return Owned(hxCreateNumericMatrix(1, 0, HX_UINT8_CLASS, HX_REAL)); }},
    {"large uint8 (raw entry)",
     [] {
         std::vector<std::uint8_t> v(10000);
         // 31 is odd, so the products pass through all 256 byte values before they repeat; i = 9
         // gives 279 - 256 = 23.
         for (std::size_t i = 0; i < v.size(); ++i) v[i] = static_cast<std::uint8_t>(i * 31);
         return numeric<std::uint8_t>({1, v.size()}, HX_UINT8_CLASS, v);
     }},
    {"logical",
     [] {
         Owned a(hxCreateLogicalMatrix(1, 3));
         hxGetLogicals(a.get())[1] = true;
         return a;
     }},
    {"char empty", [] { return Owned(hxCreateString("")); }},
    {"char non-BMP", [] { return Owned(hxCreateString_UTF16(u"a\U0001F600z")); }},
    {"char lone surrogate", [] { return Owned(hxCreateString_UTF16(u"x\xD800y", 3)); }},
    {"char 2x3",
     [] {
         hxSize d[] = {2, 3};
         Owned a(hxCreateCharArray(2, d));
         for (int i = 0; i < 6; ++i) hxGetChars(a.get())[i] = static_cast<hxChar>('a' + i);
         return a;
     }},
    {"empty of every class",
     [] {
         // Eight cells: four empty numeric arrays in 0 to 3, then an empty logical, cell, struct
         // and char. The 0x3 logical checks that the other dimension survives when one is zero.
         Owned c(hxCreateCellMatrix(1, 8));
         hxClassID ids[] = {HX_DOUBLE_CLASS, HX_INT32_CLASS, HX_UINT64_CLASS, HX_SINGLE_CLASS};
         for (int i = 0; i < 4; ++i) hxSetCell(c.get(), i, hxCreateNumericMatrix(0, 0, ids[i], HX_REAL));
         hxSetCell(c.get(), 4, hxCreateLogicalMatrix(0, 3));
         hxSetCell(c.get(), 5, hxCreateCellMatrix(0, 0));
         const char* f[] = {"a"};
         hxSetCell(c.get(), 6, hxCreateStructMatrix(0, 0, 1, f));
         hxSetCell(c.get(), 7, hxCreateString(""));
         return c;
     }},
    {"cell with char, double and an unset cell",
     [] {
         // The third cell is never set and has to come back unset, not as an empty array.
         Owned c(hxCreateCellMatrix(1, 3));
         hxSetCell(c.get(), 0, hxCreateString("text"));
         hxSetCell(c.get(), 1, hxCreateDoubleScalar(2.5));
         return c;
     }},
    {"struct holding char, double and int64",
     [] {
         Owned i64 = numeric<std::int64_t>({1, 1}, HX_INT64_CLASS, {-42});
         // The names are not in alphabetical order, so a store that sorts its keys would fail the
         // comparison of field names.
         return structOf({{"Zeta", hxCreateString("z")}, {"Alpha", hxCreateDoubleScalar(1)}, {"Mid", i64.release()}});
     }},
    {"1xN struct with nested structs and an unset field",
     [] {
         Owned inner = structOf({{"Leaf", hxCreateDoubleScalar(3)}});
         // With three elements the nested struct is duplicated for the second and third, while
         // Unset stays null in all of them.
         Owned s = structOf({{"Inner", inner.release()}, {"Unset", nullptr}}, 3);
         return s;
     }},
    {"struct without fields", [] { return Owned(hxCreateStructMatrix(1, 1, 0, nullptr)); }},
    {"what valueToHostArray makes",
     [] {
         // The arrays come from the orq conversion instead of being built here, which covers an
         // integer, a text, a missing value and a logical in the form that converter gives them.
         Owned c(hxCreateCellMatrix(1, 4));
         hxSetCell(c.get(), 0, orq::valueToHostArray(orq::Value(std::int32_t(-7))));
         hxSetCell(c.get(), 1, orq::valueToHostArray(orq::Value(std::string("abc"))));
         hxSetCell(c.get(), 2, orq::valueToHostArray(orq::Value(orq::NoValue())));
         hxSetCell(c.get(), 3, orq::valueToHostArray(orq::Value(true)));
         return c;
     }},
};

class VexRoundTrip : public ::testing::TestWithParam<Kind> {};

TEST_P(VexRoundTrip, GetGivesWhatWasPut) {
    kivtest::TempDir dir;
    std::string path = dir.file("kinds.kvx");
    Owned original = GetParam().make();
    vexapi::VEXFile* w = vexapi::vexOpen(u16(path), "w");
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(vexapi::vexPutVariable(w, "value", original.get()), 0);
    // Closing is what puts the archive in place, so it has to succeed before the file is opened
    // for reading.
    ASSERT_EQ(vexapi::vexClose(w), 0);

    vexapi::VEXFile* r = vexapi::vexOpen(u16(path), "r");
    ASSERT_NE(r, nullptr);
    Owned back(vexapi::vexGetVariable(r, "value"));
    // The file is closed before the comparison, so the array that was read must not depend on the
    // open handle.
    vexapi::vexClose(r);
    EXPECT_TRUE(sameArray(original.get(), back.get()));
}

INSTANTIATE_TEST_SUITE_P(Kinds, VexRoundTrip, ::testing::ValuesIn(kKinds));

class VexFileTest : public ::testing::Test {
protected:
    kivtest::TempDir dir;
    // Initialised from dir, so it has to be declared after it.
    std::string path = dir.file("data.kvx");

    // Writes a whole file and takes over the arrays. Each is destroyed right after its put, even a
    // failed one, so a put may not rely on the array later. A failed ASSERT leaves this helper
    // only; the calling test goes on.
    void write(const std::vector<std::pair<std::string, hxArray*>>& vars) {
        vexapi::VEXFile* w = vexapi::vexOpen(u16(path), "w");
        ASSERT_NE(w, nullptr);
        for (auto& v : vars) {
            EXPECT_EQ(vexapi::vexPutVariable(w, v.first.c_str(), v.second), 0) << v.first;
            hxDestroyArray(v.second);
        }
        ASSERT_EQ(vexapi::vexClose(w), 0);
    }
};

TEST_F(VexFileTest, AbsentVariablesAndInvalidNamesGiveNone) {
    write({{"present", hxCreateDoubleScalar(1)}});
    vexapi::VEXFile* r = vexapi::vexOpen(u16(path), "r");
    ASSERT_NE(r, nullptr);
    // "present.json" is the name of the archive entry that holds the variable, and it must not
    // work as a variable name.
    for (const char* name : {"absent", "present.json", "1present", ""}) {
        EXPECT_EQ(vexapi::vexGetVariable(r, name), nullptr) << name;
    }
    vexapi::vexClose(r);
}

TEST_F(VexFileTest, PutRefusesWhatTheFileCannotHold) {
    vexapi::VEXFile* w = vexapi::vexOpen(u16(path), "w");
    ASSERT_NE(w, nullptr);
    Owned scalar(hxCreateDoubleScalar(1));
    Owned object(hxCreateObjectArray(0, nullptr, "kiv.Thing"));
    Owned sparse(hxCreateSparse(2, 2, 1, HX_REAL));
    Owned badField = structOf({{"has space", hxCreateDoubleScalar(1)}});
    Owned deep(hxCreateCellMatrix(1, 1));
    hxArray* at = deep.get();
    // Adds kMaxDepth + 1 cells below the outer one. Each new cell belongs to its parent, so at is
    // only a view and deep frees the whole chain.
    for (int i = 0; i <= vexapi::kMaxDepth; ++i) {
        hxSetCell(at, 0, hxCreateCellMatrix(1, 1));
        at = hxGetCell(at, 0);
    }
    struct Case {
        const char* what;
        const char* name;
        const hxArray* value;
    };
    const std::string tooLong(64, 'a');
    // The cases about names use a plain scalar that is accepted further down, so the name alone
    // can be the reason for the refusal.
    const std::vector<Case> cases = {
        {"opaque object", "obj", object.get()},
        {"sparse", "sp", sparse.get()},
        {"field name that is no host name", "bad", badField.get()},
        {"nested past the depth limit", "deep", deep.get()},
        {"name with a dot", "a.b", scalar.get()},
        {"name with a digit first", "9a", scalar.get()},
        {"name of 64 characters", tooLong.c_str(), scalar.get()},
        {"no array", "none", nullptr},
    };
    for (const auto& c : cases) EXPECT_NE(vexapi::vexPutVariable(w, c.name, c.value), 0) << c.what;
    // 63 characters are the longest name accepted, one fewer than the refused one above.
    EXPECT_EQ(vexapi::vexPutVariable(w, std::string(63, 'a').c_str(), scalar.get()), 0);
    EXPECT_EQ(vexapi::vexPutVariable(w, "twice", scalar.get()), 0);
    // A second put under the same name is refused instead of replacing the first value.
    EXPECT_NE(vexapi::vexPutVariable(w, "twice", scalar.get()), 0);
    ASSERT_EQ(vexapi::vexClose(w), 0);

    // A refused put leaves nothing behind.
    vexapi::VEXFile* r = vexapi::vexOpen(u16(path), "r");
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(vexapi::vexListVariables(r, "*"), (std::vector<std::string>{std::string(63, 'a'), "twice"}));
    vexapi::vexClose(r);
}

TEST_F(VexFileTest, PatternReadGivesEveryMatchInPutOrder) {
    write({{"header42", hxCreateDoubleScalar(42)},
           {"data42", hxCreateDoubleScalar(-42)},
           {"header_12", hxCreateDoubleScalar(-12)},
           {"KVRDescriptor", hxCreateString("d")},
           {"header7", hxCreateDoubleScalar(7)}});
    vexapi::VEXFile* r = vexapi::vexOpen(u16(path), "r");
    ASSERT_NE(r, nullptr);
    Owned headers(vexapi::vexLoadMatching(r, "header*"));
    vexapi::vexClose(r);
    ASSERT_TRUE(hxIsStruct(headers.get()));
    // Put order differs from sorted order here: sorting by character code would place header7
    // before header_12, as 7 comes before the underscore.
    EXPECT_EQ(headers->get_struct_field_names(), (std::vector<std::string>{"header42", "header_12", "header7"}));
    EXPECT_EQ(hxGetScalar(hxGetField(headers.get(), 0, "header_12")), -12);
}

TEST_F(VexFileTest, TheTargetChangesOnlyWhenTheFileIsClosed) {
    { std::ofstream(path) << "before"; }
    vexapi::VEXFile* w = vexapi::vexOpen(u16(path), "w");
    ASSERT_NE(w, nullptr);
    Owned v(hxCreateDoubleScalar(1));
    ASSERT_EQ(vexapi::vexPutVariable(w, "v", v.get()), 0);
    // The put has succeeded, yet a reader of the path still sees the old content until the close.
    EXPECT_EQ(readAll(path), "before");
    // Ends the write without touching the target. The handle is finished after this, so the next
    // write opens a new one.
    vexapi::vexDiscard(w);
    EXPECT_EQ(readAll(path), "before");

    w = vexapi::vexOpen(u16(path), "w");
    ASSERT_EQ(vexapi::vexPutVariable(w, "v", v.get()), 0);
    ASSERT_EQ(vexapi::vexClose(w), 0);
    EXPECT_NE(readAll(path), "before");
    // No temporary file stays beside the target, and the target keeps its permissions.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
    // Set on the existing file before it is written again; a file that merely took its place would
    // bring its own permissions.
    std::filesystem::permissions(path, std::filesystem::perms(0640));
    w = vexapi::vexOpen(u16(path), "w");
    ASSERT_EQ(vexapi::vexClose(w), 0);
    EXPECT_EQ(std::filesystem::status(path).permissions(), std::filesystem::perms(0640));
}

TEST_F(VexFileTest, AnInjectedPutFailureFailsThatPutOnly) {
    // The hook is set for the whole library and not for one handle, so it is cleared again below.
    // The checks in between are EXPECTs, which do not leave the test early and so cannot skip the
    // reset.
    vexapi::testing::setPutFault([](const std::string& name) { return name == "bad"; });
    vexapi::VEXFile* w = vexapi::vexOpen(u16(path), "w");
    Owned v(hxCreateDoubleScalar(1));
    EXPECT_NE(vexapi::vexPutVariable(w, "bad", v.get()), 0);
    EXPECT_EQ(vexapi::vexPutVariable(w, "good", v.get()), 0);
    vexapi::testing::setPutFault({});
    EXPECT_EQ(vexapi::vexClose(w), 0);
}

TEST_F(VexFileTest, ClosingWithNothingPutWritesAnEmptyArchive) {
    ASSERT_EQ(vexapi::vexClose(vexapi::vexOpen(u16(path), "w")), 0);
    vexapi::VEXFile* r = vexapi::vexOpen(u16(path), "r");
    ASSERT_NE(r, nullptr);
    EXPECT_TRUE(vexapi::vexListVariables(r, "*").empty());
    vexapi::vexClose(r);
}

TEST_F(VexFileTest, OpenFailsForMissingFilesAndFolders) {
    EXPECT_EQ(vexapi::vexOpen(u16(dir.file("absent.kvx")), "r"), nullptr);
    EXPECT_EQ(vexapi::vexOpen(u16(dir.file("no/such/folder.kvx")), "w"), nullptr);
    // "r" and "w" are the modes used here; an append mode gives null, and so does an empty path.
    EXPECT_EQ(vexapi::vexOpen(u16(path), "a"), nullptr);
    EXPECT_EQ(vexapi::vexOpen(u"", "w"), nullptr);
}

TEST_F(VexFileTest, StandardToolsReadTheFile) {
    if (std::system("command -v unzip > /dev/null && command -v python3 > /dev/null") != 0) {
        GTEST_SKIP() << "unzip or python3 missing";
    }
    // 1000 doubles of 8 bytes each make the 8000 bytes that the script expects in the raw entry.
    Owned big = numeric<double>({1, 1000}, HX_DOUBLE_CLASS, manyDoubles(1000));
    // release() is needed because write destroys the arrays it is given.
    write({{"KVRDescriptor", structOf({{"Version", hxCreateString("8.5.0")}}).release()},
           {"big", big.release()},
           {"mixed",
            structOf({{"C", hxCreateString_UTF16(u"\U0001F600")}, {"N", hxCreateDoubleScalar(NAN)}}).release()}});
    EXPECT_EQ(std::system(("unzip -tqq '" + path + "'").c_str()), 0);
    // testzip returns None when each entry matches its CRC. The script also expects the manifests
    // in put order and follows the raw field of big.json to the entry with its data.
    std::string script =
        "import json,sys,zipfile\n"
        "z=zipfile.ZipFile(sys.argv[1])\n"
        "assert z.testzip() is None\n"
        "names=[n for n in z.namelist() if n.endswith('.json')]\n"
        "assert names==['KVRDescriptor.json','big.json','mixed.json'],names\n"
        "for n in names: json.loads(z.read(n))\n"
        "raw=json.loads(z.read('big.json'))['array']['raw']\n"
        "assert len(z.read(raw))==8000\n";
    std::string scriptPath = dir.file("check.py");
    { std::ofstream(scriptPath) << script; }
    // A failed assert ends Python with a non-zero status, which system passes back.
    EXPECT_EQ(std::system(("python3 '" + scriptPath + "' '" + path + "'").c_str()), 0);
    for (const char* entry : {"KVRDescriptor.json", "big.json", "mixed.json"}) {
        std::string cmd = "unzip -p '" + path + "' " + entry + " | python3 -m json.tool > /dev/null";
        // The status of a pipeline is that of its last command, so this checks that json.tool
        // could parse what unzip printed.
        EXPECT_EQ(std::system(cmd.c_str()), 0) << entry;
    }
}

// ---- Malformed files ----

// A zip of stored entries, written here so each byte of a malformed file is
// the test's choice.
std::string storedZip(const std::vector<std::pair<std::string, std::string>>& entries) {
    // Zip numbers are little-endian: 0x1234 is appended as the bytes 34 12.
    auto u16le = [](std::string& o, unsigned v) {
        o += static_cast<char>(v & 0xff);
        o += static_cast<char>((v >> 8) & 0xff);
    };
    auto u32le = [&](std::string& o, unsigned long v) {
        u16le(o, v & 0xffff);
        u16le(o, (v >> 16) & 0xffff);
    };
    std::string out, central;
    for (const auto& e : entries) {
        unsigned long crc = crc32(0, reinterpret_cast<const Bytef*>(e.second.data()), e.second.size());
        // Taken before the entry is appended, so it is the position of the local header that the
        // central record must point to.
        unsigned long offset = out.size();
        // Holds the 26 bytes that the local header and the central record have in common, so the
        // two cannot disagree.
        std::string common;
        u16le(common, 20);
        u16le(common, 0);
        // Method 0 means stored, which is why the data is appended as it is and the two sizes
        // below are equal.
        u16le(common, 0);
        u16le(common, 0);
        // In the zip date format this is 1 January 1980: month 1 shifted left by five bits plus
        // day 1 makes 33.
        u16le(common, 0x21);
        u32le(common, crc);
        u32le(common, e.second.size());
        u32le(common, e.second.size());
        u16le(common, e.first.size());
        u16le(common, 0);
        out += std::string("PK\3\4", 4) + common + e.first + e.second;
        central += std::string("PK\1\2", 4);
        // The central record has one more version field ahead of the common part, and further
        // fields between it and the name.
        u16le(central, 20);
        central += common;
        u16le(central, 0);
        u16le(central, 0);
        u16le(central, 0);
        u32le(central, 0);
        u32le(central, offset);
        central += e.first;
    }
    std::string end("PK\5\6", 4);
    u16le(end, 0);
    u16le(end, 0);
    u16le(end, entries.size());
    u16le(end, entries.size());
    u32le(end, central.size());
    // The central directory follows the last entry, so its offset is the size of out. One entry
    // with a 6-character name and 2 data bytes gives 30 + 6 + 2 = 38.
    u32le(end, out.size());
    u16le(end, 0);
    return out + central + end;
}

// Wraps the text of one array in the header that the reader expects, so a case can spoil the array
// and leave the rest valid.
std::string manifest(const std::string& array) {
    return "{\"format\":\"kivstore-vex\",\"version\":1,\"array\":" + array + "}";
}

// Wraps a 1x1 double in depth cells, from the inside out. Depth 0 gives the bare double and depth
// 2 a cell in a cell around it.
std::string nestedCells(int depth) {
    std::string a = "{\"class\":\"double\",\"dims\":[1,1],\"complex\":false,\"data\":[1.0]}";
    for (int i = 0; i < depth; ++i) a = "{\"class\":\"cell\",\"dims\":[1,1],\"elements\":[" + a + "]}";
    return a;
}

struct Malformed {
    const char* what;
    std::function<std::string()> bytes;
};

void PrintTo(const Malformed& m, std::ostream* os) { *os << m.what; }

const std::vector<Malformed> kMalformed = {
    {"truncated zip",
     [] {
         std::string z = storedZip({{"v.json", manifest(nestedCells(0))}});
         // The end record takes 22 bytes, so cutting 30 removes all of it and the last 8 bytes of
         // the central directory.
         return z.substr(0, z.size() - 30);
     }},
    {"not a zip", [] { return std::string("just some text, not an archive"); }},
    {"entry that belongs to no variable",
     [] {
         return storedZip({{"notes.txt", "x"}});
     }},
    {"manifest that is no JSON",
     [] {
         return storedZip({{"v.json", "{\"format\":"}});
     }},
    {"manifest of the wrong format",
     [] {
         return storedZip({{"v.json", "{\"format\":\"other\",\"version\":1}"}});
     }},
    {"dimensions of the wrong type",
     [] {
         return storedZip({{"v.json", manifest("{\"class\":\"double\",\"dims\":\"1x1\",\"data\":[1]}")}});
     }},
    {"class of the wrong type",
     [] {
         return storedZip({{"v.json", manifest("{\"class\":6,\"dims\":[1,1],\"complex\":false,\"data\":[1]}")}});
     }},
    {"unknown class",
     [] {
         return storedZip({{"v.json", manifest("{\"class\":\"quaternion\",\"dims\":[1,1],\"data\":[1]}")}});
     }},
    {"inline data shorter than its dimensions",
     [] {
         return storedZip(
             {{"v.json", manifest("{\"class\":\"double\",\"dims\":[2,2],\"complex\":false,\"data\":[1,2,3]}")}});
     }},
    {"raw data shorter than its dimensions",
     [] {
         // Four doubles need 32 bytes and the raw entry has 24.
         return storedZip({{"v.json", manifest("{\"class\":\"double\",\"dims\":[1,4],\"complex\":false,"
                                               "\"raw\":\"v.0.bin\",\"dtype\":\"<f8\"}")},
                           {"v.0.bin", std::string(24, '\0')}});
     }},
    {"raw entry of another variable",
     [] {
         // The entry exists and has the right length for one double, so its name is the one thing
         // wrong: it belongs to w, not v.
         return storedZip({{"v.json", manifest("{\"class\":\"double\",\"dims\":[1,1],\"complex\":false,"
                                               "\"raw\":\"w.0.bin\",\"dtype\":\"<f8\"}")},
                           {"w.0.bin", std::string(8, '\0')}});
     }},
    {"dtype that is not the class's",
     [] {
         // An 8-byte integer is as long as a double, so a check of the length alone would let this
         // pass.
         return storedZip({{"v.json", manifest("{\"class\":\"double\",\"dims\":[1,1],\"complex\":false,"
                                               "\"raw\":\"v.0.bin\",\"dtype\":\"<i8\"}")},
                           {"v.0.bin", std::string(8, '\0')}});
     }},
    {"huge dimensions",
     [] {
         // Both dimensions are 2^32. Their product, 2^64, wraps to 0 in 64 bits and would then
         // agree with the empty element list, so the multiplication itself has to be checked.
         return storedZip(
             {{"v.json", manifest("{\"class\":\"cell\",\"dims\":[4294967296,4294967296],\"elements\":[]}")}});
     }},
    {"struct whose element lists are shorter than its fields",
     [] {
         std::string fields, elements;
         // 2000 fields and 2000 elements promise four million values, while each element list is
         // empty. The outer list has the right length, so the inner ones have to be checked too.
         for (int i = 0; i < 2000; ++i) fields += (i ? ",\"f" : "\"f") + std::to_string(i) + "\"";
         for (int i = 0; i < 2000; ++i) elements += i ? ",[]" : "[]";
         return storedZip({{"v.json", manifest("{\"class\":\"struct\",\"dims\":[1,2000],\"fields\":[" + fields +
                                               "],\"elements\":[" + elements + "]}")}});
     }},
    {"cell with fewer elements than its dimensions",
     [] {
         // Claims a thousand million cells in a few bytes of text, so the claim should be compared
         // with the list before memory is taken for it.
         return storedZip({{"v.json", manifest("{\"class\":\"cell\",\"dims\":[1000000,1000],\"elements\":[]}")}});
     }},
    {"integer out of its class's range",
     [] {
         // 300 is above 127, the largest int8; a plain cast would quietly turn it into 44.
         return storedZip(
             {{"v.json", manifest("{\"class\":\"int8\",\"dims\":[1,1],\"complex\":false,\"data\":[300]}")}});
     }},
    {"character beyond 16 bits",
     [] {
         // One more than 65535, the largest 16-bit unit; cut to 16 bits it would become 0.
         return storedZip({{"v.json", manifest("{\"class\":\"char\",\"dims\":[1,1],\"data\":[65536]}")}});
     }},
    {"field name too long",
     [] {
         return storedZip({{"v.json", manifest("{\"class\":\"struct\",\"dims\":[1,1],\"fields\":[\"" +
                                               std::string(64, 'f') + "\"],\"elements\":[[null]]}")}});
     }},
    {"repeated field name",
     [] {
         // The element list has two entries for the two names, so the repetition is the one fault
         // in this manifest.
         return storedZip(
             {{"v.json",
               manifest("{\"class\":\"struct\",\"dims\":[1,1],\"fields\":[\"a\",\"a\"],\"elements\":[[null,null]]}")}});
     }},
    {"depth over the limit",
     [] {
         // One level more than the archive that the control test below reads successfully.
         return storedZip({{"v.json", manifest(nestedCells(vexapi::kMaxDepth + 1))}});
     }},
    {"JSON nested very deeply",
     [] {
         // The text breaks off after 100000 opening brackets. A parser that calls itself for each
         // level could run out of stack before it reached the end.
         return storedZip({{"v.json", std::string(100000, '[')}});
     }},
    {"damaged CRC",
     [] {
         std::string z = storedZip({{"v.json", manifest(nestedCells(0))}});
         // The first "1.0" is the number in the stored data. "2.0" is valid JSON of the same
         // length, so nothing but the CRC can reveal the change.
         z[z.find("1.0")] = '2';  // data no longer matches the stored CRC
         return z;
     }},
};

class VexMalformed : public ::testing::TestWithParam<Malformed> {};

// A damaged file may be refused at open or while its variables are loaded. Both count, but an
// error from loading must carry the invalid-file id.
TEST_P(VexMalformed, IsAnErrorNotACrash) {
    kivtest::TempDir dir;
    std::string path = dir.file("bad.kvx");
    { std::ofstream(path, std::ios::binary) << GetParam().bytes(); }
    vexapi::VEXFile* r = vexapi::vexOpen(u16(path), "r");
    if (!r) return;  // refused at open: an error too
    // Stays in place if loading succeeds, so a file that is wrongly accepted fails the comparison
    // at the end.
    std::string id = "(nothing raised)";
    try {
        Owned v(vexapi::vexLoadMatching(r, "*"));
    } catch (const vexapi::Error& e) {
        id = e.id();
    }
    vexapi::vexClose(r);
    EXPECT_EQ(id, "vexapi:InvalidFile");
}

INSTANTIATE_TEST_SUITE_P(Files, VexMalformed, ::testing::ValuesIn(kMalformed));

// Shows that the refusals above come from the damage and not from the hand-made zip. It also marks
// the limit from the other side, since exactly kMaxDepth cells must still be read.
TEST(VexMalformedControl, TheHandWrittenZipItselfReads) {
    kivtest::TempDir dir;
    std::string path = dir.file("good.kvx");
    { std::ofstream(path, std::ios::binary) << storedZip({{"v.json", manifest(nestedCells(vexapi::kMaxDepth))}}); }
    vexapi::VEXFile* r = vexapi::vexOpen(u16(path), "r");
    ASSERT_NE(r, nullptr);
    Owned v(vexapi::vexGetVariable(r, "v"));
    vexapi::vexClose(r);
    EXPECT_TRUE(hxIsCell(v.get()));
}

}  // namespace
