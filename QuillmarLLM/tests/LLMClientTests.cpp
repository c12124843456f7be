#include "QuillmarLLM/LLMClient.h"
#include "QuillmarLLM/LLMError.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

#include <QCoroTimer>

#include <chrono>

using namespace quillmar;
using namespace quillmar::llm;
using namespace std::chrono_literals;

namespace llm_client_tests {

// Writes each piece after one turn of the event loop, then fails when a failure is given.
// Notes in `log` where it stopped.
QCoro::Task<> playPieces(async::StreamWriter<QString>& out, QStringList pieces, std::optional<LLMError> failure,
                         QStringList* log)
{
    for (const QString& piece : pieces) {
        co_await QCoro::sleepFor(0ms);
        if (out.isCancelled()) {
            *log << u"stopped before " + piece;
            co_return;
        }
        out.yield(piece);
    }
    if (failure)
        throw *failure;
    *log << QStringLiteral("finished");
}

// A client whose every reply is the same script.
class ScriptedClient : public LLMClient {
public:
    ScriptedClient(QStringList pieces, std::optional<LLMError> failure, QStringList* log)
        : m_pieces(std::move(pieces)), m_failure(std::move(failure)), m_log(log)
    {
    }

    TextStream stream(const QList<LLMMessage>& messages, const QString& model) const override
    {
        *m_log << u"stream " + model + u" " + QString::number(messages.size());
        return produceStream<QString>(&playPieces, m_pieces, m_failure, m_log);
    }

private:
    QStringList m_pieces;
    std::optional<LLMError> m_failure;
    QStringList* m_log;
};

// The reply text, or the sentence of the failure.
QCoro::Task<QString> reply(const LLMClient& client, async::CancellationToken cancellation = {})
{
    QList<LLMMessage> messages;
    messages.append(LLMMessage{LLMRole::user, QStringLiteral("hi"), {}, {}, std::nullopt});
    try {
        co_return co_await client.completeByStreaming(messages, QStringLiteral("m1"), cancellation);
    } catch (const LLMError& error) {
        co_return u"failed: " + error.errorDescription();
    }
}

} // namespace llm_client_tests

using namespace llm_client_tests;

TEST(LLMClient, CompleteByStreamingJoinsThePieces)
{
    QStringList log;
    const ScriptedClient client({QStringLiteral("Hel"), QStringLiteral("lo")}, std::nullopt, &log);
    EXPECT_EQ(QCoro::waitFor(reply(client)), QStringLiteral("Hello"));
    const ScriptedClient silent({}, std::nullopt, &log);
    EXPECT_EQ(QCoro::waitFor(reply(silent)), QString());
    EXPECT_EQ(log, QStringList({QStringLiteral("stream m1 1"), QStringLiteral("finished"), QStringLiteral("stream m1 1"),
                                QStringLiteral("finished")}));
}

TEST(LLMClient, CompleteByStreamingRaisesTheStreamsFailure)
{
    QStringList log;
    const ScriptedClient client({QStringLiteral("partial")}, LLMError::http(503, QStringLiteral("busy")), &log);
    EXPECT_EQ(QCoro::waitFor(reply(client)), QStringLiteral("failed: Provider error (503): busy"));
}

TEST(LLMClient, CancellingTheCallerStopsTheStream)
{
    QStringList log;
    const ScriptedClient client({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("d")},
                                std::nullopt, &log);
    async::CancellationSource caller;
    QTimer::singleShot(0, [caller] { caller.cancel(); });
    EXPECT_EQ(QCoro::waitFor(reply(client, caller.token())), QStringLiteral("failed: Request cancelled."));
    QCoro::waitFor(QCoro::sleepFor(0ms));
    QCoro::waitFor(QCoro::sleepFor(0ms));
    ASSERT_EQ(log.size(), 2);
    EXPECT_TRUE(log.at(1).startsWith(QStringLiteral("stopped before "))) << log.at(1).toStdString();
}
