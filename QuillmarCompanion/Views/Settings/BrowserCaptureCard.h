#pragma once
// The "Browser capture" card's content: the switch of the capture ingress (stored under
// "companion.captureIngressEnabled" and handed to the runtime), and while it is on the
// loopback endpoint and the capture token with Show token / Hide, Copy and Rotate.
//
// The token is shown only after "Show token", put on the clipboard only by "Copy", and never
// logged or put in a tooltip or an accessible name. Rotate removes the token, mints a new one
// and has a running capture server take it, so the old one is refused at once.
// Thread: main thread only.

#include "QuillmarCompanion/Views/Settings/KeptTasks.h"

#include <QPointer>
#include <QWidget>

#include <optional>

namespace quillmar {
class UserDefaults;
}

namespace quillmar::runtime {
class SettingsHub;
}

namespace quillmar::ui {
class TokenLabel;
}

namespace quillmar::settingsviews {

class SwitchToggle;
class TextButton;

class BrowserCaptureCard final : public QWidget {
    Q_OBJECT
public:
    static constexpr quint16 kFallbackPort = 8765;

    BrowserCaptureCard(runtime::SettingsHub* hub, UserDefaults& defaults, QWidget* parent = nullptr);
    ~BrowserCaptureCard() override;

    // The runtime's bound port, else the one stored last, else 8765.
    [[nodiscard]] static quint16 displayedPort(std::optional<quint16> bound, qint64 stored);
    [[nodiscard]] QString endpointText() const;

    [[nodiscard]] bool captureEnabled() const { return m_enabled; }
    [[nodiscard]] bool revealed() const { return m_revealed; }
    [[nodiscard]] bool copied() const { return m_copied; }
    [[nodiscard]] const std::optional<QString>& token() const { return m_token; }

    void setCaptureEnabled(bool enabled);
    void toggleRevealed();
    void copy();
    void rotate();

Q_SIGNALS:
    // The switch, the token or what the card shows changed.
    void changed();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void refresh();
    QCoro::Task<void> readStoredToken();
    QCoro::Task<void> switchTo(bool enabled);
    QCoro::Task<void> rotateToken();

    QPointer<runtime::SettingsHub> m_hub;
    UserDefaults& m_defaults;
    bool m_enabled = false;
    bool m_revealed = false;
    std::optional<QString> m_token;
    bool m_copied = false;

    SwitchToggle* m_switch = nullptr;
    QWidget* m_details = nullptr;
    ui::TokenLabel* m_endpoint = nullptr;
    ui::TokenLabel* m_tokenText = nullptr;
    TextButton* m_reveal = nullptr;
    TextButton* m_copy = nullptr;
    TextButton* m_rotate = nullptr;
    KeptTasks m_keep;
};

} // namespace quillmar::settingsviews
