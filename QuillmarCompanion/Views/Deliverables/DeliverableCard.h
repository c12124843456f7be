#pragma once
// What the Tossbin's and the Outbox's file cards share: a paper card (radius 12, a hairline
// inside its edge, padded 8) holding the tile (accent at 0.1, 1.4 times as wide as high, the
// file kind's symbol at 30 in its middle, a badge in its top-leading corner inset 6, and an
// optional button in its bottom-trailing corner), the name on two lines, cut in the middle when
// longer, the room of two lines always kept, and the size in the byte-count formatter's words.
// The name is plain text with control characters as visible marks. And the desktop's
// services the panels use, which tests replace.

#include "QuillmarUI/Panels/PanelScaffold.h"

#include <QDBusConnection>
#include <QIcon>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <memory>

class QAbstractButton;
class QMenu;
class QObject;
class QPushButton;

namespace quillmar {
class UserDefaults;
} // namespace quillmar

namespace quillmar::ui {
class QMEnvironment;
class TokenLabel;
} // namespace quillmar::ui

namespace quillmar::deliverablesviews {

struct DesktopHooks {
    // Hands a local file or folder URL to the desktop (its default application or the file
    // manager); never a command line.
    std::function<bool(const QUrl&)> open;
    // The files the user picks (folders not offered, several at once, the prompt "Add"); empty
    // when cancelled.
    std::function<QStringList(QWidget* parent)> pickFiles;
    // Asks the file manager to show the local file or folder `item` selected in the folder that
    // holds it; `otherwise` runs when no file manager answers. The answer is awaited on
    // `context`'s thread and dropped once `context` is gone. None: `otherwise` at once.
    std::function<void(const QUrl& item, QObject* context, std::function<void()> otherwise)> select;
    // Told of an `open` that started but opened nothing (the desktop's opener ended with a
    // failure, as xdg-open does when no file manager or application answers); shared by every
    // copy of these hooks. None: such a refusal goes unsaid.
    std::shared_ptr<std::function<void(const QUrl&)>> refusedLater;

    // The desktop's own: xdg-open (read to its exit status; `QDesktopServices` without it), a
    // modal `QFileDialog`, and the file manager's "org.freedesktop.FileManager1" "ShowItems" on
    // the session bus.
    [[nodiscard]] static DesktopHooks system();
    [[nodiscard]] static DesktopHooks system(QDBusConnection sessionBus);
};

// Shows `item` selected in the file manager; when no file manager answers (or `item` is not on
// disk), `folder` is handed to the desktop's `open` instead.
void revealIn(const DesktopHooks& desktop, const QUrl& item, const QUrl& folder, QObject* context);

// `hooks` whose `open`, when the desktop opens nothing (no file manager or no application for
// the file), says so through `say` ("No file manager on this computer shows <folder>.").
[[nodiscard]] DesktopHooks sayingRefusals(DesktopHooks hooks, std::function<void(const QString&)> say);

// The caption font names and lines are set in.
[[nodiscard]] QFont captionFont();
// A byte count in the formatter's file-size words (decimal units).
[[nodiscard]] QString byteCount(qint64 bytes);
// An icon of the symbol map for a menu entry or a push button.
[[nodiscard]] QIcon menuIcon(const QString& symbol);

// The empty state of a panel: the symbol at 44 in the accent over the text, centred, at least
// 240 high.
[[nodiscard]] QWidget* emptyState(const QString& symbol, const QString& text);
// A header button: its label and its symbol.
[[nodiscard]] QPushButton* headerButton(const QString& label, const QString& symbol);
// The caption line a panel shows the centre's status in.
[[nodiscard]] ui::TokenLabel* statusLine();
// Creates `folder` with its parents (a failure is ignored), then shows it selected in the file
// manager, or opens it without one.
void revealCreating(const DesktopHooks& desktop, const QString& folder, QObject* context);

// The panel's scaffold, filling `panel`.
[[nodiscard]] ui::PanelScaffold* framed(QWidget& panel, ui::QMEnvironment& environment, UserDefaults& defaults,
                                        ui::PanelScaffold::Setup frame);
// Deletes `widget` once control is back in the event loop (it may be running the action that
// replaces it) and forgets it.
void dropLater(QWidget*& widget);

// A name on at most two lines, cut in the middle with "…" when it does not fit; always two lines high.
class TwoLineName final : public QWidget {
    Q_OBJECT
public:
    TwoLineName(const QString& text, QWidget* parent = nullptr);

    [[nodiscard]] const QString& text() const { return m_text; }
    // What is drawn at the current width.
    [[nodiscard]] QString shownText() const;
    // The text cut in the middle until it fits in two lines of `width` in `font`.
    [[nodiscard]] static QString fitted(const QString& text, const QFont& font, int width);
    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_text;
};

class DeliverableCard : public QWidget {
    Q_OBJECT
public:
    struct Badge {
        QString title;
        QString symbol;
    };

    DeliverableCard(const QString& name, qint64 size, Badge badge, QWidget* parent = nullptr);

    [[nodiscard]] TwoLineName* nameLabel() const { return m_name; }
    [[nodiscard]] ui::TokenLabel* sizeLabel() const { return m_size; }
    [[nodiscard]] ui::TokenLabel* badgeLabel() const { return m_badgeTitle; }
    [[nodiscard]] QString badgeSymbol() const { return m_badgeSymbol; }
    [[nodiscard]] QString glyph() const { return m_glyph; }

    [[nodiscard]] bool hasHeightForWidth() const override { return true; }
    [[nodiscard]] int heightForWidth(int width) const override;
    [[nodiscard]] QSize sizeHint() const override;
    // How high every card is at `width`: the name always takes two lines, so no card's text
    // changes it.
    [[nodiscard]] static int heightAt(int width);

    // The card's menu, filled in.
    virtual void fillMenu(QMenu& menu) = 0;

Q_SIGNALS:
    void doubleClicked();

protected:
    // Placed over the tile's bottom-trailing corner.
    void setCornerButton(QAbstractButton* button);
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    class Tile;

    QString m_glyph;
    QString m_badgeSymbol;
    Tile* m_tile;
    QWidget* m_badge;
    ui::TokenLabel* m_badgeTitle;
    TwoLineName* m_name;
    ui::TokenLabel* m_size;
    QAbstractButton* m_corner = nullptr;
};

} // namespace quillmar::deliverablesviews
