#pragma once
// The real program with agents of the pinned set talking to a scripted model server, and a
// paired phone that talks to it: the program's environment with the agents' settings, and the
// phone's sealed sends and waits for what the program sends back.

#include "CompanionProgram.h"

#include "QuillmarCore/tests/agents/AgentRun.h"
#include "QuillmarCore/tests/support/ScriptedModelServer.h"
#include "QuillmarNetworking/tests/support/OwnedWait.h"
#include "QuillmarNetworking/tests/support/PhonePairing.h"

#include "models/Coding/Uuid.h"
#include "models/Foundation/Clock.h"

#include <QElapsedTimer>
#include <QFileInfo>

#include <functional>
#include <initializer_list>
#include <optional>

namespace quillmar::companion::tests {

// The private home with the agents' settings (their paths and homes left out), the agents
// first on the path, no shell, and no retry of a refused model request.
inline QProcessEnvironment agentProgramEnvironment(const ProgramHome& home,
                                                   std::initializer_list<const quillmar::testing::AgentRun*> runs)
{
    QProcessEnvironment environment = home.environment();
    for (const quillmar::testing::AgentRun* run : runs) {
        const QProcessEnvironment agent = run->environment();
        for (const QString& name : agent.keys()) {
            if (name != u"PATH" && name != u"HOME" && !name.startsWith(u"XDG_"))
                environment.insert(name, agent.value(name));
        }
    }
    const QString programs =
        QFileInfo(quillmar::testing::agentProgramPath(quillmar::testing::AgentProgram::claude)).absolutePath();
    environment.insert(QStringLiteral("PATH"), programs + u":/usr/local/bin:/usr/bin:/bin");
    environment.remove(QStringLiteral("SHELL"));
    environment.insert(QStringLiteral("CLAUDE_CODE_MAX_RETRIES"), QStringLiteral("0"));
    environment.insert(QStringLiteral("IS_SANDBOX"), QStringLiteral("1"));
    return environment;
}

// The scripted model's answer to a request whose user text holds `holds`.
inline quillmar::testing::ModelRule answer(const QString& holds, const QString& text)
{
    quillmar::testing::ModelRule rule;
    rule.userTextHolds = holds;
    rule.text = text;
    return rule;
}

// The payload sealed for the program, sent within `limit`.
inline void sendSealed(quillmar::testing::PhonePairing& phone, Payload payload, milliseconds limit = milliseconds(10'000))
{
    quillmar::testing::runOwned(phone.peer().send(phone.sealer()->seal(std::move(payload)), phone.sealer()->suite()),
                                limit);
}

// The user's chat message `text` to `worker`, as the phone sends it.
inline void sayTo(quillmar::testing::PhonePairing& phone, const WorkerID& worker, const QString& text)
{
    ChatMessage message;
    message.id = randomUuid();
    message.conversationID = worker.rawValue();
    message.author = ChatMessage::Author::user(phone.id());
    message.body = ChatMessage::Body::text(text);
    message.sentAt = SystemClock::shared().now();
    sendSealed(phone, Payload::ChatMessageCase{._0 = message});
}

// What else a claude case started from the phone carries: files sent ahead into its inbox,
// the worker's role and its solution.
struct ClaudeCaseStart {
    QList<SpawnAttachment> attachments = {};
    QString role = QStringLiteral("Engineer");
    std::optional<QString> solutionID = std::nullopt;
};

// What the phone sends to start a claude worker named `name` on this computer, filed into a case
// of its own, with `prompt` as its first task.
inline void spawnClaudeCaseHere(quillmar::testing::PhonePairing& phone, const QString& name, const QString& prompt,
                                const ClaudeCaseStart& start = {})
{
    sendSealed(phone, Payload::SpawnAttachmentCase{name, SpawnAttachment{QStringLiteral("_session.json"),
                                                                          R"({"runtime":"mac"})"}});
    for (const SpawnAttachment& attachment : start.attachments)
        sendSealed(phone, Payload::SpawnAttachmentCase{name, attachment});
    WorkerRecipe recipe;
    recipe.runtime = QStringLiteral("claude-code");
    recipe.role = start.role;
    sendSealed(phone, Payload::SpawnWorkerCase{.recipe = recipe,
                                               .name = name,
                                               .credentials = std::nullopt,
                                               .mcpServers = {},
                                               .skills = {},
                                               .solutionID = start.solutionID,
                                               .prompt = prompt,
                                               .knowledgeBaseIDs = std::nullopt});
}

// The first payload the phone opens that `wanted` accepts, within `limit`; none once the link
// is gone.
inline std::optional<Payload> awaitPayload(quillmar::testing::PhonePairing& phone,
                                           const std::function<bool(const Payload&)>& wanted,
                                           milliseconds limit = milliseconds(60'000))
{
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < limit.count()) {
        const std::optional<Payload> payload = phone.nextOpened();
        if (payload && wanted(*payload))
            return payload;
        if (!payload && phone.peer().state() != quillmar::testing::PhonePeer::State::connected)
            return std::nullopt;
    }
    return std::nullopt;
}

// The worker named `name` as a snapshot lists it, once `accept` takes it.
inline std::optional<Worker> awaitWorkerNamed(quillmar::testing::PhonePairing& phone, const QString& name,
                                              const std::function<bool(const Worker&)>& accept,
                                              milliseconds limit = milliseconds(60'000))
{
    std::optional<Worker> found;
    awaitPayload(
        phone,
        [&](const Payload& payload) {
            const auto* snapshot = payload.as<Payload::SnapshotCase>();
            if (!snapshot)
                return false;
            for (const Worker& worker : snapshot->_0.workers) {
                if (worker.name == name && accept(worker)) {
                    found = worker;
                    return true;
                }
            }
            return false;
        },
        limit);
    return found;
}

// The text of a chat message's text body; none for anything else.
inline std::optional<QString> chatText(const Payload& payload)
{
    const auto* chat = payload.as<Payload::ChatMessageCase>();
    const auto* text = chat ? std::get_if<ChatMessage::Body::Text>(&chat->_0.body.value) : nullptr;
    return text ? std::optional<QString>(text->text) : std::nullopt;
}

} // namespace quillmar::companion::tests
