/*
 * Makes a randomly named folder under the system's temporary path, moves the process's working
 * directory into it, and undoes both on destruction. As the working directory is shared by the
 * whole process, nested objects must go in reverse order.
 */
#include "support/TempDir.h"

#include <fstream>
#include <random>
#include <stdexcept>

namespace pellomar::test {

TempDir::TempDir()
{
    // create_directory() is false for a name that exists: it was not ours.
    std::random_device seed;
    std::mt19937_64 pick(seed());
    const auto base = std::filesystem::temp_directory_path();
    for (int attempt = 0; path_.empty() && attempt < 100; ++attempt) {
        const auto p = base / ("pellomar-test-" + std::to_string(pick() % 1000000000));
        if (std::filesystem::create_directory(p))
            path_ = p;
    }
    if (path_.empty())
        throw std::runtime_error("cannot make a temporary folder in " + base.string());
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(path_);
}

TempDir::~TempDir()
{
    std::error_code ec;
    // The working directory moves back first, as Windows does not remove a folder that is in use
    // as one. The error code keeps the destructor from throwing.
    std::filesystem::current_path(previous_, ec);
    std::filesystem::remove_all(path_, ec);
}

std::filesystem::path TempDir::write(const std::string& name, std::string_view bytes) const
{
    const auto p = path_ / name;
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), std::streamsize(bytes.size()));
    return p;
}

} // namespace pellomar::test
