#include "models/Workflow/WorkflowMachine.h"
