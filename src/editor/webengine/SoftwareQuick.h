#pragma once

#include "editor/EditorWebEngine.h"

#include <QOpenGLContext>
#include <QQuickWindow>

namespace plimsy {

// The tray starts without OpenGL: Qt Quick, which shows the engine's pages, then draws in software, and the
// engine composites in software with it. A backend the user chose is kept. Call it before the first page.
inline void drawQuickInSoftwareWithoutOpenGL()
{
    const QOpenGLContext *shared = QOpenGLContext::globalShareContext();
    if ((!shared || !shared->isValid()) && !hasChosenQuickBackend()) {
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    }
}

} // namespace plimsy
