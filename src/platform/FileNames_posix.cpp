#include "platform/FileNames.h"

namespace pellomar {

std::FILE* OpenFile(const std::string& name, const char* mode)
{
    return std::fopen(name.c_str(), mode);
}

std::filesystem::path FilePath(const std::string& name)
{
    return std::filesystem::path(name);
}

std::string FileNameText(const std::filesystem::path& path)
{
    return path.string();
}

} // namespace pellomar
