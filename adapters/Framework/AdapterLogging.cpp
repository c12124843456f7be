#include "adapters/Framework/AdapterLogging.h"

QUILLMAR_LOGGING_CATEGORY(lcAgentProcess, QUILLMAR_LOG_COMPANION, "agent-process")
QUILLMAR_LOGGING_CATEGORY(lcAgentLookup, QUILLMAR_LOG_COMPANION, "agent-lookup")
QUILLMAR_LOGGING_CATEGORY(lcAcpAdapter, QUILLMAR_LOG_COMPANION, "acp-adapter")
