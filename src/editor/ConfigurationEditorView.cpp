/*
 * Builds a configuration window's content, a toolbar over a divider and the given editor, and
 * keeps it in step with a ConfigurationEditorViewModel. The constructor creates and wires every
 * control, then calls handleViewModelChanged once, so the controls show the model before it first
 * emits changed. That method reapplies every visible property on each change signal and each
 * palette change, and delegates the status colour to paintStatus. Button clicks and file-menu
 * items only call the matching ConfigurationEditorActions callback, each of which may be empty.
 * The file menu is cleared and rebuilt from the model every time it opens.
 */
#include "editor/ConfigurationEditorView.h"

#include "editor/ConfigurationEditorViewModel.h"
#include "editor/MonacoEditorView.h"
#include "platform/Contrast.h"
#include "platform/DisplayName.h"
#include "platform/FollowPalette.h"
#include "platform/MenuItems.h"

#include <QCheckBox>
#include <QDir>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include <optional>

namespace plimsy {

namespace {

// Status colours, made readable on the window of the palette in use before they are drawn.
const QColor Orange(0xE6, 0x7E, 0x22);
const QColor Red(0xD0, 0x30, 0x30);

// The icon drawn in one colour, as a template image is tinted, sharp at the widget's pixel ratio.
QIcon tinted(const QIcon &icon, const QColor &color, int size, qreal ratio)
{
    QPixmap pixmap = icon.pixmap(QSize(size, size), ratio);
    QPainter painter(&pixmap);
    // SourceIn keeps the icon's alpha but replaces every pixel's colour, so the shape stays and
    // the whole symbol takes the single tint.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(pixmap.rect(), color);
    painter.end();
    return QIcon(pixmap);
}

QString withTilde(const QString &path)
{
    const QString home = QDir::homePath();
    // The '/' check keeps a sibling such as /home/u2 from being shortened when home is /home/u,
    // while /home/u/site/.env becomes ~/site/.env and home itself becomes ~.
    if (path == home || path.startsWith(home + u'/')) {
        return u'~' + path.mid(home.size());
    }
    return path;
}

QAction *addItem(QMenu *menu, const QString &title, const std::function<void()> &action, bool enabled = true)
{
    QAction *item = menu->addAction(title);
    item->setEnabled(enabled);
    // The lambda holds its own copy of the function and skips an empty one, so a missing action
    // just leaves the item doing nothing. Using the menu as context ties the connection to the
    // menu's lifetime.
    QObject::connect(item, &QAction::triggered, menu, [action] {
        if (action) {
            action();
        }
    });
    return item;
}

} // namespace

ConfigurationEditorView::ConfigurationEditorView(ConfigurationEditorViewModel &viewModel,
                                                 MonacoEditorView *editor,
                                                 ConfigurationEditorActions actions,
                                                 QWidget *parent)
    : QWidget(parent)
    , m_viewModel(viewModel)
    , m_actions(std::move(actions))
    , m_reloadButton(new QToolButton(this))
    , m_fileMenuButton(new QToolButton(this))
    , m_clearCachesCheckBox(new QCheckBox(QStringLiteral("Clear caches after save"), this))
    , m_statusLabel(new QLabel(this))
    , m_progress(new QProgressBar(this))
    , m_saveButton(new QPushButton(this))
{
    m_reloadButton->setObjectName(QStringLiteral("reloadButton"));
    m_reloadButton->setAutoRaise(true);
    connect(m_reloadButton, &QToolButton::clicked, this, [this] {
        if (m_actions.onReload) {
            m_actions.onReload();
        }
    });

    m_fileMenuButton->setObjectName(QStringLiteral("fileMenuButton"));
    m_fileMenuButton->setAutoRaise(true);
    m_fileMenuButton->setPopupMode(QToolButton::InstantPopup);
    // Hides the arrow an instant-popup button would draw, so the button shows only its tinted
    // document icon.
    m_fileMenuButton->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; width: 0; }"));
    auto *fileMenu = new QMenu(m_fileMenuButton);
    fileMenu->setObjectName(QStringLiteral("fileMenu"));
    // Rebuilding on aboutToShow means the items and their enabled states reflect the model at the
    // moment of opening, not when the view was built.
    connect(fileMenu, &QMenu::aboutToShow, this, [this, fileMenu] {
        fileMenu->clear();
        fillFileMenu(fileMenu);
    });
    m_fileMenuButton->setMenu(fileMenu);

    m_clearCachesCheckBox->setObjectName(QStringLiteral("clearCachesCheckBox"));
    connect(m_clearCachesCheckBox, &QCheckBox::toggled, this, [this](bool checked) {
        m_viewModel.setRunConfigCache(checked);
    });

    m_statusLabel->setObjectName(QStringLiteral("statusLabel"));
    QFont small = m_statusLabel->font();
    small.setPixelSize(11);
    m_statusLabel->setFont(small);
    // Statuses carry Forge's error texts and file names.
    m_statusLabel->setTextFormat(Qt::PlainText);
    m_statusLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // A message longer than the toolbar has room for wraps instead of being cut off mid-word.
    m_statusLabel->setWordWrap(true);
    // Its colour is made again when a desktop theme sets its palette whole.
    followPalette(m_statusLabel, [this] { paintStatus(); });

    m_progress->setObjectName(QStringLiteral("progressIndicator"));
    // A 0..0 range makes the bar an indeterminate busy indicator; its visibility alone signals
    // loading.
    m_progress->setRange(0, 0);
    m_progress->setTextVisible(false);
    m_progress->setFixedSize(48, 8);
    m_progress->setAccessibleName(QStringLiteral("Loading"));

    m_saveButton->setObjectName(QStringLiteral("saveButton"));
    // Neither default nor auto-default, so pressing Enter never presses Save on its own.
    m_saveButton->setDefault(false);
    m_saveButton->setAutoDefault(false);
    connect(m_saveButton, &QPushButton::clicked, this, [this] {
        if (m_actions.onSave) {
            m_actions.onSave();
        }
    });

    auto *toolbar = new QHBoxLayout;
    toolbar->setContentsMargins(12, 8, 12, 8);
    toolbar->setSpacing(12);
    toolbar->addWidget(m_reloadButton);
    toolbar->addWidget(m_fileMenuButton);
    toolbar->addWidget(m_clearCachesCheckBox);
    // The stretch factor gives the status label all spare width, pushing progress and Save to the
    // right edge.
    toolbar->addWidget(m_statusLabel, 1);
    toolbar->addWidget(m_progress);
    toolbar->addWidget(m_saveButton);

    auto *divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addLayout(toolbar);
    layout->addWidget(divider);
    // The editor's stretch lets it take all height below the toolbar and divider.
    layout->addWidget(editor, 1);

    connect(
        &m_viewModel, &ConfigurationEditorViewModel::changed, this, &ConfigurationEditorView::handleViewModelChanged);
    // The initial call fills tooltips, icons, visibility and status before any change signal
    // arrives.
    handleViewModelChanged();
}

void ConfigurationEditorView::handleViewModelChanged()
{
    const ConfigurationEditorViewModel &model = m_viewModel;
    const QString reload = model.fileMenuVisible() ? QStringLiteral("Reload from Forge") : QStringLiteral("Reload");
    m_reloadButton->setToolTip(reload);
    // Icon-only: screen readers read this instead.
    m_reloadButton->setAccessibleName(reload);

    m_fileMenuButton->setVisible(model.fileMenuVisible());
    const QIcon document =
        QIcon::fromTheme(QStringLiteral("text-x-generic"), style()->standardIcon(QStyle::SP_FileIcon));
    // A symbol holds one colour, for the active window and the inactive one alike.
    QPalette colours = palette();
    colours.setCurrentColorGroup(QPalette::Active);
    // A missing linked file tints the icon orange, a linked file present tints it with the
    // highlight colour, and no linked file leaves it in the placeholder grey.
    const QColor tint = model.associatedFileMissing() ? Orange
                        : model.associatedFileName()  ? colours.color(QPalette::Highlight)
                                                      : colours.color(QPalette::PlaceholderText);
    // Icons are regenerated here at 16 logical pixels times the device ratio, so they follow both
    // the model and the current palette.
    m_fileMenuButton->setIcon(tinted(document, legibleInEitherState(tint, colours), 16, devicePixelRatioF()));
    // A toolbar symbol stands at least 3:1 on the window in any palette; the theme's own grey does not.
    const QIcon reloadSymbol =
        QIcon::fromTheme(QStringLiteral("view-refresh"), style()->standardIcon(QStyle::SP_BrowserReload));
    m_reloadButton->setIcon(tinted(reloadSymbol,
                                   legibleInEitherState(colours.color(QPalette::PlaceholderText), colours),
                                   16,
                                   devicePixelRatioF()));
    m_fileMenuButton->setToolTip(DisplayName::plainToolTip(
        model.fileHelpText().value_or(QStringLiteral("Link a file to this deployment script"))));

    m_clearCachesCheckBox->setVisible(model.showsConfigCacheOption());
    m_clearCachesCheckBox->setChecked(model.runConfigCache());

    // A status message takes precedence over provenance text; with neither, the label is cleared.
    QString status;
    if (!model.statusMessage().isEmpty()) {
        status = model.statusMessage();
    } else if (const auto provenance = model.provenance()) {
        status = provenance->text();
    }
    m_statusLabel->setText(status);
    // Colour is recomputed after each text change because it depends on which of the two sources
    // produced the text.
    paintStatus();

    m_progress->setVisible(model.isLoading());
    m_saveButton->setVisible(model.showsSaveButton());
    m_saveButton->setText(model.saveButtonTitle());
    m_saveButton->setEnabled(model.isSaveEnabled());
}

void ConfigurationEditorView::paintStatus()
{
    const ConfigurationEditorViewModel &model = m_viewModel;
    // An error message is red and a warning provenance orange. A non-error message, other
    // provenance and an empty status keep no tone and fall back to the placeholder colour below.
    std::optional<QColor> tone;
    if (!model.statusMessage().isEmpty()) {
        if (model.statusIsError()) {
            tone = Red;
        }
    } else if (const auto provenance = model.provenance();
               provenance && provenance->tone() == ScriptProvenance::Tone::Warning) {
        tone = Orange;
    }
    // The label's palette is derived from the one it inherits, with only WindowText replaced by
    // the chosen tone, adjusted to reach the small-text contrast against the inherited window
    // colour.
    m_statusLabel->setPalette(
        derivedRole(inheritedPalette(m_statusLabel), QPalette::WindowText, [tone](const QPalette &inherited) {
            // Its text is small.
            return legibleOn(tone.value_or(inherited.color(QPalette::PlaceholderText)),
                             inherited.color(QPalette::Window),
                             SmallTextContrast);
        }));
}

void ConfigurationEditorView::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // Icon tints and the status colour are computed from the palette, so a palette change re-runs
    // the whole update rather than only repainting.
    if (event->type() == QEvent::PaletteChange) {
        handleViewModelChanged();
    }
}

void ConfigurationEditorView::fillFileMenu(QMenu *menu) const
{
    const ConfigurationEditorViewModel &model = m_viewModel;
    const bool canSave = model.isSaveEnabled();
    const auto name = model.associatedFileName();
    // With no linked file, only loading from one and saving to one are offered, and saving still
    // follows whether Save is enabled.
    if (!name) {
        addItem(menu, QStringLiteral("Load from File…"), m_actions.onLoadFromFile);
        addItem(menu, QStringLiteral("Save to File…"), m_actions.onWriteToFile, canSave);
        return;
    }
    const bool missing = model.associatedFileMissing();
    // The two disabled items only show the linked file: its name, with " (not found)" appended
    // when missing, and its path with the home folder shortened to ~.
    menu->addAction(MenuItems::literalTitle(missing ? *name + QStringLiteral(" (not found)") : *name))
        ->setEnabled(false);
    menu->addAction(MenuItems::literalTitle(withTilde(model.associatedFilePath().value_or(QString()))))
        ->setEnabled(false);
    menu->addSeparator();
    // With the file missing, reloading and revealing are disabled and Locate File is added between
    // them; the remaining items stay the same in both cases.
    addItem(menu, QStringLiteral("Reload from File"), m_actions.onLoadFromFile, !missing);
    if (missing) {
        addItem(menu, QStringLiteral("Locate File…"), m_actions.onLocateFile);
    }
    addItem(menu, QStringLiteral("Save to File"), m_actions.onWriteToFile, canSave);
    addItem(menu, QStringLiteral("Show in File Manager"), m_actions.onRevealFile, !missing);
    menu->addSeparator();
    addItem(menu, QStringLiteral("Load from Different File…"), m_actions.onLoadFromDifferentFile);
    addItem(menu, QStringLiteral("Save to Different File…"), m_actions.onWriteToDifferentFile, canSave);
    addItem(menu, QStringLiteral("Forget File"), m_actions.onForgetFile);
}

} // namespace plimsy
