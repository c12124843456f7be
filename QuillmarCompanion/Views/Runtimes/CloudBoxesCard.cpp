/*
 * Lists the cloud boxes the hub reports as left over and lets the user end one at a time. The
 * hub's change signal and the end of a termination both lead to redraw(), which rebuilds every row
 * from the hub's current list and keeps no row state. A click launches terminate(), a coroutine
 * that sets the busy flag, waits for the hub and writes the outcome before it redraws. The flag
 * and the outcome label outlive the rows, so a rebuild in the middle of a termination keeps both.
 */
#include "QuillmarCompanion/Views/Runtimes/CloudBoxesCard.h"

#include "QuillmarCompanion/Views/Runtimes/RuntimeViewParts.h"

#include "QuillmarCompanion/Runtime/Hub/RuntimesSurface.h"

#include "QuillmarUI/Panels/PanelCard.h"
#include "QuillmarUI/Panels/TokenWidgets.h"
#include "QuillmarUI/Tokens/QMColor.h"
#include "QuillmarUI/Tokens/QMType.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace quillmar::runtimeviews {

// The rows get a box of their own, so redraw() can empty it without touching the outcome label
// below. The first redraw() comes last because it needs both.
CloudBoxesCard::CloudBoxesCard(runtime::RuntimesHub& hub, ui::QMEnvironment& environment, QWidget* parent)
    : QWidget(parent), m_hub(hub), m_environment(environment)
{
    auto* section = new QVBoxLayout(this);
    section->setContentsMargins(0, 0, 0, 0);
    section->setSpacing(16);
    section->addWidget(new SectionHeader(QStringLiteral("Cloud boxes"), QStringLiteral("cloud"),
                                         QStringLiteral("still running without a worker"), this));
    auto* panel = new ui::PanelCard(environment, std::nullopt, this);
    auto* card = new QWidget(panel);
    auto* content = new QVBoxLayout(card);
    content->setContentsMargins(16, 16, 16, 16);
    content->setSpacing(12);
    m_rowsBox = new QWidget(card);
    m_rowsColumn = new QVBoxLayout(m_rowsBox);
    m_rowsColumn->setContentsMargins(0, 0, 0, 0);
    m_rowsColumn->setSpacing(8);
    content->addWidget(m_rowsBox);
    m_outcome = plainTextLabel(QString(), ui::QMType::metadata, ui::QMColor::danger, card);
    m_outcome->setWordWrap(true);
    content->addWidget(m_outcome);
    panel->setContent(card);
    section->addWidget(panel);

    connect(&hub, &runtime::RuntimesHub::leftCloudBoxesChanged, this, &CloudBoxesCard::redraw);
    redraw();
}

CloudBoxesCard::~CloudBoxesCard() = default;

void CloudBoxesCard::redraw()
{
    // Later, not at once: a redraw may come from inside a row's own button.
    while (QLayoutItem* item = m_rowsColumn->takeAt(0)) {
        if (QWidget* row = item->widget()) {
            row->hide();
            row->deleteLater();
        }
        // takeAt hands over the layout item but not its widget, so the item is deleted here while
        // the widget waits for the event loop.
        delete item;
    }
    // These lists point into the rows just discarded and must be emptied before new ones are
    // added.
    m_terminate.clear();
    m_rowLabels.clear();
    const QList<runtime::RuntimesHub::LeftCloudBoxRow> boxes = m_hub.leftCloudBoxes();
    for (const runtime::RuntimesHub::LeftCloudBoxRow& box : boxes) {
        auto* row = new QWidget(m_rowsBox);
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 2, 0, 2);
        line->setSpacing(8);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(2);
        // A box labelled "build" with the id "i-42" reads "build (i-42)"; without a label the id
        // stands alone.
        const QString name = box.label.isEmpty() ? box.instanceID : box.label + u" (" + box.instanceID + u')';
        auto* title = plainTextLabel(plainLine(name + u" \u00B7 " + box.provider), ui::QMType::body, ui::QMColor::ink, row);
        texts->addWidget(title);
        auto* note = plainTextLabel(plainLine(box.note), ui::QMType::metadata,
                                    box.ending ? ui::QMColor::attention : ui::QMColor::inkSecondary, row);
        note->setWordWrap(true);
        texts->addWidget(note);
        m_rowLabels.append(note);
        line->addLayout(texts, 1);
        auto* button = new CapsuleButton(QStringLiteral("Terminate"), ui::QMColor::danger,
                                            CapsuleButton::Style::bordered, CapsuleButton::Size::small, {}, row);
        button->setAccessibleName(u"Terminate " + plainLine(name));
        // A change signal during a termination builds fresh buttons, which have to start disabled
        // too.
        button->setEnabled(!m_busy);
        // The provider and id are copied, since the list the row was built from is gone by the
        // time of a click.
        connect(button, &QAbstractButton::clicked, this, [this, provider = box.provider, instance = box.instanceID] {
            if (!m_busy)
                m_tasks.launch(QStringLiteral("terminate cloud box"),
                               CloudBoxesCard::terminate(QPointer<CloudBoxesCard>(this), provider, instance));
        });
        line->addWidget(button, 0, Qt::AlignTop);
        m_terminate.append(button);
        m_rowsColumn->addWidget(row);
    }
    // When the last box is gone but a sentence remains, the card stays visible so that it can be
    // read.
    setVisible(!boxes.isEmpty() || !m_outcome->text().isEmpty());
}

QCoro::Task<void> CloudBoxesCard::terminate(QPointer<CloudBoxesCard> card, QString provider, QString instanceID)
{
    card->m_busy = true;
    card->m_outcome->clear();
    for (CapsuleButton* button : std::as_const(card->m_terminate))
        button->setEnabled(false);
    const std::optional<QString> sentence =
        co_await card->m_hub.terminateLeftCloudBox(std::move(provider), std::move(instanceID));
    // The card may have been destroyed during the wait; the QPointer is then null and no member
    // may be touched.
    if (!card)
        co_return;
    card->m_busy = false;
    // Set before redraw(), which reads this text to decide whether the card shows. No sentence
    // clears it.
    card->m_outcome->setText(sentence ? plainLine(*sentence) : QString());
    card->redraw();
    Q_EMIT card->terminationEnded();
}

} // namespace quillmar::runtimeviews

#include "moc_CloudBoxesCard.cpp"
