#pragma once

#include <cstdint>

namespace tqutil::contextmgr {

// Names an interpreter context of the process.
using ContextID = std::uint32_t;

// The host's own interpreter, on its main thread.
inline constexpr ContextID MainContextID = 1;
// The interpreter of the stand-alone runtime. In this host it is the same
// interpreter as the main one.
inline constexpr ContextID BlessedRtkID = 2;

}  // namespace tqutil::contextmgr
