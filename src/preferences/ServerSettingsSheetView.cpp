/*
 * Shows the servers from the view model as a list, with the selected server's name, IP addresses
 * and two options beside it. The sheet takes ownership of the view model, so the model is deleted
 * with the sheet. Choosing a row or clicking a check box goes to the view model, and option
 * changes are saved at once. The model's changed signal redraws every field and the table
 * selection through showModel, and comparisons with the model's state keep that round trip from
 * selecting or saving twice.
 */
#include "preferences/ServerSettingsSheetView.h"

#include "platform/DisplayName.h"
#include "preferences/PreferencesNativeTable.h"
#include "preferences/ServerSettingsViewModel.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>

namespace plimsy {

ServerSettingsSheetView::ServerSettingsSheetView(ServerSettingsViewModel *viewModel,
                                                 UserDefaults &defaults,
                                                 QWidget *parent)
    : SettingsSheet({QStringLiteral("Server Settings"),
                     QSize(620, 450),
                     QStringLiteral("Servers"),
                     214,
                     QStringLiteral("ServerSettingsSheetTable")},
                    defaults,
                    parent)
    , m_viewModel(viewModel)
    , m_name(addInfoRow(QStringLiteral("Server:"), QStringLiteral("serverNameLabel")))
    , m_ip(addInfoRow(QStringLiteral("IP:"), QStringLiteral("ipAddressLabel")))
    , m_internalIp(addInfoRow(QStringLiteral("Internal IP:"), QStringLiteral("internalIpLabel")))
    , m_hide(new QCheckBox(QStringLiteral("Hide in menu"), this))
    , m_internal(new QCheckBox(QStringLiteral("Use internal IP"), this))
{
    setObjectName(QStringLiteral("serverSettingsSheet"));
    m_viewModel->setParent(this);
    table()->setObjectName(QStringLiteral("serversTable"));
    m_hide->setObjectName(QStringLiteral("hideInMenuCheckBox"));
    m_internal->setObjectName(QStringLiteral("useInternalIpCheckBox"));
    addOptionRow(QStringLiteral("Options:"), m_hide, 16);
    addCaption(QStringLiteral("Exclude this server from the menu bar."), Indent::CheckBoxText);
    addIndented(m_internal, Indent::Control, 12);
    addCaption(QStringLiteral("Use Forge's internal IP instead of the external (default) when launching Terminal."),
               Indent::CheckBoxText);
    // Must come after the last detail is added: it reads the details layout for the Tab order and
    // sizes the table by the details' width.
    finishDetails();

    // The rows are filled only here; showModel refreshes the details and selection, not the list.
    showRecords(m_viewModel->servers());

    connect(this, &SettingsSheet::recordSelected, this, [this](std::optional<qint64> id) {
        // Skips the call when the table reports the selection the model already holds, as after
        // showSelection in showModel.
        if (id != m_viewModel->selectedServerId()) {
            m_viewModel->selectServer(id);
        }
    });
    // clicked fires for the user's clicks, not for setChecked in showModel, so a redraw never
    // saves.
    connect(m_hide, &QCheckBox::clicked, this, [this](bool isOn) {
        if (isOn != m_viewModel->isHidden()) {
            m_viewModel->setHidden(isOn);
            m_viewModel->save();
        }
    });
    connect(m_internal, &QCheckBox::clicked, this, [this](bool isOn) {
        if (isOn != m_viewModel->useInternalIp()) {
            m_viewModel->setUseInternalIp(isOn);
            m_viewModel->save();
        }
    });
    // Every change is stored already.
    connect(doneButton(), &QPushButton::clicked, this, &QDialog::accept);
    connect(m_viewModel, &ServerSettingsViewModel::changed, this, &ServerSettingsSheetView::showModel);
    showModel();
}

bool ServerSettingsSheetView::didChangeSettings() const
{
    return m_viewModel->didChangeSettings();
}

// With no server selected, every label is emptied; a server without a name or address shows empty
// text there.
void ServerSettingsSheetView::showModel()
{
    const std::optional<Server> server = m_viewModel->selectedServer();
    m_name->setText(server ? DisplayName::visible(server->name.value_or(QString())) : QString());
    m_ip->setText(server ? DisplayName::visible(server->ipAddress.value_or(QString())) : QString());
    m_internalIp->setText(server ? DisplayName::visible(server->privateIpAddress.value_or(QString())) : QString());
    m_hide->setChecked(m_viewModel->isHidden());
    m_internal->setChecked(m_viewModel->useInternalIp());
    showSelection(m_viewModel->selectedServerId());
}

} // namespace plimsy
