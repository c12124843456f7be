#pragma once
// Text set in runs of their own font and colour, wrapped at word boundaries into at most a
// given number of lines, and always given the height it needs for its width. The runs are laid
// out as formats over plain text, never read as markup, so text from outside shows as typed.
// Colours are tokens resolved at paint time.

#include "QuillmarUI/Tokens/QMColorToken.h"

#include <QFont>
#include <QList>
#include <QString>
#include <QWidget>

#include <functional>

namespace quillmar::ui {

struct TextRun {
    QString text;
    QFont font;
    std::function<QMColorToken()> ink;
};

class TextRuns final : public QWidget {
    Q_OBJECT
public:
    explicit TextRuns(QList<TextRun> runs, int maxLines, QWidget* parent = nullptr);

    [[nodiscard]] const QList<TextRun>& runs() const { return m_runs; }
    // The runs' texts joined, as a reader of the screen meets them.
    [[nodiscard]] QString text() const;
    // How many lines the runs take at `width` (at most the limit).
    [[nodiscard]] int lineCount(int width) const;

    [[nodiscard]] bool hasHeightForWidth() const override { return true; }
    [[nodiscard]] int heightForWidth(int width) const override;
    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // Lays the runs out at `width`: the height used; the lines drawn with `painter` and counted
    // into `lines` when given.
    double layOut(double width, QPainter* painter, int* lines = nullptr) const;

    QList<TextRun> m_runs;
    int m_maxLines;
};

} // namespace quillmar::ui
