#pragma once

#include <initializer_list>

#include <kivexport/Export.hpp>
#include <pndiag/util/diagnostics.hpp>
#include <textcatalog/BaseMsgID.hpp>

namespace kiv {

// The shared failure routine of all repository work. An empty list returns at
// once; otherwise, after a 0.5 s pause, the database's "Corrupt" becomes
// "kivstore:kvr:InternalError", its "Locked" a "rowvault:rvfile:Locked"
// exception carrying the failure's id and text, and anything else is thrown
// as the list itself. Nothing is retried.
KIV_EXPORT void checkTransactionDiagnostics(const pndiag::util::diagnostics& diagnostics);

// The one-message form: the message alone in a list, through the routine.
[[noreturn]] KIV_EXPORT void raiseThroughFailureRoutine(const textcatalog::BaseMsgID& msg);

// Members that borrow pointers from their caller refuse a null one with
// "kivstore:kvr:InternalError", through the routine, before anything is
// written.
void requireNonNull(std::initializer_list<const void*> pointers);

// Blocks while another thread runs a repository transaction that calls into
// the host interpreter: on the host's main thread through the host's "pause",
// elsewhere by sleeping, 0.1 s per step. A thread that already holds the
// repository locks does not wait: the other thread needs those locks to end.
void waitForHostTransaction();

}  // namespace kiv
