#pragma once
// One solution in a catalogue list: its symbol on a plate of its accent, its name and tagline,
// a seal once installed, and "3 jobs · vision +1". A selected card gets a 2-point accent border
// in place of the hairline, drawn inside the edge so the card keeps its size. Catalog text is
// plain text.

#include "models/Solutions/Solution.h"

#include <QColor>
#include <QWidget>

class QLabel;

namespace quillmar::ui {

class TextRuns;

class SolutionSummaryCard final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kPadding = 16;
    static constexpr double kCorner = 12;
    static constexpr int kRowSpacing = 8;
    static constexpr int kPlate = 42;
    static constexpr double kPlateCorner = 12;
    static constexpr double kSymbolSize = 20;
    static constexpr int kTaglineLines = 2;

    SolutionSummaryCard(Solution solution, bool isInstalled, bool isSelected, QWidget* parent = nullptr);

    // "1 job", "0 jobs", "3 jobs · vision +1".
    [[nodiscard]] static QString summaryText(const Solution& solution);
    // The solution's accent, or the palette's when it has none that reads.
    [[nodiscard]] static QColor accentColour(const Solution& solution);

    [[nodiscard]] bool isSelected() const { return m_selected; }
    void setSelected(bool selected);
    [[nodiscard]] QColor borderColour() const;
    [[nodiscard]] double borderWidth() const { return m_selected ? 2 : 1; }
    [[nodiscard]] QLabel* seal() const { return m_seal; }
    [[nodiscard]] TextRuns* tagline() const { return m_tagline; }
    [[nodiscard]] QLabel* summary() const { return m_summary; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor m_accent;
    bool m_selected;
    QLabel* m_seal = nullptr;
    TextRuns* m_tagline = nullptr;
    QLabel* m_summary = nullptr;
};

} // namespace quillmar::ui
