#pragma once
// The painted parts of the start-a-worker sheet: the job card (the chosen job, pressed to
// open the catalogue), a placement card (one offer of where the worker runs, blocked cards
// disabled at 55 % with their blocker's sentence), the missing-key callout and a grid that
// lays equal cells out in adaptive columns.

#include "QuillmarUI/Launch/ChoiceTile.h"

#include "models/Catalog/WorkerRecipe.h"
#include "models/Runtime/WorkerPlacement.h"

#include <QString>

namespace quillmar::workerviews {

class JobCard final : public ui::ChoiceButton {
    Q_OBJECT
public:
    static constexpr int kPadding = 8;
    static constexpr int kPlate = 38;

    explicit JobCard(ui::QMEnvironment& environment, QWidget* parent = nullptr);
    void setRecipe(const WorkerRecipe& recipe);
    [[nodiscard]] const WorkerRecipe& recipe() const { return m_recipe; }
    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    WorkerRecipe m_recipe;
};

class PlacementCard final : public ui::ChoiceButton {
    Q_OBJECT
public:
    static constexpr int kPadding = 8;
    static constexpr int kSymbolFrame = 22;
    static constexpr double kBlockedOpacity = 0.55;

    PlacementCard(ui::QMEnvironment& environment, WorkerPlacement placement, QWidget* parent = nullptr);

    [[nodiscard]] WorkerPlacement placement() const { return m_placement; }
    // The offer's blocker: disabled and described by its sentence; a blocked card is never
    // drawn selected. `dockerName` names the engine behind the Docker-family box.
    void setOffer(const PlacementOffer& offer, bool current, const QString& dockerName);
    [[nodiscard]] bool isBlocked() const { return m_blocker.has_value(); }
    [[nodiscard]] QString title() const;
    [[nodiscard]] QString description() const;
    [[nodiscard]] double opacity() const { return isBlocked() ? kBlockedOpacity : 1.0; }

    [[nodiscard]] bool hasHeightForWidth() const override { return true; }
    [[nodiscard]] int heightForWidth(int width) const override;
    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    [[nodiscard]] double textWidth(double width) const;

    WorkerPlacement m_placement;
    std::optional<PlacementBlocker> m_blocker;
    QString m_dockerName;
};

// "No <label> saved" with the way to Settings, on the caution colour at 0.12.
class KeyCallout final : public ui::ChoiceButton {
    Q_OBJECT
public:
    static constexpr int kPadding = 8;

    explicit KeyCallout(ui::QMEnvironment& environment, QWidget* parent = nullptr);
    void setLabel(const QString& label);
    [[nodiscard]] QString title() const;
    [[nodiscard]] static QString detail();

    [[nodiscard]] bool hasHeightForWidth() const override { return true; }
    [[nodiscard]] int heightForWidth(int width) const override;
    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_label;
};

} // namespace quillmar::workerviews
