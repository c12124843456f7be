#pragma once
// What the Runtimes panel's cards share: the texts they build (a secret's mask, the SDK
// connection snippet, outside text made plain) and their painted parts: a capsule button, a
// small spinner, the header of a section and the surface plate. Main thread only.

#include "QuillmarUI/Tokens/QMColorToken.h"

#include <QAbstractButton>
#include <QFont>
#include <QString>
#include <QVariantAnimation>
#include <QWidget>

class QLabel;

namespace quillmar::ui {
class QMEnvironment;
class TokenLabel;
enum class QMType;
} // namespace quillmar::ui

namespace quillmar::runtimeviews {

// The most bullets a hidden secret shows.
inline constexpr qsizetype kMaskLimit = 28;

// User-perceived characters (extended grapheme clusters, as ICU counts them).
[[nodiscard]] qsizetype graphemeCount(const QString& text);
// "•" once per character of `value`, at most 28 times.
[[nodiscard]] QString maskedSecret(const QString& value);
// The six lines that connect a TypeScript program, joined by line feeds, none after the last.
[[nodiscard]] QString connectionSnippet(const QString& endpoint, const QString& token);
// Outside text for one line: every control character, the line feed included, as a visible
// mark, so nothing it holds hides or rearranges what is shown.
[[nodiscard]] QString plainLine(const QString& text);
// A label in the role's font and the colour that never reads its text as markup.
[[nodiscard]] ui::TokenLabel* plainTextLabel(const QString& text, ui::QMType role, const ui::QMColorToken& colour,
                                             QWidget* parent);

// A capsule button: bordered (the colour's outline and text), prominent (white text on the
// colour) or plain text; an optional symbol before the title; a small size for row actions.
// Disabled, it draws at half opacity. Named by its title unless named otherwise.
class CapsuleButton final : public QAbstractButton {
    Q_OBJECT
public:
    enum class Style { bordered, prominent };
    enum class Size { regular, small };

    CapsuleButton(const QString& title, const ui::QMColorToken& colour, Style style, Size size = Size::regular,
                  QString symbol = {}, QWidget* parent = nullptr);
    void setTitle(const QString& title, QString symbol = {});
    // A spinner in place of the title (the name stays).
    void setBusy(bool busy);
    [[nodiscard]] bool isBusy() const { return m_busy; }
    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    [[nodiscard]] QFont titleFont() const;

    ui::QMColorToken m_colour;
    Style m_style;
    Size m_size;
    QString m_symbol;
    bool m_busy = false;
};

// A small indeterminate progress indicator: an arc that turns while shown, still when the
// environment's animations are scaled to nothing or Reduce Motion is on.
class Spinner final : public QWidget {
    Q_OBJECT
public:
    Spinner(ui::QMEnvironment& environment, int side, QWidget* parent = nullptr);
    [[nodiscard]] QSize sizeHint() const override { return {m_side, m_side}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    ui::QMEnvironment& m_environment;
    int m_side;
    QVariantAnimation m_turn;
};

// A section's header: the symbol and the title (headline, ink) and the subtitle (footnote
// medium small caps, tertiary), then free space. Marked as a heading for assistive tools.
class SectionHeader final : public QWidget {
    Q_OBJECT
public:
    SectionHeader(const QString& title, const QString& symbol, const QString& subtitle, QWidget* parent = nullptr);
    void setSubtitle(const QString& subtitle);
    [[nodiscard]] QString subtitle() const;

private:
    QLabel* m_subtitle = nullptr;
};

// A block on the surface colour with continuous corners of radius 8.
class SurfacePlate final : public QWidget {
    Q_OBJECT
public:
    explicit SurfacePlate(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace quillmar::runtimeviews
