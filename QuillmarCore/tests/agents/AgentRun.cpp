#include "AgentRun.h"

#include <QDir>
#include <QFile>
#include <QProcess>

namespace quillmar::testing {

namespace {

bool writeFile(const QString& path, const QByteArray& contents)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(contents) == contents.size();
}

// Variables that could carry a real key or send a program elsewhere.
bool isProviderVariable(const QString& name)
{
    static const QStringList prefixes = {QStringLiteral("ANTHROPIC_"), QStringLiteral("OPENAI_"),
                                         QStringLiteral("GEMINI_"),    QStringLiteral("GOOGLE_"),
                                         QStringLiteral("CODEX_"),     QStringLiteral("CLAUDE_"),
                                         QStringLiteral("AWS_"),       QStringLiteral("VERTEX")};
    for (const auto& prefix : prefixes) {
        if (name.startsWith(prefix))
            return true;
    }
    return false;
}

} // namespace

QString agentProgramName(AgentProgram program)
{
    switch (program) {
    case AgentProgram::claude:
        return QStringLiteral("claude");
    case AgentProgram::claudeAgentAcp:
        return QStringLiteral("claude-agent-acp");
    case AgentProgram::codex:
        return QStringLiteral("codex");
    case AgentProgram::gemini:
        return QStringLiteral("gemini");
    }
    return {};
}

QString agentProgramPath(AgentProgram program)
{
    return QStringLiteral(QUILLMAR_AGENT_PROGRAMS) + QLatin1Char('/') + agentProgramName(program);
}

QString AgentRun::modelFor(AgentProgram program)
{
    switch (program) {
    case AgentProgram::codex:
        return QStringLiteral("gpt-5-codex");
    case AgentProgram::gemini:
        return QStringLiteral("gemini-2.5-flash");
    case AgentProgram::claude:
    case AgentProgram::claudeAgentAcp:
        break;
    }
    return {};
}

AgentRun::AgentRun(AgentProgram program, const ScriptedModelServer& server)
    : m_program(program),
      m_work(QDir::tempPath() + QStringLiteral("/agent-work-XXXXXX")),
      m_codexHome(QDir::tempPath() + QStringLiteral("/codex-home-XXXXXX"))
{
    const QProcessEnvironment system = QProcessEnvironment::systemEnvironment();
    for (const auto& name : system.keys()) {
        if (!isProviderVariable(name))
            m_environment.insert(name, system.value(name));
    }
    const QString base = server.url().toString();
    for (const auto& [name, value] : std::initializer_list<std::pair<const char*, const char*>>{
             {"DISABLE_AUTOUPDATER", "1"},
             {"DISABLE_TELEMETRY", "1"},
             {"DISABLE_ERROR_REPORTING", "1"},
             {"CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC", "1"},
             {"GEMINI_TELEMETRY_ENABLED", "false"},
             {"NO_UPDATE_NOTIFIER", "1"}})
        m_environment.insert(QString::fromLatin1(name), QString::fromLatin1(value));

    switch (program) {
    case AgentProgram::claude:
    case AgentProgram::claudeAgentAcp:
        m_environment.insert(QStringLiteral("ANTHROPIC_API_KEY"), QStringLiteral("dummy"));
        m_environment.insert(QStringLiteral("ANTHROPIC_BASE_URL"), base);
        break;
    case AgentProgram::codex: {
        // An approved command may run in Codex's own sandbox, which by default lets nothing be
        // written; the tests' commands write only into their work folder.
        const QString config = QStringLiteral("model = \"%1\"\n"
                                              "model_provider = \"mock\"\n"
                                              "sandbox_mode = \"workspace-write\"\n"
                                              "\n"
                                              "[model_providers.mock]\n"
                                              "name = \"mock\"\n"
                                              "base_url = \"%2/v1\"\n"
                                              "wire_api = \"responses\"\n"
                                              "request_max_retries = 0\n"
                                              "stream_max_retries = 0\n")
                                   .arg(modelFor(program), base);
        writeFile(m_codexHome.filePath(QStringLiteral("config.toml")), config.toUtf8());
        m_environment.insert(QStringLiteral("CODEX_HOME"), m_codexHome.path());
        break;
    }
    case AgentProgram::gemini:
        writeFile(m_environment.value(QStringLiteral("HOME")) + QStringLiteral("/.gemini/settings.json"),
                  R"({"security":{"auth":{"selectedType":"gemini-api-key"}}})");
        m_environment.insert(QStringLiteral("GEMINI_API_KEY"), QStringLiteral("dummy"));
        m_environment.insert(QStringLiteral("GOOGLE_GEMINI_BASE_URL"), base);
        break;
    }
}

AgentRunResult AgentRun::run(const QStringList& arguments, int timeoutMs) const
{
    QProcess process;
    process.setProcessEnvironment(m_environment);
    process.setWorkingDirectory(m_work.path());
    process.start(agentProgramPath(m_program), arguments);
    AgentRunResult result;
    if (!process.waitForStarted(10000)) {
        result.err = process.errorString().toUtf8();
        return result;
    }
    process.closeWriteChannel();
    result.finished = process.waitForFinished(timeoutMs);
    if (!result.finished) {
        process.kill();
        process.waitForFinished(5000);
    }
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    return result;
}

} // namespace quillmar::testing
