#pragma once
// The "Chat & voice" card: the provider of this computer's own assistant with its key, base
// URL and model, the connection test, the provider's model list, and the ElevenLabs key that
// transcription reads. The stored voice settings nothing reads (the spoken-command model, the
// resolver level, the speech engine and its voice) have no controls; their values stay as stored.
//
// Every change of a setting is written at once: the provider record through its save (which
// announces it). When the other card saves the record, this one reads it again, so neither
// writes back a field the other changed.
//
// Keys: typed into masked fields and held there only until saved, removed, the provider
// changes or the panel hides; the card only learns from the keyring whether one is stored.
// A request's key is the typed one, else the stored one read for that request alone.
//
// Results that arrive late: a connection test's result always lands (a provider change only
// clears the line first); a model list for a provider no longer chosen is dropped.
//
// Thread: main thread only.

#include "QuillmarCompanion/Views/Settings/AssistantSettings.h"
#include "QuillmarCompanion/Views/Settings/KeptTasks.h"

#include "QuillmarLLM/LLMModelOption.h"
#include "QuillmarLLM/LLMProviderSettings.h"

#include <qcoro/qcorotask.h>

#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>
#include <vector>

class QComboBox;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace quillmar {
class UserDefaults;
} // namespace quillmar

namespace quillmar::settingsviews {

class TextButton;

class VoiceAISettingsCard final : public QWidget {
    Q_OBJECT
public:
    struct ConnectionTestState {
        enum class Kind { idle, testing, success, failure };
        Kind kind = Kind::idle;
        QString text;
        friend bool operator==(const ConnectionTestState&, const ConnectionTestState&) = default;
    };
    struct ModelLoadState {
        enum class Kind { idle, loading, loaded, failure };
        Kind kind = Kind::idle;
        qsizetype count = 0;
        QString text;
        friend bool operator==(const ModelLoadState&, const ModelLoadState&) = default;
    };
    struct KeyNotice {
        bool saved = false;
        QString text;
        friend bool operator==(const KeyNotice&, const KeyNotice&) = default;
    };

    VoiceAISettingsCard(std::shared_ptr<AssistantServices> services, UserDefaults& defaults,
                        QWidget* parent = nullptr);
    ~VoiceAISettingsCard() override;

    [[nodiscard]] const llm::LLMProviderSettings& settings() const { return m_settings; }
    [[nodiscard]] QString apiKeyDraft() const;
    [[nodiscard]] bool hasStoredKey() const { return m_hasStoredKey; }
    [[nodiscard]] bool hasElevenKey() const { return m_hasElevenKey; }
    [[nodiscard]] const std::optional<KeyNotice>& keyNotice() const { return m_keyNotice; }
    [[nodiscard]] const ConnectionTestState& test() const { return m_test; }
    [[nodiscard]] const QList<llm::LLMModelOption>& loadedModels() const { return m_loadedModels; }
    [[nodiscard]] const ModelLoadState& modelLoad() const { return m_modelLoad; }
    [[nodiscard]] bool isBusy() const { return m_busy > 0; }

    // The model menu's options and title.
    [[nodiscard]] QList<llm::LLMModelOption> modelOptions() const;
    [[nodiscard]] QString modelMenuTitle() const;
    // The line under the model row; empty while idle or loading.
    [[nodiscard]] QString modelStatusText() const;
    [[nodiscard]] QString providerLabel() const { return AssistantTexts::providerLabel(m_settings.preset); }

    void selectPreset(llm::LLMProviderPreset preset);
    void chooseModel(const QString& id);
    void saveKey();
    void removeKey();
    void testConnection();
    void loadModels();
    void saveElevenKey();
    void removeElevenKey();
    void refreshKeyPresence();

Q_SIGNALS:
    // Anything shown changed (a result came back, a key's presence was read).
    void changed();

protected:
    void showEvent(QShowEvent* event) override;

private:
    QWidget* buildProviderBlock();
    QWidget* buildKeyBlock();
    QWidget* buildModelBlock();
    QWidget* buildOnDeviceRow();
    QWidget* buildSpeechBlock();
    void redraw();
    void saveSettings();
    void reloadSettings();

    QCoro::Task<void> readKeyPresence(QPointer<VoiceAISettingsCard> self);
    QCoro::Task<void> storeKey(QPointer<VoiceAISettingsCard> self, QString draft);
    QCoro::Task<void> deleteKey(QPointer<VoiceAISettingsCard> self);
    QCoro::Task<void> runTest(QPointer<VoiceAISettingsCard> self);
    QCoro::Task<void> listModels(QPointer<VoiceAISettingsCard> self);
    QCoro::Task<void> storeElevenKey(QPointer<VoiceAISettingsCard> self, QString draft, bool remove);
    QCoro::Task<void> readOnDevice(QPointer<VoiceAISettingsCard> self);

    std::shared_ptr<AssistantServices> m_services;
    UserDefaults& m_defaults;
    llm::LLMProviderSettings m_settings;
    bool m_hasStoredKey = false;
    // Whether the keyring has answered for the provider shown.
    bool m_keyKnown = false;
    std::optional<KeyNotice> m_keyNotice;
    bool m_hasElevenKey = false;
    ConnectionTestState m_test;
    QList<llm::LLMModelOption> m_loadedModels;
    ModelLoadState m_modelLoad;
    // Why the on-device model can't be used; none when it can, unknown until read.
    std::optional<std::optional<QString>> m_onDevice;
    bool m_saving = false;
    int m_busy = 0;

    QComboBox* m_provider = nullptr;
    QWidget* m_keyBlock = nullptr;
    QWidget* m_modelBlock = nullptr;
    QWidget* m_onDeviceRow = nullptr;
    QWidget* m_baseURLBlock = nullptr;
    QLineEdit* m_baseURL = nullptr;
    QLineEdit* m_key = nullptr;
    QVBoxLayout* m_keyNoticeLine = nullptr;
    TextButton* m_saveKey = nullptr;
    TextButton* m_removeKey = nullptr;
    TextButton* m_testButton = nullptr;
    TextButton* m_getKey = nullptr;
    QVBoxLayout* m_testLine = nullptr;
    QVBoxLayout* m_reviewLine = nullptr;
    QLineEdit* m_model = nullptr;
    QPushButton* m_modelMenu = nullptr;
    TextButton* m_load = nullptr;
    QVBoxLayout* m_loadLine = nullptr;
    QVBoxLayout* m_onDeviceLine = nullptr;
    QWidget* m_elevenBlock = nullptr;
    QLineEdit* m_elevenKey = nullptr;
    TextButton* m_saveEleven = nullptr;
    TextButton* m_removeEleven = nullptr;
    KeptTasks keep;
};

} // namespace quillmar::settingsviews
