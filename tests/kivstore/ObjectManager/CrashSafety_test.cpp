// A writer killed at any moment leaves a repository file that holds each of
// its transactions wholly or not at all, passes the integrity check, keeps
// every committed transaction and hands out fresh ids when opened again.
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <intl/convert.hpp>
#include <orq/ClassHandle.hpp>
#include <orq/ObjectHandle.hpp>
#include <orq/PackageHandle.hpp>
#include <orq/Repository.hpp>
#include <rowvault/Database.hpp>

#include "kivstore/ObjectManager/ObjectApiFixture.hpp"
#include "kivstore/ObjectManager/ObjectManager.hpp"
#include "kivstore/ObjectManager/ObjectRef.hpp"
#include "kivstore/core/KivStrings.hpp"

extern char** environ;

namespace kivtest {
namespace {

// The writer child and the lines it has reported.
class Writer {
public:
    Writer(const std::string& file, int perTransaction) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        const std::string count = std::to_string(perTransaction);
        std::string program = KIV_CRASH_WRITER;
        std::vector<char*> argv = {program.data(), const_cast<char*>(file.c_str()), const_cast<char*>(count.c_str()),
                                   nullptr};
        const int rc = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        out_ = fds[0];
        if (rc != 0) throw std::runtime_error("cannot start " + program + ": " + std::strerror(rc));
    }
    ~Writer() {
        kill();
        ::close(out_);
    }

    // Waits until the child reports the start of transaction n (false when
    // it ended or went quiet for long).
    bool waitForBegin(long n) {
        while (begun_ < n) {
            if (!readSome(std::chrono::seconds(20))) return false;
        }
        return true;
    }

    void kill() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
        // What it wrote before it died is still in the pipe.
        while (readSome(std::chrono::milliseconds(0))) {
        }
    }

    long committed() const { return committed_; }

private:
    bool readSome(std::chrono::milliseconds timeout) {
        pollfd p{out_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return false;
        char buffer[4096];
        const ssize_t n = ::read(out_, buffer, sizeof buffer);
        if (n <= 0) return false;
        pending_.append(buffer, static_cast<std::size_t>(n));
        for (std::size_t end; (end = pending_.find('\n')) != std::string::npos; pending_.erase(0, end + 1)) {
            long k = 0;
            if (std::sscanf(pending_.c_str(), "begin %ld", &k) == 1) begun_ = k;
            if (std::sscanf(pending_.c_str(), "commit %ld", &k) == 1) committed_ = k;
        }
        return true;
    }

    pid_t pid_ = -1;
    int out_ = -1;
    std::string pending_;
    long begun_ = 0;
    long committed_ = 0;
};

class CrashSafetyTest : public ObjectApiTest {
protected:
    // What a reopened file holds.
    struct Contents {
        std::string integrity;
        long signals = 0;
        std::int32_t highestID = 0;
        bool idsUnique = true;
        std::int32_t freshID = 0;  // an object made after the reopening
    };

    Contents reopen(const std::string& file) {
        Contents c;
        auto manager = std::make_unique<kiv::ObjectManager>();
        manager->setCustomRepositoryLocation(intl::to_ustring((tmp() / file).string()), false);
        manager->setInstanceID(4242);
        manager->initializeObjectManager(std::string(), std::string());
        orq::Repository& repository = *manager->getRepository();
        c.integrity = repository.getDB().pragmaValue("integrity_check");
        std::set<std::int32_t> ids;
        for (const std::string& name : repository.metamodel().getPackageNames()) {
            for (const orq::ClassHandle& cls : repository.metamodel().findPackage(name).classes()) {
                std::vector<orq::ObjectHandle> found;
                repository.findObjects(cls, found);
                for (const orq::ObjectHandle& object : found) {
                    c.idsUnique = ids.insert(object.getID()).second && c.idsUnique;
                }
                if (cls.name() == kiv::strings::Signal) c.signals = static_cast<long>(found.size());
            }
        }
        if (!ids.empty()) c.highestID = *ids.rbegin();
        c.freshID = manager->createObject(kiv::strings::ProfilingMode, false)->getObjectID();
        return c;
    }

    // Kills writers of the file at random moments of their transactions and
    // checks the file after each kill; each writer continues the file the
    // one before left.
    void killAndCheck(const std::string& file, int perTransaction, int kills, std::chrono::milliseconds window) {
        const unsigned seed = std::random_device()();
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 random(seed);
        std::uniform_int_distribution<long> delay(0, window.count());
        long transactions = 0;  // in the file after the last check
        for (int kill = 0; kill < kills; ++kill) {
            SCOPED_TRACE("kill " + std::to_string(kill));
            long reported = 0;
            {
                Writer writer((tmp() / file).string(), perTransaction);
                ASSERT_TRUE(writer.waitForBegin(1));
                std::this_thread::sleep_for(std::chrono::milliseconds(delay(random)));
                writer.kill();
                reported = writer.committed();
            }
            const Contents c = reopen(file);
            EXPECT_EQ("ok", c.integrity);
            EXPECT_EQ(0, c.signals % perTransaction) << c.signals << " signals";
            const long found = c.signals / perTransaction;
            // The one in flight may have committed before it could say so.
            EXPECT_GE(found, transactions + reported);
            EXPECT_LE(found, transactions + reported + 1);
            EXPECT_TRUE(c.idsUnique);
            EXPECT_GT(c.freshID, c.highestID);
            transactions = found;
        }
    }
};

// Larger than the connection's page cache, so its pages reach the file
// before the commit.
TEST_F(CrashSafetyTest, WriterKilledInALargeTransactionLeavesItWhollyOrNotAtAll) {
    killAndCheck("large.orq", 5000, 4, std::chrono::milliseconds(700));
}

TEST_F(CrashSafetyTest, WriterKilledAmongSmallTransactionsKeepsEveryCommittedOne) {
    killAndCheck("small.orq", 3, 4, std::chrono::milliseconds(400));
}

}  // namespace
}  // namespace kivtest
