/*
 * Builds the add-or-edit sheet for one custom server and keeps its Save button and problem line in
 * step with the four fields. Every text change reruns inputProblem, which checks the name, then
 * the user and host as one login, then the port; Save is enabled only when it finds nothing. The
 * problem text, and the same text as the accessible description of the field it is about, appear
 * only once m_showsProblem is set. That is from the start when editing, and after the first user
 * edit when adding. server() reads the fields back under the id fixed at construction.
 */
#include "preferences/CustomServerFormView.h"

#include "menu/OpenTerminal.h"
#include "preferences/PreferencesWidgets.h"
#include "preferences/SheetLayout.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace plimsy {

namespace {

constexpr int MinimumWidth = 320;
// Five digits are enough for 65535; longer text is refused before it is converted to a number.
constexpr qsizetype MaxPortDigits = 5;

} // namespace

CustomServerFormView::CustomServerFormView(const std::optional<CustomServer> &server, QWidget *parent)
    : QDialog(parent)
    , m_id(server ? server->id : QUuid::createUuid())
    , m_name(addField(QStringLiteral("nameField"), server ? server->name : QString()))
    , m_host(addField(QStringLiteral("hostField"), server ? server->host : QString()))
    , m_user(addField(QStringLiteral("userField"), server ? server->user : QString()))
    , m_port(addField(QStringLiteral("portField"), server && server->port ? QString::number(*server->port) : QString()))
    , m_problem(makeCaptionLabel(QString(), this))
    , m_showsProblem(server.has_value())
{
    setObjectName(QStringLiteral("customServerSheet"));
    QBoxLayout *layout = makeSheetLayout(
        this, server ? QStringLiteral("Edit Custom Server") : QStringLiteral("Add Custom Server"), MinimumWidth);
    auto *form = new QFormLayout;
    form->addRow(QStringLiteral("Name"), m_name);
    form->addRow(QStringLiteral("Host / IP"), m_host);
    form->addRow(QStringLiteral("User"), m_user);
    form->addRow(QStringLiteral("Port (optional)"), m_port);
    layout->addLayout(form);
    m_problem->setObjectName(QStringLiteral("formProblemLabel"));
    layout->addWidget(m_problem);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    QPushButton *cancel = addSheetButton(buttons, QStringLiteral("Cancel"), QStringLiteral("cancelButton"));
    m_save = addSheetButton(buttons, QStringLiteral("Save"), QStringLiteral("saveButton"));
    m_save->setDefault(true);
    layout->addLayout(buttons);

    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_save, &QPushButton::clicked, this, &QDialog::accept);
    // textChanged fires for programmatic changes too and only rechecks; textEdited fires only for
    // the user's typing, so only it turns the problem line on.
    for (QLineEdit *field : {m_name, m_host, m_user, m_port}) {
        connect(field, &QLineEdit::textChanged, this, &CustomServerFormView::updateProblem);
        connect(field, &QLineEdit::textEdited, this, [this] {
            m_showsProblem = true;
            updateProblem();
        });
    }
    // Run once so Save starts disabled for an empty new form, whose blank name is a problem.
    updateProblem();
}

QLineEdit *CustomServerFormView::addField(const QString &objectName, const QString &text)
{
    auto *field = new QLineEdit(text, this);
    field->setObjectName(objectName);
    return field;
}

std::optional<QString>
CustomServerFormView::inputProblem(const QString &name, const QString &host, const QString &user, const QString &port)
{
    if (name.trimmed().isEmpty()) {
        return QStringLiteral("The name is empty.");
    }
    // User and host are checked together because they make up the ssh login.
    if (auto problem = OpenTerminal::loginProblem(user, host)) {
        return problem;
    }
    // An empty port passes here and becomes no port in server().
    if (!port.isEmpty() && !parsePort(port)) {
        return CustomServer::portRangeMessage();
    }
    return std::nullopt;
}

std::optional<qint64> CustomServerFormView::parsePort(const QString &text)
{
    // Only ASCII digits pass, so signs, spaces and letters are refused: "22" goes on to the range
    // check, while "+22" and the six-character "080000" fail here.
    if (text.isEmpty() || text.size() > MaxPortDigits
        || !std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c >= u'0' && c <= u'9'; })) {
        return std::nullopt;
    }
    const qint64 port = text.toLongLong();
    return CustomServer::isValidPort(port) ? std::optional<qint64>(port) : std::nullopt;
}

CustomServer CustomServerFormView::server() const
{
    // parsePort turns an empty port into none; while inputProblem finds nothing, that is the only
    // way the port can be none.
    return {m_id, m_name->text(), m_host->text(), m_user->text(), parsePort(m_port->text())};
}

void CustomServerFormView::updateProblem()
{
    const std::optional<QString> problem = inputProblem(m_name->text(), m_host->text(), m_user->text(), m_port->text());
    // Save follows the problem even while it is hidden; only the text and the descriptions wait
    // for m_showsProblem.
    m_save->setEnabled(!problem);
    const bool shown = problem && m_showsProblem;
    m_problem->setText(shown ? *problem : QString());
    m_problem->setVisible(shown);
    // Only the field the problem is about carries it; every other field's description is cleared,
    // so a description does not stay behind after the problem moves to another field.
    QLineEdit *about = shown ? fieldWithProblem() : nullptr;
    for (QLineEdit *field : {m_name, m_host, m_user, m_port}) {
        field->setAccessibleDescription(field == about ? *problem : QString());
    }
}

QLineEdit *CustomServerFormView::fieldWithProblem() const
{
    if (m_name->text().trimmed().isEmpty()) {
        return m_name;
    }
    // Follows the same order as inputProblem, so the field chosen matches the message shown.
    if (OpenTerminal::loginProblem(m_user->text(), m_host->text())) {
        // The user is checked first: with a host known to be good, a problem left is the user's.
        return OpenTerminal::loginProblem(m_user->text(), QStringLiteral("localhost")) ? m_user : m_host;
    }
    // Reached only when the name and the login pass, so what remains must be the port.
    return m_port;
}

} // namespace plimsy
