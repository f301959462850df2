// Uploads the user's public SSH key to a server, so that the terminal items can log in as "forge".
#include "core/RunDetached.h"
#include "core/Server.h"
#include "menu/ForgeAction.h"
#include "menu/MenuRepresenter.h"
#include "menu/PublicKeyFile.h"
#include "menu/StatusMenuController.h"
#include "platform/DisplayName.h"

#include <QDir>
#include <QFileInfo>

namespace plimsy {

namespace {

// The public key ssh-keygen writes under another type's name, when there is one: advice to make a new
// key pair would then be wrong.
std::optional<QString> otherPublicKey()
{
    // The names are tried in the order listed and the first existing file wins: with both
    // id_ed25519.pub and id_dsa.pub present, id_ed25519.pub is named.
    const QDir folder(QDir::home().filePath(QStringLiteral(".ssh")));
    for (const char *name : {"id_ed25519.pub", "id_ecdsa.pub", "id_ed25519_sk.pub", "id_ecdsa_sk.pub", "id_dsa.pub"}) {
        const QString path = folder.filePath(QString::fromLatin1(name));
        if (QFileInfo(path).isFile()) {
            // Returned in the ~/.ssh/<name> form used in the alert text, not as the absolute path
            // checked above.
            return QStringLiteral("~/.ssh/") + QString::fromLatin1(name);
        }
    }
    return std::nullopt;
}

} // namespace

// Reads ~/.ssh/id_rsa.pub and turns each read problem into its own alert; otherwise it starts a
// detached Forge upload of the key to the clicked item's server.
void StatusMenuController::createSSHKey(QAction *sender)
{
    const auto data = clickedRepresenter(sender);
    // An item with no representer or no account sends nothing and shows nothing.
    if (!data || !data->account) {
        return;
    }
    const auto server = Server::find(data->serverId, m_appState.servers());
    // The server is no longer among the loaded servers: reportIfRefreshing is called and nothing
    // is sent.
    if (!server) {
        reportIfRefreshing();
        return;
    }
    // The upload is addressed with the organization slug, so a server without one ignores the
    // click with no alert.
    if (!server->organizationSlug) {
        return;
    }
    const Account &account = *data->account;
    // Only id_rsa.pub is read; keys of other types end up in the Missing case below.
    const QString path = QDir::home().filePath(QStringLiteral(".ssh/id_rsa.pub"));
    const std::variant<QString, PublicKeyFile::Problem> key = PublicKeyFile::read(path);
    if (const auto *problem = std::get_if<PublicKeyFile::Problem>(&key)) {
        switch (*problem) {
        case PublicKeyFile::Problem::Missing:
            // A key of another type exists, so the user is told to copy it to id_rsa.pub rather
            // than to create an RSA pair.
            if (const auto other = otherPublicKey()) {
                showErrorAlert(account,
                               QStringLiteral("Copy your public key to ~/.ssh/id_rsa.pub"),
                               QStringLiteral("Plimsy uploads ~/.ssh/id_rsa.pub only, and there is none. To upload "
                                              "your key %1, copy it to that name first, then try again.")
                                   .arg(*other));
                break;
            }
            showErrorAlert(account,
                           QStringLiteral("Create a SSH keypair first"),
                           QStringLiteral("Run ssh-keygen -t rsa in your terminal first."));
            break;
        case PublicKeyFile::Problem::Unreadable:
            showErrorAlert(account,
                           QStringLiteral("Could not read public key from user's home folder"),
                           QStringLiteral("Check your permissions"));
            break;
        case PublicKeyFile::Problem::NotAPublicKey:
            // The path is isolated for display before it goes into the message.
            showErrorAlert(account,
                           QStringLiteral("Not a public SSH key"),
                           QStringLiteral("Nothing was sent: %1 is not one OpenSSH public key line")
                               .arg(DisplayName::isolated(path)));
            break;
        }
        return;
    }
    ForgeAction action;
    // The lambda captures id, slug and key by value, so the request needs neither the server
    // record nor the key variant after this method returns.
    action.send = [serverId = server->id, slug = *server->organizationSlug, key = std::get<QString>(key)](
                      ForgeAPIController &forge) { return forge.uploadSSHKey(serverId, slug, key); };
    action.failureTitle = QStringLiteral("Could not add SSH key");
    // A server without a name gets no subject line.
    if (server->name) {
        action.subject = QStringLiteral("Server: ") + DisplayName::isolated(*server->name);
    }
    action.lostAnswerTitle = QStringLiteral("Forge may have added the SSH key");
    action.lostAnswerSent = QStringLiteral("Plimsy sent the key");
    action.lostAnswerWhereToLook = QStringLiteral("Look at the server's SSH keys in Forge before uploading it again.");
    action.successTitle = QStringLiteral("SSH key uploaded to Forge");
    action.successDetail = QStringLiteral("This user's public SSH key is added to Laravel Forge");
    // The method returns at once; runForgeAction, given this controller and account, reports the
    // outcome with the titles set above.
    runDetached(runForgeAction(this, account, std::move(action)));
}

} // namespace plimsy
