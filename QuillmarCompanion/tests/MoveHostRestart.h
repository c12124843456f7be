#pragma once
// What the move tests on the loopback runtime host share past the host itself: a paired
// phone's session commands and its reading of the case's move summary, the program with
// --headless --pair, and the road past a run that ended without its stop (a stand-in claude in
// the host's base that takes each prompt to the scripted model server through its box's egress
// proxy; the case moved there by the phone, its first message answered, then the program
// killed, leaving the worker cut off).

#include "MoveHostFixture.h"
#include "PairingLaunch.h"
#include "PhoneAgentProgram.h"

#include "QuillmarNetworking/tests/support/OwnedWait.h"
#include "QuillmarNetworking/tests/support/PhonePairing.h"

#include "QuillmarCore/tests/support/ScriptedModelServer.h"
#include "models/Foundation/Clock.h"
#include "models/Sessions/Commands/SessionCommand.h"

#include <QElapsedTimer>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include <csignal>

namespace quillmar::companion::tests {

class MoveHostPhoneFixture : public MoveHostFixture {
protected:
    // The program with --headless --pair, as the fixture runs it.
    std::unique_ptr<Program> startProgram()
    {
        return std::make_unique<Program>(
            programEnvironment(),
            namespaced(QStringLiteral(QUILLMAR_COMPANION_PROGRAM), {QStringLiteral("--headless"), QStringLiteral("--pair")}), QStringLiteral("unshare"));
    }

    static void send(quillmar::testing::PhonePairing& phone, const WorkSessionID& session, SessionCommandAction action)
    {
        Payload payload = Payload::SessionCommandMessageCase{._0 = SessionCommand{.sessionID = session,
                                                                                 .action = std::move(action)}};
        quillmar::testing::runOwned(phone.peer().send(phone.sealer()->seal(std::move(payload)), phone.sealer()->suite()), milliseconds(10'000));
    }

    // Reads the phone's payloads until `done` holds of the last snapshot or `limit` passes:
    // every new stage of the case's move summary goes into `stages`.
    static std::optional<RegistrySnapshot> awaitSnapshot(quillmar::testing::PhonePairing& phone, const WorkSessionID& session,
                                                         std::chrono::seconds limit, QStringList& stages,
                                                         const std::function<bool(const RegistrySnapshot&)>& done)
    {
        const QString key = session.description();
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            const std::optional<Payload> payload = phone.nextOpened();
            const auto* snapshot = payload ? payload->as<Payload::SnapshotCase>() : nullptr;
            if (!snapshot)
                continue;
            if (snapshot->_0.moves && snapshot->_0.moves->contains(key)) {
                const QString stage = rawValue(snapshot->_0.moves->value(key).stage);
                if (stages.isEmpty() || stages.last() != stage)
                    stages.append(stage);
            }
            if (done(snapshot->_0))
                return snapshot->_0;
        }
        return std::nullopt;
    }

    static std::optional<MoveSummary> summaryOf(const RegistrySnapshot& snapshot, const WorkSessionID& session)
    {
        if (!snapshot.moves || !snapshot.moves->contains(session.description()))
            return std::nullopt;
        return snapshot.moves->value(session.description());
    }

    static std::optional<WorkTask> rootOf(const RegistrySnapshot& snapshot, const WorkSessionID& session)
    {
        for (const WorkTask& task : snapshot.tasks.value_or(QList<WorkTask>())) {
            if (task.sessionID == session && !task.parentID)
                return task;
        }
        return std::nullopt;
    }
};

// The stand-in `claude` of the host's base: each prompt goes to the model server its box is
// given, through the egress proxy its environment names (the reverse tunnel's end on the
// host), and the model's text is its answer.
inline constexpr char kTunnelledClaude[] = R"(#!/usr/bin/node
'use strict';
const http = require('http');
const readline = require('readline');
const say = (object) => process.stdout.write(JSON.stringify(object) + '\n');
const answer = (text) => {
  say({ type: 'assistant', message: { role: 'assistant', content: [{ type: 'text', text }] } });
  say({ type: 'result', subtype: 'success', is_error: false, result: text });
};
say({ type: 'system', subtype: 'init', session_id: 's-1' });
readline.createInterface({ input: process.stdin }).on('line', (line) => {
  let text;
  try {
    const message = JSON.parse(line);
    if (message.type !== 'user') return;
    text = message.message.content.filter((block) => block.type === 'text').map((block) => block.text).join('\n');
  } catch (error) {
    return;
  }
  const base = process.env.ANTHROPIC_BASE_URL;
  const proxy = process.env.HTTP_PROXY;
  if (!base || !proxy) return answer('No model server was given.');
  const target = new URL('v1/messages', base.endsWith('/') ? base : base + '/');
  const through = new URL(proxy);
  const body = JSON.stringify({ model: 'claude-stand-in', max_tokens: 64, stream: false,
    messages: [{ role: 'user', content: text }] });
  const headers = { host: target.host, 'content-type': 'application/json', 'content-length': Buffer.byteLength(body),
    'proxy-authorization': 'Basic ' + Buffer.from(decodeURIComponent(through.username) + ':'
      + decodeURIComponent(through.password)).toString('base64') };
  const request = http.request({ host: through.hostname, port: through.port, method: 'POST', path: target.href, headers },
    (response) => {
      let reply = '';
      response.setEncoding('utf8');
      response.on('data', (piece) => { reply += piece; });
      response.on('end', () => {
        try {
          answer(JSON.parse(reply).content.filter((block) => block.type === 'text').map((block) => block.text).join(''));
        } catch (error) {
          answer('The model server answered ' + response.statusCode + '.');
        }
      });
    });
  request.on('error', (error) => answer('The model server was not reached: ' + error.message));
  request.end(body);
});
)";

// The move's road past a run that ended without its stop: the program, with the scripted
// model server as its model's, and the worker's box on the host, the case's stored chat, and
// the road itself up to that end.
class MoveHostRestartFixture : public MoveHostPhoneFixture {
protected:
    [[nodiscard]] QList<std::pair<QString, QByteArray>> basePrograms() const override
    {
        return {{QStringLiteral("/usr/bin/claude"), QByteArray(kTunnelledClaude)}};
    }

    std::unique_ptr<Program> startWithModel()
    {
        QProcessEnvironment environment = programEnvironment();
        environment.insert(QStringLiteral("ANTHROPIC_BASE_URL"), model.url().toString());
        return std::make_unique<Program>(
            environment, namespaced(QStringLiteral(QUILLMAR_COMPANION_PROGRAM), {QStringLiteral("--headless"), QStringLiteral("--pair")}),
            QStringLiteral("unshare"));
    }

    // The requests the model server had whose body holds `text`.
    [[nodiscard]] qsizetype modelRequestsHolding(const QString& text) const
    {
        const QList<quillmar::testing::RecordedRequest> requests = model.requests("/v1/messages");
        return std::count_if(requests.cbegin(), requests.cend(), [&](const quillmar::testing::RecordedRequest& request) {
            return request.body.contains(text.toUtf8());
        });
    }

    // Reads the phone's payloads until `done` holds or `limit` passes.
    static bool awaitUntil(quillmar::testing::PhonePairing& phone, std::chrono::seconds limit, const std::function<bool()>& done)
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!done() && std::chrono::steady_clock::now() < deadline)
            (void)phone.nextOpened();
        return done();
    }

    // The container's id on the host; empty when there is none.
    [[nodiscard]] QString containerID() const
    {
        const auto [code, id] = podmanOutput({QStringLiteral("inspect"), QStringLiteral("--format"), QStringLiteral("{{.Id}}"), m_name});
        return code == 0 ? id.trimmed() : QString();
    }

    // The worker's stored chat, oldest first.
    [[nodiscard]] QList<ChatMessage> storedChat(const SeededCase& seeded) const
    {
        const std::shared_ptr<sessions::SessionManager> manager = quillmar::tests::runTask(
            sessions::SessionManager::open(seeded.sessionsFile, seeded.identity.identity.machineID));
        QList<ChatMessage> messages = quillmar::tests::runTask(manager->workerMessages(seeded.worker.id, 200));
        std::stable_sort(messages.begin(), messages.end(),
                         [](const ChatMessage& a, const ChatMessage& b) { return a.sentAt < b.sentAt; });
        return messages;
    }

    // The case moved to the host by a paired phone, its worker there answering `first`
    // through its tunnel, then the run ended without its stop (its box left running there,
    // cut off), and the step `stepName` its worker was taking then, stored as running; the
    // step's id in `step`.
    void moveAnswerAndCutOff(const SeededCase& seeded, const QString& first, const QString& stepName, WorkTaskID& step)
    {
        {
            quillmar::testing::PhonePairing phone(SystemClock::shared(), QStringLiteral("Pocket phone"));
            PairingRun running = launchWithPairingLink(startWithModel());
            ASSERT_TRUE(running.program && running.port != 0);
            ASSERT_TRUE(phone.connectTo(running.payload));
            ASSERT_TRUE(phone.pair(running.payload, false));
            send(phone, seeded.session, SessionCommandAction::MoveSession{kHostName});
            QStringList stages;
            const std::optional<RegistrySnapshot> moved = awaitSnapshot(
                phone, seeded.session, std::chrono::seconds(150), stages, [&](const RegistrySnapshot& snapshot) {
                    const std::optional<MoveSummary> summary = summaryOf(snapshot, seeded.session);
                    return summary && summary->isFinished();
                });
            ASSERT_TRUE(moved && summaryOf(*moved, seeded.session)->stage == MoveStage::moved)
                << "stages " << stages.join(u' ').toStdString() << "; the program said "
                << running.program->errors().toStdString();
            ASSERT_TRUE(awaitWorkerNamed(phone, seeded.worker.name, [](const Worker& listed) {
                return listed.status != WorkerStatus::offline && listed.runtimeHostID();
            }, milliseconds(120'000))) << running.program->errors().toStdString();
            sayTo(phone, seeded.worker.id, first);
            ASSERT_TRUE(awaitUntil(phone, std::chrono::seconds(120), [&] {
                // Stored as the user's, not only answered: the move's brief may be answered first.
                const QList<ChatMessage> chat = storedChat(seeded);
                return modelRequestsHolding(first) > 0
                       && std::any_of(chat.begin(), chat.end(), [&](const ChatMessage& message) {
                              const auto* said = std::get_if<ChatMessage::Body::Text>(&message.body.value);
                              return message.author.isUser() && said && said->text == first;
                          });
            })) << running.program->errors().toStdString();
            running.program->signal(SIGKILL);
            running.program->waitForExit(milliseconds(120000));
        }
        ASSERT_FALSE(containerID().isEmpty());
        const std::shared_ptr<sessions::SessionManager> manager = quillmar::tests::runTask(
            sessions::SessionManager::open(seeded.sessionsFile, seeded.identity.identity.machineID));
        const std::optional<WorkTask> made = manager->createTask(
            WorkTaskID::random(), seeded.session, std::nullopt, stepName, std::nullopt, {}, JobExecutor::agent(),
            WorkTaskStatus::running, std::nullopt, std::nullopt, std::nullopt, SystemClock::shared().now());
        ASSERT_TRUE(made);
        step = made->id;
        manager->updateTask(step, SystemClock::shared().now(), [&](WorkTask& task) { task.workerID = seeded.worker.id; });
        ASSERT_EQ(quillmar::tests::runTask(manager->flushPending()), 0);
    }

    quillmar::testing::ScriptedModelServer model;
};

} // namespace quillmar::companion::tests
