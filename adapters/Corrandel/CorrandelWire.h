#pragma once
// The Corrandel terminal-session server's wire: one JSON object per line each way. The typed
// requests and the exact line each becomes, the typed replies and records, and how a reply
// line (or the whole output of a remote command) becomes a typed reply. No I/O, no state:
// usable from any thread at once.
//
// Replies are outside input. Decoding never throws (but `decodeOutput`'s two failures), and
// every text in a reply is the server's own: `DecodeFailure::start`, an `unmodelled` type,
// a failure's code and message and every record's strings. Whoever logs one passes it
// through `text::loggable`, never as it came.

#include "adapters/Corrandel/CorrandelSurface.h"

#include "models/Foundation/Error.h"

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>
#include <variant>

namespace quillmar::corrandel {

// Where a layout goes: into a workspace ("workspace_id") or in place of a tab ("tab_id").
struct CorrandelLayoutTarget {
    struct Workspace {
        QString workspaceID;
        friend bool operator==(const Workspace&, const Workspace&) = default;
    };
    struct ReplacingTab {
        QString tabID;
        friend bool operator==(const ReplacingTab&, const ReplacingTab&) = default;
    };
    std::variant<Workspace, ReplacingTab> value;

    [[nodiscard]] static CorrandelLayoutTarget workspace(const QString& id) { return {Workspace{id}}; }
    [[nodiscard]] static CorrandelLayoutTarget replacingTab(const QString& id) { return {ReplacingTab{id}}; }
    friend bool operator==(const CorrandelLayoutTarget&, const CorrandelLayoutTarget&) = default;
};

// The single pane of a layout.
struct CorrandelLayoutPane {
    QString label;
    QString cwd;
    QStringList command;
    QMap<QString, QString> env;
    friend bool operator==(const CorrandelLayoutPane&, const CorrandelLayoutPane&) = default;
};

// A request that changes the server.
struct CorrandelCommand {
    struct WorkspaceCreate {
        QString label;
        QString cwd;
        friend bool operator==(const WorkspaceCreate&, const WorkspaceCreate&) = default;
    };
    struct SendText {
        QString paneID;
        QString text;
        friend bool operator==(const SendText&, const SendText&) = default;
    };
    struct SendKeys {
        QString paneID;
        QStringList keys;
        friend bool operator==(const SendKeys&, const SendKeys&) = default;
    };
    struct ClosePane {
        QString paneID;
        friend bool operator==(const ClosePane&, const ClosePane&) = default;
    };
    struct LayoutApply {
        CorrandelLayoutTarget target;
        QString tabLabel;
        CorrandelLayoutPane pane;
        bool focus = false;
        friend bool operator==(const LayoutApply&, const LayoutApply&) = default;
    };
    struct ReportMetadata {
        CorrandelDisplayMetadata metadata;
        friend bool operator==(const ReportMetadata&, const ReportMetadata&) = default;
    };
    using Value = std::variant<WorkspaceCreate, SendText, SendKeys, ClosePane, LayoutApply, ReportMetadata>;
    Value value;

    [[nodiscard]] QString method() const;
    [[nodiscard]] QJsonObject params() const;
    friend bool operator==(const CorrandelCommand&, const CorrandelCommand&) = default;
};

// One parameter value of a query.
struct CorrandelParamValue {
    std::variant<QString, qint64, bool> value;

    [[nodiscard]] static CorrandelParamValue string(const QString& text) { return {text}; }
    [[nodiscard]] static CorrandelParamValue integer(qint64 number) { return {number}; }
    [[nodiscard]] static CorrandelParamValue boolean(bool flag) { return {flag}; }
    friend bool operator==(const CorrandelParamValue&, const CorrandelParamValue&) = default;
};

[[nodiscard]] size_t qHash(const CorrandelParamValue& param, size_t seed = 0);

// A read-only request.
struct CorrandelQuery {
    struct Ping {
        friend bool operator==(const Ping&, const Ping&) = default;
    };
    struct SessionSnapshot {
        friend bool operator==(const SessionSnapshot&, const SessionSnapshot&) = default;
    };
    struct WorkspaceList {
        friend bool operator==(const WorkspaceList&, const WorkspaceList&) = default;
    };
    struct PaneList {
        std::optional<QString> workspaceID;
        friend bool operator==(const PaneList&, const PaneList&) = default;
    };
    struct PaneProcessInfo {
        QString paneID;
        friend bool operator==(const PaneProcessInfo&, const PaneProcessInfo&) = default;
    };
    struct AgentList {
        friend bool operator==(const AgentList&, const AgentList&) = default;
    };
    struct PaneRead {
        QString paneID;
        std::optional<qint64> lines;
        friend bool operator==(const PaneRead&, const PaneRead&) = default;
    };
    using Value = std::variant<Ping, SessionSnapshot, WorkspaceList, PaneList, PaneProcessInfo, AgentList, PaneRead>;
    Value value;

    [[nodiscard]] QString method() const;
    [[nodiscard]] QMap<QString, CorrandelParamValue> params() const;
    friend bool operator==(const CorrandelQuery&, const CorrandelQuery&) = default;
};

[[nodiscard]] size_t qHash(const CorrandelQuery& query, size_t seed = 0);

// The two line builders. A line is UTF-8 and ends in one line feed.
struct CorrandelRequest {
    // Canonical JSON (compact, keys sorted at every level, "/" unescaped). A writer failure
    // sends the line with empty parameters rather than nothing.
    [[nodiscard]] static QByteArray commandLine(const CorrandelCommand& command, const QString& id);
    // Assembled by hand, parameters in code-point order of their keys.
    [[nodiscard]] static QByteArray queryLine(const CorrandelQuery& query, const QString& id);
};

// The text as a JSON string literal, quotes included: \t \n \r \" \\ as short escapes, other
// scalars below U+0020 as \u00XX, everything else ("/", U+007F, non-ASCII) unchanged.
[[nodiscard]] QString jsonStringLiteral(QStringView text);

// An integer from a decoded JSON value: a number (fraction dropped toward zero), or a string
// of an optional sign and ASCII digits; none for anything else, a value beyond 64 bits,
// NaN and infinity included (never a clamped or wrapped value). The number -2^63 is none
// too: decoded JSON cannot tell it from a literal beyond the range.
[[nodiscard]] std::optional<qint64> jsonInteger(const QJsonValue& value);

// ---------------------------------------------------------------------------------------
// Replies

struct CorrandelErrorBody {
    QString code;
    QString message;
    friend bool operator==(const CorrandelErrorBody&, const CorrandelErrorBody&) = default;
};

struct CorrandelServerIdentity {
    QString version;
    qint64 protocolVersion = 0;
    std::optional<bool> liveHandoff;
    std::optional<bool> detachedServerDaemon;

    // Read from the "pong" result object itself.
    [[nodiscard]] static CorrandelServerIdentity fromJSON(const QJsonObject& object);
    friend bool operator==(const CorrandelServerIdentity&, const CorrandelServerIdentity&) = default;
};

struct CorrandelPane {
    QString paneID;
    QString workspaceID;
    QString tabID;
    std::optional<QString> label;
    std::optional<QString> title;
    std::optional<QString> agent;
    QString agentStatus = QStringLiteral("unknown");
    std::optional<QString> cwd;
    std::optional<QString> foregroundCwd;

    [[nodiscard]] static CorrandelPane fromJSON(const QJsonObject& object);
    friend bool operator==(const CorrandelPane&, const CorrandelPane&) = default;
};

struct CorrandelWorkspace {
    QString workspaceID;
    QString label;
    QString activeTabID;
    qint64 tabCount = 0;
    qint64 paneCount = 0;

    [[nodiscard]] static CorrandelWorkspace fromJSON(const QJsonObject& object);
    friend bool operator==(const CorrandelWorkspace&, const CorrandelWorkspace&) = default;
};

struct CorrandelLayout {
    // The walk of a layout tree stops this many levels below the root: deeper nodes give
    // nothing, however deep the server nests them.
    static constexpr int maxDepth = 256;

    QString workspaceID;
    QString tabID;
    QString focusedPaneID;
    QStringList paneIDs;

    // The pane ids of a layout tree, depth-first, a split's first branch before its second.
    [[nodiscard]] static QStringList collectPaneIDs(const QJsonValue& node);
    [[nodiscard]] static CorrandelLayout fromJSON(const QJsonObject& object);
    friend bool operator==(const CorrandelLayout&, const CorrandelLayout&) = default;
};

struct CorrandelProcess {
    qint64 pid = 0;
    QString name;
    QStringList argv;
    std::optional<QString> cwd;

    [[nodiscard]] static CorrandelProcess fromJSON(const QJsonObject& object);
    friend bool operator==(const CorrandelProcess&, const CorrandelProcess&) = default;
};

struct CorrandelPaneProcessInfo {
    QString paneID;
    std::optional<qint64> shellPID;
    QList<CorrandelProcess> foregroundProcesses;

    // The process-marker test, `CorrandelPaneLiveness::hostsMarker`, under its caller's name.
    [[nodiscard]] bool carries(const QString& marker) const;
    [[nodiscard]] static CorrandelPaneProcessInfo fromJSON(const QJsonObject& object);
    friend bool operator==(const CorrandelPaneProcessInfo&, const CorrandelPaneProcessInfo&) = default;
};

struct CorrandelPaneText {
    QString paneID;
    QString text;
    qint64 revision = 0;
    bool truncated = false;

    // The text's lines for display: split at each line feed, trailing blank lines dropped.
    [[nodiscard]] QStringList lines() const;
    [[nodiscard]] static CorrandelPaneText fromJSON(const QJsonObject& object);
    friend bool operator==(const CorrandelPaneText&, const CorrandelPaneText&) = default;
};

struct CorrandelResult {
    struct Pong {
        CorrandelServerIdentity identity;
        friend bool operator==(const Pong&, const Pong&) = default;
    };
    struct PaneList {
        QList<CorrandelPane> panes;
        friend bool operator==(const PaneList&, const PaneList&) = default;
    };
    struct PaneProcessInfo {
        CorrandelPaneProcessInfo info;
        friend bool operator==(const PaneProcessInfo&, const PaneProcessInfo&) = default;
    };
    struct LayoutApplied {
        CorrandelLayout layout;
        friend bool operator==(const LayoutApplied&, const LayoutApplied&) = default;
    };
    struct WorkspaceList {
        QList<CorrandelWorkspace> workspaces;
        friend bool operator==(const WorkspaceList&, const WorkspaceList&) = default;
    };
    struct WorkspaceCreated {
        CorrandelWorkspace workspace;
        friend bool operator==(const WorkspaceCreated&, const WorkspaceCreated&) = default;
    };
    struct PaneText {
        CorrandelPaneText text;
        friend bool operator==(const PaneText&, const PaneText&) = default;
    };
    // A type this build does not model (or whose body was unusable): the server's "type".
    struct Unmodelled {
        QString type;
        friend bool operator==(const Unmodelled&, const Unmodelled&) = default;
    };
    struct Ok {
        friend bool operator==(const Ok&, const Ok&) = default;
    };
    using Value = std::variant<Pong, PaneList, PaneProcessInfo, LayoutApplied, WorkspaceList, WorkspaceCreated,
                               PaneText, Unmodelled, Ok>;
    Value value;
    friend bool operator==(const CorrandelResult&, const CorrandelResult&) = default;
};

struct CorrandelReply {
    std::variant<CorrandelResult, CorrandelErrorBody> value;

    [[nodiscard]] static CorrandelReply result(CorrandelResult result) { return {std::move(result)}; }
    [[nodiscard]] static CorrandelReply failure(CorrandelErrorBody body) { return {std::move(body)}; }
    // The result; none for a failure.
    [[nodiscard]] const CorrandelResult* resultValue() const { return std::get_if<CorrandelResult>(&value); }
    // The body of a failure; none for a result.
    [[nodiscard]] std::optional<CorrandelErrorBody> errorBody() const;
    friend bool operator==(const CorrandelReply&, const CorrandelReply&) = default;
};

struct CorrandelResponse {
    enum class DecodeFailureCode { notAReply, empty };

    // Output that held no reply. The sentence is fixed; `start` is the server's text.
    class DecodeFailure : public ErrorWithCode<DecodeFailureCode> {
    public:
        // The first 300 characters of the output that held no reply.
        [[nodiscard]] static DecodeFailure notAReply(QString start);
        // No text at all.
        [[nodiscard]] static DecodeFailure empty();
        [[nodiscard]] const QString& start() const noexcept { return m_start; }

    private:
        DecodeFailure(DecodeFailureCode code, QString message, QString start);
        QString m_start;
    };

    // The reply a line holds; none when it holds none (any bytes: never throws).
    [[nodiscard]] static std::optional<CorrandelReply> decodeLine(QByteArrayView line);
    // The first reply among the lines of a remote command's output; throws DecodeFailure.
    [[nodiscard]] static CorrandelReply decodeOutput(QStringView output);
};

} // namespace quillmar::corrandel
