#pragma once
// A pressable paper card offering one worker recipe: its symbol on a plate (46, corner 13),
// a plus sign (a small spinner while the owner is starting it), the role (title 3, semibold,
// shrinking to 0.85 before it is cut), the tagline (caption, at most two lines, never
// squeezed; in its place, for a recipe with a toolchain no box can install, which toolchain, the
// whole reason in the tooltip and the hint) and at bottom up to three chips of what the image holds, then "+N" for the rest.
// Padded 16, at least 158 high. It stays pressable while busy: guarding against a second
// start is the owner's job. Assistive technologies meet it as one button with a label and a
// hint; the chips are not read apart. It wears a creative card shell (corner 12, hairline
// stroke): with artwork under an aura palette it is drawn over the art in the shell's ink, and
// held it presses the shell instead of shrinking; otherwise a paper card in the standard ink.

#include "QuillmarUI/Launch/ChoiceTile.h"
#include "QuillmarUI/Surfaces/CreativeCard.h"

#include "models/Catalog/WorkerRecipe.h"

#include <QVariantAnimation>

#include <functional>

namespace quillmar::ui {

class RecipeCard final : public ChoiceButton {
    Q_OBJECT
public:
    static constexpr int kPadding = 16;
    static constexpr int kMinimumContentHeight = 158;
    static constexpr int kRowSpacing = 8;
    static constexpr int kPlate = 46;
    static constexpr double kPlateCorner = 13;
    static constexpr double kSymbolSize = 22;
    static constexpr int kChipsShown = 3;
    static constexpr double kSmallestRoleScale = 0.85;

    RecipeCard(QMEnvironment& environment, WorkerRecipe recipe, bool isBusy, std::function<void()> action,
               QWidget* parent = nullptr);
    RecipeCard(QMEnvironment& environment, WorkerRecipe recipe, bool isBusy, std::optional<QImage> creativeArt,
               std::optional<QString> creativeAccentHex, std::function<void()> action, QWidget* parent = nullptr);

    [[nodiscard]] const WorkerRecipe& recipe() const { return m_recipe; }
    [[nodiscard]] bool isBusy() const { return m_busy; }
    void setBusy(bool busy);
    // The chips drawn and the overflow text ("+2"; empty with three or fewer).
    [[nodiscard]] QStringList chips() const;
    [[nodiscard]] QString overflowText() const;
    [[nodiscard]] static QString accessibleLabel(const WorkerRecipe& recipe);
    [[nodiscard]] static QString accessibleHint(const WorkerRecipe& recipe);
    // The tagline, or the toolchain a box cannot install (the reason's first clause).
    [[nodiscard]] static QString shownTagline(const WorkerRecipe& recipe);
    [[nodiscard]] QVariantAnimation* spinner() { return &m_spinner; }
    [[nodiscard]] CreativeCardShell* shell() const { return m_shell; }

    [[nodiscard]] bool hasHeightForWidth() const override { return true; }
    [[nodiscard]] int heightForWidth(int width) const override;
    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    [[nodiscard]] int taglineHeight(int textWidth) const;
    [[nodiscard]] int naturalContentHeight(int textWidth) const;
    void updateSpinner();

    WorkerRecipe m_recipe;
    bool m_busy;
    QVariantAnimation m_spinner;
    CreativeCardShell* m_shell;
    bool m_creativePress;
};

} // namespace quillmar::ui
