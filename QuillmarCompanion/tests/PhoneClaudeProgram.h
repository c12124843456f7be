#pragma once
// The real program in a private home for a paired phone that starts claude workers on this
// computer: the pinned claude against the scripted model server, a git identity and a policy
// file without rules (the built-in rules decide), and the phone's side of the link: payloads
// sent, and what it is sent followed while every approval card is approved.

#include "CompanionProgram.h"
#include "PhoneAgentProgram.h"

#include "QuillmarCore/SessionStore/SessionStore.h"
#include "QuillmarCore/tests/agents/AgentRun.h"
#include "QuillmarCore/tests/support/ScriptedModelServer.h"
#include "QuillmarNetworking/tests/support/OwnedWait.h"
#include "QuillmarNetworking/tests/support/PhonePairing.h"

#include "models/Foundation/Clock.h"

#include "PrivateKeyring.h"

#include <functional>

namespace quillmar::companion::tests {

class PhoneClaudeProgramTest : public quillmar::tests::PrivateKeyringTest {
protected:
    // A send's ceiling, which only ends a hung test.
    static constexpr milliseconds kSendWait{60'000};
    static constexpr milliseconds kTurnWait{60'000};

    void SetUp() override
    {
        using quillmar::testing::AgentProgram;
        ASSERT_TRUE(QFileInfo(quillmar::testing::agentProgramPath(AgentProgram::claude)).isExecutable())
            << "the pinned claude is not installed";
        server.start();
        agents.emplace(AgentProgram::claude, server);
        tests::writeFile(home.path(QStringLiteral("home/.gitconfig")),
                         "[user]\n\tname = Test Person\n\temail = person@example.invalid\n");
        const QString policyFile = home.path(QStringLiteral("home/.quillmar/policy.md"));
        tests::writeFile(policyFile, "## Quillmar Policy\n");
        QFile::setPermissions(QFileInfo(policyFile).absolutePath(),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QFile::setPermissions(policyFile, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }

    [[nodiscard]] QProcessEnvironment hostEnvironment() const
    {
        QProcessEnvironment environment = agentProgramEnvironment(home, {&*agents});
        // The runtime's own lines, for the record when a wait runs out.
        environment.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("com.quillmar.companion.runtime.info=true"));
        return environment;
    }

    void send(quillmar::testing::PhonePairing& phone, Payload payload) { sendSealed(phone, std::move(payload), kSendWait); }

    // Reads what the phone is sent until `done` holds, approving every card that comes; false
    // when the link ends or `limit` passes first.
    bool follow(quillmar::testing::PhonePairing& phone, const std::function<bool(const Payload*)>& done,
                milliseconds limit = kTurnWait)
    {
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < limit.count()) {
            const std::optional<Payload> payload = phone.nextOpened();
            if (payload) {
                if (const auto* request = payload->as<Payload::ApprovalRequestCase>()) {
                    ApprovalDecision decision;
                    decision.requestID = request->_0.id;
                    decision.verdict = ApprovalDecision::Verdict::approve;
                    decision.decidedBy = phone.id();
                    decision.decidedAt = SystemClock::shared().now();
                    send(phone, Payload::ApprovalDecisionCase{decision});
                }
            }
            if (done(payload ? &*payload : nullptr))
                return true;
            if (!payload && phone.peer().state() != quillmar::testing::PhonePeer::State::connected)
                return false;
        }
        return false;
    }

    // The case's tasks as the stopped program left them.
    [[nodiscard]] QList<WorkTask> storedTasks(const WorkSessionID& session) const
    {
        const sessionstore::SessionStore store = quillmar::tests::runTask(
            sessionstore::SessionStore::open(home.dataFolder() + QStringLiteral("/sessions.sqlite"), QUuid::createUuid()));
        QList<WorkTask> tasks = quillmar::tests::runTask(store.sessionTasks(session));
        store.close();
        return tasks;
    }

    ProgramHome home;
    quillmar::testing::ScriptedModelServer server;
    std::optional<quillmar::testing::AgentRun> agents;
};

} // namespace quillmar::companion::tests
