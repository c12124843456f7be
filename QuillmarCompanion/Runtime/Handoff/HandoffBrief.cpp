// The MCP configuration file of a runtime, for the files a swap request carries. The pure
// rules of the switch itself (names, briefs, candidates) live in QuillmarCore/Sessions/AgentSwitch.

#include "QuillmarCompanion/Runtime/Handoff/HandoffService.h"

namespace quillmar::runtime {

QString mcpConfigPath(const QString& runtime)
{
    const QString lowered = runtime.toLower();
    if (lowered == u"codex")
        return QStringLiteral(".codex/config.toml");
    if (lowered == u"gemini")
        return QStringLiteral(".gemini/settings.json");
    return QStringLiteral(".mcp.json");
}

} // namespace quillmar::runtime
