#pragma once

#include <string>

namespace kiv {

// The parts and relationship types of a session package, shared by its
// writer and its reader.
namespace sessionpackage {

inline const std::u16string kRunsPart = u"/runs/kiv_run_data.json";
inline const std::u16string kRunsRel = u"KIVSessionRunDataRelType";
inline const std::u16string kCompressionFlagPart = u"/compression/compression_flag.json";
inline const std::u16string kCompressionFlagRel = u"KIVSessionCompressionFlagRelType";
inline const std::u16string kSignalsRel = u"KIVSessionSignalsDataRelType";
inline const std::u16string kPointsOnLoadPart = u"/max_points/kiv_signal_pts_on_load.points";
inline const std::u16string kPointsOnLoadRel = u"KIVSessionSignalsNumPointsOnLoadRelType";
inline const std::u16string kPointsTotalPart = u"/compression/num_points_for_load.json";
inline const std::u16string kPointsTotalRel = u"KIVSessionNumPointsForLoadRelType";
inline const std::u16string kViewRel = u"KIVViewMetaDataRelType";
inline const std::u16string kThumbnailRel = u"RUNPAKThumbnailExistsFlagRelType";
// The progress trackers' factory for sessions.
inline const std::string kTrackerFactory = "web_client";

}  // namespace sessionpackage
}  // namespace kiv
