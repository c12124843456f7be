/*
 * Draws the live field sessions as one card, and builds that card anew on each change instead of
 * updating it. The surface's change signal leads to a redraw, which reads the sessions, sorts
 * them, reads the clock once and makes a row for each. A press of End goes back to the surface as
 * a launched task; its row stays until a redraw finds the session gone from the surface's list.
 */
#include "QuillmarCompanion/Views/Workers/Fleet/FieldSessionCard.h"

#include "QuillmarCompanion/Views/Workers/Detail/WorkerViewParts.h"

#include "QuillmarCore/Async/LaunchedTasks.h"

#include "QuillmarUI/Components/ElidedLabel.h"
#include "QuillmarUI/Panels/PanelCard.h"
#include "QuillmarUI/Panels/TokenWidgets.h"
#include "QuillmarUI/Platform/QMEnvironment.h"
#include "QuillmarUI/Tokens/QMColor.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace quillmar::workerviews {

FieldSessionCard::FieldSessionCard(runtime::HomeSurface& surface, ui::QMEnvironment& environment, QWidget* parent)
    : QWidget(parent), m_surface(surface), m_environment(environment), m_layout(new QVBoxLayout(this))
{
    m_layout->setContentsMargins(0, 0, 0, 0);
    connect(&surface, &runtime::HomeSurface::liveFieldSessionsChanged, this, &FieldSessionCard::refresh);
    // The signal tells only of later changes, so sessions already live are drawn here.
    refresh();
}

QList<runtime::LiveFieldSession> FieldSessionCard::ordered(QList<runtime::LiveFieldSession> sessions)
{
    // Stable, so sessions with equal starts do not trade rows while the surface lists them in the
    // same order.
    std::stable_sort(sessions.begin(), sessions.end(),
                     [](const runtime::LiveFieldSession& a, const runtime::LiveFieldSession& b) {
                         return a.startedAt > b.startedAt;
                     });
    return sessions;
}

QString FieldSessionCard::elapsedText(Date startedAt, Date now)
{
    // Fractions are cut off, not rounded: 59.9 s becomes 59 and reads "just started", 150 s reads
    // "2 min".
    const double seconds = std::trunc(now.secondsSince(startedAt));
    // The negated test also catches a NaN, for which >= is false, so it does not reach the integer
    // cast below.
    if (!(seconds >= 60))
        return QStringLiteral("just started");
    return QString::number(qint64(seconds) / 60) + QStringLiteral(" min");
}

QString FieldSessionCard::title(const runtime::LiveFieldSession& session)
{
    return session.solutionID ? *session.solutionID : kUntitled;
}

QString FieldSessionCard::detailLine(const runtime::LiveFieldSession& session, Date now)
{
    // Only exactly 1 takes the singular; 0 reads "0 vision turns".
    return elapsedText(session.startedAt, now) + u" \u00B7 " + QString::number(session.turns) +
           (session.turns == 1 ? QStringLiteral(" vision turn") : QStringLiteral(" vision turns"));
}

QString FieldSessionCard::headingText() const { return m_heading; }

void FieldSessionCard::refresh()
{
    if (m_card) {
        // Not at once: the press of an End button may be what led here.
        m_card->hide();
        m_card->deleteLater();
        // Forgotten now, though the widget lives until the event loop deletes it, so card() does
        // not hand out the outgoing card.
        m_card = nullptr;
    }
    // These buttons sit in the old card and go with it.
    m_endButtons.clear();
    m_heading.clear();
    m_shown = ordered(m_surface.liveFieldSessions());
    if (m_shown.isEmpty()) {
        // Without a card this widget needs less room, so the layout around it is told to ask for
        // its size again.
        updateGeometry();
        return;
    }
    const Date now = m_environment.clock().now();
    m_heading = m_shown.size() == 1 ? QStringLiteral("Field session") : QStringLiteral("Field sessions");

    m_card = new ui::PanelCard(m_environment, std::nullopt, this);
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(16);
    auto* heading = new QHBoxLayout;
    heading->setSpacing(8);
    heading->addWidget(WorkerSymbol::inColumn(QStringLiteral("eyeglasses"), 15, ui::QMColor::accent, 18, content));
    heading->addWidget(new ui::TokenLabel(m_heading, WorkerFonts::body(), ui::QMColor::ink, content));
    heading->addStretch(1);
    column->addLayout(heading);

    for (const runtime::LiveFieldSession& session : std::as_const(m_shown)) {
        auto* row = new QHBoxLayout;
        row->setSpacing(16);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(2);
        texts->addWidget(new ui::ElidedLabel(title(session), WorkerFonts::body(), [] { return ui::QMColor::ink; }, content));
        texts->addWidget(new ui::ElidedLabel(detailLine(session, now), WorkerFonts::caption(),
                                             [] { return ui::QMColor::inkSecondary; }, content));
        row->addLayout(texts, 1);
        auto* end = new QPushButton(QStringLiteral("End"), content);
        end->setAccessibleName(u"End " + ui::oneLine(title(session)));
        // The id is copied into the handler: the loop's session belongs to m_shown, which the next
        // redraw replaces while the old button may still exist.
        connect(end, &QPushButton::clicked, this, [this, id = session.sessionID] {
            m_surface.tasks().launch(QStringLiteral("home: end a field session"), m_surface.endFieldSession(id));
        });
        row->addWidget(end, 0, Qt::AlignTop);
        m_endButtons.append(end);
        column->addLayout(row);
    }
    m_card->setContent(content);
    m_layout->addWidget(m_card);
    m_card->show();
    updateGeometry();
}

} // namespace quillmar::workerviews

#include "moc_FieldSessionCard.cpp"
