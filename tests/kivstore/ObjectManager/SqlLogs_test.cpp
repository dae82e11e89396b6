/*
 * Checks the two SQL log files, first by calling the line writers directly and then through real
 * repository connections with the logging switches on. The writers use relative file names, so
 * SetUp moves the process into the test's own folder and TearDown moves it back. Tests read a log
 * back with lines, or count a statement with countStatement where other statements may be logged
 * as well.
 */
#include "kivstore/ObjectManager/SqlLogs.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <intl/convert.hpp>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "kivstore/ObjectManager/ObjectManager.hpp"
#include "support/RepositoryEnv.hpp"

namespace {

namespace fs = std::filesystem;
using kiv::ObjectManager;

// The log files lie in the current folder: each test works in its own.
class SqlLogsTest : public kivtest::RepositoryEnv {
protected:
    void SetUp() override {
        RepositoryEnv::SetUp();
        previous_ = fs::current_path();
        fs::current_path(tmp());
    }
    void TearDown() override {
        // Undoes SetUp in reverse order, so the process has left the test's folder before the base
        // fixture tears down.
        fs::current_path(previous_);
        RepositoryEnv::TearDown();
    }

    // A file that does not exist gives an empty list, so a count of zero also holds when no log
    // was ever created.
    static std::vector<std::string> lines(const char* file) {
        std::vector<std::string> read;
        std::ifstream in(file);
        for (std::string line; std::getline(in, line);) read.push_back(line);
        return read;
    }

    // How many lines of the file end with the statement text.
    static long countStatement(const char* file, const std::string& statement) {
        const std::vector<std::string> all = lines(file);
        return std::count_if(all.begin(), all.end(), [&](const std::string& line) {
            // The size test has to come first: for a shorter line the unsigned subtraction would
            // wrap around and compare would throw. Matching the end of the line serves both logs,
            // since a profile line has the time and a tab before the statement.
            return line.size() >= statement.size() &&
                   line.compare(line.size() - statement.size(), std::string::npos, statement) == 0;
        });
    }

    std::unique_ptr<ObjectManager> connect(const std::string& file) {
        auto manager = std::make_unique<ObjectManager>();
        manager->setCustomRepositoryLocation(intl::to_ustring((tmp() / file).string()), false);
        manager->setInstanceID(1);
        manager->initializeObjectManager(std::string(), std::string());
        return manager;
    }

private:
    fs::path previous_;
};

struct ProfileLineCase {
    std::uint64_t nanoseconds;
    const char* statement;
    std::string line;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ProfileLineCase; without it a failing case would be printed as raw bytes.
void PrintTo(const ProfileLineCase& c, std::ostream* os) { *os << c.nanoseconds << " ns"; }

class ProfileLines : public SqlLogsTest, public ::testing::WithParamInterface<ProfileLineCase> {};

TEST_P(ProfileLines, GiveSecondsWithFourDecimalsThenTheStatement) {
    kiv::writeProfileLine(nullptr, GetParam().statement, GetParam().nanoseconds);
    EXPECT_EQ(lines("dbprofile_log.txt"), std::vector<std::string>{GetParam().line});
}

// Times are rounded, not cut: 1234567 ns is 0.001234567 s and gives 0.0012, while 50000 ns is
// 0.00005 s and gives 0.0001. A null statement leaves nothing after the tab.
INSTANTIATE_TEST_SUITE_P(SqlLogs, ProfileLines,
                         ::testing::Values(ProfileLineCase{0, "SELECT 1", "0.0000s\tSELECT 1"},
                                           ProfileLineCase{1234567, "SELECT 2", "0.0012s\tSELECT 2"},
                                           ProfileLineCase{2500000000u, "SELECT 3", "2.5000s\tSELECT 3"},
                                           ProfileLineCase{50000, nullptr, "0.0001s\t"}));

TEST_F(SqlLogsTest, TraceLinesAreTheStatementsAsPassedAndAppend) {
    kiv::writeTraceLine(nullptr, "SELECT 1");
    // A null statement still takes up a line, an empty one.
    kiv::writeTraceLine(nullptr, nullptr);
    kiv::writeTraceLine(nullptr, "SELECT 2");
    EXPECT_EQ(lines("dbtrace_log.txt"), (std::vector<std::string>{"SELECT 1", "", "SELECT 2"}));
}

TEST_F(SqlLogsTest, LinesOfSeveralThreadsNeverInterleave) {
    constexpr int kThreads = 4;
    constexpr int kLines = 200;
    // The lines are all equal, so thread order does not matter, but a torn or merged line would
    // differ from 300 characters and break the comparison.
    const std::string statement(300, 'q');
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kLines; ++i) kiv::writeTraceLine(nullptr, statement.c_str());
        });
    }
    // The threads use locals by reference and must end before the file is read; destroying a
    // joinable std::thread would also terminate the process.
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(lines("dbtrace_log.txt"), std::vector<std::string>(kThreads * kLines, statement));
}

TEST_F(SqlLogsTest, AFileThatCannotBeOpenedLosesTheLineQuietly) {
    kiv::appendLineToLogFile("no-such-folder/log.txt", "lost");
    EXPECT_FALSE(fs::exists("no-such-folder"));
}

// Enabling twice is enabling once; a connection made before the switches
// stays unlogged, and one made after writes each statement once to both files.
TEST_F(SqlLogsTest, SwitchesCoverOnlyConnectionsMadeAfterThem) {
    auto before = connect("before.orq");
    ObjectManager::enableDBTrace();
    // If the second call added another writer, the VACUUM counts below would be 2.
    ObjectManager::enableDBTrace();
    ObjectManager::enableDBProfile();
    ObjectManager::enableDBProfile();
    auto after = connect("after.orq");

    before->vacuumORQ();
    EXPECT_EQ(countStatement("dbtrace_log.txt", "VACUUM"), 0);
    EXPECT_EQ(countStatement("dbprofile_log.txt", "VACUUM"), 0);
    after->vacuumORQ();
    EXPECT_EQ(countStatement("dbtrace_log.txt", "VACUUM"), 1);
    EXPECT_EQ(countStatement("dbprofile_log.txt", "VACUUM"), 1);
}

}  // namespace
