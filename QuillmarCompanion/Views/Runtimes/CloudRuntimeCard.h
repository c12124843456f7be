#pragma once
// The card where the user connects the cloud sandbox bridge they deployed as a Cloudflare
// Worker: its address and API key go into the keyring as the bring-your-own secrets
// "CLOUDFLARE_SANDBOX_BRIDGE_URL" and "CLOUDFLARE_SANDBOX_API_KEY", "Save and check" stores
// them and asks the bridge's health, and "Disconnect" removes both.
//
// Each time the card is shown it starts afresh with the stored address filled in; the key field
// is never filled from the keyring and is emptied by every save. Disconnect is offered while
// the stored pair loads as a valid configuration, and not while a check runs (a check ending
// after a disconnect would report a bridge that is no longer stored). A check is one task at a
// time: "Save and check" is off while it runs. Main thread only.

#include "QuillmarCore/Async/LaunchedTasks.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <optional>

class QLabel;
class QLineEdit;

namespace quillmar::runtime {
class RuntimesHub;
} // namespace quillmar::runtime

namespace quillmar::ui {
class QMEnvironment;
class SymbolMark;
} // namespace quillmar::ui

namespace quillmar::runtimeviews {

class CapsuleButton;

class CloudRuntimeCard final : public QWidget {
    Q_OBJECT
public:
    static constexpr QStringView kInvalidAddress = u"That bridge URL isn't a valid https address.";
    static constexpr QStringView kConnected = u"Connected. Jobs can now be scheduled to run in the cloud.";
    static constexpr QStringView kNoAnswer =
        u"Saved, but the bridge didn't answer. Check the URL and key, and that the Worker is deployed.";
    static constexpr QStringView kDisconnected = u"Disconnected. Cloud runs will fall back to this computer.";

    CloudRuntimeCard(runtime::RuntimesHub& hub, ui::QMEnvironment& environment, QWidget* parent = nullptr);
    ~CloudRuntimeCard() override;

    [[nodiscard]] bool isChecking() const { return m_checking; }
    [[nodiscard]] const std::optional<QString>& verdict() const { return m_verdict; }
    [[nodiscard]] const std::optional<bool>& healthy() const { return m_healthy; }
    // Whether Disconnect is offered (the stored pair is a valid configuration).
    [[nodiscard]] bool offersDisconnect() const { return m_configured; }

    [[nodiscard]] QLineEdit* bridgeField() const { return m_bridgeURL; }
    [[nodiscard]] QLineEdit* keyField() const { return m_apiKey; }
    [[nodiscard]] CapsuleButton* saveButton() const { return m_save; }
    [[nodiscard]] CapsuleButton* disconnectButton() const { return m_disconnect; }
    [[nodiscard]] QLabel* statusLabel() const { return m_status; }
    [[nodiscard]] QLabel* verdictLabel() const { return m_verdictLabel; }

    void saveAndCheck();
    void disconnectBridge();

Q_SIGNALS:
    // The stored address was filled in and the stored pair judged, after the card was shown.
    void loaded();
    // A save and check ended.
    void checked();
    // A disconnect's removals ended.
    void disconnected();

protected:
    void showEvent(QShowEvent* event) override;

private:
    static QCoro::Task<void> load(QPointer<CloudRuntimeCard> card, quint64 generation);
    static QCoro::Task<void> check(QPointer<CloudRuntimeCard> card, quint64 generation, QString bridgeURL,
                                   QString apiKey);
    static QCoro::Task<void> removePair(QPointer<CloudRuntimeCard> card, runtime::RuntimesHub& hub);
    void reset();
    void refreshControls();

    runtime::RuntimesHub& m_hub;
    ui::QMEnvironment& m_environment;
    bool m_checking = false;
    std::optional<QString> m_verdict;
    std::optional<bool> m_healthy;
    bool m_configured = false;
    // Moves on with every show and disconnect: a load or check of an earlier one changes nothing.
    quint64 m_generation = 0;
    QLineEdit* m_bridgeURL = nullptr;
    QLineEdit* m_apiKey = nullptr;
    CapsuleButton* m_save = nullptr;
    CapsuleButton* m_disconnect = nullptr;
    QWidget* m_statusBox = nullptr;
    ui::SymbolMark* m_statusSymbol = nullptr;
    QLabel* m_status = nullptr;
    QLabel* m_verdictLabel = nullptr;
    async::LaunchedTasks m_tasks;
};

} // namespace quillmar::runtimeviews
