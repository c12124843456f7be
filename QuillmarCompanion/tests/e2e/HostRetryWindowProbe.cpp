// Run under Xvfb by the host Retry window test: the program's window mode over the runtime it
// starts, after a run that ended without its stop left a case moved to a runtime host cut off
// (its worker's box running on there, its tunnel gone, the step it was taking failed). The
// probe opens Sessions from the rail and picks the case; its header reads "Cut off from <host>
// — …" with Retry beside it once the step reads cut off, and the chat holds the user's first
// message. Retry is
// pressed from the keyboard: the header says the worker is being started there again, the
// sentence holding the focus; then the case reads "Running · runs on <host>", the step's
// answer comes into the chat, and the next message typed into the chat's composer is answered
// too, the chat still opening with its first line. The screen is photographed cut off,
// while Retry works, running and at the end. Prints one "fact: yes|no" line per check, then
// stops the program; exits 0 when every check held. Each wait has its own deadline.
//
//   quillmar_host_retry_window_probe <case id> <host name> <screenshot folder> <first message>
//                                    <step's answer> <next message> <next answer>

#include "WindowProbe.h"
#include "WindowProbes.h"

#include "QuillmarCompanion/Runtime/CompanionRuntime.h"
#include "QuillmarCompanion/Runtime/Hub/SessionsSurface.h"
#include "QuillmarCompanion/Views/Sessions/SessionActionsMenu.h"
#include "QuillmarCompanion/Views/Sessions/SessionStreams.h"
#include "QuillmarCompanion/Views/Sessions/SessionsPanelView.h"
#include "QuillmarCompanion/Views/Shell/MainWindow.h"
#include "QuillmarCompanion/Views/Workers/Conversation/ConversationPane.h"

#include "QuillmarUI/Components/ElidedLabel.h"
#include "QuillmarUI/Panels/TokenWidgets.h"

#include <QApplication>
#include <QDir>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QToolButton>
#include <QUuid>

#include <algorithm>
#include <cstdio>
#include <optional>

using namespace quillmar;
using namespace Qt::StringLiterals;

namespace {
namespace QUILLMAR_UNITY_ID {

using e2e::report;
using e2e::waitFor;

struct Probe {
    QString caseID;
    QString hostName;
    QString shots;
    QString first;
    QString stepAnswer;
    QString next;
    QString nextAnswer;
    bool all = true;

    void check(const char* fact, bool holds) { all = report(fact, holds) && all; }

    void photograph(const QString& name)
    {
        QApplication::processEvents();
        QScreen* screen = QApplication::primaryScreen();
        check(qPrintable(u"screenshot "_s + name + u" saved"_s),
              screen && screen->grabWindow(0).save(QDir(shots).filePath(name)));
    }

    sessionviews::SessionRosterButton* rowOf(const sessionviews::SessionsPanelView& panel) const
    {
        for (sessionviews::SessionRosterButton* button : panel.rosterButtons())
            if (button->group().id.description() == caseID)
                return button;
        return nullptr;
    }

    static workerviews::ConversationPane* chat(const sessionviews::SessionsPanelView& panel)
    {
        return panel.streams() ? qobject_cast<workerviews::ConversationPane*>(panel.streams()->pane()) : nullptr;
    }

    // The chat's texts as shown, oldest first.
    static QStringList chatTexts(const sessionviews::SessionsPanelView& panel)
    {
        QStringList out;
        if (workerviews::ConversationPane* pane = chat(panel))
            for (const ChatMessage& message : pane->thread())
                if (const auto* text = std::get_if<ChatMessage::Body::Text>(&message.body.value))
                    out.append(text->text.trimmed());
        return out;
    }

    // The chat holds the user's first message; the move's brief may have been answered before
    // it, so the line the chat opens with is whichever came first.
    bool holdsFirst(const sessionviews::SessionsPanelView& panel) const
    {
        workerviews::ConversationPane* pane = chat(panel);
        if (!pane)
            return false;
        const QList<ChatMessage> thread = pane->thread();
        return std::any_of(thread.begin(), thread.end(), [&](const ChatMessage& message) {
            const auto* text = std::get_if<ChatMessage::Body::Text>(&message.body.value);
            return message.author.isUser() && text && text->text.trimmed() == first.trimmed();
        });
    }

    // The id of the chat's first line; none while the chat shows nothing.
    std::optional<QUuid> openingLine(const sessionviews::SessionsPanelView& panel) const
    {
        workerviews::ConversationPane* pane = chat(panel);
        if (!pane || pane->thread().isEmpty())
            return std::nullopt;
        return pane->thread().first().id;
    }

    // The case's steps as the runtime lists them, for the log.
    void printSteps(runtime::SessionsSurface& sessions, const char* when) const
    {
        for (const WorkTask& task : sessions.workTasks())
            if (task.sessionID.description() == caseID)
                std::printf("step %s: %s, %s%s\n", when, qPrintable(task.name), qPrintable(rawValue(task.status)),
                            qPrintable(task.error ? u" \u2014 "_s + *task.error : QString()));
    }

    void drive(runtime::CompanionRuntime& hub, app::WindowHost& windows)
    {
        shell::MainWindow* window = e2e::shownMainWindow(windows);
        check("window shown", window != nullptr);
        if (!window)
            return;
        window->activateWindow();
        (void)QTest::qWaitForWindowActive(window, 10000);
        QPointer<sessionviews::SessionsPanelView> panel =
            e2e::openFromRail<sessionviews::SessionsPanelView>(*window, shell::CompanionPanel::sessions);
        check("sessions panel shown", panel != nullptr);
        if (!panel)
            return;
        sessionviews::SessionRosterButton* row = nullptr;
        check("the case is listed", waitFor([&] { return (row = rowOf(*panel)) != nullptr; }, 60000));
        if (!row)
            return;
        QTest::mouseClick(row, Qt::LeftButton);
        check("the case is picked", panel->shownGroup() && panel->shownGroup()->id.description() == caseID);
        sessionviews::SessionDetailHeader* header = panel->header();
        if (!header)
            return;

        // Cut off, with Retry in the case's own header, where the window shows it.
        const QString cutOff = u"Cut off from "_s + hostName + u" \u2014 "_s;
        check("the case reads cut off from the host", waitFor([&] {
                  return header->activityLabel()->text().startsWith(cutOff);
              }, 60000));
        std::printf("header: %s\n", qPrintable(header->activityLabel()->text()));
        // The step its worker was taking failed as cut off, as its row in the plan says.
        runtime::SessionsSurface* sessions = runtime::sessionsSurface(hub, panel);
        check("the step it was taking reads cut off", waitFor([&] {
                  for (const WorkTask& task : sessions->workTasks())
                      if (task.sessionID.description() == caseID && task.status == WorkTaskStatus::failed
                          && task.error && task.error->startsWith(u"Cut off from "_s + hostName))
                          return true;
                  return false;
              }, 60000));
        printSteps(*sessions, "before retry");
        QPushButton* retry = header->retryButton();
        check("the header offers Retry where the window shows it", waitFor([&] {
                  return retry->isVisible() && retry->isEnabled() && retry->text() == u"Retry"
                         && window->rect().contains(QRect(retry->mapTo(window, QPoint(0, 0)), retry->size()));
              }, 60000));
        check("the chat holds the first message", waitFor([&] { return holdsFirst(*panel); }, 60000));
        const std::optional<QUuid> opening = openingLine(*panel);
        photograph(u"host-retry-cut-off.png"_s);

        // Pressed from the keyboard: a sentence while it works, holding the focus.
        retry->setFocus(Qt::TabFocusReason);
        check("retry takes the keyboard focus", retry->hasFocus());
        QTest::keyClick(retry, Qt::Key_Space);
        check("retry says its worker is being started there again",
              header->retry() == sessionviews::SessionDetailHeader::Retry::working && !retry->isEnabled()
                  && header->retryLine()->isVisible()
                  && header->retryLine()->text()
                         == sessionviews::SessionDetailHeader::retryingLine(hostName)
                  && header->retryLine()->hasFocus());
        photograph(u"host-retry-starting.png"_s);

        // Running there again, the step's answer in the chat.
        bool runningSeen = false;
        const bool answered = waitFor([&] {
            if (!runningSeen && header->activityLabel()->text() == u"Running"
                && header->solutionLabel()->text() == u"\u00B7 runs on "_s + hostName) {
                runningSeen = true;
                photograph(u"host-retry-running.png"_s);
            }
            return runningSeen && chatTexts(*panel).contains(stepAnswer.trimmed());
        }, 200000);
        std::printf("header: %s %s\n", qPrintable(header->activityLabel()->text()),
                    qPrintable(header->solutionLabel()->text()));
        check("the case reads running on the host again", runningSeen);
        check("the step's answer is in the chat", answered);
        check("retry and its sentence are gone", !retry->isVisible() && !header->retryLine()->isVisible());
        const QWidget* focused = QApplication::focusWidget();
        std::printf("focus: %s %s\n", focused ? focused->metaObject()->className() : "none",
                    focused ? qPrintable(focused->objectName()) : "");
        check("the focus is on the case's actions, not the pane's close button", header->actionsButton()->hasFocus());

        // The next message, typed into the chat, is answered through the new tunnel.
        workerviews::ConversationPane* pane = chat(*panel);
        check("the chat's composer is there", pane && pane->composer() && pane->composer()->isEnabled());
        if (!pane)
            return;
        pane->composer()->setFocus(Qt::OtherFocusReason);
        QTest::keyClicks(pane->composer(), next);
        QTest::keyClick(pane->composer(), Qt::Key_Return);
        check("the next message is answered",
              waitFor([&] { return chatTexts(*panel).contains(nextAnswer.trimmed()); }, 150000));
        for (const QString& line : chatTexts(*panel))
            std::printf("  chat: %s\n", qPrintable(line));
        printSteps(*sessions, "at the end");
        check("the chat still opens with its first line and holds the first message",
              opening && openingLine(*panel) == opening && holdsFirst(*panel));
        check("the case no longer reads cut off", !header->activityLabel()->text().startsWith(cutOff));
        photograph(u"host-retry-answered.png"_s);
    }
};

} // namespace QUILLMAR_UNITY_ID
} // namespace

int quillmar::e2e::hostRetryWindowProbeMain(int argc, char** argv)
{
    using QUILLMAR_UNITY_ID::Probe;
    return e2e::probeMain<Probe>(
        argc, argv, 7,
        "usage: quillmar_host_retry_window_probe <case id> <host name> <screenshot folder> <first message> "
        "<step's answer> <next message> <next answer>\n",
        [](const QStringList& given) {
            return Probe{given[0], given[1], given[2], given[3], given[4], given[5], given[6]};
        });
}
