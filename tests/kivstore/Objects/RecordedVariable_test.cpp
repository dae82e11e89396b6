/*
 * Covers writing, reading and removing the records of recorded variables and files, which belong
 * to a run. RecordedVariable objects work as short-lived writers or as readers that step through
 * the run's records with readNext. A reader fixes its list of records at the first read, and its
 * position also decides what removeAll deletes. Files bring separate metadata entries, which the
 * tests count by class to see that they go together with their file.
 */
#include "kivstore/Objects/RecordedVariable.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <unordered_map>
#include <vector>

#include "kivstore/ObjectManager/ObjectApiFixture.hpp"

namespace kivtest {
namespace {

using kiv::RecordedVariable;
using Numbers = std::unordered_map<std::string, double>;
using Texts = std::unordered_map<std::string, std::u16string>;

constexpr std::int32_t kRun = 7;
// A second run in the same repository, used to show that reads and removals stay within their own
// run.
constexpr std::int32_t kOtherRun = 8;

// Opens one repository per test and offers writers that fill in the fields a test does not care
// about.
class RecordedVariables : public ObjectApiTest {
protected:
    void SetUp() override {
        ObjectApiTest::SetUp();
        // Kept as a pointer because the repository is opened after construction, when a reference
        // member could no longer be bound. repo() may be used from here on.
        repo_ = &open("recorded.orq");
    }

    kiv::ObjectManager& repo() { return *repo_; }

    void writeVariable(std::int32_t run, const std::u16string& name) {
        // A new object for each write, so writing does not share a position with any reader under
        // test.
        RecordedVariable(run, repo()).writeWksVariableToORQ("sim", u"m/b", name, "fmt");
    }
    void writeFile(std::int32_t run, const std::u16string& path, const std::string& type, const Numbers& numbers = {},
                   const Texts& texts = {}) {
        RecordedVariable(run, repo()).writeFileInfoToORQ("sim", u"m/f", path, type, numbers, texts);
    }

    // The variable names, resp. file paths, that a fresh reader returns.
    std::vector<std::u16string> namesOf(std::int32_t run) {
        RecordedVariable reader(run, repo());
        return readAll(reader);
    }
    // An empty file type marks a variable, whose name is returned; otherwise the path is. One
    // VarInfo serves the whole loop, so readNext has to refresh its fields every time.
    static std::vector<std::u16string> readAll(RecordedVariable& reader) {
        std::vector<std::u16string> names;
        RecordedVariable::VarInfo info;
        while (reader.readNext(info)) names.push_back(info.fileType.empty() ? info.varName : info.filePath);
        return names;
    }

    // Counts over the whole repository, other runs included.
    std::size_t count(const std::string& className) { return objectsOf(repo(), className).size(); }

private:
    kiv::ObjectManager* repo_ = nullptr;
};

TEST_F(RecordedVariables, RunWithoutRecordsReadsNothingAndRemovesNothing) {
    writeVariable(kOtherRun, u"x");
    writeFile(kOtherRun, u"out.mat", "mat", {{"n", 1}});
    RecordedVariable reader(kRun, repo());
    RecordedVariable::VarInfo info;
    // Filled beforehand to show that readNext empties both maps even when it returns false.
    info.numericMetaData["stale"] = 1;
    info.textMetaData["stale"] = u"t";
    EXPECT_FALSE(reader.readNext(info));
    EXPECT_TRUE(info.numericMetaData.empty());
    EXPECT_TRUE(info.textMetaData.empty());
    RecordedVariable(kRun, repo()).removeAll();
    // The other run's variable, file and metadata entry are still there after the removal for a
    // run without records.
    EXPECT_EQ(count(kiv::strings::RecordedVariable), 2u);
    EXPECT_EQ(count(kiv::strings::RecordedFileMetaData), 1u);
}

TEST_F(RecordedVariables, WorkspaceVariableReadsBackEveryField) {
    RecordedVariable(kRun, repo()).writeWksVariableToORQ("dom", u"model/blk\u00e9", u"var", "timeseries");
    RecordedVariable reader(kRun, repo());
    RecordedVariable::VarInfo info;
    ASSERT_TRUE(reader.readNext(info));
    EXPECT_EQ(info.domain, "dom");
    EXPECT_EQ(info.blockPath, u"model/blk\u00e9");
    EXPECT_EQ(info.varName, u"var");
    EXPECT_EQ(info.varFormat, "timeseries");
    // The file fields stay empty for a variable, and the empty type is what lets a caller tell the
    // two kinds apart.
    EXPECT_EQ(info.filePath, u"");
    EXPECT_EQ(info.fileType, "");
    EXPECT_FALSE(reader.readNext(info));
}

// Written and expected maps are separate because an entry does not always come back in the map it
// was written to.
struct FileCase {
    const char* what;
    Numbers numbers;
    Texts texts;
    Numbers readNumbers;
    Texts readTexts;
};

void PrintTo(const FileCase& c, std::ostream* os) { *os << c.what; }

class RecordedFiles : public RecordedVariables, public ::testing::WithParamInterface<FileCase> {};

TEST_P(RecordedFiles, ReadBackWithTheirMetaData) {
    const FileCase& c = GetParam();
    RecordedVariable(kRun, repo()).writeFileInfoToORQ("dom", u"m/f", u"C:/out.mat", "mat", c.numbers, c.texts);
    RecordedVariable reader(kRun, repo());
    RecordedVariable::VarInfo info;
    ASSERT_TRUE(reader.readNext(info));
    EXPECT_EQ(info.domain, "dom");
    EXPECT_EQ(info.blockPath, u"m/f");
    EXPECT_EQ(info.filePath, u"C:/out.mat");
    EXPECT_EQ(info.fileType, "mat");
    EXPECT_EQ(info.varName, u"");
    EXPECT_EQ(info.numericMetaData, c.readNumbers);
    EXPECT_EQ(info.textMetaData, c.readTexts);
    EXPECT_FALSE(reader.readNext(info));
}

// Numbers and texts are separate entries even under one name, so "x" comes back both as 2 and as
// its text.
INSTANTIATE_TEST_SUITE_P(
    Cases, RecordedFiles,
    ::testing::Values(
        FileCase{"empty maps", {}, {}, {}, {}},
        FileCase{"entries of both kinds",
                 {{"rate", 0.5}, {"n", 3}},
                 {{"unit", u"s"}},
                 {{"rate", 0.5}, {"n", 3}},
                 {{"unit", u"s"}}},
        // An empty text cannot be told from a numeric entry.
        FileCase{"empty text reads as a number", {}, {{"blank", u""}}, {{"blank", 0}}, {}},
        FileCase{"a number and a text of one name", {{"x", 2}}, {{"x", u"two"}}, {{"x", 2}}, {{"x", u"two"}}}));

// A file written with an empty type counts as a variable on reading: its path comes back but its
// metadata is not loaded. The entries do exist, and the removal must find them regardless of the
// type.
TEST_F(RecordedVariables, FileWithoutTypeReadsAsVariableAndRemovalTakesItsMetaData) {
    writeFile(kRun, u"untyped.dat", "", {{"n", 1}}, {{"t", u"x"}});
    RecordedVariable reader(kRun, repo());
    RecordedVariable::VarInfo info;
    ASSERT_TRUE(reader.readNext(info));
    EXPECT_EQ(info.filePath, u"untyped.dat");
    EXPECT_TRUE(info.numericMetaData.empty());
    EXPECT_TRUE(info.textMetaData.empty());

    RecordedVariable(kRun, repo()).removeAll();
    EXPECT_EQ(count(kiv::strings::RecordedVariable), 0u);
    EXPECT_EQ(count(kiv::strings::RecordedFileMetaData), 0u);
}

TEST_F(RecordedVariables, ReaderSeesTheRecordsOfItsFirstReadOnly) {
    writeVariable(kRun, u"a");
    RecordedVariable reader(kRun, repo());
    RecordedVariable::VarInfo info;
    ASSERT_TRUE(reader.readNext(info));
    // Written after the first read, so the reader ends without it, while a fresh reader returns
    // both names.
    writeVariable(kRun, u"b");
    EXPECT_FALSE(reader.readNext(info));
    EXPECT_EQ(namesOf(kRun), (std::vector<std::u16string>{u"a", u"b"}));
}

// Removal begins at the reader's position. After two reads "a" and "b.mat" are behind it, so "c"
// and "d.mat" are deleted.
TEST_F(RecordedVariables, RemoveAllDeletesOnlyWhatTheReaderHasNotPassed) {
    writeVariable(kRun, u"a");
    writeFile(kRun, u"b.mat", "mat", {{"n", 1}}, {{"t", u"x"}});
    writeVariable(kRun, u"c");
    writeFile(kRun, u"d.mat", "mat", {{"n", 2}});
    writeVariable(kOtherRun, u"other");
    writeFile(kOtherRun, u"other.mat", "mat", {{"n", 3}});

    RecordedVariable reader(kRun, repo());
    RecordedVariable::VarInfo info;
    ASSERT_TRUE(reader.readNext(info));
    ASSERT_TRUE(reader.readNext(info));
    reader.removeAll();
    // Removing the rest also leaves the reader at its end.
    EXPECT_FALSE(reader.readNext(info));

    EXPECT_EQ(namesOf(kRun), (std::vector<std::u16string>{u"a", u"b.mat"}));
    EXPECT_EQ(namesOf(kOtherRun), (std::vector<std::u16string>{u"other", u"other.mat"}));
    // b.mat keeps its two entries, other.mat its one; d.mat's went with it.
    EXPECT_EQ(count(kiv::strings::RecordedFileMetaData), 3u);
}

TEST_F(RecordedVariables, ReaderPassesOverRecordsRemovedWhileItWalks) {
    writeVariable(kRun, u"a");
    writeFile(kRun, u"b.mat", "mat", {{"n", 1}});
    RecordedVariable reader(kRun, repo());
    RecordedVariable::VarInfo info;
    ASSERT_TRUE(reader.readNext(info));
    // Another object, still at its start, deletes both records while the first reader stands
    // between them. That reader has "b.mat" in its list and must skip it, not return it or raise.
    RecordedVariable(kRun, repo()).removeAll();
    EXPECT_FALSE(reader.readNext(info));
    // The remaining record in the reader's list no longer exists, and removing it again must do no
    // harm.
    reader.removeAll();
    EXPECT_EQ(count(kiv::strings::RecordedVariable), 0u);
}

}  // namespace
}  // namespace kivtest
