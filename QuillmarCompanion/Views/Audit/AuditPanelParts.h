#pragma once
// The painted parts of the Audit panel: its capsule buttons (Verify chain, Refresh), the small
// progress indicator, the record-stream picker, the boxes its lists and results sit on, the
// chips of a decision row and a decision's age, read from the clock whenever it paints.
// Texts from records are plain; the chips show controls and bidirectional controls as visible
// marks. Main thread only.

#include "QuillmarUI/Components/SymbolMark.h"
#include "QuillmarUI/Tokens/QMColorToken.h"

#include "models/Foundation/Date.h"

#include <QAbstractButton>
#include <QFont>
#include <QList>
#include <QVariantAnimation>
#include <QWidget>

#include <functional>

namespace quillmar::ui {
class QMEnvironment;
} // namespace quillmar::ui

namespace quillmar::auditviews {

// Turns while shown (still under Reduce Motion): an arc of three quarters in `colour`.
class ProgressSpinner final : public QWidget {
    Q_OBJECT
public:
    ProgressSpinner(ui::QMEnvironment& environment, double side, const ui::QMColorToken& colour,
                    QWidget* parent = nullptr);

    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QVariantAnimation* animation() { return &m_turn; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    ui::QMEnvironment& m_environment;
    double m_side;
    ui::QMColorToken m_colour;
    QVariantAnimation m_turn;
};

// A plain button on an accent capsule (accent at 0.14): its symbol, or the spinner while busy,
// then its text, both in the accent colour. Disabled, it draws at half opacity. Tab reaches
// it; Space presses it.
class CapsuleButton final : public QAbstractButton {
    Q_OBJECT
public:
    struct Look {
        QString text;
        QString symbol;
        QFont font;
        int verticalPadding = 8;
        int horizontalPadding = 16;
    };
    static constexpr double kFillOpacity = 0.14;
    static constexpr int kSpacing = 4;

    CapsuleButton(ui::QMEnvironment& environment, Look look, QWidget* parent = nullptr);

    void setBusy(bool busy);
    [[nodiscard]] bool isBusy() const { return m_busy; }
    [[nodiscard]] ProgressSpinner* spinner() const { return m_spinner; }
    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    [[nodiscard]] double markSide() const;
    Look m_look;
    bool m_busy = false;
    ProgressSpinner* m_spinner;
};

// A segmented picker of exclusive segments, each a focusable button named by its title; the
// picker itself is named by its (hidden) label.
class SegmentPicker final : public QWidget {
    Q_OBJECT
public:
    SegmentPicker(const QString& label, const QStringList& titles, QWidget* parent = nullptr);

    [[nodiscard]] int selected() const { return m_selected; }
    // Marks segment `index` (nothing is announced).
    void setSelected(int index);
    [[nodiscard]] QList<QAbstractButton*> segments() const { return m_segments; }

Q_SIGNALS:
    // The user chose another segment.
    void chosen(int index);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QList<QAbstractButton*> m_segments;
    int m_selected = 0;
};

// A rounded rectangle (corner 8) of a colour token at an opacity behind its children.
class FilledBox final : public QWidget {
    Q_OBJECT
public:
    static constexpr double kCorner = 8;

    FilledBox(const ui::QMColorToken& colour, double opacity, QWidget* parent = nullptr);
    void setFill(const ui::QMColorToken& colour, double opacity);
    [[nodiscard]] QColor resolvedFill() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    ui::QMColorToken m_colour;
    double m_opacity;
};

// The one symbol widget of the views, in a fixed box.
using SymbolMark = ui::SymbolMark;

// Record text drawn plain, with visible marks, wrapped to the width (inside a word when one
// is longer than a line), never cut unless `maxLines` is given: then the last line shown ends
// with an ellipsis.
class WrappedText final : public QWidget {
    Q_OBJECT
public:
    WrappedText(const QString& text, QFont font, const ui::QMColorToken& colour, int maxLines = 0,
                QWidget* parent = nullptr);

    // The text as shown, before wrapping.
    [[nodiscard]] const QString& text() const { return m_text; }
    [[nodiscard]] QStringList lines(int width) const;
    [[nodiscard]] bool hasHeightForWidth() const override { return true; }
    [[nodiscard]] int heightForWidth(int width) const override;
    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_text;
    ui::QMColorToken m_colour;
    int m_maxLines;
};

// A text on a capsule of its colour at 0.12, in caption medium, padded 2 and 4. The text is
// shown with visible marks on one line; when the row is too narrow it is cut at its end, and
// its accessible name keeps the whole text.
class RecordChip final : public QWidget {
    Q_OBJECT
public:
    static constexpr double kFillOpacity = 0.12;

    RecordChip(QString text, const ui::QMColorToken& colour, QWidget* parent = nullptr);
    [[nodiscard]] const QString& text() const { return m_text; }
    [[nodiscard]] QColor resolvedColour() const { return m_colour.resolve(); }
    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_text;
    ui::QMColorToken m_colour;
};

// How long ago a moment was, as `QMRelativeTime::elapsed` words it against the environment's
// clock at each paint (caption, tertiary ink).
class AgeLabel final : public QWidget {
    Q_OBJECT
public:
    AgeLabel(ui::QMEnvironment& environment, Date date, QWidget* parent = nullptr);
    [[nodiscard]] QString text() const;
    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    ui::QMEnvironment& m_environment;
    Date m_date;
};

} // namespace quillmar::auditviews
