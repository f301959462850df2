/*
 * Builds the site settings sheet on SettingsSheet: a table of the view model's sites beside detail
 * rows for the server, the site name, a monitoring switch and a URL alias. The view model holds
 * all the state. Widget signals write into it, and its changed signal sends every widget back
 * through showModel, so the widgets only mirror the model. The disable switch saves at once, while
 * the alias is passed on with each edit and committed on Return or when Done is pressed.
 */
#include "preferences/SiteMonitorSettingsSheetView.h"

#include "core/Puny.h"
#include "platform/DisplayName.h"
#include "preferences/PreferencesNativeTable.h"
#include "preferences/PreferencesWidgets.h"
#include "preferences/SiteMonitorSettingsViewModel.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace plimsy {

// The two info rows are made while members are initialised, before the body runs, so they are
// added ahead of the option rows the body adds.
SiteMonitorSettingsSheetView::SiteMonitorSettingsSheetView(SiteMonitorSettingsViewModel *viewModel,
                                                           UserDefaults &defaults,
                                                           QWidget *parent)
    : SettingsSheet({QStringLiteral("Site Settings"),
                     QSize(660, 450),
                     QStringLiteral("Sites"),
                     240,
                     QStringLiteral("SiteMonitorSettingsSheetTable")},
                    defaults,
                    parent)
    , m_viewModel(viewModel)
    , m_server(addInfoRow(QStringLiteral("Server:"), QStringLiteral("serverNameLabel")))
    , m_name(addInfoRow(QStringLiteral("Name:"), QStringLiteral("siteNameLabel")))
    , m_disable(new WrappingCheckBox(QStringLiteral("Disable monitoring for this site"), this))
    , m_alias(new QLineEdit(this))
{
    setObjectName(QStringLiteral("siteMonitorSettingsSheet"));
    // With the sheet as its Qt parent, the view model is deleted together with the sheet.
    m_viewModel->setParent(this);
    table()->setObjectName(QStringLiteral("sitesTable"));
    m_disable->setObjectName(QStringLiteral("disableMonitoringCheckBox"));
    m_alias->setObjectName(QStringLiteral("urlAliasField"));
    addOptionRow(QStringLiteral("Monitoring:"), m_disable, 16);
    addCaption(QStringLiteral("Plimsy won't warn you when this site is down."), Indent::CheckBoxText);
    addOptionRow(QStringLiteral("URL Alias:"), m_alias, 12);
    addCaption(QStringLiteral("Give the site an alias if Forge's site name differs from the real URL. \"Visit Site\" "
                              "in the menu bar also uses this URL."),
               Indent::Control);
    finishDetails();

    // The table names each site with shownHostName, the same function showModel uses for the name
    // label, so the row and the label read alike.
    showRecords(m_viewModel->sites(), shownHostName);

    // Only a site other than the model's current one is passed on, so a report of the selection
    // the model already holds causes no selectSite call.
    connect(this, &SettingsSheet::recordSelected, this, [this](std::optional<qint64> id) {
        if (id != m_viewModel->selectedSiteId()) {
            m_viewModel->selectSite(id);
        }
    });
    // QCheckBox::clicked fires only on user clicks, not on setChecked, so showModel ticking the
    // box never saves again.
    connect(m_disable, &QCheckBox::clicked, this, [this](bool isOn) {
        if (isOn != m_viewModel->monitoringDisabled()) {
            m_viewModel->setMonitoringDisabled(isOn);
            m_viewModel->save();
        }
    });
    // textEdited, unlike textChanged, is not emitted by setText, so showModel rewriting the field
    // does not feed back into the model.
    connect(m_alias, &QLineEdit::textEdited, m_viewModel, &SiteMonitorSettingsViewModel::setUrlAlias);
    connect(m_alias, &QLineEdit::returnPressed, m_viewModel, &SiteMonitorSettingsViewModel::commitAlias);
    // The alias is committed before accepting, so an alias typed without pressing Return is still
    // kept.
    connect(doneButton(), &QPushButton::clicked, this, [this] {
        m_viewModel->commitAlias();
        accept();
    });
    connect(m_viewModel, &SiteMonitorSettingsViewModel::changed, this, &SiteMonitorSettingsSheetView::showModel);
    // Called once here to fill every widget before the model first reports a change.
    showModel();
}

bool SiteMonitorSettingsSheetView::didChangeSettings() const
{
    return m_viewModel->didChangeSettings();
}

void SiteMonitorSettingsSheetView::showModel()
{
    const std::optional<Site> site = m_viewModel->selectedSite();
    m_server->setText(DisplayName::visible(m_viewModel->serverName()));
    // The label is empty both when no site is selected and when the selected site has no name.
    m_name->setText(site && site->name ? shownHostName(*site->name) : QString());
    m_disable->setChecked(m_viewModel->monitoringDisabled());
    // Rewriting the field while the user types would move the cursor.
    if (m_alias->text() != m_viewModel->urlAlias()) {
        m_alias->setText(m_viewModel->urlAlias());
    }
    showSelection(m_viewModel->selectedSiteId());
}

} // namespace plimsy
