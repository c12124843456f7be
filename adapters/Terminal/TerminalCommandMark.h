#pragma once
// The shell-integration marks of the OSC 133 family as a terminal reports them: prompt start
// (A), prompt end (B), command start (C) and command end with its exit status (D).
//
// A plain value; `parse` is pure.

#include <QStringView>

#include <optional>

namespace quillmar::terminal {

struct TerminalCommandMark {
    enum class Kind { promptStart, promptEnd, commandStart, commandEnd };

    Kind kind = Kind::promptStart;
    // Only a command end carries one, and only when the shell reported a readable status.
    std::optional<qint64> exitCode;

    // The payload after "133;"; none for anything but the four marks.
    [[nodiscard]] static std::optional<TerminalCommandMark> parse(QStringView payload);

    friend bool operator==(const TerminalCommandMark&, const TerminalCommandMark&) = default;
};

} // namespace quillmar::terminal
