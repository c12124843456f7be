#include "QuillmarCore/tests/support/ScriptedHttpServer.h"
