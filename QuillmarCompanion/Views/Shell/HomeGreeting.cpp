/*
 * Turns the clock's local hour and the account's name into a greeting line, shown over a fixed
 * second line. The account comes through a replaceable function, so the name is read afresh for
 * each greeting rather than kept. Construction, a new account source and each show all go through
 * refresh, which keeps the label and the accessible name in step.
 */
#include "QuillmarCompanion/Views/Shell/HomeGreeting.h"

#include "QuillmarUI/Panels/TokenWidgets.h"
#include "QuillmarUI/Tokens/QMColor.h"
#include "QuillmarUI/Tokens/QMType.h"

#include "models/Foundation/Clock.h"

#include <QVBoxLayout>

#include <pwd.h>
#include <unistd.h>

namespace quillmar::shell {

namespace {

const QString kSubline = QStringLiteral("Ready to start work?");

// Without spaces and tabs at either end; line breaks stay.
QString trimBlanks(const QString& text)
{
    // Narrows the range from both ends before the one copy; text made only of blanks ends with
    // start equal to end and gives an empty string.
    qsizetype start = 0;
    qsizetype end = text.size();
    const auto blank = [](QChar c) { return c == u' ' || c == u'\t'; };
    while (start < end && blank(text[start]))
        ++start;
    while (end > start && blank(text[end - 1]))
        --end;
    return text.mid(start, end - start);
}

} // namespace

QString HomeGreeting::greetingLine(int hour, const std::optional<QString>& firstName)
{
    // The limits belong to the later greeting: 11 is morning, 12 is afternoon, 18 is evening, and
    // the hours after midnight count as morning.
    QString line = hour < 12 ? QStringLiteral("Good morning")
                   : hour < 18 ? QStringLiteral("Good afternoon")
                               : QStringLiteral("Good evening");
    if (firstName)
        line += QStringLiteral(", ") + *firstName;
    return line;
}

std::optional<QString> HomeGreeting::firstName(const Account& account)
{
    // Skipping empty parts makes a run of spaces count as one: "  Ada  Lovelace" gives "Ada".
    const QStringList words = trimBlanks(account.fullName).split(u' ', Qt::SkipEmptyParts);
    if (!words.isEmpty() && !words.first().isEmpty())
        return words.first();
    const QString login = trimBlanks(account.loginName);
    if (login.isEmpty())
        return std::nullopt;
    return login;
}

HomeGreeting::Account HomeGreeting::currentAccount()
{
    Account account;
    // getpwuid returns storage that a later call may overwrite, so the fields are copied into
    // strings here and the pointer is not kept.
    const passwd* entry = getpwuid(getuid());
    if (!entry)
        return account;
    if (entry->pw_gecos) {
        const QString gecos = QString::fromLocal8Bit(entry->pw_gecos);
        account.fullName = gecos.section(u',', 0, 0);
    }
    if (entry->pw_name)
        account.loginName = QString::fromLocal8Bit(entry->pw_name);
    return account;
}

HomeGreeting::HomeGreeting(const Clock& clock, std::function<Account()> account, QWidget* parent)
    : QWidget(parent), m_clock(clock), m_account(std::move(account))
{
    QFont title = ui::QMTypography::font(ui::QMType::screenTitle);
    title.setLetterSpacing(QFont::AbsoluteSpacing, -0.4);
    m_line = new ui::TokenLabel(QString(), title, ui::QMColor::ink, this);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    column->addWidget(m_line);
    column->addWidget(
        new ui::TokenLabel(kSubline, ui::QMTypography::font(ui::QMType::body), ui::QMColor::inkSecondary, this));
    refresh();
}

QString HomeGreeting::greeting() const
{
    const int hour = m_clock.now().toDateTime().toLocalTime().time().hour();
    // An empty account source stands for an account without names, which leaves the greeting
    // without one.
    return greetingLine(hour, firstName(m_account ? m_account() : Account{}));
}

void HomeGreeting::setAccountSource(std::function<Account()> account)
{
    m_account = std::move(account);
    refresh();
}

void HomeGreeting::refresh()
{
    const QString line = greeting();
    m_line->setText(line);
    setAccessibleName(line + QStringLiteral(", ") + kSubline);
}

void HomeGreeting::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    refresh();
}

} // namespace quillmar::shell

#include "moc_HomeGreeting.cpp"
