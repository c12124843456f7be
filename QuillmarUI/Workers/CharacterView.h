#pragma once
// One worker character drawn alive: a bot engine driven by the environment's clock, its frames
// painted centred with the body spanning 208 (snug) or 316 (roomy) engine units of the shorter
// side. An animating view that is shown (and not hidden behind an empty visible region) ticks at
// most 30 times a second; any other view draws its still state at that state's rest time and
// stops, except for the morph window after its character changes, which lets the change blend.
// Reduce Motion stops the ticks entirely, so a change shows in one step. A hidden view never
// ticks. The view reads nothing of the worker but its character (identifier bytes and status)
// and is hidden from accessibility. Main thread only.

#include "QuillmarUI/Character/BotEngine.h"
#include "QuillmarUI/Character/PindleRepertoire.h"
#include "QuillmarUI/Workers/WorkerCharacter.h"

#include <QColor>
#include <QList>
#include <QWidget>

#include <optional>

class QTimer;

namespace quillmar::ui {

class QMEnvironment;

// How a character view moves beyond what its callers pass.
struct CharacterViewOptions {
    // Strength of the idle head wander and of the slow gaze sweep.
    double wander = 1;
    double sweep = 0;
    // Seconds added to the clock of a live view.
    double phase = 0;
    // States a resting character cycles through, each after `CharacterView::kRepertoireGap`.
    QList<character::StateId> repertoire;
    // Colours the body steps through while the repertoire runs.
    QList<character::PindleSkins::ColorId> colorRing;
    // When set, the view always shows this moment.
    std::optional<double> frozenAt;
};

class CharacterView final : public QWidget {
    Q_OBJECT
public:
    using StateId = character::StateId;
    using ColorId = character::PindleSkins::ColorId;

    // Engine units across the shorter side of the view, snug and roomy.
    static constexpr double kSnugSpan = 208;
    static constexpr double kRoomySpan = 316;
    // Rest before each state of the repertoire, seconds.
    static constexpr double kRepertoireGap = 6;
    // The shortest tick of the timeline, milliseconds (1/30 s).
    static constexpr int kTickMilliseconds = 33;

    using Options = CharacterViewOptions;

    // Makes views with the program's options (wander 1, sweep 0, no repertoire, no colour
    // ring, never frozen) on `environment`'s clock and Reduce Motion.
    class Factory final : public CharacterViewFactory {
    public:
        explicit Factory(QMEnvironment& environment) : m_environment(environment) {}
        [[nodiscard]] QWidget* create(const WorkerCharacter& character, bool isAnimating, const QColor& paper,
                                      CharacterFit fit, QWidget* parent) const override;

    private:
        QMEnvironment& m_environment;
    };

    CharacterView(QMEnvironment& environment, const WorkerCharacter& character, bool isAnimating, const QColor& paper,
                  CharacterFit fit, Options options = {}, QWidget* parent = nullptr);
    ~CharacterView() override;

    [[nodiscard]] const WorkerCharacter& character() const { return m_character; }
    // Blends into `character` unless it is the one shown.
    void setCharacter(const WorkerCharacter& character);

    // Animating, shown, not frozen and not under Reduce Motion.
    [[nodiscard]] bool isLive() const;
    [[nodiscard]] bool isTicking() const;
    [[nodiscard]] const character::BotEngine& engine() const { return m_engine; }
    // The view's clock at `date` (seconds since it was created, or the still or frozen time).
    [[nodiscard]] double clockTime(Date date) const;
    // The frame and body colour of the present moment; a live view takes its follow-up and
    // repertoire states on the way, as painting does.
    [[nodiscard]] character::BotFrame currentFrame();
    [[nodiscard]] QColor currentBodyColor() const;
    // One tick of the timeline: a repaint, and the timer stopped once nothing moves.
    void tick();

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    [[nodiscard]] Date now() const;
    [[nodiscard]] double sinceEpoch() const;
    [[nodiscard]] bool morphActive() const;
    [[nodiscard]] StateId target(const WorkerCharacter& character) const;
    [[nodiscard]] character::BotFrame frameAt(double t);
    [[nodiscard]] QColor bodyColorAt(double t) const;
    void apply(const WorkerCharacter& character, double t);
    void setShown(bool shown);
    void updateTimer();

    QMEnvironment& m_environment;
    WorkerCharacter m_character;
    bool m_isAnimating;
    QColor m_paper;
    CharacterFit m_fit;
    Options m_options;
    character::PindleRepertoire m_repertoire;
    character::BotEngine m_engine;
    WorkerCharacter m_applied;
    Date m_epoch;
    bool m_isVisible = false;
    std::optional<Date> m_morphUntil;
    double m_actionStartedAt = 0;
    QTimer* m_timer;
};

} // namespace quillmar::ui
