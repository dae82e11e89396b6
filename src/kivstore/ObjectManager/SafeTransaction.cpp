/*
 * Provides the gates through which code reaches the repository, and the scope objects that go with
 * them. A gate first waits until no host transaction is in progress, then takes the repository
 * lock, then runs its body, with or without a transaction around it. The wait must precede the
 * lock, because a thread already holding the instance mutex does not wait. The transaction gates
 * let exceptions pass to the caller, while the evaluation gates turn what the body throws into
 * diagnostics. Interrupt requests and flushes are tracked by two process-wide counters.
 */
#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <thread>
#include <vector>

#include <bedrock/core/except.hpp>
#include <hostarray/harray.hpp>
#include <orq/Repository.hpp>
#include <rowvault/Database.hpp>
#include <textcatalog/BaseMsgID.hpp>

#include "kivstore/ObjectManager/FlushInProgress.hpp"
#include "kivstore/ObjectManager/ObjectManager.hpp"
#include "kivstore/ObjectManager/ObjectManagerImpl.hpp"
#include "kivstore/ObjectManager/ScopedDiskJournaling.hpp"
#include "kivstore/ObjectManager/TransactionDiagnostics.hpp"
#include "kivstore/ObjectManager/TransactionInterruptRequest.hpp"
#include "kivstore/core/HostCalls.hpp"
#include "kivstore/core/KIVInstance.hpp"

namespace kiv {

namespace {

// The same tenth of a second twice: as a duration for sleeping threads and in seconds for the
// host's pause function.
constexpr std::chrono::milliseconds kHostTransactionWait(100);
constexpr double kHostPauseSeconds = 0.1;

// Counters rather than flags, so that scope objects may nest or overlap across threads.
std::atomic<std::int64_t> s_interruptRequestCount{0};
std::atomic<std::int64_t> s_flushCount{0};

// One entry for whatever the body threw, by the kind of exception.
void replaceByCurrentException(pndiag::util::diagnostics& diagnostics) {
    // Rethrows the exception being handled, so this may only run inside a catch block; elsewhere
    // the bare throw would end the process. The first matching handler wins, which is why the
    // general kinds come last.
    try {
        throw;
    } catch (const pndiag::util::diagnostics& list) {
        diagnostics.replace(list.extractExceptionWithCauses());
    } catch (const pndiag::except::ExceptionWithCauses& e) {
        diagnostics.replace(e.clone(), std::current_exception());
    } catch (const bedrock::core::except::IMsgIDException& e) {
        diagnostics.replace(e.GetMsgID());
    } catch (const std::exception& e) {
        diagnostics.replace(textcatalog::BaseMsgID(msgid::pndd::DictFuncThrewStdException, {e.what()}));
    } catch (...) {
        diagnostics.replace(textcatalog::BaseMsgID(msgid::pndd::DictFuncThrewException));
    }
}

// Opens no transaction. The diagnostics stay untouched when the body succeeds. Waiting and locking
// lie outside the try block, so their own failures reach the caller as exceptions.
void evaluateUnderRepositoryLock(const boost::function<void()>& body, pndiag::util::diagnostics& diagnostics) {
    waitForHostTransaction();
    RepositoryLock lock;
    try {
        body();
    } catch (...) {
        replaceByCurrentException(diagnostics);
    }
}

void setJournalModeOfEveryConnection() {
    KIVInstance::getInstance()->forEachObjectManager([](ObjectManager& manager) {
        orq::Repository* repository = manager.getRepository();
        // A manager between its creation and its connection has nothing to switch.
        if (repository->isOpen()) repository->getDB().executeStatement("PRAGMA journal_mode = DELETE", false);
    });
}

}  // namespace

// ---------------------------------------------------------------------------
// Repository lock

RepositoryLock::RepositoryLock() { lock(); }

RepositoryLock::~RepositoryLock() {
    // Skips the release when unlock() was already called by hand, which would otherwise unlock
    // both mutexes twice.
    if (m_held) unlock();
}

// The order is fixed, instance mutex first and repository mutex second, and unlock() releases in
// reverse. Taking them the other way round elsewhere could deadlock two threads.
void RepositoryLock::lock() {
    KIVInstance::Mutex& instanceMutex = KIVInstance::getInstance()->getMutex();
    instanceMutex.lock();
    try {
        repositoryMutex().lock();
    } catch (...) {
        // The destructor does not run when the constructor throws, so the first mutex has to be
        // given back here.
        instanceMutex.unlock();
        throw;
    }
    m_held = true;
}

void RepositoryLock::unlock() {
    m_held = false;
    repositoryMutex().unlock();
    KIVInstance::getInstance()->getMutex().unlock();
}

// One mutex for the whole process, shared by all managers. It is recursive, so a thread that holds
// it can take it again.
std::recursive_mutex& RepositoryLock::repositoryMutex() {
    static std::recursive_mutex m;
    return m;
}

// ---------------------------------------------------------------------------
// Gates

void ObjectManager::safeTransaction(const boost::function<void()>& body, pndiag::util::diagnostics&) {
    // Without a loaded repository the body is skipped and no error is reported, so a normal return
    // does not prove that it ran.
    if (!KIVInstance::getInstance()->isRepositoryLoaded()) return;
    waitForHostTransaction();
    RepositoryLock lock;
    m_pImpl->m_repository.performDictionaryFunction([&body] { body(); });
}

// Inside a transaction this thread already has open, the body simply joins it; otherwise it gets
// one call of performDictionaryFunction() for itself.
void ObjectManager::ObjectManagerImpl::runSingleStatement(const std::function<void()>& body) {
    if (!KIVInstance::getInstance()->isRepositoryLoaded()) return;
    waitForHostTransaction();
    RepositoryLock lock;
    // Read under the lock: an open level then belongs to this thread.
    if (m_repository.isOpen() && m_repository.transactionDepth() > 0) {
        body();
        return;
    }
    m_repository.performDictionaryFunction(body);
}

void ObjectManager::threadSafeEval(const boost::function<void()>& body, pndiag::util::diagnostics& diagnostics) {
    evaluateUnderRepositoryLock(body, diagnostics);
}

void ObjectManager::staticThreadSafeEval(const boost::function<void()>& body,
                                         pndiag::util::diagnostics& diagnostics) {
    evaluateUnderRepositoryLock(body, diagnostics);
}

void ObjectManager::beginTransaction() { m_pImpl->m_repository.beginTransaction(); }

void ObjectManager::commitTransaction() { m_pImpl->m_repository.commitTransaction(); }

void ObjectManager::rollbackTransaction() { m_pImpl->m_repository.rollbackTransaction(); }

void ObjectManager::runSafeTransaction(const boost::function<void()>& body) {
    pndiag::util::diagnostics diagnostics = pndiag::util::diagnostics::getEmptyInstance();
    safeTransaction(body, diagnostics);
    checkTransactionDiagnostics(diagnostics);
}

void waitForHostTransaction() {
    // A thread inside a gate must not wait here: it would keep the mutex from others for as long
    // as the host transaction lasts.
    if (KIVInstance::Mutex::heldByCallingThread()) return;
    while (KIVInstance::getTranactionWithHVMInProgress()) {
        hvm::HVMPtr interpreter;
        // The main thread falls back to sleeping when there is no current interpreter.
        if (KIVInstance::isMainThread() && (interpreter = hostcall::currentInterpreter())) {
            // The main thread keeps serving the host while it waits: the other
            // transaction may need it.
            std::vector<harray::array> args;
            args.push_back(harray::create(kHostPauseSeconds));
            hostcall::evaluateAndWait(interpreter, "pause", std::move(args), 0);
        } else {
            std::this_thread::sleep_for(kHostTransactionWait);
        }
    }
}

// ---------------------------------------------------------------------------
// Scope objects

ScopedDiskJournaling::ScopedDiskJournaling() {
    pndiag::util::diagnostics diagnostics = pndiag::util::diagnostics::getEmptyInstance();
    // Uses a gate that opens no transaction, because the journal mode cannot be switched inside
    // one. A failure is reported by the check below.
    ObjectManager::staticThreadSafeEval(&setJournalModeOfEveryConnection, diagnostics);
    checkTransactionDiagnostics(diagnostics);
}

ScopedDiskJournaling::~ScopedDiskJournaling() {
    pndiag::util::diagnostics diagnostics = pndiag::util::diagnostics::getEmptyInstance();
    try {
        // Asks for DELETE again rather than restoring an earlier mode, which also reaches
        // connections opened during the scope. Errors are dropped, since a destructor must not
        // throw.
        ObjectManager::staticThreadSafeEval(&setJournalModeOfEveryConnection, diagnostics);
    } catch (...) {
    }
}

TransactionInterruptRequest::TransactionInterruptRequest() { ++s_interruptRequestCount; }

TransactionInterruptRequest::~TransactionInterruptRequest() { --s_interruptRequestCount; }

// A running flush holds requests back: one request and no flush gives true, one request and one
// flush gives false until the flush ends.
bool TransactionInterruptRequest::isInteruptRequested() {
    if (s_interruptRequestCount.load() == 0) return false;
    return s_flushCount.load() == 0;
}

FlushInProgress::FlushInProgress() { ++s_flushCount; }

FlushInProgress::~FlushInProgress() { --s_flushCount; }

}  // namespace kiv
