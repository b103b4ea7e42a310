// pellomar-run: runs one script against a unit without windows.
#include "cli/Program.h"

int main(int argc, char** argv)
{
    return pellomar::cli::Main(argc, argv);
}
