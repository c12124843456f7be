#pragma once
// The fixture's port that reaches into a service's folder by a relative path; never compiled.
#include "IPlantedLaunch.h"
#include "../Fleet/FleetLookups.h"
