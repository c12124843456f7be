#pragma once
// The field sessions running now, in a card: a heading, then one row per session (latest start
// first) with its title, how long it has run and how many vision turns it took, and an End
// button. With no live session the card draws nothing. It keeps nothing: every redraw reads the
// home surface's port, which tells it when its sessions change. End asks the port, unawaited
// (its task goes to the port's task owner). Titles are peer text: plain, on one line. Main
// thread only.

#include "QuillmarCompanion/Runtime/Hub/HomeSurface.h"

#include <QList>
#include <QWidget>

class QPushButton;
class QVBoxLayout;

namespace quillmar::ui {
class PanelCard;
class QMEnvironment;
} // namespace quillmar::ui

namespace quillmar::workerviews {

class FieldSessionCard final : public QWidget {
    Q_OBJECT
public:
    static inline const QString kEndReason = runtime::HomeSurface::kFieldSessionEndReason;
    static inline const QString kUntitled = QStringLiteral("Live capture");

    FieldSessionCard(runtime::HomeSurface& surface, ui::QMEnvironment& environment, QWidget* parent = nullptr);

    // Latest start first; equal starts keep the centre's order.
    [[nodiscard]] static QList<runtime::LiveFieldSession> ordered(QList<runtime::LiveFieldSession> sessions);
    // "just started" below a minute (and for a start in the future), else whole minutes.
    [[nodiscard]] static QString elapsedText(Date startedAt, Date now);
    [[nodiscard]] static QString title(const runtime::LiveFieldSession& session);
    // "3 min · 1 vision turn".
    [[nodiscard]] static QString detailLine(const runtime::LiveFieldSession& session, Date now);

    // Reads the centre again.
    void refresh();

    // None while no session is live.
    [[nodiscard]] ui::PanelCard* card() const { return m_card; }
    [[nodiscard]] QString headingText() const;
    // The sessions shown, in row order.
    [[nodiscard]] const QList<runtime::LiveFieldSession>& shownSessions() const { return m_shown; }
    [[nodiscard]] QList<QPushButton*> endButtons() const { return m_endButtons; }

private:
    runtime::HomeSurface& m_surface;
    ui::QMEnvironment& m_environment;
    QVBoxLayout* m_layout;
    ui::PanelCard* m_card = nullptr;
    QString m_heading;
    QList<runtime::LiveFieldSession> m_shown;
    QList<QPushButton*> m_endButtons;
};

} // namespace quillmar::workerviews
