#pragma once
// The "Skill packs" card: installs public git repositories of SKILL.md files through the
// skill-pack centre, offers the recommended packs not yet installed, lists the installed ones
// (newest import first) with their update, staging and removal, and reports each install or
// update in one line. The card holds no import logic and keeps no copy of the packs: every
// redraw lists them from the centre again.
//
// Addresses, refs, pack ids and failure texts come from outside: they are shown as plain
// characters. Thread: main thread only.

#include "QuillmarCompanion/Views/Settings/KeptTasks.h"

#include "models/Skills/SkillPack.h"

#include <qcoro/qcorotask.h>

#include <QPointer>
#include <QSet>
#include <QWidget>

#include <exception>
#include <memory>
#include <optional>
#include <vector>

class QLineEdit;
class QProgressBar;
class QVBoxLayout;

namespace quillmar::runtime {
class ISkillPackCenter;
} // namespace quillmar::runtime

namespace quillmar::settingsviews {

class TextButton;

class SkillPacksCard final : public QWidget {
    Q_OBJECT
public:
    explicit SkillPacksCard(std::shared_ptr<runtime::ISkillPackCenter> centre, QWidget* parent = nullptr);
    ~SkillPacksCard() override;

    // The sentence for a failed import: a `SkillPackError`'s own (the centre without a pack
    // service says so in one), or "Couldn't install this pack." for anything else.
    [[nodiscard]] static QString failureMessage(std::exception_ptr failure);
    [[nodiscard]] static QString importSummary(const SkillPackManifest& manifest);
    // "<n> skill(s)", the ref, the first 7 characters of the commit and "off", joined by " · ".
    [[nodiscard]] static QString packDetails(const SkillPackManifest& manifest);
    // "Skipped: <n> malformed, <n> name already taken, <n> marked private"; none without one.
    [[nodiscard]] static std::optional<QString> skippedNote(const SkillPackManifest& manifest);
    // The installed packs, newest import first (a pack never imported last), ties in the
    // centre's order.
    [[nodiscard]] static QList<SkillPackManifest> installedPacks(const runtime::ISkillPackCenter& centre);
    // The recommended packs whose id no installed pack has.
    [[nodiscard]] static QList<RecommendedSkillPack> recommendedPacks(const QList<SkillPackManifest>& installed);

    [[nodiscard]] bool installing() const { return m_installing; }
    [[nodiscard]] const std::optional<QString>& failure() const { return m_failure; }
    [[nodiscard]] const std::optional<SkillPackManifest>& lastImport() const { return m_lastImport; }
    [[nodiscard]] const QSet<QString>& packsWithUpdate() const { return m_packWithUpdate; }
    [[nodiscard]] int revision() const { return m_revision; }
    [[nodiscard]] bool isCheckingUpdates() const { return m_checks > 0; }
    [[nodiscard]] QLineEdit* urlField() const { return m_url; }
    [[nodiscard]] QLineEdit* refField() const { return m_ref; }

    void install();
    void installRecommended(const RecommendedSkillPack& pack);
    void update(const SkillPackManifest& manifest);
    void setStaged(const SkillPackManifest& manifest, bool staged);
    void remove(const SkillPackManifest& manifest);

Q_SIGNALS:
    void changed();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void redraw();
    void drawForm();
    void holdFocus();
    void returnFocus(const std::optional<SkillPackManifest>& imported);
    QWidget* packEntry(const SkillPackManifest& manifest);
    QWidget* recommendedRow(const RecommendedSkillPack& pack);
    void restartUpdateCheck(const QList<SkillPackManifest>& installed);
    QCoro::Task<void> runImport(QPointer<SkillPacksCard> self, QString url, QString ref, bool fromForm);
    QCoro::Task<void> refreshUpdates(QPointer<SkillPacksCard> self, std::optional<int> generation);

    std::shared_ptr<runtime::ISkillPackCenter> m_centre;
    bool m_installing = false;
    std::optional<QString> m_failure;
    std::optional<SkillPackManifest> m_lastImport;
    int m_revision = 0;
    QSet<QString> m_packWithUpdate;
    // The installed ids the last update check was started for, and its generation.
    std::optional<QString> m_updateKey;
    int m_updateGeneration = 0;
    int m_checks = 0;

    QLineEdit* m_url = nullptr;
    QLineEdit* m_ref = nullptr;
    bool m_focusHeld = false;
    TextButton* m_installButton = nullptr;
    QProgressBar* m_progress = nullptr;
    QVBoxLayout* m_body = nullptr;
    KeptTasks keep;
};

} // namespace quillmar::settingsviews
