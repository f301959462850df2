#include "editor/EditorWebEngine.h"

#include "platform/Superuser.h"

#include <QByteArray>
#include <QCoreApplication>

#include <utility>

namespace plimsy {

namespace {

// What prepareEditorWebEngine set for this process alone, to be taken back once the application exists.
bool s_setNoGlIntegration = false;

} // namespace

void prepareEditorWebEngine()
{
    // The engine, loaded later from a module, needs this before the application exists.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    // With it, Qt makes a global OpenGL context as the application starts, and the driver's libraries and
    // threads would stay in the tray all day for an editor that may never open. Without an OpenGL
    // integration none is made, and the pages are drawn in software. A user's own choice is kept, and so is
    // a Qt Quick backend the user chose: it may need OpenGL.
    if (qEnvironmentVariableIsEmpty("QT_XCB_GL_INTEGRATION") && !hasChosenQuickBackend()) {
        qputenv("QT_XCB_GL_INTEGRATION", "none");
        s_setNoGlIntegration = true;
    }
    // The engine gives screen readers the page's tree only when asked; a user's own choice is kept.
    if (!qEnvironmentVariableIsSet("QTWEBENGINE_ENABLE_LINUX_ACCESSIBILITY")) {
        qputenv("QTWEBENGINE_ENABLE_LINUX_ACCESSIBILITY", "1");
    }
    // Flags the user set are kept; the engine reads them once, when the first page is made.
    QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    if (!flags.contains("--process-per-site")) {
        flags = flags.isEmpty() ? QByteArray("--process-per-site") : flags + " --process-per-site";
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags);
    }
}

bool isForeseenWebEngineMessage(const QString &message)
{
    return s_setNoGlIntegration && message.startsWith(QLatin1String("QXcbIntegration: Cannot create platform OpenGL"));
}

void editorWebEngineApplicationMade()
{
    // Read as the application started; programs started from here choose their own.
    if (std::exchange(s_setNoGlIntegration, false)) {
        qunsetenv("QT_XCB_GL_INTEGRATION");
    }
}

bool webEngineSandboxForbids(bool superuser, const QProcessEnvironment &environment)
{
    if (!superuser || !environment.value(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX")).isEmpty()) {
        return false;
    }
    const QStringList flags = environment.value(QStringLiteral("QTWEBENGINE_CHROMIUM_FLAGS")).split(u' ');
    return !flags.contains(QStringLiteral("--no-sandbox"));
}

std::optional<QString> webEngineRefusal()
{
    if (!webEngineSandboxForbids(isSuperuser(), QProcessEnvironment::systemEnvironment())) {
        return std::nullopt;
    }
    return QStringLiteral("Plimsy runs as root, and the web engine that shows the editor does not run as root "
                          "with its sandbox on. To allow it, start Plimsy with the environment variable "
                          "QTWEBENGINE_DISABLE_SANDBOX=1.");
}

} // namespace plimsy
