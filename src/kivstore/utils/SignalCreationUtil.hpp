#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include <boost/shared_ptr.hpp>
#include <kivexport/Export.hpp>

#include "kivstore/Objects/SignalEnums.hpp"

namespace kiv {

class AbstractProgressTracker;
class ObjectManager;
class Signal;

// Creates signals fast through builders prepared once per repository
// manager, and gives complex and matrix signals their parts and channel
// leaves at once (or a single placeholder leaf for a matrix to be expanded
// later). One creator per manager, kept in a process-wide registry; a
// creator is used by the thread of its manager only.
class KIV_EXPORT SignalCreationUtil {
public:
    class Impl;

    // (container id, child ids in creation order, what the children are).
    using ResultTuple = std::tuple<std::int64_t, std::vector<std::int64_t>, ContainerType>;
    using ResultTuples = std::vector<ResultTuple>;

    // The creator of the manager, made on first use; valid until the
    // manager disconnects or resetAllCreators runs.
    static SignalCreationUtil* getCreator(ObjectManager& manager);
    // Drops the creators of every manager: for shut-down only, since the
    // creators of other threads' managers go too.
    static void resetAllCreators();
    // Drops the creator of one manager (its disconnection calls it).
    static void resetCreator(ObjectManager& manager);

    SignalCreationUtil();
    ~SignalCreationUtil();
    SignalCreationUtil(const SignalCreationUtil&) = delete;
    SignalCreationUtil& operator=(const SignalCreationUtil&) = delete;

    // A signal with a new empty source, its parts and channel leaves, in one
    // transaction. A null parentId makes a top-level signal; a parent id
    // that names no signal raises NoSuchSignal and dimensions beyond int32
    // raise InvalidDimensions, both before anything is written. A type id
    // that names no data type gives the signal the Null type and its leaves
    // and parts none. Tuples are appended to out.
    boost::shared_ptr<Signal> createSignal(ObjectManager& manager, const std::int64_t* parentId, dimsMode dimMode,
                                           const std::vector<std::uint64_t>& dims, complexity complex,
                                           sampleTimeContinuity continuity, const std::u16string& units,
                                           std::int64_t dataTypeId, ResultTuples& out, std::int32_t sourceType,
                                           std::int32_t runId, const std::u16string& blockSubPath,
                                           bool forceExpansion);
    // A bus node: a signal that only groups children, of the Null type, in
    // one transaction; gives its id.
    std::int64_t createHierarchicalSignal(ObjectManager& manager, const std::int64_t* parentId, dimsMode dimMode,
                                          const std::vector<std::uint64_t>& dims, std::int32_t runId);
    // A leaf of a bus on an existing source, inside the caller's
    // transaction. Decimation and maximum points are written only when
    // decimation > 1 or maxPoints > 0, the UUID only when it is not 0.
    boost::shared_ptr<Signal> createBusLeafSignal(ObjectManager& manager, const std::int64_t* parentId,
                                                  dimsMode dimMode, const std::vector<std::uint64_t>& dims,
                                                  complexity complex, sampleTimeContinuity continuity,
                                                  const std::u16string& units, std::int64_t dataTypeId,
                                                  ResultTuples& out, std::int32_t sourceType,
                                                  std::int32_t decimation, std::int32_t maxPoints,
                                                  std::int64_t instrumentedSignalUUID, std::int32_t signalSourceId,
                                                  std::int32_t runId, const std::u16string& blockSubPath);
    // A SignalSource row with its BlockPath and PNID rows (OrderingIndex
    // counting from 0 in each list), inside the caller's transaction.
    std::int32_t createSignalSource(ObjectManager& manager, const std::vector<std::u16string>& blockPath,
                                    const std::vector<std::u16string>& pnidPath, std::int32_t portIndex,
                                    const std::u16string& model, const std::u16string& name);

    // ---- Expansion of collapsed matrices ----
    // Each runs in its own transaction unless it says otherwise. The
    // run-wide forms keep matrices above 4 channels, and those marked as
    // manually collapsed, collapsed while KIVManualMatrixExpansion is on,
    // unless the request is explicit or the mode forces it.

    // The collapsed matrices of every visible kiv run of this instance,
    // lowest OrderIndex first; the ids of the runs where any were expanded.
    static std::vector<std::int32_t> expandMatrices(ObjectManager& manager, ForceExpansionMode mode);
    static std::vector<std::int32_t> expandMatrices(ObjectManager& manager, ResultTuples& out,
                                                    ForceExpansionMode mode);
    // The collapsed matrices of one run; the number expanded. An explicit
    // request ignores the thresholds and records the expansion as explicit.
    // With ForcedWithWarning the host is told, after the transaction, which
    // matrices only the mode let through.
    static std::int32_t expandMatrices(ObjectManager& manager, std::int32_t runId, ForceExpansionMode mode);
    static std::int32_t expandMatrices(ObjectManager& manager, std::int32_t runId, ResultTuples& out,
                                       bool explicitRequest, ForceExpansionMode mode);
    // One matrix regardless of the thresholds; with expandFirstChannel, the
    // first channel of a complex matrix too (it makes the other channels).
    static bool expandMatrixSignal(Signal& matrix, bool expandFirstChannel, AbstractProgressTracker* tracker);
    // The container step again on an existing matrix whose old leaves are
    // gone, inside the caller's transaction; out is cleared first and stays
    // empty for an id that names no signal.
    static void reExpandMatrixSignal(ObjectManager& manager, std::int32_t signalId, ResultTuples& out);
    // The leaves (and parts) that run-wide expansion gave the run's matrices.
    static ResultTuples getIDHierarchyForExpandedSignals(ObjectManager& manager, std::int32_t runId);

    Impl& impl();

private:
    std::unique_ptr<Impl> m_impl;
};

}  // namespace kiv
