#include "QuillmarCore/Tasks/TaskPlanEmission.h"
