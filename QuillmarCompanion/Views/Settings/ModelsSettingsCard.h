#pragma once
// The "Models" card: the curated model catalogue with today's prices, the OpenRouter key and
// the assistant's model when the assistant uses OpenRouter, and the vision pin every job that
// looks at pixels uses.
//
// The pin is changed in one order: stored under "companion.visionPin", set in the runtime,
// then told to every paired device; the card redraws from the runtime's pin, whoever set it.
// A pick saves the whole provider record; when the other card saves it, this one reads it
// again. The usable vision providers are read from the keyring when the card shows, after a
// key is stored or removed here and after a provider-settings change.
//
// Keys: the OpenRouter key is typed into a masked field and held there only until Save or
// Remove; the card learns only whether one is stored.
//
// Thread: main thread only.

#include "QuillmarCompanion/Views/Settings/AssistantSettings.h"
#include "QuillmarCompanion/Views/Settings/KeptTasks.h"
#include "QuillmarCompanion/Views/Settings/SettingsHub.h"

#include "QuillmarLLM/LLMProviderSettings.h"

#include "models/Catalog/ModelInfo.h"
#include "models/Catalog/ModelRoute.h"

#include <qcoro/qcorotask.h>

#include <QPointer>
#include <QSet>
#include <QWidget>

#include <memory>
#include <optional>
#include <vector>

class QComboBox;
class QLineEdit;
class QVBoxLayout;

namespace quillmar {
class UserDefaults;
} // namespace quillmar

namespace quillmar::settingsviews {

class TextButton;

class ModelsSettingsCard final : public QWidget {
    Q_OBJECT
public:
    ModelsSettingsCard(std::shared_ptr<SettingsHub> hub, std::shared_ptr<AssistantServices> services,
                       UserDefaults& defaults, QWidget* parent = nullptr);
    ~ModelsSettingsCard() override;

    [[nodiscard]] const QList<ModelInfo>& models() const { return m_models; }
    [[nodiscard]] bool loaded() const { return m_loaded; }
    [[nodiscard]] const llm::LLMProviderSettings& settings() const { return m_settings; }
    [[nodiscard]] bool hasStoredKey() const { return m_hasStoredKey; }
    [[nodiscard]] ModelCategory category() const { return m_category; }
    [[nodiscard]] const QSet<QString>& usableVisionProviders() const { return m_usable; }
    [[nodiscard]] bool isBusy() const { return m_busy > 0; }
    [[nodiscard]] QString subtitle() const;

    // The vision block's candidates, selection and caption.
    [[nodiscard]] static QList<RoutePick> visionCandidates();
    [[nodiscard]] QString visionSelection() const;
    [[nodiscard]] QString visionExplanation() const;
    void selectVision(const QString& tag);
    void setVisionCustom(const QString& provider, const QString& model);
    void useCustomVisionModel();

    void setCategory(ModelCategory category);
    void pick(const ModelInfo& model);
    void saveKey();
    void removeKey();
    // The two tasks of a showing: the catalogue's models and the key presence.
    void reload();

Q_SIGNALS:
    void changed();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void redraw();
    void drawKeyBlock();
    void drawVision();
    void drawBrowser();
    QWidget* modelRow(const ModelInfo& model);
    void seedCustomVisionFields();
    QCoro::Task<void> loadCatalogue(QPointer<ModelsSettingsCard> self);
    void refreshPresence();
    QCoro::Task<void> readPresence(QPointer<ModelsSettingsCard> self);
    QCoro::Task<void> writeKey(QPointer<ModelsSettingsCard> self, QString draft, bool remove);
    QCoro::Task<void> applyVisionPin(QPointer<ModelsSettingsCard> self, std::optional<RoutePick> pin);

    std::shared_ptr<SettingsHub> m_hub;
    std::shared_ptr<AssistantServices> m_services;
    UserDefaults& m_defaults;
    QList<ModelInfo> m_models;
    bool m_loaded = false;
    llm::LLMProviderSettings m_settings;
    bool m_hasStoredKey = false;
    ModelCategory m_category = ModelCategory::router;
    QString m_visionCustomProvider = QStringLiteral("openai");
    QString m_visionCustomModel;
    QSet<QString> m_usable;
    bool m_saving = false;
    int m_busy = 0;
    // One presence reading at a time; changes during it ask for one more reading after it.
    bool m_readingPresence = false;
    bool m_presenceAgain = false;

    QWidget* m_subtitle = nullptr;
    QWidget* m_keyBlock = nullptr;
    QVBoxLayout* m_keyStatus = nullptr;
    QLineEdit* m_key = nullptr;
    TextButton* m_save = nullptr;
    TextButton* m_remove = nullptr;
    QVBoxLayout* m_keyCaption = nullptr;
    QComboBox* m_visionPicker = nullptr;
    QWidget* m_customEditor = nullptr;
    QComboBox* m_customProvider = nullptr;
    QLineEdit* m_customModel = nullptr;
    TextButton* m_use = nullptr;
    QVBoxLayout* m_visionCaption = nullptr;
    QVBoxLayout* m_browser = nullptr;
    KeptTasks keep;
};

} // namespace quillmar::settingsviews
