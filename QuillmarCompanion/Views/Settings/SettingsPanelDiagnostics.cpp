// The Diagnostics card of the Settings panel: the runtime's state lines, the catalog and its
// refresh, the status message.

#include "QuillmarCompanion/Views/Settings/SettingsPanelView.h"

#include "QuillmarCompanion/Views/Settings/SettingsPanelParts.h"
#include "QuillmarCompanion/Views/Settings/SettingsParts.h"

#include "QuillmarUI/Components/SymbolMark.h"
#include "QuillmarUI/Panels/TokenWidgets.h"
#include "QuillmarUI/Platform/QMEnvironment.h"
#include "QuillmarUI/Tokens/QMColor.h"

#include <QVBoxLayout>

#include <utility>

namespace quillmar::settingsviews {

using namespace panelparts;

// Joins version, job count and origin with middle dots. Version 12 with one job from the cache
// gives "v12 · 1 job · cached copy"; without a version and with three jobs it starts "no version ·
// 3 jobs". The caller passes the present time, which is used only for the age of a network copy.
QString SettingsPanelView::catalogSummary(const std::optional<runtime::CatalogSnapshot>& snapshot, Date now)
{
    // No snapshot has been loaded yet, which is different from a snapshot without a version.
    if (!snapshot)
        return QStringLiteral("checking\u2026");
    QStringList parts;
    parts.append(snapshot->version ? u'v' + QString::number(*snapshot->version) : QStringLiteral("no version"));
    parts.append(QString::number(snapshot->jobContracts) + (snapshot->jobContracts == 1 ? QStringLiteral(" job") : QStringLiteral(" jobs")));
    // There is no default case: a source added to the enum without a case here would leave the
    // line at version and jobs.
    switch (snapshot->source) {
    case runtime::CatalogSnapshot::Source::seed:
        parts.append(QStringLiteral("never fetched"));
        break;
    case runtime::CatalogSnapshot::Source::cache:
        parts.append(QStringLiteral("cached copy"));
        break;
    case runtime::CatalogSnapshot::Source::network:
        // A network copy can lack its fetch time, and then the text leaves the age out.
        parts.append(snapshot->fetchedAt ? u"fetched " + relativeAgeText(*snapshot->fetchedAt, now)
                                         : QStringLiteral("fetched"));
        break;
    }
    return parts.join(u" \u00b7 ");
}

// Reads the counts, port and texts from the hub once per call, so the figures stand still until
// the next draw.
void SettingsPanelView::drawDiagnostics()
{
    auto* body = new QWidget;
    auto* stack = column(body, 8);
    // Each call appends its line at once, so the order of the calls below is the order on the
    // card. The title also forms the object name, "diag.Server" for the first, so rewording a
    // title changes the name by which the line can be found.
    const auto statusRow = [&](const QString& title, const QString& value) {
        auto* line = new QWidget;
        line->setObjectName(u"diag." + title);
        auto* layout = row(8);
        line->setLayout(layout);
        layout->addWidget(label(title, captionFont(), ui::QMColor::inkSecondary));
        layout->addStretch(1);
        auto* shown = label(value, monoCallout(), ui::QMColor::ink);
        shown->setObjectName(QStringLiteral("value"));
        shown->setTextInteractionFlags(Qt::TextSelectableByMouse);
        layout->addWidget(shown);
        stack->addWidget(line);
    };
    const std::optional<quint16> port = m_hub->listeningPort();
    statusRow(QStringLiteral("Server"), m_hub->statusText());
    statusRow(QStringLiteral("Listening port"), port ? QString::number(*port) : QStringLiteral("not bound"));
    statusRow(QStringLiteral("Paired devices"), QString::number(m_hub->pairedDeviceCount()));
    statusRow(QStringLiteral("Connected devices"), QString::number(m_hub->connectedDeviceCount()));
    statusRow(QStringLiteral("Workers"), QString::number(m_hub->workerCount()));
    statusRow(QStringLiteral("Pending approvals"), QString::number(m_hub->pendingApprovalCount()));
    statusRow(QStringLiteral("Scheduling"), m_hub->schedulerStatusText());
    // This row is left out when there is no endpoint, whereas the listening port always has a row
    // and says "not bound".
    if (const std::optional<QString> ingest = m_hub->ingestEndpoint())
        statusRow(QStringLiteral("Ingest gateway"), *ingest);
    stack->addWidget(divider());
    statusRow(QStringLiteral("Catalog"), catalogSummary(m_catalogSnapshot, m_deps.environment.clock().now()));
    auto* refreshLine = row(0);
    refreshLine->addStretch(1);
    auto* refresh = new TextButton(QStringLiteral("Refresh catalog"), ui::QMColor::accent, captionFont());
    refresh->setObjectName(QStringLiteral("refreshCatalog"));
    // The button's state is fixed while drawing, so a change to m_refreshingCatalog shows only
    // after another draw.
    refresh->setEnabled(!m_refreshingCatalog);
    connect(refresh, &QAbstractButton::clicked, this, [this] {
        if (m_refreshingCatalog)
            return;
        // The flag is set before the redraw so that the new button comes out disabled, and the
        // load starts last. The test above it turns away a further press while a refresh is under
        // way.
        m_refreshingCatalog = true;
        drawDiagnostics();
        // A QPointer turns null when the panel is destroyed, so the task can find out that the
        // panel went away while it was loading.
        keep(loadCatalog(QPointer(this), true));
    });
    refreshLine->addWidget(refresh);
    stack->addLayout(refreshLine);
    if (const std::optional<QString> message = m_hub->statusMessage()) {
        stack->addWidget(divider());
        auto* line = new QWidget;
        line->setObjectName(QStringLiteral("statusMessage"));
        auto* layout = row(4);
        line->setLayout(layout);
        // Aligned to the top so that the mark stays beside the first line when a long message
        // wraps.
        layout->addWidget(glyph(QStringLiteral("info.circle"), 12, ui::QMColor::inkTertiary()), 0, Qt::AlignTop);
        auto* shown = label(*message, captionFont(), ui::QMColor::inkSecondary, true);
        shown->setObjectName(QStringLiteral("value"));
        shown->setTextInteractionFlags(Qt::TextSelectableByMouse);
        layout->addWidget(shown, 1);
        stack->addWidget(line);
    }
    m_diagnostics->setContent(body);
}

} // namespace quillmar::settingsviews
