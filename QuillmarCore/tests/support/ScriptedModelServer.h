#pragma once
// A model provider on 127.0.0.1 for the agent programs and the model clients under test: it
// answers the Anthropic Messages, OpenAI Responses, OpenAI Chat Completions and Gemini
// wire APIs with scripted turns, and records every request it receives.
//
// The script is a list of rules rather than a fixed sequence, because programs make side
// requests (token counts, titles, classifiers): each request takes the first rule that
// matches it, else the default answer. A rule may call the shell tool: the server finds it
// in the request's tool list ("Bash", "bash", "run_shell_command", "exec_command", "shell"; the
// first of them in the request's own order) and
// shapes the arguments from that tool's schema ("cmd" or "command", a string or a list).
// A request that offers no shell tool is answered with the rule's text alone.
//
// Rules answer the generating routes; token counts and the model list are answered plainly.
// Routes (any query string is ignored):
//   POST /v1/messages, /v1/messages/count_tokens                       Anthropic
//   POST /v1/responses                                                 OpenAI Responses
//   POST /v1/chat/completions, GET /v1/models                          OpenAI Chat
//   POST /v1beta/models/{model}:streamGenerateContent, :generateContent, :countTokens
// A body that is not JSON gets 400 and an unknown route 404 naming it, both recorded.
//
// Thread: the server runs on a thread of its own, so a test may block on a child process;
// every member may be called from any thread.

#include "QuillmarCore/tests/support/ScriptedHttpServer.h"

#include <QJsonObject>
#include <QString>
#include <QUrl>

#include <chrono>
#include <memory>
#include <optional>

namespace quillmar::testing {

// How a turn goes wrong on purpose.
struct ModelFault {
    enum class Kind {
        // `status` with `body` as JSON, and "retry-after" when set.
        status,
        // A streamed answer dropped in the middle of an event.
        cutStream,
        // A streamed answer written in pieces of `pieceBytes`, `pause` before each.
        slowChunks,
    };

    Kind kind = Kind::status;
    int status = 500;
    QJsonObject body;
    std::optional<int> retryAfterSeconds;
    qsizetype pieceBytes = 7;
    std::chrono::milliseconds pause{20};

    [[nodiscard]] static ModelFault httpStatus(int status, QJsonObject body, std::optional<int> retryAfterSeconds = {});
    [[nodiscard]] static ModelFault cut();
    [[nodiscard]] static ModelFault slow(qsizetype pieceBytes, std::chrono::milliseconds pause);
};

// The usage block of a scripted Anthropic reply, in place of counts made from the sizes.
struct ModelUsage {
    int inputTokens = 0;
    int outputTokens = 0;
    int cacheReadTokens = 0;
    int cacheCreationTokens = 0;
};

struct ModelRule {
    enum class ToolResult { any, absent, present };

    // Matches when the latest user text holds this (empty: any text).
    QString userTextHolds;
    // Whether a tool result follows that user text.
    ToolResult toolResult = ToolResult::any;
    // Only for this many requests; unlimited when not set.
    std::optional<int> times;

    // The answer: this text, then a call of the shell tool with this command when set.
    QString text;
    std::optional<QString> shellCommand;
    // Or a call of the tool of this name, as the request names it, with these arguments.
    std::optional<QString> toolName;
    QJsonObject toolArguments;
    std::optional<ModelFault> fault;
    // The usage the Anthropic reply reports.
    std::optional<ModelUsage> usage;
};

class ScriptedModelServer {
public:
    ScriptedModelServer();
    ~ScriptedModelServer();
    ScriptedModelServer(const ScriptedModelServer&) = delete;
    ScriptedModelServer& operator=(const ScriptedModelServer&) = delete;

    // Listens on 127.0.0.1, port 0, on the server's thread; the port.
    quint16 start();
    [[nodiscard]] quint16 port() const;
    // "http://127.0.0.1:PORT" followed by `path`.
    [[nodiscard]] QUrl url(const QString& path = {}) const;

    void addRule(ModelRule rule);
    // A turn of one shell call: for a prompt holding `asked`, first `callText` with a call of
    // `command`; once its result is back, `finalText`.
    void addShellCallTurn(const QString& asked, const QString& command, const QString& callText,
                          const QString& finalText);
    // The answer when no rule matches; "OK" unless set.
    void setDefaultText(const QString& text);

    [[nodiscard]] QList<RecordedRequest> requests() const;
    // Requests whose target, query removed, is `path`.
    [[nodiscard]] QList<RecordedRequest> requests(const QByteArray& path) const;
    // The Anthropic Messages requests that generate (token counts left out) whose body holds
    // `text`, of the requests from the `from`th on.
    [[nodiscard]] QList<RecordedRequest> messagesHolding(QByteArrayView text, qsizetype from = 0) const;
    // The values of the header `name` the requests from the `from`th on carried, one for each
    // request that carried it, in order.
    [[nodiscard]] QList<QByteArray> headerValues(QByteArrayView name, qsizetype from = 0) const;

private:
    class State;
    std::shared_ptr<State> m_state;
};

// A port of 127.0.0.1 that refuses every connection and that no other server may take while
// this lives: a socket bound to it that does not listen. A server stopped to stand for a model
// server that cannot be reached frees its port, and the next server a parallel test starts on
// port 0 may be given it and answer the agent in its place.
class RefusingPort {
public:
    explicit RefusingPort(quint16 port);
    ~RefusingPort();
    RefusingPort(const RefusingPort&) = delete;
    RefusingPort& operator=(const RefusingPort&) = delete;

    // Whether the port could be bound (another program may have taken it first).
    [[nodiscard]] bool held() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};

} // namespace quillmar::testing
