#pragma once

#include <QProcessEnvironment>
#include <QString>

#include <optional>

namespace plimsy {

// Sets up the web engine for the editor windows; call it before the QApplication is created.
// Every editor window loads the same local page, so they share one renderer process: a second window
// then finds the editor's scripts already compiled and opens in about half the time, in less memory.
void prepareEditorWebEngine();
// Whether a message Qt gave while the application was made only reports what prepareEditorWebEngine chose.
bool isForeseenWebEngineMessage(const QString &message);
// Takes back, once the QApplication exists, what prepareEditorWebEngine set in the environment for it alone.
void editorWebEngineApplicationMade();
// Whether the user chose a Qt Quick backend, which may need OpenGL: then it is left as chosen.
inline bool hasChosenQuickBackend()
{
    return !qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND") || !qEnvironmentVariableIsEmpty("QMLSCENE_DEVICE");
}

// Whether the web engine would refuse to start, and end the whole process on the way: as the superuser
// it runs only with its sandbox turned off, by QTWEBENGINE_DISABLE_SANDBOX or "--no-sandbox" among
// QTWEBENGINE_CHROMIUM_FLAGS.
bool webEngineSandboxForbids(bool superuser, const QProcessEnvironment &environment);

// Why no web page can be shown in this process, with how to allow it; none when the web engine may start.
std::optional<QString> webEngineRefusal();

} // namespace plimsy
