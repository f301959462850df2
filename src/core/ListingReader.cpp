/*
 * Decodes JSON:API listing answers for organizations, servers and sites straight into records with
 * the pull reader, without building a document first. readResponse walks the top-level object, and
 * for its "data" array it counts the elements with a copy of the reader, reserves room, then reads
 * each element through readResource. readResource takes id, type, attributes and relationships;
 * attributes go through readRecord, which matches each key against a per-record table of Field
 * entries that pair a name with a reader function. Malformed or unsupported text returns false
 * with the reader failed, while relationship data and links that have a shape these readers don't
 * accept are dropped instead.
 */
#include "core/ListingReader.h"

#include "core/JSONAPI.h"
#include "core/JsonReader.h"
#include "core/Organization.h"
#include "core/Server.h"
#include "core/Site.h"

#include <iterator>

namespace plimsy::json {

namespace {

using Kind = JsonReader::Kind;

// Each page's records live in a QList that is reserved and then filled with emplaceBack; if a
// resource type stopped being relocatable, the build stops here.
static_assert(QTypeInfo<JSONAPIResource<Site>>::isRelocatable, "a page of sites grows by moving memory");

// Each reader below takes what the record's own fromJson takes and gives the same record; whatever
// fromJson would refuse fails the reader instead. A member named twice fails too: the full parser keeps
// the last one, and leaving that to it keeps this reader simple.

bool readValue(JsonReader &reader, QString &value)
{
    // These overloads are picked by the member's type inside optional and required; each reads one
    // value of that JSON kind and fails on any other, null included.
    return reader.readString(value);
}

bool readValue(JsonReader &reader, bool &value)
{
    return reader.readBool(value);
}

bool readValue(JsonReader &reader, qint64 &value)
{
    return reader.readInteger(value);
}

bool readValue(JsonReader &reader, QStringList &value)
{
    if (!reader.beginArray()) {
        return false;
    }
    while (reader.nextElement()) {
        // emplaceBack appends an empty string that readString then fills, so ["a",1] leaves "a" in
        // the list but fails the whole read at 1.
        if (!reader.readString(value.emplaceBack())) {
            return false;
        }
    }
    // nextElement is false both when the array closes and when the reader fails; failed() tells
    // the two apart.
    return !reader.failed();
}

// Declared before the templates that call them: these record types are not in this namespace, so
// argument-dependent lookup at instantiation would not reach definitions placed later.
bool readValue(JsonReader &reader, Site::Repository &value);
bool readValue(JsonReader &reader, Site::MaintenanceMode &value);

// Recovers the record type from a pointer-to-member template argument, so optional<&Site::name>
// knows it takes a Site.
template <auto Member> struct MemberOf;
template <typename R, typename T, T R::*Member> struct MemberOf<Member>
{
    using Record = R;
};

template <typename Record> struct Field
{
    QByteArrayView name;
    // A plain function pointer: the non-capturing lambda in required and each optional
    // instantiation convert to it.
    bool (*read)(JsonReader &, Record &);
    bool required = false;
};

// A member that may be missing or null.
template <auto Member> bool optional(JsonReader &reader, typename MemberOf<Member>::Record &record)
{
    if (reader.peek() == Kind::Null) {
        // A null is consumed and the member is left as it was.
        return reader.readNull();
    }
    // Assigned rather than emplaced: some compilers take a nested record with member initialisers for
    // not default-constructible inside std::optional.
    auto &field = record.*Member;
    // A fresh value is set before reading; a member named twice fails in readRecord first, so one
    // record is never filled twice.
    field = typename std::remove_reference_t<decltype(field)>::value_type{};
    return readValue(reader, *field);
}

// A member that must be there and not null.
template <auto Member> Field<typename MemberOf<Member>::Record> required(QByteArrayView name)
{
    // The member is read directly rather than through std::optional, so a null value reaches
    // readString, readBool or readInteger and fails there.
    return {
        name,
        [](JsonReader &reader, typename MemberOf<Member>::Record &record) { return readValue(reader, record.*Member); },
        true};
}

template <typename Record, size_t N>
qsizetype findField(const Field<Record> (&fields)[N], QByteArrayView key, qsizetype hint)
{
    // Members mostly come in the same order in every object: the search starts after the last one found.
    for (size_t i = 0; i < N; ++i) {
        // With four fields and hint 2 the order tried is 2, 3, 0, 1; a hint of N, set after the
        // last field, wraps to 0.
        const size_t at = (size_t(hint) + i) % N;
        if (fields[at].name == key) {
            return qsizetype(at);
        }
    }
    return -1;
}

template <typename Record, size_t N>
bool readRecord(JsonReader &reader, const Field<Record> (&fields)[N], Record &record)
{
    // Each field owns one bit of the 64-bit masks below.
    static_assert(N <= 64);
    if (!reader.beginObject()) {
        return false;
    }
    quint64 seen = 0;
    quint64 requiredSeen = 0;
    quint64 requiredAll = 0;
    for (size_t i = 0; i < N; ++i) {
        requiredAll |= fields[i].required ? quint64(1) << i : 0;
    }
    qsizetype hint = 0;
    QByteArrayView key;
    // Any failure inside a member's read ends this loop, because nextMember returns false once the
    // reader has failed.
    while (reader.nextMember(key)) {
        const qsizetype index = findField(fields, key, hint);
        // A key with no field is checked and passed over, never stored.
        if (index < 0) {
            if (!reader.skipValue()) {
                return false;
            }
            continue;
        }
        const quint64 bit = quint64(1) << index;
        if (seen & bit) {
            return reader.fail();
        }
        seen |= bit;
        requiredSeen |= fields[index].required ? bit : 0;
        // The next search starts at the field after this one, so members sent in table order are
        // each found at the first try.
        hint = index + 1;
        if (!fields[index].read(reader, record)) {
            return false;
        }
    }
    // A missing required member fails the record: for a maintenance mode without "enabled",
    // requiredAll is 1 and requiredSeen stays 0.
    return !reader.failed() && requiredSeen == requiredAll;
}

const Field<Site::Repository> RepositoryFields[] = {
    {"branch", optional<&Site::Repository::branch>},
    {"provider", optional<&Site::Repository::provider>},
    {"status", optional<&Site::Repository::status>},
    {"url", optional<&Site::Repository::url>},
};

// "enabled" must be present and not null; "status" may be absent or null.
const Field<Site::MaintenanceMode> MaintenanceModeFields[] = {
    required<&Site::MaintenanceMode::enabled>("enabled"),
    {"status", optional<&Site::MaintenanceMode::status>},
};

bool readValue(JsonReader &reader, Site::Repository &value)
{
    return readRecord(reader, RepositoryFields, value);
}

bool readValue(JsonReader &reader, Site::MaintenanceMode &value)
{
    return readRecord(reader, MaintenanceModeFields, value);
}

// In the order the members are usually sent: by name.
const Field<Site> SiteFields[] = {
    {"aliases", optional<&Site::aliases>},
    {"app_type", optional<&Site::appType>},
    {"database", optional<&Site::database>},
    {"deployment_script", optional<&Site::deploymentScript>},
    {"deployment_status", optional<&Site::deploymentStatus>},
    {"deployment_url", optional<&Site::deploymentUrl>},
    {"healthcheck_url", optional<&Site::healthcheckUrl>},
    {"https", optional<&Site::https>},
    {"isolated", optional<&Site::isolated>},
    {"maintenance_mode", optional<&Site::maintenanceMode>},
    {"name", optional<&Site::name>},
    {"php_version", optional<&Site::phpVersion>},
    {"quick_deploy", optional<&Site::quickDeploy>},
    {"repository", optional<&Site::repository>},
    {"root_directory", optional<&Site::rootDirectory>},
    {"status", optional<&Site::status>},
    {"url", optional<&Site::url>},
    {"user", optional<&Site::user>},
    {"uses_envoyer", optional<&Site::usesEnvoyer>},
    {"web_directory", optional<&Site::webDirectory>},
    {"wildcards", optional<&Site::wildcards>},
    {"zero_downtime_deployments", optional<&Site::zeroDowntimeDeployments>},
};

// Absent or null reads as not revoked.
bool readRevoked(JsonReader &reader, Server &server)
{
    // revoked is a plain bool, not std::optional, so optional<> cannot read it; a null is consumed
    // and leaves the value the record already held.
    return reader.peek() == Kind::Null ? reader.readNull() : reader.readBool(server.revoked);
}

// Of these members only "id" is required.
const Field<Server> ServerFields[] = {
    {"connection_status", optional<&Server::connectionStatus>},
    {"credential_id", optional<&Server::credentialId>},
    {"database_type", optional<&Server::databaseType>},
    {"db_status", optional<&Server::dbStatus>},
    required<&Server::id>("id"),
    {"identifier", optional<&Server::identifier>},
    {"ip_address", optional<&Server::ipAddress>},
    {"is_ready", optional<&Server::isReady>},
    {"local_public_key", optional<&Server::localPublicKey>},
    {"name", optional<&Server::name>},
    {"opcache_status", optional<&Server::opcacheStatus>},
    {"php_cli_version", optional<&Server::phpCliVersion>},
    {"php_version", optional<&Server::phpVersion>},
    {"private_ip_address", optional<&Server::privateIpAddress>},
    {"provider", optional<&Server::provider>},
    {"redis_status", optional<&Server::redisStatus>},
    {"region", optional<&Server::region>},
    {"revoked", readRevoked},
    {"size", optional<&Server::size>},
    {"ssh_port", optional<&Server::sshPort>},
    {"timezone", optional<&Server::timezone>},
    {"type", optional<&Server::type>},
    {"ubuntu_version", optional<&Server::ubuntuVersion>},
};

// "name" and "slug" are required; "id" may be absent or null.
const Field<Organization> OrganizationFields[] = {
    {"id", optional<&Organization::id>},
    required<&Organization::name>("name"),
    required<&Organization::slug>("slug"),
};

// readResource picks one of these by the resource's attribute type.
bool readAttributes(JsonReader &reader, Site &site)
{
    return readRecord(reader, SiteFields, site);
}

bool readAttributes(JsonReader &reader, Server &server)
{
    return readRecord(reader, ServerFields, server);
}

bool readAttributes(JsonReader &reader, Organization &organization)
{
    return readRecord(reader, OrganizationFields, organization);
}

// An identifier that is not an object of two strings leaves `valid` false; only malformed text fails.
bool readIdentifier(JsonReader &reader, JSONAPIResourceIdentifier &identifier, bool &valid)
{
    if (!reader.beginObject()) {
        return false;
    }
    bool hasId = false;
    bool hasType = false;
    bool strings = true;
    QByteArrayView key;
    while (reader.nextMember(key)) {
        // Only "id" and "type" are kept; every other member is skipped.
        QString *target = key == "id" ? &identifier.id : key == "type" ? &identifier.type : nullptr;
        if (!target) {
            if (!reader.skipValue()) {
                return false;
            }
            continue;
        }
        bool &has = target == &identifier.id ? hasId : hasType;
        if (has) {
            // A repeated "id" or "type" fails the reader rather than choosing one of the two.
            return reader.fail();
        }
        has = true;
        if (reader.peek() == Kind::String) {
            if (!reader.readString(*target)) {
                return false;
            }
        } else {
            // A value that is not a string is still consumed, so that the object can be read to
            // its end.
            strings = false;
            if (!reader.skipValue()) {
                return false;
            }
        }
    }
    // {"id":5,"type":"sites"} gives valid false but returns true: only malformed text is an error.
    valid = hasId && hasType && strings;
    return !reader.failed();
}

// A relationship's "data", read leniently: a list of identifiers, else one identifier, else empty.
bool readRelationshipData(JsonReader &reader, QList<JSONAPIResourceIdentifier> &data)
{
    const Kind kind = reader.peek();
    if (kind == Kind::Object) {
        JSONAPIResourceIdentifier identifier;
        bool valid = false;
        if (!readIdentifier(reader, identifier, valid)) {
            return false;
        }
        // An invalid identifier is dropped, and the relationship's data stays as it was.
        if (valid) {
            data.append(std::move(identifier));
        }
        return true;
    }
    if (kind != Kind::Array) {
        // Null, strings, numbers and the like are passed over and add nothing.
        return reader.skipValue();
    }
    // peek has already seen an array, so beginArray's result is not checked.
    reader.beginArray();
    bool valid = true;
    while (reader.nextElement()) {
        if (reader.peek() != Kind::Object) {
            valid = false;
            if (!reader.skipValue()) {
                return false;
            }
            continue;
        }
        bool identifierValid = false;
        // The identifier is appended before its validity is known; the clear below removes it if
        // any element fails.
        if (!readIdentifier(reader, data.emplaceBack(), identifierValid)) {
            return false;
        }
        valid = valid && identifierValid;
    }
    if (!valid) {
        // One bad element empties the whole list: [{"id":"1","type":"a"},3] gives no identifiers.
        data.clear();
    }
    return !reader.failed();
}

bool readRelationships(JsonReader &reader, JSONAPIRelationships &relationships)
{
    if (!reader.beginObject()) {
        return false;
    }
    QByteArrayView key;
    while (reader.nextMember(key)) {
        const QString name = QString::fromUtf8(key);
        // A relationship named twice, or one that is not an object, fails the reader.
        if (relationships.contains(name) || !reader.beginObject()) {
            return reader.fail();
        }
        // The entry is created before its members are read, so a relationship without "data" is
        // kept with empty data.
        JSONAPIRelationship &relationship = relationships[name];
        bool hasData = false;
        QByteArrayView member;
        while (reader.nextMember(member)) {
            if (member != "data") {
                if (!reader.skipValue()) {
                    return false;
                }
            } else if (hasData) {
                return reader.fail();
            } else {
                hasData = true;
                if (!readRelationshipData(reader, relationship.data)) {
                    return false;
                }
            }
        }
        if (reader.failed()) {
            return false;
        }
    }
    return !reader.failed();
}

template <typename A> bool readResource(JsonReader &reader, JSONAPIResource<A> &resource)
{
    if (!reader.beginObject()) {
        return false;
    }
    enum Part
    {
        Id = 1,
        Type = 2,
        Attributes = 4,
        Relationships = 8
    };
    int seen = 0;
    QByteArrayView key;
    while (reader.nextMember(key)) {
        // Unknown keys map to 0, so seen & part never catches them, and they may repeat freely.
        const int part = key == "id"              ? Id
                         : key == "type"          ? Type
                         : key == "attributes"    ? Attributes
                         : key == "relationships" ? Relationships
                                                  : 0;
        if (seen & part) {
            return reader.fail();
        }
        seen |= part;
        bool read = false;
        switch (part) {
        case Id:
            read = reader.readString(resource.id);
            break;
        case Type:
            read = reader.readString(resource.type);
            break;
        case Attributes:
            read = readAttributes(reader, resource.attributes);
            break;
        case Relationships:
            // A null leaves relationships unset; an object puts a fresh map in place before it is
            // filled.
            read = reader.peek() == Kind::Null ? reader.readNull()
                                               : readRelationships(reader, resource.relationships.emplace());
            break;
        default:
            read = reader.skipValue();
            break;
        }
        if (!read) {
            return false;
        }
    }
    // id, type and attributes must all appear; relationships may be missing.
    return !reader.failed() && (seen & (Id | Type | Attributes)) == (Id | Type | Attributes);
}

// "links" of a list: anything but an object of strings and nulls gives none.
bool readLinks(JsonReader &reader, std::optional<JSONAPILinks> &links)
{
    // A value that is not an object leaves links as it was.
    if (reader.peek() != Kind::Object) {
        return reader.skipValue();
    }
    reader.beginObject();
    JSONAPILinks read;
    // members[i] goes with names[i]; the index found by name picks the member to fill.
    std::optional<QString> *const members[] = {&read.first, &read.last, &read.prev, &read.next};
    const QByteArrayView names[] = {"first", "last", "prev", "next"};
    int seen = 0;
    bool valid = true;
    QByteArrayView key;
    while (reader.nextMember(key)) {
        const auto found = std::find(std::begin(names), std::end(names), key);
        if (found == std::end(names)) {
            if (!reader.skipValue()) {
                return false;
            }
            continue;
        }
        const int index = int(found - std::begin(names));
        if (seen & (1 << index)) {
            return reader.fail();
        }
        seen |= 1 << index;
        const Kind kind = reader.peek();
        if (kind == Kind::String) {
            if (!reader.readString(members[index]->emplace())) {
                return false;
            }
        } else if (kind == Kind::Null) {
            if (!reader.readNull()) {
                return false;
            }
        } else {
            valid = false;
            if (!reader.skipValue()) {
                return false;
            }
        }
    }
    // One value that is neither a string nor null drops the whole set: {"next":5} gives no links.
    if (valid) {
        links = std::move(read);
    }
    return !reader.failed();
}

template <typename A> bool readResponse(QByteArrayView body, JSONAPIResponse<A> &response)
{
    JsonReader reader(body);
    if (!reader.beginObject()) {
        return false;
    }
    bool hasData = false;
    bool hasLinks = false;
    QByteArrayView key;
    while (reader.nextMember(key)) {
        if (key == "data") {
            // "data" must be an array and appear only once.
            if (hasData || !reader.beginArray()) {
                return reader.fail();
            }
            hasData = true;
            // Counted first: a list that grows as it goes holds its records twice at each step, and
            // up to twice the room they need at the end.
            JsonReader counter = reader;
            qsizetype count = 0;
            while (counter.nextElement() && counter.skipValue()) {
                ++count;
            }
            // A list that breaks off (an answer cut short) or holds what this reader leaves fails here, before
            // a single record is made, rather than after making them all.
            if (counter.failed()) {
                return reader.fail();
            }
            // With the exact count reserved, emplaceBack below never has to grow the list.
            response.data.reserve(count);
            while (reader.nextElement()) {
                if (!readResource(reader, response.data.emplaceBack())) {
                    return false;
                }
            }
        } else if (key == "links") {
            // A second "links", or a malformed one, fails the whole response.
            if (hasLinks || !readLinks(reader, response.links)) {
                return reader.fail();
            }
            hasLinks = true;
        } else if (!reader.skipValue()) {
            return false;
        }
    }
    // A response without "data", or with anything after its top-level object, is refused.
    return hasData && reader.atEnd();
}

} // namespace

// Each of these specialisations runs the same readResponse for its own record type.
template <> bool readListing<Organization>(QByteArrayView body, JSONAPIResponse<Organization> &response)
{
    return readResponse(body, response);
}

template <> bool readListing<Server>(QByteArrayView body, JSONAPIResponse<Server> &response)
{
    return readResponse(body, response);
}

template <> bool readListing<Site>(QByteArrayView body, JSONAPIResponse<Site> &response)
{
    return readResponse(body, response);
}

} // namespace plimsy::json
