// The Agent keys and Automation sources cards of the Settings panel: a row per key with its
// editor, saving and removal through the vault, and the minting of a Claude token.

#include "QuillmarCompanion/Views/Settings/SettingsPanelView.h"

#include "QuillmarCompanion/Views/Settings/SettingsPanelParts.h"
#include "QuillmarCompanion/Views/Settings/SettingsParts.h"

#include "QuillmarUI/Panels/TokenWidgets.h"
#include "QuillmarUI/Tokens/QMColor.h"

#include <QDesktopServices>
#include <QDir>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

namespace quillmar::settingsviews {

using namespace panelparts;

namespace {

const QString kAnthropicOAuthPrefix = QStringLiteral("sk-ant-oat");

AgentCredential openRouterCredential()
{
    AgentCredential credential;
    credential.envVar = QStringLiteral("OPENROUTER_API_KEY");
    credential.label = QStringLiteral("OpenRouter API key");
    credential.placeholder = QStringLiteral("sk-or-") + kEllipsis;
    credential.helpURL = QStringLiteral("https://openrouter.ai/keys");
    return credential;
}

const QString kKeysIntro = QStringLiteral(
    "Used by the workers you launch \u2014 one key per agent, and every worker spun up on this computer gets it "
    "automatically, no prompt at launch. Leave one blank to fall back to the same key in your shell environment. The "
    "OpenRouter row is different in kind: it is the provider key a worker uses for any model routed through "
    "OpenRouter \u2014 the model itself is picked on the phone when the worker is launched. This computer's own "
    "assistant uses none of these. Keys live in your keyring and never leave this computer.");

const QString kSourcesIntro = QStringLiteral(
    "Used by the always-on Automation Engine to watch the sources that trigger your automations \u2014 never by a "
    "worker, and never by this computer's assistant. Stored in this computer's keyring.");

// A row whose value was stored or removed: its draft, its error and its editor go.
void settleRow(QHash<QString, QString>& drafts, QHash<QString, QString>& errors, std::optional<QString>& editing,
               const QString& variable)
{
    drafts.remove(variable);
    errors.remove(variable);
    if (editing == variable)
        editing.reset();
}

} // namespace

const QList<SettingsPanelView::AgentKeyRow>& SettingsPanelView::agentKeyRows()
{
    static const QList<AgentKeyRow> rows = [] {
        const std::pair<const char*, const char*> agents[] = {
            {"Claude", "claude"},     {"OpenAI \u00b7 Codex", "codex"},     {"Gemini", "gemini"},
            {"GLM \u00b7 Z.ai", "glm"}, {"DeepSeek", "deepseek"}, {"Kimi \u00b7 Moonshot", "kimi"},
            {"Grok \u00b7 xAI", "grok"},
        };
        QList<AgentKeyRow> list;
        for (const auto& [title, id] : agents) {
            const std::optional<AgentOption> option = AgentCatalog::option(QString::fromUtf8(id));
            if (!option)
                continue;
            if (std::optional<AgentCredential> credential = option->credential())
                list.append({QString::fromUtf8(title), std::move(*credential), option->id});
        }
        list.append({QStringLiteral("OpenRouter"), openRouterCredential()});
        return list;
    }();
    return rows;
}

const QList<SettingsPanelView::SourceTokenSpec>& SettingsPanelView::sourceTokenSpecs()
{
    static const QList<SourceTokenSpec> specs{
        {QStringLiteral("GitHub token"), QStringLiteral("GITHUB_TOKEN"), QStringLiteral("ghp_..."),
         QStringLiteral("Used by GitHub-triggered automations to watch your repos. Classic PAT with repo read scope.")},
        {QStringLiteral("Slack bot token"), QStringLiteral("SLACK_BOT_TOKEN"), QStringLiteral("xoxb-..."),
         QStringLiteral("Used by Slack-triggered automations. Bot token with channels:history scope, must be in the "
                        "channel.")},
    };
    return specs;
}

const QStringList& SettingsPanelView::knownKeyNames()
{
    return runtime::CredentialVault::knownNames();
}

QWidget* SettingsPanelView::keyEditor(const QString& variable, const QString& placeholder,
                                      const QString& accessibleName, bool editing, bool source)
{
    auto* editor = new QWidget;
    editor->setObjectName(QStringLiteral("editor"));
    auto* line = row(8);
    editor->setLayout(line);
    QHash<QString, QString>& drafts = source ? m_sourceDrafts : m_keyDrafts;
    QLineEdit* field = secretField(placeholder, accessibleName);
    field->setText(drafts.value(variable));
    line->addWidget(field, 1);
    auto* save = new TextButton(QStringLiteral("Save"), ui::QMColor::accent, bodyFont(), true);
    save->setObjectName(QStringLiteral("save"));
    save->setEnabled(!text::trimmedSpacesAndTabs(field->text()).isEmpty());
    line->addWidget(save);
    connect(field, &QLineEdit::textChanged, save, [this, save, variable, source](const QString& text) {
        (source ? m_sourceDrafts : m_keyDrafts).insert(variable, text);
        save->setEnabled(!text::trimmedSpacesAndTabs(text).isEmpty());
    });
    if (editing) {
        auto* cancel = new TextButton(QStringLiteral("Cancel"), ui::QMColor::accent, bodyFont());
        cancel->setObjectName(QStringLiteral("cancel"));
        line->addWidget(cancel);
        connect(cancel, &QAbstractButton::clicked, this, [this, variable, source] {
            if (source) {
                m_sourceDrafts.remove(variable);
                m_sourceErrors.remove(variable);
                m_editingSourceVar.reset();
                drawSources();
            } else {
                m_keyDrafts.remove(variable);
                m_keyErrors.remove(variable);
                m_editingKeyVar.reset();
                drawAgentKeys();
            }
        });
    }
    return editor;
}

void SettingsPanelView::revealAgentKeys(std::optional<QString> variable, int turnsLeft)
{
    if (variable) {
        const auto& rows = agentKeyRows();
        const bool known = std::any_of(rows.cbegin(), rows.cend(), [&](const AgentKeyRow& entry) {
            return entry.credential.envVar == *variable;
        });
        if (known) {
            // The row opened for Update, then brought into view with the keyboard in its field
            // once it is laid out; the key state may still be on its way, and its redraw keeps
            // the row.
            m_keyDrafts.insert(*variable, QString());
            m_keyErrors.remove(*variable);
            m_editingKeyVar = *variable;
            m_revealKeyRow = u"key." + *variable;
            drawAgentKeys();
            return;
        }
    }
    m_revealKeyRow.reset();
    QTimer::singleShot(0, this, [this, turnsLeft] {
        auto* area = qobject_cast<QScrollArea*>(m_scaffold->contentArea());
        if (!area)
            return;
        // A panel just opened shows its cards a turn or two later.
        if (!m_agentKeys->isVisible() && turnsLeft > 0) {
            revealAgentKeys(std::nullopt, turnsLeft - 1);
            return;
        }
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        // The card's top at the top of the view, as much of it below as fits.
        const QPoint top = m_agentKeys->mapTo(area->widget(), QPoint(0, 0));
        area->verticalScrollBar()->setValue(top.y() - 16);
        if (auto* field = m_agentKeys->findChild<QLineEdit*>(QStringLiteral("field")))
            field->setFocus(Qt::OtherFocusReason);
    });
}

std::optional<QString> SettingsPanelView::agentKeyVariable(const Worker& worker)
{
    std::optional<QString> first;
    for (const AgentKeyRow& entry : agentKeyRows()) {
        const std::optional<AgentOption> option =
            entry.agentID.isEmpty() ? std::nullopt : AgentCatalog::option(entry.agentID);
        if (!option || option->provider != worker.provider)
            continue;
        const auto names = [&](const QString& text) {
            return text.contains(option->name, Qt::CaseInsensitive) || text.contains(option->id, Qt::CaseInsensitive);
        };
        if (names(worker.runtime) || names(worker.name))
            return entry.credential.envVar;
        if (!first)
            first = entry.credential.envVar;
    }
    return first;
}

void SettingsPanelView::replaceKeepingFocus(SettingsCard& card, QWidget* body)
{
    // A save (by its button or Return) marks its row as the one acted in, and so does a press
    // of a row's Update, Remove or Cancel: the redraw keeps the keyboard and the view on it.
    for (auto* button : body->findChildren<QAbstractButton*>()) {
        const QString name = button->objectName();
        if (name != u"update" && name != u"remove" && name != u"cancel")
            continue;
        for (QWidget* at = button; at && at != body; at = at->parentWidget()) {
            if (at->objectName().startsWith(u"key.") || at->objectName().startsWith(u"source.")) {
                connect(button, &QAbstractButton::pressed, this, [this, row = at->objectName()] { m_rowToKeep = row; });
                break;
            }
        }
    }
    // The old rows go without the keyboard: hidden with it, they would hand it to the next
    // field of the page, and the page would scroll there, away from the row acted in.
    if (!m_rowToKeep.isEmpty())
        if (QWidget* focus = card.window()->focusWidget(); focus && card.isAncestorOf(focus))
            focus->clearFocus();
    card.setContent(body);
    if (!m_rowToKeep.isEmpty())
        keepRowInView(QPointer<SettingsCard>(&card), kRowRevealTurns);
}

void SettingsPanelView::keepRowInView(QPointer<SettingsCard> card, int turnsLeft)
{
    // Once the row is shown and laid out (a card's new rows show a turn later): the keyboard
    // back in the row, and the row in view.
    QTimer::singleShot(0, this, [this, card, turnsLeft] {
        QWidget* block = card && !m_rowToKeep.isEmpty() ? card->findChild<QWidget*>(m_rowToKeep) : nullptr;
        if (!block) {
            m_rowToKeep.clear();
            return;
        }
        if (!block->isVisible() && turnsLeft > 0) {
            keepRowInView(card, turnsLeft - 1);
            return;
        }
        m_rowToKeep.clear();
        QWidget* target = block->findChild<QLineEdit*>(QStringLiteral("field"));
        if (!target)
            target = block->findChild<QWidget*>(QStringLiteral("update"));
        if (target)
            target->setFocus(Qt::OtherFocusReason);
        auto* area = qobject_cast<QScrollArea*>(m_scaffold->contentArea());
        if (!area)
            return;
        // Every layout the redraw asked for, inner ones too, so the row stands where it shows.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        area->ensureWidgetVisible(block, 0, 16);
    });
}

QWidget* SettingsPanelView::agentKeyRow(const AgentKeyRow& entry)
{
    const AgentCredential& credential = entry.credential;
    const QString variable = credential.envVar;
    const bool saved = credential.isConfigured(m_savedKeyVars);
    const bool fromShell = !saved && credential.isConfigured(m_shellKeyVars);
    const bool editing = m_editingKeyVar == variable;

    auto* block = new QWidget;
    block->setObjectName(u"key." + variable);
    auto* stack = column(block, 8);
    auto* titleLine = row(8);
    auto* names = new QVBoxLayout;
    names->setSpacing(2);
    names->addWidget(label(entry.title, bodyFont(), ui::QMColor::ink));
    names->addWidget(label(variable, monoCallout(), ui::QMColor::inkTertiary()));
    titleLine->addLayout(names);
    auto* badge = new KeyBadge(saved ? KeyBadge::State::saved
                                     : (fromShell ? KeyBadge::State::fromShell : KeyBadge::State::notSet));
    badge->setObjectName(QStringLiteral("badge"));
    titleLine->addWidget(badge, 0, Qt::AlignTop);
    titleLine->addStretch(1);
    stack->addLayout(titleLine);

    if ((saved || fromShell) && !editing) {
        auto* actions = row(16);
        auto* edit = new TextButton(saved ? QStringLiteral("Update") : QStringLiteral("Enter a key"),
                                    ui::QMColor::accent, bodyFont());
        edit->setObjectName(QStringLiteral("update"));
        connect(edit, &QAbstractButton::clicked, this, [this, variable] {
            m_keyDrafts.insert(variable, QString());
            m_keyErrors.remove(variable);
            m_editingKeyVar = variable;
            drawAgentKeys();
        });
        actions->addWidget(edit);
        if (saved) {
            auto* remove = new TextButton(QStringLiteral("Remove"), ui::QMColor::negative, bodyFont());
            remove->setObjectName(QStringLiteral("remove"));
            connect(remove, &QAbstractButton::clicked, this, [this, entry] { removeAgentKey(entry); });
            actions->addWidget(remove);
        }
        actions->addStretch(1);
        stack->addLayout(actions);
    } else {
        QWidget* editor = keyEditor(variable, credential.placeholder, credential.label, editing, false);
        stack->addWidget(editor);
        auto* save = editor->findChild<TextButton*>(QStringLiteral("save"));
        connect(save, &QAbstractButton::clicked, this, [this, entry] { saveAgentKey(entry); });
        auto* field = editor->findChild<QLineEdit*>(QStringLiteral("field"));
        connect(field, &QLineEdit::returnPressed, this, [this, entry, save] {
            if (save->isEnabled())
                saveAgentKey(entry);
        });
        auto* links = row(16);
        if (const QUrl help(credential.helpURL, QUrl::StrictMode); help.isValid() && !help.scheme().isEmpty()) {
            auto* getKey = new TextButton(QStringLiteral("Get a key"), ui::QMColor::accent, captionFont(), false,
                                          QStringLiteral("arrow.up.right.square"));
            getKey->setObjectName(QStringLiteral("getKey"));
            connect(getKey, &QAbstractButton::clicked, this, [help] { QDesktopServices::openUrl(help); });
            links->addWidget(getKey);
        }
        if (variable == u"ANTHROPIC_API_KEY" || variable == u"CLAUDE_CODE_OAUTH_TOKEN") {
            auto* mint = new TextButton(QStringLiteral("Use my Claude subscription"), ui::QMColor::accent,
                                        captionFont(), false, QStringLiteral("terminal"));
            mint->setObjectName(QStringLiteral("mintToken"));
            mint->setToolTip(u"Runs `claude setup-token` in a terminal. Paste the " + kAnthropicOAuthPrefix + kEllipsis
                             + u" value above.");
            connect(mint, &QAbstractButton::clicked, this, [this] { mintClaudeToken(); });
            links->addWidget(mint);
        }
        links->addStretch(1);
        stack->addLayout(links);
    }
    if (const auto error = m_keyErrors.constFind(variable); error != m_keyErrors.constEnd()) {
        auto* shown = label(*error, captionFont(), ui::QMColor::negative, true);
        shown->setObjectName(QStringLiteral("error"));
        stack->addWidget(shown);
    }
    return block;
}

void SettingsPanelView::drawAgentKeys()
{
    m_drawnKeyErrors = m_keyErrors;
    auto* body = new QWidget;
    auto* stack = column(body, 16);
    stack->addWidget(label(kKeysIntro, bodyFont(), ui::QMColor::inkSecondary, true));
    bool first = true;
    for (const AgentKeyRow& entry : agentKeyRows()) {
        if (!first)
            stack->addWidget(divider());
        first = false;
        stack->addWidget(agentKeyRow(entry));
    }
    if (m_revealKeyRow && m_rowToKeep.isEmpty())
        m_rowToKeep = *m_revealKeyRow;
    replaceKeepingFocus(*m_agentKeys, body);
}

void SettingsPanelView::saveAgentKey(const AgentKeyRow& entry)
{
    const QString variable = entry.credential.envVar;
    const QString draft = text::trimmed(m_keyDrafts.value(variable));
    if (draft.isEmpty())
        return;
    m_rowToKeep = u"key." + variable;
    keep([](QPointer<SettingsPanelView> self, std::shared_ptr<SettingsHub> hub, QString secret,
            AgentKeyRow row) -> QCoro::Task<void> {
        const runtime::VaultWrite written = co_await hub->storeAgentKey(secret, row.credential);
        if (self.isNull())
            co_return;
        const QString variable = row.credential.envVar;
        if (written.stored) {
            settleRow(self->m_keyDrafts, self->m_keyErrors, self->m_editingKeyVar, variable);
        } else if (written.refusal) {
            // The draft stays, so the user can try again or see what they typed was refused.
            self->m_keyErrors.insert(variable, u"Couldn't save the key: " + *written.refusal);
        }
        co_await afterVaultChange(self);
    }(QPointer(this), m_hub, draft, entry));
}

QCoro::Task<void> SettingsPanelView::afterVaultChange(QPointer<SettingsPanelView> self)
{
    co_await self->refreshKeyState(self);
    if (!self)
        co_return;
    // The row leaves its editor even when what is stored did not change (an update).
    self->drawAgentKeys();
    self->drawSources();
    Q_EMIT self->keyActionFinished();
}

void SettingsPanelView::removeAgentKey(const AgentKeyRow& entry)
{
    keep([](QPointer<SettingsPanelView> self, std::shared_ptr<SettingsHub> hub, AgentKeyRow row) -> QCoro::Task<void> {
        co_await hub->removeAgentKey(row.credential);
        if (self.isNull())
            co_return;
        const QString variable = row.credential.envVar;
        settleRow(self->m_keyDrafts, self->m_keyErrors, self->m_editingKeyVar, variable);
        co_await afterVaultChange(self);
    }(QPointer(this), m_hub, entry));
}

void SettingsPanelView::mintClaudeToken()
{
    m_hub->openInTerminal(QDir::homePath(), QStringLiteral("claude setup-token"));
    m_hub->setStatusMessage(u"Terminal is minting a Claude token \u2014 copy the " + kAnthropicOAuthPrefix + kEllipsis
                            + u" value and paste it here.");
}

QWidget* SettingsPanelView::sourceTokenRow(const SourceTokenSpec& spec)
{
    const bool saved = m_savedSourceVars.contains(spec.variable);
    const bool editing = m_editingSourceVar == spec.variable;
    auto* block = new QWidget;
    block->setObjectName(u"source." + spec.variable);
    auto* stack = column(block, 8);
    auto* titleLine = row(8);
    auto* names = new QVBoxLayout;
    names->setSpacing(2);
    names->addWidget(label(spec.label, bodyFont(), ui::QMColor::ink));
    names->addWidget(label(spec.variable, monoCallout(), ui::QMColor::inkTertiary()));
    titleLine->addLayout(names);
    auto* badge = new KeyBadge(saved ? KeyBadge::State::saved : KeyBadge::State::notSet);
    badge->setObjectName(QStringLiteral("badge"));
    titleLine->addWidget(badge, 0, Qt::AlignTop);
    titleLine->addStretch(1);
    stack->addLayout(titleLine);
    if (editing || !saved) {
        QWidget* editor = keyEditor(spec.variable, spec.placeholder, spec.label, editing, true);
        stack->addWidget(editor);
        auto* save = editor->findChild<TextButton*>(QStringLiteral("save"));
        connect(save, &QAbstractButton::clicked, this, [this, spec] { saveSourceToken(spec); });
    } else {
        auto* actions = row(16);
        auto* edit = new TextButton(QStringLiteral("Update"), ui::QMColor::accent, bodyFont());
        edit->setObjectName(QStringLiteral("update"));
        connect(edit, &QAbstractButton::clicked, this, [this, variable = spec.variable] {
            m_sourceDrafts.insert(variable, QString());
            m_sourceErrors.remove(variable);
            m_editingSourceVar = variable;
            drawSources();
        });
        actions->addWidget(edit);
        auto* remove = new TextButton(QStringLiteral("Remove"), ui::QMColor::negative, bodyFont());
        remove->setObjectName(QStringLiteral("remove"));
        connect(remove, &QAbstractButton::clicked, this, [this, spec] { removeSourceToken(spec); });
        actions->addWidget(remove);
        actions->addStretch(1);
        stack->addLayout(actions);
    }
    if (const auto error = m_sourceErrors.constFind(spec.variable); error != m_sourceErrors.constEnd()) {
        auto* shown = label(*error, captionFont(), ui::QMColor::negative, true);
        shown->setObjectName(QStringLiteral("error"));
        stack->addWidget(shown);
    }
    stack->addWidget(label(spec.hint, captionFont(), ui::QMColor::inkTertiary(), true));
    return block;
}

void SettingsPanelView::drawSources()
{
    m_drawnSourceErrors = m_sourceErrors;
    auto* body = new QWidget;
    auto* stack = column(body, 16);
    stack->addWidget(label(kSourcesIntro, captionFont(), ui::QMColor::inkSecondary, true));
    for (const SourceTokenSpec& spec : sourceTokenSpecs())
        stack->addWidget(sourceTokenRow(spec));
    replaceKeepingFocus(*m_sources, body);
}

void SettingsPanelView::saveSourceToken(const SourceTokenSpec& spec)
{
    const QString draft = text::trimmed(m_sourceDrafts.value(spec.variable));
    if (draft.isEmpty())
        return;
    m_rowToKeep = u"source." + spec.variable;
    keep([](QPointer<SettingsPanelView> self, std::shared_ptr<SettingsHub> hub, QString value,
            QString variable) -> QCoro::Task<void> {
        const runtime::VaultWrite written = co_await hub->storeToken(value, variable);
        if (self.isNull())
            co_return;
        if (written.stored) {
            settleRow(self->m_sourceDrafts, self->m_sourceErrors, self->m_editingSourceVar, variable);
        } else if (written.refusal) {
            self->m_sourceErrors.insert(variable, u"Couldn't save the token: " + *written.refusal);
        }
        co_await afterVaultChange(self);
    }(QPointer(this), m_hub, draft, spec.variable));
}

void SettingsPanelView::removeSourceToken(const SourceTokenSpec& spec)
{
    keep([](QPointer<SettingsPanelView> self, std::shared_ptr<SettingsHub> hub, QString variable) -> QCoro::Task<void> {
        co_await hub->removeToken(variable);
        if (self.isNull())
            co_return;
        settleRow(self->m_sourceDrafts, self->m_sourceErrors, self->m_editingSourceVar, variable);
        co_await afterVaultChange(self);
    }(QPointer(this), m_hub, spec.variable));
}

} // namespace quillmar::settingsviews
