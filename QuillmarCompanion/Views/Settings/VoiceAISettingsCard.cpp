/*
 * Lets the user choose the assistant's provider, key, base URL and model, and the key used for
 * transcription. The constructor builds the blocks once. From then on handlers change the members
 * and redraw() repaints the widgets from them, so no handler sets a status line itself. Work on
 * the keyring, the model list, the connection test and the on-device check runs in coroutines that
 * copy what they need, raise m_busy, await, and return without touching the card if it has been
 * destroyed. Most then store their answer, redraw and emit changed().
 */
#include "QuillmarCompanion/Views/Settings/VoiceAISettingsCard.h"

#include "QuillmarCompanion/Views/Settings/AssistantCardParts.h"
#include "QuillmarCompanion/Views/Settings/SettingsParts.h"
#include "QuillmarCompanion/Views/Settings/SettingsTexts.h"

#include "QuillmarLLM/KeychainService.h"
#include "QuillmarLLM/LLMError.h"
#include "QuillmarLLM/LLMModelCatalog.h"
#include "QuillmarLLM/OnDeviceLLM.h"

#include "QuillmarUI/Components/SymbolMark.h"
#include "QuillmarUI/Panels/TokenWidgets.h"
#include "QuillmarUI/Tokens/QMColor.h"

#include "models/Foundation/Error.h"
#include "models/Foundation/UserDefaults.h"

#include <QComboBox>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include <exception>

namespace quillmar::settingsviews {

using llm::LLMProviderPreset;
namespace parts = cardparts;
namespace preset_info = llm::llm_provider_preset;

namespace {

// Stands in for a stored key in both masked fields. The key itself is never put back into the
// field, so this placeholder is what tells the user that one exists.
const QString kSavedPlaceholder = QStringLiteral("Key saved \u2014 enter a new one to replace");
const QString kSafetyReviewOff = QStringLiteral("Safety review off: with no key saved, the commands your agents ask to "
                                                "run reach you unchecked.");


// Replaces whatever the holder shows with one widget. A null widget leaves the line empty, which
// is how redraw() takes an outdated message away. The holder's parent widget becomes the parent of
// the widget shown.
void showOutcome(QVBoxLayout* holder, QWidget* shown)
{
    parts::clear(holder);
    if (shown)
        holder->addWidget(shown);
}

QPushButton* menuButton(const QString& name, int width)
{
    // setMenu() does not take ownership, so the menu is given the button as its parent and is
    // deleted with it.
    auto* button = new QPushButton;
    button->setObjectName(name);
    button->setMenu(new QMenu(button));
    // A positive width fixes the button, so it keeps its size when its title changes, as between
    // "Suggestions" and "Models". Zero or less lets it grow with its text up to 320.
    if (width > 0)
        button->setFixedWidth(width);
    else
        button->setMaximumWidth(320);
    return button;
}

} // namespace

// The record is loaded in the initializer list, before any block is built. All five blocks must
// exist before redraw() runs at the end, because it touches widgets from each of them without a
// null check.
VoiceAISettingsCard::VoiceAISettingsCard(std::shared_ptr<AssistantServices> services, UserDefaults& defaults,
                                         QWidget* parent)
    : QWidget(parent), m_services(std::move(services)), m_defaults(defaults),
      m_settings(llm::LLMProviderSettings::load(defaults))
{
    setObjectName(QStringLiteral("voiceAI"));
    auto* outer = parts::stack(this, 24);
    outer->addWidget(buildProviderBlock());
    outer->addWidget(parts::divider());
    // This block, the model block and the on-device row are kept as members because redraw() shows
    // either the first two or the last, depending on the provider.
    m_keyBlock = buildKeyBlock();
    outer->addWidget(m_keyBlock);
    m_modelBlock = buildModelBlock();
    outer->addWidget(m_modelBlock);
    m_onDeviceRow = buildOnDeviceRow();
    outer->addWidget(m_onDeviceRow);
    outer->addWidget(parts::divider());
    outer->addWidget(buildSpeechBlock());

    // The record is read again only for the other card's saves; this card's own are known.
    connect(m_services->notifier.get(), &llm::LLMProviderSettingsNotifier::didChange, this, [this] {
        // Our own save announces itself through the same notifier. Without this test each
        // keystroke in the base URL or model field would load the record again while it is still
        // being saved.
        if (!m_saving)
            reloadSettings();
    });
    redraw();
}

VoiceAISettingsCard::~VoiceAISettingsCard() = default;

QWidget* VoiceAISettingsCard::buildProviderBlock()
{
    auto* block = new QWidget;
    block->setObjectName(QStringLiteral("voice.provider"));
    auto* layout = parts::stack(block, 8);
    layout->addWidget(parts::text(QStringLiteral("Assistant provider"), parts::captionFont(), ui::QMColor::inkSecondary));
    m_provider = new QComboBox;
    m_provider->setObjectName(QStringLiteral("picker"));
    m_provider->setAccessibleName(QStringLiteral("Assistant provider"));
    m_provider->setMaximumWidth(320);
    // Each item carries the preset's id as its data. The handler below turns it back into a
    // preset, and redraw() finds the row by it, so the order of the items and their labels can
    // change freely.
    for (const LLMProviderPreset preset : preset_info::allCases())
        m_provider->addItem(AssistantTexts::providerLabel(preset), preset_info::id(preset));
    // activated comes only from a choice by the user, not from the setCurrentIndex() call in
    // redraw(), so repainting can't start selectPreset() again. It also comes when the user picks
    // the provider already shown.
    connect(m_provider, &QComboBox::activated, this, [this](int index) {
        if (const auto preset = preset_info::fromRawValue(m_provider->itemData(index).toString()))
            selectPreset(*preset);
    });
    layout->addWidget(m_provider, 0, Qt::AlignLeft);
    layout->addWidget(parts::text(QStringLiteral("On-device is free and private when a model server runs on this computer. "
                                          "Cloud providers are optional \u2014 bring your own key."),
                           parts::captionFont(), ui::QMColor::inkTertiary(), true));
    return block;
}

QWidget* VoiceAISettingsCard::buildKeyBlock()
{
    auto* block = new QWidget;
    block->setObjectName(QStringLiteral("voice.key"));
    auto* layout = parts::stack(block, 8);

    m_baseURLBlock = new QWidget;
    auto* baseURL = parts::stack(m_baseURLBlock, 8);
    baseURL->addWidget(parts::text(QStringLiteral("Base URL"), parts::captionFont(), ui::QMColor::inkSecondary));
    m_baseURL = parts::plainField(QStringLiteral("baseURL"), QStringLiteral("https://api.example.com/v1"), 420);
    m_baseURL->setAccessibleName(QStringLiteral("Base URL"));
    // textEdited is sent for typing but not for setText(), so when redraw() fills the field
    // nothing is written back to the defaults.
    connect(m_baseURL, &QLineEdit::textEdited, this, [this](const QString& typed) {
        m_settings.baseURL = typed;
        saveSettings();
    });
    baseURL->addWidget(m_baseURL);
    layout->addWidget(m_baseURLBlock);

    layout->addWidget(parts::text(QStringLiteral("API key"), parts::captionFont(), ui::QMColor::inkSecondary));
    // The handler connected to this field uses m_saveKey, which is created further down. Nothing
    // may put text in the field before then. It listens to textChanged rather than textEdited so
    // that clearing the field from code disables the button too.
    m_key = parts::keyField(QStringLiteral("API key"));
    // Return stores nothing: only Save key does.
    connect(m_key, &QLineEdit::textChanged, this, [this] { m_saveKey->setEnabled(!m_key->text().isEmpty()); });
    layout->addWidget(m_key);
    // An empty holder that redraw() fills through m_keyNoticeLine. The result and review holders
    // below work in the same way.
    auto* notice = new QWidget;
    notice->setObjectName(QStringLiteral("notice"));
    m_keyNoticeLine = parts::stack(notice, 0);
    layout->addWidget(notice);

    auto* buttons = parts::line(16);
    m_saveKey = new TextButton(QStringLiteral("Save key"), ui::QMColor::accent, parts::captionFont(), true);
    m_saveKey->setObjectName(QStringLiteral("save"));
    connect(m_saveKey, &QAbstractButton::clicked, this, &VoiceAISettingsCard::saveKey);
    buttons->addWidget(m_saveKey);
    m_removeKey = new TextButton(QStringLiteral("Remove"), ui::QMColor::negative, parts::captionFont());
    m_removeKey->setObjectName(QStringLiteral("remove"));
    connect(m_removeKey, &QAbstractButton::clicked, this, &VoiceAISettingsCard::removeKey);
    buttons->addWidget(m_removeKey);
    m_testButton = new TextButton(QStringLiteral("Test connection"), ui::QMColor::accent, parts::captionFont());
    m_testButton->setObjectName(QStringLiteral("test"));
    connect(m_testButton, &QAbstractButton::clicked, this, &VoiceAISettingsCard::testConnection);
    buttons->addWidget(m_testButton);
    m_getKey = new TextButton(QStringLiteral("Get a key"), ui::QMColor::accent, parts::captionFont());
    m_getKey->setObjectName(QStringLiteral("getKey"));
    // The preset is read at the click, so one connection serves every provider. A provider without
    // a key page opens nothing, and redraw() hides the button for it.
    connect(m_getKey, &QAbstractButton::clicked, this, [this] {
        if (const auto page = preset_info::apiKeyPageURL(m_settings.preset))
            QDesktopServices::openUrl(QUrl(*page));
    });
    buttons->addWidget(m_getKey);
    buttons->addStretch(1);
    layout->addLayout(buttons);

    auto* result = new QWidget;
    result->setObjectName(QStringLiteral("result"));
    m_testLine = parts::stack(result, 0);
    layout->addWidget(result);
    auto* review = new QWidget;
    review->setObjectName(QStringLiteral("review"));
    m_reviewLine = parts::stack(review, 0);
    layout->addWidget(review);
    layout->addWidget(parts::text(QStringLiteral("Used by this computer's assistant only \u2014 workers never see it, even "
                                          "for the same vendor (their keys are under Agent keys). Stored only in "
                                          "this computer's keyring \u2014 never in preferences and never synced to "
                                          "paired devices. Leave blank to disable this provider."),
                           parts::captionFont(), ui::QMColor::inkTertiary(), true));
    return block;
}

QWidget* VoiceAISettingsCard::buildModelBlock()
{
    auto* block = new QWidget;
    block->setObjectName(QStringLiteral("voice.model"));
    auto* layout = parts::stack(block, 8);
    layout->addWidget(parts::text(QStringLiteral("Model ID"), parts::captionFont(), ui::QMColor::inkSecondary));
    auto* fieldRow = parts::line(8);
    m_model = parts::plainField(QStringLiteral("modelId"), QString(), 320);
    m_model->setAccessibleName(QStringLiteral("Model ID"));
    // Saves on each keystroke, as the base URL field does. The handler does not redraw, so the
    // cursor stays where the user is typing.
    connect(m_model, &QLineEdit::textEdited, this, [this](const QString& typed) {
        m_settings.modelId = typed;
        saveSettings();
    });
    fieldRow->addWidget(m_model, 1);
    m_modelMenu = menuButton(QStringLiteral("modelMenu"), 130);
    // The items are made when the menu opens: a provider may list thousands.
    connect(m_modelMenu->menu(), &QMenu::aboutToShow, this, [this] {
        QMenu* menu = m_modelMenu->menu();
        // Without this, each opening would add the whole list again below the items of the
        // previous one.
        menu->clear();
        // The id is copied into each action's handler, because the list being walked is a
        // temporary that is gone long before the user picks an item.
        for (const llm::LLMModelOption& option : modelOptions())
            menu->addAction(option.label, this, [this, id = option.id] { chooseModel(id); });
    });
    fieldRow->addWidget(m_modelMenu);
    m_load = new TextButton(QStringLiteral("Load models"), ui::QMColor::accent, parts::captionFont());
    m_load->setObjectName(QStringLiteral("load"));
    connect(m_load, &QAbstractButton::clicked, this, &VoiceAISettingsCard::loadModels);
    fieldRow->addWidget(m_load);
    fieldRow->addStretch(1);
    layout->addLayout(fieldRow);
    auto* status = new QWidget;
    status->setObjectName(QStringLiteral("status"));
    m_loadLine = parts::stack(status, 0);
    layout->addWidget(status);

    return block;
}

// Builds only the holder. Its content waits for readOnDevice(), which showEvent() starts, so the
// row is blank until the first answer.
QWidget* VoiceAISettingsCard::buildOnDeviceRow()
{
    auto* row = new QWidget;
    row->setObjectName(QStringLiteral("voice.onDevice"));
    m_onDeviceLine = parts::stack(row, 0);
    return row;
}

QWidget* VoiceAISettingsCard::buildSpeechBlock()
{
    auto* block = new QWidget;
    block->setObjectName(QStringLiteral("voice.speech"));
    auto* layout = parts::stack(block, 8);
    m_elevenBlock = new QWidget;
    m_elevenBlock->setObjectName(QStringLiteral("eleven"));
    auto* eleven = parts::stack(m_elevenBlock, 8);
    eleven->addWidget(parts::text(QStringLiteral("ElevenLabs API key"), parts::captionFont(), ui::QMColor::inkSecondary));
    m_elevenKey = parts::keyField(QStringLiteral("ElevenLabs API key"));
    // The same arrangement as for the provider key: the button is created below, and textChanged
    // also catches the clear() in storeElevenKey().
    connect(m_elevenKey, &QLineEdit::textChanged, this,
            [this] { m_saveEleven->setEnabled(!m_elevenKey->text().isEmpty()); });
    eleven->addWidget(m_elevenKey);
    auto* buttons = parts::line(16);
    m_saveEleven = new TextButton(QStringLiteral("Save key"), ui::QMColor::accent, parts::captionFont(), true);
    // The key block has children named "save" and "remove" too, so a lookup by object name has to
    // start from "eleven" or "voice.key" and not from the card.
    m_saveEleven->setObjectName(QStringLiteral("save"));
    connect(m_saveEleven, &QAbstractButton::clicked, this, &VoiceAISettingsCard::saveElevenKey);
    buttons->addWidget(m_saveEleven);
    m_removeEleven = new TextButton(QStringLiteral("Remove"), ui::QMColor::negative, parts::captionFont());
    m_removeEleven->setObjectName(QStringLiteral("remove"));
    connect(m_removeEleven, &QAbstractButton::clicked, this, &VoiceAISettingsCard::removeElevenKey);
    buttons->addWidget(m_removeEleven);
    buttons->addStretch(1);
    eleven->addLayout(buttons);
    eleven->addWidget(parts::text(QStringLiteral("Recordings sent to ElevenLabs for transcription use this key. "
                                                 "Stored only in this computer's keyring."),
                                  parts::captionFont(), ui::QMColor::inkTertiary(), true));
    layout->addWidget(m_elevenBlock);
    return block;
}

// Paints the whole card from the members and may be called at any time after construction. It
// changes no setting and starts no task. Code that changes a member shown here has to call it, or
// the card keeps its old look.
void VoiceAISettingsCard::redraw()
{
    const LLMProviderPreset preset = m_settings.preset;
    const bool onDevice = preset == LLMProviderPreset::onDevice;
    // findData() gives -1 for a preset that is not in the list, and the picker then shows no
    // selection.
    m_provider->setCurrentIndex(m_provider->findData(preset_info::id(preset)));

    // The key block.
    m_keyBlock->setVisible(!onDevice);
    m_modelBlock->setVisible(!onDevice);
    m_onDeviceRow->setVisible(onDevice);
    m_baseURLBlock->setVisible(preset == LLMProviderPreset::custom);
    // The text is set only when it differs, because setText() moves the cursor to the end and
    // drops the undo history. The model field below is treated in the same way.
    if (m_baseURL->text() != m_settings.baseURL)
        m_baseURL->setText(m_settings.baseURL);
    m_key->setPlaceholderText(m_hasStoredKey ? kSavedPlaceholder : AssistantTexts::keyPlaceholder(preset));
    m_saveKey->setEnabled(!m_key->text().isEmpty());
    m_removeKey->setVisible(m_hasStoredKey);
    // Disabled while a test runs, so a second click can't start another. The hourglass set next
    // follows the same state.
    m_testButton->setEnabled(m_test.kind != ConnectionTestState::Kind::testing);
    m_testButton->setLabel(QStringLiteral("Test connection"),
                           m_test.kind == ConnectionTestState::Kind::testing ? QStringLiteral("hourglass")
                                                                             : QString());
    m_getKey->setVisible(preset_info::apiKeyPageURL(preset).has_value());
    // One line serves three messages, and the outcome of the last save comes before the standing
    // one. After a failed save over an existing key the user reads the failure, not "A key is
    // saved on this computer."
    QWidget* notice = nullptr;
    if (m_keyNotice && m_keyNotice->saved)
        notice = parts::outcome(QStringLiteral("saved"), QStringLiteral("checkmark.circle.fill"),
                         QStringLiteral("Key saved on this computer."), ui::QMColor::positive);
    else if (m_keyNotice)
        notice = parts::outcome(QStringLiteral("failed"), QStringLiteral("exclamationmark.triangle.fill"), m_keyNotice->text,
                         ui::QMColor::caution);
    else if (m_hasStoredKey)
        notice = parts::outcome(QStringLiteral("stored"), QStringLiteral("checkmark.circle"),
                         QStringLiteral("A key is saved on this computer."), ui::QMColor::inkSecondary);
    showOutcome(m_keyNoticeLine, notice);
    // Idle and testing leave this null, so the line is empty until a test has ended.
    QWidget* result = nullptr;
    if (m_test.kind == ConnectionTestState::Kind::success)
        result = parts::outcome(QStringLiteral("success"), QStringLiteral("checkmark.circle.fill"), m_test.text,
                         ui::QMColor::positive);
    else if (m_test.kind == ConnectionTestState::Kind::failure)
        result = parts::outcome(QStringLiteral("failure"), QStringLiteral("xmark.octagon.fill"), m_test.text,
                         ui::QMColor::negative);
    showOutcome(m_testLine, result);
    // A provider that needs a key has none saved: the safety review of asked commands, which
    // asks this provider, does not run, and the card says so.
    const bool needsKey = preset == LLMProviderPreset::anthropic || preset == LLMProviderPreset::openai ||
                          preset == LLMProviderPreset::gemini || preset == LLMProviderPreset::openrouter;
    QWidget* review = nullptr;
    // m_keyKnown holds the warning back until the keyring has answered. Right after a switch to
    // openai, m_hasStoredKey is false and m_keyKnown is false, so nothing shows; if the reading
    // then finds no key, m_keyKnown turns true and the warning appears.
    if (needsKey && !m_hasStoredKey && m_keyKnown)
        review = parts::outcome(QStringLiteral("reviewOff"), QStringLiteral("exclamationmark.triangle"), kSafetyReviewOff,
                                ui::QMColor::caution);
    showOutcome(m_reviewLine, review);

    // The model block.
    if (m_model->text() != m_settings.modelId)
        m_model->setText(m_settings.modelId);
    const QString fast = preset_info::defaultModelID(preset);
    m_model->setPlaceholderText(fast.isEmpty() ? QStringLiteral("model-id") : fast);
    // Hidden when there is nothing to offer, so the user can't open an empty menu. The items
    // themselves are made at opening, so only the title needs refreshing here.
    m_modelMenu->setVisible(!modelOptions().isEmpty());
    m_modelMenu->setText(modelMenuTitle());
    m_load->setVisible(preset_info::hasModelCatalog(preset));
    m_load->setEnabled(m_modelLoad.kind != ModelLoadState::Kind::loading);
    m_load->setLabel(QStringLiteral("Load models"), m_modelLoad.kind == ModelLoadState::Kind::loading
                                                        ? QStringLiteral("hourglass")
                                                        : QString());
    // Idle and loading show no line; while loading, only the hourglass on the button tells the
    // user.
    QWidget* status = nullptr;
    if (m_modelLoad.kind == ModelLoadState::Kind::loaded) {
        auto* shown = parts::text(modelStatusText(), parts::captionFont(), ui::QMColor::inkTertiary(), true);
        shown->setObjectName(QStringLiteral("loaded"));
        status = shown;
    } else if (m_modelLoad.kind == ModelLoadState::Kind::failure) {
        status = parts::outcome(QStringLiteral("failure"), QStringLiteral("exclamationmark.triangle"), m_modelLoad.text,
                         ui::QMColor::caution);
    }
    showOutcome(m_loadLine, status);

    // The on-device readiness row.
    QWidget* readiness = nullptr;
    // Two optionals are nested. Outer empty means not read yet, and the row stays blank. Outer set
    // with inner empty means the model is ready. Outer set with a text inside means it can't be
    // used, and the text is the reason shown.
    if (m_onDevice) {
        readiness = new QWidget;
        readiness->setObjectName(QStringLiteral("readiness"));
        auto* row = parts::line(8);
        readiness->setLayout(row);
        const bool ready = !m_onDevice->has_value();
        row->addWidget(parts::symbol(ready ? QStringLiteral("checkmark.seal") : QStringLiteral("exclamationmark.triangle"),
                                  14, ready ? ui::QMColor::positive : ui::QMColor::caution),
                       0, Qt::AlignTop);
        auto* sentence =
            parts::text(m_onDevice->value_or(QStringLiteral("On-device model ready \u2014 no key or configuration needed.")),
                 parts::captionFont(), ui::QMColor::inkSecondary, true);
        sentence->setObjectName(QStringLiteral("text"));
        row->addWidget(sentence, 1);
    }
    showOutcome(m_onDeviceLine, readiness);

    m_elevenKey->setPlaceholderText(m_hasElevenKey ? kSavedPlaceholder : QStringLiteral("xi-api-key"));
    m_saveEleven->setEnabled(!m_elevenKey->text().isEmpty());
    m_removeEleven->setVisible(m_hasElevenKey);
}

QString VoiceAISettingsCard::apiKeyDraft() const { return m_key->text(); }

QList<llm::LLMModelOption> VoiceAISettingsCard::modelOptions() const
{
    // Asked again on each call and not cached, so the menu follows a new list or a new provider
    // without any extra step.
    return m_services->catalog->pickerOptions(m_loadedModels, m_settings.preset);
}

QString VoiceAISettingsCard::modelMenuTitle() const
{
    // The menu can have items before anything was loaded, and then they are called suggestions. A
    // load that succeeds with an empty list keeps that title as well.
    return m_loadedModels.isEmpty() ? QStringLiteral("Suggestions") : QStringLiteral("Models");
}

QString VoiceAISettingsCard::modelStatusText() const
{
    if (m_modelLoad.kind != ModelLoadState::Kind::loaded)
        return QString();
    // Only a count of exactly 1 takes the singular: 1 gives "1 model from", while 0 and 12 give "0
    // models from" and "12 models from", each followed by the provider's label and a full stop.
    return QString::number(m_modelLoad.count) + (m_modelLoad.count == 1 ? u" model from " : u" models from ") +
           providerLabel() + u'.';
}

void VoiceAISettingsCard::saveSettings()
{
    // The flag covers only the time inside save(). That is enough because the notifier's signal is
    // delivered directly on the main thread, before save() returns.
    m_saving = true;
    m_settings.save(m_defaults, *m_services->notifier);
    m_saving = false;
}

void VoiceAISettingsCard::reloadSettings()
{
    const llm::LLMProviderSettings stored = llm::LLMProviderSettings::load(m_defaults);
    // An announcement that changes nothing for this card ends here, without a redraw or a changed
    // signal.
    if (stored == m_settings)
        return;
    // Compared before m_settings is overwritten, as afterwards the two would always be equal. The
    // keyring is asked only when the provider changed, since its account depends on nothing else
    // in the record.
    const bool presetChanged = stored.preset != m_settings.preset;
    m_settings = stored;
    if (presetChanged)
        refreshKeyPresence();
    redraw();
    Q_EMIT changed();
}

void VoiceAISettingsCard::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Both answers can go out of date while the card is hidden, because keys and the model server
    // can change outside it. So they are read at each showing and not just once in the
    // constructor.
    refreshKeyPresence();
    keep(readOnDevice(QPointer(this)));
}

void VoiceAISettingsCard::selectPreset(LLMProviderPreset preset)
{
    m_settings.preset = preset;
    // Only the custom provider has a visible base URL field. Clearing the value for the others
    // keeps an address the user can no longer see out of the saved record.
    if (preset != LLMProviderPreset::custom)
        m_settings.baseURL.clear();
    // The test result, the model list, the typed key and the notice all belong to the provider
    // being left. Clearing the key matters most: a draft typed for one provider must not be saved
    // for the next or sent to it.
    m_test = {};
    m_loadedModels.clear();
    m_modelLoad = {};
    m_key->clear();
    m_keyNotice.reset();
    saveSettings();
    // Until the keyring answers for the new preset, no key counts as stored.
    m_hasStoredKey = false;
    m_keyKnown = false;
    redraw();
    // Must come after the new preset is set, because the reading takes its preset from m_settings
    // as soon as it starts.
    refreshKeyPresence();
}

void VoiceAISettingsCard::chooseModel(const QString& id)
{
    m_settings.modelId = id;
    saveSettings();
    // Puts the chosen id into the model field. That is a setText(), so it does not trigger a
    // second save.
    redraw();
}

void VoiceAISettingsCard::refreshKeyPresence() { keep(readKeyPresence(QPointer(this))); }

QCoro::Task<void> VoiceAISettingsCard::readKeyPresence(QPointer<VoiceAISettingsCard> self)
{
    // The coroutine holds its own share of the key store, which therefore outlives the card if the
    // card is closed during an await. The preset is copied for a different reason: the user may
    // change it meanwhile.
    const std::shared_ptr<AssistantKeyStore> keys = m_services->keys;
    const LLMProviderPreset preset = m_settings.preset;
    // A counter and not a flag, because several tasks can overlap, as the two started by
    // showEvent() do. isBusy() turns false only when the last of them has finished.
    ++m_busy;
    const std::optional<QString> account = llm::KeychainService::llmAccount(preset);
    // A provider without a keyring account counts as having no stored key, and the keyring is not
    // asked.
    const bool stored = account ? co_await keys->contains(*account) : false;
    const bool eleven = co_await keys->contains(llm::KeychainService::Account::elevenLabs);
    // From the first await on, the card may be gone, so every member is reached through self and
    // only after this check. The other coroutines here keep to the same rule.
    if (self.isNull())
        co_return;
    --self->m_busy;
    // A reading for a preset no longer chosen is left to the reading the change started.
    if (self->m_settings.preset == preset) {
        self->m_hasStoredKey = stored;
        self->m_keyKnown = true;
    }
    // Applied whatever the provider is now, since this account does not depend on it.
    self->m_hasElevenKey = eleven;
    self->redraw();
    Q_EMIT self->changed();
}

void VoiceAISettingsCard::saveKey() { keep(storeKey(QPointer(this), m_key->text())); }

// The draft is taken by value, so the key that was in the field at the click is the one saved,
// even if the user types on during the awaits.
QCoro::Task<void> VoiceAISettingsCard::storeKey(QPointer<VoiceAISettingsCard> self, QString draft)
{
    const LLMProviderPreset preset = m_settings.preset;
    const std::optional<QString> account = llm::KeychainService::llmAccount(preset);
    // Ends before m_busy is raised, so the count stays balanced. Nothing has been awaited yet, so
    // the members can still be used directly.
    if (!account) {
        m_keyNotice = KeyNotice{false, providerLabel() + u" takes no key."};
        redraw();
        Q_EMIT changed();
        co_return;
    }
    const std::shared_ptr<AssistantKeyStore> keys = m_services->keys;
    ++m_busy;
    // The account was fixed at the click, so a change of provider during the await can't file the
    // key under the new one. The keyring is then asked whether it holds the key, as a success
    // status alone is not taken as proof.
    const llm::KeychainService::KeychainStatus status = co_await keys->save(draft, *account);
    const bool stored = co_await keys->contains(*account);
    if (self.isNull())
        co_return;
    --self->m_busy;
    // The provider changed meanwhile: its own reading and notice stand.
    if (self->m_settings.preset != preset)
        co_return;
    self->m_test = {};
    self->m_hasStoredKey = stored;
    self->m_keyKnown = true;
    if (!status.isSuccess()) {
        // The keyring's reason, never the key.
        self->m_keyNotice = KeyNotice{false, u"Couldn't save the key: " + llm::KeychainService::errorMessage(status)};
    } else if (stored) {
        // The draft is dropped only in this case, where the save succeeded and the key was found.
        // In the other two it stays in the field, so the user can try again without typing it
        // anew.
        self->m_key->clear();
        self->m_keyNotice = KeyNotice{true, QString()};
    } else {
        self->m_keyNotice = KeyNotice{false, QStringLiteral("The keyring accepted the key but doesn't report it "
                                                            "back. Try again.")};
    }
    self->redraw();
    Q_EMIT self->changed();
}

void VoiceAISettingsCard::removeKey()
{
    // deleteKey() dereferences the account without a test, so this check has to come first. The
    // task starts running within the call, so the preset can't change between the two.
    if (!llm::KeychainService::llmAccount(m_settings.preset))
        return;
    keep(deleteKey(QPointer(this)));
}

QCoro::Task<void> VoiceAISettingsCard::deleteKey(QPointer<VoiceAISettingsCard> self)
{
    const LLMProviderPreset preset = m_settings.preset;
    const QString account = *llm::KeychainService::llmAccount(preset);
    const std::shared_ptr<AssistantKeyStore> keys = m_services->keys;
    ++m_busy;
    // A failed removal is not worded: the presence read next shows what is left.
    static_cast<void>(co_await keys->deleteItem(account));
    const bool stored = co_await keys->contains(account);
    if (self.isNull())
        co_return;
    --self->m_busy;
    if (self->m_settings.preset != preset)
        co_return;
    self->m_key->clear();
    self->m_keyNotice.reset();
    self->m_test = {};
    // If the removal failed, this is still true: the Remove button stays and the line goes on
    // saying that a key is saved.
    self->m_hasStoredKey = stored;
    self->m_keyKnown = true;
    self->redraw();
    Q_EMIT self->changed();
}

void VoiceAISettingsCard::testConnection()
{
    // Set before the redraw, so the button is already disabled and the old result gone when the
    // request starts.
    m_test = ConnectionTestState{ConnectionTestState::Kind::testing, QString()};
    redraw();
    keep(runTest(QPointer(this)));
}

QCoro::Task<void> VoiceAISettingsCard::runTest(QPointer<VoiceAISettingsCard> self)
{
    ++m_busy;
    const ConnectionTestOutcome outcome = co_await runConnectionTest(m_settings, m_key->text(), m_services);
    if (self.isNull())
        co_return;
    --self->m_busy;
    // Replaces the testing state in both cases, which is what enables the button again at the
    // redraw.
    self->m_test = ConnectionTestState{
        outcome.failed ? ConnectionTestState::Kind::failure : ConnectionTestState::Kind::success, outcome.text};
    self->redraw();
    Q_EMIT self->changed();
}

void VoiceAISettingsCard::loadModels()
{
    // Only the state changes here. Models loaded earlier stay in m_loadedModels, so the menu still
    // offers them while the new list is on its way.
    m_modelLoad = ModelLoadState{ModelLoadState::Kind::loading, 0, QString()};
    redraw();
    keep(listModels(QPointer(this)));
}

QCoro::Task<void> VoiceAISettingsCard::listModels(QPointer<VoiceAISettingsCard> self)
{
    // Preset, base URL and typed key are all taken before the first await, so the request is made
    // up of values that belong together even if the user edits the card meanwhile.
    const LLMProviderPreset preset = m_settings.preset;
    const QString baseURL = m_services->baseURLFor(m_settings);
    const std::shared_ptr<AssistantKeyStore> keys = m_services->keys;
    ++m_busy;
    QString key = m_key->text();
    // The keyring is read only when nothing is typed. If the provider has no account, or nothing
    // is stored, the key stays empty and the request is still made.
    if (key.isEmpty())
        if (const std::optional<QString> account = llm::KeychainService::llmAccount(preset))
            key = (co_await keys->read(*account)).value_or(QString());
    // Set means the provider answered, even with an empty list, which shows as "0 models from".
    // Unset means an exception was caught, and failure then holds its text.
    std::optional<QList<llm::LLMModelOption>> listed;
    QString failure;
    try {
        listed = co_await llm::LLMModelCatalog::loadModels(preset, baseURL, key);
    } catch (const llm::LLMError& error) {
        failure = error.errorDescription();
    } catch (const std::exception& error) {
        failure = messageOf(error);
    }
    if (self.isNull())
        co_return;
    --self->m_busy;
    // A list for a provider no longer chosen is dropped; choosing it again before the answer
    // lets the answer apply.
    if (self->m_settings.preset != preset)
        co_return;
    if (listed) {
        self->m_loadedModels = *listed;
        self->m_modelLoad = ModelLoadState{ModelLoadState::Kind::loaded, listed->size(), QString()};
    } else {
        // An earlier list is left in place on failure, so the menu keeps its items while this
        // message is shown.
        self->m_modelLoad =
            ModelLoadState{ModelLoadState::Kind::failure, 0, u"Couldn't load models \u2014 " + plainPeerText(failure)};
    }
    self->redraw();
    Q_EMIT self->changed();
}

void VoiceAISettingsCard::saveElevenKey() { keep(storeElevenKey(QPointer(this), m_elevenKey->text(), false)); }

void VoiceAISettingsCard::removeElevenKey() { keep(storeElevenKey(QPointer(this), QString(), true)); }

// Saves or deletes, depending on remove; the draft is ignored when deleting. It compares no
// preset, because this key is the same for every provider.
QCoro::Task<void> VoiceAISettingsCard::storeElevenKey(QPointer<VoiceAISettingsCard> self, QString draft, bool remove)
{
    const std::shared_ptr<AssistantKeyStore> keys = m_services->keys;
    const QString account = llm::KeychainService::Account::elevenLabs;
    ++m_busy;
    // Its outcome is not worded: the presence read next shows what the keyring holds.
    if (remove)
        static_cast<void>(co_await keys->deleteItem(account));
    else
        static_cast<void>(co_await keys->save(draft, account));
    if (self.isNull())
        co_return;
    --self->m_busy;
    // The field is emptied whether or not the keyring took the key. The placeholder then tells the
    // user, once the presence reading has answered.
    self->m_elevenKey->clear();
    self->redraw();
    // That reading sets m_hasElevenKey and emits changed(), so neither is done here.
    self->refreshKeyPresence();
}

QCoro::Task<void> VoiceAISettingsCard::readOnDevice(QPointer<VoiceAISettingsCard> self)
{
    llm::OnDeviceLLM model;
    // Loaded at each reading, so an endpoint changed in the defaults counts from the next showing
    // of the card. The model is a local of the coroutine and lives through the await.
    model.endpoint = llm::OnDeviceEndpoint::load(m_defaults);
    ++m_busy;
    const llm::OnDeviceAvailability availability = co_await model.availability();
    if (self.isNull())
        co_return;
    --self->m_busy;
    // Assigning an empty sentence still sets the outer optional, so redraw() can tell "ready" from
    // "not read yet".
    self->m_onDevice = llm::OnDeviceLLM::unavailableSentence(availability);
    self->redraw();
    Q_EMIT self->changed();
}

} // namespace quillmar::settingsviews

#include "moc_VoiceAISettingsCard.cpp"
