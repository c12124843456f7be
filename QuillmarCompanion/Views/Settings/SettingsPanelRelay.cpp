// The Relay card of the Settings panel: the relay's address, its health check and the setup
// guides with their steps sheet.

#include "QuillmarCompanion/Views/Settings/SettingsPanelView.h"

#include "QuillmarCompanion/Views/Settings/RelaySetupStepsSheet.h"
#include "QuillmarCompanion/Views/Settings/SettingsPanelParts.h"
#include "QuillmarCompanion/Views/Settings/SettingsParts.h"

#include "QuillmarUI/Components/SymbolMark.h"
#include "QuillmarUI/Panels/TokenWidgets.h"
#include "QuillmarUI/Tokens/QMColor.h"

#include <QPushButton>
#include <QVBoxLayout>

#include <utility>

namespace quillmar::settingsviews {

using namespace panelparts;

// Turns a health result into the sentence shown under the address. A status of 503, for instance,
// gives "Reachable, but /health returned HTTP 503."
QString SettingsPanelView::relayResultText(const relay::RelayHealth::Result& result)
{
    using Kind = relay::RelayHealth::Result::Kind;
    switch (result.kind) {
    case Kind::ok:
        return QStringLiteral("Reachable \u2014 the relay answered at /health.");
    case Kind::badStatus:
        return u"Reachable, but /health returned HTTP " + QString::number(result.status) + u'.';
    case Kind::unreachable:
        // The reason comes from the network or the peer: shown as plain characters only.
        return u"Unreachable \u2014 " + plainPeerText(result.reason);
    // Leaves the switch for the final return, so the function has a value on every path.
    case Kind::invalidURL:
        break;
    }
    return QStringLiteral("Not a valid ws:// or wss:// URL.");
}

// Runs one health check of the current address. The card is drawn twice: at once in its testing
// state, then with the result when the hub answers.
void SettingsPanelView::testRelay()
{
    // The flag stays set across the wait, so a second call cannot start an overlapping check.
    if (m_relayChecking)
        return;
    m_relayChecking = true;
    // The previous result is dropped first, so an old verdict is not shown while the new check
    // runs.
    m_relayCheck.reset();
    drawRelayResult();
    // The lambda captures nothing and takes what it needs as parameters. Parameters are copied
    // into the coroutine's frame, whereas captures would live in the temporary lambda, which is
    // gone by the time the coroutine resumes. The shared pointer also keeps the hub alive for the
    // whole wait.
    keep([](QPointer<SettingsPanelView> self, std::shared_ptr<SettingsHub> hub, QString text) -> QCoro::Task<void> {
        const relay::RelayHealth::Result result = co_await hub->checkRelay(text);
        // The view may have been destroyed during the wait, so nothing of it is touched before
        // this test.
        if (self.isNull())
            co_return;
        self->m_relayCheck = result;
        // Cleared before the redraw, which reads it to choose the button's label and whether it is
        // enabled.
        self->m_relayChecking = false;
        self->drawRelayResult();
        // Sent last, so a listener finds the result stored and already drawn.
        Q_EMIT self->relayChecked();
    }(QPointer(this), m_hub, m_hub->relayURLString()));
}

QWidget* SettingsPanelView::relayGuidesBlock()
{
    auto* block = new QWidget;
    block->setObjectName(QStringLiteral("relayGuides"));
    auto* stack = column(block, 8);
    auto* heading = row(6);
    heading->addWidget(glyph(QStringLiteral("server.rack"), 14, ui::QMColor::ink), 0, Qt::AlignVCenter);
    heading->addWidget(label(QStringLiteral("Bring your own relay"), roleFont(ui::QMType::sectionHeader), ui::QMColor::ink));
    heading->addStretch(1);
    stack->addLayout(heading);
    stack->addWidget(label(QStringLiteral("The relay is zero-knowledge \u2014 it forwards sealed ciphertext only, so it "
                                          "can run anywhere. Deploy it to your own cloud, then paste its wss:// URL "
                                          "above."),
                           captionFont(), ui::QMColor::inkSecondary, true));
    // One clickable row for each guide, with the name over its effort and cost. A click opens the
    // steps sheet for that guide.
    for (const relay::RelaySetupGuide& guide : relay::RelaySetupGuides::all()) {
        // The whole row is the button, not only its glyphs.
        auto* button = new QPushButton;
        button->setObjectName(u"guide." + guide.id);
        button->setFlat(true);
        button->setAccessibleName(guide.name);
        button->setCursor(Qt::PointingHandCursor);
        auto* layout = row(4);
        button->setLayout(layout);
        layout->addWidget(glyph(guide.symbol, 12, ui::QMColor::accent, 18), 0, Qt::AlignTop);
        auto* names = new QVBoxLayout;
        names->setSpacing(1);
        auto* name = label(guide.name, captionFont(), ui::QMColor::ink);
        name->setObjectName(QStringLiteral("name"));
        names->addWidget(name);
        auto* effort = label(guide.effort + u" \u00b7 " + guide.cost, smallCapsFont(), ui::QMColor::inkTertiary());
        effort->setObjectName(QStringLiteral("effort"));
        names->addWidget(effort);
        layout->addLayout(names);
        layout->addSpacing(8);
        layout->addStretch(1);
        layout->addWidget(glyph(QStringLiteral("chevron.right"), 10, ui::QMColor::inkTertiary()), 0, Qt::AlignVCenter);
        // A push button sizes itself from its own text and icon and ignores a layout placed inside
        // it. The height therefore has to be set from the layout: content 30 high gives a minimum
        // of 34.
        button->setMinimumHeight(layout->sizeHint().height() + 4);
        button->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; text-align: left; }"));
        // The guide is captured by copy, so a later click does not depend on the list this loop
        // walked.
        connect(button, &QAbstractButton::clicked, this, [this, guide] { openGuideSheet(guide); });
        stack->addWidget(button);
    }
    stack->addSpacing(2);
    auto* caveat = label(relay::RelaySetupGuides::noPushWakes(), captionFont(), ui::QMColor::attention, true);
    caveat->setObjectName(QStringLiteral("pushCaveat"));
    stack->addWidget(caveat);
    return block;
}

RelaySetupStepsSheet* SettingsPanelView::guideSheet() const
{
    // Null while no sheet is open.
    return m_guideSheet;
}

void SettingsPanelView::openGuideSheet(const relay::RelaySetupGuide& guide)
{
    // Only one sheet at a time; a request made while one is open is ignored.
    if (m_guideSheet)
        return;
    m_openGuide = guide;
    // The sheet gets closeGuideSheet as its own way to close, and its finished signal leads there
    // too, so that method has to cope with being called twice for one sheet.
    auto* sheet = new RelaySetupStepsSheet(m_deps.environment, guide, [this] { closeGuideSheet(); }, this);
    sheet->setWindowModality(Qt::WindowModal);
    // Dismissed by the desktop's own means (Escape, the window's close) it closes the same way.
    connect(sheet, &QDialog::finished, this, [this] { closeGuideSheet(); });
    m_guideSheet = sheet;
    // Returns at once, unlike exec, so the member has to be set beforehand.
    sheet->open();
}

void SettingsPanelView::closeGuideSheet()
{
    m_openGuide.reset();
    RelaySetupStepsSheet* sheet = m_guideSheet;
    // Forgotten before it is hidden, so a further call set off by the closing finds null and
    // returns instead of deleting the sheet again.
    m_guideSheet = nullptr;
    if (!sheet)
        return;
    sheet->hide();
    // Deletion is deferred because the call can come from the sheet's own signal or callback,
    // which still has to return into it.
    sheet->deleteLater();
}

// Brings the test button and the result line into step with m_relayChecking and m_relayCheck. Call
// it after changing either one.
void SettingsPanelView::drawRelayResult()
{
    // The cast is unchecked: m_relayTest has to hold a TextButton.
    auto* test = static_cast<TextButton*>(m_relayTest);
    test->setLabel(m_relayChecking ? QStringLiteral("Testing\u2026") : QStringLiteral("Test"),
                   m_relayChecking ? QString() : QStringLiteral("bolt.horizontal"));
    // An address of nothing but spaces and tabs counts as empty and leaves nothing to test.
    test->setEnabled(!m_relayChecking && !text::trimmedSpacesAndTabs(m_hub->relayURLString()).isEmpty());
    QLayout* layout = m_relayResult->layout();
    clearLayout(layout);
    // Hidden whenever there is no result, which includes the time a check is running.
    m_relayResult->setVisible(bool(m_relayCheck));
    if (!m_relayCheck)
        return;
    using Kind = relay::RelayHealth::Result::Kind;
    const Kind kind = m_relayCheck->kind;
    // Colour and symbol follow the same three-way split: answered, answered with a wrong status,
    // and everything else. An unreachable relay and an invalid address therefore look alike and
    // differ only in their text.
    const ui::QMColorToken colour = kind == Kind::ok          ? ui::QMColor::positive
                                    : kind == Kind::badStatus ? ui::QMColor::attention
                                                              : ui::QMColor::danger;
    const QString symbol = kind == Kind::ok          ? QStringLiteral("checkmark.circle.fill")
                           : kind == Kind::badStatus ? QStringLiteral("exclamationmark.triangle.fill")
                                                     : QStringLiteral("xmark.octagon.fill");
    // The symbol and text sit inside one widget because clearLayout drops only the widgets a
    // layout holds directly. The next redraw then removes the whole line in one go.
    auto* line = new QWidget;
    auto* lineLayout = row(4);
    line->setLayout(lineLayout);
    lineLayout->addWidget(glyph(symbol, 12, colour), 0, Qt::AlignTop);
    auto* shown = label(relayResultText(*m_relayCheck), captionFont(), colour, true);
    shown->setObjectName(QStringLiteral("relayResultText"));
    lineLayout->addWidget(shown, 1);
    layout->addWidget(line);
}

} // namespace quillmar::settingsviews
