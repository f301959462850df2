/*
 * Draws the small segmented control under a list: add and remove buttons, plus edit when asked
 * for, forwarded as addClicked, removeClicked and editClicked. Remove and edit start disabled, and
 * the owner enables them as the selection allows; add stays enabled. Each button shows a theme
 * icon tinted to the button text colour, or a text glyph when the theme has none.
 */
#include "preferences/PreferencesAddRemoveGadget.h"

#include "preferences/PreferencesWidgets.h"
#include "preferences/ThemeIcon.h"

#include <QHBoxLayout>
#include <QIcon>
#include <QToolButton>

namespace plimsy {

namespace {

// Both sides of every square button, in pixels.
constexpr int SegmentWidth = 24;

} // namespace

PreferencesAddRemoveGadget::PreferencesAddRemoveGadget(bool hasEdit, QWidget *parent)
    : QWidget(parent)
{
    // No spacing, so the segments touch.
    makeBareLayout(QBoxLayout::LeftToRight, this, 0);
    // The add button is not kept in a member, so nothing can disable it.
    connect(addButton(
                QStringLiteral("addButton"), {QStringLiteral("list-add")}, QStringLiteral("+"), QStringLiteral("Add")),
            &QToolButton::clicked,
            this,
            &PreferencesAddRemoveGadget::addClicked);
    m_remove = addButton(QStringLiteral("removeButton"),
                         {QStringLiteral("list-remove")},
                         QStringLiteral("\u2212"),
                         QStringLiteral("Remove"));
    connect(m_remove, &QToolButton::clicked, this, &PreferencesAddRemoveGadget::removeClicked);
    if (hasEdit) {
        m_edit = addButton(QStringLiteral("editButton"),
                           QStringList{QStringLiteral("document-edit"), QStringLiteral("document-edit-symbolic")},
                           QStringLiteral("\u270E"),
                           QStringLiteral("Edit"));
        connect(m_edit, &QToolButton::clicked, this, &PreferencesAddRemoveGadget::editClicked);
    }
    // Disabled until the owner reports a selection.
    setRemoveEnabled(false);
    setEditEnabled(false);
}

void PreferencesAddRemoveGadget::setRemoveEnabled(bool enabled)
{
    m_remove->setEnabled(enabled);
}

void PreferencesAddRemoveGadget::setEditEnabled(bool enabled)
{
    // Without an edit button this does nothing.
    if (m_edit) {
        m_edit->setEnabled(enabled);
    }
}

// Buttons are appended to the layout, so the call order sets their left-to-right order.
QToolButton *PreferencesAddRemoveGadget::addButton(const QString &objectName,
                                                   const QStringList &iconNames,
                                                   const QString &fallback,
                                                   const QString &tip)
{
    auto *button = new QToolButton(this);
    button->setObjectName(objectName);
    const QIcon icon = themeIcon(iconNames);
    // The theme has none of the names, so the glyph is shown as text.
    if (icon.isNull()) {
        button->setText(fallback);
    } else {
        // The theme's symbolic icons come in one fixed dark colour: drawn in the button's text colour instead.
        button->setIcon(tintedIcon(icon, button, QPalette::ButtonText));
    }
    button->setToolTip(tip);
    button->setAccessibleName(tip);
    button->setFixedSize(SegmentWidth, SegmentWidth);
    layout()->addWidget(button);
    return button;
}

} // namespace plimsy
