/*
 * Turns a list of collected failures into one thrown exception, and offers short forms for raising
 * a single message or refusing null pointers. Both short forms end in checkTransactionDiagnostics,
 * so their failures get the same pause and the same translation of ids.
 */
#include "kivstore/ObjectManager/TransactionDiagnostics.hpp"

#include <chrono>
#include <thread>

#include <bedrock/core/except.hpp>

namespace kiv {

void checkTransactionDiagnostics(const pndiag::util::diagnostics& diagnostics) {
    if (diagnostics.empty()) return;

    // The pause comes before the id is looked at, so a plain validation failure raised through
    // this routine also costs its thread half a second.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));

    const pndiag::except::ExceptionWithCauses failure = diagnostics.extractExceptionWithCauses();
    const std::string id = failure.GetID();
    if (id == msgid::rvfile::Corrupt.fullID()) {
        pndiag::util::diagnostics internal;
        internal.append(textcatalog::BaseMsgID(msgid::kvr::InternalError));
        throw internal;
    }
    if (id == msgid::rvfile::Locked.fullID()) {
        throw bedrock::core::except::Exception(
            textcatalog::BaseMsgID(msgid::rvfile::Locked, {id, failure.GetMessageTxt()}));
    }
    diagnostics.rethrow();
}

void raiseThroughFailureRoutine(const textcatalog::BaseMsgID& msg) {
    pndiag::util::diagnostics diagnostics;
    diagnostics.append(pndiag::except::ExceptionWithCauses(msg));
    checkTransactionDiagnostics(diagnostics);
    // A non-empty list always leaves the routine by an exception.
    throw pndiag::except::ExceptionWithCauses(msg);
}

// Stops at the first null pointer; an empty list passes.
void requireNonNull(std::initializer_list<const void*> pointers) {
    for (const void* pointer : pointers) {
        if (pointer == nullptr) raiseThroughFailureRoutine(textcatalog::BaseMsgID(msgid::kvr::InternalError));
    }
}

}  // namespace kiv
