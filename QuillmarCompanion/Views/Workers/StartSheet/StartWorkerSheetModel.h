#pragma once
// The state of the start-a-worker sheet and every rule over it, with no widget: the chosen
// job, agent and placement, the name that follows the suggestion until the user types one of
// their own, the box settings a job and agent pre-fill, the working folder, and the agent key
// the worker will need. The sheet draws it and writes it through the setters; each change
// emits `changed`. Everything about this computer comes from the sources.
//
// The opening (`open`, once) re-detects the engines, resolves the preselected placement,
// chooses the agent, pre-fills, reads the key names and, for pi with an OpenRouter key, the
// catalog's models. A model destroyed while the opening waits runs nothing more.
//
// The launch actions (`startWorker`, `openLiveTerminal`, `openInTerminal`) each check their
// own refusal first; an action that hands its work to the runtime ends the sheet (`finished`),
// and after that, or after `close`, no action runs and no late result shows. A box whose
// package lines are not one package name each is refused, naming the first such line.
//
// Once opened, a box placement whose image is a pack image has that image's state read
// whenever the image or the placement changes (and when the engine picture does): one that is
// not built offers "Build image", which builds it through the runtime's one build per image (a
// second press while it builds does nothing), the footer following the status line meanwhile.
// Main thread only.

#include "QuillmarCompanion/Views/Workers/StartSheet/StartSheetSources.h"

#include "models/Catalog/AgentCatalog.h"
#include "models/Catalog/ModelInfo.h"
#include "models/Catalog/WorkerRecipe.h"
#include "models/Runtime/WorkerPlacement.h"
#include "models/Workers/AgentProvider.h"

#include <qcoro/qcorotask.h>

#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

namespace quillmar::workerviews {

class StartWorkerSheetModel final : public QObject {
    Q_OBJECT
public:
    // What the opener asks for; the agent id wins over the provider.
    struct Preselection {
        std::optional<WorkerPlacement> placement;
        std::optional<AgentProvider> agent;
        std::optional<QString> agentID;
    };

    // The known key variables whose presence in the login shell counts, in this order.
    static const QStringList& knownKeyVariables();
    static constexpr QStringView kDefaultRecipeID = u"general";
    // Said when Start is pressed before the start-up's search has come to the agent's program.
    static constexpr QStringView kStillLooking =
        u"Quillmar is still looking for this agent's program on this computer. Try again in a moment.";
    static constexpr int kMinimumCpus = 1;
    static constexpr int kMaximumCpus = 16;
    // The memory picker's own choices, in gigabytes.
    static const QList<int>& memoryChoices();

    StartWorkerSheetModel(StartSheetSources& sources, Preselection preselection, QObject* parent = nullptr);

    // The opening sequence; a second call does nothing.
    void open();
    [[nodiscard]] bool isOpened() const { return m_opened; }

    // Fields.
    [[nodiscard]] const QString& recipeID() const { return m_recipeID; }
    [[nodiscard]] const QString& agentID() const { return m_agentID; }
    [[nodiscard]] WorkerPlacement placement() const { return m_placement; }
    // What the opener chose before the sheet opened (the placement stands only where its engine does).
    [[nodiscard]] const Preselection& preselection() const { return m_preselection; }
    [[nodiscard]] bool browsingJobs() const { return m_browsingJobs; }
    [[nodiscard]] const QString& name() const { return m_name; }
    [[nodiscard]] const QString& suggestedName() const { return m_suggestedName; }
    [[nodiscard]] const QString& role() const { return m_role; }
    [[nodiscard]] const std::optional<QString>& directory() const { return m_directory; }
    [[nodiscard]] const QString& prompt() const { return m_prompt; }
    [[nodiscard]] bool showingAdvanced() const { return m_showingAdvanced; }
    [[nodiscard]] const QString& image() const { return m_image; }
    [[nodiscard]] const QString& backend() const { return m_backend; }
    [[nodiscard]] int cpus() const { return m_cpus; }
    [[nodiscard]] int memoryGB() const { return m_memoryGB; }
    [[nodiscard]] const QString& pipText() const { return m_pipText; }
    [[nodiscard]] const QString& npmText() const { return m_npmText; }
    [[nodiscard]] const QString& aptText() const { return m_aptText; }
    [[nodiscard]] const QString& command() const { return m_command; }
    [[nodiscard]] const QSet<QString>& savedKeyVars() const { return m_savedKeyVars; }
    [[nodiscard]] const QSet<QString>& shellKeyVars() const { return m_shellKeyVars; }

    // A change of agent after the opening began pre-fills again.
    void setAgentID(const QString& id);
    void setPlacement(WorkerPlacement placement);
    void setBrowsingJobs(bool browsing);
    // A card of the catalogue: the job, its pre-filling, back to the form.
    void chooseRecipe(const QString& id);
    void setName(const QString& name);
    void setRole(const QString& role);
    void setDirectory(std::optional<QString> directory);
    void setPrompt(const QString& prompt);
    void setShowingAdvanced(bool showing);
    void setImage(const QString& image);
    void setBackend(const QString& backend);
    // Kept within 1…16.
    void setCpus(int cpus);
    void setMemoryGB(int gigabytes);
    void setPipText(const QString& text);
    void setNpmText(const QString& text);
    void setAptText(const QString& text);
    void setCommand(const QString& command);

    // Derived, afresh on every read.
    // The recipe of `recipeID`, or the first built-in one.
    [[nodiscard]] WorkerRecipe selectedRecipe() const;
    [[nodiscard]] std::optional<AgentOption> selectedOption() const;
    // The option's runtime, "claude-code" without one.
    [[nodiscard]] QString agentRuntime() const;
    // The option's provider, Claude Code without one.
    [[nodiscard]] AgentProvider agentProvider() const;
    // `backend` trimmed of spaces and tabs; none when that is empty.
    [[nodiscard]] std::optional<QString> trimmedBackend() const;
    [[nodiscard]] bool runtimeHasTerminalGate() const;
    [[nodiscard]] LaunchFacts launchFacts() const;
    [[nodiscard]] QList<PlacementOffer> offers() const;
    // The name of the engine a Docker-family box runs under, as the placement facts have it.
    [[nodiscard]] QString dockerEngineName() const;
    // The sentence for a chosen agent whose program the start-up did not find, or has not come
    // to yet.
    [[nodiscard]] std::optional<QString> agentMissingMessage() const;
    // The memory picker's entries: the four choices, and a pre-filled value outside them.
    [[nodiscard]] QList<int> memoryEntries() const;

    // The key the worker will need, whether it is there.
    [[nodiscard]] std::optional<AgentCredential> requiredCredential() const;
    [[nodiscard]] bool keyReady() const;
    // The credential of the agent family a model or backend name belongs to.
    [[nodiscard]] static std::optional<AgentCredential> credentialForBackend(const QString& name);

    // The sentence of a placement blocker, worded for `placement`.
    // `dockerName`: the engine behind the Docker-family placement ("Docker", "Podman").
    [[nodiscard]] static QString blockerText(PlacementBlocker blocker, WorkerPlacement placement,
                                             const QString& dockerName);
    [[nodiscard]] static QString placementTitle(WorkerPlacement placement, const QString& dockerName);
    [[nodiscard]] static QString placementDescription(WorkerPlacement placement);
    [[nodiscard]] static QString placementSymbol(WorkerPlacement placement);
    // "Desktop" in the home folder when it exists, else the home folder.
    [[nodiscard]] static QString chooserStartFolder();
    // A resolved memory string ("4g") as whole gigabytes; 2 when unreadable.
    [[nodiscard]] static int memoryGigabytes(const QString& memory);

    // The pre-filling from the job and agent.
    void applyRecipeDefaults();

    // Launch state.
    [[nodiscard]] bool launching() const { return m_launching; }
    [[nodiscard]] const std::optional<QString>& failure() const { return m_failure; }
    [[nodiscard]] bool isClosed() const { return m_closed; }
    // The sheet went away: nothing more runs from it, and nothing that ends later shows.
    void close();

    // Refusals. The rule's refusal of the verb; for a box start also a package line that is
    // not one package name.
    [[nodiscard]] std::optional<LaunchRefusal> refusal(WorkerLaunchVerb verb) const;
    [[nodiscard]] std::optional<QString> refusalSentence(WorkerLaunchVerb verb) const;
    [[nodiscard]] QString refusalText(const LaunchRefusal& refusal) const;
    // The sentence for the first package line a box would not install as one package.
    [[nodiscard]] std::optional<QString> packageProblem() const;
    // The footer's message: the failure, else Start Worker's refusal, else none.
    struct FooterLine {
        QString text;
        bool isFailure = false;
    };
    [[nodiscard]] std::optional<FooterLine> footerLine() const;
    // The help text of each launch button.
    [[nodiscard]] QString helpText(WorkerLaunchVerb verb) const;
    [[nodiscard]] bool canLaunch(WorkerLaunchVerb verb) const;
    // The agent's display name, as the refusals and help texts say it.
    [[nodiscard]] QString agentDisplayName() const;

    // The box's recipe: the job with the agent's runtime and backend, the typed image and
    // sizes (the pack's own values kept while they are untouched) and the package lists.
    [[nodiscard]] WorkerRecipe launchRecipe() const;
    enum class PackageManager { apt, pip, npm };
    // The kept lines of a package text: split at every kind of line break, trimmed of spaces
    // and tabs, without empty lines and "#" comments.
    [[nodiscard]] static QStringList packageList(const QString& text);
    // Whether a line is exactly one package of the manager (with its version or arch).
    [[nodiscard]] static bool isPackageName(PackageManager manager, const QString& line);

    // The box's pack image while a box placement runs one, as last read; whether the sheet
    // offers its build (not built, a Dockerfile to build it from, or building now).
    [[nodiscard]] const std::optional<QString>& packImage() const { return m_packImage; }
    [[nodiscard]] runtime::PackImageState packImageState() const { return m_packImageState; }
    [[nodiscard]] bool offersImageBuild() const;
    [[nodiscard]] bool buildingImage() const { return m_buildingImage; }
    // Builds the box's pack image; nothing while it builds or when no build is offered.
    void buildImage();

    // The actions.
    void startWorker();
    void openLiveTerminal();
    void openInTerminal();

    // Computer use.
    [[nodiscard]] bool computerUse() const { return m_computerUse; }
    void setComputerUse(bool on);
    [[nodiscard]] bool computerUseSupported() const;
    [[nodiscard]] bool computerUseAvailable() const;
    [[nodiscard]] std::optional<computeruse::PeekabooHost::Readiness> screenToolReadiness() const;
    // The section came on screen: a probe unless the readiness is known to be ready.
    void computerUseShown();
    // "Check again": a probe whatever the readiness.
    void checkScreenToolAgain();

    // Model (OpenRouter).
    [[nodiscard]] const QString& openRouterModel() const { return m_openRouterModel; }
    void setOpenRouterModel(const QString& id);
    [[nodiscard]] const QList<ModelInfo>& catalogModels() const { return m_catalogModels; }
    [[nodiscard]] bool hasOpenRouterKey() const;
    [[nodiscard]] bool showsModelSection() const;
    // The catalog's text and router models: routers first, then by price percentile (none
    // counting 2.0), ties in catalog order.
    [[nodiscard]] QList<ModelInfo> routableModels() const;
    [[nodiscard]] static QList<ModelInfo> routable(const QList<ModelInfo>& models);
    // Loads the catalog's models once per opening, for pi with an OpenRouter key.
    QCoro::Task<void> loadCatalogModels();

Q_SIGNALS:
    void changed();
    void openingEnded();
    // A launch handed its work on, or a box started: the sheet closes.
    void finished();

private:
    QCoro::Task<void> runOpening();
    QCoro::Task<void> refreshKeyVars();
    QCoro::Task<void> runBoxStart(WorkerRecipe recipe, QString name, std::optional<QString> prompt, bool docker);
    // A terminal start; one refused keeps the sheet open with the runtime's reason.
    QCoro::Task<void> runTerminalStart(runtime::TerminalHost host, std::optional<QString> agentRuntime);
    void failWithStatus(const QString& fallback);
    // Reads the box's pack image again when it or the placement changed since the last read.
    void followPackImage();
    QCoro::Task<void> readPackImage(QString key, QString image, bool docker);
    QCoro::Task<void> runImageBuild(QString image, bool docker);
    void setFailure(std::optional<QString> failure);
    void end();
    template <typename T>
    void assign(T& field, T value);

    StartSheetSources& m_sources;
    Preselection m_preselection;
    bool m_opening = false;
    bool m_opened = false;

    QString m_recipeID = kDefaultRecipeID.toString();
    QString m_agentID = AgentCatalog::defaultID();
    WorkerPlacement m_placement = WorkerPlacement::mac;
    bool m_browsingJobs = false;
    QString m_name;
    QString m_suggestedName;
    QString m_role = QStringLiteral("Engineer");
    std::optional<QString> m_directory;
    QString m_prompt;
    bool m_showingAdvanced = false;
    QString m_image;
    QString m_backend;
    int m_cpus = 2;
    int m_memoryGB = 2;
    QString m_pipText;
    QString m_npmText;
    QString m_aptText;
    QString m_command;
    QSet<QString> m_savedKeyVars;
    QSet<QString> m_shellKeyVars;
    bool m_computerUse = false;
    QString m_openRouterModel;
    QList<ModelInfo> m_catalogModels;
    bool m_launching = false;
    // The box launch under way; cancelled when the sheet closes before it ends.
    async::CancellationSource m_boxLaunch;
    std::optional<QString> m_failure;
    bool m_closed = false;
    // The pack image as last read, with the key ("<engine>|<image>") of that read.
    QString m_packImageKey;
    std::optional<QString> m_packImage;
    runtime::PackImageState m_packImageState = runtime::PackImageState::notPack;
    std::optional<QString> m_packImageNote;
    // The build's progress while it runs, then how it ended.
    std::optional<QString> m_imageLine;
    bool m_buildingImage = false;
};

} // namespace quillmar::workerviews
