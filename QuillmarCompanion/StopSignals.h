#pragma once
// The companion's programs take the stop signals from the process unit, where any program
// of the project finds them.

#include "QuillmarCore/Process/StopSignals.h"

namespace quillmar::companion {

using process::childProcessGroups;
using process::installStopSignals;
using process::killProcessGroups;

} // namespace quillmar::companion
