#include "preferences/AddForgeAccountViewModel.h"

#include "core/RunDetached.h"

#include <QPointer>
#include <QRegularExpression>

#include <exception>

namespace plimsy {

AddForgeAccountViewModel::AddForgeAccountViewModel(Dependencies dependencies, QObject *parent)
    : QObject(parent)
    , m_dependencies(std::move(dependencies))
{
}

AddForgeAccountViewModel::~AddForgeAccountViewModel()
{
    // A sheet torn down in the middle (its check still running) keeps nothing either; its view is going, so
    // nothing is announced.
    if (m_check) {
        m_check->cancel();
    }
    if (!m_isFinished) {
        m_dependencies.discard();
    }
}

namespace {

// A key is one line: a line break pasted with it (a page that wrapped it, a copied line end) is not part of it.
QString keyAsTyped(const QString &key)
{
    return QString(key).remove(QRegularExpression(QStringLiteral("\\R"))).trimmed();
}

} // namespace

bool AddForgeAccountViewModel::canSave(const QString &name, const QString &key)
{
    return !name.trimmed().isEmpty() && !keyAsTyped(key).isEmpty();
}

void AddForgeAccountViewModel::save(const QString &name, const QString &key)
{
    if (!canSave(name, key) || m_isSaving || m_isFinished) {
        return;
    }
    if (!m_dependencies.storeKey(name.trimmed(), keyAsTyped(key))) {
        Q_EMIT keyNotStored();
        return;
    }
    delete m_check.data();
    m_check = new CancellationToken(this);
    setSaving(true);
    setNeedsConfirmation(false);
    runDetached(check());
}

void AddForgeAccountViewModel::confirmSave()
{
    setNeedsConfirmation(false);
    m_dependencies.persist();
    setSaving(false);
    setFinished(true);
}

void AddForgeAccountViewModel::cancelConfirmation()
{
    setNeedsConfirmation(false);
    setSaving(false);
    m_dependencies.discard();
}

void AddForgeAccountViewModel::abandon()
{
    if (m_check) {
        m_check->cancel();
    }
    setSaving(false);
    if (!m_isFinished) {
        m_dependencies.discard();
    }
}

QCoro::Task<> AddForgeAccountViewModel::check()
{
    QPointer self(this);
    // Held by the frame: the view model may go away while Forge answers.
    const std::function<QCoro::Task<>(QPointer<CancellationToken>)> verify = m_dependencies.verify;
    const QPointer<CancellationToken> token = m_check;
    bool verified = true;
    try {
        co_await verify(token);
    } catch (const std::exception &) {
        // Whatever went wrong, the user decides in the same alert.
        verified = false;
    }
    // An abandoned check keeps nothing and asks nothing.
    if (!self || !token || token->isCancelled()) {
        co_return;
    }
    if (verified) {
        m_dependencies.persist();
        setSaving(false);
        setFinished(true);
    } else {
        setSaving(false);
        setNeedsConfirmation(true);
    }
}

void AddForgeAccountViewModel::setSaving(bool value)
{
    if (m_isSaving != value) {
        m_isSaving = value;
        Q_EMIT isSavingChanged(value);
    }
}

void AddForgeAccountViewModel::setNeedsConfirmation(bool value)
{
    if (m_needsConfirmation != value) {
        m_needsConfirmation = value;
        Q_EMIT needsConfirmationChanged(value);
    }
}

void AddForgeAccountViewModel::setFinished(bool value)
{
    if (m_isFinished != value) {
        m_isFinished = value;
        Q_EMIT isFinishedChanged(value);
    }
}

} // namespace plimsy
