// The fixture's view that reaches a service directly; never compiled.
#include "QuillmarCompanion/Runtime/Fleet/FleetService.h"
