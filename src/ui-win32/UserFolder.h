// The operator's own folder, where the Start-menu entry starts the tool
// (--user-folder): Documents\Pellomar. The installed examples (the sample
// settings file LoaderDefault.ini, the demo script and its image) are
// read-only under Program Files and replaced by every update, so the tool
// reads the operator's settings from a folder of the operator's: made at the
// first start from a copy of the examples, and from then on never written by
// the tool, nor touched by an update or by the uninstaller.
#pragma once

#include <optional>
#include <string>

namespace pellomar::win32ui {

// The folder's name under the operator's documents.
inline constexpr const wchar_t* kUserFolderName = L"Pellomar";

// The operator's Documents folder (FOLDERID_Documents), empty when the
// system gives none.
std::wstring documentsFolder();
// The examples installed beside the program: PROGRAM_FOLDER\examples.
std::wstring installedExamples();

// parent\Pellomar, made when it does not exist yet from a copy of every file
// in examples (files only, attributes but read-only kept). It appears whole
// or not at all: the copy is made in a folder of its own beside it and then
// renamed, so a copy that fails half-way, or a second start at the same
// moment, never leaves an operator's folder with half the files. A folder
// that is there already is taken as it is, whatever it holds: no file of it
// is ever replaced. nullopt and a reason when it cannot be made.
std::optional<std::wstring> prepareUserFolder(
    const std::wstring& parent, const std::wstring& examples, std::string& why);

} // namespace pellomar::win32ui
