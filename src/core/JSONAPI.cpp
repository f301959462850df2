/*
 * Reads and writes the parts of the JSON:API envelope that are not generic: resource identifiers,
 * relationships and pagination links, plus the json helpers the header's templates call. A
 * resource's id, type and attributes are required. Relationship data and links are read leniently:
 * when their contents do not decode, they become empty or none and do not throw. refuseIntricate
 * runs before the full parse and turns away bodies whose parsed form would cost far more than
 * their text.
 */
#include "core/JSONAPI.h"

#include "core/JsonReader.h"

namespace plimsy {

using namespace json;

JSONAPIResourceIdentifier JSONAPIResourceIdentifier::fromJson(const QJsonObject &object, const QString &path)
{
    // A braced initializer evaluates left to right, so a missing "id" is reported before a missing
    // "type".
    return JSONAPIResourceIdentifier{requiredString(object, QLatin1String("id"), path),
                                     requiredString(object, QLatin1String("type"), path)};
}

QJsonObject JSONAPIResourceIdentifier::toJson() const
{
    return QJsonObject{{QLatin1String("id"), id}, {QLatin1String("type"), type}};
}

JSONAPIRelationship JSONAPIRelationship::fromJson(const QJsonObject &object, const QString &path)
{
    JSONAPIRelationship relationship;
    // Read leniently, so a failure's path is never shown: none is put together.
    const QJsonValue data = object.value(QLatin1String("data"));
    // A list with even one bad entry becomes empty, never partly filled, because the catch clears
    // what was appended.
    if (data.isArray()) {
        try {
            const QJsonArray array = data.toArray();
            for (qsizetype i = 0; i < array.size(); ++i) {
                if (!array.at(i).isObject()) {
                    // Thrown only to reach the catch below, which drops the path.
                    throw DecodingError(path, QStringLiteral("expected an object"));
                }
                relationship.data.append(JSONAPIResourceIdentifier::fromJson(array.at(i).toObject(), path));
            }
            return relationship;
        } catch (const DecodingError &) {
            relationship.data.clear();
        }
    }
    // An array never gets here as an object, so a list that failed stays empty. One object becomes
    // a one-entry list. null, a string or no "data" at all leaves it empty, and toJson then writes
    // {"data": []}.
    if (data.isObject()) {
        try {
            relationship.data.append(JSONAPIResourceIdentifier::fromJson(data.toObject(), path));
        } catch (const DecodingError &) {
            relationship.data.clear();
        }
    }
    return relationship;
}

QJsonObject JSONAPIRelationship::toJson() const
{
    QJsonArray array;
    for (const auto &identifier : data) {
        array.append(identifier.toJson());
    }
    // Always a list, so a single identifier that was read comes back out as a one-entry list.
    return QJsonObject{{QLatin1String("data"), array}};
}

JSONAPILinks JSONAPILinks::fromJson(const QJsonObject &object, const QString &path)
{
    JSONAPILinks links;
    links.first = optionalString(object, QLatin1String("first"), path);
    links.last = optionalString(object, QLatin1String("last"), path);
    links.prev = optionalString(object, QLatin1String("prev"), path);
    links.next = optionalString(object, QLatin1String("next"), path);
    return links;
}

QJsonObject JSONAPILinks::toJson() const
{
    QJsonObject object;
    insertIfPresent(object, QLatin1String("first"), first);
    insertIfPresent(object, QLatin1String("last"), last);
    insertIfPresent(object, QLatin1String("prev"), prev);
    insertIfPresent(object, QLatin1String("next"), next);
    return object;
}

namespace json {

std::optional<JSONAPIRelationships> optionalRelationships(const QJsonObject &object, const QString &path)
{
    // No "relationships" member gives none, not an empty map, so toJson leaves the member out
    // again.
    const auto relationships = optionalObject(object, QLatin1String("relationships"), path);
    if (!relationships) {
        return std::nullopt;
    }
    JSONAPIRelationships result;
    for (auto it = relationships->begin(); it != relationships->end(); ++it) {
        const QString name = it.key();
        if (!it.value().isObject()) {
            // A relationship that is not an object is a hard error naming it, unlike bad data
            // inside one, which reads as empty.
            throw DecodingError(member(path, QLatin1String("relationships")) + QLatin1Char('.') + name,
                                QStringLiteral("expected an object"));
        }
        result.insert(name, JSONAPIRelationship::fromJson(it.value().toObject(), path));
    }
    return result;
}

QJsonObject relationshipsJson(const JSONAPIRelationships &relationships)
{
    QJsonObject object;
    for (auto it = relationships.begin(); it != relationships.end(); ++it) {
        object.insert(it.key(), it.value().toJson());
    }
    return object;
}

std::optional<JSONAPILinks> lenientLinks(const QJsonObject &object)
{
    const QJsonValue links = object.value(QLatin1String("links"));
    if (!links.isObject()) {
        return std::nullopt;
    }
    try {
        // A member of the wrong type throws from optionalString and is caught here, so one bad
        // link drops all four.
        return JSONAPILinks::fromJson(links.toObject(), QStringLiteral("links"));
    } catch (const DecodingError &) {
        return std::nullopt;
    }
}

void refuseIntricate(const QByteArray &body)
{
    // It only counts characters in the text; see isTooIntricateToParse for the bytes-to-cost rule.
    if (isTooIntricateToParse(body)) {
        throw DecodingError(
            {}, QStringLiteral("The answer holds more values than Plimsy reads in %1 bytes").arg(body.size()));
    }
}

ResourceParts resourceParts(const QJsonObject &object, const QString &path)
{
    // Checked in order id, type, attributes; the first one that fails is the one reported.
    return ResourceParts{requiredString(object, QLatin1String("id"), path),
                         requiredString(object, QLatin1String("type"), path),
                         requiredObject(object, QLatin1String("attributes"), path)};
}

} // namespace json

} // namespace plimsy
