// A move asked for by a paired phone through the real program with --headless --pair under
// the private keyring: the phone opens a case with its session commands and asks to move it
// to a runtime host this computer has never heard of. Nothing moves; the refusal reaches the
// phone as the note on the case's root task in the snapshot it is sent, and a second ask for
// the same case is refused the same way, not stacked on the first.

#include "PairingLaunch.h"

#include "QuillmarNetworking/tests/support/OwnedWait.h"
#include "QuillmarNetworking/tests/support/PhonePairing.h"

#include "models/Foundation/Clock.h"
#include "models/Sessions/Commands/SessionCommand.h"

#include "PrivateKeyring.h"

#include <QElapsedTimer>

#include <functional>

namespace quillmar::companion::tests {
namespace {
namespace moveprogram {

using namespace Qt::StringLiterals;
using quillmar::testing::PhonePairing;
using quillmar::testing::runOwned;

constexpr milliseconds kSendWait{10'000};
constexpr milliseconds kNoteWait{20'000};

class MoveProgram : public quillmar::tests::PrivateKeyringTest {
protected:
    void send(PhonePairing& phone, const WorkSessionID& session, SessionCommandAction action)
    {
        Payload payload = Payload::SessionCommandMessageCase{._0 = SessionCommand{.sessionID = session,
                                                                                 .action = std::move(action)}};
        runOwned(phone.peer().send(phone.sealer()->seal(std::move(payload)), phone.sealer()->suite()), kSendWait);
    }

    // The case's root task in the first snapshot whose root task `accept` takes, within the wait.
    static std::optional<WorkTask> awaitRoot(PhonePairing& phone, const WorkSessionID& session,
                                             const std::function<bool(const WorkTask&)>& accept)
    {
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < kNoteWait.count()) {
            const std::optional<Payload> payload = phone.nextOpened();
            const auto* snapshot = payload ? payload->as<Payload::SnapshotCase>() : nullptr;
            if (!payload && phone.peer().state() != quillmar::testing::PhonePeer::State::connected)
                return std::nullopt;
            if (!snapshot || !snapshot->_0.tasks)
                continue;
            for (const WorkTask& task : *snapshot->_0.tasks) {
                if (task.sessionID == session && !task.parentID && accept(task))
                    return task;
            }
        }
        return std::nullopt;
    }

    ProgramHome home;
};

TEST_F(MoveProgram, aMoveToAnUnknownHostIsRefusedAsTheCasesMoveNote)
{
    PhonePairing phone(SystemClock::shared(), u"Pocket phone"_s);
    PairingRun running = launchWithPairingLink(home);
    ASSERT_TRUE(running.program && running.port != 0);
    ASSERT_TRUE(phone.connectTo(running.payload));
    ASSERT_TRUE(phone.pair(running.payload, false));

    const WorkSessionID session = WorkSessionID::random();
    send(phone, session, SessionCommandAction::CreateSession{u"Quarterly report"_s});
    const std::optional<WorkTask> opened = awaitRoot(phone, session, [](const WorkTask&) { return true; });
    ASSERT_TRUE(opened) << running.program->errors().toStdString();
    EXPECT_FALSE(opened->error);

    const QString note = u"Move \u2014 This computer doesn't know a runtime host called \u201cnowhere\u201d. "
                         u"Add and verify it in Runtimes, then try the move again."_s;
    send(phone, session, SessionCommandAction::MoveSession{u"  nowhere "_s});
    const std::optional<WorkTask> refused =
        awaitRoot(phone, session, [](const WorkTask& task) { return task.error.has_value(); });
    ASSERT_TRUE(refused) << running.program->errors().toStdString();
    EXPECT_EQ(refused->error, note);
    EXPECT_EQ(refused->id, opened->id);
    EXPECT_EQ(refused->status, opened->status);

    // Another host's name replaces the note instead of adding to it.
    send(phone, session, SessionCommandAction::MoveSession{u"elsewhere"_s});
    const std::optional<WorkTask> again = awaitRoot(
        phone, session, [](const WorkTask& task) { return task.error && task.error->contains(u"elsewhere"); });
    ASSERT_TRUE(again) << running.program->errors().toStdString();
    EXPECT_EQ(again->error, QString(note).replace(u"nowhere"_s, u"elsewhere"_s));

    running.program->signal(SIGTERM);
    EXPECT_EQ(running.program->waitForExit(milliseconds(20000)), 0) << running.program->errors().toStdString();
}

} // namespace moveprogram
} // namespace
} // namespace quillmar::companion::tests
