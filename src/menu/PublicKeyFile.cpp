#include "menu/PublicKeyFile.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QStringList>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

namespace plimsy::PublicKeyFile {

namespace {

constexpr qsizetype MaximumSize = 16 * 1024;

bool isKnownKeyType(const QString &type)
{
    static const QStringList types{
        QStringLiteral("ssh-rsa"),
        QStringLiteral("ssh-dss"),
        QStringLiteral("ssh-ed25519"),
        QStringLiteral("ssh-ed448"),
        QStringLiteral("ecdsa-sha2-nistp256"),
        QStringLiteral("ecdsa-sha2-nistp384"),
        QStringLiteral("ecdsa-sha2-nistp521"),
        QStringLiteral("sk-ssh-ed25519@openssh.com"),
        QStringLiteral("sk-ecdsa-sha2-nistp256@openssh.com"),
    };
    return types.contains(type);
}

// The key's blob opens with its own type, as a length-prefixed string: it must be the one the line names.
bool blobIsOfType(const QString &base64, const QString &type)
{
    const auto decoded = QByteArray::fromBase64Encoding(base64.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.size() < 4) {
        return false;
    }
    const QByteArray &blob = decoded.decoded;
    const quint32 length = (quint32(uchar(blob[0])) << 24) | (quint32(uchar(blob[1])) << 16)
                           | (quint32(uchar(blob[2])) << 8) | quint32(uchar(blob[3]));
    return length <= quint32(blob.size() - 4) && blob.mid(4, qsizetype(length)) == type.toLatin1();
}

// Anything but printable characters, spaces, tabs and line ends (LF or CRLF): the file is then not the one
// line it looks like. A CR alone or U+2028 would join two keys into one line, a no-break space join a second
// key to the comment, NUL or ESC would travel in it, and a format character (a bidi override, a zero-width
// space, a BOM) would make it read as something else.
bool holdsForeignCharacter(const QString &text)
{
    // By code point: a format character beyond the BMP (a tag) is one too.
    const QList<uint> points = text.toUcs4();
    for (qsizetype i = 0; i < points.size(); ++i) {
        const char32_t c = points.at(i);
        if (c == U'\n' || c == U'\t' || c == U' '
            || (c == U'\r' && i + 1 < points.size() && points.at(i + 1) == U'\n')) {
            continue;
        }
        switch (QChar::category(c)) {
        case QChar::Other_Control:
        case QChar::Other_Format:
        case QChar::Other_PrivateUse:
        case QChar::Other_NotAssigned:
        case QChar::Separator_Space:
        case QChar::Separator_Line:
        case QChar::Separator_Paragraph:
            return true;
        default:
            break;
        }
    }
    return false;
}

// "type base64 [comment]", and nothing else in the file but blank lines.
std::optional<QString> keyLine(const QString &text)
{
    if (text.contains(QLatin1String("PRIVATE KEY")) || holdsForeignCharacter(text)) {
        return std::nullopt;
    }
    QStringList lines;
    for (const QString &line : text.split(QLatin1Char('\n'))) {
        if (!line.trimmed().isEmpty()) {
            lines.append(line.trimmed());
        }
    }
    if (lines.size() != 1) {
        return std::nullopt;
    }
    static const QRegularExpression blank(QStringLiteral("[ \t]+"));
    const QStringList fields = lines.constFirst().split(blank);
    if (fields.size() < 2 || !isKnownKeyType(fields.at(0)) || !blobIsOfType(fields.at(1), fields.at(0))) {
        return std::nullopt;
    }
    return lines.constFirst();
}

// At most one byte more than a key file may hold, so that a larger one is known.
std::variant<QByteArray, Problem> readRegularFile(int fd)
{
    struct stat status = {};
    if (::fstat(fd, &status) != 0 || S_ISDIR(status.st_mode)) {
        return Problem::Unreadable;
    }
    if (!S_ISREG(status.st_mode)) {
        return Problem::NotAPublicKey;
    }
    QByteArray bytes(MaximumSize + 1, Qt::Uninitialized);
    qsizetype filled = 0;
    while (filled < bytes.size()) {
        const ssize_t count = ::read(fd, bytes.data() + filled, size_t(bytes.size() - filled));
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count < 0) {
            return Problem::Unreadable;
        }
        if (count == 0) {
            break;
        }
        filled += count;
    }
    if (filled > MaximumSize) {
        return Problem::NotAPublicKey;
    }
    bytes.truncate(filled);
    return bytes;
}

} // namespace

std::variant<QString, Problem> read(const QString &path)
{
    const QFileInfo info(path);
    const QString target = info.canonicalFilePath();
    if (target.isEmpty()) {
        return Problem::Missing;
    }
    // A link to "id_rsa" would send the private key.
    if (info.isSymLink() && !target.endsWith(QLatin1String(".pub"))) {
        return Problem::NotAPublicKey;
    }
    // Non-blocking: a pipe put there would otherwise hold the GUI thread until something writes to it.
    const int fd = ::open(QFile::encodeName(target).constData(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return Problem::Unreadable;
    }
    const std::variant<QByteArray, Problem> contents = readRegularFile(fd);
    ::close(fd);
    if (const auto *problem = std::get_if<Problem>(&contents)) {
        return *problem;
    }
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = utf8(std::get<QByteArray>(contents));
    if (utf8.hasError()) {
        return Problem::Unreadable;
    }
    if (const std::optional<QString> line = keyLine(text)) {
        return *line;
    }
    return Problem::NotAPublicKey;
}

} // namespace plimsy::PublicKeyFile
