// A view test composes a whole hub.
#include "QuillmarCompanion/Runtime/Fleet/FleetService.h"
