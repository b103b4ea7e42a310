// How the engine's texts name files. A name is the bytes it came as: from a
// script line, the settings file, the command line or a dialog. Each system
// turns them into its own kind of file name in one place, here, so that a
// script names the same file whether the reader, the checksum or the upload
// opens it:
//
// - Linux: the bytes are the name, as the kernel takes them.
// - Windows: names are UTF-16. Bytes that are valid UTF-8 (ASCII included)
//   are read as UTF-8, anything else in the system's ANSI code page. The
//   command line and the dialogs hand the engine UTF-8.
//
// The bytes themselves never change: what a script line holds is what the
// unit sees in a header line and what a message shows.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>

namespace pellomar {

// std::fopen by a name of the engine's; null with errno set when it fails.
std::FILE* OpenFile(const std::string& name, const char* mode);
// The same name for std::filesystem and the streams.
std::filesystem::path FilePath(const std::string& name);
// A path of the system's back as the engine's text (UTF-8 on Windows).
std::string FileNameText(const std::filesystem::path& path);

} // namespace pellomar
