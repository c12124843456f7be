#pragma once
// What the avatar and the fleet ribbon need of the worker character engine, which is not part of
// this library: the character value they pass through unchanged, and the factory a host installs
// in the environment to draw one. With no factory installed no character is drawn anywhere.

#include "models/Workers/AvatarPlacement.h"
#include "models/Workers/WorkerStatus.h"

#include <QColor>

class QWidget;

namespace quillmar::ui {

struct WorkerCharacter {
    WorkerID workerID;
    // Decides the character's body shape.
    AvatarPlacement placement = AvatarPlacement::mac;
    WorkerStatus status = WorkerStatus::idle;

    // The character of `worker` under `facts`.
    [[nodiscard]] static WorkerCharacter of(const Worker& worker, const WorkerPlacementFacts& facts)
    {
        return {worker.id, WorkerPlacementRead::placement(worker, facts), worker.status};
    }
    friend bool operator==(const WorkerCharacter&, const WorkerCharacter&) = default;
};

enum class CharacterFit { snug, roomy };

class CharacterViewFactory {
public:
    virtual ~CharacterViewFactory() = default;
    // A view of `character` drawn on `paper`, owned by `parent`.
    [[nodiscard]] virtual QWidget* create(const WorkerCharacter& character, bool isAnimating, const QColor& paper,
                                          CharacterFit fit, QWidget* parent) const = 0;
};

} // namespace quillmar::ui
