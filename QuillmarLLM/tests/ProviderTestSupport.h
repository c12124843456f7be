#pragma once
// What the provider clients' tests share: reading a stream to its end (every value, text
// pieces as text events, the failure that ended it, optionally stopping after some values),
// and the JSON body of a request the scripted server recorded.

#include "QuillmarLLM/LLMError.h"
#include "QuillmarLLM/LLMMessage.h"
#include "QuillmarLLM/Usage.h"
#include "QuillmarLLM/LLMStreamEvent.h"

#include "QuillmarCore/Async/Stream.h"
#include "QuillmarCore/tests/support/ScriptedHttpServer.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>
#include <qcorotask.h>

#include <functional>

#include <initializer_list>
#include <optional>
#include <type_traits>

namespace quillmar::tests {

struct CollectedStream {
    QList<llm::LLMStreamEvent> events;
    std::optional<llm::LLMErrorCode> error;
    std::optional<llm::LLMError> llmError;
    // Any other failure's message.
    std::optional<QString> otherFailure;
};

// How a consumer stops listening after `stopAfter` values.
enum class StopBy {
    // `cancel()`, then reading on to the cancellation failure.
    cancelling,
    // Dropping the stream.
    dropping,
};

template <typename T>
QCoro::Task<CollectedStream> collect(async::Stream<T> stream, int stopAfter = -1, StopBy stop = StopBy::cancelling)
{
    CollectedStream out;
    try {
        while (std::optional<T> value = co_await stream.next()) {
            if constexpr (std::is_same_v<T, QString>)
                out.events.append(llm::LLMStreamEvent::text(*value));
            else
                out.events.append(*value);
            if (out.events.size() != stopAfter)
                continue;
            if (stop == StopBy::dropping) {
                async::Stream<T> dropped = std::move(stream);
                co_return out;
            }
            stream.cancel();
        }
    } catch (const llm::LLMError& error) {
        out.error = error.code();
        out.llmError = error;
    } catch (const quillmar::Error& error) {
        out.otherFailure = error.message();
    }
    co_return out;
}

inline QList<llm::LLMStreamEvent> texts(std::initializer_list<const char*> pieces)
{
    QList<llm::LLMStreamEvent> out;
    for (const char* piece : pieces)
        out.append(llm::LLMStreamEvent::text(QString::fromUtf8(piece)));
    return out;
}

inline QJsonObject bodyOf(const testing::RecordedRequest& request)
{
    return QJsonDocument::fromJson(request.body).object();
}

// A client's test against a scripted server started for it, which answers `target` with
// the streams scripted, and the usages the client reported.
class ScriptedProviderTest : public ::testing::Test {
protected:
    explicit ScriptedProviderTest(QByteArray target) : m_target(std::move(target)) {}

    void SetUp() override { server.start(); }

    void scriptStream(QList<testing::ScriptedPiece> pieces)
    {
        server.script("POST", m_target, testing::ScriptedReply::sse(std::move(pieces)));
    }

    // Records each usage in `usages`.
    std::function<void(const llm::Usage&)> recordUsage()
    {
        return [this](const llm::Usage& usage) { usages.append(usage); };
    }

    static QList<llm::LLMMessage> hello()
    {
        return {llm::LLMMessage{llm::LLMRole::user, QStringLiteral("hello"), {}, {}, {}}};
    }

    testing::ScriptedHttpServer server;
    QList<llm::Usage> usages;

private:
    QByteArray m_target;
};

} // namespace quillmar::tests
