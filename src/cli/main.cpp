// pellomar-run: runs one script against a unit without windows.
#include "cli/Runner.h"

int main(int argc, char** argv)
{
    return pellomar::cli::RunProgram(argc, argv);
}
