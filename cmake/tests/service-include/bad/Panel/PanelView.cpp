// A view that reaches a service directly.
#include "QuillmarCompanion/Views/Panel/PanelView.h"

#include "QuillmarCompanion/Runtime/Fleet/FleetService.h"
