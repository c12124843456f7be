#pragma once
// What the start-a-worker sheet learns about this computer and asks of the hub: the hub's port
// (`runtime::StartSheetSources`, and its forwarder `runtime::RuntimeStartSheetSources`, in
// Runtime/Hub/StartSheetSurface.h), under the names the sheet's code uses.

#include "QuillmarCompanion/Runtime/Hub/StartSheetSurface.h"

namespace quillmar::workerviews {

using StartSheetSources = runtime::StartSheetSources;
using RuntimeStartSheetSources = runtime::RuntimeStartSheetSources;

} // namespace quillmar::workerviews
