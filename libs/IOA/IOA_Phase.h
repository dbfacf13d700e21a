// The phases that transfers with a unit report through a phased progress.
#pragma once

#include "THR_Progress.h"

namespace ioa {

enum Phase_t : int {
  ePhaseStart = 0,
  ePhaseBuildMapSet = 1,
  ePhaseBuildIndexFiles = 2,
  ePhaseBuildTrafficFiles = 3,
  ePhaseErase = 4,
  ePhaseCategories = 5,
  ePhaseProximityWaypoints = 6,
  ePhaseWaypoints = 7,
  ePhaseRoutes = 8,
  ePhaseTracks = 9,
  ePhaseFinishing10 = 10,
  ePhaseFinishing11 = 11,
  ePhaseData = 12,
  ePhaseFinishing13 = 13,
  ePhaseDone = 14,
};

using Progress_t = thr::PhasedProgress_t<Phase_t>;

}  // namespace ioa
