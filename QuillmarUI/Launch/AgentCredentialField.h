#pragma once
// The form section through which the user gives an agent its key before a worker of it starts:
// the key already saved on this device, this computer already signed in, or a masked field to
// enter it. It stores and sends nothing: every keystroke goes into the owner's binding, and the
// owner decides what counts as saved or signed in and what "Change" does.
//
// The typed key lives only in the binding: the field is masked, offers no context menu or drag,
// never shows the key as a tooltip, description or placeholder, and empties itself when hidden.

#include "models/Catalog/AgentCatalog.h"

#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;

namespace quillmar::ui {

class AgentCredentialField final : public QWidget {
    Q_OBJECT
public:
    enum class State { none, saved, signedIn, entry };

    // The owner's two-way binding of the key being typed.
    struct SecretBinding {
        std::function<QString()> get;
        std::function<void(const QString&)> set;
    };

    AgentCredentialField(std::optional<AgentCredential> credential, SecretBinding secret, bool isSaved,
                         bool macSignedIn, std::function<void()> onChange, QWidget* parent = nullptr);

    [[nodiscard]] static State stateFor(bool hasCredential, bool isSaved, bool macSignedIn);
    [[nodiscard]] State state() const { return m_state; }

    // What the section shows, for readers of its parts (null when the state has none).
    [[nodiscard]] QLabel* header() const { return m_header; }
    [[nodiscard]] QLabel* statusTitle() const { return m_statusTitle; }
    [[nodiscard]] QPushButton* changeButton() const { return m_change; }
    [[nodiscard]] QLineEdit* entry() const { return m_entry; }
    [[nodiscard]] QPushButton* helpLink() const { return m_help; }
    [[nodiscard]] QLabel* footer() const { return m_footer; }

protected:
    void hideEvent(QHideEvent* event) override;

private:
    State m_state = State::none;
    SecretBinding m_secret;
    QLabel* m_header = nullptr;
    QLabel* m_statusTitle = nullptr;
    QPushButton* m_change = nullptr;
    QLineEdit* m_entry = nullptr;
    QPushButton* m_help = nullptr;
    QLabel* m_footer = nullptr;
};

} // namespace quillmar::ui
