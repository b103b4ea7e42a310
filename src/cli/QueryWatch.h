// Finds the script's _QC queries and their replies for the report, from the
// outside: the engine keeps the line it runs in ScriptLines[ScriptRow], the
// text it sends in CommandText and the answer in QueryReply. A query is the
// first text sent while a _QC line runs; its reply is QueryReply once the
// engine has moved on to another line.
#pragma once

#include "cli/Console.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace pellomar {
class TFlashFileLoaderForm;
}

namespace pellomar::cli {

class QueryWatch {
public:
    QueryWatch(const TFlashFileLoaderForm& main, Console& console);

    // Every line of the transcript ("  12.345 tcp> text").
    void line(std::string_view transcriptLine);
    // A command line is about to run: a query of another line is complete,
    // and is told before it.
    void lineStarts();
    // The end of the run: a query still open gets its reply.
    void finish();

private:
    void flush();

    const TFlashFileLoaderForm& main_;
    Console& console_;
    bool pending_ = false;
    int row_ = -1;
    std::int64_t ms_ = 0;
    std::string query_;
};

} // namespace pellomar::cli
