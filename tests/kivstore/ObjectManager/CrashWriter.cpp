// A child for the crash tests: writes signals into a repository file through
// the library, one safe transaction after another, until it is killed.
//
//   kiv_crash_writer <database file> <signals per transaction>
//
// Prints "begin <n>" before transaction n starts and "commit <n>" once it has
// committed (n counts from 1 in this process), each line flushed, so the
// parent knows which transactions it may expect in the file.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include <intl/convert.hpp>
#include <pndiag/util/diagnostics.hpp>

#include "kivstore/ObjectManager/ObjectManager.hpp"
#include "kivstore/ObjectManager/TransactionDiagnostics.hpp"
#include "kivstore/Objects/Signal.hpp"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <database file> <signals per transaction>\n", argv[0]);
        return 2;
    }
    const std::string file = argv[1];
    const int perTransaction = std::atoi(argv[2]);
    if (perTransaction < 1) return 2;

    auto manager = std::make_unique<kiv::ObjectManager>();
    manager->setCustomRepositoryLocation(intl::to_ustring(file), false);
    manager->setInstanceID(4242);
    manager->initializeObjectManager(std::string(), std::string());

    // Rows of about 1 KB: a few thousand of them outgrow the page cache.
    const std::u16string name(1000, u'n');

    for (long n = 1;; ++n) {
        std::printf("begin %ld\n", n);
        std::fflush(stdout);
        pndiag::util::diagnostics diagnostics = pndiag::util::diagnostics::getEmptyInstance();
        manager->safeTransaction(
            [&] {
                for (int i = 0; i < perTransaction; ++i) {
                    kiv::Signal signal(*manager);
                    signal.setName(name);
                }
            },
            diagnostics);
        kiv::checkTransactionDiagnostics(diagnostics);
        std::printf("commit %ld\n", n);
        std::fflush(stdout);
    }
}
