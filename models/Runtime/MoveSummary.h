#pragma once
// The summary the runtime keeps of one case move (or refused move): where it goes, how the
// workspace travels, what ships with it and how far it has got. Sent to the phone in the
// fleet snapshot's `moves` map; decodes strictly.

#include "models/Coding/Coding.h"
#include "models/Coding/Hashing.h"

#include <QList>
#include <QString>

#include <optional>

namespace quillmar {

// `moved` and `refused` end a move.
QUILLMAR_ENUM(MoveStage, prepare, freeze, materialize, rebind, resume, release, moved, refused)

QUILLMAR_ENUM(MoveImageReadiness, current, missing, stale, unknown)

// One item shipped with the case.
struct ShipSummary {
    QString name;    // the item's file name
    QString channel; // the part of the case it belongs to, such as "your documents"

    // channel + "/" + name
    [[nodiscard]] QString id() const;

    void encode(JsonObjectWriter& out) const;
    static ShipSummary decode(const JsonObjectReader& in);

    QUILLMAR_RECORD_FIELDS(ShipSummary, name, channel)
};

struct MoveSummary {
    // The runtime lists only the first this many items of its move plan.
    static constexpr qsizetype maxShips = 20;

    QString targetHostID;
    QString targetHostName;
    QList<QString> capabilities;
    MoveImageReadiness imageReadiness = MoveImageReadiness::unknown;
    std::optional<QString> workspaceTransport;
    std::optional<QString> branch;
    QList<ShipSummary> ships;
    MoveStage stage = MoveStage::prepare;
    qint64 completedSteps = 0;
    qint64 totalSteps = 0;
    std::optional<QString> refusal;
    bool carriesConversation = false;
    std::optional<qint64> turnsKeptLocal;

    [[nodiscard]] bool isFinished() const { return stage == MoveStage::moved || stage == MoveStage::refused; }
    [[nodiscard]] qint64 keptLocalTurnCount() const { return turnsKeptLocal.value_or(0); }

    void encode(JsonObjectWriter& out) const;
    static MoveSummary decode(const JsonObjectReader& in);

    QUILLMAR_RECORD_FIELDS(MoveSummary, targetHostID, targetHostName, capabilities, imageReadiness, workspaceTransport,
                           branch, ships, stage, completedSteps, totalSteps, refusal, carriesConversation,
                           turnsKeptLocal)
};

} // namespace quillmar
