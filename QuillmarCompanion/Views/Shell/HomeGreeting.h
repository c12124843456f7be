#pragma once
// The greeting at the top of the home surface: "Good morning", "Good afternoon" or "Good
// evening" by the hour of the clock in the local zone, with the user's first name, and
// "Ready to start work?" under it. The line is computed again each time the block shows.
// One element for assistive technologies, naming both texts.

#include <QWidget>

#include <functional>
#include <optional>

namespace quillmar {
class Clock;
} // namespace quillmar

namespace quillmar::ui {
class TokenLabel;
} // namespace quillmar::ui

namespace quillmar::shell {

class HomeGreeting final : public QWidget {
    Q_OBJECT
public:
    struct Account {
        // The account's full name: its GECOS field up to the first comma.
        QString fullName;
        QString loginName;
    };

    // The greeting for an hour 0…23, with ", <name>" when there is a name.
    [[nodiscard]] static QString greetingLine(int hour, const std::optional<QString>& firstName);
    // The first word of the full name (trimmed of spaces and tabs), else the login name, else none.
    [[nodiscard]] static std::optional<QString> firstName(const Account& account);
    // This process's account, from the password database.
    [[nodiscard]] static Account currentAccount();

    explicit HomeGreeting(const Clock& clock, std::function<Account()> account = &currentAccount,
                          QWidget* parent = nullptr);

    // The line as it reads now.
    [[nodiscard]] QString greeting() const;
    [[nodiscard]] ui::TokenLabel* greetingLabel() const { return m_line; }
    // Where the account is read from (this process's account unless set).
    void setAccountSource(std::function<Account()> account);
    void refresh();

protected:
    void showEvent(QShowEvent* event) override;

private:
    const Clock& m_clock;
    std::function<Account()> m_account;
    ui::TokenLabel* m_line;
};

} // namespace quillmar::shell
