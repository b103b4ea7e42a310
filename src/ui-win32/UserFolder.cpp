#include "ui-win32/UserFolder.h"

#include "platform/WideNames.h"
#include "platform/win32/ErrorText.h"
#include "platform/win32/WinHeaders.h"

#include <knownfolders.h>
#include <shlobj.h>
#include <vector>

namespace pellomar::win32ui {

namespace {

std::string systemReason(DWORD code)
{
    return windowsErrorText(code);
}

bool isFolder(const std::wstring& path)
{
    const DWORD a = GetFileAttributesW(path.c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

// Removes the staging folder and the files in it (it holds no folders).
void removeStaging(const std::wstring& folder)
{
    WIN32_FIND_DATAW found {};
    const HANDLE h = FindFirstFileW((folder + L"\\*").c_str(), &found);
    if (h != INVALID_HANDLE_VALUE) {
        do {
            if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
                const std::wstring f = folder + L"\\" + found.cFileName;
                SetFileAttributesW(f.c_str(), FILE_ATTRIBUTE_NORMAL);
                DeleteFileW(f.c_str());
            }
        } while (FindNextFileW(h, &found));
        FindClose(h);
    }
    RemoveDirectoryW(folder.c_str());
}

} // namespace

std::wstring documentsFolder()
{
    wchar_t* path = nullptr;
    std::wstring folder;
    if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_Documents, KF_FLAG_CREATE, nullptr, &path)) && path)
        folder = path;
    CoTaskMemFree(path);
    return folder;
}

std::wstring installedExamples()
{
    std::vector<wchar_t> self(MAX_PATH);
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, self.data(), DWORD(self.size()));
        if (n == 0)
            return {};
        if (n < self.size()) {
            std::wstring path(self.data(), n);
            return path.substr(0, path.find_last_of(L"\\/")) + L"\\examples";
        }
        self.resize(self.size() * 2);
    }
}

std::optional<std::wstring> prepareUserFolder(
    const std::wstring& parent, const std::wstring& examples, std::string& why)
{
    if (parent.empty()) {
        why = "Windows names no Documents folder for this user";
        return std::nullopt;
    }
    const std::wstring folder = parent + L"\\" + kUserFolderName;
    if (isFolder(folder))
        return folder;
    if (GetFileAttributesW(folder.c_str()) != INVALID_FILE_ATTRIBUTES) {
        why = Utf8(folder) + " is a file, not a folder";
        return std::nullopt;
    }

    const std::wstring staging = folder + L".new-" + std::to_wstring(GetCurrentProcessId());
    removeStaging(staging); // left by an earlier start of this process id that did not finish
    if (!CreateDirectoryW(staging.c_str(), nullptr)) {
        why = "cannot make " + Utf8(staging) + ": " + systemReason(GetLastError());
        return std::nullopt;
    }
    WIN32_FIND_DATAW found {};
    const HANDLE h = FindFirstFileW((examples + L"\\*").c_str(), &found);
    if (h == INVALID_HANDLE_VALUE) {
        why = "cannot read the examples in " + Utf8(examples) + ": " + systemReason(GetLastError());
        removeStaging(staging);
        return std::nullopt;
    }
    bool copied = true;
    do {
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            continue;
        const std::wstring from = examples + L"\\" + found.cFileName;
        const std::wstring to = staging + L"\\" + found.cFileName;
        if (!CopyFileW(from.c_str(), to.c_str(), TRUE)) {
            why = "cannot copy " + Utf8(from) + ": " + systemReason(GetLastError());
            copied = false;
            break;
        }
        // The operator edits these: a read-only mark from the source goes.
        const DWORD a = GetFileAttributesW(to.c_str());
        if (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_READONLY))
            SetFileAttributesW(to.c_str(), a & ~DWORD(FILE_ATTRIBUTE_READONLY));
    } while (FindNextFileW(h, &found));
    FindClose(h);
    if (!copied) {
        removeStaging(staging);
        return std::nullopt;
    }
    // Renaming a folder never replaces one: a start that made it meanwhile wins.
    if (!MoveFileExW(staging.c_str(), folder.c_str(), 0)) {
        const DWORD code = GetLastError();
        removeStaging(staging);
        if (isFolder(folder))
            return folder;
        why = "cannot make " + Utf8(folder) + ": " + systemReason(code);
        return std::nullopt;
    }
    return folder;
}

} // namespace pellomar::win32ui
