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
    "Register a Linux box you own \u2014 a tailnet name, a hostname or an IP, reached over SSH on port 22 \u2014 "
    "and Quillmar will run its acceptance check there. A case can then be moved there and keep the same worker, the "
    "same history and the same workspace.");
const QString kKeyNote = QStringLiteral(
    "Quillmar reads that key to open the SSH session. Neither the key nor its passphrase is stored with the host.");

} // namespace

// --- RuntimeHostRow

RuntimeHostRow::RuntimeHostRow(ui::QMEnvironment& environment, VerifiedRuntimeHost host,
                               std::optional<RuntimeHostHealth> health, bool busy, QWidget* parent)
    : QWidget(parent), m_host(std::move(host))
{
    const bool ready = isReady(m_host);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 2, 0, 2);
    column->setSpacing(2);

    auto* top = new QHBoxLayout;
    top->setSpacing(8);
    // A host that last refused or could not be reached is red, whatever its verification said.
    const bool unreachable =
        health && health->status(environment.clock().now(), kFreshnessWindow) == RuntimeHostStatus::unreachable;
    const auto dotColour = unreachable ? ui::QMColor::danger : ready ? ui::QMColor::positive : ui::QMColor::attention;
    m_dot = new ui::StatusDot(environment, dotColour.resolve(), 8, false, this);
    top->addWidget(m_dot, 0, Qt::AlignVCenter);
    QFont nameFont = ui::QMTypography::font(ui::QMType::body);
    nameFont.setWeight(QFont::Medium);
    auto* name = new ui::TokenLabel(plainLine(m_host.name()), nameFont, ui::QMColor::ink, this);
    name->setTextFormat(Qt::PlainText);
    name->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    top->addWidget(name);
    auto* target = new ui::ElidedLabel(plainLine(m_host.user + u'@' + m_host.address),
                                       ui::QMTypography::font(ui::QMType::diffCode),
                                       [] { return ui::QMColor::inkTertiary(); }, this);
    target->setElideMode(Qt::ElideMiddle);
    top->addWidget(target, 1);
    m_reverify = new CapsuleButton(QStringLiteral("Re-verify"), ui::QMColor::accent, CapsuleButton::Style::bordered,
                                   CapsuleButton::Size::small, {}, this);
    m_reverify->setAccessibleName(u"Re-verify " + plainLine(m_host.name()));
    top->addWidget(m_reverify);
    m_forget = new CapsuleButton(QStringLiteral("Forget"), ui::QMColor::danger, CapsuleButton::Style::bordered,
                                 CapsuleButton::Size::small, {}, this);
    m_forget->setAccessibleName(u"Forget " + plainLine(m_host.name()));
    top->addWidget(m_forget);
    column->addLayout(top);

    m_detail = plainTextLabel(plainLine(m_host.detailLine()), ui::QMType::metadata,
                              ready ? ui::QMColor::inkSecondary : ui::QMColor::attention, this);
    column->addWidget(m_detail);

    auto* status = new QHBoxLayout;
    status->setSpacing(8);
    for (const QString& part : statusParts(m_host, health, environment.clock().now())) {
        auto* label = plainTextLabel(part, ui::QMType::metadata, ui::QMColor::inkTertiary(), this);
        m_statusLabels.append(label);
        status->addWidget(label);
    }
    status->addStretch(1);
    column->addLayout(status);

    connect(m_reverify, &QAbstractButton::clicked, this, &RuntimeHostRow::reverifyRequested);
    connect(m_forget, &QAbstractButton::clicked, this, &RuntimeHostRow::forgetRequested);
    setBusy(busy);
}

bool RuntimeHostRow::isReady(const VerifiedRuntimeHost& host)
{
    return host.ok && host.failures.isEmpty() && host.manifest.isWorkerReady();
}

QStringList RuntimeHostRow::statusParts(const VerifiedRuntimeHost& host, const std::optional<RuntimeHostHealth>& health,
                                        Date now)
{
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

    for (QLineEdit* field : {m_address, m_user, m_identityFile})
        connect(field, &QLineEdit::textChanged, this, &RuntimeHostsCard::refreshControls);
    connect(m_verify, &QAbstractButton::clicked, this, &RuntimeHostsCard::verify);
    connect(&hub, &runtime::RuntimesHub::hostsChanged, this, &RuntimeHostsCard::redraw);
    redraw();
    refreshControls();
}

RuntimeHostsCard::~RuntimeHostsCard() = default;

QString RuntimeHostsCard::subtitle(qsizetype ready, qsizetype registered)
{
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
        row->hide();
        m_rowsColumn->removeWidget(row);
        row->deleteLater();
    }
    m_rows.clear();
    for (const VerifiedRuntimeHost& host : hosts) {
        auto* row = new RuntimeHostRow(m_environment, host, m_hub.hostHealth(host.name()), m_busy, m_rowsBox);
        const QString name = host.name();
        const VerifiedRuntimeHost target = host;
        connect(row, &RuntimeHostRow::reverifyRequested, this, [this, target] {
            startVerification(target.address, target.user, target.port, target.identityFile, false);
        });
        connect(row, &RuntimeHostRow::forgetRequested, this, [this, name] { m_hub.forgetHost(name); });
        m_rowsColumn->addWidget(row);
        m_rows.append(row);
    }
    m_rowsBox->setVisible(!hosts.isEmpty());
    m_empty->setVisible(hosts.isEmpty());
}

void RuntimeHostsCard::verify()
{
    startVerification(text::trimmed(m_address->text()), text::trimmed(m_user->text()), kSSHPort,
                      text::trimmed(m_identityFile->text()), true);
}

void RuntimeHostsCard::startVerification(QString address, QString user, qint64 port, QString identityFile,
                                         bool fromForm)
{
    // The buttons are off while one runs; this holds for a call that does not come from them.
    if (m_busy)
        return;
    m_busy = true;
    m_error.reset();
    refreshControls();
    m_tasks.launch(QStringLiteral("runtimes: host verification"),
                   runVerification(QPointer(this), std::move(address), std::move(user), port, std::move(identityFile),
                                   fromForm));
}

QCoro::Task<void> RuntimeHostsCard::runVerification(QPointer<RuntimeHostsCard> card, QString address, QString user,
                                                    qint64 port, QString identityFile, bool fromForm)
{
    const runtime::RuntimesHub::HostVerification outcome =
        co_await card->m_hub.verifyHost(std::move(address), std::move(user), port, std::move(identityFile));
    if (!card)
        co_return;
    card->m_busy = false;
    std::optional<QString> verified;
    if (const auto* failure = std::get_if<QString>(&outcome)) {
        card->m_error = *failure;
    } else {
        verified = std::get<VerifiedRuntimeHost>(outcome).name();
        if (fromForm) {
            card->m_address->clear();
            card->m_user->clear();
            card->m_identityFile->clear();
        }
    }
    card->refreshControls();
    card->revealResult(std::move(verified));
    Q_EMIT card->verificationEnded();
}

void RuntimeHostsCard::revealResult(std::optional<QString> hostName)
{
    // Once the layout has taken the new row or message in.
    QTimer::singleShot(0, this, [this, hostName = std::move(hostName)] {
        QWidget* result = m_error ? m_errorLabel : nullptr;
        for (RuntimeHostRow* row : std::as_const(m_rows)) {
            if (hostName && row->host().name() == *hostName)
                result = row;
        }
        if (!result)
            return;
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
    const bool filled = !text::isBlank(m_address->text()) && !text::isBlank(m_user->text());
    m_verify->setBusy(m_busy);
    m_verify->setEnabled(!m_busy && filled);
    for (RuntimeHostRow* row : std::as_const(m_rows))
        row->setBusy(m_busy);
    m_errorLabel->setVisible(m_error.has_value());
    m_errorLabel->setText(plainLine(m_error.value_or(QString())));
}

} // namespace quillmar::runtimeviews

#include "moc_RuntimeHostsCard.cpp"
