// A view that reaches the hub through its port; its test may compose a whole hub.
#include "QuillmarCompanion/Views/Panel/PanelView.h"

#include "QuillmarCompanion/Runtime/Hub/FleetSurface.h"
#include "QuillmarCompanion/Runtime/Ports/IRuntimeHosts.h"
