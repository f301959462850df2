/*
 * Reports the offset the validator stopped at when the text is not valid JSON, lone surrogate
 * escapes refused, or nothing when it is valid.
 */
#include "platform/JsonSyntax.h"

#include "crashcore/KXJSONRawValidator.h"

namespace plimsy {

std::optional<qsizetype> jsonSyntaxError(QByteArrayView text)
{
    kestrix::KXJSONRawValidator validator(kestrix::KXJSONRawValidator::LoneSurrogates::Refused);
    validator.feed(text.data(), size_t(text.size()));
    if (validator.finish()) {
        return std::nullopt;
    }
    return qsizetype(validator.offset());
}

} // namespace plimsy
