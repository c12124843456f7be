#pragma once
// The move sheet: a window-modal dialog 560 wide over the Sessions panel, for one case and one
// destination. Its header names the case and where it goes; its body region (scrolled, at most
// 420 high) shows what its model says: the checking row, the refusal, the plan's five
// sections, the progress of a running move, the outcome or where the move stopped; its footer
// holds Cancel (Done once the move ended) and Move. The sheet draws its model and hands it the
// user's press; the preflight starts when the sheet is first shown.
//
// Nothing closes the sheet while a move runs: Escape, the window's close and Cancel act alike
// and all wait. Every text from outside is drawn as plain text, wrapped inside a word when one
// is longer than a line, with control characters as visible marks, in labels, tooltips and
// accessible names alike. Main thread only.

#include "QuillmarCompanion/Views/Sessions/MoveSessionSheetModel.h"

#include <QDialog>
#include <QFont>
#include <QStringList>

class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace quillmar::ui {
class QMEnvironment;
class SymbolMark;
class TextRuns;
} // namespace quillmar::ui

namespace quillmar::sessionviews {

class MoveSessionSheet final : public QDialog {
    Q_OBJECT
public:
    static constexpr int kWidth = 560;
    static constexpr int kInset = 24;
    static constexpr int kBodyMaxHeight = 420;

    MoveSessionSheet(runtime::SessionsSurface& runtime, ui::QMEnvironment& environment, SessionGroup group,
                     runtime::MoveDestination destination, QWidget* parent = nullptr);
    ~MoveSessionSheet() override;

    [[nodiscard]] MoveSessionSheetModel& model() const { return *m_model; }
    // What the sheet is for.
    [[nodiscard]] MoveTarget target() const { return {m_model->group(), m_model->destination()}; }
    // Outside text as the sheet shows it: control characters, line feeds included, as visible marks.
    [[nodiscard]] static QString shown(const QString& text);

    // Parts, for tests.
    [[nodiscard]] ui::TextRuns* titleText() const { return m_title; }
    [[nodiscard]] ui::TextRuns* captionText() const { return m_caption; }
    [[nodiscard]] QScrollArea* bodyScroll() const { return m_scroll; }
    [[nodiscard]] QWidget* bodyView() const { return m_body; }
    [[nodiscard]] QPushButton* closeButton() const { return m_close; }
    // Hidden once the move ended.
    [[nodiscard]] QPushButton* moveButton() const { return m_move; }
    // "Open Folder" beside the case's work folder, shown with the plan or the refusal when the
    // work folder is on this computer; none otherwise.
    [[nodiscard]] QPushButton* openFolderButton() const { return m_openFolder; }
    // The body's texts, top to bottom, as drawn (a section title upper-cased, a step's mark
    // and title apart).
    [[nodiscard]] QStringList bodyTexts() const;
    // The body's symbols, top to bottom.
    [[nodiscard]] QList<ui::SymbolMark*> bodySymbols() const;
    // Whether the body shows a spinner.
    [[nodiscard]] bool bodySpins() const;

protected:
    void showEvent(QShowEvent* event) override;
    // Closes unless a move runs.
    void done(int result) override;

private:
    void redrawBody();
    void refreshFooter();
    void fitHeight();

    ui::QMEnvironment& m_environment;
    MoveSessionSheetModel* m_model = nullptr;
    ui::TextRuns* m_title = nullptr;
    ui::TextRuns* m_caption = nullptr;
    QScrollArea* m_scroll = nullptr;
    QWidget* m_body = nullptr;
    QPushButton* m_close = nullptr;
    QPushButton* m_move = nullptr;
    QPushButton* m_openFolder = nullptr;
};

} // namespace quillmar::sessionviews
