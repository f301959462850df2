/*
 * Stores, reads, lists and deletes text secrets in the desktop's Secret Service through libsecret,
 * keyed by service, account and an optional legacy kind attribute. Each public call holds the
 * store mutex through StoreCall, connects, searches by attributes, unlocks any locked items it
 * needs, then acts. Unlocking costs a prompt, and a prompt is allowed only once per outermost
 * UserAction scope, or by the process's first call. Failures set a thread-local cause that
 * lastFailure, describe and advice report. readAhead starts background reads that run one after
 * another; get takes a matching one, and set, remove and removeAll first drop their service's
 * pending reads so that a stale answer is never returned.
 */
#include "platform/SecretStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QMutex>
#include <QStandardPaths>

#include <libsecret/secret.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <future>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

Q_LOGGING_CATEGORY(lcSecrets, "plimsy.secrets")

namespace plimsy {

namespace {

using Cause = SecretStore::Failure::Cause;

// Below this the disk that holds the keyrings counts as full: a store writes a whole keyring file anew.
constexpr unsigned long long FullDiskBytes = 1024 * 1024;

// Each thread sees only the cause of its own last call. StoreCall resets it to a default Failure
// at the start of every call, so a call that succeeds leaves no earlier reason behind.
thread_local SecretStore::Failure t_lastFailure;

constexpr const char *ServiceAttribute = "service";
constexpr const char *AccountAttribute = "account";
// Only legacy items carry this attribute. A default search gives just service and account, so the
// store also matches legacy items, whose attributes are a superset; search() filters those out.
constexpr const char *KindAttribute = "keychain";
constexpr const char *LegacyKind = "legacy";

// Returns a pointer to one static schema that lives for the whole process. Its three string
// attributes are ended by the null entry.
const SecretSchema *genericPasswordSchema()
{
    // Names are not matched, so items that other tools wrote with the same attributes are found too.
    static const SecretSchema schema = {
        "com.tindrel.Plimsy.GenericPassword",
        SECRET_SCHEMA_DONT_MATCH_NAME,
        {
            {ServiceAttribute, SECRET_SCHEMA_ATTRIBUTE_STRING},
            {AccountAttribute, SECRET_SCHEMA_ATTRIBUTE_STRING},
            {KindAttribute, SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
    };
    return &schema;
}

// Built on first use. Every StoreCall and UserAction locks it, and it also guards the two
// allowance variables below.
QMutex &storeMutex()
{
    static QMutex s_mutex;
    return s_mutex;
}

// Whether the next call that meets a locked store may ask the user to unlock it. Guarded by the store's
// mutex. True at start: the first call of the process is the launch's.
bool s_mayAskToUnlock = true;
// Depth of nested UserAction scopes. The allowance is granted only when it goes from 0 to 1 and
// withdrawn when it returns to 0.
int s_userActionDepth = 0;

// Takes the one prompt of the current action, if it is still there.
bool takePromptAllowance()
{
    // Returns the old value and leaves false behind. In one action the first caller gets true and
    // any later caller gets false.
    return std::exchange(s_mayAskToUnlock, false);
}

// Every call outside an action ends the launch's allowance, whether or not it was used.
void endCallOutsideAction()
{
    // At launch the flag is true. The first call made with a depth of 0 clears it, even if that
    // call never met a lock.
    if (s_userActionDepth == 0) {
        s_mayAskToUnlock = false;
    }
}

// These deleters let unique_ptr release GLib and libsecret objects on every return path. The list
// deleter also unrefs each item in the list.
struct ErrorDeleter
{
    void operator()(GError *error) const { g_error_free(error); }
};
struct HashTableDeleter
{
    void operator()(GHashTable *table) const { g_hash_table_unref(table); }
};
struct ObjectDeleter
{
    void operator()(gpointer object) const { g_object_unref(object); }
};
struct ValueDeleter
{
    void operator()(SecretValue *value) const { secret_value_unref(value); }
};
struct ItemListDeleter
{
    void operator()(GList *list) const { g_list_free_full(list, g_object_unref); }
};

using ErrorPtr = std::unique_ptr<GError, ErrorDeleter>;
using AttributesPtr = std::unique_ptr<GHashTable, HashTableDeleter>;
using ServicePtr = std::unique_ptr<SecretService, ObjectDeleter>;
using CollectionPtr = std::unique_ptr<SecretCollection, ObjectDeleter>;
using ValuePtr = std::unique_ptr<SecretValue, ValueDeleter>;
using ItemListPtr = std::unique_ptr<GList, ItemListDeleter>;

// Saves the cause and the GError message as this thread's last failure. Without an error the
// detail stays empty and the log says "no answer".
void logFailure(const char *operation, const QString &service, const GError *error, Cause cause)
{
    const QString detail = error ? QString::fromUtf8(error->message) : QString();
    t_lastFailure = {cause, detail};
    qCWarning(lcSecrets).noquote() << "Secret Service" << operation << "failed for" << service << "-"
                                   << (error ? detail : QStringLiteral("no answer"));
}

// A store that refuses a write says little ("An error occurred on the device"); the disk that holds the
// keyrings tells the rest.
Cause causeOfRefusedWrite()
{
    // statvfs needs a path that exists, so this walks up to the nearest existing ancestor of the
    // keyrings folder. If ".../keyrings" is absent, its parent is asked; the loop stops at the
    // root.
    QString folder = QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation))
                         .filePath(QStringLiteral("keyrings"));
    while (!QFileInfo::exists(folder) && !QDir(folder).isRoot()) {
        folder = QFileInfo(folder).absolutePath();
    }
    struct statvfs disk = {};
    // If the disk cannot be queried, the cause stays unknown.
    if (::statvfs(QFile::encodeName(folder).constData(), &disk) != 0) {
        return Cause::Other;
    }
    if ((disk.f_flag & ST_RDONLY) != 0) {
        return Cause::ReadOnly;
    }
    // Counts the bytes free to an unprivileged user. For example, 200 blocks of 4096 bytes is
    // 819200, which is below 1048576, so the cause is NoSpace. The widening cast comes before the
    // multiplication.
    return static_cast<unsigned long long>(disk.f_bavail) * disk.f_frsize < FullDiskBytes ? Cause::NoSpace
                                                                                          : Cause::Other;
}

// The table owns copies of both keys and values, and g_free releases them. A null account leaves
// that attribute out, so the search matches every account of the service.
AttributesPtr attributesFor(const QString &service, const QString *account, SecretStore::Kind kind)
{
    GHashTable *table = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free);
    g_hash_table_insert(table, g_strdup(ServiceAttribute), g_strdup(service.toUtf8().constData()));
    if (account) {
        g_hash_table_insert(table, g_strdup(AccountAttribute), g_strdup(account->toUtf8().constData()));
    }
    if (kind == SecretStore::Kind::Legacy) {
        g_hash_table_insert(table, g_strdup(KindAttribute), g_strdup(LegacyKind));
    }
    return AttributesPtr(table);
}

bool itemIsLegacy(SecretItem *item)
{
    // secret_item_get_attributes hands over a table reference that AttributesPtr releases.
    AttributesPtr attributes(secret_item_get_attributes(item));
    const auto *kind = static_cast<const char *>(g_hash_table_lookup(attributes.get(), KindAttribute));
    return kind && qstrcmp(kind, LegacyKind) == 0;
}

QString itemAccount(SecretItem *item)
{
    AttributesPtr attributes(secret_item_get_attributes(item));
    const auto *account = static_cast<const char *>(g_hash_table_lookup(attributes.get(), AccountAttribute));
    return account ? QString::fromUtf8(account) : QString();
}

ServicePtr connectService(const QString &service)
{
    GError *rawError = nullptr;
    // A session is opened here. If no service answers, the cause is NoService.
    ServicePtr connection(secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &rawError));
    ErrorPtr error(rawError);
    if (!connection) {
        logFailure("connection", service, error.get(), Cause::NoService);
    }
    return connection;
}

// The items of the given kind that match; a default-kind search also sees legacy items, which are dropped.
struct Search
{
    bool ok = false;
    // Owns the found list and a reference to each item. The pointers in matches point into it, so
    // they are valid only while items lives.
    ItemListPtr items;
    std::vector<SecretItem *> matches;
};

// Locked items are found too (their attributes are not secret); nothing is unlocked here.
Search search(SecretService *connection, const QString &service, const QString *account, SecretStore::Kind kind)
{
    Search result;
    const AttributesPtr attributes = attributesFor(service, account, kind);
    GError *rawError = nullptr;
    GList *items = secret_service_search_sync(
        connection, genericPasswordSchema(), attributes.get(), SECRET_SEARCH_ALL, nullptr, &rawError);
    ErrorPtr error(rawError);
    if (error) {
        logFailure("search", service, error.get(), Cause::Other);
        return result;
    }
    result.ok = true;
    result.items.reset(items);
    // A legacy search already asked for the legacy attribute, so every result is kept; a default
    // search drops the legacy items it also found.
    for (GList *node = items; node; node = node->next) {
        auto *item = static_cast<SecretItem *>(node->data);
        if (kind == SecretStore::Kind::Legacy || !itemIsLegacy(item)) {
            result.matches.push_back(item);
        }
    }
    return result;
}

// Unlocks the objects (items or a collection) that a call needs. That takes a prompt, which is asked only
// when the current action still has its one; otherwise the store counts as unavailable.
bool unlockForCall(SecretService *connection, const QString &service, const std::vector<gpointer> &objects)
{
    // Nothing is locked, so no prompt is needed and the allowance is kept for a later call.
    if (objects.empty()) {
        return true;
    }
    // Without the allowance the call fails as Locked without asking. It is logged only at debug
    // level.
    if (!takePromptAllowance()) {
        qCDebug(lcSecrets).noquote() << "Secret Service locked; not asking to unlock it now for" << service;
        t_lastFailure = {Cause::Locked, {}};
        return false;
    }
    GList *list = nullptr;
    for (gpointer object : objects) {
        // The list only borrows these pointers, so it is freed with g_list_free and not with
        // g_list_free_full; the reversed order does not matter.
        list = g_list_prepend(list, object);
    }
    GError *rawError = nullptr;
    GList *unlocked = nullptr;
    const gint count = secret_service_unlock_sync(connection, list, nullptr, &unlocked, &rawError);
    ErrorPtr error(rawError);
    // A negative count on error counts as zero. The call fails if any object stays locked: with
    // two items and only one unlocked, 1 < 2 gives Locked.
    const auto unlockedCount = static_cast<std::size_t>(std::max<gint>(count, 0));
    g_list_free_full(unlocked, g_object_unref);
    g_list_free(list);
    if (unlockedCount < objects.size()) {
        logFailure("unlock", service, error.get(), Cause::Locked);
        return false;
    }
    return true;
}

// Only the locked items are passed on, so unlockForCall uses the prompt only when one is really
// needed.
std::vector<gpointer> lockedAmong(const std::vector<SecretItem *> &items)
{
    std::vector<gpointer> locked;
    for (SecretItem *item : items) {
        if (secret_item_get_locked(item)) {
            locked.push_back(item);
        }
    }
    return locked;
}

QString labelFor(const QString &service, const QString &account)
{
    // For example, "mail" and "alice" give "mail (alice)".
    return service + QStringLiteral(" (") + account + QLatin1Char(')');
}

SecretStore::Status createItem(SecretService *connection,
                               const QString &service,
                               const QString &account,
                               SecretValue *value,
                               SecretStore::Kind kind)
{
    const AttributesPtr attributes = attributesFor(service, &account, kind);
    const QByteArray label = labelFor(service, account).toUtf8();
    GError *rawError = nullptr;
    // Looks up the default collection without unlocking it. If none exists yet, the collection is
    // null and no error is set.
    CollectionPtr collection(secret_collection_for_alias_sync(
        connection, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &rawError));
    ErrorPtr error(rawError);
    if (error) {
        logFailure("collection lookup", service, error.get(), Cause::Other);
        return SecretStore::Status::Unavailable;
    }
    // The error is null here, because a set error returned above; the next call may write to
    // rawError again.
    rawError = nullptr;
    bool created = false;
    // Creating an item in a locked collection first needs that collection unlocked, which uses the
    // action's allowance.
    if (collection && secret_collection_get_locked(collection.get())
        && !unlockForCall(connection, service, {collection.get()})) {
        return SecretStore::Status::Unavailable;
    }
    if (collection) {
        // No replace flag: the store might otherwise replace a legacy twin whose attributes are a superset.
        std::unique_ptr<SecretItem, ObjectDeleter> item(secret_item_create_sync(collection.get(),
                                                                                genericPasswordSchema(),
                                                                                attributes.get(),
                                                                                label.constData(),
                                                                                value,
                                                                                SECRET_ITEM_CREATE_NONE,
                                                                                nullptr,
                                                                                &rawError));
        created = item != nullptr;
    } else {
        // No default collection yet: the service creates one, asking the user for its password.
        if (!takePromptAllowance()) {
            logFailure("store (no keyring yet, not asking now)", service, nullptr, Cause::Locked);
            return SecretStore::Status::Unavailable;
        }
        created = secret_service_store_sync(connection,
                                            genericPasswordSchema(),
                                            attributes.get(),
                                            SECRET_COLLECTION_DEFAULT,
                                            label.constData(),
                                            value,
                                            nullptr,
                                            &rawError);
    }
    // Holds the error from whichever create call ran, or null.
    error.reset(rawError);
    if (!created) {
        // The cause is read from the state of the disk, not from the store's message.
        logFailure("store", service, error.get(), causeOfRefusedWrite());
        return SecretStore::Status::Unavailable;
    }
    return SecretStore::Status::Ok;
}

// One call of the store: serialised with all others, and the end of the launch's prompt allowance.
class StoreCall
{
public:
    StoreCall()
        : m_lock(&storeMutex())
    {
        // Clears the last failure, so that any failure reported afterwards belongs to this call.
        t_lastFailure = {};
    }
    // The destructor body runs before m_lock is released, so the allowance is updated while the
    // mutex is still held.
    ~StoreCall() { endCallOutsideAction(); }

private:
    QMutexLocker<QMutex> m_lock;

    Q_DISABLE_COPY_MOVE(StoreCall)
};

// Callers hold a StoreCall. All locked matches are unlocked with one prompt. Deletion stops at the
// first failure, and the matches deleted before it stay deleted.
SecretStore::Status deleteMatches(const QString &service, const QString *account, SecretStore::Kind kind)
{
    const ServicePtr connection = connectService(service);
    if (!connection) {
        return SecretStore::Status::Unavailable;
    }
    const Search found = search(connection.get(), service, account, kind);
    if (!found.ok || !unlockForCall(connection.get(), service, lockedAmong(found.matches))) {
        return SecretStore::Status::Unavailable;
    }
    for (SecretItem *item : found.matches) {
        GError *rawError = nullptr;
        const bool deleted = secret_item_delete_sync(item, nullptr, &rawError);
        ErrorPtr error(rawError);
        if (!deleted) {
            logFailure("delete", service, error.get(), causeOfRefusedWrite());
            return SecretStore::Status::Unavailable;
        }
    }
    return SecretStore::Status::Ok;
}

SecretStore::Lookup readNow(const QString &service, const QString &account, SecretStore::Kind kind)
{
    const StoreCall call;
    const ServicePtr connection = connectService(service);
    if (!connection) {
        return {SecretStore::Status::Unavailable, {}};
    }
    const Search found = search(connection.get(), service, &account, kind);
    if (!found.ok) {
        return {SecretStore::Status::Unavailable, {}};
    }
    if (found.matches.empty()) {
        return {SecretStore::Status::NotFound, {}};
    }
    // If several items match, only the first is read.
    SecretItem *item = found.matches.front();
    if (!unlockForCall(connection.get(), service, lockedAmong({item}))) {
        return {SecretStore::Status::Unavailable, {}};
    }
    GError *rawError = nullptr;
    const bool loaded = secret_item_load_secret_sync(item, nullptr, &rawError);
    ErrorPtr error(rawError);
    ValuePtr value(loaded ? secret_item_get_secret(item) : nullptr);
    if (!value) {
        logFailure("read", service, error.get(), Cause::Other);
        return {SecretStore::Status::Unavailable, {}};
    }
    gsize length = 0;
    const gchar *bytes = secret_value_get(value.get(), &length);
    // A value that is not valid UTF-8 is reported as NotFound, not as a failure.
    if (!g_utf8_validate(bytes, static_cast<gssize>(length), nullptr)) {
        return {SecretStore::Status::NotFound, {}};
    }
    return {SecretStore::Status::Ok, QString::fromUtf8(bytes, static_cast<qsizetype>(length))};
}

// Reads that readAhead() started, until their get() or a write to their service takes them. Guarded by a
// mutex of their own: a worker holds the store's for the whole of its read.
// A read and, when it failed, why: the worker's reason becomes that of the thread that takes the answer.
struct AheadAnswer
{
    SecretStore::Lookup lookup;
    SecretStore::Failure failure;
};

struct AheadRead
{
    QString service;
    QString account;
    SecretStore::Kind kind;
    // Shared, so that the next readAhead can keep a copy and wait on this read.
    std::shared_future<AheadAnswer> answer;
};

struct AheadReads
{
    QMutex mutex;
    std::vector<AheadRead> reads;
};

AheadReads &aheadReads()
{
    // The store's mutex is made first, so that it outlives a read still running when the process ends.
    storeMutex();
    // Destroying the last future of a std::async read blocks until that read ends.
    static AheadReads s_reads;
    return s_reads;
}

std::optional<std::shared_future<AheadAnswer>>
takeAheadRead(const QString &service, const QString &account, SecretStore::Kind kind)
{
    AheadReads &ahead = aheadReads();
    // Takes the first pending read that matches service, account and kind, and removes it, so each
    // read answers at most one get().
    QMutexLocker lock(&ahead.mutex);
    const auto found = std::find_if(ahead.reads.begin(), ahead.reads.end(), [&](const AheadRead &read) {
        return read.service == service && read.account == account && read.kind == kind;
    });
    if (found == ahead.reads.end()) {
        return std::nullopt;
    }
    std::shared_future<AheadAnswer> answer = std::move(found->answer);
    ahead.reads.erase(found);
    return answer;
}

// A write makes what was read ahead stale. Letting go of a read may wait for it: that happens outside the lock.
void dropAheadReads(const QString &service)
{
    // Declared before the lock, so it is destroyed after the lock is released, and any wait for a
    // running read happens outside it.
    std::vector<AheadRead> dropped;
    AheadReads &ahead = aheadReads();
    QMutexLocker lock(&ahead.mutex);
    // stable_partition keeps the reads that remain in the order they were asked.
    const auto stale = std::stable_partition(
        ahead.reads.begin(), ahead.reads.end(), [&](const AheadRead &read) { return read.service != service; });
    std::move(stale, ahead.reads.end(), std::back_inserter(dropped));
    ahead.reads.erase(stale, ahead.reads.end());
}

} // namespace

SecretStore::Lookup SecretStore::get(const QString &service, const QString &account, Kind kind)
{
    if (std::optional<std::shared_future<AheadAnswer>> ahead = takeAheadRead(service, account, kind)) {
        // Blocks until the read ahead has finished, if it is still running.
        const AheadAnswer &answer = ahead->get();
        // A read that failed is asked again: the store may have been unlocked or restarted since.
        if (answer.lookup.status != Status::Unavailable) {
            // Gives this thread the worker's reason, since the worker's own thread-local value is
            // not visible here.
            t_lastFailure = answer.failure;
            return answer.lookup;
        }
    }
    // With no read ahead, or one that failed, the store is read now on this thread.
    return readNow(service, account, kind);
}

void SecretStore::readAhead(const QString &service, const QString &account, Kind kind)
{
    AheadReads &ahead = aheadReads();
    // Started under the lock, so that a write on another thread cannot miss it.
    QMutexLocker lock(&ahead.mutex);
    // One after the other, in the order asked, so that what is needed first is there first.
    const std::shared_future<AheadAnswer> previous =
        ahead.reads.empty() ? std::shared_future<AheadAnswer>() : ahead.reads.back().answer;
    // Captures by value, because the lambda runs on another thread after this call has returned.
    const auto read = [service, account, kind, previous] {
        if (previous.valid()) {
            previous.wait();
        }
        const Lookup lookup = readNow(service, account, kind);
        // t_lastFailure here is the worker thread's own, set by readNow.
        return AheadAnswer{lookup, t_lastFailure};
    };
    // Each read runs on its own thread. Because readNow takes the store mutex and ends the
    // allowance outside an action, a worker's read counts like any other call.
    ahead.reads.push_back({service, account, kind, std::async(std::launch::async, read).share()});
}

SecretStore::Status SecretStore::set(const QString &service, const QString &account, const QString &value, Kind kind)
{
    // Pending reads of this service are dropped before the store is locked, so that no later get()
    // returns the old value.
    dropAheadReads(service);
    const StoreCall call;
    const ServicePtr connection = connectService(service);
    if (!connection) {
        return Status::Unavailable;
    }
    const Search found = search(connection.get(), service, &account, kind);
    if (!found.ok) {
        return Status::Unavailable;
    }
    const QByteArray bytes = value.toUtf8();
    ValuePtr secret(secret_value_new(bytes.constData(), bytes.size(), "text/plain"));
    // With no match the item is created, which may need the collection unlocked or a new
    // collection made.
    if (found.matches.empty()) {
        return createItem(connection.get(), service, account, secret.get(), kind);
    }
    // If several items match, only the first is updated and the others keep their old secrets.
    SecretItem *item = found.matches.front();
    if (!unlockForCall(connection.get(), service, lockedAmong({item}))) {
        return Status::Unavailable;
    }
    GError *rawError = nullptr;
    const bool written = secret_item_set_secret_sync(item, secret.get(), nullptr, &rawError);
    ErrorPtr error(rawError);
    if (!written) {
        logFailure("update", service, error.get(), causeOfRefusedWrite());
        return Status::Unavailable;
    }
    return Status::Ok;
}

SecretStore::Status SecretStore::remove(const QString &service, const QString &account, Kind kind)
{
    dropAheadReads(service);
    const StoreCall call;
    // Removes only the items of this one account.
    return deleteMatches(service, &account, kind);
}

SecretStore::Status SecretStore::removeAll(const QString &service, Kind kind)
{
    dropAheadReads(service);
    const StoreCall call;
    // A null account matches every account of the service, so all of its items are deleted.
    return deleteMatches(service, nullptr, kind);
}

SecretStore::Listing SecretStore::accounts(const QString &service, Kind kind)
{
    const StoreCall call;
    const ServicePtr connection = connectService(service);
    if (!connection) {
        return {Status::Unavailable, {}};
    }
    const Search found = search(connection.get(), service, nullptr, kind);
    if (!found.ok) {
        return {Status::Unavailable, {}};
    }
    Listing listing;
    // Items without an account attribute are left out of the listing.
    for (SecretItem *item : found.matches) {
        const QString account = itemAccount(item);
        if (!account.isEmpty()) {
            listing.accounts.append(account);
        }
    }
    return listing;
}

SecretStore::Failure SecretStore::lastFailure()
{
    // Reports only the current thread's last failure.
    return t_lastFailure;
}

void SecretStore::noteFailure(const Failure &failure)
{
    // Overwrites this thread's last failure with the one given.
    t_lastFailure = failure;
}

QString SecretStore::describe(const Failure &failure)
{
    switch (failure.cause) {
    case Cause::None:
        // No failure has no description, so the result is an empty string.
        break;
    case Cause::NoService:
        return QStringLiteral("no keyring service is running");
    case Cause::Locked:
        return QStringLiteral("the keyring is locked");
    case Cause::NoSpace:
        return QStringLiteral("the disk that holds the keyring is full");
    case Cause::ReadOnly:
        return QStringLiteral("the keyring is on a read-only disk");
    case Cause::Other:
        return failure.detail.isEmpty() ? QStringLiteral("the keyring gave no reason")
                                        : QStringLiteral("the keyring says \"%1\"").arg(failure.detail);
    }
    return {};
}

QString SecretStore::advice(const Failure &failure)
{
    switch (failure.cause) {
    case Cause::NoService:
        return QStringLiteral("Start your desktop's keyring, then try again.");
    case Cause::NoSpace:
        return QStringLiteral("Free some space on that disk, then try again.");
    case Cause::ReadOnly:
        return QStringLiteral("Make that disk writable, then try again.");
    case Cause::Locked:
        return QStringLiteral("Unlock the keyring, then try again.");
    case Cause::None:
    case Cause::Other:
        // Other and None share the generic advice below.
        break;
    }
    return QStringLiteral("Make sure the keyring is unlocked, then try again.");
}

SecretStore::UserAction::UserAction()
{
    QMutexLocker lock(&storeMutex());
    // Only the outermost action grants the prompt. With an action nested in another, the depth
    // goes 1 to 2 and grants nothing, so a prompt already used is not given back.
    if (s_userActionDepth++ == 0) {
        s_mayAskToUnlock = true;
    }
}

SecretStore::UserAction::~UserAction()
{
    QMutexLocker lock(&storeMutex());
    // When the outermost action ends, the allowance is withdrawn, so calls made after it cannot
    // prompt.
    if (--s_userActionDepth == 0) {
        s_mayAskToUnlock = false;
    }
}

} // namespace plimsy
