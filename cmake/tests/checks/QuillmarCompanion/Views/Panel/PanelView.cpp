// The fixture's view that reaches into a service's folder; never compiled.
#include "QuillmarCompanion/Runtime/Fleet/FleetLookups.h"
