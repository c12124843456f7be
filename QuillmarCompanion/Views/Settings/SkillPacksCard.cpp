/*
 * Lists skill packs, installs them from a repository address and shows what the centre has stored.
 * The form is built once; the part below it is rebuilt by `redraw`, which reads the centre afresh.
 * User actions change the centre or start `runImport`, one import at a time under `m_installing`.
 * Beside that, `redraw` starts an update check when the card is visible and the list of packs has
 * changed, and a new result comes back as another redraw. Both coroutines take a QPointer and test
 * it after waiting on the centre, since the card may be gone by then.
 */
#include "QuillmarCompanion/Views/Settings/SkillPacksCard.h"

#include "QuillmarCompanion/Views/Settings/AssistantCardParts.h"
#include "QuillmarCompanion/Views/Settings/SettingsHub.h"
#include "QuillmarCompanion/Views/Settings/SettingsParts.h"
#include "QuillmarCompanion/Views/Settings/SettingsTexts.h"

#include "QuillmarCompanion/Runtime/Ports/IAnswerSources.h"

#include "QuillmarUI/Components/SymbolMark.h"
#include "QuillmarUI/Panels/TokenWidgets.h"
#include "QuillmarUI/Tokens/QMColor.h"
#include "QuillmarUI/Tokens/QMType.h"

#include "models/Coding/Text.h"

#include <QAbstractButton>
#include <QApplication>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace quillmar::settingsviews {

namespace parts = cardparts;

namespace {

// Zero takes the plural: "0 skills", "1 skill", "2 skills".
QString skillCount(qsizetype count)
{
    return QString::number(count) + (count == 1 ? QStringLiteral(" skill") : QStringLiteral(" skills"));
}

QFont packTitleFont()
{
    QFont font = ui::QMTypography::font(ui::QMType::workerName);
    font.setWeight(QFont::DemiBold);
    return font;
}

QFont mediumBody()
{
    QFont font = parts::bodyFont();
    font.setWeight(QFont::Medium);
    return font;
}

// A caption line of a symbol and a wrapping text, aligned on their first lines.
QWidget* statusLine(const QString& name, const QString& symbol, const ui::QMColorToken& symbolColour,
                    const QString& shown, const ui::QMColorToken& textColour)
{
    // The holder starts without a parent and is adopted by the layout it is added to. The caller's
    // name goes on the holder, while the label inside is named "text"; its text can be selected,
    // so a failure can be copied.
    auto* holder = new QWidget;
    holder->setObjectName(name);
    auto* layout = parts::line(4);
    holder->setLayout(layout);
    layout->addWidget(parts::symbol(symbol, 12, symbolColour), 0, Qt::AlignTop);
    auto* label = parts::text(shown, parts::captionFont(), textColour, true);
    label->setObjectName(QStringLiteral("text"));
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(label, 1);
    return holder;
}

} // namespace

// ---------------------------------------------------------------------------------------
// Wording and lists

QString SkillPacksCard::failureMessage(std::exception_ptr failure)
{
    // An exception_ptr shows its type only when thrown again. A SkillPackError brings its own
    // wording; another exception, or a null pointer, which skips the throw, ends in the general
    // sentence.
    try {
        if (failure)
            std::rethrow_exception(failure);
    } catch (const SkillPackError& error) {
        return error.message();
    } catch (...) {
    }
    return QStringLiteral("Couldn't install this pack.");
}

QString SkillPacksCard::importSummary(const SkillPackManifest& manifest)
{
    return u"Installed " + manifest.pack.id + u" \u2014 " + skillCount(manifest.skills.size())
           + u" available to new workers.";
}

QString SkillPacksCard::packDetails(const SkillPackManifest& manifest)
{
    // The local `parts` hides the namespace alias of that name within this function. A pack of 3
    // skills on "main", imported at commit "1a2b3c4d5e" and switched off, reads "3 skills · main ·
    // 1a2b3c4 · off". An empty ref or a missing commit is left out, and an enabled pack gets no
    // word for it.
    QStringList parts{skillCount(manifest.skills.size())};
    if (!manifest.pack.ref.isEmpty())
        parts.append(manifest.pack.ref);
    if (manifest.pack.lastImportedCommit)
        parts.append(text::prefixCharacters(*manifest.pack.lastImportedCommit, 7));
    if (!manifest.pack.enabled)
        parts.append(QStringLiteral("off"));
    return parts.join(u" \u00b7 ");
}

std::optional<QString> SkillPacksCard::skippedNote(const SkillPackManifest& manifest)
{
    qsizetype malformed = 0;
    qsizetype collision = 0;
    qsizetype privateFlag = 0;
    for (const SkillPackFileOutcome& outcome : manifest.outcomes) {
        // A file left out without a reason is not counted, so the note can add up to fewer files
        // than were skipped. Two malformed files and one private one give "Skipped: 2 malformed, 1
        // marked private".
        if (outcome.included || !outcome.reason)
            continue;
        switch (*outcome.reason) {
        case SkillPackExcludeReason::malformed:
            ++malformed;
            break;
        case SkillPackExcludeReason::collision:
            ++collision;
            break;
        case SkillPackExcludeReason::privateFlag:
            ++privateFlag;
            break;
        }
    }
    QStringList parts;
    if (malformed > 0)
        parts.append(QString::number(malformed) + u" malformed");
    if (collision > 0)
        parts.append(QString::number(collision) + u" name already taken");
    if (privateFlag > 0)
        parts.append(QString::number(privateFlag) + u" marked private");
    if (parts.isEmpty())
        return std::nullopt;
    return u"Skipped: " + parts.join(u", ");
}

QList<SkillPackManifest> SkillPacksCard::installedPacks(const runtime::ISkillPackCenter& centre)
{
    QList<SkillPackManifest> packs = centre.installedManifests();
    // Latest import first, packs without a date at the end. Two undated packs compare false both
    // ways, as the sort requires of equals, and the stable sort leaves them in the centre's order.
    std::stable_sort(packs.begin(), packs.end(), [](const SkillPackManifest& a, const SkillPackManifest& b) {
        const std::optional<Date>& left = a.pack.lastImportedAt;
        const std::optional<Date>& right = b.pack.lastImportedAt;
        if (!left || !right)
            return left.has_value() && !right.has_value();
        return *right < *left;
    });
    return packs;
}

QList<RecommendedSkillPack> SkillPacksCard::recommendedPacks(const QList<SkillPackManifest>& installed)
{
    // An installed pack is recognised by its id being equal to the slug of the recommended
    // address. The catalog's order is kept.
    QSet<QString> ids;
    for (const SkillPackManifest& manifest : installed)
        ids.insert(manifest.pack.id);
    QList<RecommendedSkillPack> offered;
    for (const RecommendedSkillPack& pack : SkillPackCatalog::recommended())
        if (!ids.contains(SkillPack::slug(pack.url)))
            offered.append(pack);
    return offered;
}

// ---------------------------------------------------------------------------------------
// The card

SkillPacksCard::SkillPacksCard(std::shared_ptr<runtime::ISkillPackCenter> centre, QWidget* parent)
    : QWidget(parent),
      m_centre(centre ? std::move(centre) : SettingsHub::unconfiguredSkillPacks())
{
    // A null centre has been replaced by the hub's unconfigured one above; the methods below use
    // `m_centre` without a null test.
    setObjectName(QStringLiteral("skillPacks"));
    auto* column = parts::stack(this, 16);
    column->addWidget(parts::text(QStringLiteral("A git repo of `SKILL.md` files. Its skills are staged into every "
                                                 "worker this computer starts, alongside the built-in ones."),
                                  parts::captionFont(), ui::QMColor::inkSecondary, true));

    // The form stays outside `m_body`, so a redraw keeps the typed text, the cursor and the focus
    // in it.
    auto* form = new QWidget;
    form->setObjectName(QStringLiteral("form"));
    auto* formColumn = parts::stack(form, 8);
    auto* fieldRow = parts::line(8);
    m_url = new QLineEdit;
    m_url->setObjectName(QStringLiteral("url"));
    m_url->setPlaceholderText(QStringLiteral("https://github.com/owner/repo"));
    m_url->setAccessibleName(QStringLiteral("Repository URL"));
    m_url->setInputMethodHints(Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase);
    fieldRow->addWidget(m_url, 1);
    m_ref = new QLineEdit;
    m_ref->setObjectName(QStringLiteral("ref"));
    m_ref->setPlaceholderText(QStringLiteral("branch or SHA"));
    m_ref->setAccessibleName(QStringLiteral("Branch or SHA"));
    m_ref->setInputMethodHints(Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase);
    m_ref->setFixedWidth(140);
    fieldRow->addWidget(m_ref);
    m_installButton = new TextButton(QStringLiteral("Install"), ui::QMColor::accent, parts::captionFont(), true);
    m_installButton->setObjectName(QStringLiteral("install"));
    fieldRow->addWidget(m_installButton);
    formColumn->addLayout(fieldRow);
    m_progress = new QProgressBar;
    m_progress->setObjectName(QStringLiteral("progress"));
    // An empty range turns the bar into a busy indicator; no value is fed to it while the import
    // runs.
    m_progress->setRange(0, 0);
    m_progress->setTextVisible(false);
    m_progress->setFixedSize(48, 6);
    m_progress->setAccessibleName(QStringLiteral("Installing"));
    formColumn->addWidget(m_progress);
    column->addWidget(form);

    auto* body = new QWidget;
    body->setObjectName(QStringLiteral("body"));
    m_body = parts::stack(body, 16);
    column->addWidget(body);
    column->addWidget(parts::text(QStringLiteral("Only install packs you trust. A skill is instructions your agents "
                                                 "will follow."),
                                  parts::captionFont(), ui::QMColor::inkTertiary(), true));

    // Typing refreshes the form alone; a full redraw at each key would rebuild the rows below.
    // Return reaches `install` even while the button is off, so `install` has to check its
    // conditions itself.
    connect(m_url, &QLineEdit::textChanged, this, &SkillPacksCard::drawForm);
    connect(m_url, &QLineEdit::returnPressed, this, &SkillPacksCard::install);
    connect(m_installButton, &QAbstractButton::clicked, this, &SkillPacksCard::install);
    // The card is not visible yet, so this first redraw fills the rows without starting an update
    // check; `showEvent` brings that about.
    redraw();
}

SkillPacksCard::~SkillPacksCard() = default;

void SkillPacksCard::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Shown anew: the update check runs again for what is installed now.
    m_updateKey.reset();
    // The widget already counts as visible inside its show event, so this redraw does start the
    // check.
    redraw();
}

// Sets the form from `m_installing` and the address text. It runs alone at each edit and as the
// first step of `redraw`, so it must stay cheap and leave the fields' text untouched.
void SkillPacksCard::drawForm()
{
    m_installButton->setLabel(m_installing ? QStringLiteral("Installing\u2026") : QStringLiteral("Install"), QString());
    m_installButton->setEnabled(!m_installing && !text::trimmedSpacesAndTabs(m_url->text()).isEmpty());
    m_progress->setVisible(m_installing);
}

// Rows are rebuilt, not patched, so do not hold a pointer to one across this call. What has to
// survive lives in members: `m_failure`, `m_lastImport` and `m_packWithUpdate`.
void SkillPacksCard::redraw()
{
    drawForm();
    parts::clear(m_body);
    // One snapshot serves the recommendations, the rows and the update check, so the three agree
    // on what is installed.
    const QList<SkillPackManifest> installed = installedPacks(*m_centre);
    if (m_failure)
        m_body->addWidget(statusLine(QStringLiteral("failure"), QStringLiteral("exclamationmark.triangle.fill"),
                                     ui::QMColor::caution, plainPeerText(*m_failure), ui::QMColor::caution));
    if (m_lastImport)
        m_body->addWidget(statusLine(QStringLiteral("summary"), QStringLiteral("checkmark.circle.fill"),
                                     ui::QMColor::positive, plainPeerText(importSummary(*m_lastImport)),
                                     ui::QMColor::inkSecondary));
    const QList<RecommendedSkillPack> recommended = recommendedPacks(installed);
    if (!recommended.isEmpty()) {
        m_body->addWidget(parts::divider());
        auto* block = new QWidget;
        block->setObjectName(QStringLiteral("recommended"));
        auto* blockColumn = parts::stack(block, 8);
        blockColumn->addWidget(parts::text(QStringLiteral("RECOMMENDED"), parts::captionFont(), ui::QMColor::inkTertiary()));
        for (const RecommendedSkillPack& pack : recommended)
            blockColumn->addWidget(recommendedRow(pack));
        m_body->addWidget(block);
    }
    if (!installed.isEmpty()) {
        m_body->addWidget(parts::divider());
        for (qsizetype index = 0; index < installed.size(); ++index) {
            m_body->addWidget(packEntry(installed[index]));
            if (index + 1 < installed.size())
                m_body->addWidget(parts::divider());
        }
    }
    // The update check is the shown card's: it starts with the showing.
    if (isVisible())
        restartUpdateCheck(installed);
    // Sent after each rebuild, those caused by an update check included, once the new rows are in
    // place.
    Q_EMIT changed();
}

QWidget* SkillPacksCard::recommendedRow(const RecommendedSkillPack& pack)
{
    auto* row = new QWidget;
    row->setObjectName(u"recommended." + SkillPack::slug(pack.url));
    auto* layout = parts::line(8);
    row->setLayout(layout);
    auto* text = new QVBoxLayout;
    text->setSpacing(2);
    auto* head = parts::line(4);
    auto* name = parts::text(pack.name, mediumBody(), ui::QMColor::ink);
    name->setObjectName(QStringLiteral("name"));
    head->addWidget(name);
    head->addWidget(parts::text(pack.license, parts::captionFont(), ui::QMColor::inkTertiary()));
    head->addStretch(1);
    text->addLayout(head);
    text->addWidget(parts::text(pack.blurb, parts::captionFont(), ui::QMColor::inkSecondary, true));
    layout->addLayout(text, 1);
    auto* install = new TextButton(QStringLiteral("Install"), ui::QMColor::accent, parts::captionFont());
    install->setObjectName(QStringLiteral("install"));
    install->setAccessibleName(u"Install " + pack.name);
    install->setEnabled(!m_installing);
    // Captures a copy: `pack` refers into a list that is gone once `redraw` returns.
    connect(install, &QAbstractButton::clicked, this, [this, pack] { installRecommended(pack); });
    layout->addWidget(install, 0, Qt::AlignTop);
    return row;
}

QWidget* SkillPacksCard::packEntry(const SkillPackManifest& manifest)
{
    // The cleaned id is for the label and the accessible names. The object name keeps the raw id,
    // because `returnFocus` looks the row up by it.
    const QString shownID = plainPeerText(manifest.pack.id);
    auto* entry = new QWidget;
    entry->setObjectName(u"pack." + manifest.pack.id);
    auto* column = parts::stack(entry, 4);
    column->setContentsMargins(0, 2, 0, 2);
    auto* top = parts::line(8);
    auto* text = new QVBoxLayout;
    text->setSpacing(1);
    auto* id = parts::text(shownID, packTitleFont(), ui::QMColor::ink);
    id->setObjectName(QStringLiteral("id"));
    text->addWidget(id);
    auto* details = parts::text(plainPeerText(packDetails(manifest)), parts::captionFont(), ui::QMColor::inkSecondary);
    details->setObjectName(QStringLiteral("details"));
    text->addWidget(details);
    top->addLayout(text, 1);
    // Shown for the ids the last finished check found, so the button appears with the redraw that
    // follows a check.
    if (m_packWithUpdate.contains(manifest.pack.id)) {
        auto* update = new TextButton(QStringLiteral("Update"), ui::QMColor::accent, parts::captionFont());
        update->setObjectName(QStringLiteral("update"));
        update->setAccessibleName(u"Update " + shownID);
        update->setEnabled(!m_installing);
        // `this->` is needed because the local button named `update` hides the method.
        connect(update, &QAbstractButton::clicked, this, [this, manifest] { this->update(manifest); });
        top->addWidget(update, 0, Qt::AlignTop);
    }
    auto* staged = new SwitchToggle(u"Stage " + shownID);
    staged->setObjectName(QStringLiteral("staged"));
    // Set before `toggled` is connected. The other way round, drawing an enabled pack would itself
    // call `setStaged`, which redraws, and so on without end.
    staged->setChecked(manifest.pack.enabled);
    staged->setToolTip(manifest.pack.enabled ? QStringLiteral("Staged into new workers")
                                             : QStringLiteral("Installed but not staged"));
    connect(staged, &QAbstractButton::toggled, this, [this, manifest](bool on) {
        // From the event loop: the switch is redrawn away by the write it starts.
        QMetaObject::invokeMethod(this, [this, manifest, on] { setStaged(manifest, on); }, Qt::QueuedConnection);
    });
    top->addWidget(staged, 0, Qt::AlignTop);
    // The empty text leaves the button without an accessible name, so one is given below. This
    // button and the switch stay on during an import, unlike Install and Update.
    auto* trash = new TextButton(QString(), ui::QMColor::negative, parts::captionFont(), false, QStringLiteral("trash"));
    trash->setObjectName(QStringLiteral("remove"));
    trash->setToolTip(QStringLiteral("Remove this pack"));
    trash->setAccessibleName(u"Remove " + shownID);
    connect(trash, &QAbstractButton::clicked, this, [this, manifest] { remove(manifest); });
    top->addWidget(trash, 0, Qt::AlignTop);
    column->addLayout(top);
    if (const std::optional<QString> note = skippedNote(manifest)) {
        auto* shown = parts::text(*note, parts::captionFont(), ui::QMColor::caution);
        shown->setObjectName(QStringLiteral("skipped"));
        column->addWidget(shown);
    }
    return entry;
}

void SkillPacksCard::install()
{
    const QString trimmed = text::trimmed(m_url->text());
    if (trimmed.isEmpty() || m_installing)
        return;
    // The order matters. `m_installing` has to be set before `redraw`, which turns the install
    // buttons off by it, and `holdFocus` has to run before that too, while the pressed button
    // still has the focus. The messages of the last attempt go first so that the redraw no longer
    // shows them.
    m_installing = true;
    m_failure.reset();
    m_lastImport.reset();
    holdFocus();
    redraw();
    // The task gets copies of both texts, so editing the fields while it runs does not change what
    // is imported.
    keep(runImport(QPointer(this), trimmed, m_ref->text(), true));
}

// Goes through the form: the address is put in the field and `install` reads it from there, so
// success clears it and a failure leaves it for another try. The test of `m_installing` comes
// before that, so the fields are not overwritten while an import runs.
void SkillPacksCard::installRecommended(const RecommendedSkillPack& given)
{
    const RecommendedSkillPack pack = given;
    if (m_installing)
        return;
    m_url->setText(pack.url);
    // A branch left over from earlier typing would otherwise be applied to this pack.
    m_ref->clear();
    install();
}

void SkillPacksCard::update(const SkillPackManifest& given)
{
    // A copy: the one given may be an element of a list this call changes.
    const SkillPackManifest manifest = given;
    if (m_installing)
        return;
    // Same steps as `install`, but from the stored address and ref, leaving the form's text alone.
    // An earlier success line stays until a new manifest replaces it; the failure is cleared at
    // once.
    m_installing = true;
    m_failure.reset();
    holdFocus();
    redraw();
    keep(runImport(QPointer(this), manifest.pack.url, manifest.pack.ref, false));
}

// The parameters are values because the coroutine outlives the call that started it. An import
// that returns fills `m_lastImport`, one that throws fills `m_failure`, and both go on to the same
// closing steps.
QCoro::Task<void> SkillPacksCard::runImport(QPointer<SkillPacksCard> self, QString url, QString ref, bool fromForm)
{
    // Held in the coroutine's frame, so the centre stays alive through the wait even if the card
    // is destroyed meanwhile.
    const std::shared_ptr<runtime::ISkillPackCenter> centre = m_centre;
    std::optional<SkillPackManifest> manifest;
    std::exception_ptr failure;
    try {
        manifest = co_await centre->importPack(url, ref, SkillPack::SyncMode::tracked);
    } catch (...) {
        failure = std::current_exception();
    }
    // The card may have gone during the wait. Between the wait and this test, only locals of the
    // coroutine are touched; keep it that way.
    if (self.isNull())
        co_return;
    if (manifest) {
        self->m_lastImport = manifest;
        // Cleared on success alone, and not for an update: text the user typed while a pack was
        // updating stays.
        if (fromForm) {
            self->m_url->clear();
            self->m_ref->clear();
        }
    } else {
        self->m_failure = failureMessage(failure);
    }
    // The flag goes down before the redraw, or the buttons would be drawn turned off.
    // `returnFocus` comes after it, since it looks for the pack's new row.
    self->m_installing = false;
    ++self->m_revision;
    self->redraw();
    self->returnFocus(manifest);
    // An update can leave the list of ids as it was, and then `redraw` starts no check. This one
    // runs regardless, and having no generation it is not cut short by a later check.
    co_await self->refreshUpdates(self, std::nullopt);
}

void SkillPacksCard::holdFocus()
{
    // The pressed button turns off (or its row goes) while the import runs: the keyboard waits
    // in the address field rather than leaving the card for the window's next control.
    QWidget* focus = QApplication::focusWidget();
    // Held only if the focus is inside the card, so an import does not pull the keyboard in from
    // elsewhere.
    m_focusHeld = focus && (focus == this || isAncestorOf(focus));
    if (m_focusHeld)
        m_url->setFocus(Qt::OtherFocusReason);
}

void SkillPacksCard::returnFocus(const std::optional<SkillPackManifest>& imported)
{
    if (!m_focusHeld)
        return;
    // Cleared before the other tests, so one hold is answered once, whichever way this ends.
    m_focusHeld = false;
    // Moved on meanwhile: the user's place stays.
    if (QApplication::focusWidget() != m_url)
        return;
    // The result's first control: the installed pack's own row; after a failure the address,
    // to mend it.
    if (!imported)
        return;
    // The redrawn rows show on the next turn of the event loop; a hidden one takes no focus.
    QTimer::singleShot(0, this, [self = QPointer(this), id = imported->pack.id] {
        // Tested again because a turn of the event loop has passed: the user may have moved on, or
        // the card may be gone.
        if (!self || QApplication::focusWidget() != self->m_url)
            return;
        if (QWidget* entry = self->findChild<QWidget*>(u"pack." + id)) {
            for (QAbstractButton* control : entry->findChildren<QAbstractButton*>()) {
                // Controls that are off, hidden or refuse the focus are passed over. If none is
                // left, or the pack has no row, the keyboard stays in the address field.
                if (control->isEnabled() && control->isVisible() && control->focusPolicy() != Qt::NoFocus) {
                    control->setFocus(Qt::OtherFocusReason);
                    return;
                }
            }
        }
    });
}

void SkillPacksCard::setStaged(const SkillPackManifest& given, bool staged)
{
    // A copy: the one given may be an element of a list this call changes.
    const SkillPackManifest manifest = given;
    try {
        (void)m_centre->setEnabled(staged, manifest.pack.id);
    } catch (...) {
        // The redraw shows the flag as stored.
    }
    ++m_revision;
    redraw();
}

void SkillPacksCard::remove(const SkillPackManifest& given)
{
    // A copy: the one given may be an element of a list this call changes.
    const SkillPackManifest manifest = given;
    // The shorter list gives `restartUpdateCheck` a new key, so a visible card checks the
    // remaining packs again. A recommended pack removed here is offered again by the same redraw.
    m_centre->removePack(manifest.pack.id);
    ++m_revision;
    redraw();
}

void SkillPacksCard::restartUpdateCheck(const QList<SkillPackManifest>& installed)
{
    // The key is the ids in the order shown. It stays the same over redraws that change just a
    // flag, a message or the found updates, and that ends the circle in which a check redraws and
    // a redraw asks for a check.
    QString key;
    for (const SkillPackManifest& manifest : installed)
        key += manifest.pack.id;
    if (m_updateKey == key)
        return;
    // Stored before the task starts: a QCoro task runs at once up to its first real wait, so a
    // check that finishes without waiting redraws from inside this call and must find the key
    // already set. The raised generation makes an older check under way give up after its current
    // pack.
    m_updateKey = key;
    keep(refreshUpdates(QPointer(this), ++m_updateGeneration));
}

// Asks about one pack after another and replaces the whole set of ids at the end, so a pack that
// is up to date again drops out. With a generation, the result counts only while that generation
// is the latest.
QCoro::Task<void> SkillPacksCard::refreshUpdates(QPointer<SkillPacksCard> self, std::optional<int> generation)
{
    const std::shared_ptr<runtime::ISkillPackCenter> centre = m_centre;
    ++m_checks;
    QSet<QString> found;
    for (const SkillPackManifest& manifest : installedPacks(*centre)) {
        // Packs in another sync mode are not asked about and so do not enter the set that brings
        // up the Update button.
        if (manifest.pack.syncMode != SkillPack::SyncMode::tracked)
            continue;
        // The list being walked lives in the coroutine's frame, so `manifest` stays valid across
        // the wait even if packs are added or removed meanwhile.
        const bool moved = co_await centre->checkForUpdate(manifest);
        // The count is not taken back here, as `m_checks` went with the card.
        if (self.isNull())
            co_return;
        // A check the card restarted since then no longer counts.
        if (generation && *generation != self->m_updateGeneration)
            break;
        if (moved)
            found.insert(manifest.pack.id);
    }
    // A superseded check leaves the loop by `break` and does not return there, so that this still
    // runs and `m_checks` balances. The generation is then tested once more to discard its partial
    // result.
    --self->m_checks;
    if (generation && *generation != self->m_updateGeneration)
        co_return;
    // An unchanged result needs no redraw, which spares the rows, and a focus within them, a
    // rebuild.
    if (self->m_packWithUpdate == found)
        co_return;
    // Set first: `packEntry` reads it during the redraw.
    self->m_packWithUpdate = found;
    self->redraw();
}

} // namespace quillmar::settingsviews

#include "moc_SkillPacksCard.cpp"
