#pragma once
// Runs one of the pinned agent programs (tools/agents) against a scripted model server:
// inside the test's own HOME, XDG and TMPDIR folders, in a fresh working folder, with a
// dummy key and the provider's base URL pointing at 127.0.0.1. No key of the user's is
// passed on.
//
// Thread: the test's thread; the server answers on its own while a run blocks.

#include "QuillmarCore/tests/support/ScriptedModelServer.h"

#include <QProcessEnvironment>
#include <QTemporaryDir>

namespace quillmar::testing {

enum class AgentProgram { claude, claudeAgentAcp, codex, gemini, openCode, pi };

// The program's command name: "claude", "claude-agent-acp", "codex", "gemini", "opencode",
// "pi".
[[nodiscard]] QString agentProgramName(AgentProgram program);
// Its path in the installed programs' folder; the path even when it is missing.
[[nodiscard]] QString agentProgramPath(AgentProgram program);

struct AgentRunResult {
    // False when the run was killed at its time limit or did not start.
    bool finished = false;
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

class AgentRun {
public:
    AgentRun(AgentProgram program, const ScriptedModelServer& server);

    // The model the configuration names (codex, gemini, opencode and pi; claude takes its
    // default).
    [[nodiscard]] static QString modelFor(AgentProgram program);

    [[nodiscard]] QProcessEnvironment environment() const { return m_environment; }
    [[nodiscard]] QString workFolder() const { return m_work.path(); }

    // Runs the program with `arguments` and stdin closed, up to `timeoutMs`.
    AgentRunResult run(const QStringList& arguments, int timeoutMs = 90000) const;

private:
    AgentProgram m_program;
    QTemporaryDir m_work;
    QTemporaryDir m_codexHome;
    QProcessEnvironment m_environment;
};

} // namespace quillmar::testing
