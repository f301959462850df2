#pragma once

#include <QString>

#include <variant>

namespace plimsy::PublicKeyFile {

enum class Problem
{
    // No file there, or a link to nothing.
    Missing,
    // Not a file that can be read (a folder, no permission), or not UTF-8 text.
    Unreadable,
    // Anything but one OpenSSH public key line, or reached through a link to a file whose name has no ".pub".
    NotAPublicKey,
};

// The one key line of the public key file at `path`, ready to send. Only what is certainly a public key passes:
// a private key put in the wrong file must never leave the machine. Reads at most 16 KiB and never waits on
// a pipe, so the GUI thread may call it.
std::variant<QString, Problem> read(const QString &path);

} // namespace plimsy::PublicKeyFile
