/*
 * Keeps a per-thread chain of memos: construction pushes, destruction pops, so they must die in
 * reverse order.
 */
#include "kivstore/runpak/SaveMemo.hpp"

namespace kiv {

namespace {
thread_local SaveMemo* t_currentSaveMemo = nullptr;
}  // namespace

SaveMemo::SaveMemo() : m_previous(t_currentSaveMemo) { t_currentSaveMemo = this; }

SaveMemo::~SaveMemo() { t_currentSaveMemo = m_previous; }

SaveMemo* SaveMemo::current() { return t_currentSaveMemo; }

}  // namespace kiv
