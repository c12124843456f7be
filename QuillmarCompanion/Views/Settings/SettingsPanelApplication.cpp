// The Application card of the Settings panel: appearance, the start at login and the other
// switches, the cloud boxes' doors and the supervised workers with their forgetting.

#include "QuillmarCompanion/Views/Settings/SettingsPanelView.h"

#include "QuillmarCompanion/Views/Settings/SettingsPanelParts.h"
#include "QuillmarCompanion/Views/Settings/SettingsParts.h"
#include "QuillmarCompanion/Views/Settings/StoredSettings.h"

#include "QuillmarCompanion/Runtime/Ports/CloudFirewallSetting.h"

#include "QuillmarUI/Components/DestructiveConfirmation.h"
#include "QuillmarUI/Panels/TokenWidgets.h"
#include "QuillmarUI/Tokens/QMColor.h"

#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <utility>

namespace quillmar::settingsviews {

using namespace panelparts;

// Only the exact stored values light and dark have captions of their own. Anything else, "system"
// and an unknown string alike, gets the system caption, so the card can always say something.
QString SettingsPanelView::appearanceCaption(const QString& raw)
{
    if (raw == u"light")
        return QStringLiteral("Day print \u2014 warm paper, ink text.");
    if (raw == u"dark")
        return QStringLiteral("Night print \u2014 the command deck, lit by the work.");
    return QStringLiteral("Follows the system appearance.");
}

// The name goes through plainPeerText before it is measured, so the limit counts the characters
// that will be shown. The result is for display only: calls to the hub must use the uncut name,
// since two long names may look the same once cut.
QString SettingsPanelView::shownName(const QString& name)
{
    QString plain = plainPeerText(name);
    // A name of exactly kShownNameLength characters stays whole. One character more and it keeps
    // the first kShownNameLength - 1, which leaves room for the ellipsis.
    if (plain.size() > kShownNameLength)
        plain = plain.left(kShownNameLength - 1) + kEllipsis;
    return plain;
}

// The name is put in as given, so the caller has to pass one already made fit for display, as
// askForget does with shownName.
QString SettingsPanelView::forgetMessage(const QString& name)
{
    return u"The sealing keys for " + name
           + u"'s channel go with this record — this computer can never hear that box again. If the box is "
             u"still running it stays running, and billing, until you stop it at the provider.";
}

// Builds the whole card anew on each call and swaps it in with setContent at the end. The widgets
// keep no state of their own: each value is read from the stored settings, the hub or a member
// while drawing, so a change to something that captions or enabled states depend on shows here
// only after another draw.
void SettingsPanelView::drawApplication()
{
    auto* body = new QWidget;
    auto* stack = column(body, 16);

    // Without a defaults watch the settings count as readable. The result is kept in a member
    // because it records what this draw put on the card, which can differ from what the watch says
    // later.
    m_shownUnreadable = m_defaultsWatch && m_defaultsWatch->unreadable();
    if (m_shownUnreadable) {
        auto* unreadable = label(kDefaultsUnreadable.toString(), captionFont(), ui::QMColor::danger, true);
        unreadable->setObjectName(QStringLiteral("defaultsUnreadable"));
        stack->addWidget(unreadable);
    }

    // With nothing stored the value is "system", which checks the System segment. An unknown
    // stored value checks no segment, while the caption below falls back to the system text.
    const QString raw = StoredSettings::stringValue(m_deps.defaults, SettingsKeys::appearance, QStringLiteral("system"));
    auto* appearance = new QWidget;
    appearance->setObjectName(QStringLiteral("appearance"));
    auto* appearanceStack = column(appearance, 4);
    appearanceStack->addWidget(label(QStringLiteral("Appearance"), bodyFont(), ui::QMColor::ink));
    auto* picker = new Backing(ui::QMColor::surface, 7);
    picker->setObjectName(QStringLiteral("appearancePicker"));
    picker->setAccessibleName(QStringLiteral("Appearance"));
    auto* segments = row(0);
    segments->setContentsMargins(2, 2, 2, 2);
    picker->setLayout(segments);
    // The title is what the user reads and the value is what is stored. The value is also compared
    // with the stored string and used in the segment's object name, so changing one would orphan
    // settings already saved.
    const std::pair<const char*, const char*> choices[] = {{"System", "system"}, {"Light", "light"}, {"Dark", "dark"}};
    for (const auto& [title, value] : choices) {
        auto* segment = new PickerSegment(QString::fromUtf8(title));
        segment->setObjectName(u"segment." + QString::fromUtf8(value));
        segment->setChecked(raw == QString::fromUtf8(value));
        // The handler outlives this loop, so it gets a string of its own instead of a reference to
        // the loop's variables.
        const QString chosen = QString::fromUtf8(value);
        // The choice is stored first and applied second, so code run by applyAppearance that reads
        // the setting finds the new value. The callback is optional: without it the choice is only
        // stored.
        connect(segment, &QAbstractButton::clicked, this, [this, chosen] {
            StoredSettings::setString(m_deps.defaults, SettingsKeys::appearance, chosen);
            if (m_deps.applyAppearance)
                m_deps.applyAppearance(chosen);
        });
        segments->addWidget(segment, 1);
    }
    appearanceStack->addWidget(picker);
    // Worked out from the value read at the top of this draw, so the caption follows a new choice
    // only when the card is drawn again.
    auto* caption = label(appearanceCaption(raw), captionFont(), ui::QMColor::inkTertiary());
    caption->setObjectName(QStringLiteral("appearanceCaption"));
    appearanceStack->addWidget(caption);
    stack->addWidget(appearance);
    stack->addWidget(divider());

    // Read by the program at its start: off with a tray to live in, it starts in the tray alone.
    const bool keepWindow = StoredSettings::boolValue(m_deps.defaults, SettingsKeys::keepInDock, true);
    // Without a tray the switch is disabled but still shows the stored value, and the caption
    // explains why the window opens regardless.
    stack->addWidget(toggleRow(
        QStringLiteral("keepInDock"), QStringLiteral("Open the Quillmar window at start"),
        m_deps.trayAvailable ? QStringLiteral("Off starts Quillmar in the tray alone.")
                             : QStringLiteral("Off starts Quillmar in the tray alone. This desktop shows no tray, so "
                                              "Quillmar always opens its window."),
        keepWindow, m_deps.trayAvailable, [this](bool on) {
            StoredSettings::setBool(m_deps.defaults, SettingsKeys::keepInDock, on);
        }));
    stack->addWidget(divider());
    // Unlike the other switches, this one shows a member and not a stored setting. setOpenAtLogin
    // refreshes that member from the login item, so the switch shows what the system reports and
    // not what was last asked for.
    stack->addWidget(toggleRow(QStringLiteral("openAtLogin"), QStringLiteral("Open at login"),
                               QStringLiteral("Launch Quillmar automatically when you sign in to this computer."),
                               m_openAtLogin, true, [this](bool on) {
                                   // Drawn again after the change: not inside the switch's own signal.
                                   QTimer::singleShot(0, this, [this, on] { setOpenAtLogin(on); });
                               }));
    stack->addWidget(divider());

    // Tested on every draw: the program can be installed or the server started while the
    // panel is up. Unavailable, the switch is off limits but shows what is stored.
    const bool terminalsAvailable = m_hub->terminalServerAvailable();
    // The caption has three cases, tested in order: server available, program installed without
    // its server, and program absent. With the program installed and the server stopped, the
    // middle text appears and the switch is disabled, even if the stored value is on.
    stack->addWidget(toggleRow(
        QStringLiteral("corrandelTerminals"), QStringLiteral("Keep terminals running when Quillmar quits"),
        terminalsAvailable
            ? QStringLiteral("New terminals \u2014 in a folder on this computer or in a sandbox \u2014 run in corrandel, so "
                             "they survive quitting or updating Quillmar and are picked back up on launch. Off changes "
                             "nothing that is already running.")
        : m_hub->terminalProgramInstalled()
            ? QStringLiteral("corrandel is installed, but its server isn't running for the session \u201Cquillmar\u201D "
                             "\u2014 start it, then reopen this window. Until then terminals stop when Quillmar does.")
            : QStringLiteral("Needs corrandel at ~/.local/bin/corrandel with its server running for the session "
                             "\u201Cquillmar\u201D (docs/running.md), then reopen this window. Until then terminals "
                             "stop when Quillmar does."),
        StoredSettings::boolValue(m_deps.defaults, SettingsKeys::corrandelTerminals, false), terminalsAvailable,
        [this](bool on) {
            // Runs from the event loop once the switch's signal has returned, so whatever reacts
            // to the stored change does not run inside that signal. Passing this as the context
            // object drops the call if the panel is destroyed first.
            QTimer::singleShot(0, this, [this, on] {
                StoredSettings::setBool(m_deps.defaults, SettingsKeys::corrandelTerminals, on);
            });
        }));
    stack->addWidget(toggleRow(
        QStringLiteral("relayWorkers"), QStringLiteral("Cloud workers reach this computer through the relay"),
        QStringLiteral("New cloud workers dial the relay and wait to be adopted, instead of a reverse SSH tunnel that "
                       "has to exist at spawn and stay up. They survive this computer roaming, sleeping or restarting. "
                       "Frames stay sealed end to end \u2014 the relay only ever sees ciphertext. Off changes nothing "
                       "already running."),
        StoredSettings::boolValue(m_deps.defaults, SettingsKeys::relayWorkers, false), true, [this](bool on) {
            QTimer::singleShot(0, this, [this, on] {
                // The setting is written before the hub is told, so work started by
                // setRelayWorkers already finds the new value in the store. The doors and
                // supervisor blocks read the same key while drawing, to decide whether their own
                // switches are enabled.
                StoredSettings::setBool(m_deps.defaults, SettingsKeys::relayWorkers, on);
                keep(m_hub->setRelayWorkers(on));
            });
        }));
    // The shown value comes from the runtime's own reader and not from boolValue with a default
    // given here. The switch and the runtime therefore agree on what an absent setting means.
    stack->addWidget(toggleRow(
        QStringLiteral("repairCloudFirewall"), QStringLiteral("Keep this computer on a cloud box's SSH allow-list"),
        QStringLiteral("When a box stops answering because your home IP changed, Quillmar adds this computer's new "
                       "address to port 22 and removes the one it replaces \u2014 using the provider credentials it "
                       "already keeps, on a group that box already uses. Never a wider rule, never another port, and "
                       "it always says so. Off: Quillmar still tells you exactly which rule to change."),
        runtime::SpawnKeys::repairCloudFirewallEnabled(m_deps.defaults), true, [this](bool on) {
            QTimer::singleShot(0, this, [this, on] {
                StoredSettings::setBool(m_deps.defaults, SettingsKeys::repairCloudFirewall, on);
            });
        }));
    stack->addWidget(cloudBoxDoorsBlock());
    // Without a worker adoption centre nothing would carry out a hand-over: the block is left
    // out rather than offering switches that do nothing.
    if (m_hub->hasWorkerAdoption()) {
        // The divider belongs to the block and stays inside the condition, or the card would end
        // in a stray line when the block is left out.
        stack->addWidget(divider());
        stack->addWidget(supervisedWorkersBlock());
    }
    // Left by the last failed change of the login item. setOpenAtLogin clears it before each new
    // try, so the message stays through redraws for other reasons until the switch is used again.
    if (m_loginItemError) {
        auto* error = label(*m_loginItemError, captionFont(), ui::QMColor::negative, true);
        error->setObjectName(QStringLiteral("loginItemError"));
        stack->addWidget(error);
    }
    m_application->setContent(body);
}

// Returns the switch for doorless servers followed by one line per cloud box the hub reports. The
// block is only a picture of the hub's state at this draw: pressing a line's button starts a task
// and leaves the line as it is.
QWidget* SettingsPanelView::cloudBoxDoorsBlock()
{
    auto* block = new QWidget;
    block->setObjectName(QStringLiteral("cloudBoxDoors"));
    auto* stack = column(block, 4);
    // Without the relay a box with no inbound ports is unreachable once its door shuts: the
    // switch is off limits then, its stored value still shown.
    const bool relay = StoredSettings::boolValue(m_deps.defaults, SettingsKeys::relayWorkers, false);
    // The relay setting picks the caption and enables the switch, but does not alter the stored
    // value. With the relay off and this setting stored as on, the switch appears on and disabled
    // beside the "Needs" text, and comes back on when the relay does.
    stack->addWidget(toggleRow(
        QStringLiteral("doorlessCloudBoxes"), QStringLiteral("Create cloud servers with no inbound ports"),
        relay ? QStringLiteral("A new server gets a firewall group of its own, open on port 22 to this computer's "
                               "address alone and only while Quillmar is setting it up. The rule is revoked as soon as "
                               "the worker is running, and the group is deleted with the server. Nothing dials in after "
                               "that \u2014 the worker and its supervisor dial out.")
              : QStringLiteral("Needs \"Cloud workers reach this computer through the relay\" above: with the tunnel, a "
                               "server with no inbound ports is unreachable the moment its door closes. While this is on "
                               "and that is off, Quillmar refuses to create rather than building an open box you didn't "
                               "ask for."),
        StoredSettings::boolValue(m_deps.defaults, SettingsKeys::doorlessCloudBoxes, false), relay, [this](bool on) {
            QTimer::singleShot(0, this, [this, on] {
                StoredSettings::setBool(m_deps.defaults, SettingsKeys::doorlessCloudBoxes, on);
            });
        }));
    // A line changes when the runtime's door state does, never on the press itself.
    for (const runtime::CloudBoxRow& box : m_hub->workerCloudBoxes()) {
        auto* line = new QWidget;
        // Named after the instance, while the button below addresses the box by its worker name.
        line->setObjectName(u"door." + box.instanceID);
        auto* layout = row(4);
        line->setLayout(layout);
        // The cut and cleaned name is for reading only. The button's handler carries
        // box.workerName unchanged, because the hub has to be given the exact one.
        auto* text = label(shownName(box.workerName) + (box.isOpen ? QStringLiteral(" \u2014 port 22 open to this computer, closing shortly")
                                               : QStringLiteral(" \u2014 sealed, no inbound ports")),
                           captionFont(), box.isOpen ? ui::QMColorToken(ui::QMColor::inkSecondary) : ui::QMColor::inkTertiary(),
                           true);
        text->setObjectName(QStringLiteral("state"));
        layout->addWidget(text, 1, Qt::AlignVCenter);
        // In the accent colour: the desktop's flat button draws its text in a colour the night
        // palette barely shows.
        auto* action = new TextButton(box.isOpen ? QStringLiteral("Seal now") : QStringLiteral("Let me in"),
                                      ui::QMColor::accent, captionFont());
        action->setObjectName(QStringLiteral("action"));
        action->setCursor(Qt::PointingHandCursor);
        // Taken at draw time together with the button's text, so a press does what the button
        // said. If the door closes after the draw, a button that reads "Seal now" still asks for
        // sealing and does not flip to reopening.
        const bool open = box.isOpen;
        connect(action, &QAbstractButton::clicked, this, [this, worker = box.workerName, open] {
            keep(open ? m_hub->sealCloudBoxNow(worker) : m_hub->reopenCloudBoxDoor(worker));
        });
        layout->addWidget(action, 0, Qt::AlignVCenter);
        stack->addWidget(line);
    }
    return block;
}

// The switches form a chain: the relay enables the hand-over, and the relay and the hand-over
// together enable placing the supervisor on the box. Below them come the workers already held by a
// supervisor and, while the hub has one, the pairing blob.
QWidget* SettingsPanelView::supervisedWorkersBlock()
{
    auto* block = new QWidget;
    block->setObjectName(QStringLiteral("supervisedWorkers"));
    auto* stack = column(block, 4);
    const bool relay = StoredSettings::boolValue(m_deps.defaults, SettingsKeys::relayWorkers, false);
    // The runtime turns this off again once it has handed one worker to a supervisor.
    const bool next = StoredSettings::boolValue(m_deps.defaults, SettingsKeys::superviseNextWorker, false);
    stack->addWidget(toggleRow(
        QStringLiteral("superviseNextWorker"), QStringLiteral("Hand the next cloud worker to a supervisor"),
        relay ? QStringLiteral("The next worker is minted against a supervisor running in a container on this computer, "
                               "and this computer stops adopting its channel. Applies to one worker \u2014 a worker's "
                               "authority is fixed when it is created. If the supervisor won't start, the worker isn't "
                               "started either.")
              : QStringLiteral("Needs \"Cloud workers reach this computer through the relay\" above: a tunnel worker "
                               "has no relay channel for a supervisor to hold."),
        next, relay, [this](bool on) {
            QTimer::singleShot(0, this, [this, on] {
                StoredSettings::setBool(m_deps.defaults, SettingsKeys::superviseNextWorker, on);
            });
        }));
    // Needs both conditions. With the relay on and no hand-over armed it is disabled but keeps
    // showing its stored value, so the preference survives from one hand-over to the next although
    // the arming does not.
    stack->addWidget(toggleRow(
        QStringLiteral("superviseOnBox"), QStringLiteral("Put the supervisor on the box itself"),
        QStringLiteral("When the handover above is armed and the next worker connects an existing server, the "
                       "supervisor is built and started ON that box \u2014 this computer can then sleep and the worker "
                       "keeps its authority. First use on a box compiles the supervisor there; expect many minutes, "
                       "narrated on the launch. Off keeps the supervisor in a container on this computer."),
        StoredSettings::boolValue(m_deps.defaults, SettingsKeys::superviseOnBox, false), relay && next, [this](bool on) {
            QTimer::singleShot(0, this, [this, on] {
                StoredSettings::setBool(m_deps.defaults, SettingsKeys::superviseOnBox, on);
            });
        }));
    for (const runtime::SupervisedWorkerRow& worker : m_hub->supervisedWorkers())
        stack->addWidget(supervisedWorkerRow(worker));

    // No blob means no line, no text and no copy button, so the block ends with the workers.
    if (const std::optional<QString> blob = m_hub->supervisorPairingBlob()) {
        QString when;
        // The time is optional. With a start at 14:05 local time and a 24-hour locale the sentence
        // ends in "supervisor started (14:05)."; without one, when stays empty and the full stop
        // follows directly. It is converted to local time so that the user can compare the two
        // minutes with the clock on screen.
        if (const std::optional<Date> at = m_hub->supervisorPairingBlobAt())
            when = u" (" + QLocale().toString(at->toDateTime().toLocalTime().time(), QLocale::ShortFormat) + u')';
        auto* line = label(u"Pair the phone by pasting this link \u2014 the token in it lasts two minutes from when the "
                           u"supervisor started" + when + u'.',
                           captionFont(), ui::QMColor::inkTertiary(), true);
        line->setObjectName(QStringLiteral("pairingBlobLine"));
        stack->addWidget(line);
        QFont mono = captionFont();
        mono.setFamilies({QStringLiteral("monospace")});
        // The style hint lets Qt choose another monospaced font where no family of that name is
        // found.
        mono.setStyleHint(QFont::Monospace);
        mono.setFixedPitch(true);
        auto* shown = label(*blob, mono, ui::QMColor::inkSecondary, true);
        shown->setObjectName(QStringLiteral("pairingBlob"));
        // Allows part of the blob to be selected by hand, beside the button that copies all of it.
        shown->setTextInteractionFlags(Qt::TextSelectableByMouse);
        // The blob has no spaces to wrap at: it never widens the card, and the button copies
        // it whole.
        QSizePolicy policy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        // A newly made QSizePolicy has height-for-width switched off, and this one replaces the
        // label's own. Without the flag the layout would not ask how tall the wrapped text is at
        // the given width, and its lower lines could be cut off.
        policy.setHeightForWidth(true);
        shown->setSizePolicy(policy);
        stack->addWidget(shown);
        auto* copy = new TextButton(QStringLiteral("Copy pairing blob"), ui::QMColor::accent, captionFont());
        copy->setObjectName(QStringLiteral("copyPairingBlob"));
        copy->setCursor(Qt::PointingHandCursor);
        // What is copied is the blob this line shows, and only on this press.
        connect(copy, &QAbstractButton::clicked, this, [this, shownBlob = *blob] { copyToPasteboard(shownBlob); });
        // The trailing stretch takes the spare width, so the button keeps its own size at the left
        // edge.
        auto* copyLine = row(0);
        copyLine->addWidget(copy);
        copyLine->addStretch(1);
        stack->addLayout(copyLine);
    }
    return block;
}

// Builds one line with the worker's name, its container and a button that leads to askForget. The
// handler holds a copy of the row, because the reference passed in belongs to a list that is gone
// once the block is built.
QWidget* SettingsPanelView::supervisedWorkerRow(const runtime::SupervisedWorkerRow& worker)
{
    auto* line = new QWidget;
    line->setObjectName(QStringLiteral("supervisedWorker"));
    auto* layout = row(8);
    line->setLayout(layout);
    auto* text = label(shownName(worker.name) + u" \u2014 held by " + shownName(worker.containerName), captionFont(),
                       ui::QMColor::inkTertiary(), true);
    text->setObjectName(QStringLiteral("name"));
    layout->addWidget(text, 1, Qt::AlignVCenter);
    auto* forget = new TextButton(QStringLiteral("Forget"), ui::QMColor::accent, captionFont());
    forget->setObjectName(QStringLiteral("forget"));
    forget->setCursor(Qt::PointingHandCursor);
    // Each row's button reads just "Forget", so the accessible name adds the worker to tell them
    // apart for a screen reader.
    forget->setAccessibleName(u"Forget " + shownName(worker.name));
    connect(forget, &QAbstractButton::clicked, this, [this, worker] { askForget(worker); });
    layout->addWidget(forget, 0, Qt::AlignVCenter);
    return line;
}

// Asks before forgetting. The row waits in m_supervisedToForget while the dialog is open; the
// confirm button passes it on to confirmForget, and any other way out clears it.
void SettingsPanelView::askForget(const runtime::SupervisedWorkerRow& worker)
{
    // One dialog at a time, shared with confirmUnpair. The test has to come before the next
    // assignment, or a second press could swap the worker under a question that names the first.
    if (m_dialog)
        return;
    m_supervisedToForget = worker;
    // The name is shown as plain characters and cut; the record forgotten is the exact one.
    const QString name = shownName(worker.name);
    const ui::DestructiveConfirmation confirmation = ui::makeDestructiveConfirmation(
        this, QStringLiteral("Forget this worker?"), forgetMessage(name), u"Forget " + name, QStringLiteral("Cancel"));
    confirmation.dialog->setObjectName(QStringLiteral("forgetDialog"));
    QPushButton* confirm = confirmation.confirm;
    // finished arrives however the dialog is closed, so m_dialog is cleared on each path and the
    // next question can open. Comparing the clicked button with confirm makes everything else,
    // such as Escape, count as a cancel.
    connect(confirmation.dialog, &QMessageBox::finished, this, [this, dialog = confirmation.dialog, confirm] {
        m_dialog = nullptr;
        if (dialog->clickedButton() == confirm)
            confirmForget();
        else
            m_supervisedToForget.reset();
    });
    m_dialog = confirmation.dialog;
    // open() returns at once and does not wait for an answer. m_dialog is therefore set
    // beforehand, and whatever depends on the answer belongs in the finished handler.
    confirmation.dialog->open();
}

void SettingsPanelView::confirmForget()
{
    // Takes the row and empties the member in one step, so a second call finds nothing and returns
    // without forgetting anything twice.
    const std::optional<runtime::SupervisedWorkerRow> worker = std::exchange(m_supervisedToForget, std::nullopt);
    if (!worker)
        return;
    // The lambda captures nothing and gets the hub and the name as parameters, because parameters
    // are copied into the coroutine's frame. Captures would live in the lambda object, a temporary
    // that is gone after this statement while the task may still be suspended. The shared pointer
    // keeps the hub alive until the task ends, even if the panel closes.
    keep([](std::shared_ptr<SettingsHub> hub, QString name) -> QCoro::Task<void> {
        co_await hub->forgetSupervisedWorker(std::move(name));
    }(m_hub, worker->name));
}

// Replaces the card, and with it the switch that asked for the change, so it must be called
// outside that switch's signal. The handler in drawApplication defers it for this reason.
void SettingsPanelView::setOpenAtLogin(bool enabled)
{
    m_loginItemError.reset();
    if (const std::optional<QString> failure = m_deps.loginItem.setEnabled(enabled))
        m_loginItemError = u"Open-at-login change failed: " + *failure;
    // Read back whether or not the change worked. If switching on fails and the login item still
    // reports off, m_openAtLogin becomes false and the redraw shows the switch off again with the
    // error at the foot of the card.
    m_openAtLogin = m_deps.loginItem.isEnabled();
    drawApplication();
}

} // namespace quillmar::settingsviews
