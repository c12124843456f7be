#pragma once
// A Corrandel server for tests: a real Unix-socket listener on a thread of its own that
// answers every query and command of the wire, lists the panes and workspaces it is given
// and answers their process and text queries (requests for other panes are refused), keeps
// what it is asked to change (a created workspace with its active tab; a layout's pane, in
// place of a tab's panes or in a new tab, whose process record shows the layout's command
// in the foreground; a closed pane removed), answers
// "events.subscribe" with "ok" and then scripted event lines, reports a settable protocol
// version, logs every request line, and plays scripted faults, slow answers and replaced
// answers per method. Never shipped.
//
// With real panes, a layout's pane runs its command (with its environment, in its folder) in
// a pseudo-terminal of its own: its process record is the terminal's foreground group read
// from /proc, its text the screen libvterm keeps from its output, closing it hangs the
// terminal up, and its program's end closes it; subscribers hear "pane_created",
// "pane_exited" and "pane_closed". The terminal program the server writes into a test home
// (`installTerminalProgram`) attaches to such a pane through the socket and relays its
// output frames and control lines as the real one does.

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>

namespace quillmar::corrandel::tests {

class FakeCorrandelServer {
public:
    enum class Fault {
        none,
        // The connection is closed when a request arrives.
        closeUnanswered,
        // A line of 1,000 characters that is not JSON instead of the reply.
        nonReplyLine,
        // A pane event line before the reply.
        eventFirst,
        // Nothing is answered; the connection stays open.
        silence,
        // 5 MiB without a line feed instead of the reply.
        oversizedLine,
        // The reply without its line feed, then the connection is closed.
        unterminatedReply,
        // The reply and a second line in one write.
        twoReplies,
    };

    // Listens at `socketPath` (its folders are made); `isListening` says whether it does.
    explicit FakeCorrandelServer(const QString& socketPath);
    // Stops, closes every connection and removes the socket file.
    ~FakeCorrandelServer();
    FakeCorrandelServer(const FakeCorrandelServer&) = delete;
    FakeCorrandelServer& operator=(const FakeCorrandelServer&) = delete;

    [[nodiscard]] bool isListening() const;
    [[nodiscard]] const QString& path() const;

    void setProtocolVersion(qint64 version);
    void setFault(Fault fault);
    // What a subscription gets after its "ok"; with `closeAfter`, the connection ends then.
    void setSubscriptionEvents(QList<QByteArray> lines, bool closeAfter = false);
    // Writes lines (each ending in a line feed) to every subscribed connection.
    void pushEvents(const QByteArray& lines);

    // The pane records (as the server writes them) that "pane.list" answers with, those of
    // the request's "workspace_id" when it names one.
    void setPanes(QList<QJsonObject> panes);
    // The panes as they are now, those created by layouts included.
    [[nodiscard]] QList<QJsonObject> panes() const;
    // The workspace records "workspace.list" answers with; created ones are appended
    // ("w<N>" with the active tab "t-w<N>").
    void setWorkspaces(QList<QJsonObject> workspaces);
    // The "process_info" body that "pane.process_info" answers with for this pane.
    void setProcessInfo(const QString& paneID, QJsonObject info);
    // The "read" body that "pane.read" answers with for this pane.
    void setPaneText(const QString& paneID, QJsonObject text);
    // Every request of `method` is answered with this result object (its "type" included),
    // or with this error.
    void setResult(const QString& method, QJsonObject result);
    void setError(const QString& method, const QString& code, const QString& message);
    // The first `answered` requests of `method` from now on get their answers after `delay`;
    // later ones get none (their connections stay open).
    void setSlowAnswers(const QString& method, std::chrono::milliseconds delay, int answered);

    // Layouts' panes run their commands from now on.
    void setRealPanes(bool real);
    // A real pane outside any layout (one to adopt), with this record (its "pane_id" set).
    // False when its command could not be started.
    bool addRealPane(QJsonObject record, const QStringList& command, const QMap<QString, QString>& environment = {},
                     const QString& cwd = {});
    // The process id of a real pane's program; 0 when there is no such pane.
    [[nodiscard]] qint64 panePid(const QString& paneID) const;
    // The number of terminal programs attached now.
    [[nodiscard]] int attachedTerminals() const;
    // Writes the terminal program (python3) to `home`/.local/bin/corrandel and returns its
    // path; it reaches this server whatever session it is given.
    [[nodiscard]] QString installTerminalProgram(const QString& home) const;

    // Every request line received, in order, without its line feed.
    [[nodiscard]] QList<QByteArray> requests() const;
    [[nodiscard]] int acceptedConnections() const;
    [[nodiscard]] int openConnections() const;
    [[nodiscard]] int subscribedConnections() const;
    // Waits (up to `limit`) until the condition holds; false when it never did.
    bool waitForRequests(int count, std::chrono::milliseconds limit) const;
    bool waitForOpenConnections(int count, std::chrono::milliseconds limit) const;
    bool waitForSubscriptions(int count, std::chrono::milliseconds limit) const;

    class State;

private:
    std::shared_ptr<State> m_state;
};

} // namespace quillmar::corrandel::tests
