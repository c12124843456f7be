#pragma once
// A pane event the Corrandel server announces on a subscribed connection, and how one
// received line becomes one. Event lines are outside input: every text in an event is the
// server's own (log it through `text::loggable`).

#include <QString>
#include <QStringView>

#include <optional>
#include <variant>

namespace quillmar::corrandel {

struct CorrandelEvent {
    struct PaneCreated {
        QString paneID;
        std::optional<QString> label;
        friend bool operator==(const PaneCreated&, const PaneCreated&) = default;
    };
    struct PaneClosed {
        QString paneID;
        friend bool operator==(const PaneClosed&, const PaneClosed&) = default;
    };
    struct PaneExited {
        QString paneID;
        friend bool operator==(const PaneExited&, const PaneExited&) = default;
    };
    struct PaneUpdated {
        QString paneID;
        friend bool operator==(const PaneUpdated&, const PaneUpdated&) = default;
    };
    struct AgentStatusChanged {
        QString paneID;
        std::optional<QString> agent;
        QString status;
        friend bool operator==(const AgentStatusChanged&, const AgentStatusChanged&) = default;
    };
    // Any other event name, as received.
    struct Other {
        QString name;
        friend bool operator==(const Other&, const Other&) = default;
    };
    using Value = std::variant<PaneCreated, PaneClosed, PaneExited, PaneUpdated, AgentStatusChanged, Other>;
    Value value;

    // The pane of every case but `Other`.
    [[nodiscard]] std::optional<QString> paneID() const;

    // The event a line holds; none for anything that is not a JSON object with a string
    // "event" (never throws).
    [[nodiscard]] static std::optional<CorrandelEvent> parse(QStringView line);
    friend bool operator==(const CorrandelEvent&, const CorrandelEvent&) = default;
};

} // namespace quillmar::corrandel
