/*
 * Sets up an environment in which an agent program talks to a scripted server, then runs the
 * program and collects its output. The constructor copies the process environment without the
 * provider variables, adds switches against telemetry and updates, and writes the config files and
 * variables the chosen program reads. run() works from the members filled there, so the server's
 * URL must be final, and HOME must be a folder the test may write to, before an AgentRun is made.
 * The name and model helpers are shared by the configuration and the callers, which keeps both in
 * step.
 */
#include "AgentRun.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

namespace quillmar::testing {

namespace {

// Creates missing parent folders first, because QFile::open makes a file but not its folder. An
// existing file is replaced whole, and a short write counts as failure.
bool writeFile(const QString& path, const QByteArray& contents)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(contents) == contents.size();
}

// Variables that could carry a real key or send a program elsewhere.
bool isProviderVariable(const QString& name)
{
    // Matched at the start of the name, with case: "OPENAI_API_KEY" is caught, "MY_OPENAI_API_KEY"
    // is not. "VERTEX" catches whatever begins with it; the other entries end in an underscore, so
    // that "PI_" leaves a name like "PIP_INDEX_URL" alone.
    static const QStringList prefixes = {QStringLiteral("ANTHROPIC_"), QStringLiteral("OPENAI_"),
                                         QStringLiteral("GEMINI_"),    QStringLiteral("GOOGLE_"),
                                         QStringLiteral("CODEX_"),     QStringLiteral("CLAUDE_"),
                                         QStringLiteral("AWS_"),       QStringLiteral("VERTEX"),
                                         QStringLiteral("OPENCODE_"),  QStringLiteral("PI_"),
                                         QStringLiteral("OPENROUTER_")};
    for (const auto& prefix : prefixes) {
        if (name.startsWith(prefix))
            return true;
    }
    return false;
}

// The variable the OpenCode and pi configurations take their dummy key from.
constexpr const char* scriptedKeyVariable = "QUILLMAR_SCRIPTED_KEY";

// Follows the XDG rule that an unset or empty XDG_CONFIG_HOME means HOME/.config. It reads the
// environment handed in, not the process's own, so the file lands where the child will look.
QString configHome(const QProcessEnvironment& environment)
{
    const QString configured = environment.value(QStringLiteral("XDG_CONFIG_HOME"));
    return configured.isEmpty() ? environment.value(QStringLiteral("HOME")) + QStringLiteral("/.config") : configured;
}

} // namespace

// There is no default case, so a compiler can warn when a new enumerator is left out. The empty
// text after the switch is for a value outside the enum.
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
    case AgentProgram::openCode:
        return QStringLiteral("opencode");
    case AgentProgram::pi:
        return QStringLiteral("pi");
    }
    return {};
}

// The macro must expand to a string literal, since QStringLiteral builds its text at compile time.
// The name is joined to a folder, so a program of the same name on PATH is not picked up instead.
QString agentProgramPath(AgentProgram program)
{
    return QStringLiteral(QUILLMAR_AGENT_PROGRAMS) + QLatin1Char('/') + agentProgramName(program);
}

// Empty for both claude variants, so a caller must not pass the result on as a model argument for
// them.
QString AgentRun::modelFor(AgentProgram program)
{
    switch (program) {
    case AgentProgram::codex:
        return QStringLiteral("gpt-5-codex");
    case AgentProgram::gemini:
        return QStringLiteral("gemini-2.5-flash");
    case AgentProgram::openCode:
    case AgentProgram::pi:
        return QStringLiteral("scripted-model");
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
    // Only inherited variables are filtered. Names inserted further down may carry the same
    // prefixes, as CODEX_HOME and PI_OFFLINE do, and so must come after this copy.
    for (const auto& name : system.keys()) {
        if (!isProviderVariable(name))
            m_environment.insert(name, system.value(name));
    }
    // Read once, so a server that gets another port later is not followed. opencode and pi take
    // the form with "/v1", the codex config adds "/v1" itself, and claude and gemini take the
    // plain base.
    const QString base = server.url().toString();
    const QString chatBase = base + QStringLiteral("/v1");
    const QString keyVariable = QString::fromLatin1(scriptedKeyVariable);
    // Set whichever program was chosen; insert() replaces an inherited value of the same name.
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
        // Codex finds this file through CODEX_HOME, a temporary folder that is deleted with this
        // object, so nothing has to be written under HOME. With both retry counts at 0, a failed
        // request shows at once instead of being repeated.
        writeFile(m_codexHome.filePath(QStringLiteral("config.toml")), config.toUtf8());
        m_environment.insert(QStringLiteral("CODEX_HOME"), m_codexHome.path());
        break;
    }
    case AgentProgram::gemini:
        // Replaces the whole settings file under the HOME of the copied environment. The auth type
        // selected here goes with the GEMINI_API_KEY set below.
        writeFile(m_environment.value(QStringLiteral("HOME")) + QStringLiteral("/.gemini/settings.json"),
                  R"({"security":{"auth":{"selectedType":"gemini-api-key"}}})");
        m_environment.insert(QStringLiteral("GEMINI_API_KEY"), QStringLiteral("dummy"));
        m_environment.insert(QStringLiteral("GOOGLE_GEMINI_BASE_URL"), base);
        break;
    case AgentProgram::openCode: {
        // The provider package is bundled in the binary; the key comes from the environment,
        // never from a file or a command line.
        const QJsonObject provider{
            {QStringLiteral("npm"), QStringLiteral("@ai-sdk/openai-compatible")},
            {QStringLiteral("name"), QStringLiteral("Scripted")},
            {QStringLiteral("options"), QJsonObject{{QStringLiteral("baseURL"), chatBase},
                                                    {QStringLiteral("apiKey"), QStringLiteral("{env:%1}").arg(keyVariable)}}},
            {QStringLiteral("models"),
             QJsonObject{{modelFor(program), QJsonObject{{QStringLiteral("name"), modelFor(program)}}}}}};
        // Read as provider/model: "scripted/scripted-model" is the "scripted" entry under
        // "provider" and the "scripted-model" entry in its models. small_model gets the same
        // value, so that side tasks also go to the scripted server.
        const QString model = QStringLiteral("scripted/") + modelFor(program);
        const QJsonObject config{{QStringLiteral("$schema"), QStringLiteral("https://opencode.ai/config.json")},
                                 {QStringLiteral("provider"), QJsonObject{{QStringLiteral("scripted"), provider}}},
                                 {QStringLiteral("model"), model},
                                 {QStringLiteral("small_model"), model},
                                 {QStringLiteral("enabled_providers"), QJsonArray{QStringLiteral("scripted")}},
                                 {QStringLiteral("share"), QStringLiteral("disabled")},
                                 {QStringLiteral("autoupdate"), false}};
        writeFile(configHome(m_environment) + QStringLiteral("/opencode/opencode.json"),
                  QJsonDocument(config).toJson());
        // The config holds only the text "{env:QUILLMAR_SCRIPTED_KEY}", so the key resolves only
        // if this variable is set.
        m_environment.insert(keyVariable, QStringLiteral("dummy"));
        // Without these it fetches the public model list and updates at start.
        for (const char* name : {"OPENCODE_DISABLE_MODELS_FETCH", "OPENCODE_DISABLE_LSP_DOWNLOAD",
                                 "OPENCODE_DISABLE_AUTOUPDATE", "OPENCODE_DISABLE_SHARE"})
            m_environment.insert(QString::fromLatin1(name), QStringLiteral("1"));
        break;
    }
    case AgentProgram::pi: {
        // pi reads an "apiKey" that names a variable from the environment.
        const QJsonObject provider{
            {QStringLiteral("api"), QStringLiteral("openai-completions")},
            {QStringLiteral("baseUrl"), chatBase},
            {QStringLiteral("apiKey"), keyVariable},
            {QStringLiteral("compat"), QJsonObject{{QStringLiteral("supportsDeveloperRole"), false},
                                                   {QStringLiteral("supportsReasoningEffort"), false}}},
            {QStringLiteral("models"), QJsonArray{QJsonObject{{QStringLiteral("id"), modelFor(program)},
                                                              {QStringLiteral("name"), modelFor(program)}}}}};
        const QString agentFolder = m_environment.value(QStringLiteral("HOME")) + QStringLiteral("/.pi/agent/");
        writeFile(agentFolder + QStringLiteral("models.json"),
                  QJsonDocument(QJsonObject{{QStringLiteral("providers"),
                                             QJsonObject{{QStringLiteral("scripted"), provider}}}})
                      .toJson());
        // defaultProvider must equal the key under "providers" in models.json, and defaultModel
        // the id listed there, or the defaults would point at nothing.
        writeFile(agentFolder + QStringLiteral("settings.json"),
                  QJsonDocument(QJsonObject{{QStringLiteral("defaultProvider"), QStringLiteral("scripted")},
                                            {QStringLiteral("defaultModel"), modelFor(program)}})
                      .toJson());
        m_environment.insert(keyVariable, QStringLiteral("dummy"));
        m_environment.insert(QStringLiteral("PI_OFFLINE"), QStringLiteral("1"));
        break;
    }
    }
}

// Blocks the calling thread until the program ends or is killed. It changes no member, so it can
// be called again; later runs see the files that earlier ones left in the work folder.
AgentRunResult AgentRun::run(const QStringList& arguments, int timeoutMs) const
{
    QProcess process;
    process.setProcessEnvironment(m_environment);
    process.setWorkingDirectory(m_work.path());
    process.start(agentProgramPath(m_program), arguments);
    AgentRunResult result;
    // When the start fails, exitCode keeps its -1 and err carries Qt's reason instead of program
    // output.
    if (!process.waitForStarted(10000)) {
        result.err = process.errorString().toUtf8();
        return result;
    }
    // Gives end of input right away; a program that reads stdin to its end would otherwise wait
    // until the time limit.
    process.closeWriteChannel();
    result.finished = process.waitForFinished(timeoutMs);
    if (!result.finished) {
        // The second wait lets the killed child be reaped and its last output be gathered, so a
        // run cut off at the limit still has something to show.
        process.kill();
        process.waitForFinished(5000);
    }
    // A killed or crashed program has no meaningful exit code, so -1 stands in. A run that exits
    // with 3 gives finished true and 3; one killed at the limit gives false and -1.
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    return result;
}

} // namespace quillmar::testing
