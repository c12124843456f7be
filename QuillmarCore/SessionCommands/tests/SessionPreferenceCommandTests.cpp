/*
 * Checks commands that store a session's preferences as metadata strings, and the command that
 * marks chat messages portable or not. The preference tests compare metadata after the command,
 * including keys that must disappear, together with the recorded notifications. The portability
 * tests first record messages in worker conversations, then check which message ids the
 * notification names and what flag each stored message ends up with.
 */
#include "SessionCommandFixture.h"

#include "models/Coding/Uuid.h"

namespace quillmar::sessioncommands::tests {
namespace {

class SessionPreferenceCommandTest : public SessionCommandTest {
protected:
    // Absent metadata reads as an empty map, so a session without any can be compared with an
    // expected {}.
    StringMap storedMetadata() { return storedSession(sessionID)->metadata.value_or(StringMap()); }
};

TEST_F(SessionPreferenceCommandTest, HandoffPolicyWritesItsThreeKeys)
{
    struct Case {
        const char* what;
        A::SetHandoffPolicy policy;
        StringMap metadata;
    };
    // Fallbacks are joined with a bare comma and not trimmed: "agent one" and " b" give "agent
    // one, b", where the space belongs to the second entry. An off mode, an empty list and a false
    // return flag each leave their key out.
    const std::vector<Case> cases = {
        {"auto with fallbacks as sent",
         {QStringLiteral("auto"), {QStringLiteral("agent one"), QStringLiteral(" b")}, true},
         {{QStringLiteral("handoff.mode"), QStringLiteral("auto")},
          {QStringLiteral("handoff.fallback"), QStringLiteral("agent one, b")},
          {QStringLiteral("handoff.return"), QStringLiteral("1")}}},
        // The mode matches exactly: "Ask" is no mode, so off.
        {"capitalised ask", {QStringLiteral("Ask"), {QStringLiteral("codex")}, false},
         {{QStringLiteral("handoff.fallback"), QStringLiteral("codex")}}},
        {"off and empty", {QStringLiteral("off"), {}, false}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Starts each case with a mode present, so the cases without one prove that the key is
        // removed. Keys from the case before also remain: the second case must clear the
        // handoff.return that the first one wrote.
        manager().setSessionMetadata(QStringLiteral("handoff.mode"), QStringLiteral("ask"), sessionID, kStart);
        calls().clear();
        EXPECT_EQ(run(c.policy), Outcome::handled());
        EXPECT_EQ(storedMetadata(), c.metadata);
        EXPECT_EQ(storedSession(sessionID)->updatedAt, kNow);
        EXPECT_EQ(calls(), QStringList{QStringLiteral("sessionsDidChange")});
    }

    calls().clear();
    run(A::SetHandoffPolicy{QStringLiteral("ask"), {}, false}, {}, WorkSessionID::random());
    EXPECT_EQ(calls(), QStringList());
}

TEST_F(SessionPreferenceCommandTest, MemoryPreferenceIsStoredAsSent)
{
    // Neither trimmed nor lowercased: the spaces and the capital letter survive.
    run(A::SetMemoryPreference{QStringLiteral(" Everything ")});
    EXPECT_EQ(storedMetadata(), (StringMap{{QStringLiteral("memory"), QStringLiteral(" Everything ")}}));
    EXPECT_EQ(calls(), QStringList{QStringLiteral("sessionsDidChange")});
}

TEST_F(SessionPreferenceCommandTest, SharedContextKeepsFiveRealEntries)
{
    // Entries are trimmed first; then the blank one, "own-solution" and the second alpha drop out.
    // Six remain, and zeta, the sixth, is cut.
    run(A::SetSharedContext{{QStringLiteral(" alpha "), QStringLiteral("  "), QStringLiteral("own-solution"),
                             QStringLiteral("beta"), QStringLiteral("alpha"), QStringLiteral("gamma\n"),
                             QStringLiteral("delta"), QStringLiteral("epsilon"), QStringLiteral("zeta")}});
    EXPECT_EQ(storedMetadata().value(QStringLiteral("knowledge.alsoKnows")),
              QStringLiteral("alpha,beta,gamma,delta,epsilon"));
    EXPECT_EQ(calls(), QStringList({QStringLiteral("sharedContextDidChange(S)"), QStringLiteral("sessionsDidChange")}));

    calls().clear();
    // When no entry survives, the key is removed instead of being stored empty, and both
    // notifications still go out.
    run(A::SetSharedContext{{QStringLiteral(" "), QStringLiteral("\n")}});
    EXPECT_FALSE(storedMetadata().contains(QStringLiteral("knowledge.alsoKnows")));
    EXPECT_EQ(calls(), QStringList({QStringLiteral("sharedContextDidChange(S)"), QStringLiteral("sessionsDidChange")}));
}

class MessagePortabilityTest : public SessionPreferenceCommandTest {
protected:
    // Records one message in the conversation of the given worker and registers `shown` as its
    // label in the recorded calls. `second` is the offset from kStart that puts messages in order.
    ChatMessage record(const char* shown, bool fromUser, double second, const WorkerID& worker)
    {
        ChatMessage m;
        m.id = randomUuid();
        m.conversationID = worker.rawValue();
        m.author = fromUser ? ChatMessage::Author::user(owner) : ChatMessage::Author::worker(worker);
        m.body = ChatMessage::Body::text(QStringLiteral("message"));
        m.sentAt = kStart.addingSeconds(second);
        manager().recordMessage(m, sessionID, worker);
        recorder->names.insert(m.id, QString::fromLatin1(shown));
        return m;
    }

    // A message that is not found adds a failure of its own, since the false returned here would
    // otherwise satisfy an EXPECT_FALSE.
    bool storedPortable(const QUuid& id)
    {
        for (const ChatMessage& m : quillmar::tests::runTask(manager().sessionMessages(sessionID, 5000)))
            if (m.id == id)
                return m.isPortable();
        ADD_FAILURE() << "message not stored";
        return false;
    }
};

TEST_F(MessagePortabilityTest, ChangesTheWholeExchangeOfAUserMessage)
{
    const ChatMessage question = record("M1", true, 1, worker1);
    const ChatMessage reply1 = record("M2", false, 2, worker1);
    const ChatMessage reply2 = record("M3", false, 3, worker1);
    const ChatMessage next = record("M4", true, 4, worker1);

    // The exchange runs from the user's question up to the next user message: M1 takes M2 and M3
    // with it and stops before M4.
    EXPECT_EQ(run(A::MarkMessagePortable{question.id, false}), Outcome::handled());
    EXPECT_EQ(calls(), QStringList{QStringLiteral("messagesDidChangePortability(M1 M2 M3, false)")});
    for (const ChatMessage& m : {question, reply1, reply2})
        EXPECT_FALSE(storedPortable(m.id));
    EXPECT_TRUE(storedPortable(next.id));

    calls().clear();
    // Marking a reply changes that reply alone, so M2 keeps the flag it got from the question.
    run(A::MarkMessagePortable{reply2.id, true});
    EXPECT_EQ(calls(), QStringList{QStringLiteral("messagesDidChangePortability(M3, true)")});
    EXPECT_TRUE(storedPortable(reply2.id));
    EXPECT_FALSE(storedPortable(reply1.id));

    // Another session's command does not reach this conversation.
    calls().clear();
    run(A::MarkMessagePortable{question.id, true}, {}, otherSessionID);
    EXPECT_EQ(calls(), QStringList());
}

TEST_F(MessagePortabilityTest, LeavesMessagesOlderThanTheNewestWindowAlone)
{
    // Spreading the newer messages over three conversations shows that the window counts the
    // session's messages together. The oldest message's own conversation holds only about a third
    // of them.
    const QList<WorkerID> workers = {worker1, worker2, WorkerID::random()};
    const ChatMessage oldest = record("Old", true, 0, workers[0]);
    // Exactly kExchangeWindow newer messages are recorded, which puts the oldest one just outside
    // the window.
    for (int i = 1; i <= sessions::SessionManager::kExchangeWindow; ++i)
        record("Newer", false, i, workers[i % 3]);
    EXPECT_EQ(run(A::MarkMessagePortable{oldest.id, false}), Outcome::handled());
    EXPECT_EQ(calls(), QStringList());
    EXPECT_TRUE(storedPortable(oldest.id));
}

} // namespace
} // namespace quillmar::sessioncommands::tests
