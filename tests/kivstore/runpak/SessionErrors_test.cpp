/*
 * Covers how session errors are raised, passed to the main thread, or dropped. Messages and
 * diagnostics lists are thrown directly and caught by a helper that returns their id. For reports
 * from a worker, a recording host stands in for the interpreter: the error waits in its queue
 * until the host is pumped.
 */
#include "kivstore/runpak/SessionErrors.hpp"

#include <gtest/gtest.h>

#include <boost/thread/exceptions.hpp>
#include <hostfn/RecordingInterpreter.hpp>
#include <memory>
#include <pnsv/diagnostics.hpp>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/RaisedId.hpp"

namespace {

namespace errors = kiv::sessionerrors;

TEST(SessionMessageIds, CarryTheirFileNameArgument) {
    // The messages are held as their base type, so both the id and the file name argument must
    // survive that conversion.
    const std::vector<std::pair<textcatalog::BaseMsgID, std::string>> cases{
        {KIV::kiv::SaveViewFilenameError(u"a.runpak"), "KIV:kiv:SaveViewFilenameError"},
        {KIV::kiv::RUNPAKFinalizing(u"a.runpak"), "KIV:kiv:RUNPAKFinalizing"},
        {KIV::kiv::InvalidRUNPAKFile(u"a.runpak"), "KIV:kiv:InvalidRUNPAKFile"},
    };
    for (const auto& [msg, id] : cases) {
        const kivtest::Raised raised = kivtest::raised([&] { errors::throwMessage(msg); });
        EXPECT_EQ(raised.id, id);
        EXPECT_EQ(raised.args, std::vector<std::string>{"a.runpak"});
    }
}

TEST(SessionErrors, DiagnosticsListIsThrownAsItsFailure) {
    pndiag::util::diagnostics list;
    list.append(textcatalog::BaseMsgID(msgid::kiv::InvalidRunID));
    list.append(textcatalog::BaseMsgID(msgid::kiv::InvalidFileName, {u"x"}));
    // Of the two entries, the first appended one gives the raised id.
    EXPECT_EQ(kivtest::raisedId([&] { errors::throwDiagnostics(list); }), "KIV:kiv:InvalidRunID");
}

TEST(SessionErrors, WithoutInterpreterMainThreadReportDoesNothing) {
    hostfn::RecordingInterpreter host(false);
    EXPECT_EQ(kivtest::raisedId(
                  [] { errors::raiseOnMainThread(std::make_shared<KIV::kiv::InvalidRUNPAKFile>(u"a.runpak")); }),
              kivtest::kNothingRaised);
}

// The worker queues the error and goes on; the main thread raises it when
// it next serves its queue, and the host reports it there.
TEST(SessionErrors, MainThreadReportIsRaisedThereLater) {
    hostfn::RecordingInterpreter host;
    std::thread worker([] { errors::raiseOnMainThread(std::make_shared<KIV::kiv::InvalidRUNPAKFile>(u"a.runpak")); });
    // Joining first means the worker is finished with the queue, so the checks before and after
    // pump cannot race with it.
    worker.join();
    EXPECT_TRUE(host.unobservedErrorIds().empty());
    EXPECT_EQ(host.relay().pendingCount(), 1u);
    host.pump();
    EXPECT_EQ(host.unobservedErrorIds(), std::vector<std::string>{"KIV:kiv:InvalidRUNPAKFile"});
}

TEST(SessionErrors, CleanUpErrorsAreDroppedKeepingAnInterruption) {
    // The pending flag outlives this test, so it is cleared before use and again at the end.
    pnsv::setInterruptPending(false);
    errors::dropErrorsOf([] { throw std::runtime_error("disk gone"); });
    EXPECT_FALSE(pnsv::isInterruptPending());
    // The interruption does not escape as an exception, but it is turned into the pending flag so
    // that later code can still act on it. An ordinary error, as above, leaves no trace.
    errors::dropErrorsOf([] { throw boost::thread_interrupted(); });
    EXPECT_TRUE(pnsv::isInterruptPending());
    pnsv::setInterruptPending(false);
}

}  // namespace
