/*
 * Defines the adapters' logging categories and writes the shared line for an ended child.
 */
#include "adapters/Framework/AdapterLogging.h"

#include "adapters/Framework/AgentProcess.h"

QUILLMAR_LOGGING_CATEGORY(lcAgentProcess, QUILLMAR_LOG_COMPANION, "agent-process")
QUILLMAR_LOGGING_CATEGORY(lcAgentLookup, QUILLMAR_LOG_COMPANION, "agent-lookup")
QUILLMAR_LOGGING_CATEGORY(lcAcpAdapter, QUILLMAR_LOG_COMPANION, "acp-adapter")

namespace quillmar::adapters {

void logAgentExit(LogCategory category, const char* program, const AgentExit& exit, bool detaching)
{
    // An exit code takes precedence over a signal; with neither set, the line reads "by signal 0".
    qCInfo(category) << "exit:" << program << "ended" << (exit.code ? "with status" : "by signal")
                     << exit.code.value_or(exit.signal.value_or(0)) << (detaching ? "(stopping)" : "");
}

} // namespace quillmar::adapters
