/*
 * Exports one C entry point that returns a single module object; the module makes the editor's
 * page as a MonacoWebView and browser views on an AnnouncementPage, and creating it switches Qt
 * Quick to software drawing when no usable OpenGL context is shared.
 */
#include "editor/WebEngineModule.h"
#include "editor/webengine/AnnouncementPage.h"
#include "editor/webengine/MonacoWebView.h"
#include "editor/webengine/SoftwareQuick.h"

#include <QWebEngineView>

namespace plimsy {

namespace {

class WebEngineModuleImpl final : public WebEngineModule
{
public:
    WebEngineModuleImpl() { drawQuickInSoftwareWithoutOpenGL(); }

    EditorWebPage *createEditorPage(const QUrl &pageUrl, EditorPageClient &client, QWidget *parent) override
    {
        return new MonacoWebView(pageUrl, client, parent);
    }

    QWidget *
    createBrowserView(const QUrl &url, std::function<void(const QUrl &)> openElsewhere, QWidget *parent) override
    {
        auto *view = new QWebEngineView(parent);
        view->setPage(new AnnouncementPage(url, std::move(openElsewhere), view));
        if (!url.isEmpty()) {
            view->load(url);
        }
        return view;
    }
};

} // namespace

} // namespace plimsy

extern "C" Q_DECL_EXPORT plimsy::WebEngineModule *plimsyWebEngineModule()
{
    // Built on the first call, before any page exists; every later call returns this same object.
    static plimsy::WebEngineModuleImpl module;
    return &module;
}
