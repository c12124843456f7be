#pragma once
// One sentence of the user read as one of a few actions: schedule a task, run an installed job
// now, make a listenable deep dive on a topic, or none of these. A language model reads the
// sentence under `system` and `responseFormat`; `decode` turns its answer into a `Parsed` and
// never fails. A cheap keyword test says, without any model, whether a sentence may ask for an
// action at all.
//
// Pure functions; any thread. The word sets, the vocabulary, the unrecognised result and the
// response format are built once and shared read-only.

#include "models/Coding/Hashing.h"
#include "models/Foundation/Date.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QLocale>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <QTimeZone>

#include <optional>
#include <variant>

namespace quillmar::QuillmarActionIntent {

struct Action {
    // Create a piece of work and put it on a clock.
    struct ScheduleTask {
        // The short row label, in the user's words.
        QString name;
        // The fuller statement handed to whoever runs it.
        std::optional<QString> intent;
        // The time phrase as a person speaks it ("every weekday at 8").
        std::optional<QString> when;
        QUILLMAR_RECORD_FIELDS(ScheduleTask, name, intent, when)
    };
    // Run the installed job of that name now; always one of the installed names, as listed.
    struct RunJob {
        QString jobName;
        QUILLMAR_RECORD_FIELDS(RunJob, jobName)
    };
    // Research a subject and deliver it as something to listen to.
    struct DeepDive {
        QString topic;
        std::optional<qint64> minutes;
        QUILLMAR_RECORD_FIELDS(DeepDive, topic, minutes)
    };
    struct None {
        friend bool operator==(None, None) { return true; }
        friend size_t qHash(None, size_t seed = 0) { return seed; }
    };

    using Value = std::variant<ScheduleTask, RunJob, DeepDive, None>;
    Value value = None{};

    QUILLMAR_RECORD_FIELDS(Action, value)
};

struct Parsed {
    Action action;
    // One short sentence from the model on what it understood, or why it answered none.
    std::optional<QString> note;

    // Action none and no note: what an unreadable answer gives.
    [[nodiscard]] static const Parsed& unrecognized();

    QUILLMAR_RECORD_FIELDS(Parsed, action, note)
};

// The wire names of the four cases, in case order: "schedule_task", "run_job", "deep_dive", "none".
[[nodiscard]] const QStringList& vocabulary();
// Caps in characters (grapheme clusters), before the "…" that marks a cut.
inline constexpr qsizetype maxNoteCharacters = 200;
inline constexpr qsizetype maxTopicCharacters = 160;
// The closed range a requested length in minutes is clamped to.
inline constexpr qint64 minimumMinutes = 3;
inline constexpr qint64 maximumMinutes = 40;

// The system text of the request: the vocabulary, the rules, the current time written in `zone`
// with `locale`'s long date and short time, and the installed job names one per line as given.
[[nodiscard]] QString system(const QStringList& installedJobs, Date now, const QTimeZone& zone,
                             const QLocale& locale);
// The strict JSON-schema response format named "quillmar_action"; the same object every time.
[[nodiscard]] QJsonObject responseFormat();

// The model's answer read: the JSON object from its first "{" through its last "}", an "intent"
// exactly one of the vocabulary (otherwise `Parsed::unrecognized`), then the case's members. A
// missing required member, or a job that is not installed, gives none with the note kept.
[[nodiscard]] Parsed decode(QStringView answer, const QStringList& installedJobs);

// The steps of `decode`.
// A string member trimmed of white space and line breaks; none when missing, null, not a string
// or blank.
[[nodiscard]] std::optional<QString> text(const QJsonValue& member);
// Control characters and bidirectional controls removed, white space runs made one space, the
// ends trimmed; past 200 characters the first 200 and "…".
[[nodiscard]] QString cleanNote(const QString& note);
// The same clean-up; past 160 characters the first 160, trimmed of spaces and tabs, and "…".
[[nodiscard]] QString cleanTopic(const QString& topic);
// A number cut toward zero, or a string of an optional sign and decimal digits within the
// signed 64-bit range (spaces and tabs around it allowed); none below 1, otherwise clamped to
// 3…40 (a number past the 64-bit range gives 40).
[[nodiscard]] std::optional<qint64> minutes(const QJsonValue& member);
// The first installed name whose lower-cased runs of letters and digits, joined by single
// spaces, equal the asked name's; none when the asked name has no such run.
[[nodiscard]] std::optional<QString> matchJob(const QString& asked, const QStringList& installedJobs);
// The runs of letters and digits of the text, in order; every other character separates.
[[nodiscard]] QStringList alphanumericWords(const QString& text);

// The lower-case words that may mark an action (29), and those of them that mark one even in a
// question (6).
[[nodiscard]] const QStringList& triggerWords();
[[nodiscard]] const QStringList& strongWords();

// Whether the sentence may ask for an action. Its words are its maximal runs of letters once
// lower-cased (digits, spaces and punctuation separate them). A sentence with a "?" needs a
// strong word; any other needs a trigger word. One pass over the text.
[[nodiscard]] bool mightBeAction(QStringView sentence);

} // namespace quillmar::QuillmarActionIntent
