#pragma once
// The fixture's port that reaches up into the support folder; never compiled.
#include "QuillmarCompanion/Runtime/Ports/LaunchRecords.h"
#include "QuillmarCompanion/Runtime/Support/AgentEnvironment.h"
