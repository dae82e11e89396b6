#pragma once

#include <kivexport/Export.hpp>

namespace kiv {

// The last data step of a session load: deletes, in the whole repository,
// the comparison results without a parent (tolerances, baseline and
// compare-to copies, differences, pass and failure regions) with their
// descendants and everything they own. One transaction.
KIV_EXPORT void postProcessSignalsOnLoad();

}  // namespace kiv
