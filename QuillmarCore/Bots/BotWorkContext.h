#pragma once
// What an assistant bot has really done for the person, as a block of its model's prompt: the
// work session, the runs of its jobs, the files its work produced (one of them in full) and
// the last messages of its worker, within a budget of characters. The caller gathers the
// input, asks which file to read, reads it into `body` and renders. Texts written by workers
// go into the block without control or bidirectional control characters (line feeds and tabs
// stay), and every cut falls between characters. Pure functions over values; any thread.

#include "models/Foundation/Date.h"

#include <QList>
#include <QLocale>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimeZone>

#include <cstdint>
#include <optional>

namespace quillmar::bots::BotWorkContext {

inline constexpr QStringView kHeader = u"THIS BOT'S OWN WORK (what you have actually done for this person):";
inline constexpr QStringView kCutMarker = u"\n\u2026(cut off here; the whole file is in this session's Documents)";
// Room for a full file at or below this leaves the file out.
inline constexpr qsizetype kLeastFileRoom = 200;

struct Run {
    QString jobName;
    // Shown as it stands.
    QString status;
    std::optional<QString> note;
    std::optional<Date> at;
    friend bool operator==(const Run&, const Run&) = default;
};

struct Document {
    // The name the bot may later ask for the file by.
    QString filename;
    std::int64_t byteSize = 0;
    Date modifiedAt;
    // The file's text once read; none while not read.
    std::optional<QString> body;
    friend bool operator==(const Document&, const Document&) = default;
};

struct Input {
    std::optional<QString> sessionName;
    // What the session is doing now.
    std::optional<QString> activity;
    // In the order shown.
    QList<Run> runs;
    // In the order listed.
    QList<Document> documents;
    // The worker's last messages, oldest first.
    QStringList transcriptTail;

    // No session name, runs, documents or worker messages (an activity alone is nothing).
    [[nodiscard]] bool isEmpty() const;
    friend bool operator==(const Input&, const Input&) = default;
};

struct Rendering {
    QString text;
    // Something was left out or cut.
    bool truncated = false;
    friend bool operator==(const Rendering&, const Rendering&) = default;
};

// Where the block's times are written: the user's zone and locale unless a caller says.
struct TimeStyle {
    QTimeZone zone = QTimeZone::systemTimeZone();
    QLocale locale;
};

// The twelve lower-case extensions of the files read as text.
[[nodiscard]] const QSet<QString>& readableExtensions();
// The lower-cased text after the last "." of the name's last path component is one of them.
[[nodiscard]] bool isReadableText(const QString& filename);

// "- job: status", the time in parentheses when there is one, and " — note" when the note is
// not empty.
[[nodiscard]] QString runLine(const Run& run, const TimeStyle& style = {});

// The header, then each section that still fits the budget (a later short one may follow a
// dropped long one), then the newest read file in full, or cut to the room left with a marker,
// when more than 200 characters of room are left. Empty and not truncated for an empty input
// or a budget under 1; the header alone may exceed a small budget.
[[nodiscard]] Rendering render(const Input& input, qsizetype budget, const TimeStyle& style = {});

// The newest document not yet read whose name reads as text and whose size is at most
// `maxBytes` (the earlier in the list on equal times); none without one.
[[nodiscard]] std::optional<Document> documentToLoad(const QList<Document>& documents, std::int64_t maxBytes);

} // namespace quillmar::bots::BotWorkContext
