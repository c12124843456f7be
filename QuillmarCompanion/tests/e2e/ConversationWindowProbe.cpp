// Run under Xvfb by the conversation window tests: the program's window mode over the runtime it
// starts, driven as a user would. A worker is started from the start-a-worker sheet (Ctrl+N,
// the folder, the agent, the first task, Start Worker); once its turn ended, the Fleet panel's
// row of the worker is clicked and what the window shows is checked:
//
//   answer   the conversation holds the first task, then the model's answer; the inspector
//            shows no task still running once the turn ended.
//   keyless  (claude without a key) the agent's reason is in the conversation and on its failed
//            event, which is not drawn as a finished one; the worker reads Error and its case
//            is not listed under Completed.
//   artifact as answer, with an artifact in the answer: the worker's message shows it as a card,
//            which opens the document in a dialog of its own that Done closes.
//   first    as answer, then the case gets a plan of two steps; the stores are flushed by the
//            clean stop.
//   second   a later start on the same data: the worker of the first run is listed as ended,
//            its conversation is still there, the inspector shows no task, and Sessions lists
//            the one case with its task and its plan.
//   cases    three cases: a first task the model server refuses (its turn fails), a second
//            worker (offered a name of its own) whose answer is still coming when the program
//            stops, and a case made with a queued task that no worker ever took.
//   after    a later start on the data of `cases`: Sessions and Home show the failed case as
//            Attention, the interrupted one and the never-started one as not running, and
//            only the failed one under Running now.
//   asking   the first task's turn asks to run a command the policy asks about; the program
//            stops while its approval waits.
//   asked    a later start on the data of `asking`: the worker is listed as ended, its
//            conversation holds the audit's sentence that the request was not approved, its
//            case reads Ended, and the case's step offers Retry and Skip.
//   trouble  (a model server that is down, refuses the key or limits requests) the expected text is on the
//            worker's roster row within 10 s of the agent first telling of it, and in its
//            conversation and inspector; the worker never reads Working with a Safe chip
//            meanwhile.
//
// Prints one "fact: yes|no" line per check, then stops the host; exits 0 when every check held.
// Each wait has its own deadline.
//
//   quillmar_conversation_window_probe <mode> <folder> claude|codex|pi|acp <first task> <answer or reason>

#include "QuillmarCompanion/StopSignals.h"

#include "WindowProbe.h"
#include "WindowProbes.h"

#include "QuillmarCompanion/Runtime/CompanionRuntime.h"
#include "QuillmarCompanion/Runtime/Fleet/FleetService.h"
#include "QuillmarCompanion/Runtime/Fleet/WorkerDirectory.h"
#include "QuillmarCompanion/Runtime/Stores/RuntimeStores.h"
#include "QuillmarCompanion/Views/App/TrayController.h"
#include "QuillmarCompanion/Views/App/TrayWindow.h"
#include "QuillmarCompanion/Views/Sessions/SessionsPanelView.h"
#include "QuillmarCompanion/Views/Sessions/TaskRow.h"
#include "QuillmarCompanion/Views/Shell/MainWindow.h"
#include "QuillmarCompanion/Views/Shell/Home/HomeCards.h"
#include "QuillmarCompanion/Views/Shell/Home/HomePanelView.h"
#include "QuillmarCompanion/Views/Shell/MainWindowView.h"
#include "QuillmarCompanion/Views/Workers/Conversation/ConversationPane.h"
#include "QuillmarCompanion/Views/Workers/Detail/WorkerDetailPane.h"
#include "QuillmarCompanion/Views/Workers/Fleet/FleetPanelView.h"
#include "QuillmarCompanion/Views/Workers/Fleet/FleetRoster.h"
#include "QuillmarCompanion/Views/Workers/StartSheet/StartWorkerSheet.h"

#include "QuillmarCore/Sessions/SessionManager.h"

#include "QuillmarUI/Artifacts/ArtifactCard.h"
#include "QuillmarUI/Artifacts/ArtifactView.h"
#include "QuillmarUI/Components/PaintedButton.h"
#include "QuillmarUI/Components/ProgressCapsule.h"
#include "QuillmarUI/Workers/EventRow.h"
#include "QuillmarUI/Components/ElidedLabel.h"
#include "QuillmarUI/Workers/QMEventPresentation.h"
#include "QuillmarUI/Tokens/QMColor.h"
#include "QuillmarUI/Workers/WorkerVitalCard.h"

#include "models/Coding/Coding.h"
#include "models/Listening/ScheduleSpeech.h"
#include "models/Sessions/SessionPresentation.h"
#include "models/Foundation/Clock.h"

#include <QAction>
#include <QCoroTask>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

using namespace quillmar;

namespace {
namespace QUILLMAR_UNITY_ID {

using e2e::report;
using e2e::waitFor;

// One message of a conversation cut down to its side and its plain text, so that the checks can
// search by both. A message with another kind of body keeps its place with an empty text.
struct Said {
    bool fromUser = false;
    QString text;
};

// One run of the program in one mode. The first five fields are filled by position from the
// command line, so their order is part of the contract with the factory in
// conversationWindowProbeMain; a field added later belongs after them. drive() picks the path by
// mode, and a helper that finds a needed object missing reports the fact and lets its caller stop
// there.
struct Probe {
    QString mode;
    QString folder;
    QString agent;
    QString prompt;
    // What this holds depends on the run: the model's answer, the agent's reason, the start of a
    // refusal line or the trouble text. In `cases` it is the second worker's first task, and with
    // the agent `box` it is the worker's name.
    QString expected;
    // Starts true and can just turn false, since check() is the one place that writes it and joins
    // the old value with &&.
    bool all = true;

    // report() stands left of && so that it runs, and prints its line, after an earlier check has
    // failed too. With the operands swapped, the first failure would silence the facts that
    // follow.
    void check(const char* fact, bool holds) { all = report(fact, holds) && all; }

    // With QUILLMAR_CONVERSATION_WINDOW_PICTURES set to a folder, the window as it is now, to
    // look at: "<mode>-<what>.png".
    void picture(shell::MainWindow& window, const char* what) const
    {
        // Without the variable nothing is drawn. The result of save() is ignored, so a folder that
        // can't be written costs the pictures and leaves the checks as they were. Mode `answer`
        // with "fleet" gives "answer-fleet.png".
        if (const char* folder = std::getenv("QUILLMAR_CONVERSATION_WINDOW_PICTURES"))
            window.grab().save(QString::fromLocal8Bit(folder) + u'/' + mode + u'-' + QLatin1StringView(what) + u".png");
    }

    // The name the sheet offers for the agent; a box worker's, as it was typed, comes in place
    // of the answer.
    [[nodiscard]] QString workerName() const
    {
        // This must be asked first, because for a box worker `expected` carries the name. Mode
        // `asked` can afford that: its checks look for a fixed sentence and don't compare an
        // answer.
        if (agent == u"box")
            return expected;
        if (agent == u"codex")
            return QStringLiteral("Nova");
        if (agent == u"pi")
            return QStringLiteral("Pi");
        if (agent == u"acp")
            return QStringLiteral("Ada");
        // An agent not named above ends here, claude among them. These names have to equal what
        // the sheet offers, since startFromTheSheet() checks the offer against them and later
        // finds the worker by that name.
        return QStringLiteral("Zedaz");
    }

    // Finds a worker by name, because a run on older data knows the name from its arguments but
    // not the id. The result is a copy taken at this moment: to watch a status change, call it
    // again inside the wait, as the callers do.
    static std::optional<Worker> listed(runtime::CompanionRuntime& hub, const QString& name)
    {
        for (const Worker& worker : hub.directory().workers())
            if (worker.name == name)
                return worker;
        return std::nullopt;
    }

    // Reads the pane's thread in its own order, not the painted widgets, so a long conversation
    // that needs scrolling is covered in full.
    static QList<Said> conversation(const workerviews::ConversationPane& pane)
    {
        QList<Said> said;
        for (const ChatMessage& message : pane.thread()) {
            // get_if gives null when the body isn't text. The message is still appended, with an
            // empty string, so that positions stay those of the thread; checkConversation() relies
            // on this when it looks at the line right after the task.
            const auto* text = std::get_if<ChatMessage::Body::Text>(&message.body.value);
            said.append({message.author.isUser(), text ? text->text : QString()});
        }
        return said;
    }

    // The first line of the given side with this text, or -1. The side counts because an answer
    // may repeat the task word for word. Both texts are trimmed, so a line break at the end of a
    // streamed answer makes no difference.
    static qsizetype indexOf(const QList<Said>& said, bool fromUser, const QString& text)
    {
        for (qsizetype i = 0; i < said.size(); ++i)
            if (said[i].fromUser == fromUser && said[i].text.trimmed() == text.trimmed())
                return i;
        return -1;
    }

    // The first turn of this worker that ended, well or badly; the events are kept oldest first.
    // Callers look at `success` themselves. An empty result means the turn is still going, which
    // makes this fit for polling.
    static std::optional<WorkerEventKind::FinishedTask> finishedTurn(runtime::CompanionRuntime& hub, const WorkerID& worker)
    {
        for (const WorkerEvent& event : hub.fleet().recentEvents())
            if (event.workerID == worker)
                if (const auto* done = event.kind.as<WorkerEventKind::FinishedTask>())
                    return *done;
        return std::nullopt;
    }

    // Ctrl+N, the folder, the agent, the first task and Start Worker; the worker the runtime
    // then lists.
    std::optional<Worker> startFromTheSheet(runtime::CompanionRuntime& hub, shell::MainWindow& window)
    {
        // The usual start: the task from the command line and the name the agent is expected to
        // get. `cases` calls the longer form for its second worker, which has another task and
        // another name.
        return startFromTheSheet(hub, window, prompt, workerName());
    }

    // Drives the sheet through keys and clicks, and reads its model after the steps to see that
    // they took effect. It returns empty when the sheet didn't open or the worker wasn't listed in
    // time; the facts are reported here, so callers just stop.
    std::optional<Worker> startFromTheSheet(runtime::CompanionRuntime& hub, shell::MainWindow& window,
                                            const QString& task, const QString& name)
    {
        // A window shortcut in Qt fires while its window is active, so Ctrl+N sent before this has
        // settled could go nowhere.
        window.activateWindow();
        check("window active", QTest::qWaitForWindowActive(&window, 60000));
        // Answers the folder question in place of a dialog that the probe would have no way to
        // drive. It must be set before the choose button is clicked below.
        window.view()->setStartSheetFolderChooser([this](const QString&) { return std::optional(folder); });
        QTest::keyClick(&window, Qt::Key_N, Qt::ControlModifier);
        // A QPointer, since the sheet may be destroyed once it closes while the waits below still
        // ask about it; it then reads as null instead of dangling.
        QPointer<workerviews::StartWorkerSheet> sheet;
        check("sheet opened by Ctrl+N", waitFor([&] {
                  sheet = window.view()->startSheet();
                  return sheet && sheet->isVisible() && sheet->model().isOpened();
              }, 60000));
        if (!sheet)
            return std::nullopt;
        // The choice is made on the model, and the check after it reads the model back, so an
        // agent that didn't take shows as "no" before anything is started.
        if (sheet->model().agentID() != agent)
            sheet->model().setAgentID(agent);
        check("agent chosen", sheet->model().agentID() == agent);
        // The start-up looks for the agent programs one after another; the sheet may open first.
        check("the agent is found", waitFor([&] { return sheet && !sheet->model().agentMissingMessage(); }, 60000));
        // The name must be the exact one expected, which for a second worker includes its number:
        // with "Zedaz" already listed, `cases` expects "Zedaz 2" here.
        check("the name offered is free", sheet->model().name() == name);
        QTest::mouseClick(sheet->chooseButton(), Qt::LeftButton);
        // The editor is found by its accessible name, as the sheet may hold other text boxes. The
        // text is typed key by key, so it reaches the model the way a user's typing does; if no
        // editor matches, nothing is typed and the next check says so.
        for (QPlainTextEdit* editor : sheet->findChildren<QPlainTextEdit*>())
            if (editor->accessibleName() == u"First task")
                QTest::keyClicks(editor, task);
        check("task typed", sheet->model().prompt() == task);
        QTest::mouseClick(sheet->startWorkerButton(), Qt::LeftButton);
        // Hidden and destroyed both count as closed, because which of the two happens is up to the
        // window.
        check("sheet closed", waitFor([&] { return !sheet || !sheet->isVisible(); }, 60000));
        std::optional<Worker> worker;
        check("runtime lists the worker", waitFor([&] {
                  worker = listed(hub, name);
                  return worker.has_value();
              }, 60000));
        return worker;
    }

    // The Fleet panel with the worker's row clicked.
    QPointer<workerviews::FleetPanelView> pickInFleet(shell::MainWindow& window, const WorkerID& worker)
    {
        // Opened without motion, so that the click below isn't aimed at a row that is still
        // sliding into place.
        window.view()->open(shell::CompanionPanel::fleet, shell::PaneMotion::instant);
        QPointer<workerviews::FleetPanelView> panel;
        check("fleet panel shown", waitFor([&] {
                  // The panel is looked up anew on each pass, since it may not exist yet when the
                  // wait begins. The wait goes on until the worker's row is there as well, because
                  // the row is what gets clicked next.
                  panel = window.findChild<workerviews::FleetPanelView*>();
                  return panel && panel->isVisible() && panel->rosterList() && panel->rosterList()->rowOf(worker);
              }, 60000));
        if (!panel)
            return panel;
        QTest::mouseClick(panel->rosterList()->rowOf(worker), Qt::LeftButton);
        // Compares the id and not just that a conversation is shown: the panel may have had
        // another worker selected before the click.
        check("worker picked", waitFor([&] {
                  return panel && panel->conversation() && panel->conversation()->targetWorker()
                         && panel->conversation()->targetWorker()->id == worker;
              }, 60000));
        return panel;
    }

    // The first task and its answer in the picked worker's conversation, in that order.
    void checkConversation(workerviews::FleetPanelView& panel, int limitMs)
    {
        // Kept outside the wait so that the last reading survives it. The printed lines and the
        // order checks below then speak of the same moment, also when the wait ran out.
        QList<Said> said;
        const bool both = waitFor([&] {
            said = panel.conversation() ? conversation(*panel.conversation()) : QList<Said>{};
            return indexOf(said, true, prompt) >= 0 && indexOf(said, false, expected) >= 0;
        }, limitMs);
        // Printed before the checks, so a failed run shows in its output what the conversation
        // held. std::as_const keeps the loop from detaching the shared list.
        for (const Said& line : std::as_const(said))
            std::printf("  %s: %s\n", line.fromUser ? "you" : "worker", qPrintable(line.text));
        check("conversation shows the first task", indexOf(said, true, prompt) >= 0);
        check("conversation shows the answer", indexOf(said, false, expected) >= 0);
        // `both` is needed because a missing text has index -1. With the answer at 0 and no task,
        // -1 < 0 would hold and report an order that isn't there.
        check("the task comes before its answer", both && indexOf(said, true, prompt) < indexOf(said, false, expected));
        check("no empty-thread hint", panel.conversation() && !panel.conversation()->emptyThread()->isVisible());
        // Typed work runs at once: a first task that names a time is followed by the words saying so.
        if (ScheduleSpeech::looksLikeSchedule(prompt)) {
            // The words are expected on the very next line: with the task at 0 they must be at 1,
            // ahead of the answer. The bounds check below covers a task that is still the last
            // line.
            const qsizetype asked = indexOf(said, true, prompt);
            // A folder variable of its own, apart from the one picture() reads. The file name is
            // fixed and has no mode in it, so a later run with a timed task writes over the
            // picture. The local `folder` hides the worker's folder inside this if.
            if (const QString folder = qEnvironmentVariable("QUILLMAR_PROBE_SCREENSHOTS");
                !folder.isEmpty() && panel.conversation())
                (void)panel.conversation()->grab().save(folder + u"/conversation-timed-task.png");
            check("the conversation says the timed task runs now",
                  asked >= 0 && asked + 1 < said.size() && !said[asked + 1].fromUser
                      && said[asked + 1].text == workerviews::ConversationPane::kRunsNow);
        }
    }

    void checkNoRunningTask(workerviews::FleetPanelView& panel)
    {
        // Polled because the inspector may follow the event that ended the turn a little later. A
        // pane that isn't there yet doesn't count as showing no task.
        check("inspector shows no running task", waitFor([&] {
                  return panel.detailPane() && !panel.detailPane()->currentTask().has_value();
              }, 60000));
    }

    // The button that stands for this case in the panel's list, or null when it has none, so
    // callers test it before they click. The button belongs to the panel.
    static sessionviews::SessionRosterButton* rosterButtonOf(sessionviews::SessionsPanelView& panel,
                                                                    const WorkSessionID& session)
    {
        for (sessionviews::SessionRosterButton* button : panel.rosterButtons())
            if (button->group().id == session)
                return button;
        return nullptr;
    }

    // Searches the groups the panel shows, not the session store, so a case that is stored but not
    // displayed comes back empty. The group is a copy and stays usable when the panel redraws.
    std::optional<SessionGroup> caseOf(sessionviews::SessionsPanelView& panel, const WorkSessionID& session)
    {
        for (const SessionGroup& group : panel.shownGroups())
            if (group.id == session)
                return group;
        return std::nullopt;
    }

    // The result is null when no panel was found in time. A panel that exists but didn't become
    // visible is still returned, with the check reported as "no", so the later facts get printed
    // too.
    QPointer<sessionviews::SessionsPanelView> openSessions(shell::MainWindow& window)
    {
        window.view()->open(shell::CompanionPanel::sessions, shell::PaneMotion::instant);
        QPointer<sessionviews::SessionsPanelView> panel;
        check("sessions panel shown", waitFor([&] {
                  panel = window.findChild<sessionviews::SessionsPanelView*>();
                  return panel && panel->isVisible();
              }, 60000));
        return panel;
    }

    // The modes that read an earlier run's data branch off first, because starting a worker would
    // change that data. `cases` also goes early, as it starts two workers of its own. The rest
    // share one start from the sheet and split by how far the turn is expected to get; a mode
    // without a branch ends in the checks for a good answer.
    void drive(runtime::CompanionRuntime& hub, app::WindowHost& windows)
    {
        shell::MainWindow* window = e2e::shownMainWindow(windows);
        check("window shown", window != nullptr);
        if (!window)
            return;
        if (mode == u"second") {
            driveAfterRestart(hub, *window);
            return;
        }
        if (mode == u"cases") {
            driveCases(hub, *window);
            return;
        }
        if (mode == u"after") {
            driveAfterCases(hub, *window);
            driveTrayAfterCases(windows);
            return;
        }
        if (mode == u"asked") {
            driveAfterAsking(hub, *window);
            return;
        }
        const std::optional<Worker> worker = startFromTheSheet(hub, *window);
        if (!worker)
            return;
        // Taken before the wait for the end of the turn: an agent that keeps retrying a troubled
        // server may not end it for a long time, and what counts here is what the window shows
        // meanwhile.
        if (mode == u"trouble") {
            driveTrouble(hub, *window, worker->id);
            return;
        }
        // Also ahead of the wait for the end, since this turn stands still until somebody decides.
        // Nothing here answers the request, so it is still open when the host stops.
        if (mode == u"asking") {
            check("the approval waits", waitFor([&] {
                      const std::optional<Worker> record = listed(hub, worker->name);
                      return record && record->status == WorkerStatus::waitingApproval;
                  }, 90000));
            // The stop comes with the request waiting, once the store holds it as pending.
            check("the waiting request is on disk", waitFor([&] {
                      // The status above comes from the worker directory in memory, while the next
                      // run reads the store, so both are awaited. The store is asked for on each
                      // pass as it may be null, and QCoro::waitFor spins an event loop until the
                      // query is done.
                      const auto store = hub.stores().store();
                      return store && !QCoro::waitFor(store->pendingApprovals()).isEmpty();
                  }, 30000));
            return;
        }
        std::optional<WorkerEventKind::FinishedTask> finished;
        check("turn finished", waitFor([&] {
                  finished = finishedTurn(hub, worker->id);
                  return finished.has_value();
              }, 90000));
        // The branches below dereference the finished turn, so without one the run ends here, with
        // the failed check already printed.
        if (!finished)
            return;
        const QPointer<workerviews::FleetPanelView> fleet = pickInFleet(*window, worker->id);
        if (!fleet)
            return;
        // This mode and `refused` leave before the success check: the keyless turn has to have
        // failed, and the refused one is judged by its conversation and its case, not by the
        // turn's result.
        if (mode == u"keyless") {
            driveKeyless(hub, *window, *fleet, worker->id, *finished);
            return;
        }
        if (mode == u"refused") {
            driveRefused(hub, *window, *fleet);
            return;
        }
        check("turn succeeded", finished->success);
        checkConversation(*fleet, 20000);
        checkNoRunningTask(*fleet);
        picture(*window, "fleet");
        if (mode == u"artifact")
            openTheArtifact(*window, *fleet);
        // Done after the conversation checks and last in the run, so the plan is in place when the
        // host stops and the run `second` finds it.
        if (mode == u"first")
            planTheCase(hub, worker->id);
    }

    // The answer's artifact as its card in the conversation, opened and closed as a user would.
    void openTheArtifact(shell::MainWindow& window, workerviews::FleetPanelView& fleet)
    {
        // The expected answer is split by the same kind of parser type the UI library offers,
        // which gives the title to look for without a further argument on the command line.
        const auto artifacts = ui::ChatContentParser::parse(expected);
        const auto tagged = std::find_if(artifacts.cbegin(), artifacts.cend(), [](const ui::ChatSegment& segment) {
            return segment.kind == ui::ChatSegment::Kind::artifact;
        });
        // An answer without an artifact is an error in the test's input. It is reported at once
        // instead of waiting a minute for a card that can't come.
        if (tagged == artifacts.cend()) {
            check("the answer holds an artifact", false);
            return;
        }
        const QString title = tagged->artifact.title;
        QPointer<ui::ArtifactCard> card;
        // The title and the visibility both have to match, so a card of another artifact, or one
        // still hidden, isn't the one that gets clicked.
        check("the artifact is a card", waitFor([&] {
                  for (ui::ArtifactCard* shown : fleet.findChildren<ui::ArtifactCard*>())
                      if (shown->isVisible() && shown->title() == title)
                          card = shown;
                  return card != nullptr;
              }, 60000));
        if (!card)
            return;
        QTest::mouseClick(card->openButton(), Qt::LeftButton, {}, card->openButton()->rect().center());
        QPointer<ui::ArtifactView> view;
        check("the card opens the document", waitFor([&] {
                  view = window.findChild<ui::ArtifactView*>();
                  return view && view->isVisible();
              }, 60000));
        if (!view)
            return;
        check("the document has the artifact's title", view->titleLabel()->text() == title);
        // The document sits in a dialog of its own, which a grab of the main window doesn't
        // include, so the view's own window is grabbed here.
        if (const char* folder = std::getenv("QUILLMAR_CONVERSATION_WINDOW_PICTURES"))
            view->window()->grab().save(QString::fromLocal8Bit(folder) + u'/' + mode + u"-document.png");
        QTest::mouseClick(view->doneButton(), Qt::LeftButton);
        // findChild also finds hidden widgets, so this holds once the view is really destroyed,
        // not when it is merely out of sight. `view` is therefore not touched after the click.
        check("Done closes the document", waitFor([&] { return window.findChild<ui::ArtifactView*>() == nullptr; }, 60000));
    }

    // Follows one failed turn through the places that tell of it: the conversation, the worker's
    // status, the inspector's events, and the bucket of its case in Sessions.
    void driveKeyless(runtime::CompanionRuntime& hub, shell::MainWindow& window, workerviews::FleetPanelView& fleet,
                      const WorkerID& worker, const WorkerEventKind::FinishedTask& finished)
    {
        check("turn failed", !finished.success);
        QList<Said> said;
        check("conversation shows the reason", waitFor([&] {
                  said = fleet.conversation() ? conversation(*fleet.conversation()) : QList<Said>{};
                  return indexOf(said, false, expected) >= 0;
              }, 60000));
        check("conversation shows the first task", indexOf(said, true, prompt) >= 0);
        // A reason may reach the conversation both as something the agent says and with its failed
        // turn; two equal lines would mean it was shown twice. Only the line is trimmed here, so
        // `expected` has to be given without spaces around it.
        check("the reason is said once", std::count_if(said.cbegin(), said.cend(), [&](const Said& line) {
                                             return line.text.trimmed() == expected;
                                         }) == 1);
        // The directory and the roster row are both asked, because the row draws from its own copy
        // of the worker and may lag behind.
        check("worker reads Error", waitFor([&] {
                  const std::optional<Worker> record = listed(hub, workerName());
                  return record && record->status == WorkerStatus::error && fleet.rosterList()->rowOf(worker)
                         && fleet.rosterList()->rowOf(worker)->entry().worker.status == WorkerStatus::error;
              }, 60000));
        bool shownFailed = false;
        if (workerviews::WorkerDetailPane* detail = fleet.detailPane()) {
            // Looks at the rows the inspector drew. The last one whose title starts with "Failed"
            // decides, and each is printed so the output shows the wording that was compared.
            for (const ui::EventRow* row : detail->eventRows()) {
                if (row->title().startsWith(u"Failed")) {
                    std::printf("  event: %s\n", qPrintable(row->title()));
                    shownFailed = row->title().contains(expected);
                }
            }
        }
        check("the failed event names its reason", shownFailed);
        // The presentation is built from the event itself, because the symbol is easier to ask for
        // here than from the drawn row. Searching for "checkmark" within the name also catches its
        // variants, such as one inside a circle.
        const ui::QMEventPresentation drawn =
            ui::QMEventPresentation::of(WorkerEventKind{finished}, SystemClock::shared().now());
        check("the failed event has no check mark", !drawn.symbol.contains(u"checkmark"));
        picture(window, "fleet");
        const std::optional<Worker> record = listed(hub, workerName());
        const std::optional<WorkSessionID> session = record ? record->sessionID() : std::nullopt;
        check("worker has a case", session.has_value());
        const QPointer<sessionviews::SessionsPanelView> panel = openSessions(window);
        if (!panel || !session)
            return;
        // The shown groups are sorted into the panel's sections and the section holding this case
        // gives the bucket. It stays empty until the case is listed, which is what the wait looks
        // for.
        std::optional<SessionBucket> bucket;
        check("the case is listed", waitFor([&] {
                  for (const sessionviews::SessionsPanelView::Section& section :
                       sessionviews::SessionsPanelView::sections(panel->shownGroups()))
                      for (const SessionGroup& group : section.rows)
                          if (group.id == *session)
                              bucket = section.bucket;
                  return bucket.has_value();
              }, 60000));
        // The test for a value comes first: a case that wasn't listed has no bucket, and its
        // absence must not pass as "not under Completed".
        check("the case is not under Completed", bucket && *bucket != SessionBucket::completed);
        picture(window, "sessions");
    }

    // The case of the worker as the Sessions panel files it, once it is listed.
    std::optional<SessionBucket> bucketOfCase(sessionviews::SessionsPanelView& panel, const WorkSessionID& session)
    {
        // Reports the "listed" fact itself and returns empty if the case didn't turn up in time,
        // so a caller has to test the result before it reads the bucket.
        std::optional<SessionBucket> bucket;
        check("the case is listed", waitFor([&] {
                  for (const sessionviews::SessionsPanelView::Section& section :
                       sessionviews::SessionsPanelView::sections(panel.shownGroups()))
                      for (const SessionGroup& group : section.rows)
                          if (group.id == session)
                              bucket = section.bucket;
                  return bucket.has_value();
              }, 60000));
        return bucket;
    }

    // Judges a turn in which the policy refused a call: the refusal is told after the task, and
    // neither Sessions nor Home may present the case as Completed.
    void driveRefused(runtime::CompanionRuntime& hub, shell::MainWindow& window, workerviews::FleetPanelView& fleet)
    {
        // `expected`: the line's start, the call refused; the rule that refused it follows.
        QList<Said> said;
        // Reads `said` by reference, so it searches the newest reading both in the wait and
        // afterwards. The line must be longer than `expected`: a line that is exactly the expected
        // start names no rule and doesn't count.
        const auto refusal = [&] {
            for (qsizetype i = 0; i < said.size(); ++i)
                if (!said[i].fromUser && said[i].text.startsWith(expected) && said[i].text.size() > expected.size())
                    return i;
            // Spelled as qsizetype so that both return statements give the lambda the same type; a
            // plain -1 is an int and wouldn't compile beside `i`.
            return qsizetype(-1);
        };
        check("conversation shows the policy's refusal", waitFor([&] {
                  said = fleet.conversation() ? conversation(*fleet.conversation()) : QList<Said>{};
                  return refusal() >= 0;
              }, 60000));
        for (const Said& line : said)
            std::printf("  %s: %s\n", line.fromUser ? "user" : "worker", qPrintable(line.text.left(120)));
        const qsizetype task = indexOf(said, true, prompt);
        // A missing task would have index -1, and a refusal at 0 is greater than that, so the
        // task's own index is tested first. A missing refusal is -1 and fails by itself once the
        // task is found.
        check("the refusal comes after the task", task >= 0 && refusal() > task);
        picture(window, "fleet");
        const std::optional<Worker> record = listed(hub, workerName());
        const std::optional<WorkSessionID> session = record ? record->sessionID() : std::nullopt;
        check("worker has a case", session.has_value());
        const QPointer<sessionviews::SessionsPanelView> panel = openSessions(window);
        if (!panel || !session)
            return;
        const std::optional<SessionBucket> bucket = bucketOfCase(*panel, *session);
        // Read for the output alone; the checks go by the bucket. The label tells which state the
        // case was in when a check fails.
        std::optional<SessionActivity> activity;
        for (const SessionGroup& group : panel->shownGroups())
            if (group.id == *session)
                activity = group.activity();
        std::printf("  the case reads: %s\n", activity ? qPrintable(SessionPresentation::label(*activity)) : "-");
        check("the case is not under Completed", bucket && *bucket != SessionBucket::completed);
        picture(window, "sessions");
        // The Sessions pane is closed first so that Home is what the window shows when its cards
        // are read and the picture is taken.
        window.view()->closePane(shell::PaneMotion::instant);
        QStringList running;
        for (const shell::HomeCaseCard* card : window.view()->homeSurface()->caseCards())
            running.append(card->accessibleName());
        std::printf("  running now: %s\n", qPrintable(running.join(u" | ")));
        // This holds for an empty list too: the case may be absent from Home, it just may not
        // stand there as Completed.
        check("Home does not read it Completed",
              std::none_of(running.cbegin(), running.cend(), [](const QString& card) { return card.contains(u"Completed"); }));
        picture(window, "home");
    }

    // The first error event of the worker, when there is one yet.
    // The first error the agent told, or its failed turn where it tries nothing again.
    static std::optional<WorkerEvent> firstError(runtime::CompanionRuntime& hub, const WorkerID& worker)
    {
        // The recent events are kept oldest first.
        for (const WorkerEvent& event : hub.fleet().recentEvents()) {
            if (event.workerID != worker)
                continue;
            // Some agents report an error and try again, others simply end the turn as failed.
            // Whichever comes first counts as the moment the trouble was told, and the ten seconds
            // in driveTrouble() are measured from it.
            const auto* finished = event.kind.as<WorkerEventKind::FinishedTask>();
            if (event.kind.is<WorkerEventKind::Error>() || (finished && !finished->success))
                return event;
        }
        return std::nullopt;
    }

    // The worker is picked before the first error is awaited, so that the time needed to open the
    // panel isn't counted against the row.
    void driveTrouble(runtime::CompanionRuntime& hub, shell::MainWindow& window, const WorkerID& worker)
    {
        const QPointer<workerviews::FleetPanelView> fleet = pickInFleet(window, worker);
        if (!fleet)
            return;
        std::optional<WorkerEvent> told;
        check("the agent tells of it", waitFor([&] {
                  told = firstError(hub, worker);
                  return told.has_value();
              }, 60000));
        if (!told)
            return;
        // The row and its card are looked up on each pass and tested for null, since the roster
        // may replace them when a worker changes.
        const auto rowSays = [&] {
            const workerviews::RosterRow* row = fleet ? fleet->rosterList()->rowOf(worker) : nullptr;
            return row && row->card() && row->card()->statusLabel()->text().contains(expected);
        };
        const bool shown = waitFor(rowSays, 10000);
        // Measured from the event's own timestamp, not from when the probe noticed it, so a slow
        // delivery counts as well. An event stamped 100 with the row right at 110 gives 10 and
        // passes; at 111 it gives 11 and fails. The half second above ten leaves room for the
        // polling.
        const double seconds = double(SystemClock::shared().now().unixSeconds() - told->timestamp.unixSeconds());
        std::printf("  roster row: %s (%.1f s after the first error event)\n",
                    fleet && fleet->rosterList()->rowOf(worker) && fleet->rosterList()->rowOf(worker)->card()
                        ? qPrintable(fleet->rosterList()->rowOf(worker)->card()->statusLabel()->text())
                        : "-",
                    seconds);
        check("the roster row says it within 10 s", shown && seconds <= 10.5);
        // Goes to the output only: the full events of this worker show what the agent really
        // reported when the expected text wasn't found.
        for (const WorkerEvent& event : hub.fleet().recentEvents())
            if (event.workerID == worker)
                std::printf("  event: %s\n", encodeJson(event.kind).constData());
        check("the worker does not read Working", waitFor([&] {
                  const std::optional<Worker> record = listed(hub, workerName());
                  return record && record->status != WorkerStatus::working;
              }, 60000));
        QList<Said> said;
        check("the conversation says it", waitFor([&] {
                  said = fleet && fleet->conversation() ? conversation(*fleet->conversation()) : QList<Said>{};
                  // A search within the line, since the message may put its own words around the
                  // expected text. Lines of the user are left out, so a task that mentions the
                  // trouble doesn't satisfy it.
                  return std::any_of(said.cbegin(), said.cend(),
                                     [&](const Said& line) { return !line.fromUser && line.text.contains(expected); });
              }, 60000));
        // Holds when the inspector has no current task, or when its trouble label carries the
        // expected text. A pane that isn't there is asked for again until the deadline.
        check("the inspector shows no Safe chip", waitFor([&] {
                  workerviews::WorkerDetailPane* detail = fleet ? fleet->detailPane() : nullptr;
                  if (!detail)
                      return false;
                  const auto* trouble = detail->findChild<QLabel*>(QStringLiteral("taskTrouble"));
                  return !detail->currentTask() || (trouble && trouble->text().contains(expected));
              }, 60000));
        // While the trouble stands on the task, its bar is not drawn as work going well.
        workerviews::WorkerDetailPane* detail = fleet ? fleet->detailPane() : nullptr;
        // Both widgets are found by object name and may be missing, for instance when no task is
        // shown. Without a trouble label or a bar there is nothing to contradict, so the check
        // below holds; without the inspector it fails.
        const auto* bar = detail ? detail->findChild<ui::ProgressCapsule*>(QStringLiteral("taskProgress")) : nullptr;
        const auto* trouble = detail ? detail->findChild<QLabel*>(QStringLiteral("taskTrouble")) : nullptr;
        check("the inspector's task bar is not green under the trouble",
              detail && (!trouble || !bar || bar->tint() != ui::QMColor::positive.resolve()));
        picture(window, "fleet");
    }

    // Puts the plan on the case through the session manager of the running host, since no agent
    // makes one in this test. The two steps are what driveAfterRestart() counts in the next run,
    // so the numbers must change together.
    void planTheCase(runtime::CompanionRuntime& hub, const WorkerID& worker)
    {
        const std::shared_ptr<sessions::SessionManager> manager = hub.stores().sessions();
        const std::optional<Worker> record = listed(hub, workerName());
        const std::optional<WorkSessionID> session = record ? record->sessionID() : std::nullopt;
        check("worker has a case", manager && session);
        if (!manager || !session)
            return;
        const Date now = SystemClock::shared().now();
        manager->seedPlannedSteps(*session,
                                  {SessionPlanStep{QStringLiteral("step-1"), QStringLiteral("Read the folder")},
                                   SessionPlanStep{QStringLiteral("step-2"), QStringLiteral("Write the summary")}},
                                  now);
        // Read back from the manager, so a plan that wasn't accepted shows in this run and not
        // first as a loss after the restart.
        const std::optional<WorkSession> planned = manager->session(*session);
        check("the case has its plan", planned && planned->plannedSteps && planned->plannedSteps->size() == 2);
        qsizetype tasks = 0;
        // Tasks are listed for all cases together, hence the filter by session. At least one is
        // expected from the worker's first task; the planned steps are checked apart from it.
        for (const WorkTask& task : manager->allTasks())
            tasks += task.sessionID == *session ? 1 : 0;
        check("the case has its task", tasks >= 1);
        Q_UNUSED(worker);
    }

    // The one thing both runs know about this case: its id is random and isn't passed on, so
    // driveAfterCases() finds it by this name.
    static inline const QString kNeverStarted = QStringLiteral("Never started");

    // Leaves three kinds of unfinished case behind for the run `after`: a failed one, one cut off
    // in the middle of its answer, and one nobody began. The order matters, as the second worker
    // gets its numbered name because the first is still listed.
    void driveCases(runtime::CompanionRuntime& hub, shell::MainWindow& window)
    {
        const std::optional<Worker> failing = startFromTheSheet(hub, window, prompt, workerName());
        if (!failing)
            return;
        std::optional<WorkerEventKind::FinishedTask> finished;
        check("turn finished", waitFor([&] {
                  finished = finishedTurn(hub, failing->id);
                  return finished.has_value();
              }, 90000));
        check("turn failed", finished && !finished->success);
        // The second start is offered a name of its own; its answer is still coming at the stop.
        const std::optional<Worker> working = startFromTheSheet(hub, window, expected, workerName() + u" 2");
        if (!working)
            return;
        // Waits for the start of the work and not for its end. The run goes on to stop the host
        // while the answer is coming, which is what makes this the interrupted case.
        check("the second worker is at work", waitFor([&] {
                  const std::optional<Worker> record = listed(hub, working->name);
                  return record && record->status == WorkerStatus::working;
              }, 60000));
        const std::shared_ptr<sessions::SessionManager> manager = hub.stores().sessions();
        if (!manager)
            return;
        const Date now = SystemClock::shared().now();
        // A random id can't belong to a case that exists, so this call creates one. It goes
        // through the manager and not the sheet, because the sheet would start a worker along with
        // it.
        const WorkSession never = manager->sessionOrCreate(WorkSessionID::random(), kNeverStarted,
                                                           hub.startup().identity().deviceID, std::nullopt, {}, now);
        // The task is stored as queued with no worker started for it. An empty result means the
        // manager didn't create it, and then the next run would have no third case to look at.
        check("a case no worker took", manager
                                           ->createTask(WorkTaskID::random(), never.id, std::nullopt,
                                                        QStringLiteral("Wait for a worker"), std::nullopt, {},
                                                        std::nullopt, WorkTaskStatus::queued, std::nullopt,
                                                        std::nullopt, std::nullopt, now)
                                           .has_value());
        // Stopped once the manager has written the cases.
        check("the cases are on disk", QCoro::waitFor(manager->flushPending()) == 0);
    }

    // Reads back what driveCases() left. The names, the case title and the count of three have to
    // agree with that run, which must have used the same agent and the same data.
    void driveAfterCases(runtime::CompanionRuntime& hub, shell::MainWindow& window)
    {
        const std::optional<Worker> failed = listed(hub, workerName());
        const std::optional<Worker> interrupted = listed(hub, workerName() + u" 2");
        check("both workers are listed", failed && interrupted);
        if (!failed || !interrupted)
            return;
        std::printf("  failed worker: %s, interrupted worker: %s\n", qPrintable(rawValue(failed->status)),
                    qPrintable(rawValue(interrupted->status)));
        // The two workers end differently on purpose: an error is a result and outlives the
        // restart, while a worker cut off at work can't still be working and has to read as ended.
        check("the failed worker still reads Error", failed->status == WorkerStatus::error);
        check("the interrupted worker is listed as ended", interrupted->status == WorkerStatus::offline);
        const QPointer<sessionviews::SessionsPanelView> panel = openSessions(window);
        if (!panel)
            return;
        // Takes a test instead of an id, because two of the cases are known by their worker's
        // session and the third just by its name.
        const auto activityOf = [&](const std::function<bool(const SessionGroup&)>& which) -> std::optional<SessionActivity> {
            for (const SessionGroup& group : panel->shownGroups())
                if (which(group))
                    return group.activity();
            return std::nullopt;
        };
        // The id is copied into the returned test, so it doesn't depend on the worker passed in. A
        // worker without a case matches no group, not the first one that comes along.
        const auto ofWorker = [](const Worker& worker) {
            return [id = worker.sessionID()](const SessionGroup& group) { return id && group.id == *id; };
        };
        std::optional<SessionActivity> failedCase;
        std::optional<SessionActivity> interruptedCase;
        std::optional<SessionActivity> neverCase;
        check("the three cases are listed", waitFor([&] {
                  // All three are read again on each pass, so the values checked below come from
                  // one and the same look at the panel.
                  failedCase = activityOf(ofWorker(*failed));
                  interruptedCase = activityOf(ofWorker(*interrupted));
                  neverCase = activityOf([](const SessionGroup& group) { return group.name == kNeverStarted; });
                  return failedCase && interruptedCase && neverCase;
              }, 60000));
        for (const auto& [what, activity] : {std::pair{"failed", failedCase}, std::pair{"interrupted", interruptedCase},
                                             std::pair{"never started", neverCase}})
            std::printf("  %s case: %s\n", what, activity ? qPrintable(SessionPresentation::label(*activity)) : "-");
        // An empty optional doesn't equal any state, so this fails by itself when the case is
        // missing. The "not running" checks below need their own test for a value, since a missing
        // case would otherwise seem to satisfy them.
        check("the failed case reads Attention", failedCase == SessionActivity::error);
        check("the interrupted case is not running", interruptedCase && *interruptedCase != SessionActivity::running);
        check("the never-started case is not running", neverCase && *neverCase != SessionActivity::running);
        picture(window, "sessions");
        window.view()->closePane(shell::PaneMotion::instant);
        QStringList running;
        for (const shell::HomeCaseCard* card : window.view()->homeSurface()->caseCards())
            running.append(card->accessibleName());
        std::printf("  running now: %s\n", qPrintable(running.join(u" | ")));
        const auto shows = [&](const QString& text) {
            return std::any_of(running.cbegin(), running.cend(), [&](const QString& card) { return card.contains(text); });
        };
        check("Running now shows the failed case as Attention", shows(QStringLiteral("Attention")));
        // Together with the check above this pins down the one card: it reads Attention, and
        // neither the interrupted nor the never-started case has a card beside it.
        check("Running now holds only the failed case", running.size() == 1);
        picture(window, "home");
    }

    // The counterpart of `asking`: no worker is started, so what the window says about the waiting
    // request has to come from stored data and the start-up's handling of it.
    void driveAfterAsking(runtime::CompanionRuntime& hub, shell::MainWindow& window)
    {
        const std::optional<Worker> worker = listed(hub, workerName());
        check("the worker of the last run is listed", worker.has_value());
        if (!worker)
            return;
        check("it is listed as ended", worker->status == WorkerStatus::offline);
        const QPointer<workerviews::FleetPanelView> fleet = pickInFleet(window, worker->id);
        if (!fleet)
            return;
        // The fixed part of the sentence. It begins with a space because what was asked comes
        // before it and varies, so it is searched for within the line. It has to match the
        // program's wording letter for letter.
        static constexpr QStringView kNotApproved =
            u" was waiting for you when Quillmar stopped. It was not approved and nothing was done";
        QList<Said> said;
        check("the conversation says the request was not approved", waitFor([&] {
                  said = fleet->conversation() ? conversation(*fleet->conversation()) : QList<Said>{};
                  return std::any_of(said.cbegin(), said.cend(),
                                     [](const Said& line) { return !line.fromUser && line.text.contains(kNotApproved); });
              }, 60000));
        for (const Said& line : std::as_const(said))
            std::printf("  %s: %s\n", line.fromUser ? "you" : "worker", qPrintable(line.text));
        picture(window, "fleet");
        const std::optional<WorkSessionID> session = worker->sessionID();
        check("worker has a case", session.has_value());
        if (!session)
            return;
        const QPointer<sessionviews::SessionsPanelView> panel = openSessions(window);
        if (!panel)
            return;
        std::optional<SessionGroup> shown;
        check("its case is listed", waitFor([&] {
                  shown = caseOf(*panel, *session);
                  return shown.has_value();
              }, 60000));
        if (!shown)
            return;
        std::printf("  the case reads: %s\n", qPrintable(SessionPresentation::label(shown->activity())));
        // Output alone: the stored tasks of the case with status, worker and error, to compare
        // with what the panel offers when the check for Retry and Skip fails.
        if (const std::shared_ptr<sessions::SessionManager> manager = hub.stores().sessions())
            for (const WorkTask& task : manager->allTasks())
                if (task.sessionID == *session)
                    std::printf("  step %s: %s, %s, by %s, %s\n", qPrintable(task.name), qPrintable(rawValue(task.status)),
                                task.executor ? "an executor" : "no executor",
                                task.workerID ? (task.workerID == worker->id ? "the worker" : "another worker") : "no worker",
                                qPrintable(task.error.value_or(QString())));
        check("the case reads Ended", SessionPresentation::label(shown->activity()) == u"Ended");
        // Selects the case, so that the panel shows its steps; the rows searched below belong to
        // the opened case.
        if (sessionviews::SessionRosterButton* button = rosterButtonOf(*panel, *session))
            QTest::mouseClick(button, Qt::LeftButton);
        QStringList offered;
        check("its step offers Retry and Skip", waitFor([&] {
                  // Emptied on each pass, so buttons of an earlier drawing don't add up with the
                  // current ones. The rows are then narrowed to visible ones of this case, as the
                  // panel may hold rows of others.
                  offered.clear();
                  for (const sessionviews::TaskRow* row : panel->findChildren<sessionviews::TaskRow*>()) {
                      if (row->task().sessionID != *session || !row->isVisible())
                          continue;
                      for (const QPushButton* button : row->buttons())
                          offered.append(button->text());
                  }
                  return offered.contains(QStringLiteral("Retry")) && offered.contains(QStringLiteral("Skip"));
              }, 60000));
        std::printf("  the step offers: %s\n", qPrintable(offered.join(u", ")));
        picture(window, "sessions");
    }

    // The tray counts what runs as Home does: the failed worker, not the ended one.
    void driveTrayAfterCases(app::WindowHost& windows)
    {
        app::TrayController& tray = windows.tray();
        // Opens the tray's window; the same call at the end closes it again, so the two have to
        // stay paired.
        tray.toggleWindow();
        app::MenuContent* content = tray.window();
        check("the tray window opens", waitFor([&] { return content->isVisible(); }, 60000));
        const QString header = content->workersHeader()->accessibleName();
        QStringList rows;
        for (const app::WorkerRow* row : content->findChildren<app::WorkerRow*>())
            rows.append(row->accessibleName());
        std::printf("  tray: %s, rows: %s\n", qPrintable(header), qPrintable(rows.join(u" | ")));
        // The header and the rows are compared separately, so a right number above a wrong list is
        // noticed. Of the two workers known from `cases`, one reads Error and one is offline,
        // which gives "Workers (1)" and one row.
        check("the tray counts only the failed worker", header == u"Workers (1)" && rows.size() == 1);
        // The menu is a second place that shows the count, with entries of its own, so it is
        // checked apart from the window.
        QStringList entries;
        for (const QAction* action : tray.menu()->actions())
            entries.append(action->text());
        check("the tray's menu counts only the failed worker", entries.contains(QStringLiteral("Workers (1)")));
        // picture() takes the main window, and the tray's content is a different widget, so it is
        // saved here under the same naming: mode `after` gives "after-tray.png".
        if (const char* folder = std::getenv("QUILLMAR_CONVERSATION_WINDOW_PICTURES"))
            content->grab().save(QString::fromLocal8Bit(folder) + u'/' + mode + u"-tray.png");
        tray.toggleWindow();
    }

    // The counterpart of `first`. No worker is started and no model is asked on this path, so the
    // conversation, the case, the task and the plan must all come from what the earlier run
    // stored.
    void driveAfterRestart(runtime::CompanionRuntime& hub, shell::MainWindow& window)
    {
        const std::optional<Worker> worker = listed(hub, workerName());
        check("the worker of the last run is listed", worker.has_value());
        if (!worker)
            return;
        check("it is listed as ended", worker->status == WorkerStatus::offline);
        const QPointer<workerviews::FleetPanelView> fleet = pickInFleet(window, worker->id);
        if (!fleet)
            return;
        // The directory was checked above; this looks at the copy the roster row draws from, which
        // is what a user sees.
        check("its row reads as ended",
              fleet->rosterList()->rowOf(worker->id)
                  && fleet->rosterList()->rowOf(worker->id)->entry().worker.status == WorkerStatus::offline);
        // Half the time the live run gets, since here the texts just have to be loaded and not
        // produced by an agent.
        checkConversation(*fleet, 10000);
        checkNoRunningTask(*fleet);
        picture(window, "fleet");
        const std::optional<WorkSessionID> session = worker->sessionID();
        check("worker has a case", session.has_value());
        const QPointer<sessionviews::SessionsPanelView> panel = openSessions(window);
        if (!panel || !session)
            return;
        std::optional<SessionGroup> shown;
        check("its case is listed", waitFor([&] {
                  shown = caseOf(*panel, *session);
                  return shown.has_value();
              }, 60000));
        std::printf("  cases: %lld\n", static_cast<long long>(panel->shownGroups().size()));
        // The run `first` made a single worker with a single case. A second group would mean that
        // the restart opened a new case instead of taking up the old one.
        check("no second case for it", panel->shownGroups().size() == 1);
        check("the case keeps its task", shown && shown->taskCount >= 1);
        // Two steps, as seeded by planTheCase(). The manifest and its plan are both optional, so
        // each is tested before the size is read.
        check("the case keeps its plan", shown && shown->manifest && shown->manifest->plannedSteps
                                             && shown->manifest->plannedSteps->size() == 2);
        check("the case is not running", shown && shown->activity() != SessionActivity::running);
        if (rosterButtonOf(*panel, *session))
            QTest::mouseClick(rosterButtonOf(*panel, *session), Qt::LeftButton);
        // Gives the event loop time to draw the opened case before the picture. No check depends
        // on it, so the fixed time can't turn a fact into "no".
        QTest::qWait(300);
        picture(window, "sessions");
    }
};

} // namespace QUILLMAR_UNITY_ID
} // namespace

int quillmar::e2e::conversationWindowProbeMain(int argc, char** argv)
{
    using QUILLMAR_UNITY_ID::Probe;
    // The five arguments arrive in the order of the usage text: mode, folder, agent, first task,
    // and the answer, reason or name. The factory hands them to Probe by position, so the usage
    // text, this line and the order of Probe's fields have to change together.
    return e2e::probeMain<Probe>(
        argc, argv, 5,
        "usage: quillmar_conversation_window_probe answer|artifact|keyless|first|second|cases|after|asking|asked|trouble "
        "<folder> "
        "claude|codex|pi|acp "
        "<first task> "
        "<answer>\n"
        "       quillmar_conversation_window_probe asked <folder> box <first task> <worker name>\n",
        [](const QStringList& given) { return Probe{given[0], given[1], given[2], given[3], given[4]}; });
}
