#pragma once
// Shared by the stream translators' tests: one worker, task and time for every line, the run
// of lines through a translator, and the checks that every translator's chat messages and
// approval requests belong to that worker, task and time.

#include "adapters/Framework/TranslatorOutput.h"
#include "models/Approvals/ApprovalRequest.h"
#include "models/Coding/Coding.h"
#include "models/Foundation/Date.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QList>

namespace quillmar::tests::translation {

inline const WorkerID kWorker(QUuid(QStringLiteral("{0a0b0c0d-1111-4222-8333-444455556666}")));
inline const TaskID kTask(QUuid(QStringLiteral("{99999999-1111-4222-8333-444455556666}")));
inline const Date kNow = Date::fromUnixSeconds(1'750'000'000.0);
inline const adapters::TranslationContext kContext{kWorker, kTask};

// The outputs of the lines, in order, with `state` carried from line to line.
template <typename Translator>
[[nodiscard]] QList<typename Translator::Output> translateAll(const QList<QByteArray>& lines,
                                                              typename Translator::SessionState& state)
{
    QList<typename Translator::Output> outputs;
    for (const QByteArray& line : lines)
        outputs += Translator::translate(QByteArrayView(line), kContext, state, kNow);
    return outputs;
}

// "event " and the kind's JSON.
[[nodiscard]] inline QString describeEvent(const WorkerEventKind& kind)
{
    return QStringLiteral("event ") + QString::fromUtf8(encodeJson(kind));
}

// A chat message from the worker, sent now.
inline void expectWorkerMessage(const ChatMessage& message)
{
    EXPECT_EQ(message.conversationID, kWorker.rawValue());
    EXPECT_EQ(message.author, ChatMessage::Author::worker(kWorker));
    EXPECT_EQ(message.sentAt, kNow);
}

// A request of the worker's task, made now, with no biometrics, expiry or concern.
inline void expectTaskRequest(const ApprovalRequest& request)
{
    EXPECT_EQ(request.workerID, kWorker);
    EXPECT_EQ(request.taskID, kTask);
    EXPECT_EQ(request.createdAt, kNow);
    EXPECT_FALSE(request.requiresBiometrics || request.expiresAt || request.concern);
}

} // namespace quillmar::tests::translation
