/*
 * Shows the stored tool connectors, lets the user add one through a sheet, and runs sign-ins and
 * removals as tasks on the main thread. The sheet only checks and packs what is typed; its saved()
 * signal hands that to the card, which stores the connector, closes the sheet and signs in. Each
 * change ends in redraw(), which rebuilds the body from the card's fields, and reload() goes back
 * to the store first. Tasks outlive clicks and possibly the card, so each checks its QPointer
 * after an await before touching a member.
 */
#include "QuillmarCompanion/Views/Settings/MCPConnectorsCard.h"

#include "QuillmarCompanion/Views/Settings/AssistantCardParts.h"
#include "QuillmarCompanion/Views/Settings/SettingsParts.h"
#include "QuillmarCompanion/Views/Settings/SettingsTexts.h"

#include "QuillmarCompanion/Runtime/Ports/IMCPSignIn.h"

#include "QuillmarCore/MCPOAuth/MCPOAuthCoordinator.h"

#include "QuillmarUI/Components/SymbolMark.h"
#include "QuillmarUI/Panels/TokenWidgets.h"
#include "QuillmarUI/Tokens/QMColor.h"
#include "QuillmarUI/Tokens/QMType.h"

#include "models/Coding/Text.h"
#include "models/Foundation/Clock.h"
#include "models/Foundation/Error.h"
#include "models/Workers/Worker.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QProgressBar>
#include <QVBoxLayout>

#include <exception>

namespace quillmar::settingsviews {

namespace parts = cardparts;

namespace {

QFont headlineFont() { return ui::QMTypography::font(ui::QMType::workerName); }
QFont calloutMono() { return ui::QMTypography::font(ui::QMType::diffCode); }

QLineEdit* editorField(const QString& name, const QString& label, const QString& placeholder)
{
    auto* field = new QLineEdit;
    field->setObjectName(name);
    field->setPlaceholderText(placeholder);
    field->setAccessibleName(label);
    return field;
}

bool isThisComputer(const QString& host)
{
    const QString lower = host.toLower();
    return lower == u"127.0.0.1" || lower == u"localhost" || lower == u"::1";
}

QProgressBar* smallProgress()
{
    auto* progress = new QProgressBar;
    progress->setObjectName(QStringLiteral("progress"));
    // An empty range makes the bar a busy indicator, since a sign-in has no measurable progress.
    progress->setRange(0, 0);
    progress->setTextVisible(false);
    progress->setFixedSize(48, 6);
    progress->setAccessibleName(QStringLiteral("Signing in"));
    return progress;
}

} // namespace

// ---------------------------------------------------------------------------------------
// The editor sheet

std::optional<QUrl> MCPConnectorEditor::usableServerURL(const QString& text)
{
    const QString trimmed = text::trimmedSpacesAndTabs(text);
    if (trimmed.isEmpty())
        return std::nullopt;
    const QUrl url(trimmed, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty())
        return std::nullopt;
    const QString scheme = url.scheme();
    if (scheme == u"https" || (scheme == u"http" && isThisComputer(url.host())))
        return url;
    return std::nullopt;
}

std::optional<QString> MCPConnectorEditor::urlRefusal(const QString& text)
{
    // An empty field is no reason to scold: canSave() keeps the button off for it, and the message
    // stays hidden until something unusable is typed.
    if (text::trimmedSpacesAndTabs(text).isEmpty() || usableServerURL(text))
        return std::nullopt;
    return kURLRefusal;
}

bool MCPConnectorEditor::canSave(const QString& name, const QString& url, const QString& clientID)
{
    // Without a client ID the server registers this program as a client at sign-in.
    (void)clientID;
    return !text::trimmedSpacesAndTabs(name).isEmpty() && usableServerURL(url).has_value();
}

MCPConnectorDefinition MCPConnectorEditor::definition(const QString& name, const QString& url,
                                                      const QString& clientID, const QString& scopes)
{
    MCPConnectorDefinition made;
    made.name = text::trimmedSpacesAndTabs(name);
    // The id follows from the name alone. Saving a name again therefore replaces that connector in
    // upsert() and finds the keyring entries filed under the same id, including a client secret
    // stored earlier.
    made.id = Worker::containerSafeName(made.name);
    made.url = text::trimmedSpacesAndTabs(url);
    made.clientID = text::trimmedSpacesAndTabs(clientID);
    // Only a space separates scopes; a comma or a tab stays inside the scope it is typed in.
    made.scopes = scopes.split(u' ', Qt::SkipEmptyParts);
    return made;
}

MCPConnectorEditor::MCPConnectorEditor(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("connectorEditor"));
    setWindowTitle(QStringLiteral("Add a tool connector"));
    setFixedWidth(520);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(16);
    column->addWidget(parts::text(QStringLiteral("Add a tool connector"), headlineFont(), ui::QMColor::ink));

    auto* form = new QFormLayout;
    form->setContentsMargins(0, 0, 0, 0);
    m_name = editorField(QStringLiteral("name"), QStringLiteral("Name"), QStringLiteral("Google Workspace"));
    m_url = editorField(QStringLiteral("url"), QStringLiteral("Server URL"), QStringLiteral("https://mcp.example.com/mcp"));
    m_clientID = editorField(QStringLiteral("clientID"), QStringLiteral("Client ID"),
                             QStringLiteral("empty: the server registers Quillmar itself, where it can"));
    m_secret = parts::keyField(QStringLiteral("Client secret (optional)"));
    m_secret->setObjectName(QStringLiteral("clientSecret"));
    m_secret->setMaximumWidth(QWIDGETSIZE_MAX);
    m_scopes = editorField(QStringLiteral("scopes"), QStringLiteral("Scopes"),
                           QStringLiteral("space-separated, e.g. gmail.readonly drive.readonly"));
    form->addRow(QStringLiteral("Name"), m_name);
    form->addRow(QStringLiteral("Server URL"), m_url);
    form->addRow(QStringLiteral("Client ID"), m_clientID);
    form->addRow(QStringLiteral("Client secret (optional)"), m_secret);
    form->addRow(QStringLiteral("Scopes"), m_scopes);
    column->addLayout(form);

    // Built once with its fixed text; refresh() only shows and hides it.
    m_refusal = parts::outcome(QStringLiteral("urlRefusal"), QStringLiteral("exclamationmark.triangle.fill"),
                               kURLRefusal, ui::QMColor::caution);
    column->addWidget(m_refusal);

    auto* redirect = new QVBoxLayout;
    redirect->setSpacing(4);
    auto* info = parts::line(4);
    info->addWidget(parts::symbol(QStringLiteral("info.circle"), 12, ui::QMColor::inkSecondary), 0, Qt::AlignTop);
    info->addWidget(parts::text(QStringLiteral("You'll need your own OAuth client from the provider (e.g. Google Cloud). "
                                               "Register this exact redirect:"),
                                parts::captionFont(), ui::QMColor::inkSecondary, true),
                    1);
    redirect->addLayout(info);
    auto* address = parts::text(runtime::IMCPSignIn::redirectURL().toString(), calloutMono(), ui::QMColor::ink);
    address->setObjectName(QStringLiteral("redirect"));
    address->setTextInteractionFlags(Qt::TextSelectableByMouse);
    redirect->addWidget(address);
    auto* warning = parts::line(4);
    warning->addWidget(parts::symbol(QStringLiteral("exclamationmark.shield"), 12, ui::QMColor::caution), 0,
                       Qt::AlignTop);
    warning->addWidget(parts::text(QStringLiteral("Anything you connect becomes available to agents running in your "
                                                  "boxes. Grant the narrowest scopes that do the job."),
                                   parts::captionFont(), ui::QMColor::caution, true),
                       1);
    redirect->addLayout(warning);
    column->addLayout(redirect);

    auto* buttons = parts::line(8);
    auto* cancel = new TextButton(QStringLiteral("Cancel"), ui::QMColor::inkSecondary, parts::bodyFont());
    cancel->setObjectName(QStringLiteral("cancel"));
    connect(cancel, &QAbstractButton::clicked, this, &QDialog::reject);
    buttons->addWidget(cancel);
    buttons->addStretch(1);
    m_save = new TextButton(QStringLiteral("Save & connect"), ui::QMColor::accent, parts::bodyFont(), true);
    m_save->setObjectName(QStringLiteral("save"));
    connect(m_save, &QAbstractButton::clicked, this, &MCPConnectorEditor::save);
    buttons->addWidget(m_save);
    column->addLayout(buttons);

    // The secret field is left out because neither the button nor the refusal depends on it. The
    // call after the loop sets the opening state, with Save off and the refusal hidden; without it
    // both would stand as built until the first key press.
    for (QLineEdit* edit : {m_name, m_url, m_clientID, m_scopes})
        connect(edit, &QLineEdit::textChanged, this, &MCPConnectorEditor::refresh);
    refresh();
}

QLineEdit* MCPConnectorEditor::field(const QString& name) const
{
    // Finds a field by object name: "name", "url", "clientID", "clientSecret" or "scopes". Any
    // other name gives null, also "redirect", which belongs to a widget that is not a line edit.
    return findChild<QLineEdit*>(name);
}

bool MCPConnectorEditor::saveEnabled() const
{
    return m_save->isEnabled();
}

void MCPConnectorEditor::refresh()
{
    m_save->setEnabled(canSave(m_name->text(), m_url->text(), m_clientID->text()));
    m_refusal->setVisible(urlRefusal(m_url->text()).has_value());
}

void MCPConnectorEditor::save()
{
    // Checked again because save() is public and can be called without the button, whose state
    // would otherwise be the only guard.
    if (!canSave(m_name->text(), m_url->text(), m_clientID->text()))
        return;
    const MCPConnectorDefinition made = definition(m_name->text(), m_url->text(), m_clientID->text(), m_scopes->text());
    // Taken out and cleared before the signal, because the card's slot closes this sheet while
    // saved() is still being emitted.
    const QString secret = m_secret->text();
    m_secret->clear();
    Q_EMIT saved(made, secret);
}

// ---------------------------------------------------------------------------------------
// The card

MCPConnectorsCard::MCPConnectorsCard(Deps deps, QWidget* parent)
    : QWidget(parent), m_deps(std::move(deps)), m_store(m_deps.defaults, m_deps.keychain),
      m_clock(m_deps.clock ? *m_deps.clock : SystemClock::shared())
{
    // m_store and m_clock are set up from m_deps, not from the moved-from argument, so m_deps has
    // to stay declared before them. The clock is held by reference: one passed in must outlive the
    // card.
    setObjectName(QStringLiteral("connectors"));
    auto* column = parts::stack(this, 16);
    column->addWidget(parts::text(QStringLiteral("Give your agents real tools \u2014 mail, calendar, drive \u2014 by "
                                                 "signing in once here. Boxes receive a short-lived token; the sign-in "
                                                 "itself never leaves this computer."),
                                  parts::captionFont(), ui::QMColor::inkSecondary, true));
    auto* body = new QWidget;
    body->setObjectName(QStringLiteral("body"));
    m_body = parts::stack(body, 16);
    column->addWidget(body);
    m_definitions = m_store.loadDefinitions();
    // Drawn at once from the list, with each connector shown as not connected; the read started
    // next fills in the sign-ins when the keyring has answered.
    redraw();
    keep(readConnections(QPointer(this)));
}

MCPConnectorsCard::~MCPConnectorsCard()
{
    // The sheet is a child of the window, not of the card, so it would stay open without its card.
    // The pointer is null already when the sheet has been deleted.
    if (m_editor)
        m_editor->deleteLater();
}

void MCPConnectorsCard::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Read again at each show, since tokens run out while the card is hidden. The first show
    // follows the constructor's read closely; the count in readConnections() lets only the later
    // one draw.
    keep(readConnections(QPointer(this)));
}

void MCPConnectorsCard::reload()
{
    m_definitions = m_store.loadDefinitions();
    redraw();
    keep(readConnections(QPointer(this)));
}

QCoro::Task<void> MCPConnectorsCard::readConnections(QPointer<MCPConnectorsCard> self)
{
    // Only the last read started is drawn, so a slow read never draws over a later one.
    const int read = ++m_reads;
    // Up to the first await this runs inside the caller, so members are used directly; afterwards
    // only `self` is. The list is copied because reload() or a removal may replace m_definitions
    // while a keyring read is pending, which would pull the list from under the loop.
    ++m_busy;
    const QList<MCPConnectorDefinition> definitions = m_definitions;
    MCPConnectorStore& store = m_store;
    QHash<QString, TokenState> connected;
    for (const MCPConnectorDefinition& definition : definitions) {
        const std::optional<MCPConnection> connection = co_await store.connection(definition.id);
        if (self.isNull())
            co_return;
        if (!connection)
            continue;
        // As the next use judges it: a token within the refresh window is renewed first.
        TokenState state = TokenState::valid;
        // A connection without an expiry stays valid. The comparison includes the edge, so a token
        // ending exactly one refresh window from now already counts as run out, as does one whose
        // time has passed. A refresh token then decides between renewal and having to sign in
        // again.
        if (connection->expiresAt
            && connection->expiresAt->secondsSince(self->m_clock.now()) <= MCPOAuthCoordinator::kRefreshWindow)
            state = connection->refreshToken ? TokenState::renewsOnNextUse : TokenState::expired;
        connected.insert(definition.id, state);
    }
    // Counted off before the check for a later read, because a read that has been overtaken must
    // lower the count too; otherwise isBusy() would stay true for good.
    --self->m_busy;
    if (read != self->m_reads)
        co_return;
    // Replaced as a whole, so a connector whose sign-in is gone from the keyring loses its mark.
    self->m_connected = connected;
    self->redraw();
}

void MCPConnectorsCard::redraw()
{
    // Everything in the body is rebuilt, including the button whose click may have led here.
    // Callers therefore copy what they still need before calling this.
    parts::clear(m_body);
    if (m_definitions.isEmpty()) {
        auto* none = parts::text(QStringLiteral("No connectors yet."), parts::captionFont(), ui::QMColor::inkTertiary());
        none->setObjectName(QStringLiteral("empty"));
        m_body->addWidget(none);
    } else {
        m_body->addWidget(parts::divider());
        for (const MCPConnectorDefinition& definition : m_definitions)
            m_body->addWidget(connectorRow(definition));
    }
    if (m_error) {
        auto* line = parts::text(plainPeerText(*m_error), parts::captionFont(), ui::QMColor::negative, true);
        line->setObjectName(QStringLiteral("error"));
        line->setTextInteractionFlags(Qt::TextSelectableByMouse);
        m_body->addWidget(line);
    }
    auto* add = new TextButton(QStringLiteral("Add a connector"), ui::QMColor::accent, parts::captionFont(), false,
                               QStringLiteral("plus"));
    add->setObjectName(QStringLiteral("add"));
    connect(add, &QAbstractButton::clicked, this, &MCPConnectorsCard::openEditor);
    auto* addLine = parts::line(0);
    addLine->addWidget(add);
    addLine->addStretch(1);
    m_body->addLayout(addLine);
    // Sent after every rebuild, whether or not anything differs, so a listener must not call back
    // into something that redraws.
    Q_EMIT changed();
}

QWidget* MCPConnectorsCard::connectorRow(const MCPConnectorDefinition& definition)
{
    // Connected means that a sign-in is stored, even one whose token has run out; such a row still
    // shows the seal and offers Reconnect, with the token line below telling the rest.
    const bool connected = m_connected.contains(definition.id);
    const QString shownName = plainPeerText(definition.name);
    auto* row = new QWidget;
    row->setObjectName(u"connector." + definition.id);
    auto* layout = parts::line(16);
    layout->setContentsMargins(0, 2, 0, 2);
    row->setLayout(layout);
    auto* status = parts::symbol(connected ? QStringLiteral("checkmark.seal.fill") : QStringLiteral("circle.dashed"),
                                     16, connected ? ui::QMColor::positive : ui::QMColor::inkTertiary());
    status->setObjectName(QStringLiteral("status"));
    layout->addWidget(status, 0, Qt::AlignVCenter);
    auto* text = new QVBoxLayout;
    text->setSpacing(2);
    auto* name = parts::text(shownName, parts::bodyFont(), ui::QMColor::ink);
    name->setObjectName(QStringLiteral("name"));
    text->addWidget(name);
    auto* address = parts::text(plainPeerText(definition.url), parts::captionFont(), ui::QMColor::inkSecondary);
    address->setObjectName(QStringLiteral("url"));
    text->addWidget(address);
    // An id with no stored sign-in falls back to valid here, which keeps the token line off rows
    // that aren't connected.
    if (const TokenState state = m_connected.value(definition.id, TokenState::valid); state != TokenState::valid) {
        const bool renews = state == TokenState::renewsOnNextUse;
        auto* token = parts::text(renews ? kTokenRenewsOnNextUse : kTokenExpired, parts::captionFont(),
                                  renews ? ui::QMColor::inkSecondary : ui::QMColor::caution, true);
        token->setObjectName(QStringLiteral("token"));
        text->addWidget(token);
    }
    layout->addLayout(text, 1);
    // Only the row being followed trades its button for the progress bar. The others keep theirs,
    // so a second sign-in can be started while one is running.
    if (m_connecting == definition.id) {
        layout->addWidget(smallProgress(), 0, Qt::AlignVCenter);
    } else {
        auto* action = new TextButton(connected ? QStringLiteral("Reconnect") : QStringLiteral("Connect"),
                                      ui::QMColor::accent, parts::captionFont());
        action->setObjectName(QStringLiteral("connect"));
        action->setAccessibleName((connected ? u"Reconnect " : u"Connect ") + shownName);
        // The definition is captured by value, because m_definitions can be replaced while this
        // row is still on screen. The remove button copies its id for the same reason.
        connect(action, &QAbstractButton::clicked, this, [this, definition] { connectTo(definition); });
        layout->addWidget(action, 0, Qt::AlignVCenter);
    }
    auto* trash = new TextButton(QString(), ui::QMColor::negative, parts::captionFont(), false, QStringLiteral("trash"));
    trash->setObjectName(QStringLiteral("remove"));
    trash->setToolTip(QStringLiteral("Remove this connector and forget its sign-in"));
    trash->setAccessibleName(u"Remove " + shownName);
    connect(trash, &QAbstractButton::clicked, this, [this, id = definition.id] { removeConnector(id); });
    layout->addWidget(trash, 0, Qt::AlignVCenter);
    return row;
}

void MCPConnectorsCard::openEditor()
{
    // One sheet at a time. The sheet deletes itself on closing and the QPointer then turns null,
    // which lets the next click open a new one. open() returns at once, so the result arrives only
    // through saved().
    if (m_editor)
        return;
    auto* editor = new MCPConnectorEditor(window());
    editor->setAttribute(Qt::WA_DeleteOnClose);
    editor->setWindowModality(Qt::WindowModal);
    connect(editor, &MCPConnectorEditor::saved, this,
            [this](const MCPConnectorDefinition& definition, const QString& secret) { saveAndConnect(definition, secret); });
    m_editor = editor;
    editor->open();
}

void MCPConnectorsCard::saveAndConnect(const MCPConnectorDefinition& given, const QString& clientSecret)
{
    // A copy: the one given may be an element of the list read again below.
    const MCPConnectorDefinition definition = given;
    // Stored before the sign-in starts, so the connector stays in the list for another try if
    // signing in fails.
    m_store.upsert(definition);
    m_definitions = m_store.loadDefinitions();
    if (m_editor) {
        // Deletion after close() is deferred, which matters here because the sheet is still inside
        // its own save(). The pointer is cleared by hand so that openEditor() doesn't take the
        // closing sheet for an open one.
        m_editor->close();
        m_editor = nullptr;
    }
    m_error.reset();
    m_connecting = definition.id;
    redraw();
    // An empty secret keeps the one stored earlier for this id, which the sign-in then uses.
    keep(signIn(QPointer(this), definition,
                clientSecret.isEmpty() ? std::nullopt : std::optional<QString>(clientSecret)));
}

void MCPConnectorsCard::connectTo(const MCPConnectorDefinition& given)
{
    // Copied because the reference may belong to the clicked button's handler, and redraw() clears
    // that button away before the sign-in is started.
    const MCPConnectorDefinition definition = given;
    m_error.reset();
    m_connecting = definition.id;
    redraw();
    keep(signIn(QPointer(this), definition, std::nullopt));
}

QCoro::Task<void> MCPConnectorsCard::signIn(QPointer<MCPConnectorsCard> self, MCPConnectorDefinition definition,
                                            std::optional<QString> newSecret)
{
    MCPConnectorStore& store = m_store;
    // A shared copy keeps the sign-in port alive through connect() even if the card goes away
    // meanwhile.
    const std::shared_ptr<runtime::IMCPSignIn> signIn = m_deps.signIn;
    if (newSecret) {
        // A refused write is not reported: the sign-in then runs without the secret.
        (void)co_await store.storeSecret(definition.id, *newSecret);
        if (self.isNull())
            co_return;
    }
    // Checked again because a connector may come from the stored list rather than straight from
    // the sheet. A card given no sign-in port ends here too, with the same message.
    const std::optional<QUrl> url = MCPConnectorEditor::usableServerURL(definition.url);
    if (!url || !signIn) {
        self->m_error = kInvalidURL;
        self->m_connecting.reset();
        self->redraw();
        co_return;
    }
    // Read back from the keyring even when one was just written, so a first sign-in and a later
    // Reconnect take their secret the same way.
    const std::optional<QString> secret = co_await store.storedSecret(definition.id);
    if (self.isNull())
        co_return;
    // The failure waits in a local variable until the card is known to exist; writing m_error
    // inside the handler would come before that check.
    std::optional<QString> failure;
    try {
        co_await signIn->connect(definition.id, *url, definition.clientID, secret, definition.scopes);
    } catch (const std::exception& error) {
        failure = messageOf(error);
    }
    if (self.isNull())
        co_return;
    if (failure)
        self->m_error = failure;
    self->m_connecting.reset();
    // Reloaded after success and failure alike, so the rows show what the keyring now holds.
    // reload() leaves m_error as it is, so the message stays until the next connect or save clears
    // it.
    self->reload();
}

void MCPConnectorsCard::removeConnector(const QString& given)
{
    const QString id = given;
    // The card and the id are parameters, not captures: parameters are kept in the coroutine's own
    // frame, while captures would die with the temporary lambda when this statement ends, long
    // before the keyring answers.
    keep([](QPointer<MCPConnectorsCard> self, QString id) -> QCoro::Task<void> {
        ++self->m_busy;
        co_await self->m_store.remove(id);
        if (self.isNull())
            co_return;
        --self->m_busy;
        // Sign-ins are read anew only once the keyring entries are gone. Until that read ends,
        // isConnected() still answers true for the removed id, although its row is no longer
        // drawn.
        self->reload();
    }(QPointer(this), id));
    // The list itself is written before the keyring is reached: the row goes at once.
    m_definitions = m_store.loadDefinitions();
    redraw();
}

} // namespace quillmar::settingsviews

#include "moc_MCPConnectorsCard.cpp"
