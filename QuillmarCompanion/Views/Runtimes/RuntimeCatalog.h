#pragma once
// The Runtime Catalog of the Runtimes panel: the nine agent runtimes a worker can start with
// here, each ready when it needs no program or when discovery found its program, and the card
// that draws one entry with its status, its program's version and path, and its start button.
// The catalogue is built afresh from the discovery results each time it is drawn.
//
// Paths, versions and install hints are shown as plain text, never as markup; a long path is
// cut in the middle with the whole path as its tooltip. Main thread only.

#include "QuillmarCompanion/Runtime/Ports/StartupPorts.h"

#include "adapters/Framework/DiscoveredAgent.h"
#include "models/Workers/AgentProvider.h"

#include <QList>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QAbstractButton;
class QLabel;

namespace quillmar::runtime {
class RuntimesPanelSources;
} // namespace quillmar::runtime

namespace quillmar::ui {
class ElidedLabel;
class QMEnvironment;
} // namespace quillmar::ui

namespace quillmar::runtimeviews {



struct CatalogEntry {
    enum class Kind { gated, always };

    QString id;
    QString name;
    QString symbol;
    QString tagline;
    Kind kind = Kind::always;
    // For a gated entry: what discovery found (none: not found) and how to install it.
    std::optional<adapters::DiscoveredAgent> agent;
    QString hint;
    std::function<void()> start;
    bool beta = false;

    [[nodiscard]] bool isReady() const { return kind == Kind::always || agent.has_value(); }
};

// The address of the Grok vendor's install script, as the Grok hint names it.
inline constexpr QStringView kGrokInstallScript = u"https://x.ai/cli/install.sh";

// What a card's start does: open the general sheet for a provider, or for an agent option id.
struct CatalogActions {
    std::function<void(AgentProvider)> forProvider;
    std::function<void(const QString&)> forOption;
};

// The nine entries in catalogue order, with the current discovery results.
[[nodiscard]] QList<CatalogEntry> runtimeCatalogue(const runtime::RuntimesPanelSources& sources, const CatalogActions& actions);
[[nodiscard]] qsizetype readyCount(const QList<CatalogEntry>& entries);
// "3 of 9 ready on this computer".
[[nodiscard]] QString catalogueSubtitle(const QList<CatalogEntry>& entries);

class RuntimeCard final : public QWidget {
    Q_OBJECT
public:
    RuntimeCard(ui::QMEnvironment& environment, CatalogEntry entry, QWidget* parent = nullptr);

    [[nodiscard]] const CatalogEntry& entry() const { return m_entry; }
    [[nodiscard]] bool isHovering() const { return m_hovering; }

    // Parts, for tests.
    [[nodiscard]] QLabel* statusLabel() const { return m_status; }
    [[nodiscard]] QWidget* betaChip() const { return m_beta; }
    // The detail line's texts, top to bottom: the bundled line, the version and path, or the hint.
    [[nodiscard]] QStringList detailTexts() const;
    // None unless the agent was found.
    [[nodiscard]] ui::ElidedLabel* pathLabel() const { return m_path; }
    [[nodiscard]] QAbstractButton* startButton() const { return m_start; }

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    CatalogEntry m_entry;
    bool m_hovering = false;
    QLabel* m_status = nullptr;
    QWidget* m_beta = nullptr;
    QList<QLabel*> m_details;
    ui::ElidedLabel* m_path = nullptr;
    QAbstractButton* m_start = nullptr;
    QWidget* m_border = nullptr;
};

} // namespace quillmar::runtimeviews
