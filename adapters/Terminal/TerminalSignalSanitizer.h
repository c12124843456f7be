#pragma once
// The one cleaning rule for text that comes out of a worker's terminal, and the readers of the
// escape-sequence payloads built on it: notifications (OSC 9, OSC 777), progress (OSC 9;4),
// the working folder (OSC 7) and clipboard requests (OSC 52), plus the web-address and
// short-label forms the views use. Every text that reaches the user from a terminal has been
// through `clean`: no control character, no embedded escape sequence, white space collapsed,
// length capped in user-perceived characters.
//
// A clipboard request is only read here. Any program in a pane can send one, so a view that
// applies it must ask the user first; the clipboard text itself is not cleaned.
//
// Pure functions; any thread.

#include "models/Coding/Hashing.h"

#include <QByteArrayView>
#include <QString>
#include <QUrl>

#include <optional>
#include <variant>

namespace quillmar::terminal {

class TerminalSignalSanitizer {
public:
    TerminalSignalSanitizer() = delete;

    // Characters are user-perceived characters; the clipboard limit is in bytes.
    static constexpr qsizetype maxTitleLength = 80;
    static constexpr qsizetype maxBodyLength = 200;
    static constexpr qsizetype maxClipboardBytes = 65536;
    static constexpr qsizetype maxShortTextLength = 40;
    static constexpr qsizetype maxPathLength = 120;

    struct Notification {
        QString title;
        QString body;
        QUILLMAR_RECORD_FIELDS(Notification, title, body)
    };

    // In the order of their state codes 0 to 4.
    enum class ProgressState { remove, set, error, indeterminate, pause };

    struct Progress {
        ProgressState state = ProgressState::set;
        // 0 to 100.
        std::optional<quint8> percent;
        QUILLMAR_RECORD_FIELDS(Progress, state, percent)
    };

    // The program asks to put `text` on the clipboard. Only read here: applying it is for a
    // view that asks the user first, since any program in the pane can send one.
    struct ClipboardWrite {
        QString text;
        friend bool operator==(const ClipboardWrite&, const ClipboardWrite&) = default;
    };
    // The program asks to read the clipboard.
    struct ClipboardReadRequest {
        friend bool operator==(const ClipboardReadRequest&, const ClipboardReadRequest&) = default;
    };
    using ClipboardRequest = std::variant<ClipboardWrite, ClipboardReadRequest>;

    // Escape sequences and every control character (C0, DEL, C1, the line and paragraph
    // separators and the bidirectional controls) become one space each; runs of spaces become
    // one and both ends are trimmed; a text longer than `maxLength` characters is cut to
    // `maxLength - 1` of them and "…" (to `maxLength` without the ellipsis below 2).
    [[nodiscard]] static QString clean(QStringView text, qsizetype maxLength);

    // The payload of an OSC 9 sequence (after "9;") read as a progress report "4;state[;percent]".
    [[nodiscard]] static std::optional<Progress> progressReport(QStringView payload);
    // The same payload as a notification: never a progress report, never empty.
    [[nodiscard]] static std::optional<Notification> osc9Notification(QStringView payload);
    // An OSC 777 payload "notify;title;body" (the body may hold further semicolons).
    [[nodiscard]] static std::optional<Notification> osc777Notification(QStringView payload);
    // An OSC 7 payload (a file URL or an absolute path) as a cleaned absolute path.
    [[nodiscard]] static std::optional<QString> directory(QStringView payload);
    // An OSC 52 payload "selections;base64-data" or "selections;?".
    [[nodiscard]] static std::optional<ClipboardRequest> clipboard(QStringView payload);
    // Bytes meant for the clipboard as text: at most `maxClipboardBytes`, valid UTF-8, not
    // empty; not cleaned.
    [[nodiscard]] static std::optional<QString> clipboardText(QByteArrayView bytes);
    // An http or https address with a host.
    [[nodiscard]] static std::optional<QUrl> link(QStringView text);
    // "…/" and the last two components of a path of three components or more.
    [[nodiscard]] static QString shortenedPath(QStringView path);
    // The text cleaned to `maxShortTextLength` characters.
    [[nodiscard]] static QString shortText(QStringView text);
};

} // namespace quillmar::terminal
