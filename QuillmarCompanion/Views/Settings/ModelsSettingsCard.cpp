/*
 * Draws a settings card for an OpenRouter key, a vision model pin and a browsable model catalogue,
 * each rebuilt from member state by its own draw method. User actions start coroutines that write
 * to the keyring, the defaults or the hub, then update the members and redraw. Each coroutine
 * takes a QPointer to the card, and after its last wait it touches the card only if that pointer
 * is still set. Showing the card starts a catalogue load and a keyring read. Notifications from
 * the hub and the provider settings bring in changes made elsewhere.
 */
#include "QuillmarCompanion/Views/Settings/ModelsSettingsCard.h"

#include "QuillmarCompanion/Views/Settings/AssistantCardParts.h"
#include "QuillmarCompanion/Views/Settings/SettingsHub.h"
#include "QuillmarCompanion/Views/Settings/SettingsParts.h"

#include "QuillmarLLM/KeychainService.h"

#include "QuillmarUI/Components/SymbolMark.h"
#include "QuillmarUI/Panels/TokenWidgets.h"
#include "QuillmarUI/Tokens/QMColor.h"

#include "models/Catalog/ModelCatalog.h"
#include "models/Catalog/VisionModelPin.h"
#include "models/Foundation/UserDefaults.h"

#include <QComboBox>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QScrollArea>
#include <QUrl>
#include <QVBoxLayout>

namespace quillmar::settingsviews {

using llm::LLMProviderPreset;
namespace parts = cardparts;

namespace {

// Spaces and tabs off both ends; line breaks stay.
QString trimSpacesAndTabs(const QString& typed)
{
    qsizetype start = 0;
    qsizetype end = typed.size();
    const auto blank = [](QChar character) { return character == u' ' || character == u'\t'; };
    // The second loop stops at start, so text made only of blanks ends with start == end and gives
    // an empty string. For a tab, a space, "ab", a space and a tab (6 characters), start stops at
    // 2 and end at 4, and mid(2, 2) returns "ab".
    while (start < end && blank(typed.at(start)))
        ++start;
    while (end > start && blank(typed.at(end - 1)))
        --end;
    return typed.mid(start, end - start);
}

// A catalogue row that picks its model: the row's content, then its check symbol.
class PickRow final : public QAbstractButton {
public:
    explicit PickRow(QWidget* content, bool selected)
    {
        auto* layout = parts::line(8);
        setLayout(layout);
        layout->addWidget(content, 1);
        auto* check = parts::symbol(selected ? QStringLiteral("checkmark.circle.fill") : QStringLiteral("circle"), 14,
                                 selected ? ui::QMColor::accent : ui::QMColor::inkTertiary());
        check->setObjectName(selected ? QStringLiteral("checked") : QStringLiteral("unchecked"));
        layout->addWidget(check, 0, Qt::AlignVCenter);
        setCursor(Qt::PointingHandCursor);
    }
    // The button has no text or icon of its own to measure, so its size is that of the layout
    // holding the content and the check symbol.
    [[nodiscard]] QSize sizeHint() const override { return layout()->sizeHint(); }

protected:
    // QAbstractButton leaves paintEvent pure virtual, so a body is required. It stays empty
    // because the child widgets draw the whole row.
    void paintEvent(QPaintEvent*) override {}
};

QWidget* badge(const QString& shown, const ui::QMColorToken& tint)
{
    auto* label = parts::text(shown.toUpper(), parts::smallCapsFont(), tint);
    label->setObjectName(QStringLiteral("badge"));
    label->setContentsMargins(4, 1, 4, 1);
    return label;
}

} // namespace

// The model list starts as the catalogue's routers, which gives the browser something to show
// before the first load answers. No network or keyring work starts here; that waits for the first
// show event.
ModelsSettingsCard::ModelsSettingsCard(std::shared_ptr<SettingsHub> hub, std::shared_ptr<AssistantServices> services,
                                       UserDefaults& defaults, QWidget* parent)
    : QWidget(parent), m_hub(std::move(hub)), m_services(std::move(services)), m_defaults(defaults),
      m_models(ModelCatalog::routers()), m_settings(llm::LLMProviderSettings::load(defaults))
{
    setObjectName(QStringLiteral("models"));
    auto* outer = parts::stack(this, 16);
    auto* subtitle = new QWidget;
    subtitle->setObjectName(QStringLiteral("subtitle"));
    static_cast<void>(parts::stack(subtitle, 0));
    m_subtitle = subtitle;
    outer->addWidget(subtitle);

    // The OpenRouter key block.
    m_keyBlock = new QWidget;
    m_keyBlock->setObjectName(QStringLiteral("models.key"));
    auto* key = parts::stack(m_keyBlock, 4);
    auto* status = new QWidget;
    status->setObjectName(QStringLiteral("status"));
    m_keyStatus = parts::stack(status, 0);
    key->addWidget(status);
    auto* entry = parts::line(8);
    m_key = parts::keyField(QStringLiteral("OpenRouter API key"));
    m_key->setMaximumWidth(360);
    // The lambda reads m_save, which is created just below; it runs only when the text changes,
    // and nothing changes the text before then. textChanged also fires for clear(), so emptying
    // the field after a write disables Save again.
    connect(m_key, &QLineEdit::textChanged, this,
            [this] { m_save->setEnabled(!trimSpacesAndTabs(m_key->text()).isEmpty()); });
    entry->addWidget(m_key, 1);
    m_save = new TextButton(QStringLiteral("Save"), ui::QMColor::accent, parts::captionFont(), true);
    m_save->setObjectName(QStringLiteral("save"));
    connect(m_save, &QAbstractButton::clicked, this, &ModelsSettingsCard::saveKey);
    entry->addWidget(m_save);
    m_remove = new TextButton(QStringLiteral("Remove"), ui::QMColor::negative, parts::captionFont());
    m_remove->setObjectName(QStringLiteral("remove"));
    connect(m_remove, &QAbstractButton::clicked, this, &ModelsSettingsCard::removeKey);
    entry->addWidget(m_remove);
    entry->addStretch(1);
    key->addLayout(entry);
    auto* caption = new QWidget;
    caption->setObjectName(QStringLiteral("caption"));
    m_keyCaption = parts::stack(caption, 0);
    key->addWidget(caption);
    key->addWidget(parts::divider());
    outer->addWidget(m_keyBlock);

    // The vision block.
    auto* vision = new QWidget;
    vision->setObjectName(QStringLiteral("models.vision"));
    auto* visionStack = parts::stack(vision, 4);
    auto* pickerRow = parts::line(8);
    pickerRow->addWidget(parts::symbol(QStringLiteral("eye"), 14, ui::QMColor::accent, 18), 0, Qt::AlignVCenter);
    pickerRow->addWidget(parts::text(QStringLiteral("Vision model"), parts::bodyFont(), ui::QMColor::ink));
    pickerRow->addStretch(1);
    m_visionPicker = new QComboBox;
    m_visionPicker->setObjectName(QStringLiteral("picker"));
    m_visionPicker->setAccessibleName(QStringLiteral("Vision model"));
    m_visionPicker->setMaximumWidth(320);
    // Each entry carries a tag as its data: the automatic tag, a candidate's key or the custom
    // tag. The entries are filled in once; later redraws only look a tag up among them, and
    // selectVision maps a chosen tag back to a pin.
    m_visionPicker->addItem(QStringLiteral("Auto (route decides)"), VisionPinText::autoTag);
    for (const RoutePick& candidate : visionCandidates())
        m_visionPicker->addItem(VisionModelPin::label(candidate), VisionPinText::key(candidate));
    m_visionPicker->addItem(QStringLiteral("Custom\u2026"), VisionPinText::customTag);
    // activated fires only when the user chooses an entry. With currentIndexChanged, the
    // setCurrentIndex call in drawVision would come back here and write a pin on a mere redraw.
    connect(m_visionPicker, &QComboBox::activated, this,
            [this](int index) { selectVision(m_visionPicker->itemData(index).toString()); });
    pickerRow->addWidget(m_visionPicker);
    visionStack->addLayout(pickerRow);
    m_customEditor = new QWidget;
    m_customEditor->setObjectName(QStringLiteral("custom"));
    auto* editor = parts::line(8);
    m_customEditor->setLayout(editor);
    m_customProvider = new QComboBox;
    m_customProvider->setObjectName(QStringLiteral("provider"));
    m_customProvider->setFixedWidth(150);
    for (const auto& [id, name] : VisionModelPin::providers())
        m_customProvider->addItem(name, id);
    connect(m_customProvider, &QComboBox::activated, this,
            [this](int index) { m_visionCustomProvider = m_customProvider->itemData(index).toString(); });
    editor->addWidget(m_customProvider);
    m_customModel = parts::plainField(QStringLiteral("model"), QStringLiteral("model id, e.g. gpt-5-mini"), 260);
    // textEdited is not emitted for setText, so only typing changes the draft through this path.
    // The draft is kept untrimmed so that it stays equal to the field; useCustomVisionModel trims
    // it when it is used.
    connect(m_customModel, &QLineEdit::textEdited, this, [this](const QString& typed) {
        m_visionCustomModel = typed;
        m_use->setEnabled(!trimSpacesAndTabs(typed).isEmpty());
    });
    editor->addWidget(m_customModel, 1);
    m_use = new TextButton(QStringLiteral("Use"), ui::QMColor::accent, parts::captionFont());
    m_use->setObjectName(QStringLiteral("use"));
    connect(m_use, &QAbstractButton::clicked, this, &ModelsSettingsCard::useCustomVisionModel);
    editor->addWidget(m_use);
    visionStack->addWidget(m_customEditor);
    auto* explanation = new QWidget;
    explanation->setObjectName(QStringLiteral("caption"));
    m_visionCaption = parts::stack(explanation, 0);
    visionStack->addWidget(explanation);
    visionStack->addWidget(parts::divider());
    outer->addWidget(vision);

    auto* browser = new QWidget;
    browser->setObjectName(QStringLiteral("models.browser"));
    m_browser = parts::stack(browser, 16);
    outer->addWidget(browser);

    connect(m_hub.get(), &SettingsHub::visionPinChanged, this, [this] {
        drawVision();
        Q_EMIT changed();
    });
    // Another part of the application may have changed the stored provider settings. The record is
    // read again and compared, so a notification that changed nothing costs neither a keyring read
    // nor a rebuild. The new settings must be in place before refreshPresence, which looks up the
    // account of the current preset.
    connect(m_services->notifier.get(), &llm::LLMProviderSettingsNotifier::didChange, this, [this] {
        // Set while pick() saves: the card's own write needs no reload, as m_settings already
        // holds the new value and pick() redraws the browser itself.
        if (m_saving)
            return;
        const llm::LLMProviderSettings stored = llm::LLMProviderSettings::load(m_defaults);
        if (stored == m_settings)
            return;
        m_settings = stored;
        refreshPresence();
        redraw();
    });
    redraw();
}

ModelsSettingsCard::~ModelsSettingsCard() = default;

QString ModelsSettingsCard::subtitle() const
{
    if (m_settings.preset == LLMProviderPreset::openrouter)
        return QStringLiteral("What's available and what it costs today. Pick the model this computer's assistant "
                              "answers with. Workers choose theirs on the phone at launch and use the OpenRouter key "
                              "under Agent keys.");
    return QStringLiteral("Which models are available and what they cost today. These are OpenRouter ids \u2014 "
                          "switch the assistant provider to OpenRouter in Chat & voice to select one here. Workers "
                          "choose theirs on the phone at launch.");
}

QList<RoutePick> ModelsSettingsCard::visionCandidates()
{
    return VisionModelPin::candidates(ModelRouteCatalog::routes());
}

QString ModelsSettingsCard::visionSelection() const
{
    return VisionPinText::selection(m_hub->visionPin(), visionCandidates());
}

QString ModelsSettingsCard::visionExplanation() const
{
    return VisionPinText::explanation(m_hub->visionPin(), m_usable);
}

// Runs at every show, including when a minimised window is restored, so each one retries the
// catalogue and reads the keyring again. Seeding comes first so that the custom fields show the
// current pin without waiting for either answer.
void ModelsSettingsCard::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    seedCustomVisionFields();
    reload();
}

// Starts both reads without waiting. They finish in either order, and each redraws only the blocks
// that depend on its result.
void ModelsSettingsCard::reload()
{
    keep(loadCatalogue(QPointer(this)));
    refreshPresence();
}

void ModelsSettingsCard::redraw()
{
    auto* subtitleLine = qobject_cast<QVBoxLayout*>(m_subtitle->layout());
    parts::clear(subtitleLine);
    auto* shown = parts::text(subtitle(), parts::bodyFont(), ui::QMColor::inkSecondary, true);
    shown->setObjectName(QStringLiteral("text"));
    subtitleLine->addWidget(shown);
    drawKeyBlock();
    drawVision();
    drawBrowser();
}

// The block is shown only while OpenRouter is the assistant's provider. The status and caption are
// built anew each time, while the key field and its buttons persist, so a half-typed key survives
// a redraw.
void ModelsSettingsCard::drawKeyBlock()
{
    m_keyBlock->setVisible(m_settings.preset == LLMProviderPreset::openrouter);
    parts::clear(m_keyStatus);
    auto* status = new QWidget;
    status->setObjectName(m_hasStoredKey ? QStringLiteral("saved") : QStringLiteral("needed"));
    auto* row = parts::line(8);
    status->setLayout(row);
    row->addWidget(parts::symbol(m_hasStoredKey ? QStringLiteral("key.fill") : QStringLiteral("key"), 14,
                              m_hasStoredKey ? ui::QMColor::positive : ui::QMColor::caution, 18),
                   0, Qt::AlignVCenter);
    auto* title = parts::text(m_hasStoredKey ? QStringLiteral("OpenRouter key saved") : QStringLiteral("OpenRouter key needed"),
                       parts::bodyFont(), ui::QMColor::ink);
    title->setObjectName(QStringLiteral("text"));
    row->addWidget(title);
    row->addStretch(1);
    auto* link = new TextButton(QStringLiteral("Get a key"), ui::QMColor::accent, parts::captionFont());
    link->setObjectName(QStringLiteral("getKey"));
    // The same page the chat and voice card links to.
    connect(link, &QAbstractButton::clicked, link, [] {
        if (const auto page = llm::llm_provider_preset::apiKeyPageURL(LLMProviderPreset::openrouter))
            QDesktopServices::openUrl(QUrl(*page));
    });
    row->addWidget(link);
    m_keyStatus->addWidget(status);
    m_key->setPlaceholderText(m_hasStoredKey ? QStringLiteral("Enter a new key to replace")
                                             : AssistantTexts::keyPlaceholder(LLMProviderPreset::openrouter));
    m_save->setEnabled(!trimSpacesAndTabs(m_key->text()).isEmpty());
    m_remove->setVisible(m_hasStoredKey);
    parts::clear(m_keyCaption);
    auto* caption = parts::text(m_hasStoredKey ? QStringLiteral("Stored in this computer's keyring \u2014 never in "
                                                         "preferences, never synced to paired devices.")
                                        : QStringLiteral("Without it the models below can be browsed but not used."),
                         parts::captionFont(), ui::QMColor::inkTertiary(), true);
    caption->setObjectName(QStringLiteral("text"));
    m_keyCaption->addWidget(caption);
}

// Brings the picker, the custom editor and the caption in line with the hub's pin and the draft
// fields. It changes no pin, so any path may call it, including one that only needs to undo a
// picker choice that was not applied.
void ModelsSettingsCard::drawVision()
{
    const QString selection = visionSelection();
    m_visionPicker->setCurrentIndex(m_visionPicker->findData(selection));
    m_customEditor->setVisible(selection == VisionPinText::customTag);
    // A provider that is none of the choices shows no entry.
    m_customProvider->setCurrentIndex(m_customProvider->findData(m_visionCustomProvider));
    // setText moves the cursor to the end, and this method also runs when a background keyring
    // read finishes. Skipping equal text keeps the cursor in place for someone typing in the
    // middle of the id.
    if (m_customModel->text() != m_visionCustomModel)
        m_customModel->setText(m_visionCustomModel);
    m_use->setEnabled(!trimSpacesAndTabs(m_visionCustomModel).isEmpty());
    parts::clear(m_visionCaption);
    auto* caption = parts::text(visionExplanation(), parts::captionFont(), ui::QMColor::inkTertiary(), true);
    caption->setObjectName(QStringLiteral("text"));
    m_visionCaption->addWidget(caption);
}

// Rebuilds the whole browser from m_models, m_category, m_loaded and the settings. The status row
// replaces everything else only when there are no models at all; with some to show, an unfinished
// load is marked by an hourglass in the section header.
void ModelsSettingsCard::drawBrowser()
{
    parts::clear(m_browser);
    if (m_models.isEmpty()) {
        auto* status = new QWidget;
        status->setObjectName(QStringLiteral("catalogStatus"));
        auto* row = parts::line(8);
        status->setLayout(row);
        // m_loaded means that a load has answered, not that it brought models. An empty list is
        // therefore still loading while it is false, and a failed load once it is true.
        if (m_loaded)
            row->addWidget(parts::symbol(QStringLiteral("wifi.exclamationmark"), 14, ui::QMColor::caution), 0,
                           Qt::AlignVCenter);
        else
            row->addWidget(parts::symbol(QStringLiteral("hourglass"), 14, ui::QMColor::inkSecondary), 0,
                           Qt::AlignVCenter);
        auto* shown = parts::text(m_loaded ? QStringLiteral("Couldn't reach the model catalog. It'll retry next time this "
                                                     "panel opens.")
                                    : QStringLiteral("Loading the model catalog\u2026"),
                           parts::captionFont(), ui::QMColor::inkSecondary, true);
        shown->setObjectName(QStringLiteral("text"));
        row->addWidget(shown, 1);
        m_browser->addWidget(status);
        return;
    }

    const QList<ModelCategory> present = ModelBrowser::presentCategories(m_models);
    // With a single category there is nothing to switch between, so the chips appear from two
    // upwards.
    if (present.size() >= 2) {
        auto* chips = new QWidget;
        chips->setObjectName(QStringLiteral("chips"));
        auto* row = parts::line(4);
        row->setContentsMargins(0, 1, 0, 1);
        chips->setLayout(row);
        for (const ModelCategory category : present) {
            const bool selected = category == m_category;
            const auto count = std::count_if(m_models.cbegin(), m_models.cend(),
                                             [category](const ModelInfo& model) { return model.category == category; });
            auto* chip = new TextButton(ModelBrowser::categoryLabel(category) + u"  " + QString::number(count),
                                        selected ? ui::QMColor::accent : ui::QMColor::inkSecondary, parts::captionFont(),
                                        false, symbolName(category));
            chip->setObjectName(u"chip." + rawValue(category));
            chip->setCheckable(true);
            chip->setChecked(selected);
            connect(chip, &QAbstractButton::clicked, this, [this, category] { setCategory(category); });
            row->addWidget(chip);
        }
        row->addStretch(1);
        auto* scroller = new QScrollArea;
        scroller->setObjectName(QStringLiteral("chipScroller"));
        scroller->setFrameShape(QFrame::NoFrame);
        scroller->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scroller->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scroller->setWidgetResizable(true);
        scroller->setWidget(chips);
        // A scroll area would otherwise take a default height unrelated to its content. Both
        // scroll bars are off, so no room is needed for them: chips 24 pixels high give a strip of
        // 26.
        scroller->setFixedHeight(chips->sizeHint().height() + 2);
        scroller->viewport()->setAutoFillBackground(false);
        chips->setAutoFillBackground(false);
        m_browser->addWidget(scroller);
    }

    auto* section = new QWidget;
    section->setObjectName(QStringLiteral("section"));
    auto* column = parts::stack(section, 8);
    auto* header = parts::line(8);
    auto* title = parts::text(ModelBrowser::categoryLabel(m_category), parts::bodyFont(), ui::QMColor::ink);
    title->setObjectName(QStringLiteral("header"));
    header->addWidget(title);
    header->addStretch(1);
    if (!m_loaded) {
        auto* spinner = parts::symbol(QStringLiteral("hourglass"), 12, ui::QMColor::inkTertiary());
        spinner->setObjectName(QStringLiteral("spinner"));
        header->addWidget(spinner);
    }
    column->addLayout(header);
    const QList<ModelInfo> visible = ModelBrowser::visibleModels(m_models, m_category);
    // At most kShownRows rows are built, with a divider before each but the first, so three rows
    // get two dividers. The overflow text below is given the full count, not the capped one, so
    // that it can tell how many there are.
    for (qsizetype index = 0; index < visible.size() && index < ModelBrowser::kShownRows; ++index) {
        if (index > 0)
            column->addWidget(parts::divider());
        column->addWidget(modelRow(visible.at(index)));
    }
    if (const std::optional<QString> overflow = ModelBrowser::overflowText(visible.size(), m_category)) {
        auto* more = parts::text(*overflow, parts::captionFont(), ui::QMColor::inkTertiary());
        more->setObjectName(QStringLiteral("overflow"));
        more->setContentsMargins(0, 2, 0, 0);
        column->addWidget(more);
    }
    m_browser->addWidget(section);
}

// Routers show their id and an optional description; other models show a price, provider and
// context length. The content is wrapped in a clickable PickRow only under the OpenRouter preset,
// since the ids mean nothing to another provider; otherwise it is returned as a plain widget.
QWidget* ModelsSettingsCard::modelRow(const ModelInfo& model)
{
    auto* content = new QWidget;
    if (model.category == ModelCategory::router) {
        auto* row = parts::line(8);
        content->setLayout(row);
        row->addWidget(parts::symbol(symbolName(model.category), 14, ui::QMColor::accent, 18), 0, Qt::AlignTop);
        auto* lines = new QVBoxLayout;
        lines->setContentsMargins(0, 0, 0, 0);
        lines->setSpacing(2);
        auto* names = parts::line(4);
        names->addWidget(parts::text(model.name, parts::bodyFont(), ui::QMColor::ink));
        names->addWidget(parts::text(model.id, parts::captionFont(), ui::QMColor::inkTertiary()));
        names->addStretch(1);
        lines->addLayout(names);
        if (model.blurb)
            lines->addWidget(parts::text(*model.blurb, parts::captionFont(), ui::QMColor::inkSecondary, true));
        row->addLayout(lines, 1);
    } else {
        auto* lines = parts::stack(content, 2);
        auto* first = parts::line(4);
        first->addWidget(parts::text(model.name, parts::bodyFont(), ui::QMColor::ink));
        if (model.cheapToday)
            first->addWidget(badge(QStringLiteral("Cheap today"), ui::QMColor::positive));
        first->addStretch(1);
        QFont digits = parts::captionFont();
        digits.setStyleHint(QFont::Monospace);
        auto* price = parts::text(ModelBrowser::priceText(model), digits, ui::QMColor::inkSecondary);
        price->setObjectName(QStringLiteral("price"));
        first->addWidget(price);
        lines->addLayout(first);
        QString detail = model.provider;
        if (model.contextLength)
            detail += u" \u00b7 " + ModelBrowser::contextText(*model.contextLength) + u" ctx";
        auto* second = parts::text(detail, parts::captionFont(), ui::QMColor::inkTertiary());
        second->setObjectName(QStringLiteral("detail"));
        lines->addWidget(second);
    }
    QWidget* row = content;
    if (m_settings.preset == LLMProviderPreset::openrouter) {
        auto* button = new PickRow(content, m_settings.modelId == model.id);
        // The model is captured by copy because the reference points into a list local to
        // drawBrowser, which is gone by the time a click arrives.
        connect(button, &QAbstractButton::clicked, this, [this, model] { pick(model); });
        row = button;
    }
    row->setObjectName(u"row." + model.id);
    row->setAccessibleName(model.name);
    return row;
}

void ModelsSettingsCard::setCategory(ModelCategory category)
{
    m_category = category;
    drawBrowser();
    Q_EMIT changed();
}

// Checks the preset again, so an OpenRouter id is never stored under another provider even if this
// is called without a row click. The browser is redrawn afterwards to move the check mark to the
// new row.
void ModelsSettingsCard::pick(const ModelInfo& model)
{
    if (m_settings.preset != LLMProviderPreset::openrouter)
        return;
    m_settings.modelId = model.id;
    m_saving = true;
    m_settings.save(m_defaults, *m_services->notifier);
    m_saving = false;
    drawBrowser();
    Q_EMIT changed();
}

// Copies the current pin into the custom fields, replacing an unapplied draft each time the card
// is shown. With no pin set, the draft stays as it was.
void ModelsSettingsCard::seedCustomVisionFields()
{
    if (const std::optional<RoutePick> pin = m_hub->visionPin()) {
        m_visionCustomProvider = pin->provider;
        m_visionCustomModel = pin->model;
    }
    drawVision();
}

// Turns a picker tag into a pin: the automatic tag clears it, and a candidate's key is matched
// against a freshly built candidate list.
void ModelsSettingsCard::selectVision(const QString& tag)
{
    if (tag == VisionPinText::autoTag) {
        keep(applyVisionPin(QPointer(this), std::nullopt));
        return;
    }
    if (tag != VisionPinText::customTag)
        for (const RoutePick& candidate : visionCandidates())
            if (VisionPinText::key(candidate) == tag) {
                keep(applyVisionPin(QPointer(this), candidate));
                return;
            }
    // "Custom…" and an unknown key change nothing: the picker shows the pin as it is.
    drawVision();
}

void ModelsSettingsCard::setVisionCustom(const QString& provider, const QString& model)
{
    m_visionCustomProvider = provider;
    m_visionCustomModel = model;
    drawVision();
}

// A model made only of spaces and tabs is ignored, whatever route the call came by. The pin stores
// the trimmed id, so " gpt-5-mini " is pinned as "gpt-5-mini".
void ModelsSettingsCard::useCustomVisionModel()
{
    const QString model = trimSpacesAndTabs(m_visionCustomModel);
    if (model.isEmpty())
        return;
    RoutePick pin;
    pin.provider = m_visionCustomProvider;
    pin.model = model;
    keep(applyVisionPin(QPointer(this), pin));
}

// The pin is saved to the defaults before the hub publishes it, and must be saved before it is
// moved into that call. The local hub pointer keeps the hub alive during the wait even if the card
// is destroyed.
QCoro::Task<void> ModelsSettingsCard::applyVisionPin(QPointer<ModelsSettingsCard> self, std::optional<RoutePick> pin)
{
    const std::shared_ptr<SettingsHub> hub = m_hub;
    VisionModelPin::save(pin, m_defaults);
    ++m_busy;
    co_await hub->publishVisionPin(std::move(pin));
    if (self.isNull())
        co_return;
    --self->m_busy;
    self->drawVision();
    Q_EMIT self->changed();
}

void ModelsSettingsCard::saveKey() { keep(writeKey(QPointer(this), m_key->text(), false)); }

void ModelsSettingsCard::removeKey() { keep(writeKey(QPointer(this), QString(), true)); }

// Saves or deletes the key under the current preset's account. A preset without an account returns
// before m_busy is raised, so the count stays balanced. The field is cleared whatever the outcome,
// so a typed key does not linger on screen.
QCoro::Task<void> ModelsSettingsCard::writeKey(QPointer<ModelsSettingsCard> self, QString draft, bool remove)
{
    const std::optional<QString> account = llm::KeychainService::llmAccount(m_settings.preset);
    if (!account)
        co_return;
    const std::shared_ptr<AssistantKeyStore> keys = m_services->keys;
    ++m_busy;
    // The outcome is not worded: the presence read next shows what the keyring holds.
    if (remove)
        static_cast<void>(co_await keys->deleteItem(*account));
    else
        static_cast<void>(co_await keys->save(draft, *account));
    if (self.isNull())
        co_return;
    --self->m_busy;
    self->m_key->clear();
    self->refreshPresence();
}

// The other card saves its record at every keystroke of a typed address or model; each save
// would otherwise queue a full round of keyring lookups ahead of anything the user asks of it.
void ModelsSettingsCard::refreshPresence()
{
    if (m_readingPresence) {
        m_presenceAgain = true;
        return;
    }
    m_readingPresence = true;
    m_presenceAgain = false;
    keep(readPresence(QPointer(this)));
}

QCoro::Task<void> ModelsSettingsCard::readPresence(QPointer<ModelsSettingsCard> self)
{
    const std::shared_ptr<AssistantKeyStore> keys = m_services->keys;
    const LLMProviderPreset preset = m_settings.preset;
    ++m_busy;
    const std::optional<QString> account = llm::KeychainService::llmAccount(preset);
    // A preset without a keyring account counts as having no stored key, with no lookup made.
    const bool stored = account ? co_await keys->contains(*account) : false;
    const QSet<QString> usable = co_await availableVisionProviders(keys, m_defaults);
    if (self.isNull())
        co_return;
    --self->m_busy;
    // The provider may have been switched during the lookups, and then this answer belongs to the
    // old one and is dropped. The switch itself called refreshPresence, so another read for the
    // new preset is already requested.
    if (self->m_settings.preset == preset)
        self->m_hasStoredKey = stored;
    self->m_usable = usable;
    // Must be cleared before the follow-up call below, which would otherwise see a read in
    // progress and only set the flag again.
    self->m_readingPresence = false;
    self->drawKeyBlock();
    self->drawVision();
    Q_EMIT self->changed();
    // A slot connected to changed() may have destroyed the card, so the pointer is tested once
    // more before the members are read.
    if (self && self->m_presenceAgain)
        self->refreshPresence();
}

QCoro::Task<void> ModelsSettingsCard::loadCatalogue(QPointer<ModelsSettingsCard> self)
{
    const std::shared_ptr<SettingsHub> hub = m_hub;
    ++m_busy;
    const QList<ModelInfo> fresh = co_await hub->freshModels();
    if (self.isNull())
        co_return;
    --self->m_busy;
    self->m_loaded = true;
    // An empty answer is treated as a failed load and leaves the earlier rows in place. If 40
    // models were listed and a reload brings none, those 40 stay; the error row appears only when
    // there was nothing to keep.
    if (!fresh.isEmpty())
        self->m_models = fresh;
    self->drawBrowser();
    Q_EMIT self->changed();
}

} // namespace quillmar::settingsviews

#include "moc_ModelsSettingsCard.cpp"
