// pellomar-run.exe: Windows hands over the command line in UTF-16; the
// runner takes its arguments as UTF-8, the engine's text for names.
#include "cli/Program.h"
#include "platform/WideNames.h"

#include <string>
#include <vector>

int wmain(int argc, wchar_t** argv)
{
    std::vector<std::string> args;
    for (int i = 0; i < argc; ++i)
        args.push_back(pellomar::Utf8(argv[i]));
    std::vector<char*> pointers;
    for (std::string& a : args)
        pointers.push_back(a.data());
    pointers.push_back(nullptr);
    return pellomar::cli::Main(argc, pointers.data());
}
