#pragma once
// One job of an installed solution, ready to launch: its symbol on a plate of the solution's
// tint, its name (with a repository mark when it runs against one), its prompt or a note that
// its recipe is missing, its contract in brief, and "Launch". Catalog text is plain text.

#include "models/Jobs/JobContract.h"
#include "models/Solutions/Solution.h"

#include <QColor>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QPushButton;

namespace quillmar::ui {

class JobContractSummary;
class TextRuns;

class SolutionJobRow final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kPadding = 16;
    static constexpr double kCorner = 12;
    static constexpr int kColumnSpacing = 8;
    static constexpr int kPlate = 40;
    static constexpr double kPlateCorner = 11;
    static constexpr double kSymbolSize = 18;
    static constexpr int kTextSpacing = 2;
    static constexpr int kTitleSpacing = 4;
    static constexpr int kPromptLines = 2;
    static constexpr QStringView kRepoSymbol = u"point.3.filled.connected.trianglepath.dotted";

    SolutionJobRow(SolutionJob job, bool canLaunch, std::optional<JobContract> contract, QColor tint,
                   std::function<void()> onLaunch, QWidget* parent = nullptr);

    [[nodiscard]] QLabel* title() const { return m_title; }
    [[nodiscard]] QLabel* repoMark() const { return m_repo; }
    // The prompt, or the note; null when neither shows.
    [[nodiscard]] TextRuns* description() const { return m_description; }
    [[nodiscard]] JobContractSummary* summary() const { return m_summary; }
    [[nodiscard]] QPushButton* launchButton() const { return m_launch; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QLabel* m_title = nullptr;
    QLabel* m_repo = nullptr;
    TextRuns* m_description = nullptr;
    JobContractSummary* m_summary = nullptr;
    QPushButton* m_launch = nullptr;
};

} // namespace quillmar::ui
