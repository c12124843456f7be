// A view whose header reaches a service folder for a type that is not a service.
#pragma once

#include <QuillmarCompanion/Runtime/Sessions/SessionsWiring.h>
