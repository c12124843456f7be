#pragma once
// The bridge program as a test's child: started with the arguments and environment a test
// gives, fed on its standard input, its two outputs collected; a tiny MCP server in Python
// that logs every line it receives, its arguments and its environment; and the companion's
// real bridge approval gateway whose owner answers, holds or stays silent per call.
//
// Thread: the test's main thread, which turns the event loop in every wait.

#include "adapters/Gateways/BridgeApprovalGateway.h"

#include <QJsonObject>
#include <QObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <functional>

namespace quillmar::bridgetests {

inline const QString kPeerToken = QStringLiteral("5A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D");
inline const QString kPython = QStringLiteral("/usr/bin/python3");

// A folder with the tiny server's script; its logs land there too.
class TinyServer {
public:
    TinyServer();
    [[nodiscard]] QString folder() const { return m_dir.path(); }
    // The server's command: python, the script, the log folder, then `options` ("--echo",
    // "--exit" N, "--stderr" TEXT).
    [[nodiscard]] QStringList command(const QStringList& options = {}) const;
    // Every line the server received, each with its line feed.
    [[nodiscard]] QList<QByteArray> received() const;
    [[nodiscard]] bool receivedLine(const QByteArray& line) const;
    [[nodiscard]] QJsonObject environment() const;
    [[nodiscard]] QStringList arguments() const;

private:
    QTemporaryDir m_dir;
};

// A small MCP server that reads its input as many real ones do, ending a line at a carriage
// return as well as at a line feed: Python's text stream (`io.TextIOWrapper`, universal
// newlines) or Node's `readline`. It answers every request with the method it ran and logs
// every line it read, as the message's method and id or as the unparsed text.
class SplittingServer {
public:
    enum class Reader { pythonText, nodeReadline };
    explicit SplittingServer(Reader reader);
    [[nodiscard]] QStringList command() const;
    // Each line read: {"method", "id"} of a message, or {"unparsed"}.
    [[nodiscard]] QList<QJsonObject> read() const;
    [[nodiscard]] static const char* name(Reader reader);

private:
    Reader m_reader;
    QTemporaryDir m_dir;
};

class BridgeChild {
public:
    BridgeChild();
    ~BridgeChild();
    void start(const QString& program, const QStringList& arguments, const QProcessEnvironment& environment);
    // The bridge with the options and the server command after "--".
    void start(const QStringList& options, const QStringList& server, const QProcessEnvironment& environment);
    void send(const QByteArray& bytes);
    void closeInput();
    // Until `condition` holds on what arrived (at most `ms`).
    bool waitFor(const std::function<bool()>& condition, int ms = 60000);
    bool waitForLines(int count, int ms = 60000);
    bool waitForExit(int ms = 60000);
    [[nodiscard]] QList<QByteArray> lines();
    [[nodiscard]] QByteArray output();
    [[nodiscard]] QByteArray errors();
    // The first line sent to the agent whose "id" equals `id`, parsed.
    [[nodiscard]] std::optional<QJsonObject> answer(const QJsonValue& id);
    [[nodiscard]] int exitCode() const { return m_process.exitCode(); }
    [[nodiscard]] QProcess& process() { return m_process; }

private:
    void pull();
    QProcess m_process;
    QByteArray m_out;
    QByteArray m_err;
};

// The environment the companion gives a wrapped server: this process's, with the token.
[[nodiscard]] QProcessEnvironment bridgeEnvironment(const QString& token = kPeerToken);

// The real gateway on 127.0.0.1. Its owner reads each call's arguments: "verdict" "reject"
// rejects, "hold" leaves it held, a number of milliseconds in "approveAfter" approves that
// late; everything else is approved at once.
class GatewayPeer {
public:
    GatewayPeer();
    // Owns the late answers' timers.
    QObject context;
    gateways::BridgeApprovalGateway gateway;
    QList<gateways::BridgeToolCall> calls;
    QList<gateways::BridgeApprovalGateway::Notice> notices;
    QString origin;
    // Replaces the owner's rule: return the verdict, or none to hold.
    std::function<std::optional<ApprovalDecision::Verdict>(const gateways::BridgeToolCall&)> rule;
};

// "--gateway" and "--worker-name" for `origin`.
[[nodiscard]] QStringList bridgeOptions(const QString& origin, const QStringList& more = {});

} // namespace quillmar::bridgetests
