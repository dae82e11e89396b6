/*
 * Runs the fsys functions on real files and folders inside a temporary folder owned by the
 * fixture. path() gives the UTF-16 name of something in that folder, and write() and read() move
 * bytes through the fsys streams. Failures are checked by comparing the id from raisedId() with
 * ids such as "fsys:NotFound", and the state on disk is often looked at afterwards to see that a
 * failed call changed nothing.
 */
#include <fsys/fsys.hpp>
#include <intl/convert.hpp>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <set>
#include <string>

#include "support/RaisedId.hpp"
#include "support/TempDir.hpp"

namespace {

using kivtest::raisedId;

class FsysOperations : public ::testing::Test {
protected:
    std::u16string path(const std::string& name) const { return intl::to_ustring(dir.file(name)); }
    // The return type has to be void because ASSERT_TRUE leaves the function with a plain return.
    // The stream closes at the end of the function, so the bytes are on hand for the next call.
    void write(const std::u16string& p, const std::string& bytes) const {
        fsys::ofstream out(p);
        ASSERT_TRUE(out.is_open());
        out << bytes;
    }
    std::string read(const std::u16string& p) const {
        fsys::ifstream in(p);
        // Stream buffer iterators take every byte as it is, whitespace included, which operator>>
        // would skip.
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    // GoogleTest builds a new fixture object for each test, so each one gets a TempDir of its own.
    kivtest::TempDir dir;
};

TEST_F(FsysOperations, TmpnamGivesDistinctUnusedNamesOfTheAskedForm) {
    const std::u16string folder = intl::to_ustring(dir.path().string());
    std::set<std::u16string> seen;
    // None of the names is turned into a file, so a check for existing files alone could not keep
    // them distinct. The set catches a repeat: insert().second is false for a name seen before.
    for (int i = 0; i < 500; ++i) {
        std::u16string name = fsys::tmpnam(folder, u"42", u"mat");
        EXPECT_TRUE(seen.insert(name).second);
        EXPECT_FALSE(fsys::exists(name));
        EXPECT_EQ(fsys::detail::extract_parent(name), folder);
        std::u16string file = fsys::detail::extract_filename(name);
        EXPECT_EQ(file.substr(0, 2), u"42");
        EXPECT_EQ(fsys::detail::extract_extension(name), u".mat");
    }
    // A dot already on the extension is not doubled; no extension, no dot.
    EXPECT_EQ(fsys::detail::extract_extension(fsys::tmpnam(folder, u"", u".csv")), u".csv");
    EXPECT_EQ(fsys::detail::extract_filename(fsys::tmpnam(folder, u"p", u"")).find(u'.'), std::u16string::npos);
}

TEST_F(FsysOperations, TmpnamDefaultsToTheTemporaryFolderAndCreatesNothing) {
    std::u16string name = fsys::tmpnam();
    EXPECT_EQ(fsys::detail::extract_parent(name), fsys::temp_directory_name());
    EXPECT_FALSE(fsys::exists(name));
    EXPECT_TRUE(fsys::is_directory(fsys::temp_directory_name()));
}

TEST_F(FsysOperations, CreateDirectoryMakesOneLevel) {
    const std::u16string a = path("a"), ab = path("a/b"), deep = path("x/y/z");
    EXPECT_TRUE(fsys::create_directory(a));
    EXPECT_FALSE(fsys::create_directory(a));  // already there
    EXPECT_TRUE(fsys::create_directory(ab));
    // Both x and x/y are missing, and create_directory() makes only the last level.
    // create_directories() fills in the rest.
    EXPECT_EQ(raisedId([&] { fsys::create_directory(deep); }), "fsys:CreateDirectoryFailed");
    EXPECT_TRUE(fsys::create_directories(deep));
    EXPECT_TRUE(fsys::is_directory(deep));

    const std::u16string file = path("plain");
    write(file, "x");
    // An existing folder just gives false, but a plain file in the way is an error.
    EXPECT_EQ(raisedId([&] { fsys::create_directory(file); }), "fsys:CreateDirectoryFailed");
}

TEST_F(FsysOperations, RemoveReportsWhetherSomethingWentAndFailsOnFullFolder) {
    const std::u16string file = path("f.bin");
    write(file, "abc");
    EXPECT_TRUE(fsys::exists(file));
    EXPECT_TRUE(fsys::remove(file));
    EXPECT_FALSE(fsys::exists(file));
    // Nothing was there to remove, which is reported as false and not raised.
    EXPECT_FALSE(fsys::remove(file));

    const std::u16string folder = path("full");
    fsys::create_directory(folder);
    write(fsys::detail::concatenate_pathname(folder, u"inner"), "x");
    // remove() does not descend into a folder, so one with content is an error and stays in place.
    EXPECT_EQ(raisedId([&] { fsys::remove(folder); }), "fsys:RemoveFailed");
    EXPECT_TRUE(fsys::exists(folder));
}

TEST_F(FsysOperations, RemoveAllTakesTheWholeTree) {
    const std::u16string root = path("tree");
    fsys::create_directories(path("tree/a/b"));
    write(path("tree/a/b/c.txt"), "1");
    write(path("tree/d.txt"), "2");
    // The count includes the root: tree, a, b, c.txt and d.txt make 5. A missing root below gives
    // 0 and no error.
    EXPECT_EQ(fsys::remove_all(root), 5u);
    EXPECT_FALSE(fsys::exists(root));
    EXPECT_EQ(fsys::remove_all(root), 0u);
    EXPECT_EQ(fsys::remove_all(path("never/there")), 0u);
}

TEST_F(FsysOperations, CopyFileHonoursTheCopyOption) {
    const std::u16string from = path("from.dat"), to = path("to.dat");
    write(from, "payload");
    fsys::copy_file(from, to, 0);
    EXPECT_EQ(read(to), "payload");
    EXPECT_EQ(fsys::file_size(to), 7u);

    write(from, "new");
    EXPECT_EQ(raisedId([&] { fsys::copy_file(from, to, fsys::fail_if_exists); }), "fsys:TargetExists");
    // The refused copy must leave the old content of the target alone.
    EXPECT_EQ(read(to), "payload");
    fsys::copy_file(from, to, fsys::overwrite_if_exists);
    // The new content is shorter than the old. If the target were not truncated, it would read
    // "newload".
    EXPECT_EQ(read(to), "new");

    EXPECT_EQ(raisedId([&] { fsys::copy_file(path("missing"), path("other"), 0); }), "fsys:NotFound");
    // A copy from a missing source must not leave an empty target behind.
    EXPECT_FALSE(fsys::exists(path("other")));
}

TEST_F(FsysOperations, NonAsciiUtf16PathsNameTheSameFileAsUtf8) {
    const std::u16string wide = path("") + u"caf\u00E9 \U0001F600.txt";
    write(wide, "x");
    const std::string narrow = intl::to_string(wide);
    // U+1F600 takes two units in UTF-16 but the four bytes F0 9F 98 80 in UTF-8. Converting the
    // two halves separately would give six different bytes and so another file name.
    EXPECT_NE(narrow.find("caf\xC3\xA9 \xF0\x9F\x98\x80.txt"), std::string::npos);
    // The file was created through the UTF-16 name, so finding and removing it through the UTF-8
    // name shows that both lead to the same file.
    EXPECT_TRUE(fsys::exists(narrow));
    EXPECT_TRUE(fsys::is_regular_file(wide));
    EXPECT_EQ(fsys::file_size(narrow), 1u);
    EXPECT_TRUE(fsys::remove(narrow));
    EXPECT_FALSE(fsys::exists(wide));
}

TEST_F(FsysOperations, FileSizeOfMissingFileRaises) {
    EXPECT_EQ(raisedId([&] { fsys::file_size(path("nothing")); }), "fsys:NotFound");
}

TEST_F(FsysOperations, CanonicalResolvesLinksAndDotsAndRaisesForNothing) {
    fsys::create_directory(path("real"));
    std::filesystem::create_directory_symlink(dir.file("real"), dir.file("link"));
    const std::u16string real = fsys::canonical(path("real"));
    EXPECT_EQ(real.front(), u'/');
    // The link is followed to real, ".." goes up to the common folder and "real" comes down again.
    // The result must equal the plain form, so the slash at the end is dropped too.
    EXPECT_EQ(fsys::canonical(path("link") + u"/./../real/"), real);
    EXPECT_EQ(fsys::detail::extract_filename(real), u"real");
    EXPECT_EQ(raisedId([&] { fsys::canonical(path("nothing")); }), "fsys:NotFound");
}

TEST_F(FsysOperations, SpaceAvailableIsThatOfTheHoldingFileSystem) {
    const std::uintmax_t available = fsys::space_available(path(""));
    EXPECT_GT(available, 0u);
    // Other processes write meanwhile: only the bound is fixed.
    EXPECT_LE(available, std::filesystem::space(dir.file("")).capacity);
    // A missing path gives StatusFailed here, not NotFound as from file_size() and canonical().
    EXPECT_EQ(raisedId([&] { fsys::space_available(path("nothing")); }), "fsys:StatusFailed");
}

}  // namespace
