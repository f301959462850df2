/*
 * Connects one configuration window to Forge: it checks that the target can be loaded, titles and
 * shows the window, fetches the text and hands it over, and writes edits back with a PUT. Loads
 * and saves run as detached coroutines that hold the window only through a QPointer and re-check
 * it after each await. When a save fails in a way where Forge may still have stored it, the text
 * is read back and compared, and the window then gets didSave, showMaybeSaved or showError. Env
 * saves may also post a cache-clearing command, with timed status lines. The deployment script's
 * local file link lives in the file store, keyed by server and site id.
 */
#include "editor/ConfigurationWindowDispatcher.h"

#include "core/ErrorDescription.h"
#include "core/Logger.h"
#include "core/NotificationNames.h"
#include "core/Puny.h"
#include "core/RequestBodies.h"
#include "core/RunDetached.h"
#include "editor/ConfigurationEditorViewModel.h"
#include "editor/DeploymentScriptFileStore.h"
#include "forge/ForgeAPIError.h"
#include "platform/AlertPresenter.h"
#include "platform/ApplicationActivation.h"
#include "platform/Clock.h"
#include "platform/DisplayName.h"
#include "platform/NetworkError.h"
#include "platform/NotificationCenter.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QTimer>

#include <cstdio>

namespace plimsy {

namespace {

using namespace std::chrono_literals;

// "Clearing caches..." stays at least this long, and "Done ✓" this long.
constexpr auto ClearingStatusMinimum = 800ms;
constexpr auto DoneStatusDuration = 1500ms;

// Only an empty string is replaced: for "" with "Log file is empty." the placeholder comes back,
// while text made only of whitespace is returned unchanged.
QString orPlaceholder(const QString &text, const char *placeholder)
{
    return text.isEmpty() ? QString::fromLatin1(placeholder) : text;
}

// A site log may come as a JSON object whose "content" holds the text.
QString unwrapSiteLog(const QString &text)
{
    // Anything that is not a JSON object with a string "content" passes through untouched:
    // {"content":"a"} gives "a", but {"content":5} and plain log lines give back the original
    // text.
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8());
    const QJsonValue content = document.isObject() ? document.object().value(QLatin1String("content")) : QJsonValue();
    return content.isString() ? content.toString() : text;
}

// The address of a fetch. siteId stays 0 for server-level logs, which never read it.
struct Target
{
    qint64 serverId = 0;
    qint64 siteId = 0;
    QString organizationSlug;
};

// Arguments are named locals throughout: g++ 12 may destroy temporaries of a co_await expression twice.
QCoro::Task<QString> fetchText(ForgeAPIController forge, ConfigurationType type, Target target)
{
    const qint64 serverId = target.serverId;
    const qint64 siteId = target.siteId;
    const QString slug = target.organizationSlug;
    // Each editable or log kind maps to one Forge fetch. ReadOnly has no remote source and falls
    // through to an empty string.
    switch (type) {
    case ConfigurationType::Env:
        co_return co_await forge.fetchEnvironment(serverId, siteId, slug);
    case ConfigurationType::Nginx:
        co_return co_await forge.fetchNginxConfig(serverId, siteId, slug);
    case ConfigurationType::Deployment:
        co_return co_await forge.fetchDeploymentScript(serverId, siteId, slug);
    case ConfigurationType::DeploymentOutput: {
        printLine(QStringLiteral("[DeploymentLog] Fetching for server: %1, site: %2, org: %3")
                      .arg(serverId)
                      .arg(siteId)
                      .arg(slug));
        const QString text = co_await forge.fetchDeploymentLog(serverId, siteId, slug);
        printLine(QStringLiteral("[DeploymentLog] Response length: %1 chars").arg(text.size()));
        // Only the log kinds get placeholders. Env, Nginx and Deployment return Forge's text as
        // is, so readBack compares a save against the real content.
        co_return orPlaceholder(text, "Deployment log is empty.");
    }
    case ConfigurationType::NginxAccessLogs:
    case ConfigurationType::NginxErrorLogs: {
        // The kind string selects which server log fetchServerLog returns. This call takes no site
        // id.
        const QString kind =
            type == ConfigurationType::NginxAccessLogs ? QStringLiteral("nginx-access") : QStringLiteral("nginx-error");
        const QString text = co_await forge.fetchServerLog(serverId, slug, kind);
        co_return orPlaceholder(text, "Log file is empty.");
    }
    case ConfigurationType::SiteLog: {
        const QString text = co_await forge.fetchSiteLog(serverId, siteId, slug);
        co_return orPlaceholder(unwrapSiteLog(text), "Site log is empty.");
    }
    case ConfigurationType::ReadOnly:
        break;
    }
    co_return QString();
}

} // namespace

// Takes over the window by releasing the given unique_ptr. Empty alert, sleeper and file-store
// services are filled from the process-wide ones; the forge service is passed on to each
// ForgeAPIController as given.
ConfigurationWindowDispatcher::ConfigurationWindowDispatcher(
    QString uuid,
    std::unique_ptr<ConfigurationWindowController> configWindow,
    Server server,
    std::optional<Site> site,
    Account account,
    ConfigurationType configType,
    Services services,
    QObject *parent)
    : QObject(parent)
    , m_uuid(std::move(uuid))
    , m_configWindow(configWindow.release())
    , m_server(std::move(server))
    , m_site(std::move(site))
    , m_account(std::move(account))
    , m_configType(configType)
    , m_services(std::move(services))
{
    if (!m_services.alerts) {
        m_services.alerts = &AlertPresenter::system();
    }
    if (!m_services.sleeper) {
        m_services.sleeper = &Sleeper::system();
    }
    if (!m_services.fileStore) {
        m_services.fileStore = &DeploymentScriptFileStore::shared();
    }
}

ConfigurationWindowDispatcher::~ConfigurationWindowDispatcher()
{
    printLine(QStringLiteral("Deinit of ConfigurationWindowDispatcher"));
}

// Server logs need only the organization slug. The site kinds need a site with a name and server
// id as well as the slug, and ReadOnly always loads.
bool ConfigurationWindowDispatcher::canLoad() const
{
    switch (m_configType) {
    case ConfigurationType::ReadOnly:
        return true;
    case ConfigurationType::NginxAccessLogs:
    case ConfigurationType::NginxErrorLogs:
        return m_server.organizationSlug.has_value();
    case ConfigurationType::Env:
    case ConfigurationType::Nginx:
    case ConfigurationType::Deployment:
    case ConfigurationType::DeploymentOutput:
    case ConfigurationType::SiteLog:
        break;
    }
    return m_site && m_site->name && m_site->serverId && m_server.organizationSlug;
}

// siteName is empty without a site. Otherwise the IDNA-decoded name is bounded and isolated, so a
// long punycode domain shows readably, e.g. ".env for " followed by the shortened name.
QString ConfigurationWindowDispatcher::titleForType() const
{
    // A title bar shows a bounded name, its end (the domain) kept.
    const QString siteName =
        m_site ? DisplayName::isolated(DisplayName::bounded(decodeIDNADomain(m_site->name.value_or(QString()))))
               : QString();
    switch (m_configType) {
    case ConfigurationType::Env:
        return QStringLiteral(".env for ") + siteName;
    case ConfigurationType::Nginx:
        return QStringLiteral("Nginx config ") + siteName;
    case ConfigurationType::Deployment:
        return QStringLiteral("Deployment script for ") + siteName;
    case ConfigurationType::DeploymentOutput:
        return QStringLiteral("Deployment log for ") + siteName;
    case ConfigurationType::ReadOnly:
        return QStringLiteral("Read-only content");
    case ConfigurationType::NginxAccessLogs:
    case ConfigurationType::NginxErrorLogs:
        return QStringLiteral("Logfile");
    case ConfigurationType::SiteLog:
        return QStringLiteral("Site log for ") + siteName;
    }
    return {};
}

void ConfigurationWindowDispatcher::show()
{
    // The delegate is set before the refusal checks so the window can report back even when it is
    // never shown.
    m_configWindow->setDelegate(this);
    if (!canLoad() || m_configWindow->refuseToOpen()) {
        // Nothing will ever show, so the status menu must not keep counting this window as open.
        QTimer::singleShot(0, this, &ConfigurationWindowDispatcher::notifyWindowClosed);
        return;
    }
    m_configWindow->show();
    m_configWindow->beginLoading();
    const QString title = titleForType();
    m_configWindow->setWindowTitle(title);
    // Only editable kinds keep the title in m_windowTitle.
    if (isEditable(m_configType)) {
        m_windowTitle = title;
    }
    if (m_configType == ConfigurationType::Env || m_configType == ConfigurationType::Nginx
        || m_configType == ConfigurationType::NginxAccessLogs || m_configType == ConfigurationType::NginxErrorLogs) {
        ApplicationActivation::activate();
    }
    if (m_configType == ConfigurationType::ReadOnly) {
        // ReadOnly is finished here with empty text and no fetch.
        m_configWindow->setContent(ConfigurationType::ReadOnly, QString());
        return;
    }
    // show() returns at once; the text arrives later through setContent or an error sheet.
    runDetached(load());
}

QCoro::Task<> ConfigurationWindowDispatcher::load()
{
    // The type and target are taken before the first suspension. self is checked after each await
    // because the dispatcher may be destroyed while the fetch waits.
    QPointer self(this);
    const ConfigurationType type = m_configType;
    // Server-level kinds address the server with site id 0.
    Target target{m_server.id, 0, m_server.organizationSlug.value_or(QString())};
    if (m_site) {
        // Site files live under the site's own server id.
        target.serverId = m_site->serverId.value_or(0);
        target.siteId = m_site->id;
    }
    std::optional<QString> failure;
    try {
        ForgeAPIController forge(m_account, m_services.forge);
        const QString text = co_await fetchText(std::move(forge), type, target);
        if (self) {
            m_configWindow->setContent(type, text);
        }
        co_return;
    } catch (const ForgeAPIError &error) {
        // A 404 on the deployment log means nothing has been deployed yet. It is shown as the
        // log's text instead of a load error.
        if (type == ConfigurationType::DeploymentOutput && error.errorCase() == ForgeAPIError::Case::NotFound) {
            printLine(QStringLiteral("[DeploymentLog] Got 404 Not Found"));
            if (self) {
                m_configWindow->setContent(type, QStringLiteral("No deployment has been run yet."));
            }
            co_return;
        }
        failure = error.userMessage();
    } catch (const std::exception &error) {
        failure = errorDescription(error);
    }
    // failure always holds a value here: success returns early, and both catch blocks set it.
    if (type == ConfigurationType::DeploymentOutput) {
        printLine(QStringLiteral("[DeploymentLog] Error: ") + *failure);
    }
    if (self) {
        // Copied into a named local before the await, following the rule stated above fetchText.
        const QString description = *failure;
        co_await showLoadError(description);
    }
}

QCoro::Task<> ConfigurationWindowDispatcher::showLoadError(QString description)
{
    // The window is closed only after the alert is answered, and only if the dispatcher still
    // exists.
    QPointer self(this);
    // A sheet on the window, which goes with it.
    const Alert alert{QStringLiteral("Failed to load"), description, Alert::Style::Warning, {}, m_configWindow.get()};
    co_await m_services.alerts->ask(alert);
    if (self) {
        m_configWindow->close();
    }
}

void ConfigurationWindowDispatcher::reloadConfiguration()
{
    // A reload repeats the whole of show(): the delegate, the refusal checks, beginLoading, the
    // title and a fresh fetch.
    show();
}

void ConfigurationWindowDispatcher::configurationWindowDidClose()
{
    notifyWindowClosed();
}

// --- Saving ------------------------------------------------------------------------------------------

void ConfigurationWindowDispatcher::saveConfiguration(const QString &text,
                                                      bool runConfigCache,
                                                      ConfigurationWindowController *controller)
{
    // Without a site, server id or organization slug, the save is dropped without contacting
    // Forge.
    if (!m_site || !m_site->serverId || !m_server.organizationSlug) {
        return;
    }
    const QString sitePath = ForgeAPIController::sitePath(*m_site->serverId, m_site->id, *m_server.organizationSlug);
    // A weak handle, so the save coroutines can tell whether the window closed while a request was
    // under way.
    const QPointer<ConfigurationWindowController> window(controller);
    // A fresh client for every save, as for every load.
    const auto target = [&](const char *suffix) {
        return SaveTarget{sitePath + QLatin1String(suffix),
                          ForgeAPIController(m_account, m_services.forge),
                          m_configType,
                          *m_site->serverId,
                          m_site->id,
                          *m_server.organizationSlug};
    };
    // Only Env, Nginx and Deployment are saved. Logs and read-only text ignore save requests.
    switch (m_configType) {
    case ConfigurationType::Env:
        // Env takes its own path, with status lines and an optional cache clear.
        runDetached(saveEnvironment(target("/environment"), text, runConfigCache, m_services.sleeper, window));
        break;
    case ConfigurationType::Nginx:
        runDetached(saveText(target("/nginx"), text, NginxUpdateBody{text}, window));
        break;
    case ConfigurationType::Deployment:
        runDetached(saveText(target("/deployments/script"), text, DeploymentScriptBody{text}, window));
        break;
    case ConfigurationType::DeploymentOutput:
    case ConfigurationType::ReadOnly:
    case ConfigurationType::NginxAccessLogs:
    case ConfigurationType::NginxErrorLogs:
    case ConfigurationType::SiteLog:
        break;
    }
}

QCoro::Task<> ConfigurationWindowDispatcher::saveText(SaveTarget target,
                                                      QString text,
                                                      AnyEncodable body,
                                                      QPointer<ConfigurationWindowController> window)
{
    // What an earlier lost answer left on the status line.
    setStatus(window, QString());
    QCoro::Task<PutResult> putting = put(std::move(target), std::move(text), std::move(body), window);
    const PutResult result = co_await std::move(putting);
    if (!window) {
        co_return;
    }
    // Stored becomes didSave, Unknown becomes showMaybeSaved, and NotStored becomes showError with
    // the request's failure text.
    if (result.stored == LostSave::Stored) {
        window->didSave();
    } else if (result.stored == LostSave::Unknown) {
        window->showMaybeSaved();
    } else {
        window->showError(result.failure);
    }
}

QCoro::Task<ConfigurationWindowDispatcher::PutResult> ConfigurationWindowDispatcher::put(
    SaveTarget target, QString text, AnyEncodable body, QPointer<ConfigurationWindowController> window)
{
    // One PUT carries the body. On failure, answerMayHaveArrived decides whether Forge might still
    // have stored it. If not, the result is NotStored with the error description; if so, the text
    // is read back, unless the window is gone, which gives Unknown without another request.
    QString failure;
    bool isAnswerLost = false;
    try {
        QCoro::Task<> request = target.forge.requestVoid(target.path, HTTPMethod::PUT, std::move(body));
        co_await request;
        co_return PutResult{LostSave::Stored, QString()};
    } catch (const std::exception &error) {
        failure = errorDescription(error);
        isAnswerLost = answerMayHaveArrived(error);
    }
    if (!isAnswerLost) {
        co_return PutResult{LostSave::NotStored, failure};
    }
    if (!window) {
        co_return PutResult{LostSave::Unknown, failure};
    }
    QCoro::Task<LostSave> reading = readBack(target, text);
    const LostSave stored = co_await std::move(reading);
    co_return PutResult{stored, failure};
}

// Fetches the same kind from the same target and compares it exactly with the sent text. Equal
// means Stored, different means NotStored, and a failing fetch means Unknown.
QCoro::Task<ConfigurationWindowDispatcher::LostSave> ConfigurationWindowDispatcher::readBack(SaveTarget target,
                                                                                             QString text)
{
    const Target where{target.serverId, target.siteId, target.organizationSlug};
    try {
        QCoro::Task<QString> fetching = fetchText(target.forge, target.type, where);
        const QString stored = co_await std::move(fetching);
        co_return stored == text ? LostSave::Stored : LostSave::NotStored;
    } catch (const std::exception &) {
        co_return LostSave::Unknown;
    }
}

QCoro::Task<> ConfigurationWindowDispatcher::saveEnvironment(SaveTarget target,
                                                             QString text,
                                                             bool runConfigCache,
                                                             Sleeper *sleeper,
                                                             QPointer<ConfigurationWindowController> window)
{
    setStatus(window, QStringLiteral("Saving..."));
    QCoro::Task<PutResult> putting = put(target, text, EnvUpdateBody{text}, window);
    const PutResult result = co_await std::move(putting);
    // reportSaveError puts the description on the status line as an error and also shows the error
    // alert.
    if (result.stored == LostSave::NotStored) {
        reportSaveError(window, result.failure);
        co_return;
    }
    if (result.stored == LostSave::Unknown) {
        if (window) {
            window->showMaybeSaved();
        }
        co_return;
    }
    // The file is on Forge from here on, whatever clearing the caches does.
    if (window) {
        window->didSave();
    }
    // Without the cache clear, the "Saving..." status is cleared right after didSave.
    if (!runConfigCache) {
        setStatus(window, QString());
        co_return;
    }
    setStatus(window, QStringLiteral("Clearing caches..."));
    std::optional<QString> failure;
    {
        // Side by side: the command, and the pause that keeps the status readable.
        const QString commandsPath = target.path.left(target.path.lastIndexOf(u'/')) + QStringLiteral("/commands");
        QCoro::Task<> command = target.forge.requestVoid(
            commandsPath, HTTPMethod::POST, CommandBody{QStringLiteral("php artisan optimize:clear")});
        // Both tasks start as they are created, so the wait lasts as long as the slower of the
        // two. A command taking 300 ms still shows "Clearing caches..." for 800 ms; one taking 2 s
        // shows it for 2 s.
        QCoro::Task<> pause = sleeper->sleep(ClearingStatusMinimum);
        try {
            co_await command;
        } catch (const std::exception &error) {
            failure = errorDescription(error);
        }
        // The pause is awaited even when the command threw, so an error never cuts the status
        // short.
        co_await pause;
    }
    // didSave was already called by this point, so a failing command only adds the error on top of
    // a completed save.
    if (failure) {
        reportSaveError(window, *failure);
        co_return;
    }
    // "Done ✓" stays for 1500 ms, then the status line is emptied.
    setStatus(window, QStringLiteral("Done \u2713"));
    co_await sleeper->sleep(DoneStatusDuration);
    setStatus(window, QString());
}

// Does nothing once the window is gone. false marks the text as a plain status, not an error.
void ConfigurationWindowDispatcher::setStatus(const QPointer<ConfigurationWindowController> &window,
                                              const QString &text)
{
    if (window) {
        window->viewModel()->setStatus(text, false);
    }
}

void ConfigurationWindowDispatcher::reportSaveError(const QPointer<ConfigurationWindowController> &window,
                                                    const QString &description)
{
    if (window) {
        window->viewModel()->setStatus(description, true);
        window->showError(description);
    }
}

// --- The deployment script's file link ---------------------------------------------------------------

std::optional<QString> ConfigurationWindowDispatcher::linkedScriptPath() const
{
    // Without a site and its server id there is no link to read.
    if (!m_site || !m_site->serverId) {
        return std::nullopt;
    }
    return m_services.fileStore->path(*m_site->serverId, m_site->id);
}

// A path links the file to this site, and nullopt removes the link. Without a site or server id
// nothing changes.
void ConfigurationWindowDispatcher::setLinkedScriptPath(const std::optional<QString> &path)
{
    if (!m_site || !m_site->serverId) {
        return;
    }
    if (path) {
        m_services.fileStore->setPath(*path, *m_site->serverId, m_site->id);
    } else {
        m_services.fileStore->removePath(*m_site->serverId, m_site->id);
    }
}

// Reports whether the file store has this path linked to a site other than this one. owner->second
// is used as that site's id: its name is shown when the site is found and has one, otherwise a
// phrase with the id.
std::optional<QString> ConfigurationWindowDispatcher::linkedScriptOwner(const QString &path) const
{
    if (!m_site || !m_site->serverId) {
        return std::nullopt;
    }
    const auto owner = m_services.fileStore->owner(path, *m_site->serverId, m_site->id);
    if (!owner) {
        return std::nullopt;
    }
    const std::optional<Site> other = Site::find(owner->second);
    if (other && other->name) {
        return isolatedHostName(*other->name);
    }
    return QStringLiteral("another site (id %1)").arg(owner->second);
}

void ConfigurationWindowDispatcher::notifyWindowClosed()
{
    // The observer may destroy this dispatcher: nothing may touch it after the post.
    NotificationCenter::defaultCenter().post(NotificationNames::windowClosed, this, {{QStringLiteral("uuid"), m_uuid}});
}

} // namespace plimsy
