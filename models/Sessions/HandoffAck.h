#pragma once
// The one-line acknowledgement of a hand-off of a running worker to another agent runtime:
//   "Handoff: now running <runtime>[ — <detail>]"       the worker now runs on <runtime>
//   "Handoff refused: <reason>"                          nothing changed
//   "Handoff reverted: back on <runtime>[ — <why>]"     rolled back; the worker is on <runtime>
// The runtime writes such lines for hand-offs it carries out itself and reads them back from a
// worker's output. The words are exact and case-sensitive; spaces and tabs around the line and
// its parts are ignored, line breaks are not.

#include <QString>
#include <QStringView>

#include <optional>
#include <utility>
#include <variant>

namespace quillmar {

struct HandoffAck {
    static constexpr QStringView kMarker = u"Handoff";
    // A space, an em dash, a space: between a runtime's name and the detail.
    static constexpr QStringView kSeparator = u" \u2014 ";

    struct Switched {
        QString runtime;
        // Never empty when present.
        std::optional<QString> detail;
        friend bool operator==(const Switched&, const Switched&) = default;
    };
    struct Refused {
        QString reason;
        friend bool operator==(const Refused&, const Refused&) = default;
    };
    struct Reverted {
        QString runtime;
        QString why;
        friend bool operator==(const Reverted&, const Reverted&) = default;
    };

    std::variant<Switched, Refused, Reverted> value;

    [[nodiscard]] static HandoffAck switched(QString runtime, std::optional<QString> detail = std::nullopt)
    {
        return {Switched{std::move(runtime), std::move(detail)}};
    }
    [[nodiscard]] static HandoffAck refused(QString reason) { return {Refused{std::move(reason)}}; }
    [[nodiscard]] static HandoffAck reverted(QString runtime, QString why)
    {
        return {Reverted{std::move(runtime), std::move(why)}};
    }

    // The runtime the worker is on after a switch or a revert; none for a refusal.
    [[nodiscard]] std::optional<QString> runtime() const;
    // The reason of a refusal or the why of a revert; none for a switch.
    [[nodiscard]] std::optional<QString> reason() const;

    // The acknowledgement the line states; none for any other line, and for a switch or revert
    // that names no runtime. A refusal may give an empty reason.
    [[nodiscard]] static std::optional<HandoffAck> parse(QStringView line);

    struct RuntimeDetail {
        QString runtime;
        std::optional<QString> detail;
        friend bool operator==(const RuntimeDetail&, const RuntimeDetail&) = default;
    };
    // The text cut at the first separator: the runtime before it and the detail after it, each
    // trimmed; no detail without a separator or when only blanks follow it.
    [[nodiscard]] static RuntimeDetail splitRuntimeDetail(QStringView text);

    friend bool operator==(const HandoffAck&, const HandoffAck&) = default;
};

} // namespace quillmar
