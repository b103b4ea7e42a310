// A fresh folder that the test works in; the working directory is moved
// there for the test's life (the settings file is read from it).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace pellomar::test {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // Write a file (binary, exactly these bytes) relative to the folder.
    std::filesystem::path write(const std::string& name, std::string_view bytes) const;

private:
    std::filesystem::path path_;
    std::filesystem::path previous_;
};

} // namespace pellomar::test
