#pragma once
// The brief a workflow run's worker reads at "/app/brief/AGENTS.md": where its text came
// from, and the file composed from a fixed preamble and the steps. The preamble tells the
// worker that the file is read-only and no document it is asked to process. Pure.

#include <QString>
#include <QStringView>

#include <optional>
#include <variant>

namespace quillmar::workspaces::WorkflowBrief {

inline constexpr QStringView containerPath = u"/app/brief/AGENTS.md";
inline constexpr QStringView fileName = u"AGENTS.md";

// The system wrote the brief itself from an imported automation, named by `source`.
struct Synthesized {
    QString source;
    friend bool operator==(const Synthesized&, const Synthesized&) = default;
};
// A template author's own file from the curated catalog.
struct Template {
    QString name;
    QString source;
    friend bool operator==(const Template&, const Template&) = default;
};
using Origin = std::variant<Synthesized, Template>;

[[nodiscard]] QString preamble(const Origin& origin);
// The preamble, a line break, the body trimmed of white space and line breaks, and one line
// break; none for a blank body.
[[nodiscard]] std::optional<QString> compose(const QString& body, const Origin& origin);

} // namespace quillmar::workspaces::WorkflowBrief
