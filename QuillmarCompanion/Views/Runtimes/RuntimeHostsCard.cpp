/*
 * Lists the registered Linux hosts, a row for each, above a form that verifies a new one over SSH.
 * The form's Verify and a row's Re-verify both lead into startVerification, which lets one run
 * through at a time: m_busy goes up before the coroutine is launched and down when it resumes.
 * refreshControls carries that flag, the state of the form and the message to the controls. The
 * hub owns the host list, and its hostsChanged signal makes redraw replace all the rows. A
 * finished run leaves its result in the message line or the list and scrolls to it.
 */
#include "QuillmarCompanion/Views/Runtimes/RuntimeHostsCard.h"

#include "QuillmarCompanion/Views/Runtimes/RuntimeViewParts.h"

#include "QuillmarCompanion/Runtime/Hub/RuntimesSurface.h"

#include "QuillmarUI/Components/ElidedLabel.h"
#include "QuillmarUI/Components/StatusDot.h"
#include "QuillmarUI/Panels/PanelCard.h"
#include "QuillmarUI/Panels/TokenWidgets.h"
#include "QuillmarUI/Platform/QMEnvironment.h"
#include "QuillmarUI/Platform/QMRelativeDate.h"
#include "QuillmarUI/Tokens/QMColor.h"
#include "QuillmarUI/Tokens/QMType.h"

#include "models/Coding/Text.h"
#include "models/Foundation/Clock.h"

#include <QAbstractButton>
#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include <variant>

namespace quillmar::runtimeviews {

namespace {

const QString kHostsIntro = QStringLiteral(
    "Register a Linux box you own \u2014 a tailnet name, a hostname or an IP, reached over SSH (on port 22 unless "
    "you give another, in the Port field or as host:port) \u2014 "
    "and Quillmar will run its acceptance check there. A case can then be moved there and keep the same worker, the "
    "same history and the same workspace.");
const QString kKeyNote = QStringLiteral(
    "Quillmar reads that key to open the SSH session. Neither the key nor its passphrase is stored with the host.");

// The port text of the form: digits only, else none.
std::optional<qint64> formPort(QStringView text)
{
    // Five digits are enough for 65535 and keep the conversion far from overflow. The range isn't
    // checked here: "0" and "99999" both pass as numbers, and formTarget turns them down at its
    // end.
    if (text.isEmpty() || text.size() > 5)
        return std::nullopt;
    // Only the ASCII digits pass, so a sign, an inner space or a digit of another script gives no
    // port. "+22" is refused, not read as 22.
    for (const QChar c : text) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
    }
    return text.toLongLong();
}

} // namespace

// --- RuntimeHostRow

RuntimeHostRow::RuntimeHostRow(ui::QMEnvironment& environment, VerifiedRuntimeHost host,
                               std::optional<RuntimeHostHealth> health, bool busy, QWidget* parent)
    : QWidget(parent), m_host(std::move(host))
{
    // Taken from m_host, because the parameter has been moved into it.
    const bool ready = isReady(m_host);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 2, 0, 2);
    column->setSpacing(2);

    auto* top = new QHBoxLayout;
    top->setSpacing(8);
    // A host that last refused or could not be reached is red, whatever its verification said.
    const bool unreachable =
        health && health->status(environment.clock().now(), kFreshnessWindow) == RuntimeHostStatus::unreachable;
    // Unreachable outweighs ready: a host that passed its verification but whose latest health
    // says unreachable gets the danger colour. With no health report, the verification alone
    // decides between positive and attention.
    const auto dotColour = unreachable ? ui::QMColor::danger : ready ? ui::QMColor::positive : ui::QMColor::attention;
    m_dot = new ui::StatusDot(environment, dotColour.resolve(), 8, false, this);
    top->addWidget(m_dot, 0, Qt::AlignVCenter);
    QFont nameFont = ui::QMTypography::font(ui::QMType::body);
    nameFont.setWeight(QFont::Medium);
    auto* name = new ui::TokenLabel(plainLine(m_host.name()), nameFont, ui::QMColor::ink, this);
    name->setTextFormat(Qt::PlainText);
    // The name keeps its full width; the target label beside it has the row's stretch, so it takes
    // what is left and is the one that gets cut.
    name->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    top->addWidget(name);
    auto* target = new ui::ElidedLabel(plainLine(m_host.user + u'@' + m_host.address),
                                       ui::QMTypography::font(ui::QMType::diffCode),
                                       [] { return ui::QMColor::inkTertiary(); }, this);
    target->setElideMode(Qt::ElideMiddle);
    top->addWidget(target, 1);
    m_reverify = new CapsuleButton(QStringLiteral("Re-verify"), ui::QMColor::accent, CapsuleButton::Style::bordered,
                                   CapsuleButton::Size::small, {}, this);
    // Every row's button has the same visible text, so the accessible name adds the host to tell
    // them apart.
    m_reverify->setAccessibleName(u"Re-verify " + plainLine(m_host.name()));
    top->addWidget(m_reverify);
    m_forget = new CapsuleButton(QStringLiteral("Forget"), ui::QMColor::danger, CapsuleButton::Style::bordered,
                                 CapsuleButton::Size::small, {}, this);
    m_forget->setAccessibleName(u"Forget " + plainLine(m_host.name()));
    top->addWidget(m_forget);
    column->addLayout(top);

    m_detail = plainTextLabel(plainLine(m_host.detailLine()), ui::QMType::metadata,
                              ready ? ui::QMColor::inkSecondary : ui::QMColor::attention, this);
    // A host's failure or its health's reason may be long (an engine's own words): they wrap
    // rather than widen the card.
    m_detail->setWordWrap(true);
    column->addWidget(m_detail);
    // The key this computer trusted for the host at its verification, for the user to compare.
    if (m_host.hostKeyFingerprint) {
        auto* key = plainTextLabel(u"Host key " + plainLine(*m_host.hostKeyFingerprint), ui::QMType::metadata,
                                   ui::QMColor::inkTertiary(), this);
        key->setTextInteractionFlags(Qt::TextSelectableByMouse);
        key->setAccessibleName(u"Host key of " + plainLine(m_host.name()));
        column->addWidget(key);
    }

    auto* status = new QHBoxLayout;
    status->setSpacing(8);
    const QStringList parts = statusParts(m_host, health, environment.clock().now());
    for (qsizetype i = 0; i < parts.size(); ++i) {
        auto* label = plainTextLabel(parts[i], ui::QMType::metadata, ui::QMColor::inkTertiary(), this);
        // Recorded before the long-phrase branch, so shownStatusParts returns the parts in their
        // original order wherever the label is placed.
        m_statusLabels.append(label);
        // A long health phrase (a failure's reason) gets a line of its own, wrapped.
        if (i == 0 && parts[i].size() > kLongStatusPhrase) {
            label->setWordWrap(true);
            // Joins the column now, while the layout with the other parts is added after the loop.
            // The long phrase therefore stands above the line that the rest share.
            column->addWidget(label);
            continue;
        }
        status->addWidget(label);
    }
    status->addStretch(1);
    column->addLayout(status);

    connect(m_reverify, &QAbstractButton::clicked, this, &RuntimeHostRow::reverifyRequested);
    connect(m_forget, &QAbstractButton::clicked, this, &RuntimeHostRow::forgetRequested);
    // redraw can build rows while a verification is running, if the hub's list changes then; such
    // a row has to start with its buttons off.
    setBusy(busy);
}

bool RuntimeHostRow::isReady(const VerifiedRuntimeHost& host)
{
    // All three conditions must hold: a host marked ok that still lists a failure, or whose
    // manifest isn't worker-ready, doesn't count as ready.
    return host.ok && host.failures.isEmpty() && host.manifest.isWorkerReady();
}

QStringList RuntimeHostRow::statusParts(const VerifiedRuntimeHost& host, const std::optional<RuntimeHostHealth>& health,
                                        Date now)
{
    // The health phrase is always at index 0, with "status unknown" in its place when there is no
    // report or no phrase; the constructor relies on that position. Each later part brings its own
    // leading dot, so leaving out an optional one leaves no stray separator. One worker, no
    // tailnet IP and an installed shim give four parts: the phrase, the verified date, "1 worker"
    // and "shim installed".
    QStringList parts;
    const std::optional<QString> phrase = health ? health->statusLine(now, kFreshnessWindow) : std::nullopt;
    parts.append(plainLine(phrase.value_or(QStringLiteral("status unknown"))));
    parts.append(u"\u00B7 verified "
                 + ui::QMRelativeDate::format(host.verifiedAt, now, ui::QMRelativeDate::Presentation::named));
    if (health && health->agentCount >= 1)
        parts.append(u"\u00B7 " + QString::number(health->agentCount)
                     + (health->agentCount == 1 ? QStringLiteral(" worker") : QStringLiteral(" workers")));
    if (!host.tailnetIP.isEmpty())
        parts.append(u"\u00B7 tailnet " + plainLine(host.tailnetIP));
    parts.append(host.shimInstalled ? QStringLiteral("\u00B7 shim installed")
                                    : QStringLiteral("\u00B7 shim ships on first spawn"));
    return parts;
}

QStringList RuntimeHostRow::shownStatusParts() const
{
    QStringList parts;
    for (const QLabel* label : m_statusLabels)
        parts.append(label->text());
    return parts;
}

void RuntimeHostRow::setBusy(bool busy)
{
    m_reverify->setEnabled(!busy);
    m_forget->setEnabled(!busy);
}

// --- RuntimeHostsCard

RuntimeHostsCard::RuntimeHostsCard(runtime::RuntimesHub& hub, ui::QMEnvironment& environment, QWidget* parent)
    : QWidget(parent), m_hub(hub), m_environment(environment)
{
    auto* section = new QVBoxLayout(this);
    section->setContentsMargins(0, 0, 0, 0);
    section->setSpacing(16);
    m_header = new SectionHeader(QStringLiteral("Linux runtime hosts"), QStringLiteral("server.rack"), QString(), this);
    section->addWidget(m_header);

    auto* panel = new ui::PanelCard(environment, std::nullopt, this);
    auto* card = new QWidget(panel);
    auto* content = new QVBoxLayout(card);
    content->setContentsMargins(16, 16, 16, 16);
    content->setSpacing(16);
    auto* intro = plainTextLabel(kHostsIntro, ui::QMType::body, ui::QMColor::inkSecondary, card);
    intro->setWordWrap(true);
    content->addWidget(intro);

    m_rowsBox = new QWidget(card);
    m_rowsColumn = new QVBoxLayout(m_rowsBox);
    m_rowsColumn->setContentsMargins(0, 0, 0, 0);
    m_rowsColumn->setSpacing(8);
    content->addWidget(m_rowsBox);
    m_empty = plainTextLabel(QStringLiteral("No hosts yet."), ui::QMType::metadata, ui::QMColor::inkTertiary(), card);
    content->addWidget(m_empty);
    content->addWidget(new ui::HairlineRule(Qt::Horizontal, card));

    auto* form = new QVBoxLayout;
    form->setSpacing(8);
    auto* first = new QHBoxLayout;
    first->setSpacing(8);
    m_address = new QLineEdit(card);
    m_address->setPlaceholderText(QStringLiteral("address (tailnet name, hostname or IP)"));
    m_address->setAccessibleName(QStringLiteral("Host address"));
    first->addWidget(m_address, 1);
    m_user = new QLineEdit(card);
    m_user->setPlaceholderText(QStringLiteral("ssh user"));
    m_user->setAccessibleName(QStringLiteral("SSH user"));
    m_user->setFixedWidth(140);
    first->addWidget(m_user);
    m_port = new QLineEdit(card);
    m_port->setPlaceholderText(QString::number(kSSHPort));
    m_port->setAccessibleName(QStringLiteral("SSH port"));
    m_port->setToolTip(QStringLiteral("The host's SSH port; blank \u21D2 22"));
    // The same limit of five characters that formPort applies.
    m_port->setMaxLength(5);
    m_port->setFixedWidth(64);
    first->addWidget(m_port);
    form->addLayout(first);
    auto* second = new QHBoxLayout;
    second->setSpacing(8);
    m_identityFile = new QLineEdit(card);
    m_identityFile->setPlaceholderText(QStringLiteral("private key path (blank \u21D2 ~/.ssh/id_ed25519)"));
    m_identityFile->setAccessibleName(QStringLiteral("Private key path"));
    second->addWidget(m_identityFile, 1);
    m_verify = new CapsuleButton(QStringLiteral("Verify"), ui::QMColor::accent, CapsuleButton::Style::prominent,
                                 CapsuleButton::Size::regular, QStringLiteral("checkmark.shield"), card);
    second->addWidget(m_verify);
    form->addLayout(second);
    auto* note = plainTextLabel(kKeyNote, ui::QMType::metadata, ui::QMColor::inkTertiary(), card);
    note->setWordWrap(true);
    form->addWidget(note);
    content->addLayout(form);
    m_errorLabel = plainTextLabel(QString(), ui::QMType::metadata, ui::QMColor::danger, card);
    m_errorLabel->setWordWrap(true);
    content->addWidget(m_errorLabel);
    panel->setContent(card);
    section->addWidget(panel);

    // An edit re-checks whether Verify can be pressed, but it doesn't clear an earlier error:
    // m_error stays until the next attempt.
    for (QLineEdit* field : {m_address, m_user, m_port, m_identityFile})
        connect(field, &QLineEdit::textChanged, this, &RuntimeHostsCard::refreshControls);
    connect(m_verify, &QAbstractButton::clicked, this, &RuntimeHostsCard::verify);
    connect(&hub, &runtime::RuntimesHub::hostsChanged, this, &RuntimeHostsCard::redraw);
    // hostsChanged tells only of later changes, so the first rows are drawn here. refreshControls
    // then turns Verify off for the empty form and hides the blank message line.
    redraw();
    refreshControls();
}

RuntimeHostsCard::~RuntimeHostsCard() = default;

QLabel* RuntimeHostsCard::errorLabel() const
{
    return m_errorLabel;
}

QString RuntimeHostsCard::subtitle(qsizetype ready, qsizetype registered)
{
    // With no hosts the header carries an invitation instead of a count; with three registered and
    // two ready it reads "2 of 3 ready".
    if (registered == 0)
        return QStringLiteral("move a case onto a box you own");
    return QString::number(ready) + u" of " + QString::number(registered) + u" ready";
}

void RuntimeHostsCard::redraw()
{
    const QList<VerifiedRuntimeHost> hosts = m_hub.runtimeHosts();
    m_header->setSubtitle(subtitle(m_hub.workerReadyHostCount(), hosts.size()));
    // A row may be the sender of what asked for this drawing (its Forget): it goes once that ends.
    for (RuntimeHostRow* row : std::as_const(m_rows)) {
        // deleteLater leaves the row alive until control is back in the event loop. Hiding it and
        // taking it out of the layout at once keeps old and new rows from showing together.
        row->hide();
        m_rowsColumn->removeWidget(row);
        row->deleteLater();
    }
    // Emptied before the old rows are destroyed, because refreshControls and revealResult walk
    // this list and would otherwise reach deleted widgets.
    m_rows.clear();
    for (const VerifiedRuntimeHost& host : hosts) {
        auto* row = new RuntimeHostRow(m_environment, host, m_hub.hostHealth(host.name()), m_busy, m_rowsBox);
        // The handlers below need copies: host refers into a local list that ends with this call,
        // while the buttons are pressed later.
        const QString name = host.name();
        const VerifiedRuntimeHost target = host;
        connect(row, &RuntimeHostRow::reverifyRequested, this, [this, target] {
            // The false marks a run that didn't come from the form, so its success leaves alone
            // whatever is typed there for another host.
            startVerification(target.address, target.user, target.port, target.identityFile, false);
        });
        connect(row, &RuntimeHostRow::forgetRequested, this, [this, name] { m_hub.forgetHost(name); });
        m_rowsColumn->addWidget(row);
        m_rows.append(row);
    }
    // With no hosts the box is hidden, not just empty, since a visible empty widget would still
    // add the column's spacing above the "No hosts yet." line.
    m_rowsBox->setVisible(!hosts.isEmpty());
    m_empty->setVisible(hosts.isEmpty());
}

// Splits the typed address into host and port and reconciles it with the Port field; when problem
// is set, verify shows it and goes no further. With the field blank, "box:2222" gives box and
// 2222, "[fe80::1]:2222" gives fe80::1 and 2222, and "fe80::1" stays whole and gets kSSHPort.
RuntimeHostsCard::FormTarget RuntimeHostsCard::formTarget(const QString& addressText, const QString& portText)
{
    const QString address = text::trimmed(addressText);
    const QString portField = text::trimmed(portText);
    std::optional<qint64> port;
    // A blank field isn't an error; it leaves the port unset, for the address or the default to
    // supply. Text that isn't a number stops here, before the address is taken apart.
    if (!portField.isEmpty()) {
        port = formPort(portField);
        if (!port)
            return {address, 0, QString(u"The port \u201C" + portField + u"\u201D isn't a number from 1 to 65535.")};
    }
    // "host:port" and "[address]:port"; an address with more colons is IPv6 without a port.
    std::optional<qint64> given;
    QString host = address;
    if (address.startsWith(u'[')) {
        const qsizetype close = address.indexOf(u']');
        if (close > 0 && address.mid(close + 1).startsWith(u':')) {
            // For "[::1]:22" the closing bracket is at index 4: the host is the 3 characters from
            // index 1, "::1", and the port text starts at index 6, "22".
            host = address.mid(1, close - 1);
            given = formPort(QStringView(address).mid(close + 2));
            if (!given)
                return {address, 0,
                        QString(u"The port after \u201C" + address.left(close + 1)
                                + u"\u201D isn't a number from 1 to 65535.")};
        } else if (close > 0 && close == address.size() - 1) {
            // Brackets with nothing after them are stripped and give no port: "[::1]" becomes
            // "::1".
            host = address.mid(1, close - 1);
        }
    } else if (address.count(u':') == 1) {
        const qsizetype colon = address.indexOf(u':');
        host = address.left(colon);
        // "box:" leaves an empty port text, which formPort refuses, so a trailing colon is
        // reported instead of falling back to the default port.
        given = formPort(QStringView(address).mid(colon + 1));
        if (!given)
            return {address, 0, QString(u"The port after \u201C" + host + u":\u201D isn't a number from 1 to 65535.")};
    }
    // Giving the port twice is fine as long as both agree. "box:2222" with 2222 in the field
    // passes; with 22 it is refused, so neither value silently wins.
    if (given && port && *given != *port)
        return {host, 0,
                QString(u"The address says port " + QString::number(*given) + u" but the Port field says "
                        + QString::number(*port) + u" \u2014 give the port once.")};
    // The address's port comes first, then the field's, then the default. The first two can't
    // differ by now, and a single range check serves both sources.
    const qint64 chosen = given.value_or(port.value_or(kSSHPort));
    if (chosen < 1 || chosen > 65535)
        return {host, chosen, QString(u"The port " + QString::number(chosen) + u" isn't a number from 1 to 65535.")};
    return {host, chosen, std::nullopt};
}

void RuntimeHostsCard::verify()
{
    if (m_busy)
        return;
    const FormTarget target = formTarget(m_address->text(), m_port->text());
    if (target.problem) {
        // A problem in the form is reported without raising m_busy or asking the hub. The label is
        // filled and shown first, then revealResult scrolls to it.
        m_error = target.problem;
        refreshControls();
        revealResult(std::nullopt);
        return;
    }
    startVerification(target.address, text::trimmed(m_user->text()), target.port, text::trimmed(m_identityFile->text()),
                      true);
}

void RuntimeHostsCard::startVerification(QString address, QString user, qint64 port, QString identityFile,
                                         bool fromForm)
{
    // The buttons are off while one runs; this holds for a call that does not come from them.
    if (m_busy)
        return;
    // The page stays where it is: the pressed button gives its focus to the card before it turns
    // off, or Qt would hand it on to the next control and scroll the page there.
    if (QWidget* focused = QApplication::focusWidget(); focused && (focused == this || isAncestorOf(focused))
        && qobject_cast<QAbstractButton*>(focused))
        setFocus(Qt::OtherFocusReason);
    // Up before the launch, so any further call is turned away from here on; runVerification takes
    // it down again.
    m_busy = true;
    // A success sets no message of its own, so an old error left here would show again as soon as
    // m_busy goes down.
    m_error.reset();
    const QString portSuffix = port == kSSHPort ? QString() : QString(u':' + QString::number(port));
    // Composed before the address and user are moved into the coroutine below. A port other than
    // the default is part of the line, as in "Verifying me@box:2222…".
    m_verifyingLine = u"Verifying " + user + u'@' + address + portSuffix + u"\u2026";
    refreshControls();
    m_tasks.launch(QStringLiteral("runtimes: host verification"),
                   runVerification(QPointer(this), std::move(address), std::move(user), port, std::move(identityFile),
                                   fromForm));
}

// The strings are taken by value because the coroutine outlives its caller: a row's Re-verify
// handler holds the originals, and redraw may delete that row while the run is suspended. The card
// itself can go too, so it is tested after the await before anything is touched.
QCoro::Task<void> RuntimeHostsCard::runVerification(QPointer<RuntimeHostsCard> card, QString address, QString user,
                                                    qint64 port, QString identityFile, bool fromForm)
{
    const runtime::RuntimesHub::HostVerification outcome =
        co_await card->m_hub.verifyHost(std::move(address), std::move(user), port, std::move(identityFile));
    if (!card)
        co_return;
    // Down before refreshControls runs, which would otherwise keep showing the progress line and
    // leave the buttons off.
    card->m_busy = false;
    std::optional<QString> verified;
    // The outcome is either a failure message or the verified host; the std::get in the other
    // branch relies on those two being all there is.
    if (const auto* failure = std::get_if<QString>(&outcome)) {
        card->m_error = *failure;
    } else {
        verified = std::get<VerifiedRuntimeHost>(outcome).name();
        // The form is emptied only after a success, so a failed attempt leaves the typed values
        // there to be corrected.
        if (fromForm) {
            card->m_address->clear();
            card->m_user->clear();
            card->m_port->clear();
            card->m_identityFile->clear();
        }
    }
    card->refreshControls();
    card->revealResult(std::move(verified));
    // Sent last, when the controls already show the result. The scroll is still to come, because
    // revealResult defers it to the event loop.
    Q_EMIT card->verificationEnded();
}

// The card is the timer's context object, so the deferred call is dropped if the card is destroyed
// first. The host is passed by name and not as a row pointer, since redraw may replace the rows
// before the call runs.
void RuntimeHostsCard::revealResult(std::optional<QString> hostName)
{
    // Once the layout has taken the new row or message in.
    QTimer::singleShot(0, this, [this, hostName = std::move(hostName)] {
        // The message is the target unless a row has the given name. With no error and no matching
        // row, the page doesn't move.
        QWidget* result = m_error ? m_errorLabel : nullptr;
        for (RuntimeHostRow* row : std::as_const(m_rows)) {
            if (hostName && row->host().name() == *hostName)
                result = row;
        }
        if (!result)
            return;
        // Goes up to the nearest enclosing scroll area and stops there, leaving 16 pixels above
        // and below the result. A card that stands in no scroll area is left where it is.
        for (QWidget* above = parentWidget(); above; above = above->parentWidget()) {
            if (auto* page = qobject_cast<QScrollArea*>(above)) {
                page->ensureWidgetVisible(result, 0, 16);
                return;
            }
        }
    });
}

void RuntimeHostsCard::refreshControls()
{
    // Only the address and the user are required; the port and the key path may stay blank.
    const bool filled = !text::isBlank(m_address->text()) && !text::isBlank(m_user->text());
    m_verify->setBusy(m_busy);
    m_verify->setEnabled(!m_busy && filled);
    // Every row's buttons follow the flag, not only those of the host being checked, because a
    // single run is allowed at a time.
    for (RuntimeHostRow* row : std::as_const(m_rows))
        row->setBusy(m_busy);
    // While a verification runs its line holds the message's place, so nothing below moves up.
    m_errorLabel->setVisible(m_error.has_value() || m_busy);
    // The progress line takes precedence over an error. With neither, the text is empty and the
    // label was hidden just above.
    m_errorLabel->setText(plainLine(m_busy ? m_verifyingLine : m_error.value_or(QString())));
    // One label serves both uses, so the colour is set on each pass; otherwise a failure would
    // keep the muted colour of the progress line before it.
    if (m_busy)
        m_errorLabel->setColour(ui::QMColor::inkTertiary());
    else
        m_errorLabel->setColour(ui::QMColor::danger);
}

} // namespace quillmar::runtimeviews

#include "moc_RuntimeHostsCard.cpp"
