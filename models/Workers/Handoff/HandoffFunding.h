#pragma once
// The funding note: a one-line request, carried to the phone as the label of a worker
// event, asking it to send an agent's key to the machine that holds a case so a hand-off
// to that agent can go ahead. "Handoff funding: <agent> — <reason>".

#include <QString>

#include <optional>

namespace quillmar::HandoffFunding {

inline const QString prefix = QStringLiteral("Handoff funding");

struct Note {
    QString agent;
    QString reason;
    friend bool operator==(const Note&, const Note&) = default;
};

// Always carries the separator, even for an empty reason.
[[nodiscard]] QString request(const QString& agent, const QString& reason);
// The agent and reason of a note; none for text that is not a note or names no agent.
[[nodiscard]] std::optional<Note> parse(const QString& text);

} // namespace quillmar::HandoffFunding
