#pragma once
// What a caller knows of a session when it changes execution instance, filled in for the
// continuity notes (`SessionContextAssembler`), and the character limits the notes are cut to.
// Plain values; "characters" are user-perceived characters throughout.

#include "models/Coding/Hashing.h"
#include "models/Foundation/Date.h"

#include <QList>
#include <QString>

#include <optional>
#include <utility>

namespace quillmar::sessions {

struct SessionContextSource {
    struct Turn {
        enum class Speaker { user, agent };

        Speaker speaker = Speaker::user;
        QString text;
        // False when the user asked that this turn stay on the machine where it was spoken.
        bool isPortable = true;
        std::optional<Date> at;

        Turn() = default;
        Turn(Speaker speaker, QString text, std::optional<Date> at = std::nullopt, bool isPortable = true)
            : speaker(speaker), text(std::move(text)), isPortable(isPortable), at(at)
        {
        }

        QUILLMAR_RECORD_FIELDS(Turn, speaker, text, isPortable, at)
    };

    struct TaskLine {
        QString name;
        // The task's status word, such as "running" or "waiting".
        QString status;
        std::optional<QString> intent;

        QUILLMAR_RECORD_FIELDS(TaskLine, name, status, intent)
    };

    QString sessionName;
    std::optional<QString> goal;
    std::optional<QString> movedFrom;
    std::optional<QString> movedTo;
    // Oldest first.
    QList<TaskLine> openTasks;
    // Names of completed tasks, oldest first.
    QList<QString> recentlyDone;
    QList<QString> decisions;
    // Oldest first.
    QList<Turn> transcript;
    // Given to the worker and not yet carried out, oldest first.
    QList<QString> queuedInstructions;
    QList<QString> inboxFiles;
    QList<QString> outboxFiles;
    bool hasMemory = false;
    bool hasBrief = false;
    std::optional<QString> workBranch;
    // When absent or empty, one is derived from the open tasks.
    std::optional<QString> nextStep;

    QUILLMAR_RECORD_FIELDS(SessionContextSource, sessionName, goal, movedFrom, movedTo, openTasks, recentlyDone,
                           decisions, transcript, queuedInstructions, inboxFiles, outboxFiles, hasMemory, hasBrief,
                           workBranch, nextStep)
};

// Character limits of the continuity notes. A limit below zero counts as zero.
struct ContextBudget {
    // The whole document; the conversation gets what the other sections leave of it.
    int total = 16384;
    int goal = 1500;
    // Each open-task line and each decision; the recently-completed line gets four times this.
    int perTaskLine = 200;
    int maxTaskLines = 24;
    // The decision list as a whole.
    int decisions = 2000;
    // The conversation, at most.
    int transcript = 8000;
    // Each conversation turn and each pending instruction.
    int perTurn = 600;
    // The pending-instruction list as a whole.
    int pending = 1200;
    // File names listed per folder.
    int maxFileNames = 40;
    int nextStep = 500;

    // The budget callers use.
    static const ContextBudget standard;

    // The same budget with every negative limit raised to zero.
    [[nodiscard]] ContextBudget clamped() const;

    QUILLMAR_RECORD_FIELDS(ContextBudget, total, goal, perTaskLine, maxTaskLines, decisions, transcript, perTurn,
                           pending, maxFileNames, nextStep)
};

} // namespace quillmar::sessions
