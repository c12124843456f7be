#pragma once
// Which character stands for a worker: a body chosen by where it runs, a colour by its
// identifier's bytes (the same worker always gets the same one), a face and an animation by its
// status, and whether it is drained (offline, painted grey). Nothing the worker says reaches the
// character: only its identifier, placement and status. And the factory a host installs in the
// environment to draw one; with no factory installed no character is drawn anywhere.

#include "QuillmarUI/Character/AnimationStates.h"
#include "QuillmarUI/Character/BotExpression.h"
#include "QuillmarUI/Character/PindleSkins.h"
#include "models/Foundation/Date.h"
#include "models/Workers/AvatarPlacement.h"
#include "models/Workers/WorkerStatus.h"

#include <QColor>
#include <QSet>
#include <QString>

#include <optional>

class QWidget;

namespace quillmar::ui {

struct WorkerCharacter {
    using ShapeId = character::PindleSkins::ShapeId;
    using ColorId = character::PindleSkins::ColorId;
    using ExpressionId = character::BotExpression::Id;
    using StateId = character::StateId;

    struct Action {
        StateId state = StateId::idle;
        // Played once `state` has run its course.
        std::optional<StateId> then;

        // What a character drawn without animation shows.
        [[nodiscard]] StateId stillState() const { return state == StateId::burst ? StateId::exclaim : StateId::idle; }
        friend bool operator==(const Action&, const Action&) = default;
    };

    ShapeId shape = ShapeId::squircle;
    ColorId color = ColorId::rouge;
    ExpressionId expression = ExpressionId::timide;
    Action action;
    bool isDrained = false;

    // The character of `worker` under `facts`. No status time is passed, so an idle worker is
    // always `timide` and the timed rows never apply.
    [[nodiscard]] static WorkerCharacter init(const Worker& worker, const WorkerPlacementFacts& facts);

    [[nodiscard]] static ShapeId shapeFor(AvatarPlacement placement);
    // One of the eight worker colours, from bytes 0–2 of the identifier.
    [[nodiscard]] static ColorId colorFor(const QUuid& id);
    // `since` is when the worker entered `status`, if known.
    [[nodiscard]] static ExpressionId expressionFor(WorkerStatus status, std::optional<Date> since, Date now);
    [[nodiscard]] static Action actionFor(WorkerStatus status, std::optional<Date> since, Date now);

    // The generic avatar symbols a character may stand in for.
    [[nodiscard]] static const QSet<QString>& avatarSymbols();
    [[nodiscard]] static bool usesCharacter(const Worker& worker);
    // Characters are drawn only under the aura palettes.
    [[nodiscard]] static bool isEnabled();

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
