#pragma once
// Logging categories of the agent adapters, and the line every adapter logs when its child ends.

#include "models/Foundation/Logging.h"

QUILLMAR_DECLARE_LOGGING_CATEGORY(lcAgentProcess)
QUILLMAR_DECLARE_LOGGING_CATEGORY(lcAgentLookup)
QUILLMAR_DECLARE_LOGGING_CATEGORY(lcAcpAdapter)

namespace quillmar::adapters {

struct AgentExit;

// A logging category, as the category macros declare it.
using LogCategory = const QLoggingCategory& (*)();

// "exit: <program> ended with status <code>" (or "by signal <number>"), marked "(stopping)"
// when the adapter was stopping it.
void logAgentExit(LogCategory category, const char* program, const AgentExit& exit, bool detaching);

} // namespace quillmar::adapters
